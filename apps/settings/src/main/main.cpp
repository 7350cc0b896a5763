// Program entry of Vorn Settings ("so.vorn.settings"). Takes no arguments; the launcher opens the window and runs
// the application until it ends.
#include "launch/launch.hpp"
#include "prefs/window_appearance.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    settings::launch::keep_session_bus_from_autolaunching();
    // The first frame is drawn as the settings file says: read while the display and the fonts are set up.
    settings::prefs::start_reading_window_appearance();
    const int status = vorn_ui::launch::run_or_exit(settings::launch::launch_config());
    // Everything the window owned is gone by now. The tools still running are stopped and every worker is joined,
    // so the program ends normally with nothing of its own left behind.
    if (!settings::launch::end_background_work()) {
        // Something of ours is stuck where no signal reaches it: the statics must not go underneath it. The logs and
        // standard streams are flushed first.
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
