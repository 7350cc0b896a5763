/*
 * Tests NmcliNetwork against scripted nmcli runs: each test registers answers with tool(), keyed
 * by exact argument text or "*" for any arguments, then checks parsed results, error sentences,
 * the recorded command lines and what went to standard input. Answers can carry output, error text
 * and an exit code, and calls(), call_lines() and stdin_of() report what was run in order. Some
 * tests call the parsers directly with hostile text, one drives FakeNetwork through the free
 * functions, and one maps raw nmcli texts to the sentence shown when NetworkManager is missing.
 */
#include "system_ops/network.hpp"
#include "system_ops/testing/fake_network_backends.hpp"
#include "system_ops/testing/fake_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace system_ops::network {
namespace {

using system_ops::testing::Answer;
using system_ops::testing::FakeNetwork;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Terse device listing used by the wired tests; the answers below must match these argument
// strings exactly.
constexpr const char* device_list = "-t -f DEVICE,TYPE,STATE,CONNECTION device";
// Connection listing that the VPN tests read names, uuids, types and active flags from.
constexpr const char* vpn_list = "-t -f NAME,UUID,TYPE,ACTIVE connection show";
constexpr const char* office_uuid = "11111111-1111-4111-8111-111111111111";

// Each test gets a fresh NmcliNetwork; its nmcli runs are answered by the tool() registrations of
// that test.
class NmcliTest : public system_ops::testing::FakeTools {
protected:
    NmcliNetwork network{cmd_runner::system_runner()};
};

// WIFI-HW enabled with WIFI disabled gives hardware on and Wi-Fi off; with WWAN also disabled the
// result reports airplane mode. A gsm device makes mobile broadband available, and an active
// wireless profile whose mode reads "ap" makes the hotspot active. No mode answer exists for the
// ethernet uuid, so only wireless connections may be asked about their mode.
TEST_F(NmcliTest, RadioStateCombinesRadiosModemsAndAccessPoints)
{
    tool("nmcli", {{.args = "-t -f WIFI radio", .out = "disabled\n"},
                   {.args = "-t -f WIFI-HW,WIFI,WWAN-HW,WWAN radio", .out = "enabled:disabled:enabled:disabled\n"},
                   {.args = "-t -f TYPE device", .out = "ethernet\nwifi\ngsm\nloopback\n"},
                   {.args = "-t -f UUID,TYPE connection show --active",
                    .out = "5f2a0c1e-0000-4000-8000-00000000000a:802-11-wireless\n"
                           "7d1b0c1e-0000-4000-8000-00000000000b:802-3-ethernet\n"},
                   {.args = "-g 802-11-wireless.mode connection show uuid 5f2a0c1e-0000-4000-8000-00000000000a",
                    .out = "ap\n"}});
    EXPECT_EQ(network.get_wifi(), false);
    const auto radio = network.get_radio_state();
    ASSERT_TRUE(radio.has_value()) << radio.error();
    EXPECT_EQ(*radio, (RadioState{.wifi_hardware_enabled = true,
                                  .wifi_enabled = false,
                                  .airplane_mode = true,
                                  .mobile_broadband_available = true,
                                  .mobile_broadband = false,
                                  .hotspot_active = true}));
}

TEST_F(NmcliTest, WifiNetworksAreMergedPerNameAndSorted)
{
    // Terse output: ":" inside a value is escaped, open networks have an empty SECURITY, hidden ones an empty SSID.
    tool("nmcli", {{.args = "-t -f IN-USE,SSID,SECURITY,SIGNAL device wifi list --rescan auto",
                    .out = " :Cafe Libre::40\n"
                           " :Home\\:5G:WPA2:55\n"
                           "*:Home\\:5G:WPA2:71\n"
                           " :::90\n"
                           " :Campus:WPA2 802.1X:64\n"
                           " :Home\\:5G:WPA2:30\n"
                           " :Caf\xc3\xa9 \xe2\x98\x95:WPA1 WPA2:64\n"}});
    const auto networks = network.list_wifi_networks();
    ASSERT_TRUE(networks.has_value()) << networks.error();
    // "Home\:5G" is seen three times (55, 71, 30) and becomes one entry with the best signal, 71,
    // marked in use by the "*" line. The hidden line with an empty SSID is dropped. The two
    // networks at 64 come out Campus first, as they were listed.
    EXPECT_THAT(*networks,
                ElementsAre(WifiNetwork{.ssid = "Home:5G", .security = "WPA2", .signal = 71, .in_use = true},
                            WifiNetwork{.ssid = "Campus", .security = "WPA2 802.1X", .signal = 64},
                            WifiNetwork{.ssid = "Caf\xc3\xa9 \xe2\x98\x95", .security = "WPA1 WPA2", .signal = 64},
                            WifiNetwork{.ssid = "Cafe Libre", .signal = 40}));
    // WPA2 802.1X counts as enterprise, and an empty security field counts as open.
    EXPECT_TRUE(networks->at(1).enterprise());
    EXPECT_TRUE(networks->at(3).open());

    // A failing run yields its stderr without the "Error: " prefix or the trailing newline.
    tool("nmcli", {{.args = "*", .err = "Error: NetworkManager is not running.\n", .code = 8}});
    EXPECT_EQ(network.list_wifi_networks().error(), "NetworkManager is not running.");
}

// Names from the air are cleaned and bounded: escape sequences, control and direction-changing characters go, and no
// name is longer than the 32 bytes an SSID has, cut on a character boundary.
TEST_F(NmcliTest, NamesFromTheAirAreCleanedAndBoundedTo32Bytes)
{
    // Expected cleaning: the colour escapes and the bell are removed to give "RedNet", and U+202E
    // is removed to give "Evilgnp.exe". The 5000-byte name is cut to 32 bytes. 31 'a' plus the
    // 2-byte é would make 33 bytes, so the é is dropped whole instead of split.
    tool("nmcli", {{.args = "-t -f IN-USE,SSID,SECURITY,SIGNAL device wifi list --rescan auto",
                    .out = " :\x1b[31mRed\x1b[0m\x07Net:WPA2:50\n"
                           " :Evil\xe2\x80\xaegnp.exe:WPA2:40\n"
                           " :" +
                           std::string(5000, 'x') +
                           ":WPA2:30\n"
                           " :" +
                           std::string(31, 'a') + "\xc3\xa9:WPA2:20\n"}});
    const auto networks = network.list_wifi_networks();
    ASSERT_TRUE(networks.has_value()) << networks.error();
    std::vector<std::string> names;
    for (const auto& wifi : *networks) {
        names.push_back(wifi.ssid);
        EXPECT_LE(wifi.ssid.size(), 32U);
    }
    EXPECT_THAT(names, ElementsAre("RedNet", "Evilgnp.exe", std::string(32, 'x'), std::string(31, 'a')));
}

TEST_F(NmcliTest, RadioSwitchesMapToNmcliRadioCommands)
{
    // "*" with no output and exit 0 accepts any call; only the recorded command lines matter here.
    tool("nmcli", {{.args = "*"}});
    EXPECT_TRUE(network.set_wifi(true).has_value());
    EXPECT_TRUE(network.set_airplane_mode(true).has_value());
    EXPECT_TRUE(network.set_airplane_mode(false).has_value());
    EXPECT_TRUE(network.set_mobile_broadband(false).has_value());
    // Wi-Fi maps to "radio wifi", airplane mode to "radio all" and mobile broadband to "radio
    // wwan", in the order the calls were made.
    EXPECT_THAT(call_lines(), ElementsAre("nmcli radio wifi on", "nmcli radio all off", "nmcli radio all on",
                                          "nmcli radio wwan off"));
}

TEST_F(NmcliTest, WiredDeviceIsTheFirstManagedEthernetDevice)
{
    tool("nmcli", {{.args = device_list,
                    .out = "docker0:bridge:connected (externally):docker0\n"
                           "enp0s31f6:ethernet:unmanaged:\n"
                           "enp3s0:ethernet:connected:Wired connection\\: office\n"
                           "wlp2s0:wifi:disconnected:\n"
                           "lo:loopback:connected (externally):lo\n"},
                   {.args = "-g IP4.ADDRESS device show enp3s0", .out = "192.168.1.23/24 | 10.0.0.5/8\n"},
                   {.args = "-w 55 device disconnect enp3s0"}});
    const auto wired = network.get_wired();
    ASSERT_TRUE(wired.has_value()) << wired.error();
    ASSERT_TRUE(wired->has_value());
    EXPECT_EQ(**wired, (WiredDevice{.interface = "enp3s0",
                                    .connection = "Wired connection: office",
                                    .ipv4_address = "192.168.1.23",
                                    .enabled = true}));
    EXPECT_TRUE(network.set_wired(false).has_value());
    // Switching wired off disconnects the chosen interface, with nmcli waiting up to 55 seconds.
    EXPECT_EQ(call_lines().back(), "nmcli -w 55 device disconnect enp3s0");
}

// A profile's name and the address texts are anybody's text: what reaches the page has no escape sequences, control
// or direction-changing characters ("RTL\u202egpj.exe" would show as "RTLexe.jpg"). The interface is kept as nmcli
// printed it, for the command that takes it back.
TEST(NmcliOutput, NamesAndAddressesAreCleanedBeforeThePageSeesThem)
{
    // The parsers run on plain text, without tool answers.
    const auto wired = parse_wired_device("enp3s0:ethernet:connected:RTL\u202egpj.exe \x1b[31mred\x1b[0m\a\n");
    ASSERT_TRUE(wired.has_value());
    EXPECT_EQ(wired->connection, "RTLgpj.exe red");
    EXPECT_EQ(wired->interface, "enp3s0");
    EXPECT_EQ(parse_first_ipv4_address("192.0.2.1\u202e0/24 | 10.0.0.5/8\n"), "192.0.2.10");
    EXPECT_EQ(parse_first_ipv4_address("\x1b]0;title\x07\n"), std::nullopt);
    EXPECT_EQ(parse_first_ipv4_address(""), std::nullopt);

    // The line whose uuid is not a uuid is dropped entirely, and the remaining name loses U+202E
    // and the bell.
    const auto profiles = system_ops::network::parse_saved_profiles(
        "Desk\u202e\x07:8e2c0000-0000-4000-8000-000000000001:802-3-ethernet:yes\n"
        "Bad uuid:not-a-uuid:802-3-ethernet:yes\n");
    ASSERT_EQ(profiles.size(), 1U);
    EXPECT_EQ(profiles[0].name, "Desk");

    // The address list is split on ", " and each item is cleaned, and the bell is removed from the
    // gateway.
    const auto settings = system_ops::network::parse_profile_settings(
        "ipv4.method:manual\nipv4.addresses:192.0.2.10/24\x1b[2J, 198.51.100.\u202e7/24\n"
        "ipv4.gateway:192.0.2.1\x07\nipv4.dns:9.9.9.9\n");
    ASSERT_TRUE(settings.ipv4.has_value());
    EXPECT_EQ(settings.ipv4->addresses, (std::vector<std::string>{"192.0.2.10/24", "198.51.100.7/24"}));
    EXPECT_EQ(settings.ipv4->gateway, "192.0.2.1");
}

TEST_F(NmcliTest, NoWiredDeviceIsNotAnError)
{
    // eth9 is unavailable yet still counts as the wired device, only switched off.
    tool("nmcli", {{.args = device_list, .out = "wlp2s0:wifi:disconnected:\neth9:ethernet:unavailable:\n"}});
    auto wired = network.get_wired();
    ASSERT_TRUE(wired.has_value()) << wired.error();
    ASSERT_TRUE(wired->has_value());
    EXPECT_FALSE((*wired)->enabled);  // unplugged cable: a device, switched off

    // With no ethernet line, get_wired succeeds with an empty result, and set_wired has nothing to
    // act on.
    tool("nmcli", {{.args = device_list, .out = "wlp2s0:wifi:disconnected:\n"}});
    wired = network.get_wired();
    ASSERT_TRUE(wired.has_value());
    EXPECT_FALSE(wired->has_value());
    EXPECT_EQ(network.set_wired(true).error(), "no wired network device was found");
}

TEST_F(NmcliTest, ToolErrorsBecomeOneCleanSentence)
{
    // The same failing answer covers every call, so each method must turn it into the same
    // sentence.
    tool("nmcli", {{.args = "*", .err = "Error: NetworkManager is not running.\n", .code = 8}});
    EXPECT_EQ(network.get_wifi().error(), "NetworkManager is not running.");
    EXPECT_EQ(network.get_wired().error(), "NetworkManager is not running.");
    EXPECT_EQ(network.set_airplane_mode(true).error(), "NetworkManager is not running.");

    // The escapes are removed before the value is quoted in the error.
    tool("nmcli", {{.args = "-t -f WIFI radio", .out = "\x1b[31mweird\x1b[0m\n"}});
    EXPECT_EQ(network.get_wifi().error(), "nmcli reported an unreadable Wi-Fi state \"weird\"");
}

TEST_F(NmcliTest, VpnConnectionsAreSwitchedByUuid)
{
    // The ethernet profile is not listed, while the vpn and wireguard ones are, including both
    // profiles named Twin, for 4 in all. The failing activation has a Hint line after the error
    // line.
    tool("nmcli", {{.args = vpn_list,
                    .out = "Wired connection 1:8e2c0000-0000-4000-8000-000000000001:802-3-ethernet:yes\n"
                           "Office\\:VPN:11111111-1111-4111-8111-111111111111:vpn:no\n"
                           "wg0:22222222-2222-4222-8222-222222222222:wireguard:yes\n"
                           "Twin:33333333-3333-4333-8333-333333333333:vpn:no\n"
                           "Twin:44444444-4444-4444-8444-444444444444:vpn:no\n"},
                   {.args = std::string("-w 55 connection up uuid ") + office_uuid,
                    .err = "Error: Connection activation failed: Secrets were required, but not provided.\n"
                           "Hint: use 'journalctl -xe NM_CONNECTION=11111111-1111-4111-8111-111111111111 + "
                           "NM_DEVICE=' to get more details.\n",
                    .code = 4},
                   {.args = "-w 55 connection down uuid 22222222-2222-4222-8222-222222222222"}});
    const auto vpns = network.list_vpn_connections();
    ASSERT_TRUE(vpns.has_value()) << vpns.error();
    ASSERT_EQ(vpns->size(), 4U);
    EXPECT_EQ(vpns->at(0), (VpnConnection{.name = "Office:VPN", .uuid = office_uuid, .kind = "vpn", .active = false}));
    EXPECT_EQ(vpns->at(1).kind, "wireguard");

    // Only the first stderr line, without "Error: ", becomes the message; the Hint line is
    // dropped.
    EXPECT_EQ(network.set_vpn_connection("Office:VPN", true).error(),
              "Connection activation failed: Secrets were required, but not provided.");
    EXPECT_TRUE(network.set_vpn_connection("wg0", false).has_value());
    // wg0 is listed as active, so turning it on runs no command. The duplicate and unknown names
    // are refused after the listing and before any up or down.
    EXPECT_TRUE(network.set_vpn_connection("wg0", true).has_value());  // already up: nothing to run
    EXPECT_EQ(network.set_vpn_connection("Twin", true).error(), "more than one VPN connection is named \"Twin\"");
    EXPECT_EQ(network.set_vpn_connection("Gone", true).error(), "VPN connection \"Gone\" no longer exists");

    // The list commands are filtered out, so only up and down calls are compared.
    std::vector<std::string> switches;
    for (const auto& line : call_lines()) {
        if (line.find("connection up") != std::string::npos || line.find("connection down") != std::string::npos) {
            switches.push_back(line);
        }
    }
    EXPECT_THAT(switches, ElementsAre(std::string("nmcli -w 55 connection up uuid ") + office_uuid,
                                      "nmcli -w 55 connection down uuid 22222222-2222-4222-8222-222222222222"));
}

TEST_F(NmcliTest, HotspotStartsItsProfileAndStopsEveryAccessPoint)
{
    const std::string hotspot_uuid = "9a9a9a9a-0000-4000-8000-000000000009";
    // The hotspot profile is found by its fixed name in the connection list and started by uuid.
    tool("nmcli", {{.args = "-t -f NAME,UUID,TYPE connection show",
                    .out = "Home:1b1b1b1b-0000-4000-8000-000000000001:802-11-wireless\n"
                           "Vorn Hotspot:" +
                           hotspot_uuid + ":802-11-wireless\n"},
                   {.args = "-w 55 connection up uuid " + hotspot_uuid},
                   {.args = "-t -f UUID,TYPE connection show --active", .out = hotspot_uuid + ":802-11-wireless\n"},
                   {.args = "-g 802-11-wireless.mode connection show uuid " + hotspot_uuid, .out = "ap\n"},
                   {.args = "-w 55 connection down uuid " + hotspot_uuid}});
    EXPECT_TRUE(network.set_hotspot(true).has_value());
    // Stopping lists the active wireless connections, asks each one's mode and takes down each one
    // in "ap" mode.
    EXPECT_TRUE(network.set_hotspot(false).has_value());
    // Index 1 follows the listing at index 0.
    EXPECT_EQ(call_lines()[1], "nmcli -w 55 connection up uuid " + hotspot_uuid);
    EXPECT_EQ(call_lines().back(), "nmcli -w 55 connection down uuid " + hotspot_uuid);

    // Without a profile of that name, starting the hotspot fails before any up command is run.
    tool("nmcli", {{.args = "-t -f NAME,UUID,TYPE connection show", .out = "Home:1b1b:802-11-wireless\n"}});
    EXPECT_EQ(network.set_hotspot(true).error(), "the hotspot has not been set up yet");
}

class WifiJoinTest : public NmcliTest {
protected:
    // The uuid that the add answer reports; the following up and delete calls must use it, so
    // connect_wifi reads it from the add output.
    static constexpr const char* uuid = "0a1b2c3d-0000-4000-8000-000000000001";
    // The join scan uses --rescan no and reads only SSID and SECURITY.
    static constexpr const char* scan = "-t -f SSID,SECURITY device wifi list --rescan no";

    // Builds the add arguments expected for a secured network; no password appears in them.
    static std::string add_for(const std::string& ssid, const std::string& key_mgmt)
    {
        return "connection add type wifi ifname * con-name " + ssid + " ssid " + ssid + " wifi-sec.key-mgmt " +
               key_mgmt + " wifi-sec.psk-flags 0";
    }
    // args is left empty for each test to fill in with its own add command.
    static Answer added()
    {
        return {.args = "", .out = std::string("Connection 'x' (") + uuid + ") successfully added.\n"};
    }

    // Every argument of every recorded call must lack the secret; standard input is the only path
    // allowed.
    void expect_secret_only_on_stdin(const std::string& secret)
    {
        for (const auto& call : calls()) {
            for (const auto& arg : call) {
                EXPECT_EQ(arg.find(secret), std::string::npos) << "secret in the arguments: " << arg;
            }
        }
    }
};

TEST_F(WifiJoinTest, PasswordGoesToNmcliOnStandardInputOnly)
{
    // Quotes, a semicolon and spaces check that the password is passed as data.
    const std::string password = "s3cret pass'; rm -rf ~";
    auto add = added();
    add.args = add_for("Home Net", "wpa-psk");
    tool("nmcli", {{.args = scan, .out = "Home Net:WPA2\nCafe:\nOther\\:Net:WPA1 WPA2\n"},
                   add,
                   {.args = std::string("-w 55 connection up uuid ") + uuid + " passwd-file /dev/stdin",
                    .out = "Connection successfully activated (D-Bus active path: "
                           "/org/freedesktop/NetworkManager/ActiveConnection/7)\n"}});

    const auto joined = network.connect_wifi("Home Net", password);
    ASSERT_TRUE(joined.has_value()) << joined.error();
    // Three calls: the scan, the add, and the up that reads the secret from /dev/stdin.
    ASSERT_EQ(calls().size(), 3U);
    expect_secret_only_on_stdin(password);
    // The third call's standard input carries one setting line for the password.
    EXPECT_EQ(stdin_of(2), "802-11-wireless-security.psk:" + password + "\n");
}

TEST_F(WifiJoinTest, FailedActivationRemovesTheNewProfile)
{
    auto add = added();
    // A WPA3 network is added with key management sae.
    add.args = add_for("Lab", "sae");
    tool("nmcli", {{.args = scan, .out = "Lab:WPA3\n"},
                   add,
                   {.args = std::string("-w 55 connection up uuid ") + uuid + " passwd-file /dev/stdin",
                    .err = "Error: Connection activation failed: (7) Secrets were required, but not provided.\n",
                    .code = 4},
                   {.args = std::string("connection delete uuid ") + uuid,
                    .out = "Connection 'Lab' (...) successfully deleted.\n"}});
    const auto joined = network.connect_wifi("Lab", "correct horse");
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error(), "Connection activation failed: (7) Secrets were required, but not provided.");
    // The profile the failed join created is removed by its uuid, and the activation error is
    // still what the caller gets.
    EXPECT_EQ(call_lines().back(), std::string("nmcli connection delete uuid ") + uuid);
    expect_secret_only_on_stdin("correct horse");
}

TEST_F(WifiJoinTest, OpenNetworksAndHiddenNetworks)
{
    auto add = added();
    add.args =
        "connection add type wifi ifname * con-name Hidden ssid Hidden 802-11-wireless.hidden yes "
        "wifi-sec.key-mgmt wpa-psk wifi-sec.psk-flags 0";
    // Seven calls: scan and direct connect for Cafe, twice; then for Hidden, which the scan does
    // not list, a scan, an add marked hidden and an up.
    tool("nmcli", {{.args = scan, .out = "Cafe:\n"},
                   {.args = "-w 55 device wifi connect Cafe"},
                   add,
                   {.args = std::string("-w 55 connection up uuid ") + uuid + " passwd-file /dev/stdin"}});
    EXPECT_TRUE(network.connect_wifi("Cafe", std::nullopt).has_value());
    EXPECT_TRUE(network.connect_wifi("Cafe", "ignored password").has_value());  // open: no secret is sent
    EXPECT_TRUE(network.connect_wifi("Hidden", "hidden pass").has_value());
    EXPECT_THAT(calls().size(), 7U);
    // Call 3 is the second Cafe connect; for an open network the password is ignored and nothing
    // is written to stdin.
    EXPECT_EQ(stdin_of(3), "");
}

TEST_F(WifiJoinTest, UnusablePasswordsAndNamesAreRefusedBeforeAnyCommand)
{
    // Each refusal below comes before any nmcli run, which the empty call list confirms.
    tool("nmcli", {{.args = "*"}});
    EXPECT_EQ(network.connect_wifi("Home", "short").error(), "the Wi-Fi password must be 8 to 63 characters long");
    EXPECT_EQ(network.connect_wifi("Home", std::string(64, 'x')).error(),
              "the Wi-Fi password must be 8 to 63 characters long");
    EXPECT_EQ(network.connect_wifi("Home", "line\nbreak!").error(),
              "the Wi-Fi password must not contain control characters");
    EXPECT_EQ(network.connect_wifi("", std::nullopt).error(), "a Wi-Fi network name must be 1 to 32 bytes long");
    EXPECT_EQ(network.connect_wifi(std::string(33, 'n'), std::nullopt).error(),
              "a Wi-Fi network name must be 1 to 32 bytes long");
    EXPECT_THAT(calls(), IsEmpty());

    // With a scan that lists them, 802.1X and WEP networks are refused with a message naming the
    // kind.
    tool("nmcli", {{.args = scan, .out = "Corp:WPA2 802.1X\nOld:WEP\n"}});
    EXPECT_THAT(network.connect_wifi("Corp", "password1").error(), HasSubstr("802.1X"));
    EXPECT_THAT(network.connect_wifi("Old", "password1").error(), HasSubstr("WEP"));
}

TEST(FakeNetworkTest, BehavesLikeAMachine)
{
    auto fake = std::make_shared<FakeNetwork>();
    // While the guard lives, the free functions act on this fake.
    const ScopedCurrent<NetworkService> guard(fake);
    // In the fake, airplane mode also turns Wi-Fi off, and no hotspot profile exists.
    EXPECT_TRUE(set_airplane_mode(true).has_value());
    EXPECT_EQ(get_wifi(), false);
    EXPECT_EQ(set_hotspot(true).error(), "the hotspot has not been set up yet");
    // Once failure is set, the fake's calls report that text as their error.
    fake->change([](FakeNetwork::State& s) { s.failure = "NetworkManager is not running."; });
    EXPECT_EQ(get_wired().error(), "NetworkManager is not running.");
}

// nmcli's words for a NetworkManager it cannot reach become the one sentence the page shows; any other failure is
// not taken for one.
TEST(NetworkManagerAbsence, RawTextsBecomeOneSentence)
{
    const std::string not_running = "Network settings need NetworkManager, which is not running on this computer.";
    const std::string not_installed = "Network settings need NetworkManager, which is not installed on this computer.";
    // Only texts saying NetworkManager is unreachable or nmcli is missing map to a sentence;
    // activation failures, timeouts and empty text give none.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"Could not create NMClient object: Could not connect: No such file or directory.", not_running},
        {"NetworkManager is not running.", not_running},
        {"nmcli not found", not_installed},
        {"Connection activation failed: (7) Secrets were required, but not provided.", std::nullopt},
        {"nmcli timed out after 10 s", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [raw, sentence] : cases) {
        EXPECT_EQ(manager_absence(raw), sentence) << raw;
    }
}

}  // namespace
}  // namespace system_ops::network
