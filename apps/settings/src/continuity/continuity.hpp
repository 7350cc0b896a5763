#pragma once
// Continuity: what the user's certified devices may pick up from each other (clipboard, notifications, playback,
// ...). On this device each capability is allowed or stopped, and one master switch stops them all without
// forgetting the individual choices. The choices are device-local: they live in the section "continuity" of this
// device's settings file, which settings sync never copies, together with a log of the last 24 changes.
//
// The section, in this member order:
//
//   {"enabled": false,                                  the master switch
//    "clipboard": false, ..., "app_continuations": false, one member per capability, in table order
//    "audit": [{"recorded_at_secs": 1700000000, "capability": "clipboard", "enabled": true}, ...]}
//
// A member missing from the section reads as false (an empty log). A member of the wrong type, or an audit entry
// with a member of the wrong type or an unknown one, makes the section unreadable and the default policy (all off,
// no log) is used. Members this version does not know are left alone: they neither make the section unreadable nor
// are they lost when the policy is saved, since a save changes only the members above.
//
//   const auto shown = continuity::load_policy(config_sections::settings_path());
//   auto policy = shown;
//   policy.set(Capability::Clipboard, true);
//   continuity::push_control_log(policy.audit, Capability::Clipboard, true, now_secs);
//   if (auto saved = continuity::save_policy(path, shown, policy); !saved) ... saved.error()

#include "config_sections/config_sections.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::continuity {

enum class Capability : std::uint8_t {
    Clipboard,
    Notifications,
    WifiSettings,
    Media,
    DisplayInput,
    FileTransfer,
    RealtimeSessions,
    TypedGamepad,
    AppContinuations,
};

inline constexpr std::array<Capability, 9> all_capabilities{
    Capability::Clipboard,        Capability::Notifications, Capability::WifiSettings,     Capability::Media,
    Capability::DisplayInput,     Capability::FileTransfer,  Capability::RealtimeSessions, Capability::TypedGamepad,
    Capability::AppContinuations,
};

// "clipboard", "wifi_settings", ...: the capability's word in the section and in operations ("continuity.<id>").
[[nodiscard]] std::string_view capability_id(Capability capability);
// "Clipboard", "Wi-Fi & settings", ...
[[nodiscard]] std::string_view capability_label(Capability capability);
// "Share copied text and images with the current certified device.", ...
[[nodiscard]] std::string_view capability_description(Capability capability);
[[nodiscard]] std::optional<Capability> capability_from_id(std::string_view id);

// One change of a switch; no capability is the master switch.
struct AuditEntry {
    std::uint64_t recorded_at_secs = 0;
    std::optional<Capability> capability;
    bool enabled = false;
    friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// How many changes the log keeps.
inline constexpr std::size_t audit_limit = 24;

struct ContinuityPrivacy {
    bool enabled = false;
    std::array<bool, all_capabilities.size()> allowed{};
    std::vector<AuditEntry> audit;  // oldest first

    [[nodiscard]] bool allows(Capability capability) const { return allowed[static_cast<std::size_t>(capability)]; }
    void set(Capability capability, bool on) { allowed[static_cast<std::size_t>(capability)] = on; }
    friend bool operator==(const ContinuityPrivacy&, const ContinuityPrivacy&) = default;
};

// How the page words a capability: active while the master switch and its own switch are on; prepared but stopped
// by the master switch while only its own is on; off otherwise.
enum class CapabilityState : std::uint8_t { Active, Stopped, Off };
[[nodiscard]] CapabilityState capability_state(const ContinuityPrivacy& policy, Capability capability);

// Appends a change and drops the oldest entries beyond the newest 24.
void push_control_log(std::vector<AuditEntry>& log, std::optional<Capability> capability, bool enabled,
                      std::uint64_t recorded_at_secs);

// "Clipboard allowed · local record 1700000000", "All Continuity stopped · local record 12".
[[nodiscard]] std::string log_row_text(const AuditEntry& entry);

// The policy in a section (an error saying what is wrong); a log longer than 24 entries keeps its newest 24.
[[nodiscard]] std::expected<ContinuityPrivacy, std::string> decode_policy(const config_sections::Json& section);
// The section's members for the policy, in their order.
[[nodiscard]] config_sections::Json encode_policy(const ContinuityPrivacy& policy);

// The policy in the settings file at `settings_path`: the default policy when there is no path, no file, no
// section, or a section that cannot be read. With `read_error`: why a settings file that exists could not be read,
// left empty when it was read or is missing.
[[nodiscard]] ContinuityPrivacy load_policy(const std::optional<std::filesystem::path>& settings_path,
                                            std::string* read_error = nullptr);
// Writes what `wanted` changes of `shown` into the section (at `settings_path`, else the settings file of this user)
// as it holds it when the save runs, read under the file's lock: the switches that differ, and the log entries
// `wanted` adds, after the log the file holds. What another writer changed meanwhile stays, and a section it removed
// (as a reset to defaults does), or that cannot be read, is the default policy with only these changes: nothing the
// page only showed comes back. Every other member of the section and of the file is left as it is. The error is the
// settings store's.
[[nodiscard]] std::expected<void, std::string> save_policy(const std::optional<std::filesystem::path>& settings_path,
                                                           const ContinuityPrivacy& shown,
                                                           const ContinuityPrivacy& wanted);

}  // namespace settings::continuity
