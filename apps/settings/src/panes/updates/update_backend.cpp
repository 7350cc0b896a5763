/*
 * Runs the system commands behind the Updates page: systemctl for the automatic-update timer, the
 * policy units, the rollback and update services and reboots, bootc for image status, and the
 * firmware calls for firmware lists. run_system_command honours the thread's innermost
 * ReadingScope. Once a command in a scope times out, later commands in that scope fail at once
 * with the same error, and read_bootc_status answers repeated reads in one scope from the first
 * answer. Policy values are read straight from the policy file and written only through the policy
 * service's actions.
 */
#include "panes/updates/update_backend.hpp"

#include "text_utf8/text_utf8.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace settings::panes::updates {

namespace {

using std::chrono::seconds;

// Unit changes and reboots get 30 seconds, a rollback 300 and an update run 1800; status queries
// use the backend's query_limit_ instead.
constexpr seconds unit_limit{30};
constexpr seconds rollback_limit{300};
constexpr seconds update_limit{1800};

// The innermost reading of each thread.
thread_local ReadingScope* innermost_reading = nullptr;

}  // namespace

bool is_schedule_label(std::string_view label)
{
    return std::find(schedule_labels.begin(), schedule_labels.end(), label) != schedule_labels.end();
}

// ---- Commands --------------------------------------------------------------------------------------------------------

ReadingScope::ReadingScope() : previous_(std::exchange(innermost_reading, this)) {}

// Restores the scope that was innermost when this one was made, so scopes must end in reverse
// order on the thread that made them.
ReadingScope::~ReadingScope() { innermost_reading = previous_; }

bool reading_stopped() { return innermost_reading != nullptr && innermost_reading->stopped().has_value(); }

std::expected<cmd_runner::Output, std::string> run_system_command(cmd_runner::Runner& runner, std::string_view program,
                                                                  std::vector<std::string> args, seconds limit)
{
    ReadingScope* const reading = innermost_reading;
    // A stopped reading runs nothing more and repeats the first timeout's text, so one slow
    // command does not cost the limit again for each later one.
    if (reading != nullptr && reading->stopped_) {
        return std::unexpected(*reading->stopped_);
    }
    auto out = runner.run({.program = std::string(program),
                           .args = std::move(args),
                           .time_limit = limit,
                           .output_limit = cmd_runner::default_output_limit});
    if (!out) {
        std::string error = fmt::format("{} command failed: {}", program, out.error().text());
        // Only a timeout stops the reading; other failures, such as a missing program, leave later
        // commands free to run.
        if (reading != nullptr && out.error().kind == cmd_runner::ErrorKind::TimedOut) {
            reading->stopped_ = error;
        }
        return std::unexpected(std::move(error));
    }
    return std::move(*out);
}

Status unit_result(const cmd_runner::Output& output, std::string_view fallback)
{
    if (output.status.success()) {
        return {};
    }
    // The first error line of stderr explains the failure; when stderr is empty, the caller's
    // fallback text names it instead.
    std::string detail = cmd_runner::error_line(output.stderr_bytes);
    if (detail.empty()) {
        detail = std::string(fallback);
    }
    return std::unexpected(std::move(detail));
}

std::optional<bool> enabled_state(std::string_view systemctl_output)
{
    const std::string_view state = text_utf8::trim_white_space(systemctl_output);
    // Output is trimmed first, so "enabled\n" reads as true; states such as "static" or "masked"
    // give none, the same as an unknown answer.
    if (state == "enabled" || state == "enabled-runtime") {
        return true;
    }
    if (state == "disabled") {
        return false;
    }
    return std::nullopt;
}

Status run_update_policy_action(cmd_runner::Runner& runner, std::string_view action)
{
    // Only listed actions reach systemctl, so the unit instance name comes from the list; for
    // example, "schedule-daily" starts vorn-update-policy@schedule-daily.service.
    if (std::find(policy_actions.begin(), policy_actions.end(), action) == policy_actions.end()) {
        return std::unexpected(std::string("invalid update policy action"));
    }
    const std::string unit = fmt::format("vorn-update-policy@{}.service", action);
    // With --wait, systemctl returns after the service ends, so its exit status reflects the
    // policy change itself.
    VORN_TRY(auto out, run_system_command(runner, "systemctl", {"start", "--wait", unit}, unit_limit));
    return unit_result(out, fmt::format("{} failed", unit));
}

// ---- bootc -----------------------------------------------------------------------------------------------------------

std::expected<std::string, std::string> read_bootc_status(cmd_runner::Runner& runner, seconds limit)
{
    ReadingScope* const reading = innermost_reading;
    // Within one reading, bootc runs at most once: a second status read in the same scope gets the
    // stored result, including a stored error such as a failed exit status.
    if (reading != nullptr && reading->bootc_status_) {
        return *reading->bootc_status_;
    }
    auto status = [&]() -> std::expected<std::string, std::string> {
        VORN_TRY(auto out, run_system_command(runner, "bootc", {"status", "--format", "json"}, limit));
        VORN_TRY_OK(unit_result(out, fmt::format("bootc status ended with {}", out.status.describe())));
        return out.stdout_text();
    }();
    // Only an answer bootc gave is kept: a reading that stopped asked it nothing.
    if (reading != nullptr && !reading->stopped_) {
        reading->bootc_status_ = status;
    }
    return status;
}

// ---- SystemUpdateBackend ---------------------------------------------------------------------------------------------

SystemUpdateBackend::SystemUpdateBackend(std::shared_ptr<cmd_runner::Runner> runner, std::filesystem::path policy_file,
                                         seconds query_limit)
    : runner_(std::move(runner)), policy_file_(std::move(policy_file)), query_limit_(query_limit)
{}

std::optional<bool> SystemUpdateBackend::automatic_updates_enabled()
{
    const auto out =
        run_system_command(*runner_, "systemctl", {"is-enabled", std::string(automatic_update_timer)}, query_limit_);
    // A command that could not run reads as unknown, like output that names no known state.
    if (!out) {
        return std::nullopt;
    }
    return enabled_state(out->stdout_text());
}

Status SystemUpdateBackend::set_automatic_updates(bool enabled)
{
    const std::string verb = enabled ? "enable" : "disable";
    VORN_TRY(auto out, run_system_command(*runner_, "systemctl", {verb, "--now", std::string(automatic_update_timer)},
                                          unit_limit));
    return unit_result(out, fmt::format("systemctl {} {} failed", verb, automatic_update_timer));
}

RollbackStatus SystemUpdateBackend::rollback_status()
{
    VORN_TRY(auto status, read_bootc_status(*runner_, query_limit_));
    return rollback_image_of(status);
}

Status SystemUpdateBackend::rollback()
{
    VORN_TRY(auto out, run_system_command(*runner_, "systemctl",
                                          {"start", "--wait", std::string(rollback_service_unit)}, rollback_limit));
    return unit_result(out,
                       fmt::format("{} failed; see journalctl -u {}", rollback_service_unit, rollback_service_unit));
}

UpdatePolicy SystemUpdateBackend::read_policy() const
{
    std::ifstream in(policy_file_, std::ios::binary);
    // A missing or unreadable file gives an empty policy, which reads as "System schedule" with
    // metered updates not allowed.
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return {};
    }
    return parse_update_policy(text.str());
}

std::string SystemUpdateBackend::update_schedule() { return schedule_label_of(read_policy()); }

Status SystemUpdateBackend::set_update_schedule(std::string_view label)
{
    const auto action = policy_action_for(label);
    // An unknown label is refused before any command runs.
    if (!action) {
        return std::unexpected(std::string("unknown update schedule"));
    }
    return run_update_policy_action(*runner_, *action);
}

bool SystemUpdateBackend::metered_updates_allowed() { return metered_allowed_by(read_policy()); }

Status SystemUpdateBackend::set_metered_updates(bool allowed)
{
    return run_update_policy_action(*runner_, allowed ? "metered-allow" : "metered-avoid");
}

Status SystemUpdateBackend::start_update()
{
    VORN_TRY(auto out, run_system_command(*runner_, "systemctl", {"start", "--wait", std::string(update_service_unit)},
                                          update_limit));
    return unit_result(out, "update service failed; see its system journal");
}

Result<FirmwareLists> SystemUpdateBackend::refresh_firmware()
{
    namespace firmware = system_ops::firmware;
    // Metadata is refreshed first, and the lists are read only after that succeeds; the first
    // failing step's error is returned.
    VORN_TRY_OK(firmware::refresh_firmware_metadata());
    VORN_TRY(auto updates, firmware::get_firmware_updates());
    VORN_TRY(auto history, firmware::get_firmware_history());
    return FirmwareLists{.updates = std::move(updates), .history = std::move(history)};
}

SystemRebootControl::SystemRebootControl(std::shared_ptr<cmd_runner::Runner> runner) : runner_(std::move(runner)) {}

Status SystemRebootControl::restart()
{
    VORN_TRY(auto out, run_system_command(*runner_, "systemctl", {"reboot"}, unit_limit));
    // Unlike unit_result there is no fallback text, so the error is whatever first line stderr
    // held.
    if (out.status.success()) {
        return {};
    }
    return std::unexpected(cmd_runner::error_line(out.stderr_bytes));
}

}  // namespace settings::panes::updates
