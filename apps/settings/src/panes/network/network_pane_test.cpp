// The Network page in the headless window over the fake machine: what it shows with no NetworkManager, with Wi-Fi
// on and networks in range, with a wired link, behind a captive portal and with diagnostics; the password field of
// a secured network typed into and joined with; values changed in place and the focus kept when the view is built
// again.
#include "panes/network/network_pane.hpp"
#include "panes/network/test_support.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"
#include "system_ops/network.hpp"
#include "system_ops/network_connections.hpp"
#include "system_ops/testing/fake_network_backends.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/temp_dir.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace settings::panes::network {
namespace {

namespace cat = actions::catalogue;
using system_ops::testing::FakeNetwork;
using testing::FakeMachine;
using ::testing::HasSubstr;
using testing::immediate_workers;
using testing::ManualWorkers;
using ::testing::Not;
using testing::sample_networks;

class NetworkPaneTest : public panes::testing::PaneWindowTest<NetworkPane> {
protected:
    // Builds the pane over the fake machine's backend in a tall 1280×2200 window and draws one
    // frame before returning. With the default immediate_workers, the first reading is already
    // shown when open() returns. Tests that need to hold the reading pass ManualWorkers instead
    // and run it themselves.
    void open(NetworkWorkers workers = immediate_workers())
    {
        show(std::make_unique<NetworkPane>(machine.backend(), std::move(workers)), {1280, 2200});
        window->frame();
    }

    void click_control(std::string_view id)
    {
        // One frame after the click lets the pane see the press and rebuild before the test looks.
        // A click that starts backend work still needs a second frame to show that work's answer,
        // which is why many tests add one.
        PaneWindowTest::click_control(id);
        window->frame();
    }
    // Chooses `choice` from the drop-down with the keyboard.
    void choose(std::string_view id, std::string_view choice)
    {
        // A missing control fails here and prints every accessibility line, so the test output
        // shows what the page did contain.
        const auto found = node(id);
        ASSERT_TRUE(found.has_value()) << id << "\n" << ::testing::PrintToString(lines());
        ASSERT_TRUE(panes::testing::focus_control(*window, id)) << id;
        // Only a vorn_ui::Dropdown has choices(). A label that finds another kind of widget fails
        // here rather than being stepped through blindly.
        const auto* list = dynamic_cast<const vorn_ui::Dropdown*>(widget_labelled(id));
        ASSERT_NE(list, nullptr) << id;
        // The index is the choice's position in the list. When the choice is absent, find returns
        // end, so the index equals the size and the next assertion fails. Example: choosing the
        // second of three choices gives index 1, so one Down follows Home.
        const auto index = std::ranges::find(list->choices(), choice) - list->choices().begin();
        ASSERT_LT(static_cast<std::size_t>(index), list->choices().size()) << choice;
        window->key(vorn_ui::Key::Down);  // opens the list
        // Home moves to the first entry, so the count of Downs does not depend on which entry was
        // selected before.
        window->key(vorn_ui::Key::Home);
        for (std::ptrdiff_t i = 0; i < index; ++i) {
            window->key(vorn_ui::Key::Down);
        }
        // Enter commits the highlighted entry. The frame lets the pane read the new value from the
        // document.
        window->key(vorn_ui::Key::Enter);
        window->frame();
    }
    // The widget of the page whose label is `label` (null when there is none).
    [[nodiscard]] const vorn_ui::Widget* widget_labelled(std::string_view label) const
    {
        // Searches the pane's own widget tree by label. Hotspot tests rely on the null result to
        // tell that the QR code is gone.
        return ::settings::panes::testing::find_control<vorn_ui::Widget>(*pane, label);
    }
    void expect_in_no_line(std::string_view secret) const
    {
        // The secret is checked in two places: in every accessibility line, and through shows() on
        // what the window drew. A secret that leaks through either one fails.
        for (const auto& line : lines()) {
            EXPECT_THAT(line, Not(HasSubstr(secret)));
        }
        EXPECT_FALSE(shows(secret)) << secret;
    }

    // Declared before scoped, so the fake exists when ScopedPlatform takes it. The fake stays
    // installed for the whole lifetime of the fixture.
    std::shared_ptr<cat::testing::FakePlatform> platform = std::make_shared<cat::testing::FakePlatform>();
    cat::ScopedPlatform scoped{platform};
    // Tests edit its state before open(). The loop tests reassign it to start each case from an
    // empty machine.
    FakeMachine machine;
};

// Without NetworkManager the page says so once, at the top, in a sentence the user can act on: no value it could not
// read (no "Not connected", no switch showing on or off), no control that would act on it, and nmcli's own words
// nowhere on the page.
TEST_F(NetworkPaneTest, WithoutNetworkManagerThePageSaysWhatItCouldNotRead)
{
    // Each case pairs the tool's raw error with the one sentence the page must show in its place.
    struct Case {
        std::string_view raw;
        std::string_view sentence;
    };
    // Both raw texts about a connection that failed lead to the "not running" sentence. Only
    // "nmcli not found" leads to "not installed".
    const Case cases[] = {
        {"Could not create NMClient object: Could not connect: No such file or directory.",
         "Network settings need NetworkManager, which is not running on this computer."},
        {"NetworkManager is not running.",
         "Network settings need NetworkManager, which is not running on this computer."},
        {"nmcli not found", "Network settings need NetworkManager, which is not installed on this computer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        // A new machine per case, then stopped with the raw text before the page opens, so the
        // first reading fails.
        machine = FakeMachine{};
        machine.stop(std::string(c.raw));
        // The reading is held in the workers, so the Loading state can be checked before any
        // answer exists.
        ManualWorkers workers;
        open(workers.workers());
        EXPECT_TRUE(shows("Loading…"));
        EXPECT_FALSE(node(wifi_toggle_id).has_value()) << "no switch acts before the machine is read";

        // Exactly one action is queued, the first reading. Running it delivers the failure to the
        // page.
        ASSERT_EQ(workers.run_actions(), 1U);
        window->frame();
        EXPECT_FALSE(shows("Loading…"));
        ASSERT_TRUE(shows(c.sentence));
        // A larger y0 is lower on the page. Every section heading must start below the sentence.
        const auto sentence = window->find_text_bounds(c.sentence);
        for (const std::string_view below : {"Internet access", "Wi-Fi", "Wired", "Airplane mode"}) {
            const auto bounds = window->find_text_bounds(below);
            ASSERT_TRUE(bounds.has_value()) << below;
            EXPECT_GT(bounds->y0, sentence->y0) << "the sentence stands at the top, above " << below;
        }
        // With false, expect_shown asserts that none of these texts appear. Each of them would
        // claim a value that was never read.
        expect_shown({"Not connected", "Connectivity not checked", "Off",
                      "Plug in an Ethernet cable to use a wired connection.", "No saved Wi-Fi networks."},
                     false);
        // The dash is what the page shows where a value could not be read.
        EXPECT_TRUE(shows("—"));
        for (const std::string_view id : {wifi_toggle_id, wired_toggle_id, airplane_toggle_id, hotspot_toggle_id}) {
            EXPECT_FALSE(node(id).has_value()) << id << ": a switch would show a value that was not read";
        }
        // These buttons stay in the tree but are disabled, so a screen reader still finds them
        // without being able to act.
        for (const std::string_view id : {refresh_button_id, diagnostics_button_id, policy_editor_button_id,
                                          enterprise_editor_button_id, hotspot_apply_id}) {
            const auto button = node(id);
            ASSERT_TRUE(button.has_value()) << id;
            EXPECT_THAT(button->dump(), HasSubstr("disabled")) << id;
        }
        // Each fragment is checked line by line, so no line carries any part of the tool's
        // wording.
        for (const std::string_view raw : {"NMClient", "No such file", "not found", "is not running."}) {
            for (const auto& line : lines()) {
                EXPECT_THAT(line, Not(HasSubstr(raw))) << "raw tool text on the page";
            }
        }
        // The sentence must appear on exactly one line. A copy in a second place would make the
        // count 2.
        EXPECT_EQ(std::ranges::count_if(
                      lines(), [&](const std::string& line) { return line.find(c.sentence) != std::string::npos; }),
                  1)
            << "said once";
        // NetworkManager comes back: the page reads it and the switches return.
        machine.network->change([](auto& s) { s.failure.reset(); });
        machine.connections->change([](auto& s) { s.failure.reset(); });
        doc.put_bool(refresh_key, true);
        window->frame();
        workers.run_actions();
        window->frame();
        EXPECT_FALSE(shows(c.sentence));
        EXPECT_TRUE(node(wifi_toggle_id).has_value());
    }
}

// Tab into the page while its first reading is held (the worker runs only when the test lets it) stays in the page,
// as the application shows it in a view that holds the keyboard's place, and the focus is on the page's first
// control once the reading is in.
TEST_F(NetworkPaneTest, TabIntoThePageWhileItLoadsStaysInItUntilItsFirstControlIsThere)
{
    ManualWorkers workers;
    // The test builds its own window instead of calling show(). This puts the pane inside a
    // place-holding Scrollable after a sidebar button, so Tab has somewhere outside the page to
    // fall back to.
    auto owned = std::make_unique<NetworkPane>(machine.backend(), workers.workers());
    vorn_ui::Column root;
    root.push(vorn_ui::Button("sidebar.network", "Network").boxed());
    root.push(vorn_ui::Scrollable::with_child(std::move(owned)).holding_place().boxed());
    vorn_ui::HeadlessWindow w(root, doc, vorn_ui::WindowSize{1280, 800});
    w.frame();
    ASSERT_TRUE(w.find_text_bounds("Loading…").has_value());
    // True when the widget is the Scrollable (the root's last child) or anything under it.
    const auto in_page = [&](const vorn_ui::Widget* widget) {
        // A lambda cannot name itself, so the recursive walk receives itself as `self` and calls
        // through it.
        const auto holds = [&](auto& self, const vorn_ui::Widget& parent) -> bool {
            return std::ranges::any_of(
                parent.children(), [&](const vorn_ui::Widget* child) { return child == widget || self(self, *child); });
        };
        return widget != nullptr && (widget == root.children().back() || holds(holds, *root.children().back()));
    };

    // The first Tab reaches the sidebar button. The second must enter the page even though the
    // page shows only Loading.
    w.tab();
    ASSERT_EQ(panes::testing::focused_id(w), "sidebar.network");
    w.tab();
    EXPECT_TRUE(in_page(w.focused())) << "Tab went back to " << panes::testing::focused_id(w);

    // One queued action, the first reading. The test draws twice after it before judging where the
    // focus is.
    ASSERT_EQ(workers.run_actions(), 1U);
    w.frame();
    w.frame();
    ASSERT_FALSE(w.find_text_bounds("Loading…").has_value());
    // The first entry of the window's focus order that lies in the page is the page's first
    // control. The focus must be on exactly that widget.
    const auto order = w.driver().focus_order();
    const auto first = std::ranges::find_if(order, in_page);
    ASSERT_NE(first, order.end());
    EXPECT_EQ(w.focused(), *first) << "the focus is on " << panes::testing::focused_id(w) << ", the first control is "
                                   << preference_pane::control_id(**first).value_or("");
}

TEST_F(NetworkPaneTest, WifiOnListsTheNetworksAndWifiOffHidesThem)
{
    // The networks from sample_networks list Home before Office, and the connection shown is to
    // Home.
    machine.network->change([](FakeNetwork::State& s) { s.wifi_networks = sample_networks(); });
    open();
    expect_shown({"Connected to Home", "Connected to the internet", "Home", "Café", "Office"});
    expect_lines({"toggle Wi-Fi = on"});
    // Listed in the scan's order.
    const auto home = window->find_text_bounds("Home");
    const auto office = window->find_text_bounds("Office");
    ASSERT_TRUE(home && office);
    EXPECT_LT(home->y0, office->y0);

    // The extra frame shows the result of the power change. The fake's radio state then shows that
    // the backend received it.
    click_control(wifi_toggle_id);
    window->frame();
    EXPECT_FALSE(machine.network->state().radio.wifi_enabled);
    expect_shown({"Wi-Fi is off"});
    expect_shown({"Home", "Office"}, false);
    // Turning Wi-Fi off removes the rows themselves, not only their text, so no Connect button
    // remains.
    EXPECT_FALSE(node(connect_button_id("Café")).has_value());
}

// A network's row says its signal and security in words, and each of its controls names the network: a screen reader
// hears "Connect to Office", never a bare "Connect", and no glyph stands for the bars or the padlock.
TEST_F(NetworkPaneTest, EachRowAndItsControlsNameTheirNetwork)
{
    machine.network->change([](FakeNetwork::State& s) { s.wifi_networks = sample_networks(); });
    open();
    // Each row's accessible name spells out signal and security in words, and the icons carry
    // their own labels. Home is connected, so its button reads "Connected to Home".
    expect_lines({"Home, signal strong, secured", "Café, signal fair, open", "Office, signal very weak, secured",
                  "image Signal strong", "image Secured", "image Open", "image Signal very weak",
                  "button Connected to Home", "button Connect to Café", "button Connect to Office"});
    for (const auto& line : lines()) {
        for (const std::string_view bare : {"button Connect", "button Connected", "button Cancel", "button Join"}) {
            // A line that is the bare label, or the bare label followed by its bracketed state,
            // means a button with no network name.
            EXPECT_FALSE(line == bare || line.starts_with(std::string(bare) + " ["))
                << "a button that names no network";
        }
    }
    // The bars and the padlock are drawn left of the name, in the text's colour.
    const auto office = window->find_text_bounds("Office");
    ASSERT_TRUE(office.has_value());
    // The strip is 54 px wide, ends 2 px left of the name and extends 4 px above and below it.
    // More than 2% of it must be drawn in the theme's text colour, as coverage measures it.
    const vorn_ui::Rect marks{office->x0 - 56, office->y0 - 4, office->x0 - 2, office->y1 + 4};
    EXPECT_GT(window->coverage(marks, window->theme().text, 60), 0.02);
    // Every text of the rows has its glyphs in the font: nothing draws as a box.
    for (const auto& drawn : window->drawn_texts()) {
        // A glyph missing from the font is counted in unknown_glyphs and would draw as a box.
        EXPECT_EQ(drawn.unknown_glyphs, 0U) << drawn.text;
        // U+F0000 and above: the private-use planes of icon fonts.
        EXPECT_THAT(drawn.text, Not(HasSubstr("\xf3\xb0"))) << "a private-use glyph of an icon font";
    }
    // The click opens Office's row. The row's three controls all name Office.
    click_control(connect_button_id("Office"));
    expect_lines({"button Cancel joining Office", "password_input Password for Office", "button Join Office"});
}

// What is under way, done or failed is the page's one status sentence, the caption under the Wi-Fi card's status; an
// error in it is the service's own, on one line without control or direction-changing characters (here a traceback
// from a broken service, with a colour escape, a bell and a right-to-left override). An operation's answer is the same
// sentence.
TEST_F(NetworkPaneTest, AFailureIsTheStatusUnderTheWifiStatusWithTheServicesErrorOnOneLine)
{
    // The raw error holds newlines, a colour escape, a right-to-left override and a bell. In the
    // expected error, each newline becomes a space and the other characters are gone. For example,
    // "last):\n  File" becomes "last):   File", three spaces, and the trailing newline leaves
    // nothing.
    const std::string raw =
        "Traceback (most recent call last):\n  File \"/usr/lib/nm-broker.py\", line 12\n"
        "\x1b[31mKeyError:\u202e 'x'\a\n";
    const std::string error =
        "Traceback (most recent call last):   File \"/usr/lib/nm-broker.py\", line 12 KeyError: 'x'";
    // The CA path typed in the enterprise case points at a real file made here, so the case
    // reaches the service and gets the service's failure.
    test_buses::TempDir dir("vorn_network_status");
    const auto ca = dir.path() / "corp-ca.pem";
    test_buses::write_file(ca, "-----BEGIN CERTIFICATE-----\n");
    namespace broker = vorn_ui::collaboration::broker;
    using Op = NetworkOperation;
    // Applied after the page has opened, so the first reading succeeds and only the action under
    // test fails.
    const auto network_fails = [&](FakeMachine& m) { m.network->change([&](auto& s) { s.failure = raw; }); };
    const auto connections_fail = [&](FakeMachine& m) { m.connections->change([&](auto& s) { s.failure = raw; }); };
    // A case with `operation` set publishes it through the shared request cell. Otherwise `act`
    // drives the page directly. `sentence` is the prefix the page puts before the flattened error.
    struct Case {
        std::string name;
        std::function<void(FakeMachine&)> failure;  // after the page opened
        std::string sentence;                       // before the error
        std::optional<NetworkOperation> operation;  // what asks for it; else `act`
        std::function<void(NetworkPane&)> act = {};
    };
    // Returns an act that sets a bool key in the document, the way a button press would.
    const auto press = [&](const std::string& key) { return [this, key](NetworkPane&) { doc.put_bool(key, true); }; };
    // Seeds a text object for the key and writes the text into it, as if the user had typed it.
    const auto type = [&](std::string_view key, std::string_view text) {
        (void)doc.update_text(page_doc::seed_text_object(doc, key), text);
    };
    const std::vector<Case> cases = {
        {"the Wi-Fi switch", network_fails, "Could not change Wi-Fi power: ", Op::SetWifiEnabled{false}},
        {"the wired switch", network_fails, "Could not change wired networking: ", Op::SetWiredEnabled{false}},
        {"airplane mode, flipped on the page", network_fails, "Could not change airplane state: ", std::nullopt,
         [this](NetworkPane&) { click_control(airplane_toggle_id); }},
        {"the hotspot switch", network_fails, "Could not change hotspot state: ", Op::SetHotspot{true}},
        {"the mobile switch", network_fails, "Could not change mobile state: ", Op::SetMobileBroadband{true}},
        {"refresh", network_fails, "Could not refresh network list: ", Op::Refresh{}},
        {"diagnostics", connections_fail, "Diagnostics unavailable: ", Op::RunDiagnostics{}},
        {"the sign-in page", [&](FakeMachine& m) { *m.browser_failure = raw; },
         "Could not open network sign-in: ", std::nullopt, press(std::string(captive_portal_key))},
        {"the certificate chooser", [&](FakeMachine& m) { *m.chooser_answer = std::unexpected(raw); },
         "Could not choose certificate: ", std::nullopt, press(std::string(enterprise_choose_ca_key))},
        {"the shared password", [&](FakeMachine& m) { m.continuity->script(broker::Error{.message = raw}); },
         "Enter the password for Office. Shared password unavailable: ", std::nullopt, press(connect_key("Office"))},
        {"a network's join", network_fails, "Could not configure Café: ", std::nullopt, press(connect_key("Café"))},
        {"sealing a typed password", [&](FakeMachine& m) { m.continuity->script(broker::Error{.message = raw}); },
         "Connected to Office. Password could not be shared: ", std::nullopt,
         [this](NetworkPane& page) {
             doc.put_str(expanded_key, "Office");
             window->frame();
             // The frame above built the row, so the password buffer exists. The password is set
             // in the buffer directly rather than typed.
             page.model().password_buffer("Office")->set("office pass 1");
             doc.put_bool(join_key("Office"), true);
         }},
        {"sharing a saved profile", [&](FakeMachine& m) { m.continuity->script(std::unexpected(raw)); },
         "Could not configure saved Wi-Fi profile: ", std::nullopt, press(profile_key("share", testing::home_uuid))},
        {"a mobile profile", connections_fail, "Could not configure mobile profile: ", std::nullopt,
         [&, this](NetworkPane&) {
             // Both fields are filled so the create request reaches the connections fake, which
             // then fails.
             type(mobile_profile_key, "Carrier");
             type(mobile_apn_key, "internet.example");
             doc.put_bool(mobile_create_key, true);
         }},
        {"the SIM", [&](FakeMachine& m) { m.modem->change([&](auto& s) { s.failure = raw; }); },
         "Could not configure SIM: ", std::nullopt,
         [this](NetworkPane& page) {
             // The PIN goes into the model's buffer, not into the document, as the SIM unlock
             // expects.
             page.model().mobile_pin()->set("1234");
             doc.put_bool(mobile_unlock_key, true);
         }},
        {"enterprise Wi-Fi", connections_fail, "Could not configure enterprise Wi-Fi: ", std::nullopt,
         [&, this](NetworkPane& page) {
             // With the SSID, identity, existing CA path and password all given, the request
             // reaches the service instead of stopping at the form's own check.
             type(enterprise_ssid_key, "Corp");
             type(enterprise_identity_key, "alice@corp");
             type(enterprise_ca_key, ca.string());
             page.model().enterprise_password()->set("corp pass");
             doc.put_bool(enterprise_connect_key, true);
         }},
        {"automatic connection", connections_fail, "Could not update Home: ", std::nullopt,
         [this](NetworkPane&) { doc.put_bool(profile_key("autoconnect", testing::home_uuid), false); }},
        {"forgetting a profile", connections_fail, "Could not forget Café: ", std::nullopt,
         press(profile_key("forget", testing::cafe_uuid))},
        {"IP settings", connections_fail, "IP settings were not applied: ", std::nullopt,
         press(ipv4_key(testing::desk_uuid, "apply"))},
        {"the connection policy", connections_fail, "Policy was not applied: ", std::nullopt,
         [this](NetworkPane&) {
             // The metered choice and the apply press both have to be in the document for a policy
             // request.
             doc.put_str(profile_key("metered", testing::home_uuid), "Metered");
             doc.put_bool(profile_key("policy", testing::home_uuid), true);
         }},
        {"the hotspot", connections_fail, "Hotspot failed: ", std::nullopt,
         [this](NetworkPane& page) {
             // The password is 14 characters, inside the 8-to-63 range the hotspot accepts, so the
             // request reaches the service.
             page.model().hotspot_password()->set("hotspot pass 1");
             doc.put_bool(hotspot_apply_key, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts over: a new machine, a new document and new operation cells, so
        // nothing from the previous case carries over.
        machine = FakeMachine{};
        // Networks, a wired device and mobile broadband make the Wi-Fi, wired and mobile controls
        // appear.
        machine.network->change([](FakeNetwork::State& s) {
            s.wifi_networks = sample_networks();
            s.wired = WiredDevice{.interface = "enp3s0", .enabled = true};
            s.radio.mobile_broadband_available = true;
        });
        machine.connections->change([](auto& s) {
            // SignInRequired makes the page offer its captive-portal sign-in, which the sign-in
            // case presses.
            s.connectivity = Connectivity::SignInRequired;
            s.profiles = {{"Home", testing::home_uuid, "802-11-wireless", true},
                          {"Café", testing::cafe_uuid, "802-11-wireless", false},
                          {"Desk", testing::desk_uuid, "802-3-ethernet", true}};
            // Readable settings for Home and Desk give the policy editor and the IPv4 editor
            // values to act on.
            s.settings[testing::home_uuid] = {.metered = system_ops::network::metered::automatic};
            s.settings[testing::desk_uuid] = {.ipv4 = system_ops::network::Ipv4Settings{.automatic = true}};
        });
        // One SIM makes the unlock form appear for the SIM case.
        machine.modem->change([](auto& s) { s.sims = {{"/org/freedesktop/ModemManager1/SIM/0", "Carrier · SIM"}}; });
        doc = page_doc::Document{};
        operations::OperationRequestCell requests{std::nullopt};
        operations::OperationStatusCell status{operations::OperationStatus::idle()};
        auto page = std::make_unique<NetworkPane>(machine.backend(), immediate_workers());
        // The cells are shared before show(), so the pane is listening by the time a request is
        // published.
        page->share_operation_cells(requests, status);
        show(std::move(page), {1280, 2200});
        window->frame();
        // No status before the failure, so whatever status appears afterwards comes from the case.
        ASSERT_FALSE(pane->model().status_text().has_value());
        c.failure(machine);
        if (c.operation) {
            (void)status.publish(operations::OperationStatus::running(operations::operation_key(*c.operation)));
            (void)requests.publish(operations::PaneOperationRequest{*c.operation});
        } else {
            c.act(*pane);
        }
        // One frame carries out the request or press, and the second draws its answer.
        window->frame();
        window->frame();

        const std::string sentence = c.sentence + error;
        EXPECT_EQ(pane->model().status_text(), sentence);
        const auto* said = panes::testing::find_control<vorn_ui::Text>(*pane, "network.text.status");
        ASSERT_NE(said, nullptr) << ::testing::PrintToString(lines());
        EXPECT_EQ(said->text(), sentence);
        // Under the Wi-Fi card's status, above its list of networks and its Refresh.
        const auto* wifi_status = panes::testing::find_control<vorn_ui::Text>(*pane, "network.text.wifi");
        const auto refresh = node(refresh_button_id);
        ASSERT_TRUE(wifi_status != nullptr && refresh.has_value());
        // The sentence lies below the Wi-Fi status text and above the Refresh button's top edge.
        EXPECT_GT(said->get_rect().y0, wifi_status->get_rect().y0);
        EXPECT_LT(said->get_rect().y0, (*refresh)["bounds"]["y"].get<double>());
        EXPECT_EQ(std::ranges::count_if(
                      lines(), [&](const std::string& line) { return line.find(sentence) != std::string::npos; }),
                  1)
            << "said once, in one place";
        if (c.operation) {
            // For a requested operation, the status cell must hold Failed with the exact sentence
            // the page shows.
            const auto answered = status.get();
            EXPECT_EQ(answered.state, operations::OperationStatus::State::Failed);
            EXPECT_EQ(answered.message, sentence) << "the answer is the same sentence";
        }
        // Both are dropped at the end of each case, before the next case builds its own machine
        // and page.
        window.reset();
        pane.reset();
    }
}

TEST_F(NetworkPaneTest, AWiredLinkShowsItsConnectionInterfaceAndAddress)
{
    machine.network->change([](FakeNetwork::State& s) {
        // A connected wired link with a connection name and an IPv4 address.
        s.wired = WiredDevice{
            .interface = "enp3s0", .connection = "Wired connection 1", .ipv4_address = "192.0.2.10", .enabled = true};
    });
    open();
    expect_shown({"Connected · Wired connection 1", "enp3s0", "192.0.2.10", "Interface", "IPv4"});
    expect_shown({"Plug in an Ethernet cable to use a wired connection."}, false);
    expect_lines({"toggle Wired = on"});

    // Without an address the row says so; the values change in place.
    machine.network->change([](FakeNetwork::State& s) {
        s.wired->ipv4_address.reset();
        s.wired->connection.reset();
    });
    // The build count is taken before the refresh. Being unchanged afterwards means the missing
    // address and name were updated in the existing view, not in a rebuilt one.
    const auto builds = pane->view_builds();
    doc.put_bool(refresh_key, true);
    window->frame();
    window->frame();
    // The missing address shows as the dash, and the status drops the connection name.
    expect_shown({"—", "Connected"});
    EXPECT_EQ(pane->view_builds(), builds);

    // The user unplugs it through the switch.
    click_control(wired_toggle_id);
    window->frame();
    // The switch turns the device off in the fake. The page then shows the unplugged text and the
    // switch off.
    EXPECT_FALSE(machine.network->state().wired->enabled);
    expect_shown({"Not connected", "Plug in an Ethernet cable to use a wired connection."});
    expect_lines({"toggle Wired = off"});
}

TEST_F(NetworkPaneTest, BehindACaptivePortalTheSignInButtonOpensTheBrowser)
{
    // SignInRequired makes the page show the sign-in explanation and the button.
    machine.connections->change([](auto& s) { s.connectivity = Connectivity::SignInRequired; });
    open();
    expect_shown({"Sign-in required",
                  "This network requires browser sign-in. NetworkManager will keep it below a fully connected route "
                  "until sign-in succeeds."});
    click_control(captive_portal_button_id);
    // machine.opened records every address the browser was asked to open. One press opens exactly
    // one.
    EXPECT_EQ(*machine.opened, std::vector<std::string>{"http://check.example/check_network_status.txt"});

    // Signed in: the button goes.
    machine.connections->change([](auto& s) { s.connectivity = Connectivity::Connected; });
    doc.put_bool(refresh_key, true);
    window->frame();
    window->frame();
    EXPECT_FALSE(node(captive_portal_button_id).has_value());
    expect_shown({"Connected to the internet",
                  "Connectivity comes from NetworkManager's captive-portal check, not merely from having an IP "
                  "address."});
}

TEST_F(NetworkPaneTest, DiagnosticsShowTheirRowsAndNotes)
{
    // The diagnostics give no address and no DNS server. The missing DNS shows as "Not provided",
    // and the Address row is left out.
    machine.connections->change([](auto& s) {
        s.diagnostics = {.manager_state = "connected (site only)",
                         .connectivity = Connectivity::Limited,
                         .device = "wlp2s0",
                         .gateway = "192.0.2.1",
                         .notes = {"No DNS server is configured."}};
    });
    open();
    expect_shown({"Checks NetworkManager state, address, gateway and DNS without sending traffic to a Vorn service."});
    ASSERT_TRUE(panes::testing::focus_control(*window, diagnostics_button_id));
    // Space on the focused button runs the diagnostics. With immediate workers, two frames bring
    // their rows onto the page.
    window->key(vorn_ui::Key::Space);
    window->frame();
    window->frame();
    expect_shown({"connected (site only)", "Limited connectivity", "wlp2s0", "192.0.2.1", "Not provided",
                  "No DNS server is configured."});
    expect_shown({"Address"}, false);
    // The new rows appear below without moving the keyboard focus off the button.
    EXPECT_EQ(panes::testing::focused_id(*window), diagnostics_button_id) << "the new rows keep the focus in place";
}

TEST_F(NetworkPaneTest, VpnConnectionsHaveSwitches)
{
    machine.network->change([](FakeNetwork::State& s) {
        // The first VPN is active. The second has the default `active`, shown by its switch being
        // off.
        s.vpns = {{.name = "Work VPN", .uuid = "1", .kind = "vpn", .active = true},
                  {.name = "Home WireGuard", .uuid = "2", .kind = "wireguard"}};
    });
    open();
    expect_lines({"toggle Work VPN = on", "toggle Home WireGuard = off"});
    expect_shown({"Connect here day to day. Use Vessix only for imports, DNS, routing, and kill-switch rules."});
    // A VPN switch's id comes from its uuid, so "2" is Home WireGuard, vpns[1].
    click_control(vpn_toggle_id("2"));
    window->frame();
    EXPECT_TRUE(machine.network->state().vpns[1].active);
    expect_lines({"toggle Home WireGuard = on"});
}

TEST_F(NetworkPaneTest, TheTypedPasswordJoinsTheSecuredNetwork)
{
    machine.network->change([](FakeNetwork::State& s) { s.wifi_networks = sample_networks(); });
    open();
    // Opening a secured network's row turns its Connect button into "Cancel joining" and shows the
    // password field.
    click_control(connect_button_id("Office"));
    expect_shown({"Enter the password for Office."});
    EXPECT_EQ(node(connect_button_id("Office")).value_or(nlohmann::ordered_json{}).value("label", ""),
              "Cancel joining Office");
    ASSERT_TRUE(node(password_field_id("Office")).has_value());
    click_control(password_field_id("Office"));
    window->type("correct horse");
    window->frame();
    const auto buffer = pane->model().password_buffer("Office");
    ASSERT_NE(buffer, nullptr);
    // Only the length is checked. The buffer is compared by size and never read back as text.
    EXPECT_EQ(buffer->size(), std::string_view("correct horse").size());
    // Nothing is stored under the password key in the document, so the typed text exists only in
    // the buffer.
    EXPECT_FALSE(page_doc::doc_text(doc, "settings.network.password.Office").has_value());
    for (const auto& line : lines()) {
        EXPECT_THAT(line, Not(HasSubstr("correct horse")));
    }

    click_control(join_button_id("Office"));
    window->frame();
    // The fake records each join with its password. The password equals the typed text.
    const auto joined = machine.network->state().joined;
    ASSERT_EQ(joined.size(), 1U);
    EXPECT_EQ(joined[0].second, "correct horse");
    // The buffer is empty after the join, and the field closes.
    EXPECT_TRUE(buffer->empty());
    EXPECT_FALSE(node(password_field_id("Office")).has_value());
    expect_shown({"Connected to Office."});
}

// The password field of a secured network takes the focus when its row opens, from the keyboard's Connect as from the
// pointer's, once the join tried without it has answered: what the user types at once is the password (counted in
// the field's locked buffer, never read back as text). A keyboard that went to another control meanwhile stays there.
TEST_F(NetworkPaneTest, ThePasswordFieldOfAJoinTakesTheFocusAndTheTypingGoesIntoIt)
{
    machine.network->change([](FakeNetwork::State& s) { s.wifi_networks = sample_networks(); });
    ManualWorkers workers;
    // ManualWorkers keep the reading and each join waiting until the test runs them.
    open(workers.workers());
    ASSERT_EQ(workers.run_actions(), 1U);
    window->frame();
    // The row counts as open while its password field exists.
    const auto field_open = [&] { return node(password_field_id("Office")).has_value(); };
    // Pressing the same button again cancels the join, because it now reads "Cancel joining". The
    // test then draws frames until the field has gone.
    const auto cancel = [&] {
        click_control(connect_button_id("Office"));
        ASSERT_TRUE(frames_until([&] { return !field_open(); }));
    };

    const std::vector<std::pair<std::string_view, std::function<void()>>> presses = {
        {"keyboard",
         [&] {
             focus(connect_button_id("Office"));
             window->key(vorn_ui::Key::Space);
         }},
        {"pointer", [&] { click_control(connect_button_id("Office")); }},
    };
    // The same steps run for a keyboard press and for a pointer click on Connect.
    for (const auto& [how, connect] : presses) {
        SCOPED_TRACE(how);
        connect();
        window->frame();
        // The first join is tried without a password. Until that join has answered, no field is
        // shown.
        EXPECT_FALSE(field_open()) << "the row opens once the join without a password has answered";
        // Running the held join lets the answer arrive, and frames_until draws until the field
        // exists.
        ASSERT_GE(workers.run_joins(), 1U);
        ASSERT_TRUE(frames_until(field_open));
        EXPECT_EQ(panes::testing::focused_id(*window), password_field_id("Office"));
        window->type("correct horse");
        window->frame();
        const auto buffer = pane->model().password_buffer("Office");
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->size(), std::string_view("correct horse").size());
        // Typing has reached the buffer, and neither the lines nor the drawn text contain it.
        expect_in_no_line("correct horse");
        cancel();
    }

    // The user tabbed on to Refresh while the join was tried: the row opens without taking the focus from there.
    focus(connect_button_id("Office"));
    window->key(vorn_ui::Key::Space);
    window->frame();
    // The focus moves to Refresh while the join is still held, so the later answer must not take
    // the focus from there.
    focus(refresh_button_id);
    ASSERT_GE(workers.run_joins(), 1U);
    ASSERT_TRUE(frames_until(field_open));
    EXPECT_EQ(panes::testing::focused_id(*window), refresh_button_id);
    // Nothing was typed into the field, since the focus never went to it.
    EXPECT_TRUE(pane->model().password_buffer("Office")->empty());
}

// Networks in range are one list that holds only the rows in view, however many there are: the accessibility tree
// says the whole count, the keyboard reaches the last network from the first, and its Connect opens its password
// field in its row with the focus in it. A name that looks like another key stays in its own row's
// ids.
TEST_F(NetworkPaneTest, ManyNetworksAreAListThatHoldsOnlyTheRowsInView)
{
    // The name contains ".join." so its ids look like another key's, and it ends like the first
    // network's name.
    const std::string last = "Lab.join.Net 000";
    machine.network->change([&](FakeNetwork::State& s) {
        // 400 networks plus one more, 401 rows in all, are enough that only a small part fits on
        // screen.
        for (int i = 0; i < 400; ++i) {
            s.wifi_networks.push_back({.ssid = fmt::format("Net {:03}", i), .security = "WPA2", .signal = 60});
        }
        s.wifi_networks.push_back({.ssid = last, .security = "WPA2", .signal = 10});
    });
    open();
    const auto list = node("network.wifi.networks");
    ASSERT_TRUE(list.has_value()) << ::testing::PrintToString(lines());
    // The accessibility node reports the whole count, not only the rows built.
    EXPECT_EQ(list->value("items", 0), 401);
    const auto* lazy = panes::testing::find_control<vorn_ui::LazyList>(*pane, "network.wifi.networks");
    ASSERT_NE(lazy, nullptr);
    // Fewer than 200 of the 401 rows are built.
    EXPECT_LT(lazy->built_count(), 401U / 2) << "the rows out of view are not built";
    // The Connect id for the tricky name does not contain "join", so it cannot be mistaken for a
    // Join control.
    EXPECT_THAT(connect_button_id(last), Not(HasSubstr("join")));

    ASSERT_TRUE(panes::testing::focus_control(*window, connect_button_id("Net 000")));
    // End moves from the first row to the last row itself, which becomes the focused ListItem.
    window->key(vorn_ui::Key::End);
    window->frame();
    const auto* item = dynamic_cast<const vorn_ui::ListItem*>(window->focused());
    ASSERT_NE(item, nullptr) << panes::testing::focused_id(*window);
    EXPECT_EQ(item->id(), id_part(last));
    // From the row, Tab goes on to the row's own Connect button.
    window->tab();
    ASSERT_EQ(panes::testing::focused_id(*window), connect_button_id(last));
    window->key(vorn_ui::Key::Space);
    window->frame();
    // Two frames: one for the press and one to draw the opened row and move the focus into its
    // field.
    window->frame();
    EXPECT_EQ(node(connect_button_id(last)).value_or(nlohmann::ordered_json{}).value("label", ""),
              "Cancel joining " + last);
    EXPECT_TRUE(node(password_field_id(last)).has_value());
    EXPECT_EQ(panes::testing::focused_id(*window), password_field_id(last));
    // The first network's row, which had the focus earlier, stays closed.
    EXPECT_FALSE(node(password_field_id("Net 000")).has_value());
}

// A keyboard user passes hundreds of networks with one Tab: Tab enters the list at a row, goes on to that row's
// controls, then leaves the list; the arrows walk the rows, and the row reached lends its controls to Tab.
TEST_F(NetworkPaneTest, OneTabPassesTheNetworksTheArrowsWalkThemAndARowsButtonStillActs)
{
    machine.network->change([&](FakeNetwork::State& s) {
        // 300 secured networks, with nothing else changed.
        for (int i = 0; i < 300; ++i) {
            s.wifi_networks.push_back({.ssid = fmt::format("Net {:03}", i), .security = "WPA2", .signal = 60});
        }
    });
    open();
    const auto* lazy = panes::testing::find_control<vorn_ui::LazyList>(*pane, "network.wifi.networks");
    ASSERT_NE(lazy, nullptr);
    // True only for widgets under the lazy list, at any depth.
    const auto in_list = [&](const vorn_ui::Widget* widget) {
        const auto holds = [&](auto& self, const vorn_ui::Widget& parent) -> bool {
            return std::ranges::any_of(
                parent.children(), [&](const vorn_ui::Widget* child) { return child == widget || self(self, *child); });
        };
        return widget != nullptr && holds(holds, *lazy);
    };
    const auto focused_row = [&]() -> std::string {
        const auto* item = dynamic_cast<const vorn_ui::ListItem*>(window->focused());
        return item != nullptr ? item->id() : std::string("(not a row)");
    };

    // The control before the list, then Tab into it.
    const auto order = window->driver().focus_order();
    const auto first = std::ranges::find_if(order, in_list);
    ASSERT_NE(first, order.end());
    ASSERT_NE(first, order.begin());
    window->driver().focus(*(first - 1));
    // Entering the list lands on the first row, and the next Tab goes to that row's button.
    window->tab();
    EXPECT_EQ(focused_row(), id_part("Net 000"));
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), connect_button_id("Net 000"));
    // A third Tab leaves the list entirely instead of walking the remaining 299 rows.
    window->tab();
    EXPECT_FALSE(in_list(window->focused()))
        << "one Tab left the list of 300 rows, at " << panes::testing::focused_id(*window);
    window->shift_tab();
    EXPECT_EQ(panes::testing::focused_id(*window), connect_button_id("Net 000"));

    // The arrows work from the row's button as from the row: 250 Downs from Net 000 reach Net 250.
    for (int i = 0; i < 250; ++i) {
        window->key(vorn_ui::Key::Down);
    }
    EXPECT_EQ(focused_row(), id_part("Net 250"));
    // Tab now reaches the button of the row the arrows stopped at, and its press opens that row.
    window->tab();
    ASSERT_EQ(panes::testing::focused_id(*window), connect_button_id("Net 250"));
    window->key(vorn_ui::Key::Space);
    window->frame();
    window->frame();
    EXPECT_EQ(node(connect_button_id("Net 250")).value_or(nlohmann::ordered_json{}).value("label", ""),
              "Cancel joining Net 250");
    EXPECT_EQ(panes::testing::focused_id(*window), password_field_id("Net 250")) << "the row's field took the focus";
    // After the password field, Tab goes to the same row's Join button.
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), join_button_id("Net 250")) << "the row's form follows with Tab";
}

TEST_F(NetworkPaneTest, FocusSurvivesAChange)
{
    machine.network->change(
        [](FakeNetwork::State& s) { s.wired = WiredDevice{.interface = "enp3s0", .enabled = true}; });
    open();
    // The control that follows the wired switch is taken now, before the toggle rebuilds the view.
    ASSERT_TRUE(panes::testing::focus_control(*window, "network.wired"));
    const std::string next = panes::testing::next_in_focus_order(*window, "network.wired");
    ASSERT_FALSE(next.empty());
    const auto builds = pane->view_builds();
    window->key(vorn_ui::Key::Space);
    window->frame();
    window->frame();
    EXPECT_FALSE(machine.network->state().wired->enabled);
    // Turning the link off changes the view's rows, so the view is rebuilt. The focus must still
    // be on the same switch.
    EXPECT_GT(pane->view_builds(), builds) << "the link's rows changed";
    EXPECT_EQ(panes::testing::focused_id(*window), "network.wired");
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), next);
}

using testing::cafe_uuid;
using testing::desk_uuid;
using testing::home_uuid;

TEST_F(NetworkPaneTest, TheEnterpriseSetUpShowsEveryFieldAndRefusesAnEmptyCaPath)
{
    open();
    expect_shown(
        {"Use an enterprise network for PEAP, TTLS, or EAP-TLS sign-in. Server certificate validation is "
         "mandatory."});
    // The form's fields are absent until the editor button opens it.
    EXPECT_FALSE(node(enterprise_ssid_key).has_value()) << "the form is closed at first";
    click_control(enterprise_editor_button_id);
    EXPECT_EQ(node(enterprise_editor_button_id).value_or(nlohmann::ordered_json{}).value("label", ""),
              "Close enterprise setup");
    expect_lines({"combo_box Method = PEAP", "combo_box Inner authentication = MSCHAPv2", "text_input Profile name",
                  "text_input Client certificate path (TLS)", "text_input Private key path (TLS)",
                  "text_input Network name (SSID)", "text_input Username / identity",
                  "text_input Anonymous identity (optional)", "text_input Absolute path to CA certificate",
                  "button Choose CA certificate…", "password_input Password", "button Save and connect"});
    // In the order the form lists them.
    double last = -1.0;
    for (const std::string_view id :
         {enterprise_method_id, enterprise_phase2_id, enterprise_profile_key, enterprise_client_cert_key,
          enterprise_private_key_key, enterprise_ssid_key, enterprise_identity_key, enterprise_anonymous_key,
          enterprise_ca_key, enterprise_choose_ca_id, enterprise_password_id, enterprise_connect_id}) {
        const auto found = node(id);
        ASSERT_TRUE(found.has_value()) << id;
        EXPECT_GT((*found)["bounds"]["y"].get<double>(), last) << id;
        last = (*found)["bounds"]["y"].get<double>();
    }

    type_into(enterprise_ssid_key, "Corp");
    type_into(enterprise_identity_key, "alice@corp");
    type_into(enterprise_password_id, "corp pass 9");
    // The password typed into the enterprise field appears in no line and in no drawn text.
    expect_in_no_line("corp pass 9");
    click_control(enterprise_connect_id);
    window->frame();
    // Without a CA path the form refuses before any request: nothing reaches the connections fake,
    // and the password buffer is cleared anyway.
    expect_shown({"Could not configure enterprise Wi-Fi: Choose the CA certificate."});
    EXPECT_THAT(machine.connections->state().enterprise, ::testing::IsEmpty());
    EXPECT_TRUE(pane->model().enterprise_password()->empty());

    // The chooser fills the CA path.
    *machine.chooser_answer = std::optional<std::string>("/etc/ssl/certs/corp-ca.pem");
    click_control(enterprise_choose_ca_id);
    window->frame();
    expect_lines({"text_input Absolute path to CA certificate = /etc/ssl/certs/corp-ca.pem"});
    expect_shown({"CA certificate selected."});
}

TEST_F(NetworkPaneTest, ThePolicyEditorSetsAProfileMeteredAndForgetsIt)
{
    machine.connections->change([](auto& s) {
        s.profiles = {{"Home", home_uuid, "802-11-wireless", true}};
        // Readable proxy, metered and MAC settings let the policy editor open with values. The MAC
        // policy's unknown value must survive the apply untouched.
        s.settings[home_uuid] = {.proxy = system_ops::network::ProxySettings{},
                                 .metered = system_ops::network::metered::automatic,
                                 .mac_policy = system_ops::network::unknown_policy};
    });
    open();
    expect_shown({"Home", "Share with my devices", "Forget",
                  "Sharing is opt-in and seals only the network name, security mode, and passphrase for your "
                  "certified devices. Interface, MAC, IP, DNS, proxy, and auto-connect settings stay on this device."});
    expect_lines({"toggle Connect to Home automatically = on", "button Connection policy"});
    click_control(policy_editor_button_id);
    expect_shown({"Connection policy for Home. NetworkManager remains the source of truth.", "Automatic proxy URL",
                  "Apply policy"});
    // With a single Wi-Fi profile there is no profile choice to show.
    EXPECT_FALSE(node(policy_profile_choice_id).has_value()) << "one Wi-Fi profile: nothing to choose between";
    expect_lines({"combo_box Metered = Automatic", "combo_box Wi-Fi address", "button Hide connection policy"});

    const std::string metered = profile_control_id("metered", home_uuid);
    // The control after Metered is taken before the choice, so Tab can be compared with it
    // afterwards.
    const std::string next = panes::testing::next_in_focus_order(*window, metered);
    // Choosing "Metered" through the keyboard must leave the focus on the drop-down.
    choose(metered, "Metered");
    EXPECT_EQ(panes::testing::focused_id(*window), metered) << "a choice from the list keeps the focus";
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), next);
    click_control(profile_control_id("policy", home_uuid));
    window->frame();
    expect_shown({"Applied advanced policy to Home."});
    // Applying sends only what was chosen. The metered value changes, and the MAC policy stays as
    // it was read.
    EXPECT_EQ(machine.connections->state().settings[home_uuid].metered, system_ops::network::metered::yes);
    EXPECT_EQ(machine.connections->state().settings[home_uuid].mac_policy, system_ops::network::unknown_policy)
        << "no hardware-address choice was made";

    // Forgetting the only profile removes it from the fake and empties the saved list, so its
    // policy controls go too.
    click_control(profile_control_id("forget", home_uuid));
    window->frame();
    expect_shown({"Forgot Home.", "No saved Wi-Fi networks."});
    EXPECT_TRUE(machine.connections->state().profiles.empty());
    EXPECT_FALSE(node(profile_control_id("metered", home_uuid)).has_value());
}

TEST_F(NetworkPaneTest, TwoWifiProfilesGetAChooserAndAWiredProfileItsIpv4Editor)
{
    machine.network->change(
        [](FakeNetwork::State& s) { s.wired = WiredDevice{.interface = "enp3s0", .enabled = true}; });
    machine.connections->change([](auto& s) {
        s.profiles = {{"Home", home_uuid, "802-11-wireless", true},
                      {"Café", cafe_uuid, "802-11-wireless", false},
                      {"Desk", desk_uuid, "802-3-ethernet", true}};
        s.settings[home_uuid] = {.metered = system_ops::network::metered::automatic};
        // Desk is a manual IPv4 profile with one address and a gateway. Its editor shows those
        // values, and the automatic switch is off.
        s.settings[desk_uuid] = {.ipv4 = system_ops::network::Ipv4Settings{
                                     .addresses = {"192.0.2.10/24"}, .gateway = "192.0.2.1", .automatic = false}};
    });
    open();
    expect_lines({"toggle Automatic IPv4 = off", "text_input Address/prefix · e.g. 192.0.2.10/24 = 192.0.2.10/24",
                  "text_input Gateway = 192.0.2.1", "text_input DNS servers · comma-separated",
                  "button Apply IP settings"});
    expect_shown(
        {"NetworkManager validates and applies this profile. Custom DNS disables DHCP-provided DNS for this "
         "connection only."});
    // Only Desk is wired, so no IPv4 profile choice is offered.
    EXPECT_FALSE(node(ipv4_profile_choice_id).has_value()) << "one wired profile";

    click_control(policy_editor_button_id);
    // Two Wi-Fi profiles, so the policy editor offers a choice that starts at Home.
    expect_lines({"combo_box Edit profile = Home · a1b2c3d4"});
    choose(policy_profile_choice_id, "Café · a1b2c3d4");
    // Café has no settings in the fake. The editor therefore says its values could not be read
    // instead of offering defaults.
    expect_shown({"Connection policy for Café. NetworkManager remains the source of truth.",
                  "Policy values could not be read from NetworkManager, so Settings will not offer a destructive "
                  "default editor."});
    EXPECT_EQ(panes::testing::focused_id(*window), policy_profile_choice_id);

    // DNS typed as a single value is sent as a one-item list together with Desk's request.
    type_into(ipv4_dns_id, "192.0.2.53");
    click_control(ipv4_apply_id);
    window->frame();
    expect_shown({"Applied IP settings to Desk."});
    const auto sent = machine.connections->state().ipv4_requests;
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].second.dns, std::vector<std::string>{"192.0.2.53"});
}

TEST_F(NetworkPaneTest, TheHotspotShowsItsQrCodeAndConnectedDevices)
{
    machine.connections->change([](auto& s) {
        // The second client has no name of its own and no signal. The page shows "signal unknown"
        // for it.
        s.hotspot_clients = {{.name = "alice-phone", .mac = "aa:bb:cc:dd:ee:01", .signal_dbm = -45},
                             {.name = "aa:bb:cc:dd:ee:02", .mac = "aa:bb:cc:dd:ee:02"}};
    });
    open();
    expect_lines({"text_input Hotspot name = Vorn Hotspot", "password_input Password · at least 8 characters",
                  "combo_box Band = Automatic", "button Apply and start", "button Share QR"});

    // Five characters is below the 8-character minimum, so the QR request is refused and no code
    // is drawn.
    type_into(hotspot_password_id, "short");
    click_control(hotspot_qr_button_id);
    window->frame();
    expect_shown({"The hotspot password must be 8 to 63 characters long."});
    EXPECT_EQ(widget_labelled(hotspot_qr_id), nullptr);

    // The status line made the view anew: the field goes on from what was typed before.
    type_into(hotspot_password_id, " pass 1");
    EXPECT_EQ(pane->model().hotspot_password()->size(), std::string_view("short pass 1").size());
    expect_in_no_line("short pass 1");
    click_control(hotspot_qr_button_id);
    window->frame();
    const vorn_ui::Widget* code = widget_labelled(hotspot_qr_id);
    ASSERT_NE(code, nullptr) << "the QR code is shown";
    // A drawn code has modules.
    EXPECT_TRUE(dynamic_cast<const vorn_ui::QrWidget*>(code)->modules().size() > 0U);
    expect_lines({"image QR code", "button Hide QR"});
    expect_shown({"Scan to join. The QR code contains the hotspot password."});
    expect_in_no_line("short pass 1");
    // Neither the password nor the code's text content is exposed in lines or drawn text.
    expect_in_no_line("WIFI:");

    // Apply starts the hotspot with the buffer's password, which reaches the fake unchanged.
    click_control(hotspot_apply_id);
    window->frame();
    expect_shown({"Hotspot is active.", "Active", "Connected devices", "alice-phone", "-45 dBm", "signal unknown",
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one sentence, split over two lines
                  "Client names are not guessed from traffic. Turn the hotspot off to disconnect every client "
                  "immediately."});
    EXPECT_EQ(machine.connections->state().hotspot->password.view(), "short pass 1");
    expect_lines({"toggle Wi-Fi hotspot = on"});

    // A third press on the same button hides the code again, and its label returns to "Share QR".
    click_control(hotspot_qr_button_id);
    window->frame();
    EXPECT_EQ(widget_labelled(hotspot_qr_id), nullptr);
    expect_lines({"button Share QR"});
}

TEST_F(NetworkPaneTest, MobileBroadbandCreatesAProfileAndUnlocksTheSim)
{
    machine.network->change([](FakeNetwork::State& s) { s.radio.mobile_broadband_available = true; });
    // The SIM's label says a PIN is required, so the unlock form is shown.
    machine.modem->change(
        [](auto& s) { s.sims = {{"/org/freedesktop/ModemManager1/SIM/0", "Carrier · SIM 1234 · PIN required"}}; });
    open();
    expect_shown({"Mobile broadband",
                  "Create the carrier profile through NetworkManager. The APN is supplied by your carrier.",
                  "If the SIM is locked, enter its PIN. It is sent directly to ModemManager over the system bus and is "
                  "never saved."});
    expect_lines({"toggle Mobile broadband = off", "text_input Profile name", "text_input Access point name (APN)",
                  "button Create profile", "combo_box SIM = Carrier · SIM 1234 · PIN required",
                  "password_input SIM PIN", "button Unlock SIM"});

    type_into(mobile_profile_id, "Carrier");
    type_into(mobile_apn_id, "internet.example");
    click_control(mobile_create_id);
    window->frame();
    expect_shown({"Mobile profile created."});

    type_into(mobile_pin_id, "1234");
    // The SIM's label itself contains "1234", so the check looks for the PIN followed by a quote,
    // as a value would be shown.
    expect_in_no_line("1234\"");
    click_control(mobile_unlock_id);
    window->frame();
    expect_shown({"SIM unlocked."});
    // The unlock reaches the fake for that SIM's path, and the PIN buffer is cleared afterwards.
    EXPECT_EQ(machine.modem->state().unlocked, std::vector<std::string>{"/org/freedesktop/ModemManager1/SIM/0"});
    EXPECT_TRUE(pane->model().mobile_pin()->empty());
}

TEST_F(NetworkPaneTest, TheVpnToolOpensFromItsButtons)
{
    open();
    click_control(vpn_tool_button_id_general);
    // The general button opens the VPN tool with an empty name.
    EXPECT_EQ(*machine.vpn_tool_opened, std::vector<std::string>{""});
    machine.network->change([](FakeNetwork::State& s) { s.vpns = {{.name = "Work VPN", .uuid = "1", .kind = "vpn"}}; });
    doc.put_bool(refresh_key, true);
    window->frame();
    window->frame();
    // Once a VPN exists, the general button gives way to a button per VPN, which passes that VPN's
    // name.
    EXPECT_FALSE(node(vpn_tool_button_id_general).has_value());
    click_control(vpn_tool_button_id("1"));
    EXPECT_EQ(*machine.vpn_tool_opened, (std::vector<std::string>{"", "Work VPN"}));
}

// "Open Vessix" without the tool installed says so beside the button pressed, in the tool's own sentence.
TEST_F(NetworkPaneTest, OpenVessixWithoutTheToolSaysSoBesideTheButton)
{
    *machine.vpn_tool_failure = "Vessix is not installed (vessix was not found).";
    // The failure is set before the page opens, so the first press of the general button meets it.
    open();
    click_control(vpn_tool_button_id_general);
    window->frame();
    ASSERT_TRUE(shows("Vessix is not installed (vessix was not found)."));
    const auto button = window->find_text_bounds("Open Vessix");
    const auto notice = window->find_text_bounds("Vessix is not installed (vessix was not found).");
    ASSERT_TRUE(button && notice);
    EXPECT_GT(notice->y0, button->y0) << "right under the button";
    // The notice starts below the button and less than 40 px under its bottom edge.
    EXPECT_LT(notice->y0 - button->y1, 40.0) << "beside the button, not elsewhere on the page";
}

// Names that look like other controls' keys: opening the page switches nothing and opens no tool, and every
// connection keeps a switch of its own.
TEST_F(NetworkPaneTest, VpnNamesLikeOtherKeysSwitchNothingOnOpening)
{
    machine.network->change([](FakeNetwork::State& s) {
        // All three VPNs start active. Two of the names resemble the VPN tool's keys and one
        // resembles a part of another name.
        s.vpns = {{.name = "vessix.open", .uuid = "0a", .kind = "vpn", .active = true},
                  {.name = "vessix.Work", .uuid = "0b", .kind = "vpn", .active = true},
                  {.name = "Work", .uuid = "0c", .kind = "wireguard", .active = true}};
    });
    open();
    window->frame();
    expect_lines({"toggle vessix.open = on", "toggle vessix.Work = on", "toggle Work = on"});
    // After opening, every VPN is still active and the tool was never opened.
    EXPECT_TRUE(std::ranges::all_of(machine.network->state().vpns, &VpnConnection::active));
    EXPECT_TRUE(machine.vpn_tool_opened->empty());
    // Toggling "Work" by its uuid turns off only that connection.
    click_control(vpn_toggle_id("0c"));
    window->frame();
    const auto vpns = machine.network->state().vpns;
    EXPECT_TRUE(vpns[0].active && vpns[1].active);
    EXPECT_FALSE(vpns[2].active);
}

// The saved profile's switch and the hotspot's fields carry labels a user sees.
TEST_F(NetworkPaneTest, TheProfileSwitchAndTheHotspotFieldsHaveVisibleLabels)
{
    // A single saved profile is enough for its automatic-connection switch to appear.
    machine.connections->change([](auto& s) { s.profiles = {{"Home", testing::home_uuid, "802-11-wireless", true}}; });
    open();
    expect_shown({"Connect automatically", "Hotspot name", "Hotspot password"});
}

// The editors' buttons keep the focus while the forms they open and close appear and go, and Tab goes on from them.
TEST_F(NetworkPaneTest, FocusStaysOnTheButtonThatOpensAForm)
{
    open();
    for (const std::string_view button : {enterprise_editor_button_id, policy_editor_button_id}) {
        SCOPED_TRACE(button);
        // For each editor button, the focus starts on the button and Space opens its form.
        ASSERT_TRUE(panes::testing::focus_control(*window, button));
        const auto builds = pane->view_builds();
        window->key(vorn_ui::Key::Space);
        window->frame();
        window->frame();
        // The form's appearance rebuilds the view, and the focus must survive that.
        EXPECT_GT(pane->view_builds(), builds);
        EXPECT_EQ(panes::testing::focused_id(*window), button);
        // The next control is taken after the form opened, so Tab leads into the new form.
        const std::string next = panes::testing::next_in_focus_order(*window, button);
        window->tab();
        EXPECT_EQ(panes::testing::focused_id(*window), next);
    }
}

// A NetworkManager whose tool never answers (nmcli sleeps, first in PATH): the first reading ends at its first
// time-out, the page says that read failed, with the time-out as its error, instead of "Loading…", and asks nothing
// more that would wait as long. Only this test shortens nmcli's time limit: the limit is what it tests.
class NetworkPaneHungToolTest : public panes::testing::PaneWindowTest<NetworkPane, system_ops::testing::FakeTools> {
protected:
    // This fixture has no FakePlatform. It keeps only a FakeMachine for the other backends.
    FakeMachine machine;
};

TEST_F(NetworkPaneHungToolTest, AFirstReadThatTimesOutIsSaidAndNothingStaysLoading)
{
    // Every nmcli call sleeps for 600 s, so only the 1 s read limit ends it.
    tool("nmcli", {{.args = "*", .shell = "sleep 600"}});
    using namespace std::chrono_literals;
    const auto runner = cmd_runner::system_runner();
    NetworkBackend backend = machine.backend();
    // The real runner and nmcli-based network and connections backends replace the fakes, each
    // limited to 1 s per read.
    backend.network = std::make_shared<system_ops::network::NmcliNetwork>(
        runner, system_ops::network::NmcliNetwork::Options{.read_limit = 1s});
    backend.connections = std::make_shared<system_ops::network::NmcliConnections>(
        runner, system_ops::network::NmcliConnections::Options{.read_limit = 1s});
    ManualWorkers workers;
    // ManualWorkers, so the test decides when the first reading runs.
    show(std::make_unique<NetworkPane>(std::move(backend), workers.workers()), {1280, 2200});
    EXPECT_TRUE(shows("Loading…"));

    // This call returns after about one second, when the first nmcli call times out.
    ASSERT_EQ(workers.run_actions(), 1U);  // the first reading, which ends at nmcli's first time-out
    window->frame();
    EXPECT_FALSE(shows("Loading…"));
    // The time-out is reported as the refresh's error, in the page's status sentence.
    const std::string sentence = "Could not refresh network list: nmcli timed out after 1 s";
    EXPECT_EQ(pane->model().status_text(), sentence);
    const auto* said = panes::testing::find_control<vorn_ui::Text>(*pane, "network.text.status");
    ASSERT_NE(said, nullptr) << ::testing::PrintToString(lines());
    EXPECT_EQ(said->text(), sentence);
    // Exactly one nmcli call was made, so nothing was queued behind the time-out.
    EXPECT_EQ(calls().size(), 1U) << "nothing was asked after the first time-out";
    EXPECT_EQ(workers.run_actions(), 0U) << "no reading of the rest waits behind it";
    EXPECT_EQ(workers.run_scans(), 0U) << "no scan either";

    // Nothing was read: no value and no switch stands for one; Refresh tries again.
    EXPECT_TRUE(shows("—"));
    expect_shown({"Not connected", "Connected to the internet", "Plug in an Ethernet cable to use a wired connection."},
                 false);
    for (const std::string_view id : {wifi_toggle_id, airplane_toggle_id, hotspot_toggle_id}) {
        EXPECT_FALSE(node(id).has_value()) << id;
    }
    // Refresh stays enabled, so the user can try the reading again.
    const auto refresh = node(refresh_button_id);
    ASSERT_TRUE(refresh.has_value());
    EXPECT_THAT(refresh->dump(), Not(HasSubstr("disabled")));
    // A time-out does not count as a missing NetworkManager.
    EXPECT_FALSE(pane->model().manager_missing().has_value()) << "a tool that does not answer is no missing service";
}

}  // namespace
}  // namespace settings::panes::network
