// What the Network page says beside its controls, and the words assistive tools get for a network's signal and
// security.

#include "panes/network/network_model.hpp"
#include "panes/network/network_reading.hpp"

#include "system_ops/modem.hpp"
#include "system_ops/network.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace settings::panes::network {

std::string_view signal_words(const WifiNetwork& network)
{
    static constexpr std::array<std::string_view, 4> words = {"Signal very weak", "Signal weak", "Signal fair",
                                                              "Signal strong"};
    return words[signal_level(network)];
}

std::string_view security_words(const WifiNetwork& network) { return network.open() ? "open" : "secured"; }

std::string wifi_row_text(const WifiNetwork& network)
{
    std::string signal(signal_words(network));
    signal.front() = 's';  // "signal strong" after the name
    return fmt::format("{}, {}, {}", network.ssid, signal, security_words(network));
}

std::string with_reason(std::string_view not_done, std::string_view reason)
{
    if (not_done.ends_with('.')) {
        not_done.remove_suffix(1);
    }
    std::string why(reason);
    // "The SIM PIN is not correct." reads "...: the SIM PIN is not correct."; a name ("ModemManager") keeps its case.
    const std::size_t word_end = std::min(why.find(' '), why.size());
    const bool plain_word =
        word_end > 0 && std::all_of(why.begin() + 1, why.begin() + static_cast<std::ptrdiff_t>(word_end),
                                    [](char c) { return c < 'A' || c > 'Z'; });
    if (plain_word && why.front() >= 'A' && why.front() <= 'Z') {
        why.front() = static_cast<char>(why.front() - 'A' + 'a');
    }
    if (!why.ends_with('.')) {
        why += '.';
    }
    return fmt::format("{}: {}", not_done, why);
}

const PageNote* NetworkModel::note(std::string_view key) const
{
    const auto found = notes_.find(key);
    return found == notes_.end() ? nullptr : &found->second;
}

void NetworkModel::say(std::string_view key, std::string text, bool failure)
{
    status_text_ = text;
    notes_.insert_or_assign(std::string(key), PageNote{.text = std::move(text), .failure = failure});
}

void NetworkModel::unsay(std::string_view key)
{
    if (const auto found = notes_.find(key); found != notes_.end()) {
        notes_.erase(found);
    }
}

std::string NetworkModel::fail(std::string_view key, std::string_view sentence, std::string_view error)
{
    std::string text(sentence);
    if (system_ops::network::is_refusal(error) || system_ops::modem::is_refusal(error)) {
        // Refused before NetworkManager or ModemManager acted, or a reason they gave that the page knows: said as it
        // stands, since it says what to change.
        text = with_reason(sentence, error);
    } else if (const auto missing = system_ops::network::manager_absence(error)) {
        text = fmt::format("{} {}", sentence, *missing);
    }
    VORN_WARN(kLogTag, "said beside {}: \"{}\"; the tool said: {}", key, text, error);
    status_text_ = text;
    notes_.insert_or_assign(std::string(key), PageNote{.text = text, .failure = true});
    return text;
}

}  // namespace settings::panes::network
