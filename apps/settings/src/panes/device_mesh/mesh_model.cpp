/*
 * Keeps the Devices & Sync page's state on the UI thread and advances all its work without
 * blocking. The constructor reads the relay configuration, the workspace choices, the roaming
 * record, the fleet and the home peers once. Each sync() pass collects finished work, replays at
 * most one operation from the request cell, and takes button flags. It writes the values in force
 * back into the document when they are stale. An ordinary operation edits the in-memory relay_
 * copy and is sent to the pkexec helper as a JSON plan. A "continuity." operation is saved to the
 * settings file first and sent only once that save succeeds. Operation keys wait in the Carried
 * lists until answer_all publishes one outcome for each.
 */
#include "panes/device_mesh/mesh_model.hpp"

#include "panes/device_mesh/mesh_text.hpp"

#include "actions/payloads/checks.hpp"
#include "device_identity/identity_root.hpp"
#include "prefs/settings_file.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <mutex>
#include "vorn_visit/overloaded.hpp"

namespace settings::panes::device_mesh {

namespace {

using relay_config::ReplicationPolicy;
using relay_config::Role;
using Op = DeviceMeshOperation;

// replay() sends services with this prefix down the save path, and want_continuity strips it:
// "continuity.enabled" leaves "enabled", the master switch.
constexpr std::string_view continuity_prefix = "continuity.";

// Serialises current_programs() reads with the set and restore done by ScopedMeshPrograms.
std::mutex programs_mutex;
std::optional<MeshPrograms> programs_override;

using vorn_visit::Overloaded;

// Times before the epoch become 0. Casting a negative count such as -5 straight to unsigned would
// give a huge value instead.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// A missing or unreadable file gives nullopt. Compared with roaming_modified_, this makes a file
// that appears or disappears count as a change.
std::optional<std::filesystem::file_time_type> modified(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return time;
}

// Writes what the page changed of the Continuity policy in force into the settings file; on the save's worker. A
// failure is the store's own error.
std::expected<void, std::string> save_continuity_policy(const std::optional<std::filesystem::path>& settings_path,
                                                        const continuity::ContinuityPrivacy& in_force,
                                                        const continuity::ContinuityPrivacy& policy)
{
    auto saved = continuity::save_policy(settings_path, in_force, policy);
    if (!saved) {
        VORN_WARN("continuity_save", "the Continuity choices were not saved: {}", saved.error());
    }
    return saved;
}

}  // namespace

// ---- Programs and environment ----------------------------------------------------------------------------------

MeshPrograms current_programs()
{
    // With no override, the default absolute paths of MeshPrograms.
    const std::lock_guard lock(programs_mutex);
    return programs_override.value_or(MeshPrograms{});
}

ScopedMeshPrograms::ScopedMeshPrograms(MeshPrograms programs)
{
    const std::lock_guard lock(programs_mutex);
    // Each scope keeps the override it replaced. Nested scopes destroyed in reverse order restore
    // the outer one, and the last restores none.
    previous_ = std::exchange(programs_override, std::move(programs));
}

ScopedMeshPrograms::~ScopedMeshPrograms()
{
    const std::lock_guard lock(programs_mutex);
    programs_override = std::move(previous_);
}

MeshEnvironment MeshEnvironment::system()
{
    return {.runner = cmd_runner::system_runner(),
            .programs = current_programs(),
            .relay_config_file = relay_config::config_path(),
            .identity_root = device_identity::identity_root(),
            .settings_path = config_sections::settings_path(),
            .workspace_state_file = relay_config::workspace_state_file(),
            .roaming_path = config_sections::roaming_provenance::path()};
}

relay_config::ReplicationPolicy current_policy(const relay_config::RelayConfig& config)
{
    // Only the first binding is read. SetReplication and set_role(AlwaysOn) give every binding the
    // same policy, so the bindings stay alike after page changes.
    return config.workspaces.empty() ? ReplicationPolicy::OnDemand : config.workspaces.front().policy;
}

std::string apply_plan(const std::filesystem::path& identity_root, const relay_config::RelayConfig& config)
{
    // ordered_json keeps insertion order, which fixes the plan's field order.
    nlohmann::ordered_json plan = nlohmann::ordered_json::object();
    plan["identity_root"] = identity_root.string();
    plan["role"] = std::string(relay_config::role_word(config.role));
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (const auto& binding : config.workspaces) {
        ids.push_back(binding.workspace_id);
    }
    plan["workspace_ids"] = std::move(ids);
    plan["replication"] = std::string(relay_config::policy_word(current_policy(config)));
    plan["inbound_relay"] = config.inbound_relay;
    plan["remote_control_relay"] = config.remote_control_relay;
    plan["app_serving"] = config.app_serving;
    plan["compute"] = config.compute;
    // Compact single line for the helper's standard input. Invalid UTF-8 in a string, such as a
    // path, is replaced rather than thrown on.
    return plan.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- Construction ----------------------------------------------------------------------------------------------

namespace {

// The Continuity policy in the settings file, with what the page says when the file could not be read put into
// `notice`.
continuity::ContinuityPrivacy policy_noting(const std::optional<std::filesystem::path>& settings_path,
                                            std::optional<std::string>& notice)
{
    std::string read_error;
    // Unreadable settings still yield a policy. Only read_error says what went wrong, and it
    // becomes the notice.
    continuity::ContinuityPrivacy policy = continuity::load_policy(settings_path, &read_error);
    notice = prefs::unreadable_settings_notice(read_error);
    return policy;
}

}  // namespace

// settings_notice_ is declared before continuity_saves_, so policy_noting can fill it while
// seeding the save. The save lambda holds its own copy of the settings path. An empty start_save
// falls back to a detached thread.
DeviceMeshModel::DeviceMeshModel(MeshEnvironment environment)
    : environment_(std::move(environment)),
      continuity_saves_(
          policy_noting(environment_.settings_path, settings_notice_),
          [settings_path = environment_.settings_path](const continuity::ContinuityPrivacy& in_force,
                                                       const continuity::ContinuityPrivacy& wanted) {
              return save_continuity_policy(settings_path, in_force, wanted);
          },
          environment_.start_save ? environment_.start_save : page_workers::start_detached_thread)
{
    // start_apply and the peer commands call through the runner, so an environment without one
    // gets the system runner.
    if (!environment_.runner) {
        environment_.runner = cmd_runner::system_runner();
    }
    // Three outcomes: the configuration loaded; not found, which leaves relay_ at its defaults; or
    // an unreadable file, whose message becomes the status.
    auto loaded = relay_config::load(environment_.relay_config_file);
    if (loaded) {
        relay_ = std::move(*loaded);
        status_ = configuration_loaded;
    } else if (loaded.error().not_found) {
        status_ = not_configured;
    } else {
        status_ = configuration_unreadable(loaded.error().message);
    }
    // Computed from relay_ after loading, so metrics and choices match what was read.
    metrics_ = relay_config::metrics_state(relay_, environment_.wall_now());
    choices_ = relay_config::workspace_choices(relay_, environment_.workspace_state_file);
    load_roaming();
    load_fleet();
    reload_home_peers();
    last_seen_ = home_peers::load_last_seen(environment_.identity_root);
    // The first status refresh comes refresh_interval (2 s) after construction.
    next_refresh_ = now() + refresh_interval;
}

void DeviceMeshModel::share_mesh_requests(operations::DeviceMeshRequestCell cell)
{
    // A later cell replaces the earlier one.
    requests_.emplace(std::move(cell));
}

void DeviceMeshModel::share_operation_status(operations::OperationStatusCell cell) { status_cell_ = std::move(cell); }

// ---- The pass --------------------------------------------------------------------------------------------------

void DeviceMeshModel::sync(page_doc::Document& doc)
{
    // Finished work is taken first, so the rest of the pass sees current state and an apply can
    // start from a save that just ended.
    take_fleet_answers();
    poll_apply();
    take_continuity_saves();
    poll_pairing();
    poll_relay_admin();
    if (requests_) {
        // Publishing nullopt empties the cell, so the same operation is not replayed on the next
        // pass. values_stale_ makes the controls show the result.
        if (auto operation = requests_->get()) {
            (void)requests_->publish(std::nullopt);
            replay(*operation);
            values_stale_ = true;
        }
    }
    // Only on the first pass: start values, then the values in force below.
    if (initialisation_pending_) {
        initialisation_pending_ = false;
        values_stale_ = true;
        write_start_values(doc);
    }
    // take_doc_flag runs first, so a press made while pairing runs is cleared and dropped, not
    // kept for later.
    if (page_doc::take_doc_flag(doc, approve_enrollment_key) && !pairing_) {
        start_pairing(false);
    }
    if (page_doc::take_doc_flag(doc, approve_personal_key) && !pairing_) {
        start_pairing(true);
    }
    take_device_presses(doc);
    take_peer_presses(doc);
    // Two passes are needed before a rewrite. If pass 1 differs, only values_mismatch_seen_ is
    // set. If pass 2 differs too, the values are written. If pass 2 matches, everything resets.
    if (!values_stale_) {
        // A control that shows another value for a second pass was changed without an operation following.
        const bool differ = values_differ(doc);
        values_stale_ = differ && values_mismatch_seen_;
        values_mismatch_seen_ = differ;
    }
    if (values_stale_) {
        write_values(doc);
        values_stale_ = false;
        values_mismatch_seen_ = false;
    }
    // At most every refresh_interval; a relay admin poll starts only when no relay admin command
    // runs.
    if (now() >= next_refresh_) {
        refresh_status();
        if (!relay_admin_) {
            relay_admin_step();
        }
    }
}

std::optional<std::chrono::steady_clock::time_point> DeviceMeshModel::next_wake_deadline() const
{
    // While any command runs, the page wakes every 100 ms to poll it. Otherwise non-interactive
    // roles wake for the refresh, and an interactive device has no timed wake.
    if (apply_ || pairing_ || relay_admin_) {
        return now() + command_poll;
    }
    if (relay_.role != Role::Interactive) {
        return next_refresh_;
    }
    return std::nullopt;
}

// Returns the flag and clears it in one step.
bool DeviceMeshModel::take_structure_dirty() { return std::exchange(structure_dirty_, false); }

// ---- Operations ------------------------------------------------------------------------------------------------

void DeviceMeshModel::replay(const DeviceMeshOperation& operation)
{
    // The key ties each answer to its operation in the status cell.
    const std::string key = operations::operation_key(operation);
    // The check sees only the workspace ids the page offers.
    actions::DeviceMeshLiveState live;
    for (const auto& choice : choices_) {
        live.workspaces.push_back(choice.id);
    }
    // A rejected operation is answered at once and changes nothing.
    if (auto checked = actions::check_device_mesh_operation(operation, live); !checked) {
        (void)operations::answer_operation(status_cell_, key, std::unexpected(checked.error()));
        return;
    }
    if (const auto* service = std::get_if<Op::SetService>(&operation.value);
        service != nullptr && service->service.starts_with(continuity_prefix)) {
        // Saved first; made effective, and answered, once the save has ended.
        if (auto wanted = want_continuity(service->service, service->enabled, key); !wanted) {
            (void)operations::answer_operation(status_cell_, key, std::unexpected(wanted.error()));
            return;
        }
        // The switch shows the wanted value at once, so the view is rebuilt before the save ends.
        structure_dirty_ = true;
        take_continuity_saves();  // a save that ended at once (tests run it on this thread)
        return;
    }
    if (auto changed = change(operation); !changed) {
        (void)operations::answer_operation(status_cell_, key, std::unexpected(changed.error()));
        return;
    }
    structure_dirty_ = true;
    // An ordinary change carries just its own key.
    make_effective({key});
}

std::expected<void, std::string> DeviceMeshModel::change(const DeviceMeshOperation& operation)
{
    return std::visit(
        Overloaded{
            [&](const Op::SetRole& op) { return set_role(op.role); },
            [&](const Op::SetReplication& op) -> std::expected<void, std::string> {
                // One policy for every binding; full_content_replication is on only for Full.
                const auto policy = policy_from_label(op.replication);
                if (!policy) {
                    return std::unexpected(std::string("unsupported replication policy"));
                }
                for (auto& binding : relay_.workspaces) {
                    binding.policy = *policy;
                }
                relay_.full_content_replication = *policy == ReplicationPolicy::Full;
                return {};
            },
            [&](const Op::SetService& op) -> std::expected<void, std::string> {
                // Only these four names. Continuity services never reach here, because replay
                // routes them away first.
                bool* flag = op.service == "inbound_relay"          ? &relay_.inbound_relay
                             : op.service == "remote_control_relay" ? &relay_.remote_control_relay
                             : op.service == "app_serving"          ? &relay_.app_serving
                             : op.service == "compute"              ? &relay_.compute
                                                                    : nullptr;
                if (flag == nullptr) {
                    return std::unexpected(std::string("unsupported device service"));
                }
                *flag = op.enabled;
                return {};
            },
            [&](const Op::SetWorkspace& op) -> std::expected<void, std::string> {
                // The workspace must still be among choices_, even to disable it.
                if (std::ranges::none_of(choices_, [&](const auto& choice) { return choice.id == op.id; })) {
                    return std::unexpected(std::string("workspace is no longer available on this device"));
                }
                // Disabling removes the binding. Enabling adds it only when not kept, so a
                // repeated enable is a no-op. The new binding serves unless the role is
                // Interactive.
                if (!op.enabled) {
                    relay_.remove_workspace(op.id);
                } else if (!relay_.keeps(op.id)) {
                    relay_.workspaces.push_back({.policy = ReplicationPolicy::OnDemand,
                                                 .workspace_id = op.id,
                                                 .serve = relay_.role != Role::Interactive});
                }
                return {};
            },
        },
        operation.value);
}

std::expected<void, std::string> DeviceMeshModel::set_role(std::string_view label)
{
    const auto role = role_from_label(label);
    if (!role) {
        return std::unexpected(std::string("unsupported device role"));
    }
    // Choosing the current role keeps every binding as it is.
    if (*role == relay_.role) {
        return {};
    }
    relay_.role = *role;
    // The relay, inbound relay and every binding serve exactly when the role is not Interactive.
    const bool serving = *role != Role::Interactive;
    relay_.relay_enabled = serving;
    relay_.inbound_relay = serving;
    for (auto& binding : relay_.workspaces) {
        binding.serve = serving;
    }
    // AlwaysOn with no workspaces keeps every choice: choices a and b give two Full, serving
    // bindings. Existing bindings are all switched to Full as well.
    if (*role == Role::AlwaysOn) {
        if (relay_.workspaces.empty()) {
            for (const auto& choice : choices_) {
                relay_.workspaces.push_back(
                    {.policy = ReplicationPolicy::Full, .workspace_id = choice.id, .serve = true});
            }
        }
        relay_.full_content_replication = true;
        for (auto& binding : relay_.workspaces) {
            binding.policy = ReplicationPolicy::Full;
        }
    } else {
        // Leaving AlwaysOn turns full replication off but leaves each binding's policy as it was.
        relay_.full_content_replication = false;
    }
    // The next pass refreshes metrics at once for the new role.
    next_refresh_ = now();
    return {};
}

std::expected<void, std::string> DeviceMeshModel::want_continuity(std::string_view service, bool enabled,
                                                                  std::string key)
{
    // For example, "continuity.enabled" leaves "enabled".
    const std::string_view id = service.substr(continuity_prefix.size());
    // Starts from the newest wanted policy, not the one in force, so quick successive switches
    // stack.
    continuity::ContinuityPrivacy next = continuity_saves_.wanted();
    std::optional<continuity::Capability> capability;
    if (id == "enabled") {
        next.enabled = enabled;
    } else {
        capability = continuity::capability_from_id(id);
        if (!capability) {
            return std::unexpected(std::string("unsupported Continuity capability"));
        }
        next.set(*capability, enabled);
    }
    // Each change adds an audit entry stamped with wall-clock seconds.
    continuity::push_control_log(next.audit, capability, enabled, unix_seconds(environment_.wall_now()));
    // A change made while a save runs waits behind it, and is answered with it.
    auto& changes = continuity_saves_.pending() ? continuity_waiting_ : continuity_in_flight_;
    changes.push_back(std::move(key));
    // A running apply owns the status; its own sentence is not replaced.
    if (!apply_) {
        status_ = saving_changes;
    }
    // The save starts now, or queues behind the running one.
    continuity_saves_.want(std::move(next));
    return {};
}

void DeviceMeshModel::take_continuity_saves()
{
    // Each ended save is an expected: success, or the store's error.
    while (auto ended = continuity_saves_.poll()) {
        structure_dirty_ = true;
        // The keys of the save that ended; continuity_in_flight_ is refilled below.
        Carried changes = std::exchange(continuity_in_flight_, {});
        if (*ended) {
            // The change waiting behind it (if any) is the one in flight now.
            continuity_in_flight_ = std::exchange(continuity_waiting_, {});
            continuity_error_.reset();
            // A saved change is still answered only after its apply ends.
            make_effective(std::move(changes));
            continue;
        }
        // The switches go back to the values in force; the changes made on top of the failed one are dropped.
        std::ranges::move(continuity_waiting_, std::back_inserter(changes));
        continuity_waiting_.clear();
        // The same sentence becomes the card's error, the status when no apply runs, and every
        // answer.
        continuity_error_ = device_mesh::continuity_not_saved(ended->error().error);
        // The switches then show the policy in force again.
        values_stale_ = true;
        if (!apply_) {
            // Nothing is being saved any more: the status no longer says so.
            status_ = *continuity_error_;
        }
        answer_all(changes, std::unexpected(*continuity_error_));
    }
}

// ---- Making a change effective ---------------------------------------------------------------------------------

void DeviceMeshModel::make_effective(Carried changes)
{
    // One apply at a time. The keys wait for the next apply, which sends relay_ as it is then, so
    // every change made meanwhile is included.
    if (apply_) {
        resave_pending_ = true;
        status_ = saving_latest_changes;
        std::ranges::move(changes, std::back_inserter(answered_by_next_apply_));
        return;
    }
    std::ranges::move(changes, std::back_inserter(answered_by_apply_));
    start_apply();
}

void DeviceMeshModel::start_apply()
{
    const auto& programs = environment_.programs;
    // The plan travels on standard input, with the helper's fixed "apply" argument after it.
    cmd_runner::Command command{.program = programs.pkexec,
                                .args = {programs.home_peer_control, "apply"},
                                .input = apply_plan(environment_.identity_root, relay_),
                                .time_limit = environment_.time_limits.apply,
                                .output_limit = cmd_runner::default_output_limit};
    auto started = environment_.runner->spawn_prepared(std::move(command));
    structure_dirty_ = true;
    // On a failed start, every key of answered_by_apply_ fails at once with the sentence;
    // answered_by_next_apply_ is left as it was.
    if (!started) {
        status_ =
            not_saved(fmt::format("could not start system setup: {}", cmd_runner::error_line(started.error().message)));
        answer_all(answered_by_apply_, std::unexpected(status_));
        return;
    }
    apply_.emplace(std::move(*started));
    status_ = saving_changes;
}

std::string DeviceMeshModel::apply_failure(const cmd_runner::Result& result)
{
    // A runner error, such as a time-out, is given as its own line.
    if (!result) {
        return not_saved(cmd_runner::error_line(result.error().message));
    }
    // What pkexec or the helper said: pkexec's "Request dismissed" (126) or "Not authorized" (127), "Error accessing
    // …: No such file or directory" (127) for a helper that is not there, the helper's own message.
    return not_saved(command_detail(result->stderr_bytes, result->status.code ? apply_refused : apply_stopped));
}

void DeviceMeshModel::poll_apply()
{
    if (!apply_) {
        return;
    }
    // Empty while the command still runs; this call never waits.
    auto result = apply_->try_wait();
    if (!result) {
        return;
    }
    apply_.reset();
    structure_dirty_ = true;
    // Either the runner failed or the helper exited unsuccessfully.
    if (!*result || !(*result)->status.success()) {
        VORN_WARN("device_mesh_apply", "the device mesh configuration was not applied: {}",
                  *result ? fmt::format("{} ({})", command_detail((*result)->stderr_bytes, "no message"),
                                        (*result)->status.describe())
                          : result->error().message);
        status_ = apply_failure(*result);
        // A failed apply also drops the queued resave: keys of both groups fail with the same
        // sentence.
        resave_pending_ = false;
        answer_all(answered_by_apply_, std::unexpected(status_));
        answer_all(answered_by_next_apply_, std::unexpected(status_));
        return;
    }
    answer_all(answered_by_apply_, std::string(operation_done));
    if (!resave_pending_) {
        status_ = saved;
        return;
    }
    resave_pending_ = false;
    // The queued keys become the running group, and one more apply sends the current relay_.
    answered_by_apply_ = std::exchange(answered_by_next_apply_, {});
    start_apply();
}

void DeviceMeshModel::answer_all(Carried& changes, const operations::OperationOutcome& outcome)
{
    for (const std::string& key : changes) {
        (void)operations::answer_operation(status_cell_, key, outcome);
    }
    // Cleared, so no key can be answered twice.
    changes.clear();
}

void DeviceMeshModel::say_pairing(std::string sentence)
{
    // A pairing sentence is both the page's status and the pairing card's.
    status_ = sentence;
    pairing_status_ = std::move(sentence);
}

// ---- Status refresh --------------------------------------------------------------------------------------------

void DeviceMeshModel::refresh_status()
{
    const auto metrics = relay_config::metrics_state(relay_, environment_.wall_now());
    // Only a change of metrics rebuilds the view.
    if (metrics != metrics_) {
        metrics_ = metrics;
        structure_dirty_ = true;
    }
    if (environment_.roaming_path) {
        const auto time = modified(*environment_.roaming_path);
        // A changed, new or vanished modification time reloads the record.
        if (time != roaming_modified_) {
            load_roaming();
            structure_dirty_ = true;
        }
    }
    next_refresh_ = now() + refresh_interval;
}

void DeviceMeshModel::load_roaming()
{
    // Everything is reset first, so no old record or error outlives a reload.
    roaming_.reset();
    roaming_error_.reset();
    roaming_modified_.reset();
    if (!environment_.roaming_path) {
        return;
    }
    roaming_modified_ = modified(*environment_.roaming_path);
    // A missing file is neither a record nor an error.
    if (!roaming_modified_) {
        return;
    }
    auto record = config_sections::roaming_provenance::RoamingProvenance::load_at(*environment_.roaming_path);
    if (record) {
        roaming_ = std::move(*record);
    } else {
        roaming_error_ = roaming_unavailable(record.error());
    }
}

// ---- Values in force, for the controls -------------------------------------------------------------------------

void DeviceMeshModel::write_values(page_doc::Document& doc) const
{
    doc.put_str(role_id, role_label(relay_.role));
    doc.put_str(replication_id, policy_label(current_policy(relay_)));
    const continuity::ContinuityPrivacy& policy = continuity();
    doc.put_bool(continuity_master_id, policy.enabled);
    // One switch key for each capability.
    for (const auto capability : continuity::all_capabilities) {
        doc.put_bool(continuity_id(continuity::capability_id(capability)), policy.allows(capability));
    }
    doc.put_bool(inbound_relay_id, relay_.inbound_relay);
    doc.put_bool(remote_relay_id, relay_.remote_control_relay);
    doc.put_bool(app_serving_id, relay_.app_serving);
    doc.put_bool(compute_id, relay_.compute);
    // A switch for each offered workspace: on when relay_ keeps it.
    for (const auto& choice : choices_) {
        doc.put_bool(workspace_id(choice.id), relay_.keeps(choice.id));
    }
}

bool DeviceMeshModel::values_differ(const page_doc::Document& doc) const
{
    // A control with no value yet counts as different.
    const auto text_differs = [&](std::string_view key, std::string_view value) {
        const auto shown = page_doc::doc_text(doc, key);
        return !shown || *shown != value;
    };
    const auto flag_differs = [&](std::string_view key, bool value) {
        const auto shown = page_doc::doc_bool(doc, key);
        return !shown || *shown != value;
    };
    if (text_differs(role_id, role_label(relay_.role)) ||
        text_differs(replication_id, policy_label(current_policy(relay_))) ||
        flag_differs(continuity_master_id, continuity().enabled) ||
        flag_differs(inbound_relay_id, relay_.inbound_relay) ||
        flag_differs(remote_relay_id, relay_.remote_control_relay) ||
        flag_differs(app_serving_id, relay_.app_serving) || flag_differs(compute_id, relay_.compute)) {
        return true;
    }
    for (const auto capability : continuity::all_capabilities) {
        if (flag_differs(continuity_id(continuity::capability_id(capability)), continuity().allows(capability))) {
            return true;
        }
    }
    // Only the offered workspaces are compared; a binding without a choice has no control.
    return std::ranges::any_of(
        choices_, [&](const auto& choice) { return flag_differs(workspace_id(choice.id), relay_.keeps(choice.id)); });
}

}  // namespace settings::panes::device_mesh
