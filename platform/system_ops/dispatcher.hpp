#pragma once
// The system operations through which the Displays, Sound, Power and Network pages change the machine (brightness,
// volume, mute, radios, network links, Wi-Fi connections and the power profile), and the time backend through which
// the time zone and automatic time are changed. A page has one route to each of these changes: its dispatcher.
//
// Every operation answers success or a sentence a user can read (Status): the page shows it or logs it as the
// reason. RealDispatcher holds nothing: each of its own operations is one call to the system layer's current backend
// (current.hpp), the one the pages read from, so a test that puts a fake backend in place reaches that fake. Five
// operations have bodies of the interface itself (set_airplane_mode, set_hotspot, set_mobile_broadband,
// set_vpn_connection, set_mute): each hands its arguments unchanged, in their order, to the free function of the
// same name in system_ops::network or system_ops::audio and answers what it answers, an error's text unchanged.
// Pages hold their dispatcher as a std::shared_ptr<Dispatcher>, so that a test hands them a fake
// (system_ops::testing::FakeDispatcher) and whoever builds the pages may give them one of its own.
//
//   std::shared_ptr<system_ops::Dispatcher> dispatcher = std::make_shared<system_ops::RealDispatcher>();
//   dispatcher->set_wifi(false)                     -> success, or why not
//   dispatcher->set_vpn_connection("Office", true)  -> what system_ops::network::set_vpn_connection answers
//
// set_bluetooth, connect_bluetooth, disconnect_bluetooth and toggle_mute belong to the interface, but no page calls
// them: the Bluetooth page acts through its own backend.

#include "system_ops/power.hpp"
#include "system_ops/result.hpp"

#include <optional>
#include <string_view>

namespace system_ops {

class Dispatcher {
public:
    virtual ~Dispatcher() = default;

    // Brightness of the built-in panel in percent (0 to 100).
    [[nodiscard]] virtual Status set_brightness(float percent) = 0;
    // Volume of the default output in percent (0 to 100).
    [[nodiscard]] virtual Status set_volume(float percent) = 0;
    [[nodiscard]] virtual Status set_wifi(bool enabled) = 0;
    // The Bluetooth adapter's radio.
    [[nodiscard]] virtual Status set_bluetooth(bool enabled) = 0;
    // A Bluetooth device by its BlueZ object path or its address.
    [[nodiscard]] virtual Status connect_bluetooth(std::string_view device) = 0;
    [[nodiscard]] virtual Status disconnect_bluetooth(std::string_view device) = 0;
    [[nodiscard]] virtual Status set_wired(bool enabled) = 0;
    [[nodiscard]] virtual Status set_airplane_mode(bool enabled);
    [[nodiscard]] virtual Status set_hotspot(bool enabled);
    [[nodiscard]] virtual Status set_mobile_broadband(bool enabled);
    // Brings the VPN connection of that name up or down.
    [[nodiscard]] virtual Status set_vpn_connection(std::string_view name, bool enabled);
    // Joins a Wi-Fi network; the password never reaches a command line.
    [[nodiscard]] virtual Status connect_wifi(std::string_view ssid, std::optional<std::string_view> password) = 0;
    [[nodiscard]] virtual Status set_power_profile(PowerProfile profile) = 0;
    [[nodiscard]] virtual Status toggle_mute() = 0;
    // Mute of the default output.
    [[nodiscard]] virtual Status set_mute(bool muted);

protected:
    Dispatcher() = default;
    Dispatcher(const Dispatcher&) = default;
    Dispatcher& operator=(const Dispatcher&) = default;
};

// The dispatcher of the running machine: every operation reaches the system layer's current backend.
class RealDispatcher final : public Dispatcher {
public:
    Status set_brightness(float percent) override;
    Status set_volume(float percent) override;
    Status set_wifi(bool enabled) override;
    Status set_bluetooth(bool enabled) override;
    Status connect_bluetooth(std::string_view device) override;
    Status disconnect_bluetooth(std::string_view device) override;
    Status set_wired(bool enabled) override;
    Status connect_wifi(std::string_view ssid, std::optional<std::string_view> password) override;
    Status set_power_profile(PowerProfile profile) override;
    Status toggle_mute() override;
};

// The time operations of the Time & Date section: automatic time, and the time zone, whose body belongs to the
// interface and hands the zone name unchanged to system_ops::time::set_timezone, answering what it answers.
class TimeBackend {
public:
    virtual ~TimeBackend() = default;

    [[nodiscard]] virtual Status set_ntp(bool enabled) = 0;
    [[nodiscard]] virtual Status set_timezone(std::string_view zone);

protected:
    TimeBackend() = default;
    TimeBackend(const TimeBackend&) = default;
    TimeBackend& operator=(const TimeBackend&) = default;
};

// The time backend of the running machine (holds nothing): set_ntp reaches system_ops::time::set_ntp.
class SystemTimeBackend final : public TimeBackend {
public:
    Status set_ntp(bool enabled) override;
};

}  // namespace system_ops
