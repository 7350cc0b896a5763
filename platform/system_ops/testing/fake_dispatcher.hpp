#pragma once
// A dispatcher over the fakes a test hands it, for the tests of pages: every operation, the five whose bodies belong
// to the interface among them, is one call to the object given for it (the page's test reads the change back from
// that same fake), and is recorded as one line. Safe to share between threads.
//
//   auto network = std::make_shared<system_ops::testing::FakeNetwork>();
//   auto dispatcher = std::make_shared<system_ops::testing::FakeDispatcher>(
//       system_ops::testing::FakeDispatcher::Targets{.network = network});
//   (void)dispatcher->set_airplane_mode(true);       // network->state().radio.airplane_mode
//   dispatcher->calls()                              -> {"set_airplane_mode true"}
//
// An operation whose object was not given answers "<what> is not available in this test".

#include "system_ops/audio.hpp"
#include "system_ops/bluez.hpp"
#include "system_ops/dispatcher.hpp"
#include "system_ops/display.hpp"
#include "system_ops/network.hpp"
#include "system_ops/power.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_ops::testing {

class FakeDispatcher final : public Dispatcher {
public:
    struct Targets {
        std::shared_ptr<display::DisplayService> display;
        std::shared_ptr<audio::AudioControl> audio;
        std::shared_ptr<network::NetworkService> network;
        std::shared_ptr<power::PowerService> power;
        std::shared_ptr<bluez::BluezService> bluetooth;
    };

    FakeDispatcher() = default;
    explicit FakeDispatcher(Targets targets) : targets_(std::move(targets)) {}

    // The operations asked for, in order: "set_wifi false", "set_vpn_connection Office true", "connect_wifi HomeNet
    // with a password" (never the password itself), "set_power_profile balanced", "set_brightness 40".
    [[nodiscard]] std::vector<std::string> calls() const;

    Status set_brightness(float percent) override;
    Status set_volume(float percent) override;
    Status set_wifi(bool enabled) override;
    Status set_bluetooth(bool enabled) override;
    Status connect_bluetooth(std::string_view device) override;
    Status disconnect_bluetooth(std::string_view device) override;
    Status set_wired(bool enabled) override;
    Status set_airplane_mode(bool enabled) override;
    Status set_hotspot(bool enabled) override;
    Status set_mobile_broadband(bool enabled) override;
    Status set_vpn_connection(std::string_view name, bool enabled) override;
    Status connect_wifi(std::string_view ssid, std::optional<std::string_view> password) override;
    Status set_power_profile(PowerProfile profile) override;
    Status toggle_mute() override;
    Status set_mute(bool muted) override;

private:
    void record(std::string call);

    Targets targets_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace system_ops::testing
