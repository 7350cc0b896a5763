/*
 * Each Dispatcher operation first appends its one-line record under the mutex and then forwards to
 * the matching target through reach(), which turns a target the test left null into an error
 * naming the missing control. Because recording comes first, calls() lists every attempt,
 * including those that failed because no target was given or because the target refused. The mutex
 * guards only `calls_`; the forwarded call runs without it, so the target handles any locking of
 * its own state.
 */
#include "system_ops/testing/fake_dispatcher.hpp"

#include <fmt/format.h>

#include <utility>

namespace system_ops::testing {
namespace {

// Spells a flag the way the recorded lines use it, so a test compares against "set_wifi false"
// rather than "set_wifi 0".
std::string_view on_off_word(bool value) { return value ? "true" : "false"; }

// One call to the object given, or the sentence that the test gave none.
template <class Target, class Call>
Status reach(const std::shared_ptr<Target>& target, std::string_view what, Call call)
{
    // A null target is the test's choice, not a crash: the caller gets the sentence built from
    // `what`, e.g. "VPN control is not available in this test".
    if (!target) {
        return std::unexpected(fmt::format("{} is not available in this test", what));
    }
    // The target's own Status is passed back unchanged, so a failure configured in a fake reaches
    // the page exactly as that fake phrased it.
    return call(*target);
}

}  // namespace

std::vector<std::string> FakeDispatcher::calls() const
{
    // Returning the member by value hands the caller a snapshot, so other threads can keep
    // recording while the test inspects it.
    const std::lock_guard lock(mutex_);
    return calls_;
}

void FakeDispatcher::record(std::string call)
{
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

Status FakeDispatcher::set_brightness(float percent)
{
    // The {:g} format drops a trailing fraction: 40.0 is recorded as "set_brightness 40" and 37.5
    // as "set_brightness 37.5".
    record(fmt::format("set_brightness {:g}", percent));
    return reach(targets_.display, "brightness control",
                 [&](display::DisplayService& display) { return display.set_brightness(percent); });
}

Status FakeDispatcher::set_volume(float percent)
{
    record(fmt::format("set_volume {:g}", percent));
    return reach(targets_.audio, "volume control",
                 [&](audio::AudioControl& audio) { return audio.set_volume(percent); });
}

Status FakeDispatcher::set_wifi(bool enabled)
{
    record(fmt::format("set_wifi {}", on_off_word(enabled)));
    return reach(targets_.network, "Wi-Fi control",
                 [&](network::NetworkService& network) { return network.set_wifi(enabled); });
}

Status FakeDispatcher::set_bluetooth(bool enabled)
{
    record(fmt::format("set_bluetooth {}", on_off_word(enabled)));
    // The dispatcher's Bluetooth switch maps onto the service's set_powered, so the test reads the
    // result from that fake's powered state.
    return reach(targets_.bluetooth, "Bluetooth control",
                 [&](bluez::BluezService& bluetooth) { return bluetooth.set_powered(enabled); });
}

Status FakeDispatcher::connect_bluetooth(std::string_view device)
{
    record(fmt::format("connect_bluetooth {}", device));
    return reach(targets_.bluetooth, "Bluetooth control",
                 [&](bluez::BluezService& bluetooth) { return bluetooth.connect(device); });
}

Status FakeDispatcher::disconnect_bluetooth(std::string_view device)
{
    record(fmt::format("disconnect_bluetooth {}", device));
    return reach(targets_.bluetooth, "Bluetooth control",
                 [&](bluez::BluezService& bluetooth) { return bluetooth.disconnect(device); });
}

Status FakeDispatcher::set_wired(bool enabled)
{
    record(fmt::format("set_wired {}", on_off_word(enabled)));
    return reach(targets_.network, "wired network control",
                 [&](network::NetworkService& network) { return network.set_wired(enabled); });
}

Status FakeDispatcher::set_airplane_mode(bool enabled)
{
    record(fmt::format("set_airplane_mode {}", on_off_word(enabled)));
    return reach(targets_.network, "airplane mode",
                 [&](network::NetworkService& network) { return network.set_airplane_mode(enabled); });
}

Status FakeDispatcher::set_hotspot(bool enabled)
{
    record(fmt::format("set_hotspot {}", on_off_word(enabled)));
    return reach(targets_.network, "the hotspot",
                 [&](network::NetworkService& network) { return network.set_hotspot(enabled); });
}

Status FakeDispatcher::set_mobile_broadband(bool enabled)
{
    record(fmt::format("set_mobile_broadband {}", on_off_word(enabled)));
    return reach(targets_.network, "mobile broadband",
                 [&](network::NetworkService& network) { return network.set_mobile_broadband(enabled); });
}

Status FakeDispatcher::set_vpn_connection(std::string_view name, bool enabled)
{
    record(fmt::format("set_vpn_connection {} {}", name, on_off_word(enabled)));
    return reach(targets_.network, "VPN control",
                 [&](network::NetworkService& network) { return network.set_vpn_connection(name, enabled); });
}

Status FakeDispatcher::connect_wifi(std::string_view ssid, std::optional<std::string_view> password)
{
    // The password itself never enters the record; an engaged but empty password still adds " with
    // a password", since only its presence is tested.
    record(fmt::format("connect_wifi {}{}", ssid, password ? " with a password" : ""));
    return reach(targets_.network, "Wi-Fi control",
                 [&](network::NetworkService& network) { return network.connect_wifi(ssid, password); });
}

Status FakeDispatcher::set_power_profile(PowerProfile profile)
{
    // The profile is recorded by the name power::profile_name returns, not by its numeric enum
    // value.
    record(fmt::format("set_power_profile {}", power::profile_name(profile)));
    return reach(targets_.power, "power profile control",
                 [&](power::PowerService& power) { return power.set_power_profile(profile); });
}

Status FakeDispatcher::toggle_mute()
{
    // No argument to record, so the line is the bare operation name and the lambda captures
    // nothing.
    record("toggle_mute");
    return reach(targets_.audio, "output mute", [](audio::AudioControl& audio) { return audio.toggle_mute(); });
}

Status FakeDispatcher::set_mute(bool muted)
{
    record(fmt::format("set_mute {}", on_off_word(muted)));
    return reach(targets_.audio, "output mute", [&](audio::AudioControl& audio) { return audio.set_mute(muted); });
}

}  // namespace system_ops::testing
