/*
 * Maps each capability to its section word, label and description, and converts the "continuity"
 * section of the settings file to and from a ContinuityPrivacy. decode_policy reads the master
 * switch, one boolean per capability in all_capabilities order, and an audit list whose entries
 * entry_of checks strictly; encode_policy writes the same members, so a decoded policy encodes and
 * decodes back to itself. cut_log trims the log to the newest audit_limit entries, both when an
 * entry is pushed and when a log is decoded. save_policy takes the difference between the page's
 * shown and wanted policies, applies it to whatever policy the file holds when the write runs, and
 * writes only the members whose encoded value changed.
 */
#include "continuity/continuity.hpp"

#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>

namespace settings::continuity {

namespace {

using Json = config_sections::Json;

// One row of capability_table: the word used in the section and in ids, the label the page shows,
// and its description.
struct CapabilityText {
    std::string_view id;
    std::string_view label;
    std::string_view description;
};

// text_of reads rows by the enum's underlying value, so the rows must stay in Capability
// enumerator order; for example, index 3 must be Media.
constexpr std::array<CapabilityText, all_capabilities.size()> capability_table{{
    {"clipboard", "Clipboard", "Share copied text and images with the current certified device."},
    {"notifications", "Notifications", "Mirror notification content and actions to the current device."},
    {"wifi_settings", "Wi-Fi & settings", "Offer saved network and compatible personal settings."},
    {"media", "Media", "Continue playback and expose media transport controls."},
    {"display_input", "Display & input", "Allow this device to extend a display or accept remote input."},
    {"file_transfer", "File transfer", "Accept explicit file sends between your certified devices."},
    {"realtime_sessions", "Realtime sessions", "Hand off active calls and other live app sessions."},
    {"typed_gamepad", "Typed gamepad forwarding", "Forward typed gamepad events, never an untyped input stream."},
    {"app_continuations", "App continuations",
     "Offer app placement and bounded resume state to your certified devices."},
}};

// There is no range check here: capability must be one of the enumerators, whose values 0 to 8
// index the table.
const CapabilityText& text_of(Capability capability) { return capability_table[static_cast<std::size_t>(capability)]; }

// Reads an optional boolean member. An absent key gives false, so an empty section decodes with
// everything off. A present value that is not a boolean gives an error naming the key and `where`.
std::expected<bool, std::string> boolean_member(const Json& object, std::string_view key, std::string_view where)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return false;
    }
    if (!found->is_boolean()) {
        return std::unexpected(fmt::format("\"{}\" of {} is not true or false", key, where));
    }
    return found->get<bool>();
}

// Decodes one audit entry strictly. recorded_at_secs and enabled are required, and capability may
// be missing or null, which means the master switch. Any other key is an error, whereas the
// section itself ignores keys it does not know.
std::expected<AuditEntry, std::string> entry_of(const Json& value)
{
    if (!value.is_object()) {
        return std::unexpected(std::string("an audit entry is not an object"));
    }
    AuditEntry entry;
    bool has_time = false;
    bool has_enabled = false;
    for (const auto& [key, member] : value.items()) {
        if (key == "recorded_at_secs") {
            // is_number_unsigned refuses negatives such as -1 and floats, so the value always fits
            // a uint64_t.
            if (!member.is_number_unsigned()) {
                return std::unexpected(std::string("\"recorded_at_secs\" of an audit entry is not a time"));
            }
            entry.recorded_at_secs = member.get<std::uint64_t>();
            has_time = true;
        } else if (key == "capability") {
            if (member.is_null()) {
                continue;
            }
            // A non-string such as 3 and an unknown word such as "wifi-settings" both become
            // nullopt here, so both are refused by the check below.
            const auto capability = member.is_string() ? capability_from_id(member.get<std::string>()) : std::nullopt;
            if (!capability) {
                return std::unexpected(std::string("\"capability\" of an audit entry is not a capability"));
            }
            entry.capability = capability;
        } else if (key == "enabled") {
            if (!member.is_boolean()) {
                return std::unexpected(std::string("\"enabled\" of an audit entry is not true or false"));
            }
            entry.enabled = member.get<bool>();
            has_enabled = true;
        } else {
            return std::unexpected(fmt::format("an audit entry has the unknown member \"{}\"", key));
        }
    }
    // When both members are missing, the message names recorded_at_secs, because has_time is
    // false.
    if (!has_time || !has_enabled) {
        return std::unexpected(fmt::format("an audit entry has no \"{}\"", has_time ? "enabled" : "recorded_at_secs"));
    }
    return entry;
}

// Erases from the front, where the oldest entries are. With 30 entries and a limit of 24, the
// first 6 go and the log starts at the seventh.
void cut_log(std::vector<AuditEntry>& log)
{
    if (log.size() > audit_limit) {
        log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(audit_limit));
    }
}

}  // namespace

std::string_view capability_id(Capability capability) { return text_of(capability).id; }
std::string_view capability_label(Capability capability) { return text_of(capability).label; }
std::string_view capability_description(Capability capability) { return text_of(capability).description; }

// Linear search over all_capabilities with exact comparison, so a variant spelling such as a
// different case or a hyphen matches nothing.
std::optional<Capability> capability_from_id(std::string_view id)
{
    for (const Capability capability : all_capabilities) {
        if (capability_id(capability) == id) {
            return capability;
        }
    }
    return std::nullopt;
}

// The capability's own switch is checked first, so a capability switched off reads Off even while
// the master switch is on; the master switch only chooses between Active and Stopped.
CapabilityState capability_state(const ContinuityPrivacy& policy, Capability capability)
{
    if (!policy.allows(capability)) {
        return CapabilityState::Off;
    }
    return policy.enabled ? CapabilityState::Active : CapabilityState::Stopped;
}

// Appends at the back, since the log is oldest first, and then trims. A 25th push onto a full log
// of 24 drops the oldest entry.
void push_control_log(std::vector<AuditEntry>& log, std::optional<Capability> capability, bool enabled,
                      std::uint64_t recorded_at_secs)
{
    log.push_back({recorded_at_secs, capability, enabled});
    cut_log(log);
}

// A missing capability stands for the master switch and is worded "All Continuity". The trailing
// number is the raw recorded_at_secs, unformatted.
std::string log_row_text(const AuditEntry& entry)
{
    return fmt::format("{} {} · local record {}",
                       entry.capability ? capability_label(*entry.capability) : std::string_view("All Continuity"),
                       entry.enabled ? "allowed" : "stopped", entry.recorded_at_secs);
}

// Decodes in a fixed order: the master switch, each capability in all_capabilities order, then the
// audit list. The first bad member ends the decode with its message. Keys this code never looks up
// are not read, so they cannot make the decode fail.
std::expected<ContinuityPrivacy, std::string> decode_policy(const Json& section)
{
    if (!section.is_object()) {
        return std::unexpected(std::string("the continuity section is not an object"));
    }
    ContinuityPrivacy policy;
    VORN_TRY(auto master, boolean_member(section, "enabled", "the continuity section"));
    policy.enabled = master;
    for (const Capability capability : all_capabilities) {
        VORN_TRY(auto allowed, boolean_member(section, capability_id(capability), "the continuity section"));
        policy.set(capability, allowed);
    }
    // A missing audit member leaves the log empty. Any present value that is not an array, null
    // included, is an error.
    if (const auto audit = section.find("audit"); audit != section.end()) {
        if (!audit->is_array()) {
            return std::unexpected(std::string("\"audit\" of the continuity section is not a list"));
        }
        for (const Json& element : *audit) {
            VORN_TRY(auto entry, entry_of(element));
            policy.audit.push_back(entry);
        }
    }
    // A stored log longer than the limit is trimmed here as well, so a section holding 30 entries
    // loads as its newest 24.
    cut_log(policy.audit);
    return policy;
}

// Writes every member, including switches that are off and an empty audit array, so that
// decode_policy of the result gives back the same policy.
Json encode_policy(const ContinuityPrivacy& policy)
{
    Json section = Json::object();
    section["enabled"] = policy.enabled;
    for (const Capability capability : all_capabilities) {
        section[std::string(capability_id(capability))] = policy.allows(capability);
    }
    Json audit = Json::array();
    for (const AuditEntry& entry : policy.audit) {
        Json row = Json::object();
        row["recorded_at_secs"] = entry.recorded_at_secs;
        // The master switch's entries are written as null, which entry_of reads back as no
        // capability.
        row["capability"] = entry.capability ? Json(std::string(capability_id(*entry.capability))) : Json(nullptr);
        row["enabled"] = entry.enabled;
        audit.push_back(std::move(row));
    }
    section["audit"] = std::move(audit);
    return section;
}

// A failed read is reported through read_error but still yields the default policy. A section that
// is read but fails decode_policy is only logged as a warning and leaves read_error untouched.
ContinuityPrivacy load_policy(const std::optional<std::filesystem::path>& settings_path, std::string* read_error)
{
    if (!settings_path) {
        return {};
    }
    auto read = config_sections::read_json_member_checked(*settings_path, "continuity");
    if (!read && read_error != nullptr) {
        *read_error = std::move(read.error());
    }
    // A failed read and an absent section both end here as an empty optional, which gives the
    // default policy.
    const std::optional<config_sections::Json> section = read ? std::move(*read) : std::nullopt;
    if (!section) {
        return {};
    }
    auto policy = decode_policy(*section);
    if (!policy) {
        VORN_WARN("continuity_load", "the continuity section cannot be read, using the default policy: {}",
                  policy.error());
        return {};
    }
    return *policy;
}

namespace {

// The entries `wanted`'s log adds to `shown`'s: those after the longest start of it that ends `shown`'s (the log
// takes changes at its end and drops its oldest beyond the newest 24).
std::span<const AuditEntry> added_entries(const std::vector<AuditEntry>& shown, const std::vector<AuditEntry>& wanted)
{
    // Tries the longest overlap first. kept counts down from the shorter log's size, and the first
    // kept for which wanted's first kept entries equal shown's last kept entries wins. Example:
    // shown [a,b,c], wanted [b,c,d] after a was trimmed off. kept 3 fails, kept 2 matches [b,c],
    // so [d] is returned.
    for (std::size_t kept = std::min(shown.size(), wanted.size()); kept > 0; --kept) {
        if (std::equal(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(kept),
                       shown.end() - static_cast<std::ptrdiff_t>(kept))) {
            return std::span(wanted).subspan(kept);
        }
    }
    // With no overlap at all, which includes an empty shown log, every entry of wanted counts as
    // added.
    return wanted;
}

}  // namespace

std::expected<void, std::string> save_policy(const std::optional<std::filesystem::path>& settings_path,
                                             const ContinuityPrivacy& shown, const ContinuityPrivacy& wanted)
{
    // When the page changed nothing, the file is not opened or touched at all.
    if (shown == wanted) {
        return {};
    }
    // Receives the section as the file holds it at write time and edits it in place. Which file is
    // used is decided by the call below.
    const auto write = [&](Json& section) {
        // The policy the file holds now: the default one where the section is missing or cannot be read, which is
        // then written whole so that it reads again.
        const auto stored = decode_policy(section);
        // A stored section that fails decoding is treated as the default policy, all off with no
        // log, before the page's changes are applied.
        ContinuityPrivacy policy = stored.value_or(ContinuityPrivacy{});
        // Only switches the page itself changed are copied, so a switch another writer changed
        // after the page loaded keeps the file's value.
        if (wanted.enabled != shown.enabled) {
            policy.enabled = wanted.enabled;
        }
        for (const Capability capability : all_capabilities) {
            if (wanted.allows(capability) != shown.allows(capability)) {
                policy.set(capability, wanted.allows(capability));
            }
        }
        if (wanted.audit != shown.audit) {
            // If the file's log still equals the log the page loaded, the page's whole log
            // replaces it; it was already trimmed by push_control_log. Otherwise only the page's
            // new entries are appended after the file's entries.
            if (policy.audit == shown.audit) {
                policy.audit = wanted.audit;
            } else {
                // Another writer's entries stay before the ones added here.
                for (const AuditEntry& entry : added_entries(shown.audit, wanted.audit)) {
                    policy.audit.push_back(entry);
                }
                cut_log(policy.audit);
            }
        }
        // Compares against the stored policy re-encoded, not against the raw section, so a member
        // is rewritten only when its value changes. When the stored policy is unreadable, `before`
        // is empty, so every known member is written and replaces the bad values, while unknown
        // members stay.
        const Json before = stored ? encode_policy(*stored) : Json::object();
        const Json members = encode_policy(policy);
        for (const auto& [key, value] : members.items()) {
            if (const auto was = before.find(key); was == before.end() || *was != value) {
                section[key] = value;
            }
        }
    };
    // Uses the given path when there is one, and otherwise the user's settings file. The store's
    // error is passed up unchanged.
    VORN_TRY_OK(settings_path ? config_sections::update_section_at(*settings_path, "continuity", write)
                              : config_sections::update_section("continuity", write));
    return {};
}

}  // namespace settings::continuity
