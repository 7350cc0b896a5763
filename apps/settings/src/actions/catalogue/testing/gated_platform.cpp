/*
 * Gate controls for GatedPlatform. Each takes mutex_, the lock gated() waits on, so gate changes,
 * counts and test edits are ordered against queries waiting at or passing the gate.
 */
#include "actions/catalogue/testing/gated_platform.hpp"

namespace settings::actions::catalogue::testing {

void GatedPlatform::close_gate()
{
    const std::lock_guard lock(mutex_);
    open_ = false;
}

void GatedPlatform::open_gate()
{
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

bool GatedPlatform::wait_until_blocked(std::chrono::seconds bound)
{
    std::unique_lock lock(mutex_);
    // False when no query reaches the gate within `bound`.
    return changed_.wait_for(lock, bound, [&] { return waiting_ > 0; });
}

int GatedPlatform::passed()
{
    const std::lock_guard lock(mutex_);
    return passed_;
}

void GatedPlatform::change(const std::function<void()>& edit)
{
    const std::lock_guard lock(mutex_);
    edit();
}

}  // namespace settings::actions::catalogue::testing
