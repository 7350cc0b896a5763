#pragma once
// The Devices & Sync page's words: the labels of roles and replication policies (the texts operations carry), the
// sentences of its status line and operation answers, and the control ids and document keys of its view.

#include "home_peers/home_peers.hpp"
#include "relay_config/relay_config.hpp"
#include "setting_tables/device_labels.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::device_mesh {

// ---- Roles and replication policies as the page and its operations name them

// "Personal device", "Always-on server", "Available while active".
[[nodiscard]] std::string_view role_label(relay_config::Role role);
// The role a label names, exactly (no trimming, no case folding).
[[nodiscard]] std::optional<relay_config::Role> role_from_label(std::string_view label);
// The role dropdown's options, in their order.
inline constexpr const auto& role_options = setting_tables::device_role_labels;

// "Workspace state", "On demand", "Full workspace copy".
[[nodiscard]] std::string_view policy_label(relay_config::ReplicationPolicy policy);
[[nodiscard]] std::optional<relay_config::ReplicationPolicy> policy_from_label(std::string_view label);
inline constexpr const auto& policy_options = setting_tables::replication_policy_labels;
// What the chosen policy means, under "Files".
[[nodiscard]] std::string_view policy_sentence(relay_config::ReplicationPolicy policy);

// ---- Status and answers

inline constexpr std::string_view configuration_loaded = "Configuration loaded";
inline constexpr std::string_view not_configured = "Not configured on this device";
inline constexpr std::string_view saving_changes = "Saving changes…";
inline constexpr std::string_view saving_latest_changes = "Saving latest changes…";
inline constexpr std::string_view saved = "Saved";
// What an apply that did not keep a change said on its standard error comes after "Not saved: "; these stand in
// when it said nothing: pkexec's approval dismissed or refused (or the helper's own failure), and a helper or
// pkexec that was killed.
inline constexpr std::string_view apply_refused = "administrator approval was not granted";
inline constexpr std::string_view apply_stopped = "system setup stopped before it finished";
inline constexpr std::string_view operation_done = "Device & Sync settings saved on this device";

// The status sentences that "Continue across devices" shows below its Files row: the configuration's failed
// reading and how the last change was saved ("Saving changes…", "Saved", "Not saved: …", "Could not start
// pairing: …"); the others (the configuration loaded, pairing, a removal to confirm) are said elsewhere or not at all.
[[nodiscard]] bool status_shown_with_changes(std::string_view status);

// "Configuration could not be read: {}", with the reader's error made safe (cmd_runner::error_line).
[[nodiscard]] std::string configuration_unreadable(std::string_view error);
// "Not saved: {}".
[[nodiscard]] std::string not_saved(std::string_view detail);
// "Continuity choices were not saved: {}", with the store's error made safe (cmd_runner::error_line).
[[nodiscard]] std::string continuity_not_saved(std::string_view error);
// "Roaming provenance is unavailable; no conflict decision is shown: {}", with the error made safe.
[[nodiscard]] std::string roaming_unavailable(std::string_view error);

// What a failed command said, for a sentence: its standard error decoded leniently and trimmed (Unicode's white
// space too); the fallback when nothing is left; otherwise its first 512 characters (cmd_runner::error_line_chars)
// with every control character removed (tab and line feed too, so the words they parted run together), and escape
// sequences, bidirectional controls and line and paragraph separators removed as well; the fallback again when that
// leaves nothing.
[[nodiscard]] std::string command_detail(std::string_view bytes, std::string_view fallback);

// ---- Control ids. Each control is also its value's document key: the page writes the value in force there and the
// control shows it; a user's change goes to the section's action, which comes back as an operation.

inline constexpr std::string_view role_id = "device_mesh.role";
inline constexpr std::string_view replication_id = "device_mesh.replication";
inline constexpr std::string_view continuity_master_id = "device_mesh.continuity.enabled";
inline constexpr std::string_view inbound_relay_id = "device_mesh.inbound_relay";
inline constexpr std::string_view remote_relay_id = "device_mesh.remote_relay";
inline constexpr std::string_view app_serving_id = "device_mesh.app_serving";
inline constexpr std::string_view compute_id = "device_mesh.compute";
// The switch of a device service ("inbound_relay", "remote_control_relay", "app_serving", "compute"); empty for
// another text.
[[nodiscard]] std::string_view service_id(std::string_view service);
// "device_mesh.continuity.<capability id>".
[[nodiscard]] std::string continuity_id(std::string_view capability_id);
// "device_mesh.workspace.<id>".
[[nodiscard]] std::string workspace_id(std::uint64_t id);

// The ids of texts the view changes in place: "device_mesh.text.<part>".
[[nodiscard]] std::string text_id(std::string_view part);

// ---- Buttons and their document keys. A button writes true at its key; the page writes false before it acts.

inline constexpr std::string_view approve_enrollment_id = "device_mesh.approve_enrollment";
inline constexpr std::string_view approve_enrollment_key = "device_mesh.approve_enrollment.edit";
inline constexpr std::string_view approve_personal_id = "device_mesh.approve_personal_device";
inline constexpr std::string_view approve_personal_key = "device_mesh.approve_personal_device.edit";

// "device_mesh.personal_device.<64 hex digits of the device key>.<word>.edit" with the words "revoke", "cancel"
// and "reason" (the chosen revocation reason, text).
[[nodiscard]] std::string personal_device_key(std::string_view device_hex, std::string_view word);
// "device_mesh.home_peer.<device node id>.<word>.edit" with the words "name" (text), "rename", "remove" and
// "cancel_remove".
[[nodiscard]] std::string home_peer_key(std::string_view node_id, std::string_view word);
// A control's id: its key without ".edit".
[[nodiscard]] std::string control_of(std::string_view key);

// A name from a certificate, a tool, the air or the network as the page shows it: escape sequences, control and
// bidirectional characters removed, trimmed, at most 64 characters.
[[nodiscard]] std::string shown_label(std::string_view text);

// ---- Sentences of the second half

// Why "Apply name" did not take a home server's name, beside its name field, from what the name check found
// (home_peers::home_peer_label_problem): "The name must not be empty.", "The name must not start with “-”.", "The
// name can be at most 64 characters.", "The name must not contain control or direction characters.", "The name must
// be valid UTF-8 text.".
[[nodiscard]] std::string name_refused(home_peers::LabelProblem problem);

inline constexpr std::string_view checking = "Checking…";
inline constexpr std::string_view connecting = "Connecting…";
inline constexpr std::string_view no_certified_target = "No certified target";

}  // namespace settings::panes::device_mesh
