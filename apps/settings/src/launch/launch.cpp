/*
 * Builds the configuration the launcher runs the settings window with: the root factory, the
 * action hook, the window size, persistence, the accessibility bridge and the hooks for the first
 * frame and for the end. At the end, window_gone tells the page workers and then the app that the
 * program is ending. The loop then waits for pending changes within the bound that
 * page_workers::end_bound gives, with kWaitingChangeGrace as its grace. name_changes_given_up logs
 * whatever is still unmade. end_background_work is a separate later step: it calls off the workers
 * and ends the commands within a bound before joining the workers.
 */
#include "launch/launch.hpp"

#include "actions/set_setting.hpp"
#include "app/settings_app.hpp"
#include "page_workers/unsaved.hpp"
#include "page_workers/worker_threads.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/atspi/bridge.hpp"
#include "vorn_ui/persist/persist.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace settings::launch {

// The launcher's root, with battery sampling on and the machine read deferred past the first
// frame; the first_frame_shown hook in launch_config passes that frame on to the app.
std::unique_ptr<vorn_ui::Widget> build_root()
{
    app::SettingsAppOptions options;
    options.sample_battery = true;
    options.read_machine_after_first_frame = true;
    return app::SettingsApp::create(std::move(options));
}

void register_actions(vorn_ui::app::App& app)
{
    actions::register_settings_action(app.action_registry_mut());
    app.runs_control_invocations = true;
    app.refreshes_control_availability = true;
}

// Falls back to "disabled:" only when neither a non-empty DBUS_SESSION_BUS_ADDRESS nor a "bus"
// socket under XDG_RUNTIME_DIR is found.
void keep_session_bus_from_autolaunching()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        std::error_code ec;
        // With the error_code overload, a failed check counts as no socket instead of throwing.
        if (std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec)) {
            return;  // the libraries find the user's bus there on their own
        }
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

void window_gone(vorn_ui::Widget& root)
{
    page_workers::program_ending();
    // A root that is not a SettingsApp gets only the workers' notice.
    if (auto* settings = dynamic_cast<app::SettingsApp*>(&root)) {
        settings->program_ends();
    }
}

void name_changes_given_up()
{
    // One warning per unmade change; an empty list logs nothing.
    for (const std::string& change : page_workers::unmade_changes()) {
        VORN_WARN("settings_end", "a change could not be made before the program ended: {}", change);
    }
}

bool end_background_work(std::chrono::milliseconds bound)
{
    // The page workers are asked to stop as the commands are: one still reading a long list ends within it instead
    // of being waited for to its end.
    page_workers::call_off_all();
    // On timeout it returns false without joining the workers, since some may still be running.
    if (!cmd_runner::end_all_commands(bound)) {
        VORN_WARN("settings_end", "background work did not end within {} ms of the window closing", bound.count());
        return false;
    }
    // Every worker has returned: joining them takes no time.
    page_workers::join_all();
    return true;
}

// 1280 by 800.
std::pair<std::uint32_t, std::uint32_t> default_window_size() { return {1280, 800}; }

vorn_ui::launch::LaunchConfig launch_config()
{
    return vorn_ui::launch::LaunchConfig{
        .application_id = std::string(kApplicationId),
        .root_factory = build_root,
        .app_hook = register_actions,
        .default_window_size = default_window_size,
        .further_callback = [] { return std::uint32_t{1}; },
        .persistence_opener = vorn_ui::persist::open,
        .accessibility_bridge =
            [](vorn_ui::launch::BridgeHost host) { return vorn_ui::atspi::start_bridge(std::move(host), "Settings"); },
        .first_frame_shown =
            [](vorn_ui::Widget& root) {
                // A root built by another factory, such as a test's, is skipped.
                if (auto* settings = dynamic_cast<app::SettingsApp*>(&root)) {
                    settings->first_frame_shown();
                }
            },
        .flag_a = true,
        .flag_b = false,
        .flag_c = true,
        .flag_d = true,
        .window_gone = window_gone,
        .changes_pending = [](vorn_ui::Instant began) { return page_workers::end_bound(began, kWaitingChangeGrace); },
        .changes_given_up = name_changes_given_up,
    };
}

}  // namespace settings::launch
