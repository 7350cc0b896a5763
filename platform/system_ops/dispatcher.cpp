/*
 * Forwards each dispatcher and time-backend operation to the matching free function of the system
 * layer in one call, passing the arguments and the returned Status through unchanged. The base
 * classes' own bodies (the network and audio calls, and the time zone) serve any subclass that
 * does not override them, so a fake that overrides only the pure virtual operations still reaches
 * the system layer for these. RealDispatcher and SystemTimeBackend add the remaining calls and
 * hold no state.
 */
#include "system_ops/dispatcher.hpp"

#include "system_ops/audio.hpp"
#include "system_ops/bluez.hpp"
#include "system_ops/display.hpp"
#include "system_ops/network.hpp"
#include "system_ops/time.hpp"

namespace system_ops {

// ---- The interface's own bodies: the arguments go on unchanged, and so does the answer ---------------------------

Status Dispatcher::set_airplane_mode(bool enabled) { return network::set_airplane_mode(enabled); }

Status Dispatcher::set_hotspot(bool enabled) { return network::set_hotspot(enabled); }

Status Dispatcher::set_mobile_broadband(bool enabled) { return network::set_mobile_broadband(enabled); }

Status Dispatcher::set_vpn_connection(std::string_view name, bool enabled)
{
    return network::set_vpn_connection(name, enabled);
}

Status Dispatcher::set_mute(bool muted) { return audio::set_mute(muted); }

Status TimeBackend::set_timezone(std::string_view zone) { return time::set_timezone(zone); }

// ---- The running machine -------------------------------------------------------------------------------------------

Status RealDispatcher::set_brightness(float percent) { return display::set_brightness(percent); }

Status RealDispatcher::set_volume(float percent) { return audio::set_volume(percent); }

Status RealDispatcher::set_wifi(bool enabled) { return network::set_wifi(enabled); }

// The Bluetooth operations map to bluez functions with other names: set_powered, connect and
// disconnect.
Status RealDispatcher::set_bluetooth(bool enabled) { return bluez::set_powered(enabled); }

Status RealDispatcher::connect_bluetooth(std::string_view device) { return bluez::connect(device); }

Status RealDispatcher::disconnect_bluetooth(std::string_view device) { return bluez::disconnect(device); }

Status RealDispatcher::set_wired(bool enabled) { return network::set_wired(enabled); }

Status RealDispatcher::connect_wifi(std::string_view ssid, std::optional<std::string_view> password)
{
    // std::nullopt reaches network::connect_wifi as is; no default password is filled in here.
    return network::connect_wifi(ssid, password);
}

Status RealDispatcher::set_power_profile(PowerProfile profile) { return power::set_power_profile(profile); }

Status RealDispatcher::toggle_mute() { return audio::toggle_mute(); }

Status SystemTimeBackend::set_ntp(bool enabled) { return time::set_ntp(enabled); }

}  // namespace system_ops
