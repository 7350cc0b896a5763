/*
 * Holds a battery state in memory behind one mutex. Each getter returns a copy, and setting a
 * charge limit checks it against the capability before updating both the capability and the
 * battery info.
 */
#include "system_ops/testing/fake_battery.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace system_ops::testing {

void FakeBattery::set_state(State state)
{
    const std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

battery::BatteryInfo FakeBattery::battery_info()
{
    const std::lock_guard lock(mutex_);
    return state_.info;
}

Result<std::vector<battery::PowerDevice>> FakeBattery::power_devices()
{
    const std::lock_guard lock(mutex_);
    return state_.devices;
}

std::optional<battery::ChargeCapability> FakeBattery::charge_capability()
{
    const std::lock_guard lock(mutex_);
    return state_.capability;
}

// The checks run in order: no capability, then an unsupported percentage, then the configured
// failure; nothing changes unless all of them pass.
Result<battery::ChargeCapability> FakeBattery::set_charge_limit_checked(std::uint32_t percent)
{
    const std::lock_guard lock(mutex_);
    if (!state_.capability) {
        return std::unexpected(std::string("this battery has no charge limit control"));
    }
    if (std::ranges::find(state_.capability->supported_percentages, percent) ==
        state_.capability->supported_percentages.end()) {
        return std::unexpected(fmt::format("a {}% charge limit is not supported by this battery", percent));
    }
    if (state_.change_failure) {
        return std::unexpected(*state_.change_failure);
    }
    state_.capability->current_percent = percent;
    // Setting 80 marks the charge as limited at 80; setting 100 clears the limited flag but still
    // stores 100.
    state_.info.charge_limited = percent < 100;
    state_.info.charge_limit_percent = percent;
    return *state_.capability;
}

}  // namespace system_ops::testing
