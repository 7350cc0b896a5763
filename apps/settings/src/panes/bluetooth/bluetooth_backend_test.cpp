/*
 * Checks two things about the Bluetooth page. First, that the background workers run queued
 * actions one after another on a thread other than the caller's, while a pairing does not wait
 * behind those actions. Second, that the model, driven through a page document and backed by
 * busctl against a mocked BlueZ on private buses, turns presses of Pair, Disconnect and Connect
 * into the status text and device state a user would see. The second test skips itself when
 * busctl, the private buses or the mock cannot be started.
 */
#include "panes/bluetooth/bluetooth_backend.hpp"
#include "panes/bluetooth/bluetooth_model.hpp"

#include "page_workers/testing/joined_workers.hpp"
#include "test_buses/test_buses.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace settings::panes::bluetooth {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(BluetoothWorkersTest, ActionsRunInOrderAwayFromTheCallerAndAPairingDoesNotWaitForThem)
{
    const settings::page_workers::testing::JoinedWorkers joined;  // the background workers are joined at the end
    // Shared with the workers, which outlive a failing test.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        bool released = false;
    };
    // Every lambda below copies this pointer, so the mutex, condition variable and vectors stay
    // alive for as long as any queued job still holds it.
    auto shared = std::make_shared<Shared>();
    const auto workers = BluetoothWorkers::background();
    const auto record = [shared](int step) {
        const std::lock_guard lock(shared->mutex);
        shared->order.push_back(step);
        shared->threads.push_back(std::this_thread::get_id());
        shared->changed.notify_all();
    };
    // The first action waits until the pairing has run.
    workers.actions([shared, record] {
        // Suppose the pairing were queued behind the actions. This wait would then run its full 30
        // seconds and record -1, and the order would read -1, 2, 3, 4, which fails the ElementsAre
        // check below.
        bool released = false;
        {
            std::unique_lock lock(shared->mutex);
            released = shared->changed.wait_for(lock, 30s, [&] { return shared->released; });
        }
        record(released ? 1 : -1);
    });
    // Steps 2 to 4 are queued behind the blocked first action. Seeing them land after 1 and in
    // order shows that the action worker runs its jobs first in, first out.
    for (int step = 2; step <= 4; ++step) {
        workers.actions([record, step] { record(step); });
    }
    // The pairing job only sets the flag and wakes the waiting action. It can do that only if it
    // runs while the action worker is still busy.
    workers.pairing([shared] {
        const std::lock_guard lock(shared->mutex);
        shared->released = true;
        shared->changed.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    // wait_for releases the mutex while it waits, so the workers can take it to record their
    // steps. It returns false after 30 seconds instead of hanging the test.
    ASSERT_TRUE(shared->changed.wait_for(lock, 30s, [&] { return shared->order.size() == 4; }));
    EXPECT_THAT(shared->order, ElementsAre(1, 2, 3, 4));
    // Only the first recorded thread is compared with the test's own thread.
    EXPECT_NE(shared->threads.front(), std::this_thread::get_id());
}

// The page's model over the real busctl and a mocked BlueZ, with the real workers: what the user sees after
// pressing Pair, then Disconnect and Connect.
TEST(BluetoothPageOverMockedBluezTest, PairThenConnectReachBluez)
{
    const settings::page_workers::testing::JoinedWorkers joined;  // the background workers are joined at the end
    if (!test_buses::have_program("busctl")) {
        GTEST_SKIP() << "busctl is not installed";
    }
    auto buses = test_buses::PrivateBuses::start();
    if (!buses) {
        GTEST_SKIP() << buses.error();
    }
    // Starts a mock on the private bus that owns the name org.bluez and is built from the bluez5
    // template. The adapter and device added below are what the model will read.
    auto mock = test_buses::DbusMock::start(**buses, {.template_name = "bluez5", .bus_name = "org.bluez"});
    if (!mock) {
        GTEST_SKIP() << mock.error();
    }
    ASSERT_TRUE((*mock)->call("/", "org.bluez.Mock.AddAdapter", {"hci0", "my-computer"}));
    ASSERT_TRUE((*mock)->call("/", "org.bluez.Mock.AddDevice", {"hci0", "11:22:33:44:55:66", "'Test Headset'"}));
    // The object path of the device added above: the adapter name, then the address with each
    // colon turned into an underscore.
    const std::string path = "/org/bluez/hci0/dev_11_22_33_44_55_66";
    // The template's Connect and Disconnect leave the Connected property alone; these keep it true to BlueZ.
    const std::string connected = "self.props['org.bluez.Device1']['Connected']";
    // Each entry is a method body for the mock. Connect raises AlreadyConnected when Connected is
    // already true and otherwise sets it to true; Disconnect does the reverse with NotConnected.
    const std::vector<std::pair<std::string, std::string>> methods = {
        {"Connect", "if " + connected +
                        ":\n    raise dbus.exceptions.DBusException('Already Connected', "
                        "name='org.bluez.Error.AlreadyConnected')\nself.Set('org.bluez.Device1', 'Connected', True)"},
        {"Disconnect", "if not " + connected +
                           ":\n    raise dbus.exceptions.DBusException('Not Connected', "
                           "name='org.bluez.Error.NotConnected')\nself.Set('org.bluez.Device1', 'Connected', False)"}};
    for (const auto& [method, code] : methods) {
        // The two empty signatures give each method no arguments and no return value.
        const auto added =
            (*mock)->call(path, "org.freedesktop.DBus.Mock.AddMethod", {"org.bluez.Device1", method, "''", "''", code});
        ASSERT_TRUE(added) << added.error();
    }

    BluetoothModel model(std::make_shared<system_ops::bluez::BusctlBluez>(), BluetoothWorkers::background());
    page_doc::Document doc;
    // Polls sync every 10 ms until the first reading is in and no posted work is waiting for its
    // answer. After 60 seconds it returns false, so the ASSERT fails instead of the test hanging.
    const auto settle = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            model.sync(doc);
            if (!model.loading() && model.work_in_flight() == 0) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };
    ASSERT_TRUE(settle());
    ASSERT_EQ(model.devices().size(), 1U);
    EXPECT_EQ(main_action(model.devices()[0], model.pairing_device()).label, "Pair");

    // Writes the same key a press on the device's Pair button writes. The next sync consumes it
    // and starts the pairing.
    doc.put_bool(bluetooth_device_widget_id(path, "pair"), true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.status_text(), "Test Headset is paired and connected.");
    EXPECT_TRUE(model.devices()[0].paired);
    EXPECT_TRUE(model.devices()[0].connected);
    EXPECT_EQ(main_action(model.devices()[0], model.pairing_device()).label, "Disconnect");

    doc.put_bool(bluetooth_device_widget_id(path, "disconnect"), true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.status_text(), "Disconnected Test Headset.");
    EXPECT_EQ(main_action(model.devices()[0], model.pairing_device()).label, "Connect");
    doc.put_bool(bluetooth_device_widget_id(path, "connect"), true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.status_text(), "Connected Test Headset.");
    EXPECT_TRUE(model.devices()[0].connected);

    // An optional cross-check against a separate client. It is skipped when bluetoothctl is not
    // installed.
    if (test_buses::have_program("bluetoothctl")) {
        const auto info = cmd_runner::run({.program = "bluetoothctl", .args = {"info", "11:22:33:44:55:66"}});
        ASSERT_TRUE(info.has_value());
        const std::string text = cmd_runner::clean_text(info->stdout_bytes, {.keep_newline = true, .keep_tab = true});
        EXPECT_THAT(text, HasSubstr("Paired: yes"));
        EXPECT_THAT(text, HasSubstr("Connected: yes"));
    }
}

}  // namespace
}  // namespace settings::panes::bluetooth
