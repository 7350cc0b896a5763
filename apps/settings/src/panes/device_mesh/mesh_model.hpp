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
// ("unsupported device role", ...) and changes nothing; a Continuity change that could not be saved is Failed with
// "Continuity choices were not saved: …" (the switch keeps the change on the page, and no apply starts). An answer
// is published only while the status cell still shows that very operation running.
//
// The values in force are written into the page document under the controls' ids (mesh_text.hpp), so the controls
// show them; after an operation, and when a control shows a change that no operation brought within the next pass
// (the section refused it), they are written again.
//
//   DeviceMeshModel model(MeshEnvironment::system());
//   model.use_mesh_requests(app.mesh_state());
//   model.use_operation_status(app.operation_status());
//   every frame: model.sync(doc); if (model.take_structure_dirty()) rebuild ...

#include "continuity/continuity.hpp"
#include "operations/cells.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/roaming_provenance.hpp"
#include "page_doc/page_doc.hpp"
#include "relay_config/relay_config.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace settings::panes::device_mesh {

using actions::DeviceMeshOperation;

// The programs the page runs. Tests put fakes in place with ScopedMeshPrograms.
struct MeshPrograms {
    std::string pkexec = "pkexec";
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
};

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

    // This machine's: the system runner, current_programs(), relay_config::config_path(), the identity root, the
    // settings file, the desktop's state file and the roaming provenance file of this user.
    [[nodiscard]] static MeshEnvironment system();
};

// The helper's plan for a configuration, as compact JSON: {"identity_root", "role", "workspace_ids",
// "replication", "inbound_relay", "remote_control_relay", "app_serving", "compute"} in that order.
[[nodiscard]] std::string apply_plan(const std::filesystem::path& identity_root, const relay_config::RelayConfig& config);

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
    void use_mesh_requests(operations::DeviceMeshRequestCell cell);
    void use_operation_status(operations::OperationStatusCell cell);

    // One pass on the UI thread; never waits.
    void sync(page_doc::Document& doc);

    // Now + 100 ms while a command runs; else the next status refresh unless this is a personal device.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> next_wake_deadline() const;
    // Whether the view must be built again; clears the flag.
    bool take_structure_dirty();

    // ---- What the view shows
    [[nodiscard]] const relay_config::RelayConfig& relay() const { return relay_; }
    [[nodiscard]] const std::string& status() const { return status_; }
    [[nodiscard]] const std::vector<relay_config::WorkspaceChoice>& workspace_choices() const { return choices_; }
    [[nodiscard]] const continuity::ContinuityPrivacy& continuity() const { return continuity_; }
    [[nodiscard]] const std::optional<std::string>& continuity_save_error() const { return continuity_error_; }
    [[nodiscard]] const std::optional<config_sections::roaming_provenance::RoamingProvenance>& roaming() const
    {
        return roaming_;
    }
    [[nodiscard]] const std::optional<std::string>& roaming_error() const { return roaming_error_; }
    [[nodiscard]] relay_config::MetricsState metrics_state() const { return metrics_; }
    [[nodiscard]] bool apply_running() const { return apply_.has_value(); }
    [[nodiscard]] bool resave_pending() const { return resave_pending_; }
    [[nodiscard]] const MeshEnvironment& environment() const { return environment_; }

private:
    void replay(const DeviceMeshOperation& operation);
    // Changes the page's copy; the error is the operation's rejection.
    std::expected<void, std::string> change(const DeviceMeshOperation& operation);
    std::expected<void, std::string> set_role(std::string_view label);
    std::expected<void, std::string> set_continuity(std::string_view service, bool enabled);
    // Sends the configuration to the helper, or asks for one more apply while one runs; `key` is answered when
    // the apply that carries the change ends.
    void make_effective(std::optional<std::string> key);
    // Starts the apply command; false when it did not start (the status says why).
    bool start_apply();
    void poll_apply();
    void answer(std::vector<std::string>& keys, const std::expected<std::string, std::string>& outcome);
    void answer(const std::string& key, const std::expected<std::string, std::string>& outcome);
    void refresh_status();
    void load_roaming();
    [[nodiscard]] std::chrono::steady_clock::time_point now() const { return environment_.steady_now(); }
    void write_values(page_doc::Document& doc) const;
    [[nodiscard]] bool values_differ(const page_doc::Document& doc) const;

    MeshEnvironment environment_;
    std::optional<operations::DeviceMeshRequestCell> requests_;
    std::optional<operations::OperationStatusCell> status_cell_;

    relay_config::RelayConfig relay_;
    std::string status_;
    std::vector<relay_config::WorkspaceChoice> choices_;
    continuity::ContinuityPrivacy continuity_;
    std::optional<std::string> continuity_error_;
    std::optional<config_sections::roaming_provenance::RoamingProvenance> roaming_;
    std::optional<std::string> roaming_error_;
    std::optional<std::filesystem::file_time_type> roaming_modified_;
    relay_config::MetricsState metrics_ = relay_config::MetricsState::Offline;
    std::chrono::steady_clock::time_point next_refresh_;

    std::optional<cmd_runner::AsyncCommand> apply_;
    bool resave_pending_ = false;
    // Operations answered when the running apply ends, and those answered by the one after it.
    std::vector<std::string> answered_by_apply_;
    std::vector<std::string> answered_by_next_apply_;

    bool initialisation_pending_ = true;
    bool values_stale_ = false;          // the document must get the values in force again
    bool values_mismatch_seen_ = false;  // a control showed another value at the last pass
    bool structure_dirty_ = true;
};

}  // namespace settings::panes::device_mesh
