#pragma once
// The Devices & Sync page without its widgets: this device's relay configuration as the page edits it, the
// workspaces it may keep, the Continuity policy with its log, the roaming settings decisions, the freshness of the
// relay's metrics, and the system setup that makes a change effective.
//
// A change reaches the page as a DeviceMeshOperation: the page's controls send their action of the Devices & Sync
// section, whose operation the application hands over through the device-mesh request cell, as automation's does.
// sync() takes one operation per pass, checks it against the workspaces the page lists (check_device_mesh_operation),
// changes the page's copy of the configuration (or the Continuity policy, which it saves in the settings file) and
// makes it effective: the privileged helper gets the whole configuration as a plan on its standard input,
//
//   pkexec /usr/libexec/vorn-home-peer-control apply      <<< {"identity_root": ..., "role": "always-on", ...}
//
// One apply runs at a time; a change that arrives while one runs is sent by one more apply once it ends ("Saving
// latest changes…"). The helper runs as a child process that sync() asks once per pass without waiting; the page
// wakes itself every 100 ms while one runs.
//
// An operation is answered when what it changed has been applied, not when the apply started: Done ("Device & Sync
// settings saved on this device") once the apply that carries it has ended well, Failed with the page's "Not
// saved: …" sentence when it was refused, failed or could not start. A rejected operation is Failed with its reason
// ("unsupported device role", ...) and changes nothing. An answer is published only while the status cell still
// shows that very operation running.
//
// How the latest save went is the page's status sentence, which "Continue across devices" shows (status(),
// status_shown_with_changes): "Saving changes…", then "Saved" or "Not saved: …" with what the helper said on its
// standard error, made one safe line (command_detail): pkexec's own "Error executing command as another user:
// Request dismissed" when the approval was dismissed, the helper's message when it failed; "administrator approval
// was not granted" when nothing was said, "system setup stopped before it finished" when it was killed without a
// word, and the command runner's error (a time-out) as it is. Nothing is said "Saved" that the helper did not keep:
// the page's copy of the configuration lives only as long as the page.
//
// The Continuity choices are saved in the settings file on a worker (page_workers::PendingSave: the file's lock may
// be held by another program for seconds, and the window never waits for it). The switch shows the change at once
// and the status says "Saving changes…"; the apply starts once the save has ended well. A save that fails puts the
// switches back to the values in force, says "Continuity choices were not saved: …" with the store's own error made
// safe (continuity_save_error(), which the Continuity card shows), starts no apply, and answers the operation Failed
// with the same sentence; a change made while that save ran was made on top of it and fails with it.
//
// The values in force are written into the page document under the controls' ids (mesh_text.hpp), so the controls
// show them; after an operation, and when a control shows a change that no operation brought within the next pass
// (the section refused it), they are written again.
//
// The second half of the page works on buttons that write true into their document key (mesh_text.hpp), which
// sync() writes back to false before it acts, so a press acts once:
//   - trusted devices: the user's certified devices (device_fleet.hpp), read and revoked on the page's worker, since
//     the identity's key may sit in the Secret Service; "Decommission", a reason, then "Revoke access" signs a
//     revocation with the active identity;
//   - home servers: the paired home peers (home_peers.hpp), renamed, removed (two presses) and polled one at a time
//     with the relay administration tool, `vorn-relay-admin <verb> --identity-root R --device N --service S`, one
//     command at a time: a status poll, which only reads, is stopped for a rename or removal pressed while it runs;
//     one pressed while another rename, removal or retry runs goes as soon as that ends, before any poll. A name the
//     label check refuses starts nothing: rename_refusal() says why, until the name changes or a rename is asked for;
//   - pairing: the first press of a pairing button runs `vorn-enroll discover[-device] --timeout 15`, which finds
//     the waiting device and its six-digit code; the second approves it through the privileged helper
//     (`pkexec vorn-home-peer-control approve-device|approve-enrollment ...`).
// Node ids, codes and labels that come from the tools, the air or the network are checked before they reach a
// helper's arguments (home_peers.hpp) and cleaned of control and bidirectional characters before they are shown.
//
//   DeviceMeshModel model(MeshEnvironment::system());
//   model.share_mesh_requests(app.mesh_state());
//   model.share_operation_status(app.operation_status());
//   every frame: model.sync(doc); if (model.take_structure_dirty()) rebuild ...

#include "continuity/continuity.hpp"
#include "device_fleet/device_fleet.hpp"
#include "operations/cells.hpp"
#include "page_workers/inbox.hpp"
#include "page_workers/page_workers.hpp"
#include "page_workers/pending_save.hpp"
#include "page_workers/unsaved.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/roaming_provenance.hpp"
#include "home_peers/home_peers.hpp"
#include "page_doc/page_doc.hpp"
#include "relay_config/relay_config.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::device_mesh {

using actions::DeviceMeshOperation;

// The programs the page runs, each by its absolute path (a folder early on PATH must not stand in for them). Tests
// put fakes in place with ScopedMeshPrograms.
struct MeshPrograms {
    std::string pkexec = "/usr/bin/pkexec";
    std::string home_peer_control = "/usr/libexec/vorn-home-peer-control";
    std::string enroll = "/usr/bin/vorn-enroll";
    std::string relay_admin = "/usr/bin/vorn-relay-admin";
};

[[nodiscard]] MeshPrograms current_programs();

class [[nodiscard]] ScopedMeshPrograms {
public:
    explicit ScopedMeshPrograms(MeshPrograms programs);
    ~ScopedMeshPrograms();
    ScopedMeshPrograms(const ScopedMeshPrograms&) = delete;
    ScopedMeshPrograms& operator=(const ScopedMeshPrograms&) = delete;

private:
    std::optional<MeshPrograms> previous_;
};

// How long each command may run.
struct MeshTimeLimits {
    std::chrono::milliseconds apply{std::chrono::seconds(120)};
    std::chrono::milliseconds discovery{std::chrono::seconds(30)};
    std::chrono::milliseconds approval{std::chrono::seconds(600)};
    std::chrono::milliseconds relay_admin{std::chrono::seconds(60)};
};

// The device found by the last discovery, waiting for approval (home_peers::decode_candidate reads it).
using PairCandidate = home_peers::PairCandidate;

// "Offline · Last seen just now", "Offline · Last seen 5 min ago", "Offline · Last seen 3 h ago".
[[nodiscard]] std::string last_seen_label(std::uint64_t last_seen_ms, std::uint64_t now_ms);

// Everything the page reads and runs.
struct MeshEnvironment {
    std::shared_ptr<cmd_runner::Runner> runner;
    MeshPrograms programs;
    MeshTimeLimits time_limits;
    std::filesystem::path relay_config_file;
    std::filesystem::path identity_root;
    std::optional<std::filesystem::path> settings_path;
    std::filesystem::path workspace_state_file;
    std::optional<std::filesystem::path> roaming_path;
    std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
    std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
    // The signing identities' folder (for the fleet and a personal device's approval).
    std::function<std::expected<std::filesystem::path, std::string>()> identity_dir =
        signing_ids::unix::identity_dir_from_env;
    // Where the fleet is read and revoked, and the home servers' last-seen times are written.
    page_workers::Executor worker = page_workers::serial_executor();
    // Where the Continuity choices are saved.
    page_workers::StartThread start_save = page_workers::start_detached_thread;

    // This machine's: the system runner, current_programs(), relay_config::config_path(), the identity root, the
    // settings file, the desktop's state file and the roaming provenance file of this user.
    [[nodiscard]] static MeshEnvironment system();
};

// The helper's plan for a configuration, as compact JSON: {"identity_root", "role", "workspace_ids",
// "replication", "inbound_relay", "remote_control_relay", "app_serving", "compute"} in that order.
[[nodiscard]] std::string apply_plan(const std::filesystem::path& identity_root,
                                     const relay_config::RelayConfig& config);

// The page's replication policy: the first kept workspace's, on demand without any.
[[nodiscard]] relay_config::ReplicationPolicy current_policy(const relay_config::RelayConfig& config);

class DeviceMeshModel {
public:
    static constexpr std::chrono::milliseconds command_poll{100};
    static constexpr std::chrono::seconds refresh_interval{2};

    explicit DeviceMeshModel(MeshEnvironment environment);
    ~DeviceMeshModel();
    DeviceMeshModel(const DeviceMeshModel&) = delete;
    DeviceMeshModel& operator=(const DeviceMeshModel&) = delete;

    // The application's cells: operations handed over, and where their answers go.
    void share_mesh_requests(operations::DeviceMeshRequestCell cell);
    void share_operation_status(operations::OperationStatusCell cell);

    // One pass on the UI thread; never waits.
    void sync(page_doc::Document& doc);

    // Now + 100 ms while a command runs; else the next status refresh unless this is a personal device.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> next_wake_deadline() const;
    // Whether the view must be built again; clears the flag.
    bool take_structure_dirty();

    // ---- What the view shows
    [[nodiscard]] const relay_config::RelayConfig& relay() const { return relay_; }
    // The page's latest sentence, whatever it is about (the configuration's reading, a save, pairing, a removal).
    [[nodiscard]] const std::string& status() const { return status_; }
    // The latest sentence of pairing, for the card of the kind of device being paired (pairing_personal()).
    [[nodiscard]] const std::string& pairing_status() const { return pairing_status_; }
    [[nodiscard]] const std::vector<relay_config::WorkspaceChoice>& workspace_choices() const { return choices_; }
    // What the Continuity switches show: the user's newest choice, saved or not.
    [[nodiscard]] const continuity::ContinuityPrivacy& continuity() const { return continuity_saves_.wanted(); }
    // What the settings file holds as far as the page knows.
    [[nodiscard]] const continuity::ContinuityPrivacy& continuity_in_force() const
    {
        return continuity_saves_.in_force();
    }
    // What the page says at its top when the settings file, where the Continuity choices are kept, exists and could
    // not be read (the choices are then the defaults); none when it was read or is missing.
    [[nodiscard]] const std::optional<std::string>& settings_notice() const { return settings_notice_; }
    // "Continuity choices were not saved: …" after a failed save; cleared by the next one that works.
    [[nodiscard]] const std::optional<std::string>& continuity_save_error() const { return continuity_error_; }
    // Whether a Continuity save runs.
    [[nodiscard]] bool continuity_saving() const { return continuity_saves_.pending(); }
    [[nodiscard]] const std::optional<config_sections::roaming_provenance::RoamingProvenance>& roaming() const
    {
        return roaming_;
    }
    [[nodiscard]] const std::optional<std::string>& roaming_error() const { return roaming_error_; }
    [[nodiscard]] relay_config::MetricsState metrics_state() const { return metrics_; }
    [[nodiscard]] bool apply_running() const { return apply_.has_value(); }
    [[nodiscard]] bool resave_pending() const { return resave_pending_; }
    [[nodiscard]] const MeshEnvironment& environment() const { return environment_; }

    // Trusted devices
    [[nodiscard]] const std::vector<device_fleet::FleetDeviceRow>& fleet_rows() const { return fleet_rows_; }
    [[nodiscard]] const std::optional<std::string>& fleet_error() const { return fleet_error_; }
    // The first read of the fleet has not answered yet.
    [[nodiscard]] bool fleet_loading() const { return fleet_loading_; }
    [[nodiscard]] bool confirming_revocation(const device_fleet::Key& key) const
    {
        return revoke_confirmations_.contains(key);
    }

    // Home servers
    [[nodiscard]] const std::vector<home_peers::HomePeerRegistration>& home_peers() const { return peers_; }
    [[nodiscard]] std::size_t home_peer_count() const { return peer_count_; }
    // The availability sentence of a home peer: its last answer, else when it was last seen, else "Checking…".
    [[nodiscard]] std::string availability(const std::string& device_node_id) const;
    [[nodiscard]] bool confirming_removal(const std::string& device_node_id) const
    {
        return remove_confirmations_.contains(device_node_id);
    }
    [[nodiscard]] const std::map<std::string, std::uint64_t>& last_seen() const { return last_seen_; }
    // Why "Apply name" did not take the name in the server's field (name_refused), until the user changes that name
    // or a rename is asked for; none otherwise.
    [[nodiscard]] std::optional<std::string> rename_refusal(const std::string& device_node_id) const;
    [[nodiscard]] bool relay_admin_running() const { return relay_admin_.has_value(); }

    // Pairing
    [[nodiscard]] bool pairing_running() const { return pairing_.has_value(); }
    [[nodiscard]] bool discovery_running() const { return discovery_running_; }
    // Whether the current pairing is for a personal device (else a home server).
    [[nodiscard]] bool pairing_personal() const { return pairing_personal_; }
    [[nodiscard]] const std::optional<PairCandidate>& candidate() const { return candidate_; }

private:
    void replay(const DeviceMeshOperation& operation);
    // Changes the page's copy; the error is the operation's rejection.
    std::expected<void, std::string> change(const DeviceMeshOperation& operation);
    std::expected<void, std::string> set_role(std::string_view label);
    // Starts saving the Continuity change of an operation (`key`, answered once the save and then its apply have
    // ended); the error is the operation's rejection.
    std::expected<void, std::string> want_continuity(std::string_view service, bool enabled, std::string key);
    // Takes the Continuity saves that have ended: a saved change is made effective, a failed one put back.
    void take_continuity_saves();
    // The operations (by key) a change carries, answered once it has been saved and applied.
    using Carried = std::vector<std::string>;
    // Sends the configuration to the helper, or asks for one more apply while one runs; `changes` are answered when
    // the apply that carries them ends.
    void make_effective(Carried changes);
    // Starts the apply command with the changes of answered_by_apply_; when it does not start, they fail with the
    // reason.
    void start_apply();
    void poll_apply();
    // "Not saved: …" for an apply that did not end well.
    [[nodiscard]] static std::string apply_failure(const cmd_runner::Result& result);
    // Answers the operations of `changes` (all with one outcome) and forgets them.
    void answer_all(Carried& changes, const operations::OperationOutcome& outcome);
    void say_pairing(std::string sentence);
    void refresh_status();
    void load_roaming();

    // Trusted devices (mesh_fleet.cpp)
    struct FleetAnswer;
    void load_fleet();
    void take_fleet_answers();
    void take_device_presses(page_doc::Document& doc);

    // Home servers and pairing (mesh_peers.cpp)
    // A rename ("home-peer-rename" with its label) or removal ("home-peer-remove") the user asked for.
    struct PeerCommand {
        std::string device_node_id;
        std::string verb;
        std::optional<std::string> label;
        // Counted as a change not made yet from the press on (page_workers/unsaved.hpp).
        std::shared_ptr<page_workers::UnsavedChange> unsaved;
    };
    // A name "Apply name" did not take, and the sentence that says why.
    struct RenameRefusal {
        std::string name;
        std::string sentence;
    };
    // The removal whose review the status asks for, and the sentence that status replaced.
    struct RemovalReview {
        std::string device_node_id;
        std::string sentence;
        std::string replaced;
    };
    void reload_home_peers();
    void run_relay_admin(const home_peers::HomePeerRegistration& peer, std::string_view verb,
                         std::optional<std::string> label = std::nullopt);
    void relay_admin_step();
    void poll_relay_admin();
    void take_relay_admin_result(const std::string& target, const cmd_runner::Result& result);
    // Starts the user's command at once, a status poll giving way to it, or keeps it until the running command ends.
    void want_peer_command(PeerCommand command);
    void start_peer_command(const PeerCommand& command);
    // Starts the commands kept while another ran, in the order pressed, until one runs.
    void start_waiting_peer_commands();
    void stop_status_poll();
    // The peer's removal is taken or called off: the status stops asking to review it.
    void end_removal_review(const std::string& device_node_id);
    void take_peer_presses(page_doc::Document& doc);
    void start_pairing(bool personal);
    void poll_pairing();
    void write_start_values(page_doc::Document& doc) const;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const { return environment_.steady_now(); }
    void write_values(page_doc::Document& doc) const;
    [[nodiscard]] bool values_differ(const page_doc::Document& doc) const;

    MeshEnvironment environment_;
    std::optional<operations::DeviceMeshRequestCell> requests_;
    // The application's status cell, or the model's own.
    operations::OperationStatusCell status_cell_{operations::OperationStatus::idle()};

    relay_config::RelayConfig relay_;
    std::string status_;
    std::string pairing_status_;
    std::vector<relay_config::WorkspaceChoice> choices_;
    // Set from the reading that seeds continuity_saves_, declared before it.
    std::optional<std::string> settings_notice_;
    page_workers::PendingSave<continuity::ContinuityPrivacy> continuity_saves_;
    // The operations answered when the save in flight ends, and those of the change waiting behind it.
    Carried continuity_in_flight_;
    Carried continuity_waiting_;
    std::optional<std::string> continuity_error_;
    std::optional<config_sections::roaming_provenance::RoamingProvenance> roaming_;
    std::optional<std::string> roaming_error_;
    std::optional<std::filesystem::file_time_type> roaming_modified_;
    relay_config::MetricsState metrics_ = relay_config::MetricsState::Offline;
    std::chrono::steady_clock::time_point next_refresh_;

    std::optional<cmd_runner::AsyncCommand> apply_;
    bool resave_pending_ = false;
    // Operations answered when the running apply ends, and those answered by the one after it.
    Carried answered_by_apply_;
    Carried answered_by_next_apply_;

    std::vector<device_fleet::FleetDeviceRow> fleet_rows_;
    std::optional<std::string> fleet_error_;
    bool fleet_loading_ = false;
    std::set<device_fleet::Key> revoke_confirmations_;
    std::shared_ptr<page_workers::Inbox<FleetAnswer>> fleet_inbox_;

    std::vector<home_peers::HomePeerRegistration> peers_;
    std::size_t peer_count_ = 0;
    std::size_t poll_counter_ = 0;
    std::map<std::string, std::string> availability_;
    std::map<std::string, std::uint64_t> last_seen_;
    std::set<std::string> remove_confirmations_;
    std::optional<cmd_runner::AsyncCommand> relay_admin_;
    std::optional<std::string> relay_admin_target_;
    // The user's change the running command makes (none for a status poll or a retry of removals).
    std::shared_ptr<page_workers::UnsavedChange> relay_admin_change_;
    // Whether the running command is a status poll, and what its server's availability said before it started.
    bool relay_admin_polling_ = false;
    std::optional<std::string> availability_before_poll_;
    // The user's commands pressed while another command ran, at most a rename and a removal of each peer.
    std::vector<PeerCommand> waiting_peer_commands_;
    std::optional<RemovalReview> removal_review_;
    // The name "Apply name" last refused for each server, while its field still holds it.
    std::map<std::string, RenameRefusal> rename_refusals_;

    std::optional<cmd_runner::AsyncCommand> pairing_;
    bool discovery_running_ = false;
    bool pairing_personal_ = false;
    std::optional<PairCandidate> candidate_;

    bool initialisation_pending_ = true;
    bool values_stale_ = false;  // the document must get the values in force again
    bool values_mismatch_seen_ = false;  // a control showed another value at the last pass
    bool structure_dirty_ = true;
};

}  // namespace settings::panes::device_mesh
