// The program's end carries out the changes of the machine already taken: a switch clicked in the very pass after
// which the end begins (the click and the close, or SIGTERM, in one batch of events) reaches its service before the
// pages go and the work still running is stopped. Run headless as the launcher runs the window, against the real tools
// and services the pages' window tests use: NetworkManager and BlueZ mocked on a private system bus, a private
// PipeWire session.
#include "launch/launch.hpp"

#include "app/settings_app.hpp"
#include "app/test_support.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "panes/bluetooth/bluetooth_model.hpp"
#include "panes/network/network_pane.hpp"
#include "page_workers/unsaved.hpp"
#include "page_workers/worker_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "sound_graph/testing/pipewire_session.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/test_buses.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace settings::launch {
namespace {

using ::testing::HasSubstr;

// What the tools print, cleaned; the runner's sentence when one could not run.
std::string tool_output(const std::string& program, std::vector<std::string> args)
{
    const auto out = cmd_runner::run({.program = program, .args = std::move(args)});
    if (!out) {
        return program + " failed: " + out.error().message;
    }
    return cmd_runner::clean_text(out->stdout_bytes, {.keep_newline = true, .keep_tab = true});
}

// The service a case changes, started for it; what it answers once the program has ended.
struct Service {
    virtual ~Service() = default;
    [[nodiscard]] virtual std::string state() const = 0;
};

struct MockedService final : Service {
    std::unique_ptr<test_buses::PrivateBuses> buses;
    std::unique_ptr<test_buses::DbusMock> mock;
    std::function<std::string()> read;
    [[nodiscard]] std::string state() const override { return read(); }
};

struct SoundService final : Service {
    std::unique_ptr<sound_graph::testing::PipeWireSession> session;
    [[nodiscard]] std::string state() const override
    {
        return session->run({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}).value_or("wpctl failed");
    }
};

using Started = std::expected<std::unique_ptr<Service>, std::string>;

Started mocked(const test_buses::MockSpec& spec,
               const std::function<std::optional<std::string>(test_buses::DbusMock&)>& prepare,
               std::function<std::string()> read)
{
    auto service = std::make_unique<MockedService>();
    auto buses = test_buses::PrivateBuses::start();
    if (!buses) {
        return std::unexpected(buses.error());
    }
    service->buses = std::move(*buses);
    auto mock = test_buses::DbusMock::start(*service->buses, spec);
    if (!mock) {
        return std::unexpected(mock.error());
    }
    service->mock = std::move(*mock);
    if (auto failed = prepare(*service->mock)) {
        return std::unexpected(*failed);
    }
    service->read = std::move(read);
    return service;
}

Started network_manager()
{
    if (!test_buses::have_program("nmcli")) {
        return std::unexpected(std::string("nmcli is not installed"));
    }
    return mocked(
        {.template_name = "networkmanager",
         .bus_name = "org.freedesktop.NetworkManager",
         .parameters = R"({"Version":"1.42.4"})"},
        [](test_buses::DbusMock& mock) -> std::optional<std::string> {
            const std::string mock_iface = "org.freedesktop.DBus.Mock.";
            // A scan nmcli sees as fresh (milliseconds since boot), and Wi-Fi hardware that is present.
            std::ifstream uptime("/proc/uptime");
            double seconds = 0;
            uptime >> seconds;
            const std::string last_scan =
                "<int64 " + std::to_string(static_cast<long long>(seconds * 1000) + 600000) + ">";
            for (const auto& [path, method, args] :
                 std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
                     {"/org/freedesktop", "AddWiFiDevice", {"mock_WiFi1", "wlan0", "100"}},
                     {"/org/freedesktop/NetworkManager/Devices/mock_WiFi1",
                      "AddProperty",
                      {"org.freedesktop.NetworkManager.Device.Wireless", "LastScan", last_scan}},
                     {"/org/freedesktop/NetworkManager",
                      "AddProperty",
                      {"org.freedesktop.NetworkManager", "RadioFlags", "<uint32 3>"}},
                 }) {
                if (auto reply = mock.call(path, mock_iface + method, args); !reply) {
                    return method + ": " + reply.error();
                }
            }
            return std::nullopt;
        },
        [] { return tool_output("nmcli", {"radio", "wifi"}); });
}

Started bluez()
{
    for (const char* program : {"busctl", "bluetoothctl"}) {
        if (!test_buses::have_program(program)) {
            return std::unexpected(std::string(program) + " is not installed");
        }
    }
    return mocked(
        {.template_name = "bluez5", .bus_name = "org.bluez"},
        [](test_buses::DbusMock& mock) -> std::optional<std::string> {
            if (auto added = mock.call("/", "org.bluez.Mock.AddAdapter", {"hci0", "my-computer"}); !added) {
                return added.error();
            }
            return std::nullopt;
        },
        [] { return tool_output("bluetoothctl", {"show"}); });
}

Started pipewire()
{
    auto session = sound_graph::testing::PipeWireSession::start();
    if (!session) {
        return std::unexpected(session.error());
    }
    auto service = std::make_unique<SoundService>();
    service->session = std::move(*session);
    return service;
}

struct EndCase {
    std::string name;
    std::function<Started()> start;
    Section section;
    std::string_view control;     // the switch clicked
    std::string_view shown;       // its accessibility line before the click
    std::string_view reached;     // what the service says once the change reached it
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ChangeTakenAtTheEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChangeTakenAtTheEnd, ReachesItsService)
{
    const EndCase& c = GetParam();
    const app::testing::PrivateHome home;
    Started service = c.start();
    if (!service) {
        GTEST_SKIP() << service.error();
    }

    {
        // The launcher's configuration, but for the bound of the changes' end: the loop finishes them as the
        // program does, and only a broken program reaches this bound.
        vorn_ui::launch::LaunchConfig config = launch_config();
        config.changes_pending = [](vorn_ui::Instant began) {
            return page_workers::end_bound(began, test_buses::patience);
        };
        vorn_ui::launch::Runtime runtime(config);
        (void)runtime.step();
        dynamic_cast<app::SettingsApp&>(runtime.root()).select_section(c.section);
        const auto shows = [&] {
            return std::ranges::any_of(panes::testing::access_lines(runtime.window().accessibility_json()),
                                       [&](const std::string& line) { return line.starts_with(c.shown); });
        };
        const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
        for ((void)runtime.step(); !shows() && std::chrono::steady_clock::now() < deadline; (void)runtime.step()) {
            (void)runtime.wait(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(shows()) << ::testing::PrintToString(
            panes::testing::access_lines(runtime.window().accessibility_json()));

        // The click, as one batch of events; the pass that takes it is the last before the end.
        const auto node = panes::testing::node_with_id(runtime.window().accessibility_json(), c.control);
        ASSERT_TRUE(node);
        const auto& bounds = (*node)["bounds"];
        const double scale = runtime.window().driver().scale_factor();
        const vorn_ui::Point at{(bounds["x"].get<double>() + bounds["width"].get<double>() / 2.0) * scale,
                                (bounds["y"].get<double>() + bounds["height"].get<double>() / 2.0) * scale};
        runtime.inject(vorn_ui::PointerMove{at});
        runtime.inject(vorn_ui::PointerButton{at, vorn_ui::MouseButton::Left, true});
        runtime.inject(vorn_ui::PointerButton{at, vorn_ui::MouseButton::Left, false});
        (void)runtime.step();
    }  // the end: the changes taken are carried out, then the window and its pages go
    // What the program's end stops next (end_background_work, which this process could not come back from): every
    // command still running. A change that was not carried out by now is lost.
    page_workers::join_all();

    EXPECT_THAT((*service)->state(), HasSubstr(std::string(c.reached)));
}

INSTANTIATE_TEST_SUITE_P(
    ProgramEnd, ChangeTakenAtTheEnd,
    ::testing::Values(EndCase{"WifiOff", network_manager, Section::Network, panes::network::wifi_toggle_id,
                              "toggle Wi-Fi = on", "disabled"},
                      EndCase{"BluetoothOff", bluez, Section::Bluetooth, panes::bluetooth::power_toggle_id,
                              "toggle Bluetooth = on", "Powered: no"},
                                           // The output's Mute switch (its accessibility id).
                      EndCase{"Mute", pipewire, Section::Sound, "settings.audio.mute", "toggle Mute = off", "[MUTED]"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace settings::launch
