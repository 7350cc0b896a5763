/*
 * Brightness is stored as a fraction from 0 to 1, while set_brightness takes a percentage. Every
 * request that is a number is appended to `percents_set` before the failure check, so a test also
 * sees the levels it asked for that were refused.
 */
#include "system_ops/testing/fake_display.hpp"

#include <algorithm>
#include <cmath>

namespace system_ops::testing {

FakeDisplay::State FakeDisplay::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void FakeDisplay::set_state(State state)
{
    const std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

Result<float> FakeDisplay::get_brightness()
{
    const std::lock_guard lock(mutex_);
    return state_.brightness;
}

bool FakeDisplay::has_ambient_light_sensor()
{
    const std::lock_guard lock(mutex_);
    return state_.ambient_light_sensor;
}

Status FakeDisplay::set_brightness(float percent)
{
    const std::lock_guard lock(mutex_);
    // NaN is refused before it is recorded, so `percents_set` only ever holds numbers.
    if (std::isnan(percent)) {
        return std::unexpected(std::string("the brightness level is not a number"));
    }
    state_.percents_set.push_back(percent);
    if (state_.failure) {
        return std::unexpected(*state_.failure);
    }
    // Out-of-range percentages are clamped rather than refused: 150 becomes 1.0, -5 becomes 0.0,
    // and 40 becomes 0.4.
    state_.brightness = std::clamp(percent, 0.0F, 100.0F) / 100.0F;
    return {};
}

}  // namespace system_ops::testing
