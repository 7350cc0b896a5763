#pragma once
// For tests of pages that follow the settings file: the follower's reports, and a wait until the record it read
// satisfies a condition (at most test_buses::patience, for a watch that never reports).

#include "prefs/settings_follow.hpp"
#include "test_buses/patience.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace settings::prefs::testing {

class FollowedReads {
public:
    // The follower's `read`: wakes a waiter.
    [[nodiscard]] std::function<void()> callback()
    {
        return [state = state_] {
            const std::lock_guard lock(state->mutex);  // a waiter looks at the record under it
            state->arrived.notify_all();
        };
    }
    // Waits for a report after which the follower's newest record satisfies `holds`.
    bool wait_until(const SettingsFollower& follower, const std::function<bool(const SettingsFile&)>& holds)
    {
        std::unique_lock lock(state_->mutex);
        return state_->arrived.wait_for(lock, test_buses::patience, [&] {
            const auto latest = follower.latest();
            return latest && holds(*latest);
        });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace settings::prefs::testing
