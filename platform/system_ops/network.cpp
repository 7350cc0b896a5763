/*
 * Reads and switches the machine's networking through nmcli in terse mode. The free functions look
 * up a process-wide, replaceable NetworkService slot on every call; the slot starts out holding an
 * NmcliNetwork on the system runner. NmcliNetwork runs each read under read_limit and each
 * activation under activate_limit, with nmcli's own -w wait set a little shorter. The pure parsers
 * turn nmcli's colon-separated lines into structs, and text that may be shown on a page is cleaned
 * and length-capped first. Joining a secured network creates a profile, activates it with the
 * password on standard input, and deletes it again when activation fails.
 */
#include "system_ops/network.hpp"

#include "missing_service/missing_service.hpp"
#include "system_ops/tool.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace system_ops::network {

namespace {

CurrentSlot<NetworkService>& slot()
{
    // A function-local static is built once, on first use, with thread-safe initialisation. The
    // lambda supplies the default service, an NmcliNetwork on the system runner.
    static CurrentSlot<NetworkService> instance(
        []() -> std::shared_ptr<NetworkService> { return std::make_shared<NmcliNetwork>(); });
    return instance;
}

// nmcli's radio commands take "on" and "off".
std::string on_off(bool enabled) { return enabled ? "on" : "off"; }

std::string for_message(std::string_view text)
{
    // Text quoted in an error message is capped at 128 characters and trimmed.
    return cmd_runner::clean_text(text, {.max_chars = 128, .trim = true});
}

// A name NetworkManager keeps (a profile's), as the page may show it.
std::string for_name(std::string_view text) { return cmd_runner::clean_text(text, {.max_bytes = 256, .trim = true}); }

// nmcli prints "--" for an empty value outside terse mode and nothing in it; both mean none.
std::optional<std::string> value_or_none(std::string value)
{
    if (value.empty() || value == "--") {
        return std::nullopt;
    }
    return value;
}

// "aa:bb:cc:dd:ee:ff" (nmcli takes such a network name for an access point's hardware address).
bool looks_like_bssid(std::string_view text)
{
    // Six two-digit hex pairs and five colons make 17 characters; positions 2, 5, 8, 11 and 14 (i
    // % 3 == 2) must be colons and every other position a hex digit.
    if (text.size() != 17) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != ':') {
                return false;
            }
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

Status check_password(std::string_view password)
{
    // A 64-character, all-hex text is exempt from the 8 to 63 length rule. Sizes count bytes, and
    // bytes of 0x80 and up count as printable.
    const bool hex64 = password.size() == 64 && std::ranges::all_of(password, [](char c) {
                           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                       });
    const bool printable = std::ranges::all_of(password, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u != 0x7f;
    });
    // The control-character check comes first, so its message wins even when the length is also
    // wrong.
    if (!printable) {
        return std::unexpected(std::string("the Wi-Fi password must not contain control characters"));
    }
    if (!hex64 && (password.size() < 8 || password.size() > 63)) {
        return std::unexpected(std::string("the Wi-Fi password must be 8 to 63 characters long"));
    }
    return {};
}

// The UUID in "Connection 'x' (0b5c...-...) successfully added."
std::optional<std::string> added_uuid(std::string_view output)
{
    // Searching back from the last ')' to the nearest '(' before it skips parentheses inside the
    // connection's name. For "Connection 'Cafe (2)' (…) successfully added.", the UUID's own
    // parentheses are found. Only the length of 36 and the character set are checked, not where
    // the dashes sit.
    const auto close = output.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const auto open = output.rfind('(', close);
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const auto uuid = output.substr(open + 1, close - open - 1);
    const bool shaped = uuid.size() == 36 && std::ranges::all_of(uuid, [](char c) {
                            return c == '-' || std::isxdigit(static_cast<unsigned char>(c)) != 0;
                        });
    if (!shaped) {
        return std::nullopt;
    }
    return std::string(uuid);
}

}  // namespace

Status check_wifi_password(std::string_view password) { return check_password(password); }

bool timed_out(std::string_view error)
{
    // The command runner's own sentence: "nmcli timed out after 10 s".
    return error.starts_with("nmcli timed out after ");
}

std::optional<std::string> manager_absence(std::string_view error)
{
    // Only nmcli's own words: a page also passes the failures of other services here (the continuity broker's "the
    // broker is not running" is not NetworkManager's absence). Without its program ("nmcli not found"), without a
    // system bus ("Could not create NMClient object: Could not connect: No such file or directory") and with a bus but
    // no daemon ("NetworkManager is not running").
    using missing_service::Cause;
    if (error == "nmcli not found") {
        return missing_service::sentence(missing_service::Service::NetworkManager, Cause::NoTool);
    }
    // A substring match, because nmcli's words can sit inside a longer message, such as "Could not
    // create NMClient object: Could not connect: …".
    for (const std::string_view said : {"NetworkManager is not running", "Could not create NMClient object"}) {
        if (error.find(said) != std::string_view::npos) {
            return missing_service::sentence(missing_service::Service::NetworkManager, Cause::NotRunning);
        }
    }
    return std::nullopt;
}

std::shared_ptr<NetworkService> current() { return slot().get(); }

std::shared_ptr<NetworkService> replace_current(std::shared_ptr<NetworkService> service)
{
    return slot().replace(std::move(service));
}

// Each forwarder resolves current() when it is called, so a service put in by replace_current is
// used from the next call on.
Result<std::vector<WifiNetwork>> list_wifi_networks() { return current()->list_wifi_networks(); }
Result<bool> get_wifi() { return current()->get_wifi(); }

std::optional<WiredDevice> parse_wired_device(std::string_view text)
{
    // Fields are DEVICE, TYPE, STATE and CONNECTION; the first Ethernet device that has a name and
    // is not unmanaged wins. For example, "enp3s0:ethernet:connected:Wired connection 1" gives
    // enp3s0, "Wired connection 1" and enabled. "connecting" does not start with "connected", so a
    // device still connecting counts as not enabled.
    for (const auto line : detail::split_lines(text)) {
        auto fields = detail::split_terse(line);
        if (fields.size() < 4 || fields[1] != "ethernet" || fields[0].empty() || fields[2] == "unmanaged") {
            continue;
        }
        // The profile's name is anybody's text: no control or direction-changing characters reach the page.
        return WiredDevice{.interface = std::move(fields[0]),
                           .connection = value_or_none(for_name(fields[3])),
                           .enabled = fields[2].starts_with("connected")};
    }
    return std::nullopt;
}

std::optional<std::string> parse_first_ipv4_address(std::string_view text)
{
    // Several addresses are separated by " | "; the first is shown, without its prefix length.
    const auto lines = detail::split_lines(text);
    if (lines.empty()) {
        return std::nullopt;
    }
    std::string first = detail::split_terse(lines.front()).front();
    first = std::string(detail::trim(first.substr(0, first.find(" | "))));
    first = first.substr(0, first.find('/'));
    return value_or_none(cmd_runner::clean_text(first, {.max_bytes = 64, .trim = true}));
}

std::vector<WifiNetwork> parse_wifi_list(std::string_view text)
{
    std::vector<WifiNetwork> networks;
    // Fields are IN-USE, SSID, SECURITY and SIGNAL; lines with any other field count are skipped.
    for (const auto line : detail::split_lines(text)) {
        const auto fields = detail::split_terse(line);
        // A name from the air: no control or direction-changing characters, at most the 32 bytes an SSID has.
        std::string ssid = cmd_runner::clean_text(fields.size() == 4 ? fields[1] : "", {.max_bytes = 32});
        // The emptiness test follows the cleaning, so a name that cleaning leaves empty is skipped
        // like a hidden one.
        if (fields.size() != 4 || ssid.empty()) {
            continue;  // a hidden network (no name), or a line that is not one of ours
        }
        WifiNetwork network{.ssid = std::move(ssid),
                            .security = value_or_none(std::string(detail::trim(fields[2]))).value_or(""),
                            .in_use = detail::trim(fields[0]) == "*"};
        const auto signal = detail::parse_int(detail::trim(fields[3]));
        // An unreadable signal counts as 0, and any value is clamped to 0..100 before it is
        // narrowed to a byte.
        network.signal = static_cast<std::uint8_t>(std::clamp<std::int64_t>(signal.value_or(0), 0, 100));
        // Several access points of one network: one entry, in use when any is, as strong as the strongest.
        const auto same = std::ranges::find(networks, network.ssid, &WifiNetwork::ssid);
        // Lines "*:Home:WPA2:40" and ":Home:WPA2 WPA3:70" merge into one entry: in use, signal 70
        // and security "WPA2 WPA3". The security follows the stronger access point, unless that
        // one reports none.
        if (same == networks.end()) {
            networks.push_back(std::move(network));
            continue;
        }
        same->in_use = same->in_use || network.in_use;
        if (network.signal > same->signal) {
            same->signal = network.signal;
            if (!network.security.empty()) {
                same->security = std::move(network.security);
            }
        }
    }
    // A stable sort puts the network in use first and then orders by signal, strongest first;
    // equal signals keep nmcli's order.
    std::ranges::stable_sort(networks, [](const WifiNetwork& a, const WifiNetwork& b) {
        return a.in_use != b.in_use ? a.in_use : a.signal > b.signal;
    });
    return networks;
}
Status set_wifi(bool enabled) { return current()->set_wifi(enabled); }
Result<RadioState> get_radio_state() { return current()->get_radio_state(); }
Status set_airplane_mode(bool enabled) { return current()->set_airplane_mode(enabled); }
Result<std::optional<WiredDevice>> get_wired() { return current()->get_wired(); }
Status set_wired(bool enabled) { return current()->set_wired(enabled); }
Status set_hotspot(bool enabled) { return current()->set_hotspot(enabled); }
Status set_mobile_broadband(bool enabled) { return current()->set_mobile_broadband(enabled); }
Result<std::vector<VpnConnection>> list_vpn_connections() { return current()->list_vpn_connections(); }
Status set_vpn_connection(std::string_view name, bool enabled) { return current()->set_vpn_connection(name, enabled); }
Status connect_wifi(std::string_view ssid, std::optional<std::string_view> password)
{
    return current()->connect_wifi(ssid, password);
}

// ---- NmcliNetwork ----------------------------------------------------------------------------------------------

NmcliNetwork::NmcliNetwork(std::shared_ptr<cmd_runner::Runner> runner) : NmcliNetwork(std::move(runner), {}) {}

NmcliNetwork::NmcliNetwork(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)), options_(options)
{}

// Every read or plain switch is bounded by read_limit.
Result<std::string> NmcliNetwork::nmcli(std::vector<std::string> args, std::optional<std::string> input)
{
    return detail::run_tool(
        *runner_,
        {.program = "nmcli", .args = std::move(args), .time_limit = options_.read_limit, .input = std::move(input)});
}

// "-w" is a global option, so it is put before the subcommand.
Result<std::string> NmcliNetwork::nmcli_activate(std::vector<std::string> args, std::optional<std::string> input)
{
    // nmcli gives up a little before the runner would stop it, so that its own message explains the failure.
    const auto wait_seconds =
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(options_.activate_limit).count() - 5);
    args.insert(args.begin(), {"-w", std::to_string(wait_seconds)});
    return detail::run_tool(*runner_, {.program = "nmcli",
                                       .args = std::move(args),
                                       .time_limit = options_.activate_limit,
                                       .input = std::move(input)});
}

Result<std::vector<WifiNetwork>> NmcliNetwork::list_wifi_networks()
{
    VORN_TRY(const auto out,
             nmcli({"-t", "-f", "IN-USE,SSID,SECURITY,SIGNAL", "device", "wifi", "list", "--rescan", "auto"}));
    return parse_wifi_list(out);
}

Result<std::vector<WifiNetwork>> NmcliNetwork::known_wifi_networks()
{
    VORN_TRY(const auto out,
             nmcli({"-t", "-f", "IN-USE,SSID,SECURITY,SIGNAL", "device", "wifi", "list", "--rescan", "no"}));
    return parse_wifi_list(out);
}

// Only the first output line is read; anything parse_flag cannot read becomes an error that quotes
// the cleaned output.
Result<bool> NmcliNetwork::get_wifi()
{
    VORN_TRY(const auto out, nmcli({"-t", "-f", "WIFI", "radio"}));
    const auto lines = detail::split_lines(out);
    const auto flag = lines.empty() ? std::nullopt : detail::parse_flag(lines.front());
    if (!flag) {
        return std::unexpected(fmt::format("nmcli reported an unreadable Wi-Fi state \"{}\"", for_message(out)));
    }
    return *flag;
}

Status NmcliNetwork::set_wifi(bool enabled) { return detail::done(nmcli({"radio", "wifi", on_off(enabled)})); }

// Lists the UUIDs of active Wi-Fi connections in access-point mode. This takes one extra nmcli
// call per active Wi-Fi connection; a connection whose mode cannot be read is left out rather than
// failing the whole list.
Result<std::vector<std::string>> NmcliNetwork::active_access_points()
{
    VORN_TRY(const auto active, nmcli({"-t", "-f", "UUID,TYPE", "connection", "show", "--active"}));
    std::vector<std::string> uuids;
    for (const auto line : detail::split_lines(active)) {
        const auto fields = detail::split_terse(line);
        if (fields.size() < 2 || fields[1] != "802-11-wireless" || fields[0].empty()) {
            continue;
        }
        const auto mode = nmcli({"-g", "802-11-wireless.mode", "connection", "show", "uuid", fields[0]});
        if (mode && detail::trim(*mode) == "ap") {
            uuids.push_back(fields[0]);
        }
    }
    return uuids;
}

// Combines three readings, radio switches, device types and active access points, and a failure in
// any of them fails the whole state.
Result<RadioState> NmcliNetwork::get_radio_state()
{
    VORN_TRY(const auto radio, nmcli({"-t", "-f", "WIFI-HW,WIFI,WWAN-HW,WWAN", "radio"}));
    const auto lines = detail::split_lines(radio);
    const auto fields = lines.empty() ? std::vector<std::string>{} : detail::split_terse(lines.front());
    if (fields.size() != 4) {
        return std::unexpected(fmt::format("nmcli reported an unreadable radio state \"{}\"", for_message(radio)));
    }
    // A hardware switch reads "enabled", "disabled" or (newer NetworkManager) "missing" when there is no radio.
    const auto flag = [](const std::string& text) { return detail::parse_flag(text).value_or(false); };
    RadioState state{.wifi_hardware_enabled = flag(fields[0]), .wifi_enabled = flag(fields[1])};
    const bool wwan_hardware = flag(fields[2]);
    const bool wwan = flag(fields[3]);

    VORN_TRY(const auto devices, nmcli({"-t", "-f", "TYPE", "device"}));
    bool modem = false;
    for (const auto line : detail::split_lines(devices)) {
        const auto type = detail::split_terse(line).front();
        modem = modem || type == "gsm" || type == "cdma";
    }
    // Mobile broadband is available only with a gsm or cdma device whose hardware switch is not
    // blocking it. Airplane mode is derived as Wi-Fi and WWAN both switched off, not read from
    // NetworkManager.
    state.mobile_broadband_available = modem && wwan_hardware;
    state.mobile_broadband = state.mobile_broadband_available && wwan;
    state.airplane_mode = !state.wifi_enabled && !wwan;

    VORN_TRY(const auto access_points, active_access_points());
    state.hotspot_active = !access_points.empty();
    return state;
}

// Airplane mode on means every radio off, hence the inverted flag.
Status NmcliNetwork::set_airplane_mode(bool enabled) { return detail::done(nmcli({"radio", "all", on_off(!enabled)})); }

Result<std::optional<WiredDevice>> NmcliNetwork::get_wired()
{
    VORN_TRY(const auto out, nmcli({"-t", "-f", "DEVICE,TYPE,STATE,CONNECTION", "device"}));
    std::optional<WiredDevice> device = parse_wired_device(out);
    // The address is only asked for when the device is connected; a failed address read leaves it
    // unset instead of failing the reading.
    if (device && device->enabled) {
        if (const auto addresses = nmcli({"-g", "IP4.ADDRESS", "device", "show", device->interface})) {
            device->ipv4_address = parse_first_ipv4_address(*addresses);
        }
    }
    return device;
}

Result<std::optional<WifiDevice>> NmcliNetwork::get_wifi_device()
{
    VORN_TRY(const auto out, nmcli({"-t", "-f", "DEVICE,TYPE,STATE,CONNECTION", "device"}));
    // Takes the first Wi-Fi device that has a name and is not unmanaged. Its connection name is
    // only kept while the state starts with "connected", cleaned to 128 characters.
    for (const auto line : detail::split_lines(out)) {
        auto fields = detail::split_terse(line);
        if (fields.size() < 4 || fields[1] != "wifi" || fields[0].empty() || fields[2] == "unmanaged") {
            continue;
        }
        const bool connected = fields[2].starts_with("connected");
        return WifiDevice{.interface = fields[0],
                          .connection = connected ? value_or_none(cmd_runner::clean_text(fields[3], {.max_chars = 128}))
                                                  : std::nullopt,
                          .connected = connected};
    }
    return std::optional<WifiDevice>{};
}

Status NmcliNetwork::set_wired(bool enabled)
{
    // The device is looked up first, because the nmcli command needs its interface name.
    VORN_TRY(const auto device, get_wired());
    if (!device) {
        return std::unexpected(std::string(no_wired_device_text));
    }
    return detail::done(nmcli_activate({"device", enabled ? "connect" : "disconnect", device->interface}));
}

Status NmcliNetwork::set_hotspot(bool enabled)
{
    // Stops the access-point connections one by one; the first failure is returned, and any later
    // ones stay up.
    if (!enabled) {
        VORN_TRY(const auto access_points, active_access_points());
        for (const auto& uuid : access_points) {
            VORN_TRY_OK(nmcli_activate({"connection", "down", "uuid", uuid}));
        }
        return {};
    }
    VORN_TRY(const auto profiles, nmcli({"-t", "-f", "NAME,UUID,TYPE", "connection", "show"}));
    // The first profile with exactly the hotspot name and a Wi-Fi type is started, by UUID.
    for (const auto line : detail::split_lines(profiles)) {
        const auto fields = detail::split_terse(line);
        if (fields.size() >= 3 && fields[0] == hotspot_connection_name && fields[2] == "802-11-wireless" &&
            !fields[1].empty()) {
            return detail::done(nmcli_activate({"connection", "up", "uuid", fields[1]}));
        }
    }
    return std::unexpected(std::string(hotspot_not_set_up_text));
}

Status NmcliNetwork::set_mobile_broadband(bool enabled)
{
    return detail::done(nmcli({"radio", "wwan", on_off(enabled)}));
}

Result<std::vector<VpnConnection>> NmcliNetwork::list_vpn_connections()
{
    VORN_TRY(const auto out, nmcli({"-t", "-f", "NAME,UUID,TYPE,ACTIVE", "connection", "show"}));
    std::vector<VpnConnection> vpns;
    for (const auto line : detail::split_lines(out)) {
        auto fields = detail::split_terse(line);
        // Only "vpn" and "wireguard" profiles with a UUID are kept; an unreadable ACTIVE field
        // counts as inactive.
        if (fields.size() < 4 || (fields[2] != "vpn" && fields[2] != "wireguard") || fields[1].empty()) {
            continue;
        }
        vpns.push_back({.name = std::move(fields[0]),
                        .uuid = std::move(fields[1]),
                        .kind = std::move(fields[2]),
                        .active = detail::parse_flag(fields[3]).value_or(false)});
    }
    return vpns;
}

Status NmcliNetwork::set_vpn_connection(std::string_view name, bool enabled)
{
    // The profile is addressed by its UUID, so a name shared by two profiles is refused rather
    // than guessed at.
    VORN_TRY(const auto vpns, list_vpn_connections());
    std::vector<const VpnConnection*> named;
    for (const auto& vpn : vpns) {
        if (vpn.name == name) {
            named.push_back(&vpn);
        }
    }
    if (named.empty()) {
        return std::unexpected(fmt::format("VPN connection \"{}\" no longer exists", for_message(name)));
    }
    if (named.size() > 1) {
        return std::unexpected(fmt::format("more than one VPN connection is named \"{}\"", for_message(name)));
    }
    // Already in the wanted state: no nmcli call is made.
    if (named.front()->active == enabled) {
        return {};
    }
    return detail::done(nmcli_activate({"connection", enabled ? "up" : "down", "uuid", named.front()->uuid}));
}

Status NmcliNetwork::connect_wifi(std::string_view ssid, std::optional<std::string_view> given_password)
{
    // An SSID is 1 to 32 bytes; a NUL byte is refused as well.
    if (ssid.empty() || ssid.size() > 32 || ssid.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("a Wi-Fi network name must be 1 to 32 bytes long"));
    }
    const std::string_view password = given_password.value_or(std::string_view{});
    // An empty password counts as none, and only a non-empty one is validated.
    const bool has_password = !password.empty();
    if (has_password) {
        if (auto valid = check_password(password); !valid) {
            return valid;
        }
    }

    // The security the network announces decides how the profile asks for its password.
    std::optional<std::string> security;
    // The cached scan is used (--rescan no). When it fails or lacks the name, security stays
    // unknown and the network is treated as hidden further down.
    if (const auto list = nmcli({"-t", "-f", "SSID,SECURITY", "device", "wifi", "list", "--rescan", "no"})) {
        for (const auto line : detail::split_lines(*list)) {
            auto fields = detail::split_terse(line);
            if (fields.size() >= 2 && fields[0] == ssid) {
                security = std::move(fields[1]);
                break;
            }
        }
    }
    const bool open_network = security && (security->empty() || *security == "--");
    if (security && security->find("802.1X") != std::string::npos) {
        return std::unexpected(std::string("this network needs an enterprise (802.1X) sign-in"));
    }
    // With a password, a listed secured network whose security does not mention WPA is taken as
    // WEP and refused.
    if (has_password && security && !open_network && security->find("WPA") == std::string::npos) {
        return std::unexpected(std::string("this network uses WEP, which is not supported"));
    }

    // Without a password, or for an open network, nmcli connects directly, unless the name looks
    // like a hardware address.
    if (!has_password || open_network) {
        if (!looks_like_bssid(ssid)) {
            return detail::done(nmcli_activate({"device", "wifi", "connect", std::string(ssid)}));
        }
        // nmcli would read such a name as an access point's address: go through a profile instead.
    }

    std::vector<std::string> add = {"connection",      "add",  "type",           "wifi", "ifname", "*", "con-name",
                                    std::string(ssid), "ssid", std::string(ssid)};
    // A network missing from the scan is marked hidden, so the profile does not rely on it being
    // seen in a scan.
    if (!security) {
        add.insert(add.end(), {"802-11-wireless.hidden", "yes"});
    }
    std::string key_mgmt;
    if (has_password && !open_network) {
        // "WPA3" alone gives sae, while "WPA2 WPA3" gives wpa-psk. When the security is unknown,
        // wpa-psk is used.
        const bool sae_only = security && security->find("WPA3") != std::string::npos &&
                              security->find("WPA2") == std::string::npos &&
                              security->find("WPA1") == std::string::npos;
        key_mgmt = sae_only ? "sae" : "wpa-psk";
        // psk-flags 0 lets NetworkManager keep the secret in the profile itself.
        add.insert(add.end(), {"wifi-sec.key-mgmt", key_mgmt, "wifi-sec.psk-flags", "0"});
    }
    VORN_TRY(const auto added, nmcli(std::move(add)));
    // The UUID is needed both to activate the new profile and to delete it again when activation
    // fails.
    const auto uuid = added_uuid(added);
    if (!uuid) {
        return std::unexpected(fmt::format("nmcli did not report the new connection: \"{}\"", for_message(added)));
    }

    std::optional<std::string> input;
    std::vector<std::string> up = {"connection", "up", "uuid", *uuid};
    // key_mgmt is only set on the password path, so a profile made for a hardware-address-shaped
    // name is activated without input.
    if (!key_mgmt.empty()) {
        // The secret goes to nmcli on standard input ("passwd-file" lines "setting.property:value").
        constexpr std::string_view key = "802-11-wireless-security.psk:";
        input.emplace();
        input->reserve(key.size() + password.size() + 1);
        // For the password "secret12", the input is the single line
        // "802-11-wireless-security.psk:secret12\n".
        input->append(key).append(password).push_back('\n');
        up.insert(up.end(), {"passwd-file", "/dev/stdin"});
    }
    const auto activated = nmcli_activate(std::move(up), std::move(input));
    if (!activated) {
        // A profile that never connected would only get in the way of the next attempt.
        if (const auto removed = nmcli({"connection", "delete", "uuid", *uuid}); !removed) {
            VORN_WARN("network_join", "the profile {} that did not connect stays: {}", *uuid, removed.error());
        }
        return std::unexpected(activated.error());
    }
    return {};
}

}  // namespace system_ops::network
