// The Bluetooth page in the real application window (headless), over the real busctl and bluetoothctl and BlueZ
// mocked by python3-dbusmock on a private system bus: the page lists the mocked device, its Pair and Connect
// buttons pair and connect it, and the power switch turns the adapter off through the section's action.
#include "app/page_window_fixture.hpp"
#include "panes/bluetooth/bluetooth_model.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "launch/launch.hpp"
#include "page_workers/unsaved.hpp"
#include "vorn_ui/app.hpp"
#include "test_buses/temp_dir.hpp"
#include "test_buses/test_buses.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace settings::panes::bluetooth {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string headset_address = "11:22:33:44:55:66";
const std::string headset = "/org/bluez/hci0/dev_11_22_33_44_55_66";

class BluetoothWindowTest : public app::testing::PageWindowTest {
protected:
    void SetUp() override
    {
        for (const std::string_view program : {"busctl", "bluetoothctl"}) {
            if (!test_buses::have_program(program)) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
        auto started = test_buses::PrivateBuses::start();
        if (!started) {
            GTEST_SKIP() << started.error();
        }
        buses = std::move(*started);
        auto bluez = test_buses::DbusMock::start(*buses, {.template_name = "bluez5", .bus_name = "org.bluez"});
        if (!bluez) {
            GTEST_SKIP() << bluez.error();
        }
        mock = std::move(*bluez);
    }

    void open_page() { PageWindowTest::open_page(Section::Bluetooth, {1280, 800}); }

    // The page opened on an adapter with the test headset, whose `method` of org.bluez.Device1 runs the mock's
    // python `code` instead of the template's own.
    void open_with_headset(const std::string& method, const std::string& code)
    {
        ASSERT_TRUE(mock->call("/", "org.bluez.Mock.AddAdapter", {"hci0", "my-computer"}));
        ASSERT_TRUE(mock->call("/", "org.bluez.Mock.AddDevice", {"hci0", headset_address, "'Test Headset'"}));
        const auto added =
            mock->call(headset, "org.freedesktop.DBus.Mock.AddMethod", {"org.bluez.Device1", method, "''", "''", code});
        ASSERT_TRUE(added) << added.error();
        open_page();
        ASSERT_TRUE(frames_until([&] { return shows("Test Headset"); }));
    }

    [[nodiscard]] static std::string bluetoothctl(std::vector<std::string> args)
    {
        const auto info = cmd_runner::run({.program = "bluetoothctl", .args = std::move(args)});
        if (!info) {
            return "bluetoothctl failed: " + info.error().message;
        }
        return cmd_runner::clean_text(info->stdout_bytes, {.keep_newline = true, .keep_tab = true});
    }

    std::unique_ptr<test_buses::PrivateBuses> buses;
    std::unique_ptr<test_buses::DbusMock> mock;
};

TEST_F(BluetoothWindowTest, TheMockedHeadsetIsListedThenPairedAndConnectedFromItsButtons)
{
    // The headset is slow to wake after pairing, as real ones may be: the connection that follows the pairing fails
    // once; later connections set Connected as BlueZ does (the template's own Connect leaves the property alone).
    const std::string code =
        "if self.props['org.bluez.Device1']['Connected']:\n"
        "    raise dbus.exceptions.DBusException('Already Connected', name='org.bluez.Error.AlreadyConnected')\n"
        "if not getattr(self, 'woken', False):\n"
        "    self.woken = True\n"
        "    raise dbus.exceptions.DBusException('Page Timeout', name='org.bluez.Error.Failed')\n"
        "self.Set('org.bluez.Device1', 'Connected', True)";
    open_with_headset("Connect", code);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(shows("Nearby"));
    EXPECT_FALSE(shows(app::kPageNotAvailable));

    const std::string pair = main_button_id(headset, "pair");
    ASSERT_TRUE(control(pair).has_value());
    click_control(pair);
    ASSERT_TRUE(frames_until([&] { return shows("Use Connect to retry."); }));
    EXPECT_TRUE(shows("Paired"));
    const std::string connect = main_button_id(headset, "connect");
    ASSERT_TRUE(control(connect).has_value());
    EXPECT_THAT(bluetoothctl({"info", headset_address}), HasSubstr("Paired: yes"));

    click_control(connect);
    ASSERT_TRUE(frames_until([&] { return shows("Connected Test Headset."); }));
    EXPECT_TRUE(control(main_button_id(headset, "disconnect")).has_value());
    const std::string info = bluetoothctl({"info", headset_address});
    EXPECT_THAT(info, HasSubstr("Paired: yes"));
    EXPECT_THAT(info, HasSubstr("Connected: yes"));
}

TEST_F(BluetoothWindowTest, ThePowerSwitchTurnsTheAdapterOffThroughTheSectionsAction)
{
    ASSERT_TRUE(mock->call("/", "org.bluez.Mock.AddAdapter", {"hci0", "my-computer"}));
    open_page();
    ASSERT_TRUE(frames_until([&] { return has_line("toggle Bluetooth = on"); }));
    vorn_ui::app::App loop("so.vorn.settings");
    launch::register_actions(loop);

    // The switch writes its key and sends the action; the page changes the radio only once the application hands
    // it the operation.
    click_control(power_toggle_id);
    EXPECT_EQ(loop.run_control_invocations(window->root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
    ASSERT_TRUE(frames_until([&] {
        (void)loop.poll_operations(window->root(), std::chrono::steady_clock::now());
        return !loop.recent_completions().empty();
    }));
    const auto& completion = loop.recent_completions().back();
    EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
    ASSERT_TRUE(frames_until([&] { return shows("Bluetooth is off."); }));
    EXPECT_TRUE(has_line("toggle Bluetooth = off"));
    EXPECT_THAT(bluetoothctl({"show"}), HasSubstr("Powered: no"));
}

// A pairing that fails after the user left the page (the headset answers late, and then refuses) is said on the page
// when the user comes back: the page is kept off screen from the press until then.
TEST_F(BluetoothWindowTest, APairingThatFailsAfterTheUserLeftIsSaidWhenTheUserIsBack)
{
    const test_buses::TempDir marks{"vorn-bt-pair"};
    const std::filesystem::path started = marks.path() / "pair-started";
    const std::filesystem::path answer = marks.path() / "pair-answer";
    // The headset takes its time, until the test lets it answer, and then refuses the pairing.
    const std::string code =
        "import os, time\n"
        "open('" +
        started.string() +
        "', 'w').close()\n"
        "while not os.path.exists('" +
        answer.string() +
        "'):\n"
        "    time.sleep(0.02)\n"
        "raise dbus.exceptions.DBusException('Authentication Rejected', "
        "name='org.bluez.Error.AuthenticationRejected')";
    open_with_headset("Pair", code);
    if (HasFatalFailure()) {
        return;
    }
    click_control(main_button_id(headset, "pair"));
    ASSERT_TRUE(frames_until([&] { return std::filesystem::exists(started); }));

    (void)settings->section_requests().publish(Section::Appearance);
    ASSERT_TRUE(frames_until([&] { return settings->selected() == Section::Appearance; }));
    EXPECT_TRUE(settings->keeps_page(Section::Bluetooth)) << "its pairing still runs";
    test_buses::write_file(answer, "");
    // The refusal comes back to the page off screen; it stays until the user has come back to read it.
    ASSERT_TRUE(frames_until([&] { return page_workers::unsaved_changes() == 0; })) << "the pairing has ended";
    EXPECT_TRUE(settings->keeps_page(Section::Bluetooth));
    EXPECT_EQ(settings->selected(), Section::Appearance);

    (void)settings->section_requests().publish(Section::Bluetooth);
    EXPECT_TRUE(frames_until([&] { return shows("Could not pair Test Headset:"); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line_with("Authentication Rejected")) << ::testing::PrintToString(lines());
}

}  // namespace
}  // namespace settings::panes::bluetooth
