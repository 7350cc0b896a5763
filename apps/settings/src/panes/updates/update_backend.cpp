#include "panes/updates/update_backend.hpp"

#include "text_utf8/text_utf8.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace settings::panes::updates {

namespace {

using std::chrono::seconds;

constexpr seconds probe_limit{10};
constexpr seconds unit_limit{30};
constexpr seconds rollback_limit{300};
constexpr seconds update_limit{1800};

}  // namespace

bool is_schedule_label(std::string_view label)
{
    return std::find(schedule_labels.begin(), schedule_labels.end(), label) != schedule_labels.end();
}

// ---- Commands --------------------------------------------------------------------------------------------------------

std::expected<cmd_runner::Output, std::string> run_system_command(cmd_runner::Runner& runner, std::string_view program,
                                                                  std::vector<std::string> args, seconds limit)
{
    auto out = runner.run({.program = std::string(program),
                           .args = std::move(args),
                           .time_limit = limit,
                           .output_limit = cmd_runner::default_output_limit});
    if (!out) {
        return std::unexpected(fmt::format("{} command failed: {}", program, out.error().text()));
    }
    return std::move(*out);
}

Status unit_result(const cmd_runner::Output& output, std::string_view fallback)
{
    if (output.status.success()) {
        return {};
    }
    std::string detail = cmd_runner::clean_text(output.stderr_bytes, {.max_chars = 512, .trim = true});
    if (detail.empty()) {
        detail = std::string(fallback);
    }
    return std::unexpected(std::move(detail));
}

std::optional<bool> enabled_state(std::string_view systemctl_output)
{
    const std::string_view state = text_utf8::trim_white_space(systemctl_output);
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
    if (std::find(policy_actions.begin(), policy_actions.end(), action) == policy_actions.end()) {
        return std::unexpected(std::string("invalid update policy action"));
    }
    const std::string unit = fmt::format("vorn-update-policy@{}.service", action);
    VORN_TRY(auto out, run_system_command(runner, "systemctl", {"start", "--wait", unit}, unit_limit));
    return unit_result(out, fmt::format("{} failed", unit));
}

// ---- bootc -----------------------------------------------------------------------------------------------------------

std::expected<std::string, std::string> read_bootc_status(cmd_runner::Runner& runner)
{
    VORN_TRY(auto out, run_system_command(runner, "bootc", {"status", "--format", "json"}, probe_limit));
    VORN_TRY_OK(unit_result(out, fmt::format("bootc status ended with {}", out.status.describe())));
    return out.stdout_text();
}

// ---- SystemUpdateBackend ---------------------------------------------------------------------------------------------

SystemUpdateBackend::SystemUpdateBackend(std::shared_ptr<cmd_runner::Runner> runner, std::filesystem::path policy_file)
    : runner_(std::move(runner)), policy_file_(std::move(policy_file))
{}

std::optional<bool> SystemUpdateBackend::automatic_updates_enabled()
{
    const auto out =
        run_system_command(*runner_, "systemctl", {"is-enabled", std::string(automatic_update_timer)}, probe_limit);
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
    VORN_TRY(auto status, read_bootc_status(*runner_));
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
    VORN_TRY_OK(firmware::refresh_firmware_metadata());
    VORN_TRY(auto updates, firmware::get_firmware_updates());
    VORN_TRY(auto history, firmware::get_firmware_history());
    return FirmwareLists{.updates = std::move(updates), .history = std::move(history)};
}

SystemRebootControl::SystemRebootControl(std::shared_ptr<cmd_runner::Runner> runner) : runner_(std::move(runner)) {}

Status SystemRebootControl::restart()
{
    VORN_TRY(auto out, run_system_command(*runner_, "systemctl", {"reboot"}, unit_limit));
    if (out.status.success()) {
        return {};
    }
    return std::unexpected(cmd_runner::clean_text(out.stderr_bytes, {.max_chars = 512, .trim = true}));
}

}  // namespace settings::panes::updates
