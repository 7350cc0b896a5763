#include "panes/device_mesh/mesh_text.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "text_utf8/text_utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace settings::panes::device_mesh {

namespace {

using relay_config::ReplicationPolicy;
using relay_config::Role;

// The labels by the enumerations' order (Interactive, AlwaysOn, Hybrid; WorkspaceOnly, OnDemand, Full), taken from
// the shared tables, which keep the order the controls offer them in.
constexpr std::array<std::string_view, 3> role_labels{role_options[0], role_options[2], role_options[1]};
constexpr std::array<std::string_view, 3> policy_labels{policy_options[1], policy_options[0], policy_options[2]};
constexpr std::array<std::string_view, 3> policy_sentences{
    "Open workspaces and app progress sync here without keeping workspace files.",
    "File names, metadata, and preview thumbnails stay ready. File contents download when opened.",
    "Open workspaces, app progress, and full file copies stay synced on this device.",
};

template <class E, std::size_t N>
std::optional<E> index_of(const std::array<std::string_view, N>& labels, std::string_view label)
{
    const auto found = std::ranges::find(labels, label);
    if (found == labels.end()) {
        return std::nullopt;
    }
    return static_cast<E>(found - labels.begin());
}

}  // namespace

std::string_view role_label(Role role) { return role_labels[static_cast<std::size_t>(role)]; }
std::optional<Role> role_from_label(std::string_view label) { return index_of<Role>(role_labels, label); }
std::string_view policy_label(ReplicationPolicy policy) { return policy_labels[static_cast<std::size_t>(policy)]; }
std::optional<ReplicationPolicy> policy_from_label(std::string_view label)
{
    return index_of<ReplicationPolicy>(policy_labels, label);
}
std::string_view policy_sentence(ReplicationPolicy policy)
{
    return policy_sentences[static_cast<std::size_t>(policy)];
}

bool status_shown_with_changes(std::string_view status)
{
    return status.starts_with("Configuration could not") || status.starts_with("Not saved") ||
           status.starts_with("Saving") || status.starts_with("Waiting") ||
           status.starts_with("Could not start pairing") || status == saved;
}

std::string configuration_unreadable(std::string_view error)
{
    return fmt::format("Configuration could not be read: {}", cmd_runner::error_line(error));
}
std::string not_saved(std::string_view detail) { return fmt::format("Not saved: {}", detail); }
std::string continuity_not_saved(std::string_view error)
{
    return fmt::format("Continuity choices were not saved: {}", cmd_runner::error_line(error));
}
std::string roaming_unavailable(std::string_view error)
{
    return fmt::format("Roaming provenance is unavailable; no conflict decision is shown: {}",
                       cmd_runner::error_line(error));
}

std::string command_detail(std::string_view bytes, std::string_view fallback)
{
    const std::string decoded = cmd_runner::decode_lossy(bytes);
    const std::string_view trimmed = text_utf8::trim_white_space(decoded);
    // The first error_line_chars characters are taken before anything is removed: what goes counts towards them.
    std::size_t end = 0;
    for (std::size_t taken = 0; end < trimmed.size() && taken < cmd_runner::error_line_chars; ++taken) {
        end += text_utf8::decode(trimmed, end, text_utf8::Invalid::replace).length;
    }
    // Every control character is removed, tab and line feed too: they are not turned into blanks. Beyond that rule,
    // escape sequences go whole (a colour's "[31m" does not stay behind its ESC), and so do the bidirectional
    // controls and the line and paragraph separators, which would reorder the sentence or break it over two lines;
    // and when nothing readable is left the fallback stands in, as for a tool that said nothing.
    std::string detail = cmd_runner::clean_text(trimmed.substr(0, end), {.keep_newline = true, .keep_tab = true});
    std::erase_if(detail, [](char c) { return c == '\n' || c == '\t'; });
    return detail.empty() ? std::string(fallback) : detail;
}

std::string_view service_id(std::string_view service)
{
    return service == "inbound_relay"          ? inbound_relay_id
           : service == "remote_control_relay" ? remote_relay_id
           : service == "app_serving"          ? app_serving_id
           : service == "compute"              ? compute_id
                                               : std::string_view();
}

std::string continuity_id(std::string_view capability_id)
{
    return fmt::format("device_mesh.continuity.{}", capability_id);
}
std::string workspace_id(std::uint64_t id) { return fmt::format("device_mesh.workspace.{}", id); }
std::string text_id(std::string_view part) { return fmt::format("device_mesh.text.{}", part); }

std::string personal_device_key(std::string_view device_hex, std::string_view word)
{
    return fmt::format("device_mesh.personal_device.{}.{}.edit", device_hex, word);
}

std::string home_peer_key(std::string_view node_id, std::string_view word)
{
    return fmt::format("device_mesh.home_peer.{}.{}.edit", node_id, word);
}

std::string control_of(std::string_view key)
{
    constexpr std::string_view suffix = ".edit";
    return std::string(key.ends_with(suffix) ? key.substr(0, key.size() - suffix.size()) : key);
}

std::string shown_label(std::string_view text) { return cmd_runner::clean_text(text, {.max_chars = 64, .trim = true}); }

std::string name_refused(home_peers::LabelProblem problem)
{
    using enum home_peers::LabelProblem;
    switch (problem) {
    case Empty: return "The name must not be empty.";
    case LeadingDash: return "The name must not start with “-”.";
    case ControlOrDirection: return "The name must not contain control or direction characters.";
    case TooLong: return fmt::format("The name can be at most {} characters.", home_peers::max_home_peer_label_chars);
    case NotUtf8: break;
    }
    return "The name must be valid UTF-8 text.";
}

}  // namespace settings::panes::device_mesh
