/*
 * Reads the machine's power profiles and battery through the backends in `PowerBackends` and folds
 * the profile service's two answers into one `ProfileState` whose failures become a sentence for
 * the profile card. `LastReadings` holds the latest battery and profile readings behind one mutex,
 * and `process_readings` hands every caller the same instance. The power preferences are read from
 * and changed in the shared settings file.
 */
#include "panes/power/power_backend.hpp"

#include "battery_history/battery_history.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "page_helpers/dispatcher.hpp"
#include "prefs/settings_file.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

namespace settings::panes::power {

// The active profile is always listed: with active "performance" and available ["power-saver",
// "balanced"], it is appended and the sort gives ["balanced", "performance", "power-saver"], with
// `active_known` set.
ProfileState profile_state(const system_ops::Result<PowerProfile>& active,
                           const system_ops::Result<std::vector<PowerProfile>>& available)
{
    ProfileState state;
    if (available) {
        state.available = *available;
    }
    if (active) {
        state.active = *active;
        state.active_known = true;
        if (std::ranges::find(state.available, *active) == state.available.end()) {
            state.available.push_back(*active);
        }
    } else if (!state.available.empty()) {
        // Chosen before the sort, so when the active profile could not be read the fallback is the
        // first profile the service listed, not the alphabetically first; `active_known` is not
        // set here.
        state.active = state.available.front();
    }
    std::ranges::sort(state.available);
    // Whatever failed, a missing daemon included, is said in the profile card in the service's own words, made safe:
    // each call's failure, the list's after "capabilities: ", also when both calls failed alike.
    std::vector<std::string> errors;
    // The log keeps the whole error, while the card gets only `cmd_runner::error_line` of it,
    // prefixed so the list's failure is told apart from the active profile's.
    const auto failed = [&](const std::string& error, std::string_view prefix) {
        VORN_WARN("power_pane", "power profiles not read: {}{}", prefix, error);
        errors.push_back(std::string(prefix) + cmd_runner::error_line(error));
    };
    if (!active) {
        failed(active.error(), "");
    }
    if (!available) {
        failed(available.error(), "capabilities: ");
    }
    if (!errors.empty()) {
        // With both calls failing with error line E, this gives "Power-profile service is
        // unavailable: E; capabilities: E.".
        state.unavailable = fmt::format("Power-profile service is unavailable: {}.", fmt::join(errors, "; "));
    }
    return state;
}

PowerBackends PowerBackends::system(std::shared_ptr<system_ops::Dispatcher> dispatcher)
{
    return {.profiles = system_ops::power::current(),
            .dispatcher = page_helpers::default_dispatcher(std::move(dispatcher)),
            .battery = system_ops::battery::current(),
            .history = []() -> std::vector<std::uint32_t> {
                // The history file is looked up only when the history is asked for; without a
                // default path the history is empty.
                const auto file = battery_history::default_history_path();
                if (!file) {
                    return {};
                }
                return battery_history::load_battery_history(*file, battery_history::Clock::now());
            }};
}

BatteryState read_battery(const PowerBackends& backends)
{
    // A backend set without a history function gives an empty history rather than a call through
    // an empty function.
    BatteryState state{.battery = backends.battery->battery_info(),
                       .capability = backends.battery->charge_capability(),
                       .history = backends.history ? backends.history() : std::vector<std::uint32_t>{}};
    // A failed device listing is only logged; the battery reading is still returned, without
    // devices.
    if (auto devices = backends.battery->power_devices()) {
        state.devices = std::move(*devices);
    } else {
        VORN_WARN("power_pane", "power devices not listed: {}", devices.error());
    }
    return state;
}

ProfileState read_profiles(const PowerBackends& backends)
{
    const auto active = backends.profiles->get_power_profile();
    const auto available = backends.profiles->available_power_profiles();
    return profile_state(active, available);
}

std::optional<BatteryState> LastReadings::battery() const
{
    // Readers get a copy made under the lock, so a `keep` from another thread cannot change what
    // they hold.
    const std::lock_guard lock(mutex_);
    return battery_;
}

std::optional<ProfileState> LastReadings::profiles() const
{
    const std::lock_guard lock(mutex_);
    return profiles_;
}

void LastReadings::keep(BatteryState state)
{
    const std::lock_guard lock(mutex_);
    battery_ = std::move(state);
}

void LastReadings::keep(ProfileState state)
{
    const std::lock_guard lock(mutex_);
    profiles_ = std::move(state);
}

std::shared_ptr<LastReadings> process_readings()
{
    // One instance for the whole process, so readings kept by one page are seen by the next that
    // asks.
    static const auto readings = std::make_shared<LastReadings>();
    return readings;
}

prefs::SectionRead<prefs::PowerPrefs> load_power_prefs()
{
    // The section is returned together with the file's read error, so a caller can show why the
    // settings file could not be read alongside the values it got.
    const auto file = prefs::shared_settings_file();
    return {file->power, file->read_error};
}

std::expected<void, std::string> save_power_prefs(const std::function<void(prefs::PowerPrefs&)>& change)
{
    VORN_TRY_OK(prefs::change_section(change));
    return {};
}

}  // namespace settings::panes::power
