// The Network page in the real application window (headless), over the real nmcli and NetworkManager mocked by
// python3-dbusmock on a private system bus (a Wi-Fi device with two networks in range, an ethernet device): the
// first page the window shows lists the connectivity, the networks and the wired device, and its Wi-Fi switch turns
// the radio off through the section's action; the hotspot is set up from the page and its QR code shown; a saved
// profile is made metered and forgotten; an enterprise network without a CA certificate is refused before
// NetworkManager sees it.
#include "app/page_window_fixture.hpp"
#include "panes/network/network_pane.hpp"
#include "panes/network/test_support.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "test_buses/test_buses.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace settings::panes::network {
namespace {

using testing::node_with_id;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The object path by which the tests reach the Wi-Fi device added in SetUp: the access points and
// the LastScan property are set on it.
constexpr const char* wifi_device = "/org/freedesktop/NetworkManager/Devices/mock_WiFi1";
// The mock's control interface: AddEthernetDevice, AddAccessPoint, AddProperty and the others are
// its methods, so every control call prefixes the method with it.
constexpr const char* mock_iface = "org.freedesktop.DBus.Mock";

// Each test gets its own private buses and mocked NetworkManager. A missing nmcli, or buses or a
// mock that cannot start, skips the test rather than failing it.
class NetworkWindowTest : public app::testing::PageWindowTest {
protected:
    // The order matters: the buses must exist before the mock is started on them, and the Wi-Fi
    // device must exist before access points are added to its path.
    void SetUp() override
    {
        if (!test_buses::have_program("nmcli")) {
            GTEST_SKIP() << "nmcli is not installed";
        }
        auto started = test_buses::PrivateBuses::start();
        if (!started) {
            GTEST_SKIP() << started.error();
        }
        buses = std::move(*started);
        auto nm = test_buses::DbusMock::start(*buses, {.template_name = "networkmanager",
                                                       .bus_name = "org.freedesktop.NetworkManager",
                                                       .parameters = R"({"Version":"1.42.4"})"});
        if (!nm) {
            GTEST_SKIP() << nm.error();
        }
        mock = std::move(*nm);
        // The ASSERT_TRUE inside this lambda returns only from the lambda. A failed control call
        // marks the test failed, but SetUp still goes on to the next call.
        const auto call = [&](const std::string& path, const std::string& method,
                              const std::vector<std::string>& args) {
            const auto reply = mock->call(path, std::string(mock_iface) + "." + method, args);
            ASSERT_TRUE(reply) << method << ": " << reply.error();
        };
        call("/org/freedesktop", "AddEthernetDevice", {"mock_Ethernet1", "eth0", "100"});
        call("/org/freedesktop", "AddWiFiDevice", {"mock_WiFi1", "wlan0", "100"});
        // HomeNet and CafeOpen are the two networks the first test expects in the list.
        call("/org/freedesktop", "AddAccessPoint",
             {wifi_device, "mock_AP1", "HomeNet", "11:22:33:44:55:66", "2", "2437", "54000", "82", "256"});
        call("/org/freedesktop", "AddAccessPoint",
             {wifi_device, "mock_AP2", "CafeOpen", "11:22:33:44:55:77", "2", "2437", "54000", "40", "0"});
        // A scan nmcli sees as fresh (milliseconds since boot), and Wi-Fi hardware that is present.
        std::ifstream uptime("/proc/uptime");
        // Stays 0 if /proc/uptime cannot be read, and LastScan is then 600000. Otherwise, an
        // uptime of 1234.5 s gives 1234500 + 600000 = 1834500 ms, ten minutes past now.
        double seconds = 0;
        uptime >> seconds;
        call(wifi_device, "AddProperty",
             {"org.freedesktop.NetworkManager.Device.Wireless", "LastScan",
              "<int64 " + std::to_string(static_cast<long long>(seconds * 1000) + 600000) + ">"});
        call("/org/freedesktop/NetworkManager", "AddProperty",
             {"org.freedesktop.NetworkManager", "RadioFlags", "<uint32 3>"});
    }

    // The window as it opens, on the Network page.
    void open_window(double height = 2400) { PageWindowTest::open_window({1280, height}); }

    // Adds a saved profile the way another program would, and lets `nmcli connection modify` change it (the
    // template's connections lack Update2).
    void add_profile(const std::string& name, const std::string& type, const std::string& uuid,
                     const std::string& settings)
    {
        // The added settings go inside the outer dictionary after the connection section, so
        // `settings` must start with ", " (as in the metered test's call). The reply carries the
        // new connection's object path.
        const auto path = mock->call("/org/freedesktop/NetworkManager/Settings",
                                     "org.freedesktop.NetworkManager.Settings.AddConnection",
                                     {"{'connection': {'id': <'" + name + "'>, 'type': <'" + type + "'>, 'uuid': <'" +
                                      uuid + "'>, 'autoconnect': <false>}" + settings + "}"});
        ASSERT_TRUE(path) << path.error();
        // The path is taken as the text between the first two single quotes of the reply.
        const auto open = path->find('\'');
        // Update2 clears the connection's settings and applies the first argument. A `nmcli
        // connection modify` therefore replaces the whole settings with what nmcli sends.
        const auto added = mock->call(
            path->substr(open + 1, path->find('\'', open + 1) - open - 1), std::string(mock_iface) + ".AddMethod",
            {"org.freedesktop.NetworkManager.Settings.Connection", "Update2", "a{sa{sv}}ua{sv}", "a{sv}",
             "self.settings.clear(); self.ConnectionUpdate(self, args[0]); ret = {}"});
        ASSERT_TRUE(added) << added.error();
    }
    // Clicking gives the field focus before typing. The frame after typing lets the window take
    // the text in before the test's next step.
    void type_into(std::string_view id, std::string_view text)
    {
        click_control(id);
        window->type(text);
        window->frame();
    }
    // Finds a widget by its label or id anywhere under the window's root. It gives null while none
    // is shown, which is what the QR test waits on.
    [[nodiscard]] const vorn_ui::Widget* widget_labelled(std::string_view label) const
    {
        return ::settings::panes::testing::find_control<vorn_ui::Widget>(window->root(), label);
    }

    // Runs the real nmcli, so the checks see NetworkManager's state rather than the page's. On
    // failure the error text becomes the output, so a failed HasSubstr shows why.
    [[nodiscard]] static std::string nmcli(std::vector<std::string> args)
    {
        const auto out = cmd_runner::run({.program = "nmcli", .args = std::move(args)});
        if (!out) {
            return "nmcli failed: " + out.error().message;
        }
        // Newlines are kept so multi-line listings such as `connection show` stay one entry per
        // line.
        return cmd_runner::clean_text(out->stdout_bytes, {.keep_newline = true});
    }

    // Declared before `mock`, so it is destroyed after it: the mock goes down while its bus still
    // exists.
    std::unique_ptr<test_buses::PrivateBuses> buses;
    std::unique_ptr<test_buses::DbusMock> mock;
};

TEST_F(NetworkWindowTest, TheFirstPageShowsTheMockedNetworkAndItsWifiSwitchTurnsTheRadioOff)
{
    open_window();
    // Waits for both the connectivity text and the first network. On timeout, the window's lines
    // are printed.
    ASSERT_TRUE(frames_until([&] { return shows("Connected to the internet") && has_line_with("HomeNet"); }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line_with("CafeOpen"));
    EXPECT_TRUE(has_line_with("toggle Wi-Fi = on"));
    EXPECT_TRUE(has_line_with("toggle Wired")) << "the ethernet device has its switch";

    // The loop is started before the click so that the switch's action runs as an operation that
    // can be polled for its completion.
    start_loop();
    click_control(wifi_toggle_id);
    // Exactly one control invocation comes from the one click.
    EXPECT_EQ(loop->run_control_invocations(window->root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
    // Polls the operations each frame until one completion is recorded; the last one is the
    // switch's.
    ASSERT_TRUE(frames_until([&] {
        (void)loop->poll_operations(window->root(), std::chrono::steady_clock::now());
        return !loop->recent_completions().empty();
    }));
    const auto& completion = loop->recent_completions().back();
    EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
    ASSERT_TRUE(frames_until([&] { return shows("Wi-Fi is off"); }));
    EXPECT_TRUE(has_line_with("toggle Wi-Fi = off"));
    // With the radio off, the networks in range are no longer listed.
    EXPECT_FALSE(has_line_with("HomeNet"));
    // Confirms that NetworkManager itself turned the radio off, not just the page.
    EXPECT_THAT(nmcli({"radio", "wifi"}), HasSubstr("disabled"));
}

// NetworkManager's last scan is old, so the page's scan waits on the radio (past nmcli's 10 s limit here): the cards,
// the connected network (the Wi-Fi device's own connection) and the networks of the last scan show while it runs.
TEST_F(NetworkWindowTest, TheCardsAndTheConnectedNetworkShowWhileASlowScanRuns)
{
    const auto call = [&](const std::string& path, const std::string& method, const std::vector<std::string>& args) {
        const auto reply = mock->call(path, std::string(mock_iface) + "." + method, args);
        ASSERT_TRUE(reply) << method << ": " << reply.error();
    };
    // A LastScan of 1 ms after boot makes the last scan old, so the page's own scan has to wait on
    // the radio.
    call(wifi_device, "UpdateProperties",
         {"org.freedesktop.NetworkManager.Device.Wireless", "{'LastScan': <int64 1>}"});
    // A saved HomeNet connection made active on the Wi-Fi device through the first access point,
    // so the device has its own connection.
    call("/org/freedesktop", "AddWiFiConnection", {wifi_device, "mock_Con1", "HomeNet", "wpa-psk"});
    call("/org/freedesktop", "AddActiveConnection",
         {"['" + std::string(wifi_device) + "']", "/org/freedesktop/NetworkManager/Settings/mock_Con1",
          "/org/freedesktop/NetworkManager/AccessPoint/mock_AP1", "mock_Active1", "2"});
    // Checks through nmcli that the mock shows the connection before the page opens, so a later
    // failure points at the page.
    ASSERT_THAT(nmcli({"-t", "-f", "DEVICE,STATE,CONNECTION", "device"}), HasSubstr("wlan0:connected:HomeNet"));

    open_window();
    ASSERT_TRUE(frames_until([&] { return shows("Connected to HomeNet"); })) << ::testing::PrintToString(lines());
    const auto* pane = ::settings::panes::testing::find_control<NetworkPane>(window->root());
    ASSERT_NE(pane, nullptr);
    // The scan still running proves the connected state was shown before it ended.
    EXPECT_TRUE(pane->model().scanning()) << "the state was shown before the scan ended";
    EXPECT_TRUE(has_line_with("toggle Wi-Fi = on"));
    EXPECT_TRUE(has_line_with("toggle Wired")) << "the wired card with its switch";
    EXPECT_TRUE(shows("Ethernet"));
    EXPECT_TRUE(has_line_with("CafeOpen")) << "the networks of the last scan, at once";
    EXPECT_FALSE(shows("Loading…"));
}

TEST_F(NetworkWindowTest, TheHotspotIsSetUpFromThePageAndItsQrCodeShown)
{
    open_window(4000);
    ASSERT_TRUE(frames_until([&] {
        return node_with_id(window->accessibility_json(), hotspot_password_id).has_value();
    })) << ::testing::PrintToString(lines());
    // Typed into the hotspot's password field before applying.
    type_into(hotspot_password_id, "hotspot pass 9");
    click_control(hotspot_apply_id);
    ASSERT_TRUE(frames_until([&] { return shows("Hotspot is active."); })) << ::testing::PrintToString(lines());
    // The hotspot is saved as a wireless profile under this name.
    EXPECT_THAT(nmcli({"-t", "-f", "NAME,TYPE", "connection", "show"}), HasSubstr("Vorn Hotspot:802-11-wireless"));
    // The passphrase never appears in the mock's log of calls.
    EXPECT_THAT(mock->log(), Not(HasSubstr("hotspot pass 9"))) << "the passphrase reached NetworkManager otherwise";

    click_control(hotspot_qr_button_id);
    ASSERT_TRUE(frames_until([&] { return widget_labelled(hotspot_qr_id) != nullptr; }))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line_with("image QR code"));
    EXPECT_TRUE(shows("Scan to join. The QR code contains the hotspot password."));
    // The accessibility lines do not reveal the passphrase, even though the QR image holds it.
    EXPECT_FALSE(has_line_with("hotspot pass 9"));
}

TEST_F(NetworkWindowTest, ASavedProfileIsMadeMeteredAndForgotten)
{
    const std::string uuid = "6a0c7a52-0000-4000-8000-00000000000c";
    // A wireless profile with an SSID and automatic IPv4, made outside the page so that it is only
    // found by reading.
    add_profile("Office", "802-11-wireless", uuid,
                ", '802-11-wireless': {'ssid': <b'Office'>, 'mode': <'infrastructure'>}, 'ipv4': {'method': <'auto'>}");
    open_window(4000);
    // The forget button for this UUID appearing shows that the saved profiles were read.
    ASSERT_TRUE(frames_until([&] {
        return node_with_id(window->accessibility_json(), profile_control_id("forget", uuid)).has_value();
    })) << ::testing::PrintToString(lines());
    click_control(policy_editor_button_id);
    const std::string metered = profile_control_id("metered", uuid);
    ASSERT_TRUE(frames_until([&] { return node_with_id(window->accessibility_json(), metered).has_value(); }));
    // Focus is given directly because the combo box is driven by keys below.
    ASSERT_TRUE(panes::testing::focus_control(*window, metered));
    window->key(vorn_ui::Key::Down);  // opens the list: Automatic, Metered, Unmetered
    // Home moves to the first entry, Automatic, whatever was selected. The Down after it lands on
    // Metered, and Enter picks it.
    window->key(vorn_ui::Key::Home);
    window->key(vorn_ui::Key::Down);
    window->key(vorn_ui::Key::Enter);
    window->frame();
    EXPECT_TRUE(has_line_with("combo_box Metered = Metered"));
    // Only this button sends the policy to NetworkManager; choosing in the combo box alone does
    // not.
    click_control(profile_control_id("policy", uuid));
    ASSERT_TRUE(frames_until([&] { return shows("Applied advanced policy to Office."); }))
        << ::testing::PrintToString(lines());
    // `-g` prints the field's value alone, so "yes" means NetworkManager stored the profile as
    // metered.
    EXPECT_THAT(nmcli({"-g", "connection.metered", "connection", "show", "uuid", uuid}), HasSubstr("yes"));

    click_control(profile_control_id("forget", uuid));
    ASSERT_TRUE(frames_until([&] { return shows("Forgot Office."); })) << ::testing::PrintToString(lines());
    EXPECT_THAT(nmcli({"-t", "-f", "UUID", "connection", "show"}), Not(HasSubstr(uuid)));
    // The profile's controls leave the page once it is forgotten.
    EXPECT_FALSE(node_with_id(window->accessibility_json(), profile_control_id("forget", uuid)).has_value());
}

TEST_F(NetworkWindowTest, AnEnterpriseNetworkWithoutACaCertificateIsRefused)
{
    open_window(4000);
    ASSERT_TRUE(frames_until(
        [&] { return node_with_id(window->accessibility_json(), enterprise_editor_button_id).has_value(); }));
    click_control(enterprise_editor_button_id);
    ASSERT_TRUE(
        frames_until([&] { return node_with_id(window->accessibility_json(), enterprise_ssid_key).has_value(); }));
    type_into(enterprise_ssid_key, "Corp");
    type_into(enterprise_identity_key, "alice@corp");
    type_into(enterprise_password_id, "corp pass 7");
    // Connects with an SSID, an identity and a password but no CA certificate chosen.
    click_control(enterprise_connect_id);
    ASSERT_TRUE(frames_until([&] { return shows("Could not configure enterprise Wi-Fi: Choose the CA certificate."); }))
        << ::testing::PrintToString(lines());
    // No profile named Corp was saved.
    EXPECT_THAT(nmcli({"-t", "-f", "NAME", "connection", "show"}), Not(HasSubstr("Corp")));
    // The request is refused by the page before any call to NetworkManager, so the mock's log
    // lacks the SSID.
    EXPECT_THAT(mock->log(), Not(HasSubstr("Corp"))) << "NetworkManager never saw the request";
}

}  // namespace
}  // namespace settings::panes::network
