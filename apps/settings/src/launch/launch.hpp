#pragma once
// The program's side of the launch: the root factory, the application hook and the launch configuration that the
// program entry hands to vorn_ui::launch::run_or_exit.

#include "vorn_ui/app.hpp"
#include "vorn_ui/launch.hpp"
#include "vorn_ui/widget.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace settings::launch {

inline constexpr std::string_view kApplicationId = "so.vorn.settings";

// The root widget of the window.
[[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_root();
// Registers the set-setting action ("settings.action") and switches the invocation pump and the refresh of
// control availability on.
void register_actions(vorn_ui::app::App& app);
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> default_window_size();
[[nodiscard]] vorn_ui::launch::LaunchConfig launch_config();

// Without a session bus (no DBUS_SESSION_BUS_ADDRESS and no socket at $XDG_RUNTIME_DIR/bus), the D-Bus libraries
// the window and the Secret Service use would autolaunch one through dbus-launch, which outlives the program. This
// sets DBUS_SESSION_BUS_ADDRESS to "disabled:" instead, so that they find none; call it before anything connects.
void keep_session_bus_from_autolaunching();

// The program's end keeps the loop going for the changes still being made (page_workers/unsaved.hpp) until each has
// been made or has failed, by its own limit; a change that only waits behind another one is waited for at least this
// long after the end began (and as long as what it waits for runs), before anything is stopped.
inline constexpr std::chrono::milliseconds kWaitingChangeGrace{2000};

// The window has gone: the changes that fail from now on are named in the log, and the application lets go of the
// work that goes on without the program (SettingsApp::program_ends).
void window_gone(vorn_ui::Widget& root);
// Names in the log the changes the end gives up on.
void name_changes_given_up();

// How long the program's end waits for its background work. Tools get SIGTERM, then SIGKILL after the command
// runner's kill grace, so everything of ours ends well within it.
inline constexpr std::chrono::seconds kEndWait{5};

// The end of the program, once the window and the application object are gone: every command still running is stopped
// (its process group killed), every page worker is asked to stop (page_workers::call_off_all), every page worker and
// every thread left to finish on its own is waited for, and the page workers are joined; nothing starts afterwards.
// Answers false when something did not end within `bound` (stuck where no signal reaches, such as a read from a hung
// network mount): the program must then end without running its static destructors underneath it.
[[nodiscard]] bool end_background_work(std::chrono::milliseconds bound = kEndWait);

}  // namespace settings::launch
