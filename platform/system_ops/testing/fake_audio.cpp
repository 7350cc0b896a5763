/*
 * Keeps a volume state in memory behind one mutex. Each setter records the requested value, fails
 * with the configured text when one is set, and otherwise updates the volume only if it holds a
 * value rather than an error.
 */
#include "system_ops/testing/fake_audio.hpp"

#include <algorithm>

namespace system_ops::testing {

FakeAudio::State FakeAudio::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void FakeAudio::set_state(State state)
{
    const std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

Result<audio::VolumeState> FakeAudio::get_volume_state()
{
    const std::lock_guard lock(mutex_);
    return state_.volume;
}

Status FakeAudio::set_volume(float percent)
{
    const std::lock_guard lock(mutex_);
    // The request is recorded even when it then fails. The percentage is clamped and stored as a
    // fraction: 150 gives 1.0, and 42 gives 0.42.
    state_.volumes_set.push_back(percent);
    if (state_.failure) {
        return std::unexpected(*state_.failure);
    }
    if (state_.volume) {
        state_.volume->volume = std::clamp(percent, 0.0F, 100.0F) / 100.0F;
    }
    return {};
}

Status FakeAudio::set_mute(bool muted)
{
    const std::lock_guard lock(mutex_);
    state_.mutes_set.push_back(muted);
    if (state_.failure) {
        return std::unexpected(*state_.failure);
    }
    if (state_.volume) {
        state_.volume->muted = muted;
    }
    return {};
}

Status FakeAudio::toggle_mute()
{
    const std::lock_guard lock(mutex_);
    // Unlike set_mute, a toggle is recorded only on success, as the new muted value; with a
    // failure or an error volume, nothing is recorded.
    if (state_.failure) {
        return std::unexpected(*state_.failure);
    }
    if (state_.volume) {
        state_.volume->muted = !state_.volume->muted;
        state_.mutes_set.push_back(state_.volume->muted);
    }
    return {};
}

}  // namespace system_ops::testing
