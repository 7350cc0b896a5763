// What the Network page says in its status sentence, and the words assistive tools get for a network's signal and
// security.

#include "panes/network/network_model.hpp"
#include "panes/network/network_reading.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/network.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <array>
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

bool stops_reading(std::string_view error)
{
    return system_ops::network::manager_absence(error).has_value() || system_ops::network::timed_out(error);
}

void NetworkModel::say(std::string text)
{
    status_text_ = std::move(text);
    status_is_read_failure_ = false;
}

std::string NetworkModel::read_failed(std::string_view error)
{
    std::string sentence = fmt::format("Could not refresh network list: {}", cmd_runner::error_line(error));
    // A NetworkManager that cannot be reached is said once, at the top of the page.
    if (!system_ops::network::manager_absence(error)) {
        say(sentence);
        status_is_read_failure_ = true;
    }
    return sentence;
}

void NetworkModel::job_failed(std::string_view subject, std::string_view error)
{
    VORN_WARN(kLogTag, "network pane operation failed: op=network_job subject={} error={}", subject, error);
    say(fmt::format("Could not configure {}: {}", subject, cmd_runner::error_line(error)));
}

}  // namespace settings::panes::network
