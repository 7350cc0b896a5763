#include "system_ops/dispatcher.hpp"

#include <string>
#include <utility>

namespace system_ops {

namespace {

Status not_available(std::string_view control)
{
    return std::unexpected(std::string(control) + " is not available on this system");
}

}  // namespace

Dispatcher::Dispatcher(Controls controls) : controls_(std::move(controls)) {}

Status Dispatcher::set_volume(float percent) const
{
    return controls_.audio ? controls_.audio->set_volume(percent) : not_available("volume control");
}

Status Dispatcher::set_mute(bool muted) const
{
    return controls_.audio ? controls_.audio->set_mute(muted) : not_available("output mute");
}

Status Dispatcher::set_power_profile(PowerProfile profile) const
{
    return controls_.power ? controls_.power->set_power_profile(profile) : not_available("power profile control");
}

}  // namespace system_ops
