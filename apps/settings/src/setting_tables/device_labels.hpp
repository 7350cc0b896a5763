#pragma once
// The labels of the device pages' choices, kept once for everything that names them: the page shows them, the
// resource contract offers them (actions/catalogue) and the payload checks accept exactly them (actions/payloads).
// Header only, with no dependency, so that the payload library (built on its own for its fuzzer) can read it too.
//
//   labels_of(screen_timeouts)    -> {"1 minute", "5 minutes", ..., "Never"}
//   minutes_of(suspend_timeouts, "1 hour") -> 60

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace settings::setting_tables {

// ---- Power

// A timeout as its choice names it; 0 minutes is never.
struct TimeoutLabel {
    std::string_view label;
    std::uint32_t minutes;
};

// The screen blank and the automatic lock.
inline constexpr std::array<TimeoutLabel, 6> screen_timeouts{{
    {"1 minute", 1},
    {"5 minutes", 5},
    {"10 minutes", 10},
    {"15 minutes", 15},
    {"30 minutes", 30},
    {"Never", 0},
}};
// Suspend, in general and for each power profile.
inline constexpr std::array<TimeoutLabel, 7> suspend_timeouts{{
    {"5 minutes", 5},
    {"10 minutes", 10},
    {"15 minutes", 15},
    {"30 minutes", 30},
    {"45 minutes", 45},
    {"1 hour", 60},
    {"Never", 0},
}};

template <std::size_t N>
[[nodiscard]] constexpr std::array<std::string_view, N> labels_of(const std::array<TimeoutLabel, N>& table)
{
    std::array<std::string_view, N> labels{};
    for (std::size_t i = 0; i < N; ++i) {
        labels[i] = table[i].label;
    }
    return labels;
}

template <std::size_t N>
[[nodiscard]] constexpr std::optional<std::uint32_t> minutes_of(const std::array<TimeoutLabel, N>& table,
                                                                std::string_view label)
{
    const auto row = std::ranges::find(table, label, &TimeoutLabel::label);
    return row == table.end() ? std::nullopt : std::optional<std::uint32_t>(row->minutes);
}

inline constexpr std::array<std::string_view, 6> screen_timeout_labels = labels_of(screen_timeouts);
inline constexpr std::array<std::string_view, 7> suspend_timeout_labels = labels_of(suspend_timeouts);
// The power profiles, in the order Power Saver, Balanced, Performance.
inline constexpr std::array<std::string_view, 3> power_profile_labels{"Power Saver", "Balanced", "Performance"};
// What closing the lid, pressing the power key or a critically low battery does.
inline constexpr std::array<std::string_view, 3> power_action_labels{"Suspend", "Lock screen", "Do nothing"};

// ---- Updates

// The download schedule of image updates.
inline constexpr std::array<std::string_view, 3> update_schedule_labels{"System schedule", "Daily", "Weekly"};

// ---- Devices & Sync

// This device's role and its local replication policy, in the order their controls offer them.
inline constexpr std::array<std::string_view, 3> device_role_labels{"Personal device", "Available while active",
                                                                    "Always-on server"};
inline constexpr std::array<std::string_view, 3> replication_policy_labels{"On demand", "Workspace state",
                                                                           "Full workspace copy"};

}  // namespace settings::setting_tables
