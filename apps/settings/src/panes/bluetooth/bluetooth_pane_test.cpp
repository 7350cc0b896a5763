// The Bluetooth page in the headless window over the fake BlueZ service: what it shows with no adapter, with a
// device in each state, with details open, while loading and pairing; presses by pointer and keys; values changed
// in place, and the focus and the typed alias kept when the view is built again.
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "panes/bluetooth/test_support.hpp"

#include "cmd_runner/testing/noting_runner.hpp"
#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/platform.hpp"
#include "page_helpers/layout.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"
#include "system_ops/testing/fake_bluez.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace settings::panes::bluetooth {
namespace {

namespace cat = actions::catalogue;
using system_ops::testing::FakeBluez;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::headset_path;
using testing::immediate_workers;
using testing::ManualWorkers;
using testing::mouse_path;
using ::testing::Not;
using testing::phone_path;
using testing::sample_devices;

// The accessibility node with this id (none when there is none).

// The alias field of a device in the view (null when it is not shown).
const vorn_ui::TextInput* alias_input(const vorn_ui::Widget& root, const std::string& path)
{
    const auto* field = dynamic_cast<const vorn_ui::TextInput*>(&root);
    if (field != nullptr && field->id() == alias_field_id(path)) {
        return field;
    }
    for (const vorn_ui::Widget* child : root.children()) {
        if (const auto* found = alias_input(*child, path)) {
            return found;
        }
    }
    return nullptr;
}

// The page on the fake service, in a 1280×1000 headless window, with the contract read from a fake platform.
class BluetoothPaneTest : public panes::testing::PaneWindowTest<BluetoothPane> {
protected:
    void open(std::vector<BluetoothDevice> devices, bool powered = true, BluetoothWorkers workers = immediate_workers())
    {
        fake->set_devices(devices);
        fake->set_powered_state(powered);
        show(std::make_unique<BluetoothPane>(fake, std::move(workers),
                                             BluetoothSnapshot{.devices = std::move(devices), .powered = powered}),
             {1280, 1000});
    }

    std::shared_ptr<cat::testing::FakePlatform> platform = std::make_shared<cat::testing::FakePlatform>();
    cat::ScopedPlatform scoped{platform};
    std::shared_ptr<FakeBluez> fake = std::make_shared<FakeBluez>();
};

TEST_F(BluetoothPaneTest, NoAdapterShowsTheSwitchOffAndTheButtonsWithoutTheHint)
{
    fake->set_devices(std::unexpected(std::string("No Bluetooth adapter")));
    fake->set_powered_state(std::unexpected(std::string("No Bluetooth adapter")));
    ManualWorkers workers;
    show(std::make_unique<BluetoothPane>(fake, workers.workers()), {1280, 1000});
    // The first reading is on its way.
    EXPECT_TRUE(shows("Loading…"));
    auto toggle = node("settings.bluetooth.toggle");
    ASSERT_TRUE(toggle.has_value());
    EXPECT_THAT(toggle->value("states", nlohmann::ordered_json::array()), Contains("disabled"));

    ASSERT_EQ(workers.run_actions(), 1U);
    window->frame();
    EXPECT_FALSE(shows("Loading…"));
    EXPECT_TRUE(shows("Could not refresh devices: No Bluetooth adapter"));
    // No device was read: the list is not known to be empty.
    EXPECT_FALSE(shows("No devices found. Put a device in pairing mode, then start discovery."));
    const auto all = lines();
    for (const std::string_view expected : {"toggle Bluetooth = off", "button Find devices", "button Refresh"}) {
        EXPECT_THAT(all, Contains(HasSubstr(expected))) << expected << "\n" << ::testing::PrintToString(all);
    }
    toggle = node("settings.bluetooth.toggle");
    ASSERT_TRUE(toggle.has_value());
    EXPECT_THAT(toggle->value("states", nlohmann::ordered_json::array()), Not(Contains("disabled")));
    // The card's title and the switch beside it, above the buttons.
    const auto title = window->find_text_bounds("Bluetooth");
    const auto find = window->find_text_bounds("Find devices");
    ASSERT_TRUE(title && find);
    EXPECT_LT(title->y1, find->y0);
    // The switch is bound to the section's power action.
    EXPECT_THAT(pane->control_action_bindings(), Not(::testing::IsEmpty()));
}

TEST_F(BluetoothPaneTest, EveryDeviceShowsItsStateBatteryAndMainButton)
{
    auto devices = sample_devices();
    devices.push_back({.path = "/org/bluez/hci0/dev_AA_AA_AA_AA_AA_01",
                       .address = "AA:AA:AA:AA:AA:01",
                       .name = "Empty Keyboard",
                       .battery = 0,
                       .paired = true});
    open(devices);
    const auto all = lines();
    struct Row {
        std::string_view name;
        std::string_view caption;
        std::string main_id;
        std::string_view label;
    };
    const std::string keyboard = "/org/bluez/hci0/dev_AA_AA_AA_AA_AA_01";
    const std::vector<Row> rows = {
        {"Sony Headphones", "Connected · Battery 70%", main_button_id(headset_path, "disconnect"), "Disconnect"},
        {"MX Master 3", "Paired", main_button_id(mouse_path, "connect"), "Connect"},
        {"Pixel 7", "Nearby", main_button_id(phone_path, "pair"), "Pair"},
        {"Empty Keyboard", "Paired · Battery 0%", main_button_id(keyboard, "connect"), "Connect"}};
    for (const Row& row : rows) {
        EXPECT_TRUE(shows(row.name)) << row.name;
        EXPECT_THAT(all, Contains(std::string("label ") + std::string(row.caption))) << ::testing::PrintToString(all);
        const auto button = node(row.main_id);
        ASSERT_TRUE(button.has_value()) << row.main_id;
        EXPECT_EQ(button->value("label", std::string()), row.label);
        // The main button sits on the name's line, right of it.
        const auto name = window->find_text_bounds(row.name);
        ASSERT_TRUE(name.has_value());
        EXPECT_GT(button->at("bounds").at("x").get<double>(), name->x1);
    }
    EXPECT_FALSE(shows("Address"));  // no details open
    EXPECT_FALSE(shows("No devices found. Put a device in pairing mode, then start discovery."));
}

TEST_F(BluetoothPaneTest, DetailsOfAPairedAudioDeviceAndOfANearbyOne)
{
    open(sample_devices());
    click_control(device_control_id("details", headset_path));
    EXPECT_EQ(node(device_control_id("details", headset_path))->value("label", std::string()), "Less");
    for (const std::string_view text : std::initializer_list<std::string_view>{
             "Address", "00:1B:66:AA:BB:CC", "Signal", "-60 dBm", "Trust this device", trust_caption, "Rename",
             "Forget…", sound_caption}) {
        EXPECT_TRUE(shows(text)) << text;
    }
    const auto trust = node(device_control_id("trusted", headset_path));
    ASSERT_TRUE(trust.has_value());
    EXPECT_THAT(trust->value("states", nlohmann::ordered_json::array()), Contains("checked"));
    const vorn_ui::TextInput* alias = alias_input(*pane, headset_path);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->placeholder(), "Sony Headphones");
    EXPECT_EQ(alias->text(), "");

    // Another device's details close the first: one entry open at a time.
    click_control(device_control_id("details", phone_path));
    EXPECT_FALSE(shows("00:1B:66:AA:BB:CC"));
    for (const std::string_view text : {"A4:C1:38:00:00:01", "-71 dBm"}) {
        EXPECT_TRUE(shows(text)) << text;
    }
    // A nearby device can be neither trusted, renamed nor forgotten, and is no audio device.
    for (const std::string_view text :
         std::initializer_list<std::string_view>{"Trust this device", "Rename", "Forget…", sound_caption}) {
        EXPECT_FALSE(shows(text)) << text;
    }
    EXPECT_FALSE(node(device_control_id("forget", phone_path)).has_value());

    // The mouse's signal is not known: no signal line.
    click_control(device_control_id("details", mouse_path));
    EXPECT_TRUE(shows("5C:F3:70:11:22:33"));
    EXPECT_FALSE(shows("Signal"));
    EXPECT_TRUE(shows("Rename"));
}

// Devices are one list that holds only the entries in view, however many there are: the accessibility tree says the
// whole count, the keyboard reaches the last device from the first, and its details open in its entry with the focus
// staying on the button.
TEST_F(BluetoothPaneTest, ManyDevicesAreAListThatHoldsOnlyTheEntriesInView)
{
    std::vector<BluetoothDevice> devices;
    devices.reserve(300);
    for (int i = 0; i < 300; ++i) {
        devices.push_back({.path = fmt::format("/org/bluez/hci0/dev_00_00_00_00_{:02X}_{:02X}", i / 256, i % 256),
                           .address = fmt::format("00:00:00:00:{:02X}:{:02X}", i / 256, i % 256),
                           .name = fmt::format("Device {:03}", i),
                           .paired = true});
    }
    open(devices);
    const auto list = node("bluetooth.devices");
    ASSERT_TRUE(list.has_value()) << ::testing::PrintToString(lines());
    EXPECT_EQ(list->value("items", 0), 300);
    const auto* lazy = panes::testing::find_control<vorn_ui::LazyList>(*pane, "bluetooth.devices");
    ASSERT_NE(lazy, nullptr);
    EXPECT_LT(lazy->built_count(), 300U / 2) << "the entries out of view are not built";

    const std::string& last = devices.back().path;
    focus(main_button_id(devices.front().path, "connect"));
    window->key(vorn_ui::Key::End);
    window->frame();
    const auto* item = dynamic_cast<const vorn_ui::ListItem*>(window->focused());
    ASSERT_NE(item, nullptr) << panes::testing::focused_id(*window);
    EXPECT_EQ(item->id(), bluetooth_device_key(last));
    window->tab();
    window->tab();
    ASSERT_EQ(panes::testing::focused_id(*window), device_control_id("details", last));
    const auto builds = pane->view_builds();
    window->key(vorn_ui::Key::Space);
    window->frame();
    window->frame();
    EXPECT_THAT(lines(), Contains(HasSubstr(devices.back().address)));
    EXPECT_EQ(node(device_control_id("details", last))->value("label", std::string()), "Less");
    EXPECT_EQ(panes::testing::focused_id(*window), device_control_id("details", last));
    EXPECT_EQ(pane->view_builds(), builds) << "the entry opened in its list";
}

TEST_F(BluetoothPaneTest, PairingShowsCancelUntilItEndsAndKeepsTheFocusOnTheDevicesMainButton)
{
    ManualWorkers workers;
    open(sample_devices(), true, workers.workers());
    focus(main_button_id(phone_path, "pair"));
    window->key(vorn_ui::Key::Enter);
    // The pairing waits on its worker: the main button is "Cancel pairing", and still has the focus.
    const std::string cancel = main_button_id(phone_path, "cancel");
    EXPECT_EQ(node(cancel)->value("label", std::string()), "Cancel pairing");
    EXPECT_EQ(panes::testing::focused_id(*window), cancel);
    EXPECT_TRUE(shows("Pairing Pixel 7… Security prompts appear in system UI."));

    ASSERT_EQ(workers.run_pairing(), 1U);
    window->frame();
    EXPECT_TRUE(shows("Pixel 7 is paired and connected."));
    const std::string disconnect = main_button_id(phone_path, "disconnect");
    EXPECT_EQ(node(disconnect)->value("label", std::string()), "Disconnect");
    EXPECT_EQ(panes::testing::focused_id(*window), disconnect);
    EXPECT_THAT(lines(), Contains("label Connected"));
}

// "Pair" on another device while one is being paired is refused on that device's row, in the words the automation
// answer uses, heard by a screen reader as it appears and with the button it answers; the sentence goes when the
// running pairing has ended, and the same button then pairs the device.
TEST_F(BluetoothPaneTest, PairWhileAnotherDeviceIsBeingPairedIsRefusedOnItsRow)
{
    const std::string keyboard = "/org/bluez/hci0/dev_A4_C1_38_00_00_02";
    auto devices = sample_devices();
    devices.push_back({.path = keyboard, .address = "A4:C1:38:00:00:02", .name = "K380", .icon = "input-keyboard"});
    ManualWorkers workers;
    open(devices, true, workers.workers());
    focus(main_button_id(phone_path, "pair"));
    window->key(vorn_ui::Key::Enter);
    window->frame();
    ASSERT_TRUE(node(main_button_id(phone_path, "cancel")).has_value());

    const std::string pair = main_button_id(keyboard, "pair");
    focus(pair);
    window->key(vorn_ui::Key::Enter);
    window->frame();
    const std::string sentence = "Could not pair K380: another device is being paired.";
    ASSERT_TRUE(shows(sentence)) << ::testing::PrintToString(lines());
    EXPECT_EQ(workers.waiting_pairings(), 1U) << "nothing started for it";
    EXPECT_EQ(panes::testing::focused_id(*window), pair);
    // In the device's own row, below its button.
    const auto find =
        [](auto& self, const nlohmann::ordered_json& at,
           const std::function<bool(const nlohmann::ordered_json&)>& wanted) -> std::optional<nlohmann::ordered_json> {
        if (wanted(at)) {
            return at;
        }
        for (const auto& child : at.value("children", nlohmann::ordered_json::array())) {
            if (auto found = self(self, child, wanted)) {
                return found;
            }
        }
        return std::nullopt;
    };
    const auto row = find(find, window->accessibility_json(), [&](const nlohmann::ordered_json& at) {
        return at.value("role", std::string()) == "list_item" &&
               find(find, at, [&](const nlohmann::ordered_json& in) { return in.value("id", std::string()) == pair; });
    });
    ASSERT_TRUE(row.has_value());
    const auto notice = find(
        find, *row, [&](const nlohmann::ordered_json& at) { return at.value("label", std::string()) == sentence; });
    ASSERT_TRUE(notice.has_value()) << row->dump(1);
    EXPECT_EQ(notice->value("live", std::string()), "assertive");
    EXPECT_EQ(notice->value("describes", nlohmann::ordered_json::array()), nlohmann::ordered_json::array({pair}));
    EXPECT_GT(window->find_text_bounds(sentence)->y0, node(pair)->at("bounds").at("y").get<double>());

    ASSERT_EQ(workers.run_pairing(), 1U);
    window->frame();
    EXPECT_TRUE(shows("Pixel 7 is paired and connected."));
    EXPECT_FALSE(shows(sentence));
    focus(pair);
    window->key(vorn_ui::Key::Enter);
    window->frame();
    EXPECT_TRUE(node(main_button_id(keyboard, "cancel")).has_value());
    EXPECT_EQ(workers.waiting_pairings(), 1U);
}

TEST_F(BluetoothPaneTest, DiscoveryAndDeviceChangesAreShownInPlace)
{
    open({});
    const auto builds = pane->view_builds();
    EXPECT_TRUE(shows("No devices found. Put a device in pairing mode, then start discovery."));
    focus(scan_button_id);
    window->key(vorn_ui::Key::Space);
    window->frame();
    EXPECT_THAT(fake->calls(), Contains("start_scan"));
    EXPECT_TRUE(shows("Stop discovery"));
    EXPECT_TRUE(shows("Looking for nearby devices…"));
    EXPECT_TRUE(shows("Discovery started. Use Refresh as devices wake up."));
    EXPECT_EQ(panes::testing::focused_id(*window), scan_button_id);

    // A device wakes up: its entry appears, and the focus stays on the discovery button.
    auto devices = sample_devices();
    fake->set_devices(std::vector<BluetoothDevice>{devices[2]});
    click_control(refresh_button_id);
    focus(scan_button_id);
    EXPECT_TRUE(shows("Pixel 7"));
    EXPECT_FALSE(shows("Looking for nearby devices…"));
    const auto with_phone = pane->view_builds();
    EXPECT_GT(with_phone, builds);

    // Its name, signal and battery change: the same view shows the new values, and the focus has not moved.
    devices[2].name = "Pixel 7 Pro";
    devices[2].battery = 55;
    fake->set_devices(std::vector<BluetoothDevice>{devices[2]});
    doc.put_bool(refresh_key, true);
    window->frame();
    EXPECT_TRUE(shows("Pixel 7 Pro"));
    EXPECT_TRUE(shows("Nearby · Battery 55%"));
    EXPECT_EQ(pane->view_builds(), with_phone);
    EXPECT_EQ(panes::testing::focused_id(*window), scan_button_id);
}

TEST_F(BluetoothPaneTest, FocusSurvivesAChange)
{
    open(sample_devices());
    const auto builds = pane->view_builds();
    focus(power_toggle_widget_id);
    EXPECT_EQ(panes::testing::next_in_focus_order(*window, power_toggle_widget_id), scan_button_id);
    window->key(vorn_ui::Key::Space);
    window->frame();
    EXPECT_THAT(fake->calls(), Contains("set_powered false"));
    EXPECT_TRUE(shows("Bluetooth is off."));  // the status line is new: the view was built again
    EXPECT_GT(pane->view_builds(), builds);
    EXPECT_EQ(panes::testing::focused_id(*window), power_toggle_widget_id);
    EXPECT_THAT(lines(), Contains(::testing::StartsWith("toggle Bluetooth = off")));

    window->key(vorn_ui::Key::Space);
    window->frame();
    EXPECT_TRUE(shows("Bluetooth is on."));
    EXPECT_EQ(panes::testing::focused_id(*window), power_toggle_widget_id);
    EXPECT_THAT(lines(), Contains(::testing::StartsWith("toggle Bluetooth = on")));
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), scan_button_id);
}

TEST_F(BluetoothPaneTest, TheTypedAliasSurvivesARebuildAndRenameSendsIt)
{
    open(sample_devices());
    click_control(device_control_id("details", mouse_path));
    const vorn_ui::TextInput* input = alias_input(*pane, mouse_path);
    ASSERT_NE(input, nullptr);
    const auto [x, y] = centre(input->get_rect());
    window->click(x, y);
    window->type("  Desk mouse ");
    EXPECT_EQ(panes::testing::focused_id(*window), alias_field_id(mouse_path));

    // A device appears meanwhile: the entries are built again, the alias field with what was typed, still focused.
    auto devices = sample_devices();
    devices.push_back(
        {.path = "/org/bluez/hci0/dev_AA_AA_AA_AA_AA_02", .address = "AA:AA:AA:AA:AA:02", .name = "Speaker"});
    fake->set_devices(devices);
    doc.put_bool(refresh_key, true);
    window->frame();
    EXPECT_NE(alias_input(*pane, mouse_path), input) << "the entry was built again";
    EXPECT_TRUE(shows("Speaker"));
    EXPECT_EQ(panes::testing::focused_id(*window), alias_field_id(mouse_path));
    window->type("2");
    EXPECT_TRUE(shows("  Desk mouse 2"));

    click_control(device_control_id("rename", mouse_path));
    EXPECT_THAT(fake->calls(), Contains("set_alias " + mouse_path + " Desk mouse 2"));
    EXPECT_TRUE(shows("Renamed device to Desk mouse 2."));
}

TEST_F(BluetoothPaneTest, ForgetAsksOnceThenRemovesTheDevice)
{
    open(sample_devices());
    click_control(device_control_id("details", mouse_path));
    click_control(device_control_id("forget", mouse_path));
    EXPECT_EQ(node(device_control_id("forget", mouse_path))->value("label", std::string()), "Confirm forget");
    EXPECT_TRUE(shows("Forget MX Master 3? This removes its bond and keys."));
    EXPECT_THAT(fake->calls(), Not(Contains("forget " + mouse_path)));

    click_control(device_control_id("forget", mouse_path));
    EXPECT_THAT(fake->calls(), Contains("forget " + mouse_path));
    EXPECT_TRUE(shows("Forgot MX Master 3. Pair it again to reconnect."));
    EXPECT_FALSE(node(device_control_id("details", mouse_path)).has_value());
    EXPECT_TRUE(shows("Sony Headphones"));
}

TEST_F(BluetoothPaneTest, TrustSwitchAndConnectReachTheBackend)
{
    open(sample_devices());
    click_control(device_control_id("details", mouse_path));
    click_control(device_control_id("trusted", mouse_path));
    window->frame();
    EXPECT_THAT(fake->calls(), Contains("set_trusted " + mouse_path + " true"));
    EXPECT_TRUE(shows("MX Master 3 is now trusted."));

    fake->set_failure("org.bluez.Error.Failed: Page Timeout");
    click_control(main_button_id(mouse_path, "connect"));
    EXPECT_TRUE(
        shows("Could not connect MX Master 3: org.bluez.Error.Failed: Page Timeout Check that it is awake "
              "and in range, then retry."));
    EXPECT_EQ(node(main_button_id(mouse_path, "connect"))->value("label", std::string()), "Connect");
}

// A reading of the devices that failed is said under the action row, in the page's sentence with the stack's error
// made one safe line, also when Bluetooth cannot be used at all (no service, no adapter): then nothing is said above
// the card, and the switch and discovery that cannot act are disabled. No list was read, so there is no hint to put a
// device in pairing mode; Refresh stays to look again, and a reading that works takes the sentence away.
TEST_F(BluetoothPaneTest, AFailedReadingIsSaidUnderTheActionRowAlsoWhenBluetoothIsMissing)
{
    struct Case {
        std::string error;
        std::string sentence;
        bool unusable;
    };
    const std::vector<Case> cases = {
        {std::string(system_ops::bluez::service_not_running),
         "Could not refresh devices: the Bluetooth service is not running", true},
        {std::string(system_ops::bluez::no_adapter_found), "Could not refresh devices: no Bluetooth adapter was found",
         true},
        {"org.bluez.Error.Failed:\n\x1b[1mInput/output error\x1b[0m\x07\r\n",
         "Could not refresh devices: org.bluez.Error.Failed: Input/output error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        doc = page_doc::Document();
        fake = std::make_shared<FakeBluez>(std::unexpected(c.error));
        fake->set_powered_state(std::unexpected(c.error));
        show(std::make_unique<BluetoothPane>(fake, immediate_workers()), {1280, 1000});
        window->frame();
        const auto said = window->find_text_bounds(c.sentence);
        const auto find = window->find_text_bounds("Find devices");
        const auto all = lines();
        EXPECT_EQ(std::ranges::count_if(all, [&](const std::string& line) { return line.contains(c.sentence); }), 1)
            << "said once\n"
            << ::testing::PrintToString(all);
        ASSERT_TRUE(said.has_value()) << ::testing::PrintToString(lines());
        ASSERT_TRUE(find.has_value());
        EXPECT_GT(said->y0, find->y1) << "under the action row";
        EXPECT_FALSE(node(page_helpers::kServiceNoticeId).has_value()) << "nothing above the card";
        EXPECT_FALSE(
            shows("Bluetooth settings need the Bluetooth service (BlueZ), which is not running on this "
                  "computer."));
        EXPECT_FALSE(shows("No devices found. Put a device in pairing mode, then start discovery."));
        const auto disabled = [&](std::string_view id) {
            const auto control = node(id);
            return control.has_value() &&
                   ::testing::Value(control->value("states", nlohmann::ordered_json::array()), Contains("disabled"));
        };
        EXPECT_EQ(disabled(power_toggle_id), c.unusable);
        EXPECT_TRUE(disabled(scan_button_id)) << "nothing to discover with: no radio, or one not read as on";
        EXPECT_THAT(node(refresh_button_id)->value("states", nlohmann::ordered_json::array()),
                    Not(Contains("disabled")));

        // The service comes back: Refresh reads it, and the sentence goes.
        fake->set_devices(sample_devices());
        fake->set_powered_state(true);
        click_control(refresh_button_id);
        window->frame();
        EXPECT_FALSE(shows(c.sentence));
        EXPECT_TRUE(shows("Pixel 7"));
    }
}

// "No devices found" is said of a list that was read and is empty, never of one no reading gave: not under the
// failed reading, not alone after a failed power change. A list read empty before keeps its hint through a reading
// that fails, as it keeps its devices.
TEST_F(BluetoothPaneTest, TheHintIsShownOnlyForAListThatWasReadAndIsEmpty)
{
    const std::string hint = "No devices found. Put a device in pairing mode, then start discovery.";
    const std::string failed = "org.bluez.Error.Failed: Input/output error";
    struct Case {
        std::string name;
        bool first_read;  // whether the first reading found the (empty) list
        std::function<void()> then;
        std::string said;
        bool hint;
    };
    const std::vector<Case> cases = {
        {"a first reading that failed", false, [] {}, "Could not refresh devices: " + failed, false},
        {"a power change that failed after it", false,
         [&] {
             fake->set_failure(failed);
             click_control(power_toggle_id);
         },
         "Could not change Bluetooth power: " + failed, false},
        {"a refresh that read an empty list after it", false,
         [&] {
             fake->set_devices(std::vector<BluetoothDevice>{});
             click_control(refresh_button_id);
         },
         "", true},
        {"a refresh that failed after an empty list was read", true,
         [&] {
             fake->set_devices(std::unexpected(failed));
             click_control(refresh_button_id);
         },
         "Could not refresh devices: " + failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc = page_doc::Document();
        fake = c.first_read ? std::make_shared<FakeBluez>(std::vector<BluetoothDevice>{})
                            : std::make_shared<FakeBluez>(std::unexpected(failed));
        fake->set_powered_state(true);
        show(std::make_unique<BluetoothPane>(fake, immediate_workers()), {1280, 1000});
        window->frame();
        c.then();
        window->frame();
        if (!c.said.empty()) {
            EXPECT_TRUE(shows(c.said)) << ::testing::PrintToString(lines());
        }
        EXPECT_EQ(shows(hint), c.hint) << ::testing::PrintToString(lines());
    }
}

// A device's buttons write their presses: its entry requires the actions of the device's resource they stand for, as
// the published tree offers them in the state it saw (the tree's headset is still disconnected while the page reads
// it connected). A device the tree has not seen yet requires nothing and stops nothing.
TEST_F(BluetoothPaneTest, DeviceButtonsRequireTheActionsOfTheDevicesResource)
{
    auto published = sample_devices();
    published[0].connected = false;
    published.pop_back();  // the phone is not in the tree yet
    platform->bluetooth = published;
    const cat::BindingAudit audit;
    open(sample_devices());
    const auto device = [](const std::string& path, std::string_view action) {
        return fmt::format("settings.bluetooth-device:{}#{}", path, action);
    };
    const std::vector<std::string> asked = audit.asked();
    EXPECT_THAT(asked, ::testing::IsSupersetOf(std::vector<std::string>{
                           device(headset_path, "connect"), device(headset_path, "forget"),
                           device(mouse_path, "connect"), device(mouse_path, "forget"),
                           "settings.section:bluetooth#scan", "settings.section:bluetooth#refresh"}));
    EXPECT_THAT(asked, Not(Contains(HasSubstr(phone_path))));
    EXPECT_TRUE(shows("Pixel 7"));
}

// While the radio is off nothing can be paired or connected: the devices stay listed with their buttons disabled,
// and a power toggle that fails says so, not that the devices could not be read.
TEST_F(BluetoothPaneTest, ARadioThatIsOffDisablesPairAndConnect)
{
    open(sample_devices(), false);
    const auto disabled = [&](const std::string& id) {
        const auto control = node(id);
        if (!control) {
            return false;
        }
        const auto states = control->value("states", nlohmann::ordered_json::array());
        return std::ranges::find(states, nlohmann::ordered_json("disabled")) != states.end();
    };
    EXPECT_TRUE(disabled(main_button_id(phone_path, "pair")));
    EXPECT_TRUE(disabled(main_button_id(mouse_path, "connect")));
    EXPECT_TRUE(disabled(std::string(scan_button_id)));
    click_control(main_button_id(phone_path, "pair"));
    EXPECT_THAT(fake->calls(), Not(Contains("pair " + phone_path)));

    click_control(power_toggle_id);
    window->frame();
    EXPECT_FALSE(disabled(main_button_id(phone_path, "pair")));
    EXPECT_FALSE(disabled(main_button_id(mouse_path, "connect")));
    click_control(main_button_id(phone_path, "pair"));
    EXPECT_THAT(fake->calls(), Contains("pair " + phone_path));

    fake->set_failure("org.bluez.Error.Blocked");
    fake->set_devices(std::unexpected(std::string("org.bluez.Error.Blocked")));
    click_control(power_toggle_id);
    window->frame();
    EXPECT_TRUE(shows("Could not change Bluetooth power: org.bluez.Error.Blocked"));
    EXPECT_FALSE(shows("Could not refresh devices: org.bluez.Error.Blocked"));
}

// A discovery that ends by itself (BlueZ's time limit) puts "Find devices" back without a press.
TEST_F(BluetoothPaneTest, StopDiscoveryEndsWhenDiscoveryEndsByItself)
{
    open({});
    click_control(scan_button_id);
    window->frame();
    ASSERT_TRUE(shows("Stop discovery"));
    fake->end_discovery();
    window->frame();
    EXPECT_TRUE(shows("Find devices"));
    EXPECT_FALSE(shows("Stop discovery"));
    EXPECT_TRUE(shows(discovery_ended_text));
    EXPECT_TRUE(shows("No devices found. Put a device in pairing mode, then start discovery."));
    click_control(scan_button_id);
    window->frame();
    EXPECT_TRUE(shows("Stop discovery")) << "a press starts a new one";
}

// A bluetoothd that does not answer, over the real busctl backend: busctl (first in PATH) never ends until the runner
// stops it, or ends with its own call's time-out. The first reading ends at that first call: the page stops saying
// "Loading…", says the read failed under its action row with the time-out as its error, and asks busctl nothing more
// for that reading. Only the busctl that never ends meets a shortened time limit, the limit being what it tests; the
// one that answers gets the program's own.
class BluetoothPaneHungToolTest : public panes::testing::PaneWindowTest<BluetoothPane, system_ops::testing::FakeTools> {
protected:
    std::shared_ptr<cat::testing::FakePlatform> platform = std::make_shared<cat::testing::FakePlatform>();
    cat::ScopedPlatform scoped{platform};
};

TEST_F(BluetoothPaneHungToolTest, AFirstReadThatTimesOutIsSaidAndAsksNothingMore)
{
    using namespace std::chrono_literals;
    const std::string go = (dir_ / "go").string();
    struct Case {
        std::string_view name;
        system_ops::testing::Answer busctl;
        std::chrono::milliseconds time_limit;
        std::string_view error;
    };
    const Case cases[] = {
        {"busctl never ends",
         {.args = "*", .shell = "while [ ! -e '" + go + "' ]; do sleep 0.05; done"},
         1s,
         system_ops::bluez::service_not_answering},
        {"busctl's own call runs out of time",
         {.args = "*", .err = "Call failed: Connection timed out\n", .code = 1},
         system_ops::bluez::BusctlBluez::Options{}.time_limit,
         "Connection timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ / "calls.log");
        tool("busctl", {c.busctl});
        ManualWorkers workers;
        const auto asked = std::make_shared<cmd_runner::testing::NotingRunner>();
        show(std::make_unique<BluetoothPane>(
                 std::make_shared<system_ops::bluez::BusctlBluez>(
                     asked, system_ops::bluez::BusctlBluez::Options{.time_limit = c.time_limit}),
                 workers.workers()),
             {1280, 1000});
        EXPECT_TRUE(shows("Loading…"));

        ASSERT_EQ(workers.run_actions(), 1U);  // the first reading, which ends at busctl's first time-out
        window->frame();
        EXPECT_FALSE(shows("Loading…"));
        const std::string sentence = fmt::format("Could not refresh devices: {}", c.error);
        EXPECT_EQ(pane->model().status_text(), sentence);
        EXPECT_TRUE(shows(sentence)) << ::testing::PrintToString(lines());
        EXPECT_EQ(asked->programs(), std::vector<std::string>{"busctl"}) << "nothing was asked after the time-out";
        EXPECT_EQ(workers.run_actions(), 0U);
        close();
    }
    write(dir_ / "go", "");
}

}  // namespace
}  // namespace settings::panes::bluetooth
