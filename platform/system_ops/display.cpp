/*
 * Reads and sets the built-in panel's backlight and looks for an ambient light sensor, behind a
 * process-wide slot that holds the current DisplayService. The slot is built with a factory that
 * makes a SysfsDisplay, and every free function asks the slot for the current service on each
 * call. SysfsDisplay picks its backlight device anew on each read or write, from
 * <root>/class/backlight ranked by its type attribute. It reads the level from sysfs and changes
 * it by running busctl, through its runner, against logind's SetBrightness. The sensor check only
 * looks for illuminance attributes among the IIO devices.
 */
#include "system_ops/display.hpp"

#include "system_ops/tool.hpp"
#include "sysfs/sysfs.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace system_ops::display {

namespace {

using detail::sysfs_number;

// A function-local static, built once on first use; every current() and replace_current() shares
// it.
CurrentSlot<DisplayService>& slot()
{
    static CurrentSlot<DisplayService> instance(
        []() -> std::shared_ptr<DisplayService> { return std::make_shared<SysfsDisplay>(); });
    return instance;
}

// The kernel's preference between backlight interfaces: the firmware's one drives the panel the way the maker
// intended; a platform one is vendor-specific; a raw one talks to the graphics driver directly.
int rank(std::string_view type)
{
    if (type == "firmware") {
        return 0;
    }
    if (type == "platform") {
        return 1;
    }
    if (type == "raw") {
        return 2;
    }
    return 3;
}

}  // namespace

// Each free function calls current() anew, so a replace_current between two calls takes effect on
// the next one.
std::shared_ptr<DisplayService> current() { return slot().get(); }

std::shared_ptr<DisplayService> replace_current(std::shared_ptr<DisplayService> service)
{
    return slot().replace(std::move(service));
}

Result<float> get_brightness() { return current()->get_brightness(); }
bool has_ambient_light_sensor() { return current()->has_ambient_light_sensor(); }
Status set_brightness(float percent) { return current()->set_brightness(percent); }

// ---- SysfsDisplay ----------------------------------------------------------------------------------------------

SysfsDisplay::SysfsDisplay(std::shared_ptr<cmd_runner::Runner> runner) : SysfsDisplay(std::move(runner), {}) {}

SysfsDisplay::SysfsDisplay(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)), options_(std::move(options))
{}

Result<SysfsDisplay::Backlight> SysfsDisplay::backlight() const
{
    // With ec, a missing backlight class directory ends the loop with nothing found instead of
    // throwing, and the "no adjustable backlight" error follows.
    std::error_code ec;
    std::optional<Backlight> best;
    int best_rank = 0;
    std::vector<std::filesystem::path> dirs;
    for (const auto& entry : std::filesystem::directory_iterator(options_.sysfs_root / "class" / "backlight", ec)) {
        dirs.push_back(entry.path());
    }
    std::ranges::sort(dirs);  // the same choice on every call
    for (const auto& dir : dirs) {
        const auto max = sysfs_number(dir / "max_brightness");
        // A device without a readable, positive maximum is skipped, since get_brightness divides
        // by it.
        if (!max || *max <= 0) {
            continue;
        }
        // A missing type attribute reads as "" and so ranks 3.
        const int r = rank(sysfs::attribute(dir / "type").value_or(""));
        // The strict comparison keeps the first device in sorted order among equal ranks. With two
        // raw devices "a" and "b", "a" wins.
        if (!best || r < best_rank) {
            best = Backlight{.name = dir.filename().string(), .max = *max};
            best_rank = r;
        }
    }
    if (!best) {
        return std::unexpected(std::string("this display has no adjustable backlight"));
    }
    return *best;
}

Result<float> SysfsDisplay::get_brightness()
{
    VORN_TRY(const auto device, backlight());
    const auto dir = options_.sysfs_root / "class" / "backlight" / device.name;
    // actual_brightness is what the hardware shows; brightness is what was last asked for.
    auto level = sysfs_number(dir / "actual_brightness");
    if (!level) {
        level = sysfs_number(dir / "brightness");
    }
    if (!level) {
        return std::unexpected(fmt::format("the backlight level of {} cannot be read", device.name));
    }
    // For example, 9696 of 19393 gives about 0.5. A level read above the maximum still reports 1.
    return std::clamp(static_cast<float>(*level) / static_cast<float>(device.max), 0.0F, 1.0F);
}

bool SysfsDisplay::has_ambient_light_sensor()
{
    std::error_code ec;
    // With ec, a machine with no IIO directory simply answers false.
    for (const auto& entry : std::filesystem::directory_iterator(options_.sysfs_root / "bus" / "iio" / "devices", ec)) {
        for (const char* attr :
             {"in_illuminance_raw", "in_illuminance_input", "in_illuminance0_raw", "in_illuminance0_input"}) {
            if (std::filesystem::exists(entry.path() / attr, ec)) {
                return true;
            }
        }
    }
    return false;
}

Status SysfsDisplay::set_brightness(float percent)
{
    // NaN is refused before std::clamp, because NaN would pass through the clamp unchanged into
    // llround.
    if (std::isnan(percent)) {
        return std::unexpected(std::string("the brightness level is not a number"));
    }
    VORN_TRY(const auto device, backlight());
    const float fraction = std::clamp(percent, 0.0F, 100.0F) / 100.0F;
    // For example, 50 percent of 19393 is 9696.5, which llround rounds away from zero to 9697.
    // Both 250 and 100 give the maximum itself.
    const auto level = std::llround(static_cast<double>(fraction) * static_cast<double>(device.max));
    // logind changes the backlight of the caller's own session without extra rights ("auto": the session of this
    // process).
    return detail::done(
        detail::run_tool(*runner_, {.program = "busctl",
                                    .args = {"--system", "call", "org.freedesktop.login1",
                                             "/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                                             "SetBrightness", "ssu", "backlight", device.name, std::to_string(level)},
                                    .time_limit = options_.time_limit}));
}

}  // namespace system_ops::display
