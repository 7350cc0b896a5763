/*
 * Decodes the workspace access record, a JSON tree of workspaces and their capability overrides,
 * into a TreeView, and turns its app grants into grouped display rows. Enumerations are read as
 * "Name" or {"Name": value}, and records as an object or as an array of values in declaration
 * order. Helpers throw DecodeError through fail(); decode_tree_view catches it together with the
 * JSON library's exceptions and returns the message as the error. read_record finds and reads the
 * file before decoding, listed_workspaces reads the same kind of file leniently, and grant_groups
 * and grants_summary build the grant view from a decoded record.
 */
#include "workspace_access/workspace_access.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/config_sections.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace workspace_access {

namespace {

using Json = nlohmann::json;

// This is the only exception the decoding helpers throw, so any fail() call ends the whole decode
// at decode_tree_view with its message.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn lets helpers such as tagged and record_members end in fail() with no return
// statement after it.
[[noreturn]] void fail(const std::string& text) { throw DecodeError(text); }

// A text of the record as a page may show it: the desktop and its apps write it, so no escape sequences, control or
// direction-changing characters, and a bound.
std::string shown(std::string_view text) { return cmd_runner::clean_text(text, {.max_chars = 512, .trim = true}); }

// The `what` text only fills the message, e.g. "invalid type: expected a string"; a number or null
// fails rather than being converted.
std::string text_of(const Json& value, std::string_view what)
{
    if (!value.is_string()) {
        fail(fmt::format("invalid type: expected {}", what));
    }
    return value.get<std::string>();
}

// The variant name and its value (null for a unit variant given as a string).
std::pair<std::string, const Json*> tagged(const Json& value, std::string_view type)
{
    // A static null lets the string form return a pointer like the object form does, so callers
    // test data->is_null() in both cases; {"Name": null} therefore reads the same as "Name".
    static const Json null_value;
    if (value.is_string()) {
        return {value.get<std::string>(), &null_value};
    }
    // An object must have exactly one key, which names the variant: {"FsPath": "/srv"} gives
    // ("FsPath", pointer to "/srv"); an empty or two-key object fails.
    if (value.is_object() && value.size() == 1) {
        return {value.begin().key(), &value.begin().value()};
    }
    fail(fmt::format("invalid type: expected enum {}", type));
}

// The position in names becomes the enum value, so each names array must follow its enum's
// declaration order; "Editor" in role_names gives index 1, then static_cast<Role>(1). Matching is
// exact and case-sensitive.
template <class E, std::size_t N>
E variant_index(const std::string& name, const std::array<std::string_view, N>& names, std::string_view type)
{
    const auto found = std::ranges::find(names, name);
    if (found == names.end()) {
        fail(fmt::format("unknown variant `{}` of {}", name, type));
    }
    return static_cast<E>(found - names.begin());
}

// A unit-only enumeration: "Name" or {"Name": null}.
template <class E, std::size_t N>
E unit_enum(const Json& value, const std::array<std::string_view, N>& names, std::string_view type)
{
    // The name is checked before the payload, so {"Bogus": 5} reports an unknown variant rather
    // than a non-unit one.
    const auto [name, data] = tagged(value, type);
    const E result = variant_index<E>(name, names, type);
    if (!data->is_null()) {
        fail(fmt::format("invalid type: expected unit variant {}::{}", type, name));
    }
    return result;
}

// Here data always comes from tagged and is never a null pointer; only a JSON null payload is
// rejected, so the bare string "FsPath" fails because a value is needed.
const Json& newtype_value(const Json* data, std::string_view type, const std::string& name)
{
    if (data->is_null()) {
        fail(fmt::format("invalid type: unit variant, expected newtype variant {}::{}", type, name));
    }
    return *data;
}

constexpr std::array<std::string_view, 5> subject_names{"Person", "App", "Agent", "Token", "Room"};
constexpr std::array<std::string_view, 5> role_names{"Owner", "Editor", "Commenter", "Viewer", "Denied"};
constexpr std::array<std::string_view, 5> artifact_names{"Note", "File", "Cluster", "Kanban", "ChatLog"};
constexpr std::array<std::string_view, 10> scope_names{"Workspace", "App",     "ResourceType", "ResourceInstance",
                                                       "FsPath",    "Device",  "NetHost",      "Action",
                                                       "Room",      "FsRecord"};
constexpr std::array<std::string_view, 4> expiry_names{"Never", "AtUnix", "EndOfSession", "AfterUse"};
constexpr std::array<std::string_view, 2> effect_names{"Grant", "Restrict"};
constexpr std::array<std::string_view, 5> verb_names{"Read", "Comment", "Write", "Invite", "Admin"};
constexpr std::array<std::string_view, 3> principal_names{"Role", "User", "Principal"};
// For the array form the i-th element fills the i-th slot, which decode_override reads as m[0] to
// m[6].
constexpr std::array<std::string_view, 7> override_members{"subject", "scope",  "effect",    "verb",
                                                           "id",      "expiry", "granted_by"};

// A Subject is always a newtype carrying a string, e.g. {"App": "mail"} gives kind App and value
// "mail"; {"App": 3} fails in text_of.
Subject decode_subject(const Json& value)
{
    const auto [name, data] = tagged(value, "Subject");
    const auto kind = variant_index<SubjectKind>(name, subject_names, "Subject");
    return Subject{kind, text_of(newtype_value(data, "Subject", name), "a string")};
}

// Accepts 32 hex digits, or 36 characters with dashes exactly at positions 8, 13, 18 and 23 and
// hex digits elsewhere, in either letter case.
bool is_uuid(const std::string& text)
{
    // The cast to unsigned char keeps isxdigit defined for bytes above 127 in UTF-8 text.
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (text.size() == 32) {
        return std::ranges::all_of(text, hex);
    }
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !hex(text[i])) {
            return false;
        }
    }
    return true;
}

// Principal wraps another value: Role a unit Role enum such as {"Role": "Viewer"}, User a 32-byte
// key, Principal a Subject; the index follows principal_names.
Principal decode_principal(const Json& value)
{
    const auto [name, data] = tagged(value, "Principal");
    const auto index = variant_index<int>(name, principal_names, "Principal");
    const Json& inner = newtype_value(data, "Principal", name);
    if (index == 0) {
        return unit_enum<Role>(inner, role_names, "Role");
    }
    if (index == 1) {
        // Exactly 32 elements, each an integer from 0 to 255, so 256, -1 or 1.5 in any slot fails.
        if (!inner.is_array() || inner.size() != 32) {
            fail("invalid length: expected an array of length 32");
        }
        UserKey key{};
        for (std::size_t i = 0; i < 32; ++i) {
            if (!inner[i].is_number_integer() || inner[i].get<std::int64_t>() < 0 ||
                inner[i].get<std::int64_t>() > 255) {
                fail("invalid value: expected u8");
            }
            key[i] = static_cast<std::uint8_t>(inner[i].get<std::int64_t>());
        }
        return key;
    }
    // Only index 2 can reach here, since variant_index has already failed for any other name.
    return decode_subject(inner);
}

Scope decode_scope(const Json& value)
{
    const auto [name, data] = tagged(value, "Scope");
    Scope scope;
    scope.kind = variant_index<ScopeKind>(name, scope_names, "Scope");
    switch (scope.kind) {
    // Workspace is the one unit variant of Scope, so a payload such as {"Workspace": "x"} fails.
    case ScopeKind::Workspace:
        if (!data->is_null()) {
            fail("invalid type: expected unit variant Scope::Workspace");
        }
        break;
    case ScopeKind::ResourceType:
        scope.artifact = unit_enum<ArtifactKind>(newtype_value(data, "Scope", name), artifact_names, "ArtifactKind");
        break;
    // Accepts {"app": ..., "action": ...} or a two-element array [app, action]; the app goes into
    // value. Extra keys are ignored, and an object missing both keys reports `app`.
    case ScopeKind::Action: {
        const Json& fields = newtype_value(data, "Scope", name);
        if (fields.is_object()) {
            if (!fields.contains("app") || !fields.contains("action")) {
                fail(fmt::format("missing field `{}`", fields.contains("app") ? "action" : "app"));
            }
            scope.value = text_of(fields["app"], "a string");
            scope.action = text_of(fields["action"], "a string");
        } else if (fields.is_array() && fields.size() == 2) {
            scope.value = text_of(fields[0], "a string");
            scope.action = text_of(fields[1], "a string");
        } else {
            fail("invalid type: expected struct variant Scope::Action with 2 elements");
        }
        break;
    }
    // The remaining kinds each carry one string; only ResourceInstance also has to pass is_uuid.
    default:
        scope.value = text_of(newtype_value(data, "Scope", name), "a string");
        if (scope.kind == ScopeKind::ResourceInstance && !is_uuid(scope.value)) {
            fail("invalid value: expected a UUID");
        }
    }
    return scope;
}

Expiry decode_expiry(const Json& value)
{
    const auto [name, data] = tagged(value, "Expiry");
    Expiry expiry;
    expiry.kind = variant_index<ExpiryKind>(name, expiry_names, "Expiry");
    // AtUnix is the only Expiry with a payload, and it needs a non-negative integer; -5 or 2.5
    // fails, and every other kind must be a unit.
    if (expiry.kind == ExpiryKind::AtUnix) {
        const Json& at = newtype_value(data, "Expiry", name);
        if (!at.is_number_unsigned() && !(at.is_number_integer() && at.get<std::int64_t>() >= 0)) {
            fail("invalid type: expected u64");
        }
        expiry.at_unix = at.get<std::uint64_t>();
    } else if (!data->is_null()) {
        fail(fmt::format("invalid type: expected unit variant Expiry::{}", name));
    }
    return expiry;
}

// The members of a record given as an object or as an array of its values in declaration order; each slot is the
// member's value or nothing.
template <std::size_t N>
std::array<const Json*, N> record_members(const Json& value, const std::array<std::string_view, N>& names,
                                          std::string_view type, bool deny_unknown)
{
    // Slots start as null pointers, so a member that is absent stays null for required() or for
    // the optional checks in the callers.
    std::array<const Json*, N> members{};
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            const auto found = std::ranges::find(names, key);
            if (found == names.end()) {
                // Unknown keys are fatal only when asked: CapOverride passes true, while WsView
                // and TreeView pass false and skip them.
                if (deny_unknown) {
                    std::string expected;
                    for (const auto name : names) {
                        expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
                    }
                    fail(fmt::format("unknown field `{}`, expected one of {}", key, expected));
                }
                continue;
            }
            members[static_cast<std::size_t>(found - names.begin())] = &member;
        }
        return members;
    }
    // An array may be shorter than N and its trailing slots stay empty; a three-element
    // CapOverride array fills subject, scope and effect, then fails on the missing verb. A longer
    // array fails.
    if (value.is_array() && value.size() <= N) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            members[i] = &value[i];
        }
        return members;
    }
    fail(fmt::format("invalid type: expected struct {} with {} elements", type, N));
}

// Only an absent member fails here; a present JSON null passes and is rejected by that member's
// own decoder.
const Json& required(const Json* member, std::string_view name)
{
    if (member == nullptr) {
        fail(fmt::format("missing field `{}`", name));
    }
    return *member;
}

// subject, scope, effect and verb are required; id and granted_by may be absent or null; expiry
// may be absent but not null, since tagged rejects null.
CapOverride decode_override(const Json& value)
{
    const auto m = record_members(value, override_members, "CapOverride", true);
    CapOverride cap;
    cap.subject = decode_principal(required(m[0], "subject"));
    cap.scope = decode_scope(required(m[1], "scope"));
    cap.effect = unit_enum<Effect>(required(m[2], "effect"), effect_names, "Effect");
    cap.verb = unit_enum<Verb>(required(m[3], "verb"), verb_names, "Verb");
    if (m[4] != nullptr && !m[4]->is_null()) {
        cap.id = text_of(*m[4], "a string or null");
    }
    if (m[5] != nullptr) {
        cap.expiry = decode_expiry(*m[5]);
    }
    if (m[6] != nullptr && !m[6]->is_null()) {
        cap.granted_by = decode_subject(*m[6]);
    }
    return cap;
}

// Both members are optional and unknown keys are skipped, so {} decodes to an unnamed workspace
// with no capabilities.
WsView decode_workspace(const Json& value)
{
    constexpr std::array<std::string_view, 2> names{"name", "capabilities"};
    const auto m = record_members(value, names, "WsView", false);
    WsView workspace;
    if (m[0] != nullptr) {
        workspace.name = text_of(*m[0], "a string");
    }
    if (m[1] != nullptr) {
        if (!m[1]->is_array()) {
            fail("invalid type: expected a sequence of CapOverride");
        }
        for (const auto& cap : *m[1]) {
            workspace.capabilities.push_back(decode_override(cap));
        }
    }
    return workspace;
}

// Only Write and Admin show as read & write; Read, Comment and Invite all show read-only.
std::string_view access_label(Verb verb)
{
    return verb == Verb::Write || verb == Verb::Admin ? "read & write" : "read-only";
}

std::string_view duration_label(ExpiryKind kind)
{
    switch (kind) {
    case ExpiryKind::Never: return "Always";
    case ExpiryKind::AtUnix: return "Temporary";
    case ExpiryKind::EndOfSession: return "Until log out";
    case ExpiryKind::AfterUse: return "Once";
    }
    // Reached only for a value outside the four enumerators.
    return "Always";
}

// Rows come only from FsPath, from Device with one of the four listed names, and from NetHost;
// anything else returns nothing and grant_groups drops it.
std::optional<GrantRow> grant_row(const CapOverride& cap)
{
    GrantRow row;
    row.duration = duration_label(cap.expiry.kind);
    switch (cap.scope.kind) {
    case ScopeKind::FsPath:
        // Gives e.g. "/home/a/Docs  ·  read-only"; the path goes through shown because the record
        // text is written by apps.
        row.text = fmt::format("{}  \u00b7  {}", shown(cap.scope.value), access_label(cap.verb));
        row.kind = "Files";
        row.grant_kind = GrantKind::Files;
        return row;
    case ScopeKind::Device: {
        struct DeviceRow {
            std::string_view device, text, kind;
            GrantKind grant_kind;
        };
        static constexpr std::array<DeviceRow, 4> devices{{
            {"camera", "Capture video", "Camera", GrantKind::Camera},
            {"microphone", "Capture audio", "Microphone", GrantKind::Microphone},
            {"screencast", "Stream this workspace", "Screen sharing", GrantKind::ScreenSharing},
            {"remote-desktop", "Inject pointer & keyboard", "Remote control", GrantKind::RemoteControl},
        }};
        const auto found = std::ranges::find(devices, std::string_view(cap.scope.value), &DeviceRow::device);
        if (found == devices.end()) {
            return std::nullopt;
        }
        row.text = found->text;
        row.kind = found->kind;
        row.grant_kind = found->grant_kind;
        return row;
    }
    case ScopeKind::NetHost:
        // The "*" wildcard shows as Any host; every other host is cleaned before display.
        row.text = cap.scope.value == "*" ? "Any host" : shown(cap.scope.value);
        row.kind = "Network";
        row.grant_kind = GrantKind::Network;
        return row;
    default: return std::nullopt;
    }
}

}  // namespace

// JSON syntax and library type errors, as well as DecodeError, become the error text; no other
// exception type is caught here.
std::expected<TreeView, std::string> decode_tree_view(std::string_view text)
{
    try {
        const Json root = Json::parse(text);
        constexpr std::array<std::string_view, 1> names{"workspaces"};
        // The root record follows the same object-or-array rule, with unknown fields ignored.
        const auto m = record_members(root, names, "TreeView", false);
        const Json& workspaces = required(m[0], "workspaces");
        if (!workspaces.is_array()) {
            fail("invalid type: expected a sequence of WsView");
        }
        TreeView record;
        for (const auto& workspace : workspaces) {
            record.workspaces.push_back(decode_workspace(workspace));
        }
        return record;
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    } catch (const DecodeError& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// The record is state.json in the folder of the settings file, and there is none when no settings
// path exists.
std::optional<std::filesystem::path> record_path()
{
    auto settings = config_sections::settings_path();
    if (!settings) {
        return std::nullopt;
    }
    return settings->parent_path() / "state.json";
}

// Fails in three ways: no path, a read error passed on by VORN_TRY, or a missing file, which
// read_text reports as an empty optional and which is named by file name only.
std::expected<TreeView, std::string> read_record(const std::optional<std::filesystem::path>& path)
{
    if (!path) {
        return std::unexpected(std::string("there is no configuration folder"));
    }
    VORN_TRY(auto text, config_sections::read_text(*path));
    if (!text) {
        return std::unexpected(fmt::format("{} does not exist", path->filename().string()));
    }
    return decode_tree_view(*text);
}

// Unlike read_record this never fails: bad JSON or a wrong shape gives an empty list, and each
// array element gives one entry, with a default entry for a non-object, so positions match the
// file's array.
std::vector<ListedWorkspace> listed_workspaces(const std::filesystem::path& path)
{
    // A file that cannot be read lists no workspaces, as a missing one.
    const std::optional<std::string> text = config_sections::read_text(path).value_or(std::nullopt);
    if (!text) {
        return {};
    }
    // With no callback and exceptions turned off, a syntax error yields a discarded value instead
    // of throwing.
    const Json root = Json::parse(*text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return {};
    }
    const auto workspaces = root.find("workspaces");
    if (workspaces == root.end() || !workspaces->is_array()) {
        return {};
    }
    std::vector<ListedWorkspace> listed;
    for (const Json& element : *workspaces) {
        ListedWorkspace entry;
        if (element.is_object()) {
            if (const auto room = element.find("room"); room != element.end() && room->is_string()) {
                entry.room = room->get<std::string>();
            }
            // Only an unsigned number is taken, so a negative id such as -1 leaves the field
            // unset.
            if (const auto id = element.find("id"); id != element.end() && id->is_number_unsigned()) {
                entry.id = id->get<std::uint64_t>();
            }
            if (const auto name = element.find("name"); name != element.end() && name->is_string()) {
                entry.name = shown(name->get_ref<const std::string&>());
            }
        }
        listed.push_back(std::move(entry));
    }
    return listed;
}

// Keeps only overrides whose subject is an App Subject with the Grant effect, keyed by the cleaned
// app id; two ids that clean to the same text share one list. An empty name becomes "Workspace",
// and workspaces with no rows are left out.
std::vector<WorkspaceGrants> grant_groups(const TreeView& record)
{
    std::vector<WorkspaceGrants> groups;
    for (const auto& workspace : record.workspaces) {
        WorkspaceGrants group;
        std::string name = shown(workspace.name);
        group.title = name.empty() ? "Workspace" : std::move(name);
        for (const auto& cap : workspace.capabilities) {
            const auto* subject = std::get_if<Subject>(&cap.subject);
            if (subject == nullptr || subject->kind != SubjectKind::App || cap.effect != Effect::Grant) {
                continue;
            }
            if (auto row = grant_row(cap)) {
                group.apps[shown(subject->value)].push_back(std::move(*row));
            }
        }
        if (!group.apps.empty()) {
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

// One workspace whose apps have 2 and 1 rows gives "3 grants across 1 workspace"; an empty list
// gives "0 grants across 0 workspaces".
std::string grants_summary(const std::vector<WorkspaceGrants>& groups)
{
    std::size_t rows = 0;
    for (const auto& group : groups) {
        for (const auto& [app, app_rows] : group.apps) {
            rows += app_rows.size();
        }
    }
    return fmt::format("{} grant{} across {} workspace{}", rows, rows == 1 ? "" : "s", groups.size(),
                       groups.size() == 1 ? "" : "s");
}

}  // namespace workspace_access
