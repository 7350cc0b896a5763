// The dispatcher and the time backend: the interface's own bodies hand their arguments unchanged to the system
// layer's free functions and answer what those answer; the running machine's dispatcher reaches the system layer's
// current backends, one call per operation; the tests' dispatcher reaches the fakes it was given.

#include "system_ops/dispatcher.hpp"
#include "system_ops/testing/fake_audio.hpp"
#include "system_ops/testing/fake_bluez.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"
#include "system_ops/testing/fake_display.hpp"
#include "system_ops/testing/fake_network_backends.hpp"
#include "system_ops/testing/fake_power.hpp"
#include "system_ops/testing/fake_time.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace system_ops {
namespace {

// A dispatcher whose own operations do nothing, so that only the interface's bodies are under test.
class BodiesOnly final : public Dispatcher {
public:
    // Each operation here answers an empty Status and touches nothing. So any change a fake shows
    // in the defaults test comes from the operations BodiesOnly does not override:
    // set_airplane_mode, set_hotspot, set_mobile_broadband, set_vpn_connection and set_mute, whose
    // bodies are Dispatcher's own.
    Status set_brightness(float /*percent*/) override { return {}; }
    Status set_volume(float /*percent*/) override { return {}; }
    Status set_wifi(bool /*enabled*/) override { return {}; }
    Status set_bluetooth(bool /*enabled*/) override { return {}; }
    Status connect_bluetooth(std::string_view /*device*/) override { return {}; }
    Status disconnect_bluetooth(std::string_view /*device*/) override { return {}; }
    Status set_wired(bool /*enabled*/) override { return {}; }
    Status connect_wifi(std::string_view /*ssid*/, std::optional<std::string_view> /*password*/) override { return {}; }
    Status set_power_profile(PowerProfile /*profile*/) override { return {}; }
    Status toggle_mute() override { return {}; }
};

// Only set_ntp is overridden, so the set_timezone the defaults test calls is TimeBackend's own
// body.
class TimeBodyOnly final : public TimeBackend {
public:
    Status set_ntp(bool /*enabled*/) override { return {}; }
};

TEST(DispatcherDefaults, EachHandsItsArgumentsOnAndAnswersTheSystemLayersAnswerUnchanged)
{
    // A VPN name as a machine may spell it: spaces, quotes, non-ASCII; it reaches the system layer as it stands.
    const std::string vpn = "Office \"Zürich\" ✓";
    // The fake starts with a configured hotspot, an available mobile-broadband radio and exactly
    // one VPN, named `vpn`. These are the states the hotspot, mobile-broadband and VPN cases act
    // on.
    auto network = std::make_shared<testing::FakeNetwork>();
    network->change([&](testing::FakeNetwork::State& s) {
        s.hotspot_configured = true;
        s.radio.mobile_broadband_available = true;
        s.vpns = {{.name = vpn, .uuid = "5e2b6c1a-0000-4000-8000-000000000001", .kind = "vpn"}};
    });
    auto audio = std::make_shared<testing::FakeAudio>();
    auto time = std::make_shared<testing::FakeTime>();
    // Each guard makes its fake the system layer's current service of that kind. The free
    // functions the default bodies forward to then land on these three fakes.
    const ScopedCurrent<network::NetworkService> network_guard(network);
    const ScopedCurrent<audio::AudioControl> audio_guard(audio);
    const ScopedCurrent<time::TimeService> time_guard(time);

    BodiesOnly dispatcher;
    TimeBodyOnly time_backend;
    // The name is streamed into every failed expectation, so a failure says which operation it
    // came from.
    struct Case {
        std::string_view name;
        std::function<Status()> call;
        std::function<bool()> reached;  // the fake shows the change, with the arguments as given
    };
    // Every case passes true or a given text, and its check looks for exactly that value in the
    // fake. The VPN case reads front(), the only VPN the fake was given.
    const std::vector<Case> cases{
        {"set_airplane_mode", [&] { return dispatcher.set_airplane_mode(true); },
         [&] { return network->state().radio.airplane_mode; }},
        {"set_hotspot", [&] { return dispatcher.set_hotspot(true); },
         [&] { return network->state().radio.hotspot_active; }},
        {"set_mobile_broadband", [&] { return dispatcher.set_mobile_broadband(true); },
         [&] { return network->state().radio.mobile_broadband; }},
        {"set_vpn_connection", [&] { return dispatcher.set_vpn_connection(vpn, true); },
         [&] { return network->state().vpns.front().active; }},
        {"set_mute", [&] { return dispatcher.set_mute(true); },
         [&] { return audio->state().mutes_set == std::vector<bool>{true}; }},
        {"set_timezone", [&] { return time_backend.set_timezone("Europe/Berlin"); },
         [&] { return time->state().timezones_set == std::vector<std::string>{"Europe/Berlin"}; }},
    };
    // First pass: every fake accepts, so each call must answer an empty Status, and its fake must
    // show the change.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), Status{}) << c.name;
        EXPECT_TRUE(c.reached()) << c.name;
    }

    // A failure comes back as the system layer said it: not retried, not reworded.
    const std::string refusal = "Error: Connection activation failed: (7) Secrets were required, but not provided.";
    // Second pass: every fake is made to refuse with the same text.
    network->change([&](testing::FakeNetwork::State& s) { s.failure = refusal; });
    // The audio state is copied, given a failure and written back whole, which keeps the mutes_set
    // entry from the first pass.
    auto failing_audio = audio->state();
    failing_audio.failure = refusal;
    audio->set_state(failing_audio);
    // Time refuses through its set_timezone answer rather than a general failure field.
    time->change([&](testing::FakeTime::State& s) { s.set_timezone_answer = std::unexpected(refusal); });
    for (const Case& c : cases) {
        // The refusal must come back byte for byte: spaces, parentheses and the trailing period
        // included.
        EXPECT_EQ(c.call(), std::unexpected(refusal)) << c.name;
    }
    // Two entries after two passes: each default body called the system layer once per call, and
    // once more when refused, but not again.
    EXPECT_EQ(audio->state().mutes_set, (std::vector<bool>{true, true})) << "one call each, no retry";
    EXPECT_EQ(time->state().timezones_set, (std::vector<std::string>{"Europe/Berlin", "Europe/Berlin"}));
}

TEST(RealDispatcher, EachOperationReachesTheSystemLayersCurrentBackend)
{
    // One fake per service the real dispatcher reaches. The bluetooth fake knows a single paired
    // device by both its object path and its address.
    auto display = std::make_shared<testing::FakeDisplay>();
    auto audio = std::make_shared<testing::FakeAudio>();
    auto network = std::make_shared<testing::FakeNetwork>();
    auto power = std::make_shared<testing::FakePower>();
    auto bluetooth = std::make_shared<testing::FakeBluez>(std::vector<bluez::BluetoothDevice>{
        {.path = "/org/bluez/hci0/dev_00_1B_66_AA_BB_CC", .address = "00:1B:66:AA:BB:CC", .paired = true}});
    auto time = std::make_shared<testing::FakeTime>();
    const ScopedCurrent<display::DisplayService> display_guard(display);
    const ScopedCurrent<audio::AudioControl> audio_guard(audio);
    const ScopedCurrent<network::NetworkService> network_guard(network);
    const ScopedCurrent<power::PowerService> power_guard(power);
    const ScopedCurrent<bluez::BluezService> bluetooth_guard(bluetooth);
    const ScopedCurrent<time::TimeService> time_guard(time);

    // RealDispatcher takes nothing, so whatever the six guards made current is what it reaches.
    RealDispatcher dispatcher;
    EXPECT_TRUE(dispatcher.set_brightness(35.0F).has_value());
    EXPECT_TRUE(dispatcher.set_volume(40.0F).has_value());
    EXPECT_TRUE(dispatcher.toggle_mute().has_value());
    EXPECT_TRUE(dispatcher.set_wifi(false).has_value());
    EXPECT_TRUE(dispatcher.set_wired(false).has_value());
    EXPECT_TRUE(dispatcher.connect_wifi("HomeNet", "correct horse").has_value());
    EXPECT_TRUE(dispatcher.set_power_profile(PowerProfile::Performance).has_value());
    EXPECT_TRUE(dispatcher.set_bluetooth(false).has_value());
    EXPECT_TRUE(dispatcher.connect_bluetooth("/org/bluez/hci0/dev_00_1B_66_AA_BB_CC").has_value());
    EXPECT_TRUE(dispatcher.disconnect_bluetooth("00:1B:66:AA:BB:CC").has_value());
    // The time backend is a temporary; only its set_ntp is checked, since set_timezone is covered
    // by the defaults test.
    EXPECT_TRUE(SystemTimeBackend().set_ntp(false).has_value());

    // Each fake holds exactly one call, with the argument as given: 35 and 40 stay percent values
    // here.
    EXPECT_EQ(display->state().percents_set, std::vector<float>{35.0F});
    EXPECT_EQ(audio->state().volumes_set, std::vector<float>{40.0F});
    EXPECT_FALSE(network->state().radio.wifi_enabled);
    // The wired device is reached through ->, so the fake starts with one and the call must have
    // switched it off.
    EXPECT_FALSE(network->state().wired->enabled);
    EXPECT_EQ(network->state().joined,
              (std::vector<std::pair<std::string, std::optional<std::string>>>{{"HomeNet", "correct horse"}}));
    EXPECT_EQ(power->state().active, PowerProfile::Performance);
    // The bluetooth fake records its calls as text, in order. Connect is given the object path and
    // disconnect the address, and both are accepted.
    EXPECT_EQ(bluetooth->calls(),
              (std::vector<std::string>{"set_powered false", "connect /org/bluez/hci0/dev_00_1B_66_AA_BB_CC",
                                        "disconnect 00:1B:66:AA:BB:CC"}));
    EXPECT_EQ(time->state().ntp_set, std::vector<bool>{false});

    // A refusal of the backend is the answer.
    EXPECT_EQ(dispatcher.connect_bluetooth("11:22:33:44:55:66"),
              std::unexpected(std::string("Device 11:22:33:44:55:66 not available")));
}

TEST(FakeDispatcher, ReachesTheFakesItWasGivenNotTheSystemLayersAndRecordsEachCall)
{
    auto network = std::make_shared<testing::FakeNetwork>();
    auto audio = std::make_shared<testing::FakeAudio>();
    // The system layer's current network is another: the fake dispatcher's bodies never reach it.
    auto elsewhere = std::make_shared<testing::FakeNetwork>();
    // The current network is `elsewhere`. If the fake dispatcher went through the system layer,
    // airplane mode would show up there instead.
    const ScopedCurrent<network::NetworkService> guard(elsewhere);

    // Only audio and network are given, so power operations have nothing to reach.
    testing::FakeDispatcher dispatcher({.audio = audio, .network = network});
    EXPECT_TRUE(dispatcher.set_airplane_mode(true).has_value());
    EXPECT_TRUE(dispatcher.set_mute(true).has_value());
    EXPECT_TRUE(dispatcher.connect_wifi("HomeNet", "secret").has_value());
    // Without a power fake the call is refused with a fixed text, but it is still recorded below.
    EXPECT_EQ(dispatcher.set_power_profile(PowerProfile::Balanced),
              std::unexpected(std::string("power profile control is not available in this test")));

    EXPECT_TRUE(network->state().radio.airplane_mode);
    EXPECT_FALSE(elsewhere->state().radio.airplane_mode);
    EXPECT_EQ(audio->state().mutes_set, std::vector<bool>{true});
    // Every call is recorded, the refused one included. The Wi-Fi password appears only as "with a
    // password", never as its text.
    EXPECT_EQ(dispatcher.calls(),
              (std::vector<std::string>{"set_airplane_mode true", "set_mute true",
                                        "connect_wifi HomeNet with a password", "set_power_profile balanced"}));
}

}  // namespace
}  // namespace system_ops
