/*
 * An in-memory power service for tests, whose calls all take one mutex so reads and writes of the
 * held State never interleave. While `failure` is set, every query and change returns its text.
 * Otherwise the queries answer from State, and set_power_profile records the request and then
 * checks it.
 */
#include "system_ops/testing/fake_power.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace system_ops::testing {

FakePower::State FakePower::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void FakePower::set_state(State state)
{
    const std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

Result<PowerProfile> FakePower::get_power_profile()
{
    const std::lock_guard lock(mutex_);
    if (state_.failure) {
        return std::unexpected(*state_.failure);
    }
    return state_.active;
}

Result<std::vector<PowerProfile>> FakePower::available_power_profiles()
{
    const std::lock_guard lock(mutex_);
    if (state_.failure) {
        return std::unexpected(*state_.failure);
    }
    return state_.available;
}

Status FakePower::set_power_profile(PowerProfile profile)
{
    const std::lock_guard lock(mutex_);
    if (state_.failure) {
        return std::unexpected(*state_.failure);
    }
    // The request is recorded before the availability check, so a refused one is logged too. For
    // example, asking for Performance when `available` is {Balanced} appends Performance here but
    // leaves `active` at Balanced.
    state_.profiles_set.push_back(profile);
    if (std::ranges::find(state_.available, profile) == state_.available.end()) {
        return std::unexpected(
            fmt::format("the power profile {} is not available on this machine", power::profile_name(profile)));
    }
    state_.active = profile;
    return {};
}

}  // namespace system_ops::testing
