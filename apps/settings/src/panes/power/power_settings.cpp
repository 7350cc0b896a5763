/*
 * Converts the Power page's stored values to the labels its dropdowns show, and back again, by
 * linear lookup in the shared label tables and the header's enumeration order arrays. Minutes map
 * to labels through the rows of the short or long timeout table. Profiles and actions map by
 * position: an enumerator's index in profile_order or action_order picks the label at the same
 * index, and the reverse lookup reads that index back. Suspend timer words resolve through one
 * local table that ties each word to its document key, its PowerPrefs field and its display name.
 */
#include "panes/power/power_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace settings::panes::power {

namespace {

// Searches a timeout table by its minutes column; the first matching row wins, so a duplicated
// minute value would always show the earlier label.
template <std::size_t N>
std::optional<std::string_view> label_of(const std::array<TimeoutChoice, N>& table, std::uint32_t minutes)
{
    const auto row = std::ranges::find(table, minutes, &TimeoutChoice::minutes);
    return row == table.end() ? std::nullopt : std::optional(row->label);
}

// The index of `value` in `order`, or of its label in `labels`.
template <class E, std::size_t N>
std::optional<std::size_t> index_in(const std::array<E, N>& order, E value)
{
    const auto found = std::ranges::find(order, value);
    return found == order.end() ? std::nullopt : std::optional<std::size_t>(found - order.begin());
}
template <std::size_t N>
std::optional<std::size_t> label_index(const std::array<std::string_view, N>& labels, std::string_view label)
{
    const auto found = std::ranges::find(labels, label);
    return found == labels.end() ? std::nullopt : std::optional<std::size_t>(found - labels.begin());
}

// field is a pointer to member, so one row lets a caller read or write prefs.*field on any
// PowerPrefs.
struct SuspendTimer {
    std::string_view word;
    std::string_view key;
    std::uint32_t prefs::PowerPrefs::* field;
    std::optional<std::string_view> name;
};
// Searched by word with std::ranges::find, so every word must be distinct; only the "default" row
// has no name.
constexpr std::array<SuspendTimer, 4> suspend_timers{{
    {"default", suspend_key, &prefs::PowerPrefs::suspend_minutes, std::nullopt},
    {"saver", saver_suspend_key, &prefs::PowerPrefs::saver_suspend_minutes, "Power Saver"},
    {"balanced", balanced_suspend_key, &prefs::PowerPrefs::balanced_suspend_minutes, "Balanced"},
    {"performance", performance_suspend_key, &prefs::PowerPrefs::performance_suspend_minutes, "Performance"},
}};

}  // namespace

std::string_view blank_timeout_label(std::uint32_t minutes)
{
    // Minutes absent from the short table fall back; for example, 60 has no row there and shows
    // "10 minutes".
    return label_of(short_timeouts, minutes).value_or("10 minutes");
}

std::string_view lock_timeout_label(std::uint32_t minutes)
{
    return label_of(short_timeouts, minutes).value_or("5 minutes");
}

std::string_view suspend_timeout_label(std::uint32_t minutes)
{
    return label_of(long_timeouts, minutes).value_or("15 minutes");
}

std::optional<std::uint32_t> timeout_minutes_from_label(std::string_view label)
{
    return setting_tables::minutes_of(long_timeouts, label);
}

std::optional<std::uint32_t> short_timeout_minutes_from_label(std::string_view label)
{
    return setting_tables::minutes_of(short_timeouts, label);
}

std::string_view power_profile_label(PowerProfile profile)
{
    // Index 1 is Balanced in profile_order, and the label table shares that order, so a value that
    // is not an enumerator, such as 7, reads the label at position 1.
    const auto index = index_in(profile_order, profile).value_or(1);  // Balanced
    return setting_tables::power_profile_labels.at(index);
}

std::optional<PowerProfile> power_profile_from_label(std::string_view label)
{
    const auto index = label_index(setting_tables::power_profile_labels, label);
    // The label's position is reused as an index into profile_order, so both arrays must list the
    // profiles in the same order.
    return index ? std::optional(profile_order.at(*index)) : std::nullopt;
}

std::string_view button_action_label(PowerAction action)
{
    // An action absent from action_order falls back to index 0, the "Suspend" label.
    const auto index = index_in(action_order, action).value_or(0);
    return setting_tables::power_action_labels.at(index);
}

std::optional<PowerAction> button_action_from_label(std::string_view label)
{
    const auto index = label_index(setting_tables::power_action_labels, label);
    return index ? std::optional(action_order.at(*index)) : std::nullopt;
}

std::string charge_limit_text(std::uint32_t percent) { return fmt::format("{}%", percent); }

std::optional<std::uint32_t> charge_limit_from_text(std::string_view text)
{
    // Exactly one trailing '%' is stripped; "80%%" leaves "80%", which from_chars stops short of,
    // so the end check rejects it.
    if (!text.ends_with('%')) {
        return std::nullopt;
    }
    const std::string_view number = text.substr(0, text.size() - 1);
    std::uint32_t percent = 0;
    // from_chars into an unsigned type refuses a leading '-', a '+' and whitespace, and reports
    // result_out_of_range above 4294967295; no cap at 100 applies here, so "150%" gives 150.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), percent);
    // The empty check covers "%"; requiring end to reach the last character refuses "8 0" instead
    // of reading it as 8.
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return percent;
}

std::string_view suspend_key_for(std::string_view profile_word)
{
    const auto timer = std::ranges::find(suspend_timers, profile_word, &SuspendTimer::word);
    // A word outside the table maps to the Performance key, not to none; is_suspend_timer_word is
    // what tells an unknown word apart.
    return timer == suspend_timers.end() ? performance_suspend_key : timer->key;
}

std::uint32_t prefs::PowerPrefs::* suspend_field_for(std::string_view profile_word)
{
    const auto timer = std::ranges::find(suspend_timers, profile_word, &SuspendTimer::word);
    return timer == suspend_timers.end() ? &prefs::PowerPrefs::performance_suspend_minutes : timer->field;
}

bool is_suspend_timer_word(std::string_view profile_word)
{
    return std::ranges::find(suspend_timers, profile_word, &SuspendTimer::word) != suspend_timers.end();
}

std::optional<std::string_view> suspend_timer_name(std::string_view profile_word)
{
    const auto timer = std::ranges::find(suspend_timers, profile_word, &SuspendTimer::word);
    return timer == suspend_timers.end() ? std::nullopt : timer->name;
}

std::vector<std::string> choice_labels(Choices choices)
{
    std::vector<std::string> labels;
    // The switch has no default, so a Choices value outside the four enumerators returns an empty
    // list; labels are copied into owned strings.
    switch (choices) {
    case Choices::ShortTimeouts:
        for (const auto& row : short_timeouts) {
            labels.emplace_back(row.label);
        }
        break;
    case Choices::LongTimeouts:
        for (const auto& row : long_timeouts) {
            labels.emplace_back(row.label);
        }
        break;
    case Choices::Profiles:
        labels.assign(setting_tables::power_profile_labels.begin(), setting_tables::power_profile_labels.end());
        break;
    case Choices::Actions:
        labels.assign(setting_tables::power_action_labels.begin(), setting_tables::power_action_labels.end());
        break;
    }
    return labels;
}

}  // namespace settings::panes::power
