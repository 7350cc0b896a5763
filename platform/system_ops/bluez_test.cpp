/*
 * Tests the BlueZ layer at three levels. The first has no bus: it parses hand-written
 * GetManagedObjects JSON and checks the path functions. The second runs BusctlBluez against a
 * FakeRunner, checking the built command lines and the error sentences without starting a process.
 * The third runs the real busctl against a bluez5 dbus-mock on private buses and is skipped when
 * busctl or the buses are unavailable. The mocked suite shares one set of buses, one mock and one
 * adapter across its tests, so each test adds its own device with a fresh address and the tests
 * must not depend on one another's devices.
 */
#include "system_ops/bluez.hpp"

#include "cmd_runner/testing/fake_runner.hpp"
#include "system_ops/testing/fake_bluez.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/test_buses.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include <thread>

namespace system_ops::bluez {
namespace {

using cmd_runner::testing::FakeRunner;
using system_ops::testing::FakeBluez;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- Reading the object tree ----

// What bluetoothd answers on a laptop: the manager object, two adapters (hci10 listed first), a connected headset
// with a battery, a mouse nearby, and a device of the second adapter.
constexpr std::string_view laptop_tree = R"({"type":"a{oa{sa{sv}}}","data":[{
"/org/bluez":{"org.bluez.AgentManager1":{},"org.bluez.ProfileManager1":{}},
"/org/bluez/hci10":{"org.bluez.Adapter1":{"Address":{"type":"s","data":"00:1A:7D:DA:71:14"},
  "Powered":{"type":"b","data":false},"Discovering":{"type":"b","data":false}}},
"/org/bluez/hci2":{"org.freedesktop.DBus.Introspectable":{},"org.bluez.Adapter1":{
  "Address":{"type":"s","data":"00:1A:7D:DA:71:13"},"Powered":{"type":"b","data":true},
  "Discovering":{"type":"b","data":true}},"org.bluez.Media1":{}},
"/org/bluez/hci2/dev_00_1B_66_AA_BB_CC":{"org.bluez.Device1":{"Address":{"type":"s","data":"00:1b:66:aa:bb:cc"},
  "Name":{"type":"s","data":"WH-1000XM4"},"Alias":{"type":"s","data":"Sony Headphones"},
  "Icon":{"type":"s","data":"audio-headset"},"Paired":{"type":"b","data":true},"Trusted":{"type":"b","data":true},
  "Connected":{"type":"b","data":true},"RSSI":{"type":"n","data":-60},
  "ManufacturerData":{"type":"a{qv}","data":{"76":{"type":"ay","data":[16,5]}}}},
  "org.bluez.Battery1":{"Percentage":{"type":"y","data":70}},"org.bluez.MediaControl1":{}},
"/org/bluez/hci2/dev_00_1B_66_AA_BB_CC/sep1":{"org.bluez.MediaEndpoint1":{}},
"/org/bluez/hci2/dev_5C_F3_70_11_22_33":{"org.bluez.Device1":{"Address":{"type":"s","data":"5C:F3:70:11:22:33"},
  "Name":{"type":"s","data":"MX Master 3"},"Alias":{"type":"s","data":"MX Master 3"},
  "Icon":{"type":"s","data":"input-mouse"},"Paired":{"type":"b","data":false},
  "Trusted":{"type":"b","data":false},"Connected":{"type":"b","data":false},"RSSI":{"type":"n","data":-72}}},
"/org/bluez/hci10/dev_11_22_33_44_55_66":{"org.bluez.Device1":{"Address":{"type":"s","data":"11:22:33:44:55:66"},
  "Alias":{"type":"s","data":"Other adapter"}}}
}]})";

// The reply lists hci10 before hci2. Plain string order would keep hci10 first, so getting hci2
// first shows the adapters are sorted by number, which makes hci2 the default adapter.
TEST(BluezObjectsTest, OneReplyGivesAdaptersInNumberOrderAndEveryDevice)
{
    const auto tree = parse_managed_objects(laptop_tree);
    ASSERT_TRUE(tree.has_value()) << tree.error();
    // Adapter{.path = "/org/bluez/hci10"} relies on powered and discovering defaulting to false,
    // which matches the reply.
    EXPECT_THAT(tree->adapters, ElementsAre(Adapter{.path = "/org/bluez/hci2", .powered = true, .discovering = true},
                                            Adapter{.path = "/org/bluez/hci10"}));
    ASSERT_NE(tree->default_adapter(), nullptr);
    // The headset's lower-case address comes back upper-cased, and its Alias wins over its Name.
    // The mouse has no Battery1 interface, so its battery stays empty.
    EXPECT_THAT(tree->devices_of(*tree->default_adapter()),
                ElementsAre(BluetoothDevice{.path = "/org/bluez/hci2/dev_00_1B_66_AA_BB_CC",
                                            .address = "00:1B:66:AA:BB:CC",
                                            .name = "Sony Headphones",
                                            .icon = "audio-headset",
                                            .rssi = -60,
                                            .battery = 70,
                                            .paired = true,
                                            .trusted = true,
                                            .connected = true},
                            BluetoothDevice{.path = "/org/bluez/hci2/dev_5C_F3_70_11_22_33",
                                            .address = "5C:F3:70:11:22:33",
                                            .name = "MX Master 3",
                                            .icon = "input-mouse",
                                            .rssi = -72}));
    // There are three devices, not four: the sep1 endpoint below the headset and the manager
    // object are not devices. The hci10 device is missing from devices_of but kept in devices.
    EXPECT_EQ(tree->devices.size(), 3U);
    EXPECT_EQ(tree->devices.back().name, "Other adapter");
}

// One device entry of a reply, with the Device1 properties (JSON members) given.
std::string tree_with_device(std::string_view path, std::string_view device_properties, std::string_view extra = "")
{
    // Doubled braces are literal braces for fmt. The reply holds an hci0 adapter with no
    // properties and one object at `path`. `extra` follows the Device1 interface inside that
    // object, so it can add an interface such as Battery1.
    return fmt::format(R"({{"type":"a{{oa{{sa{{sv}}}}}}","data":[{{"/org/bluez/hci0":{{"org.bluez.Adapter1":{{}}}},)"
                       R"("{}":{{"org.bluez.Device1":{{{}}}{}}}}}]}})",
                       path, device_properties, extra);
}

TEST(BluezObjectsTest, NamesFromTheAirAreCleanedBoundedAndNeverEmpty)
{
    const std::string path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF";
    struct Case {
        std::string name;
        std::string properties;
        std::string expected_name;
    };
    const std::string long_name(300, 'x');
    // Traced results: the escape sequence, the U+202E override and the trailing newline go, which
    // leaves "Evil gnirts". 300 bytes are cut to 256. 255 'x' plus the two-byte é make 257 bytes,
    // and cutting at 256 would split the é, so only 255 remain. An alias that cleans to nothing
    // falls back to Name. With neither name, the upper-cased address is used.
    const std::vector<Case> cases = {
        {"escape codes and a bidi override", R"("Alias":{"type":"s","data":"\u001b[31mEvil\u202e gnirts\n"})",
         "Evil gnirts"},
        {"a name longer than 256 bytes", R"("Alias":{"type":"s","data":")" + long_name + R"("})",
         std::string(max_name_bytes, 'x')},
        {"cut on a character boundary", R"("Alias":{"type":"s","data":")" + std::string(255, 'x') + "\u00e9\"}",
         std::string(255, 'x')},
        {"an alias of control characters only falls back to the name",
         R"("Alias":{"type":"s","data":"\u0001\u0002"},"Name":{"type":"s","data":"Speaker"})", "Speaker"},
        {"no name at all shows the address", R"("Address":{"type":"s","data":"aa:bb:cc:dd:ee:ff"})",
         "AA:BB:CC:DD:EE:FF"},
        {"a property of another type counts as absent", R"("Alias":{"type":"as","data":["x"]})", "AA:BB:CC:DD:EE:FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = parse_managed_objects(tree_with_device(path, c.properties));
        ASSERT_TRUE(tree.has_value()) << tree.error();
        ASSERT_EQ(tree->devices.size(), 1U);
        EXPECT_EQ(tree->devices[0].name, c.expected_name);
        // Most cases give no Address property, yet the address still matches the object path.
        EXPECT_EQ(tree->devices[0].address, "AA:BB:CC:DD:EE:FF");
    }
}

TEST(BluezObjectsTest, ImplausibleValuesAndForeignObjectsAreLeftOut)
{
    // RSSI 127, a Paired property of string type, an icon behind an OSC title sequence, and a
    // battery of 255 are sent together. The checks below show how each one is dropped or cleaned.
    const auto odd = parse_managed_objects(tree_with_device(
        "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF",
        R"("RSSI":{"type":"n","data":127},"Paired":{"type":"s","data":"yes"},"Icon":{"type":"s","data":"\u001b]0;x\u0007audio-card"})",
        R"(,"org.bluez.Battery1":{"Percentage":{"type":"y","data":255}})"));
    ASSERT_TRUE(odd.has_value());
    ASSERT_EQ(odd->devices.size(), 1U);
    EXPECT_EQ(odd->devices[0].rssi, std::nullopt);     // the controller's "no reading"
    EXPECT_EQ(odd->devices[0].battery, std::nullopt);  // not a percentage
    EXPECT_FALSE(odd->devices[0].paired);
    EXPECT_EQ(odd->devices[0].icon, "audio-card");

    // These are a short address, a child object, a foreign root, an empty adapter element and
    // shell syntax after the address. Each reply still parses; only the device is dropped.
    for (const char* path : {"/org/bluez/hci0/dev_AA_BB", "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF/extra",
                             "/org/other/hci0/dev_AA_BB_CC_DD_EE_FF", "/org/bluez//dev_AA_BB_CC_DD_EE_FF",
                             "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF;reboot"}) {
        const auto tree = parse_managed_objects(tree_with_device(path, ""));
        ASSERT_TRUE(tree.has_value()) << path;
        EXPECT_TRUE(tree->devices.empty()) << path;
    }

    // None of these is a GetManagedObjects reply. busctl's own failure text and a data element
    // that is not an object both give the single error sentence.
    for (const char* bad : {"", "Call failed: Access denied", "[]", R"({"type":"a{oa{sa{sv}}}"})", R"({"data":[]})",
                            R"({"data":[[1,2]]})"}) {
        EXPECT_EQ(parse_managed_objects(bad).error(), "BlueZ answered without its object list") << bad;
    }
    // An empty tree is a valid reply with no adapter. Turning that into an error is left to the
    // caller.
    const auto empty = parse_managed_objects(R"({"type":"a{oa{sa{sv}}}","data":[{}]})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->default_adapter(), nullptr);
}

TEST(BluezPathTest, OnlyBluezDevicePathsAreDevices)
{
    // Lower-case hex is upper-cased in the built path, and five pairs are refused.
    EXPECT_EQ(device_path("hci0", "aa:bb:cc:dd:ee:ff"), "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF");
    EXPECT_EQ(device_path("hci0", "AA:BB:CC:DD:EE"), std::nullopt);
    EXPECT_EQ(address_of_path("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF"), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(adapter_of_path("/org/bluez/hci1/dev_AA_BB_CC_DD_EE_FF"), "/org/bluez/hci1");
    // is_device_path takes lower-case hex, while an adapter path or one with a trailing "/" is not
    // a device.
    EXPECT_TRUE(is_device_path("/org/bluez/hci0/dev_aa_bb_cc_dd_ee_ff"));
    EXPECT_TRUE(is_adapter_path("/org/bluez/hci0"));
    EXPECT_FALSE(is_adapter_path("/org/bluez/"));
    EXPECT_FALSE(is_adapter_path("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF"));
    for (const char* path : {"/", "/org", "/org/bluez/hci0", "/a_b/C9"}) {
        EXPECT_TRUE(is_object_path(path)) << path;
    }
    using namespace std::string_view_literals;
    // The sv literals keep the embedded NUL in "/org/\0x"; a const char* would end at "/org/",
    // which is invalid for another reason.
    for (const std::string_view bad : {""sv, "org/bluez"sv, "/org/"sv, "//org"sv, "/org//bluez"sv, "/org/blu-ez"sv,
                                       "/org/bluez.x"sv, "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF\n"sv, "/org/\0x"sv}) {
        EXPECT_FALSE(is_object_path(bad)) << bad;
    }
    // "--help" is the sort of text busctl would read as an option, and "; reboot" is shell syntax.
    // Both have to fail before a command line is built.
    for (const char* bad : {"", "--help", "AA:BB:CC:DD:EE:FF", "/org/bluez/hci0", "/org/bluez/hci0/dev_AA_BB",
                            "/org/bluez//dev_AA_BB_CC_DD_EE_FF", "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF/extra",
                            "/org/other/hci0/dev_AA_BB_CC_DD_EE_FF", "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_GG",
                            "/org/bluez/h-i/dev_AA_BB_CC_DD_EE_FF", "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF; reboot"}) {
        EXPECT_FALSE(is_device_path(bad)) << bad;
        EXPECT_EQ(adapter_of_path(bad), std::nullopt) << bad;
    }
}

// ---- busctl errors, without a bus ----

TEST(BusctlBluezTest, WhatIsNotADevicePathNeverReachesACommandLine)
{
    // The FakeRunner has no answer set, and the empty call list at the end shows that every call
    // here is refused in the backend.
    auto runner = std::make_shared<FakeRunner>();
    BusctlBluez bluez(runner);
    for (const char* bad :
         {"", "--help", "AA:BB:CC:DD:EE:FF", "/org/bluez/hci0", "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THAT(bluez.connect(bad).error(), HasSubstr("is not a Bluetooth device"));
        EXPECT_THAT(bluez.disconnect(bad).error(), HasSubstr("is not a Bluetooth device"));
        EXPECT_THAT(bluez.cancel_pairing(bad).error(), HasSubstr("is not a Bluetooth device"));
        EXPECT_THAT(bluez.set_trusted(bad, true).error(), HasSubstr("is not a Bluetooth device"));
        EXPECT_THAT(bluez.set_alias(bad, "x").error(), HasSubstr("is not a Bluetooth device"));
        EXPECT_THAT(bluez.forget(bad).error(), HasSubstr("is not a Bluetooth device"));
        const auto paired = bluez.pair(bad);
        EXPECT_EQ(paired.kind, PairResultKind::PairFailed);
        EXPECT_THAT(paired.error, HasSubstr("is not a Bluetooth device"));
    }
    const std::string path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF";
    // A multi-line alias and a 249-byte alias are refused before any command runs, as the empty
    // call list below confirms.
    EXPECT_FALSE(bluez.set_alias(path, "two\nlines").has_value());
    EXPECT_FALSE(bluez.set_alias(path, std::string(249, 'x')).has_value());
    EXPECT_TRUE(runner->calls().empty());
}

TEST(BusctlBluezTest, EveryCallIsBoundedAndItsFailureIsASentence)
{
    struct Case {
        std::string name;
        cmd_runner::Result answer;
        std::string error;
    };
    // Traced mappings: a missing org.bluez name, a missing busctl and a missing bus each mean the
    // service is not running. The runner's time-out means it is not answering. Of several lines
    // only the last is kept. Silence gives the exit status, and escape codes are stripped.
    const std::vector<Case> cases = {
        {"bluetoothd is not running",
         FakeRunner::exited(1, "", "Call failed: The name org.bluez was not provided by any .service files\n"),
         "the Bluetooth service is not running"},
        {"bluetoothd hangs", FakeRunner::failed(cmd_runner::ErrorKind::TimedOut, "busctl timed out after 7 s"),
         "the Bluetooth service is not answering"},
        {"no busctl", FakeRunner::failed(cmd_runner::ErrorKind::NotFound, "busctl not found"),
         "the Bluetooth service is not running"},
        {"no system bus", FakeRunner::exited(1, "", "Failed to connect to bus: No such file or directory\n"),
         "the Bluetooth service is not running"},
        {"a message of several lines", FakeRunner::exited(1, "", "Call failed: Traceback:\n  x\nKeyError: 'y'\n"),
         "KeyError: 'y'"},
        {"a silent failure", FakeRunner::exited(1), "busctl ended with exit status 1"},
        {"escape codes in a message", FakeRunner::exited(1, "", "Call failed: \x1b[1mBlocked\x1b[0m\n"), "Blocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<FakeRunner>([&](const cmd_runner::Command&) { return c.answer; });
        // With a 5 s limit, busctl gets --timeout=5000ms and the runner 7 s. busctl therefore
        // fails on its own first, and the runner only stops a busctl that hangs past that.
        BusctlBluez bluez(runner, {.time_limit = 5s});
        EXPECT_EQ(bluez.devices().error(), c.error);
        const auto calls = runner->calls();
        ASSERT_EQ(calls.size(), 1U);
        const auto& call = calls[0];
        EXPECT_EQ(call.program, "busctl");
        // "--" ends busctl's options, so no later argument can be read as an option. One
        // GetManagedObjects call reads the whole tree.
        EXPECT_THAT(call.args, ElementsAre("--system", "--json=short", "--timeout=5000ms", "--", "call", "org.bluez",
                                           "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"));
        EXPECT_EQ(call.time_limit, 7s);  // busctl's own time-out answers first
    }
}

// ---- The real busctl against a mocked BlueZ on a private system bus ----

// Counts the commands on their way to the real runner.
class CountingRunner final : public cmd_runner::Runner {
public:
    // Each command is counted and then run for real, so the test sees how many busctl processes a
    // call starts.
    cmd_runner::Result run(const cmd_runner::Command& command) override
    {
        ++runs;
        return cmd_runner::run(command);
    }
    std::expected<cmd_runner::AsyncCommand, cmd_runner::Error> spawn_prepared(cmd_runner::Command command) override
    {
        ++runs;
        return cmd_runner::spawn_prepared(std::move(command));
    }
    // Atomic, because the backend may run commands from several threads.
    std::atomic<int> runs = 0;
};

class MockedBluezTest : public ::testing::Test {
protected:
    // The buses and the mock start once for the suite. Any failure is stored in skip_reason_, and
    // SetUp turns it into a skip for every test instead of a failure.
    static void SetUpTestSuite()
    {
        if (!test_buses::have_program("busctl")) {
            skip_reason_ = "busctl is not installed";
            return;
        }
        auto buses = test_buses::PrivateBuses::start();
        if (!buses) {
            skip_reason_ = buses.error();
            return;
        }
        buses_ = std::move(*buses);
        auto mock = test_buses::DbusMock::start(*buses_, {.template_name = "bluez5", .bus_name = "org.bluez"});
        if (!mock) {
            skip_reason_ = mock.error();
            // The buses are dropped when the mock fails, so the suite holds nothing half-started.
            buses_.reset();
            return;
        }
        mock_ = std::move(*mock);
        // The one adapter, hci0, serves every test in the suite, so changes such as its power
        // state carry over from test to test.
        const auto adapter = mock_->call("/", "org.bluez.Mock.AddAdapter", {"hci0", "my-computer"});
        ASSERT_TRUE(adapter) << adapter.error();
    }

    static void TearDownTestSuite()
    {
        mock_.reset();
        buses_.reset();
    }

    void SetUp() override
    {
        if (!skip_reason_.empty()) {
            GTEST_SKIP() << skip_reason_;
        }
    }

    // Adds a device of its own to each test (an unpaired device named `name`) and answers its path.
    static std::string add_device(std::string_view name)
    {
        // next_device_ gives each device its own last byte: the first is 11:22:33:44:55:01, the
        // twenty-first 11:22:33:44:55:15. The name is passed quoted, and the mock reads backslash
        // escapes inside it; that is how DevicesAreReadInOneCall gets real control characters into
        // a name.
        const std::string address = fmt::format("11:22:33:44:55:{:02X}", next_device_++);
        const auto added = mock_->call("/", "org.bluez.Mock.AddDevice", {"hci0", address, fmt::format("'{}'", name)});
        EXPECT_TRUE(added) << added.error();
        // The address built above is always six hex pairs, so device_path always gives a value
        // here.
        return *device_path("hci0", address);
    }

    // Each call lists the devices anew, so a device forgotten in between is not found.
    static std::optional<BluetoothDevice> find(BusctlBluez& bluez, const std::string& path)
    {
        const auto listed = bluez.devices();
        EXPECT_TRUE(listed.has_value()) << listed.error();
        for (const auto& device : listed.value_or(std::vector<BluetoothDevice>{})) {
            if (device.path == path) {
                return device;
            }
        }
        return std::nullopt;
    }

    // What the real bluetoothctl says about a device ("Paired: yes" ...), cleaned of its colours; none when it is not
    // installed (the checks through it are then left out).
    static std::optional<std::string> bluetoothctl_info(const std::string& path)
    {
        if (!test_buses::have_program("bluetoothctl")) {
            return std::nullopt;
        }
        const auto out = cmd_runner::run({.program = "bluetoothctl", .args = {"info", *address_of_path(path)}});
        EXPECT_TRUE(out.has_value());
        // Newlines and tabs are kept so that lines like "Paired: yes" stay whole for the substring
        // checks.
        return out ? cmd_runner::clean_text(out->stdout_bytes, {.keep_newline = true, .keep_tab = true})
                   : std::string();
    }

    static inline std::unique_ptr<test_buses::PrivateBuses> buses_;
    static inline std::unique_ptr<test_buses::DbusMock> mock_;
    static inline std::string skip_reason_;
    static inline int next_device_ = 1;
};

TEST_F(MockedBluezTest, RadioGoesOffAndOn)
{
    // While the radio is off, start_scan fails with a sentence. Power is switched back on at the
    // end because later tests share this adapter.
    BusctlBluez bluez;
    ASSERT_TRUE(bluez.set_powered(false).has_value());
    EXPECT_EQ(bluez.is_powered(), false);
    EXPECT_EQ(bluez.start_scan().error(), "Bluetooth is off");
    ASSERT_TRUE(bluez.set_powered(true).has_value());
    EXPECT_EQ(bluez.is_powered(), true);
    EXPECT_THAT(mock_->log(), HasSubstr("Powered"));
}

TEST_F(MockedBluezTest, DiscoveryClearsTheFilterStartsAndStops)
{
    BusctlBluez bluez;
    ASSERT_TRUE(bluez.start_scan().has_value());
    EXPECT_EQ(bluez.is_scanning(), true);
    // A second start_scan while this backend is already looking succeeds. The log offsets check
    // that SetDiscoveryFilter came before StartDiscovery.
    EXPECT_TRUE(bluez.start_scan().has_value());  // already looking
    const std::string log = mock_->log();
    const auto filter = log.find("SetDiscoveryFilter");
    ASSERT_NE(filter, std::string::npos) << log;
    EXPECT_NE(log.find("StartDiscovery", filter), std::string::npos) << log;

    ASSERT_TRUE(bluez.stop_scan().has_value());
    EXPECT_EQ(bluez.is_scanning(), false);
    // With no discovery left, stop_scan still succeeds.
    EXPECT_TRUE(bluez.stop_scan().has_value());  // nothing to stop
}

TEST_F(MockedBluezTest, DiscoveryEndsAtItsLimitAndWithItsBackend)
{
    {
        // A 200 ms scan limit lets the timer end the discovery within the test. The callback must
        // then run exactly once.
        BusctlBluez bluez(cmd_runner::system_runner(), {.scan_limit = 200ms});
        std::atomic<int> ended = 0;
        bluez.on_discovery_end([&] { ++ended; });
        ASSERT_TRUE(bluez.start_scan().has_value());
        // The page hears of the end: it is told, not left to look.
        EXPECT_TRUE(test_buses::wait_until([&] { return ended.load() == 1; }));
        EXPECT_EQ(bluez.is_scanning(), false);
    }
    {
        // A discovery stopped on request is no end of its own.
        BusctlBluez bluez;
        std::atomic<int> ended = 0;
        bluez.on_discovery_end([&] { ++ended; });
        ASSERT_TRUE(bluez.start_scan().has_value());
        ASSERT_TRUE(bluez.stop_scan().has_value());
        EXPECT_EQ(ended.load(), 0);
    }
    {
        // Destroying the backend alone has to end its discovery. A fresh backend checks this:
        // is_scanning reports any client's discovery, so it sees no discovery left running.
        BusctlBluez bluez;
        ASSERT_TRUE(bluez.start_scan().has_value());
    }
    EXPECT_EQ(BusctlBluez().is_scanning(), false);
}

TEST_F(MockedBluezTest, DevicesAreReadInOneCall)
{
    // Devices from earlier tests stay in the mock, so the count is at least 21, not exactly 21. A
    // single run proves the whole list came from one busctl process.
    for (int i = 0; i < 20; ++i) {
        (void)add_device(fmt::format("Sensor {}", i));
    }
    const std::string odd = add_device("\\u001b[31mEvil\\u202e name");
    auto runner = std::make_shared<CountingRunner>();
    BusctlBluez bluez(runner);
    const auto listed = bluez.devices();
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_GE(listed->size(), 21U);
    EXPECT_EQ(runner->runs, 1);
    const auto found = std::ranges::find(*listed, odd, &BluetoothDevice::path);
    ASSERT_NE(found, listed->end());
    // The mock stored real control characters from the escaped name, and the listing cleans them
    // to "Evil name". The RSSI the mock gives is passed through unchanged.
    EXPECT_EQ(found->name, "Evil name");
    EXPECT_EQ(found->rssi, -79);
}

TEST_F(MockedBluezTest, PairingPairsThenConnects)
{
    const std::string path = add_device("Test Headset");
    BusctlBluez bluez;
    EXPECT_EQ(bluez.pair(path), PairOutcome{.kind = PairResultKind::PairedConnected});
    if (const auto info = bluetoothctl_info(path)) {
        EXPECT_THAT(*info, HasSubstr("Paired: yes"));
    }
    ASSERT_TRUE(find(bluez, path).has_value());
    EXPECT_TRUE(find(bluez, path)->paired);
    const std::string log = mock_->log();
    // "Connect" is searched for after the position of "Pair", so the log shows pairing happened
    // before connecting.
    EXPECT_NE(log.find("Connect", log.find("Pair")), std::string::npos) << log;

    const auto again = bluez.pair(path);
    // Pairing a paired device fails with BlueZ's own message, and the result is PairFailed rather
    // than a connect failure.
    EXPECT_EQ(again, (PairOutcome{.kind = PairResultKind::PairFailed, .error = "Device already paired"}));
}

TEST_F(MockedBluezTest, ConnectAndDisconnectReportBluezErrors)
{
    const std::string path = add_device("Speaker");
    BusctlBluez bluez;
    ASSERT_TRUE(bluez.connect(path).has_value());
    // BlueZ's messages come back as they are. cancel_pairing with no pairing under way succeeds.
    // An unknown device gives the backend's own sentence.
    EXPECT_EQ(bluez.connect(path).error(), "Already Connected");
    ASSERT_TRUE(bluez.disconnect(path).has_value());
    EXPECT_EQ(bluez.disconnect(path).error(), "Not Connected");
    EXPECT_TRUE(bluez.cancel_pairing(path).has_value());
    EXPECT_EQ(bluez.connect("/org/bluez/hci0/dev_00_00_00_00_00_99").error(), "the device is no longer available");
}

TEST_F(MockedBluezTest, TrustAndRenameChangeTheDevice)
{
    const std::string path = add_device("Keyboard");
    BusctlBluez bluez;
    ASSERT_TRUE(bluez.set_trusted(path, true).has_value());
    // An alias that looks like an option or a shell command is one argument and stays what it is.
    const std::string alias = "-x Desk keyboard; $(reboot)";
    ASSERT_TRUE(bluez.set_alias(path, alias).has_value());
    const auto device = find(bluez, path);
    ASSERT_TRUE(device.has_value());
    EXPECT_TRUE(device->trusted);
    EXPECT_EQ(device->name, alias);
    if (const auto info = bluetoothctl_info(path)) {
        EXPECT_THAT(*info, HasSubstr("Trusted: yes"));
        EXPECT_THAT(*info, HasSubstr("Alias: " + alias));
    }
    // Setting trusted to false is checked as well, so the property really follows the argument and
    // is not only ever set.
    ASSERT_TRUE(bluez.set_trusted(path, false).has_value());
    EXPECT_FALSE(find(bluez, path)->trusted);
}

TEST_F(MockedBluezTest, ForgetRemovesTheDevice)
{
    const std::string path = add_device("Old phone");
    BusctlBluez bluez;
    // After forgetting, the device is gone from the listing, and a second forget reports it as no
    // longer available.
    ASSERT_TRUE(bluez.forget(path).has_value());
    EXPECT_FALSE(find(bluez, path).has_value());
    EXPECT_EQ(bluez.forget(path).error(), "the device is no longer available");
}

// This test starts its own buses. With no mock, nobody owns org.bluez, which gives "not running".
// Once the mock runs with no adapter, reads and changes alike give "no adapter".
TEST(MockedBluezAbsentTest, NoServiceAndNoAdapterAreClearErrors)
{
    if (!test_buses::have_program("busctl")) {
        GTEST_SKIP() << "busctl is not installed";
    }
    auto buses = test_buses::PrivateBuses::start();
    if (!buses) {
        GTEST_SKIP() << buses.error();
    }
    BusctlBluez bluez;
    EXPECT_EQ(bluez.devices().error(), "the Bluetooth service is not running");
    EXPECT_EQ(bluez.start_scan().error(), "the Bluetooth service is not running");

    auto mock = test_buses::DbusMock::start(**buses, {.template_name = "bluez5", .bus_name = "org.bluez"});
    if (!mock) {
        GTEST_SKIP() << mock.error();
    }
    EXPECT_EQ(bluez.devices().error(), "no Bluetooth adapter was found");
    EXPECT_EQ(bluez.is_powered().error(), "no Bluetooth adapter was found");
    EXPECT_EQ(bluez.set_powered(true).error(), "no Bluetooth adapter was found");
}

// ScopedCurrent installs the fake for this scope, so the free functions reach it. set_devices then
// turns the listing into a failure.
TEST(FakeBluezTest, AnswersWhatItHolds)
{
    auto fake =
        std::make_shared<FakeBluez>(std::vector<BluetoothDevice>{{.path = "/org/bluez/hci0/dev_X", .paired = true}});
    const ScopedCurrent<BluezService> guard(fake);
    EXPECT_THAT(devices().value(), ElementsAre(BluetoothDevice{.path = "/org/bluez/hci0/dev_X", .paired = true}));
    fake->set_devices(std::unexpected(std::string("Bluetooth is off")));
    EXPECT_EQ(devices().error(), "Bluetooth is off");
}

TEST(FakeBluezTest, ChangesApplyToItsDevicesLikeBluez)
{
    const std::string headset = "/org/bluez/hci0/dev_00_1B_66_AA_BB_CC";
    const std::string mouse = "/org/bluez/hci0/dev_5C_F3_70_11_22_33";
    auto fake = std::make_shared<FakeBluez>(
        std::vector<BluetoothDevice>{{.path = headset, .address = "00:1B:66:AA:BB:CC", .name = "Headset"},
                                     {.path = mouse, .address = "5C:F3:70:11:22:33", .name = "Mouse", .paired = true}});
    const ScopedCurrent<BluezService> guard(fake);

    // The fake keeps BlueZ's rules: connecting needs a paired device, and pairing connects. A
    // second pair fails, and so does a second disconnect.
    EXPECT_FALSE(connect(headset).has_value());  // not paired
    EXPECT_EQ(pair(headset), PairOutcome{.kind = PairResultKind::PairedConnected});
    EXPECT_EQ(pair(headset).kind, PairResultKind::PairFailed);  // already paired
    EXPECT_TRUE(disconnect(headset).has_value());
    EXPECT_FALSE(disconnect(headset).has_value());  // not connected
    // A bare address works in place of a path.
    EXPECT_TRUE(set_trusted("5C:F3:70:11:22:33", true).has_value());
    EXPECT_TRUE(set_alias(mouse, "Desk mouse").has_value());
    EXPECT_TRUE(forget(headset).has_value());
    // After a forget, the device is gone; the second forget fails with a BlueZ-style message built
    // from the address.
    EXPECT_EQ(forget(headset).error(), "Device 00:1B:66:AA:BB:CC not available");
    EXPECT_THAT(
        devices().value(),
        ElementsAre(BluetoothDevice{
            .path = mouse, .address = "5C:F3:70:11:22:33", .name = "Desk mouse", .paired = true, .trusted = true}));

    EXPECT_TRUE(start_scan().has_value());
    EXPECT_EQ(is_scanning(), true);
    // Powering off also ends the scan, and start_scan fails until the radio is on again.
    EXPECT_TRUE(set_powered(false).has_value());
    EXPECT_EQ(is_powered(), false);
    EXPECT_EQ(is_scanning(), false);
    EXPECT_FALSE(start_scan().has_value());

    // set_failure makes later calls fail with the given text. calls() records each request by name
    // and argument.
    fake->set_failure("org.bluez.Error.NotReady");
    EXPECT_EQ(set_powered(true).error(), "org.bluez.Error.NotReady");
    EXPECT_EQ(fake->calls().back(), "set_powered true");
}

}  // namespace
}  // namespace system_ops::bluez
