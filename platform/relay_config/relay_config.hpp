#pragma once
// This device's relay configuration: what the device is for the user's other devices (its role), the services it
// runs for them, and the workspaces it keeps with their replication policy. The file is "/etc/vorn/relay.toml"; the
// privileged helper (vorn-home-peer-control) writes it, the settings only read it and hand the helper a plan.
//
// The file is TOML; every key may be left out (its default then applies) and keys not listed are ignored, so that
// a newer helper can add some:
//
//   role = "always-on"                  # "interactive" (default), "always-on" or "hybrid"
//   relay_enabled = true
//   full_content_replication = true
//   metrics_dir = "/var/lib/vorn/relay"                               # where the relay writes "metrics.json"
//   replication_status_file = "/var/lib/vorn/relay/replication.json"
//
//   [services]                          # each false by default
//   inbound_relay = true
//   remote_control_relay = false
//   app_serving = false
//   compute = false
//
//   [[workspaces]]                      # one table per kept workspace, in order
//   workspace_id = 42                   # a decimal string for ids above 2^63-1, which TOML integers cannot hold
//   replication = "full"                # "workspace-only", "on-demand" (default) or "full"
//   rooms = ["design-review"]
//   serve = true
//
// A key of the wrong type or an unknown word makes the file unreadable as a whole (an error naming the key).
//
//   auto config = relay_config::load(relay_config::config_path());
//   if (!config && config.error().not_found) ... not configured on this device

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay_config {

inline constexpr std::string_view default_config_path = "/etc/vorn/relay.toml";

enum class Role : std::uint8_t { Interactive, AlwaysOn, Hybrid };
enum class ReplicationPolicy : std::uint8_t { WorkspaceOnly, OnDemand, Full };

// The words of the file and of the helper's plan: "interactive", "always-on", "hybrid"; "workspace-only",
// "on-demand", "full".
[[nodiscard]] std::string_view role_word(Role role);
[[nodiscard]] std::string_view policy_word(ReplicationPolicy policy);

struct WorkspaceBinding {
    ReplicationPolicy policy = ReplicationPolicy::OnDemand;
    std::vector<std::string> rooms;
    std::uint64_t workspace_id = 0;
    bool serve = false;
    friend bool operator==(const WorkspaceBinding&, const WorkspaceBinding&) = default;
};

struct RelayConfig {
    Role role = Role::Interactive;
    bool relay_enabled = false;
    bool full_content_replication = false;
    bool inbound_relay = false;
    bool remote_control_relay = false;
    bool app_serving = false;
    bool compute = false;
    std::vector<WorkspaceBinding> workspaces;
    std::filesystem::path metrics_dir = "/var/lib/vorn/relay";
    std::filesystem::path replication_status_file = "/var/lib/vorn/relay/replication.json";

    // Removes the binding of that workspace (nothing when there is none).
    void remove_workspace(std::uint64_t workspace_id);
    [[nodiscard]] bool keeps(std::uint64_t workspace_id) const;
    friend bool operator==(const RelayConfig&, const RelayConfig&) = default;
};

struct LoadError {
    bool not_found = false;  // there is no such file
    std::string message;
};

// The configuration in the TOML text; `source` names the file in error messages.
[[nodiscard]] std::expected<RelayConfig, LoadError> parse(std::string_view text, std::string_view source);
// Reads and parses the file (at most 1 MiB).
[[nodiscard]] std::expected<RelayConfig, LoadError> load(const std::filesystem::path& path);

// Where this device's relay configuration is: "/etc/vorn/relay.toml", or the file a ScopedConfigPath puts in place.
[[nodiscard]] std::filesystem::path config_path();

// Puts another configuration file in place of the system one for the object's lifetime (tests).
class [[nodiscard]] ScopedConfigPath {
public:
    explicit ScopedConfigPath(std::filesystem::path path);
    ~ScopedConfigPath();
    ScopedConfigPath(const ScopedConfigPath&) = delete;
    ScopedConfigPath& operator=(const ScopedConfigPath&) = delete;

private:
    std::optional<std::filesystem::path> previous_;
};

// The workspace id of a mesh room: the first 8 bytes (little-endian) of the room name's BLAKE2b-128 hash, so every
// device derives the same id from the same room. None for an empty name.
[[nodiscard]] std::optional<std::uint64_t> room_workspace_id(std::string_view room);

// ---- The workspaces a device may keep --------------------------------------------------------------------------

struct WorkspaceChoice {
    std::string name;
    std::uint64_t id = 0;
    friend bool operator==(const WorkspaceChoice&, const WorkspaceChoice&) = default;
};

// "state.json" in the desktop's configuration folder ("<config dir>/vorn/state.json"), or "state.json" relative to
// the working directory when there is no configuration folder.
[[nodiscard]] std::filesystem::path workspace_state_file();

// The workspaces of the state file (an entry's id is room_workspace_id of its "room", else its "id"; entries with
// neither are left out; the name is its "name", else "Workspace"), then every workspace the configuration keeps
// that the file does not list ("Workspace <id>"), sorted by name (byte order), then by id. A missing or unreadable
// file lists nothing of its own.
[[nodiscard]] std::vector<WorkspaceChoice> workspace_choices(const RelayConfig& config,
                                                             const std::filesystem::path& state_file);

// ---- Metrics and replication status ------------------------------------------------------------------------------

// What the relay last reported in "metrics.json".
struct RelayMetrics {
    std::optional<std::uint64_t> updated_at_ms;
    std::optional<std::uint64_t> connected_peers;
};

// The metrics in "<dir>/metrics.json": none when the file does not exist, an error when it cannot be read or is not
// a JSON object.
[[nodiscard]] std::expected<std::optional<RelayMetrics>, std::string> load_metrics(const std::filesystem::path& dir);

// How fresh this device's relay looks.
enum class MetricsState : std::uint8_t {
    Offline = 0,  // no metrics, or "metrics.json" is older than 5 s
    Online = 1,   // fresh metrics
    Syncing = 2,  // fresh metrics of an always-on device keeping full copies whose replication is not yet ready
    Ready = 3,    // ... and every workspace file is replicated (state "ready", reported within 5 s)
};

// The state at `now`: "metrics.json" modified at most 5 s ago (a time in the future counts as now) and loaded;
// for an always-on device with full content replication also the replication status file: {"updated_at_ms": ...,
// "state": "ready", "full_content_replication": true} reported at most 5 s before `now`.
[[nodiscard]] MetricsState metrics_state(const RelayConfig& config, std::chrono::system_clock::time_point now);

}  // namespace relay_config
