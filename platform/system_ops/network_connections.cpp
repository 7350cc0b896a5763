/*
 * Manages NetworkManager connections by running nmcli, with busctl for the connectivity check
 * address, iw for station signal, and dnsmasq lease files for hotspot clients. The free functions
 * forward each request to a process-wide ConnectionService kept in a replaceable slot, whose
 * default is a default-constructed NmcliConnections. The check_* functions refuse bad input before
 * any command runs, and the parse_* helpers turn nmcli's terse output into structures. Each
 * NmcliConnections method checks its input, builds one argument vector per command and runs it
 * through read, write or run_tool with a time limit from its options. Changes then take effect by
 * device reapply or by activating the new profile.
 */
#include "system_ops/network_connections.hpp"

#include "system_ops/network.hpp"
#include "system_ops/tool.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

namespace system_ops::network {

namespace {

// Holds the service in a function-local static, so the slot is built once, on first use, and the
// C++ rules make that first construction thread-safe; the lambda supplies the default nmcli-backed
// service.
CurrentSlot<ConnectionService>& connections_slot()
{
    static CurrentSlot<ConnectionService> instance(
        []() -> std::shared_ptr<ConnectionService> { return std::make_shared<NmcliConnections>(); });
    return instance;
}

// Shortens text quoted in error messages to at most 128 characters, trimmed, so a long or hostile
// value cannot flood a message.
std::string connection_message(std::string_view text)
{
    return cmd_runner::clean_text(text, {.max_chars = 128, .trim = true});
}

// Names from NetworkManager (profile names, host names, device names) as the page may show and keep them.
std::string clean_name(std::string_view text) { return cmd_runner::clean_text(text, {.max_bytes = 256, .trim = true}); }

// A profile's setting (addresses, a proxy address) as the page may show it and put it into a field.
std::string clean_value(std::string_view text)
{
    return cmd_runner::clean_text(text, {.max_bytes = 4096, .trim = true});
}

// Lowercases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string text)
{
    std::ranges::transform(text, text.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// True for an empty string and for one holding only what detail::trim removes.
bool blank(std::string_view text) { return detail::trim(text).empty(); }

// nmcli prints "--" for an unset field, so that is treated like empty: "  -- " and "" give
// nullopt, " eth0 " gives "eth0".
std::optional<std::string> trimmed_or_none(std::string_view value)
{
    value = detail::trim(value);
    if (value.empty() || value == "--") {
        return std::nullopt;
    }
    return std::string(value);
}

// nmcli's multi-value lists: "a,b", "a, b" or "a | b".
std::vector<std::string> split_values(std::string_view text)
{
    // Pieces are collected in current and pushed by flush; empty and "--" pieces are dropped, so
    // "a,,b" gives ["a","b"] and "--" gives an empty list.
    std::vector<std::string> values;
    std::string current;
    const auto flush = [&] {
        if (auto value = trimmed_or_none(current)) {
            values.push_back(std::move(*value));
        }
        current.clear();
    };
    for (const char c : text) {
        if (c == ',' || c == '|') {
            flush();
        } else {
            current.push_back(c);
        }
    }
    // Flushes the text after the last separator; without it "a,b" would lose "b".
    flush();
    return values;
}

std::string join(const std::vector<std::string>& values)
{
    std::string out;
    for (const auto& value : values) {
        out += (out.empty() ? "" : ",") + value;
    }
    return out;
}

// The lines "setting.property:value" of nmcli's terse multi-line output, by property. The value is everything
// after the first ":" (these lines do not escape colons); a later line of the same name wins.
std::map<std::string, std::string, std::less<>> property_lines(std::string_view text)
{
    std::map<std::string, std::string, std::less<>> properties;
    for (const auto line : detail::split_lines(text)) {
        const auto colon = line.find(':');
        // Lines with no colon, or with nothing before it, have no property name and are skipped.
        if (colon == std::string_view::npos || colon == 0) {
            continue;
        }
        properties[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 1));
    }
    return properties;
}

// The property of the lines "IP4.ADDRESS[1]:..." "IP4.ADDRESS[2]:...", in order.
std::vector<std::string> indexed_values(std::string_view text, std::string_view property)
{
    std::vector<std::string> values;
    for (const auto line : detail::split_lines(text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const auto key = line.substr(0, colon);
        // Matches the bare name or the name followed by "[", so for "IP4.DNS" both "IP4.DNS:..."
        // and "IP4.DNS[2]:..." count but "IP4.DNSX:..." does not.
        if (key == property ||
            (key.starts_with(property) && key.size() > property.size() && key[property.size()] == '[')) {
            // Unset entries printed as "--" or blank are left out, so the vector holds only real
            // values in output order.
            if (auto value = trimmed_or_none(line.substr(colon + 1))) {
                values.push_back(std::move(*value));
            }
        }
    }
    return values;
}

// Maps nmcli's CONNECTIVITY words after trimming; anything else, including "unknown" and an empty
// line, becomes NotChecked.
Connectivity connectivity_of(std::string_view text)
{
    text = detail::trim(text);
    if (text == "none") {
        return Connectivity::Offline;
    }
    if (text == "portal") {
        return Connectivity::SignInRequired;
    }
    if (text == "limited") {
        return Connectivity::Limited;
    }
    if (text == "full") {
        return Connectivity::Connected;
    }
    return Connectivity::NotChecked;
}

// Gives nmcli's connection.metered word for a stored choice; nullopt for any other number is what
// check_policy_patch refuses.
std::optional<std::string_view> metered_value(std::uint8_t value)
{
    switch (value) {
    case metered::automatic: return "unknown";
    case metered::yes: return "yes";
    case metered::no: return "no";
    default: return std::nullopt;
    }
}

// Gives the cloned-mac-address word for a stored policy; nullopt marks an unknown value, refused
// by check_policy_patch.
std::optional<std::string_view> mac_value(std::uint8_t value)
{
    switch (value) {
    case mac_policy::permanent: return "permanent";
    case mac_policy::random: return "random";
    case mac_policy::stable: return "stable";
    default: return std::nullopt;
    }
}

// Peap breaks out of the switch to the common return, so "peap" is also what any value outside the
// enumerators gets.
std::string_view eap_name(EapMethod method)
{
    switch (method) {
    case EapMethod::Ttls: return "ttls";
    case EapMethod::Tls: return "tls";
    case EapMethod::Peap: break;
    }
    return "peap";
}

// The UUID in "Connection 'x' (0b5c...-...) successfully added."
std::optional<std::string> added_profile_uuid(std::string_view output)
{
    // Takes the last ")" and the last "(" before it, so parentheses inside the profile name are
    // passed over: in "Connection 'a (b)' (0b5c-1) successfully added." the text between them is
    // "0b5c-1".
    const auto close = output.rfind(')');
    const auto open = close == std::string_view::npos ? std::string_view::npos : output.rfind('(', close);
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    std::string uuid(output.substr(open + 1, close - open - 1));
    // Anything between the parentheses that does not look like a profile identifier is refused
    // rather than used later as a uuid argument.
    if (!check_profile_uuid(uuid)) {
        return std::nullopt;
    }
    return uuid;
}

// Checks run in order: chosen, absolute, free of control characters, then a regular file this
// process can read; the first failure gives the message.
Status check_readable_file(std::string_view path, std::string_view what)
{
    if (blank(path)) {
        return std::unexpected(fmt::format("Choose the {}.", what));
    }
    // front() is reached only after blank() ruled out an empty path; a path with leading spaces
    // fails here as not absolute.
    if (path.front() != '/') {
        return std::unexpected(fmt::format("The {} must be given as an absolute path.", what));
    }
    if (path.find('\0') != std::string_view::npos || detail::has_control_character(path)) {
        return std::unexpected(fmt::format("The path of the {} contains control characters.", what));
    }
    const std::string file(path);
    std::error_code error;
    // The error_code overload keeps is_regular_file from throwing on a missing or unreachable
    // path, and access() then checks read permission.
    if (!std::filesystem::is_regular_file(file, error) || ::access(file.c_str(), R_OK) != 0) {
        return std::unexpected(fmt::format("The {} {} cannot be read.", what, connection_message(path)));
    }
    return {};
}

// A value handed to nmcli as a property value: no control characters (they would change the meaning of the
// passwd-file lines or the stored keyfile) and not empty.
Status check_text(std::string_view text, std::string_view what, std::size_t max_bytes = 256)
{
    // Whitespace-only text counts as missing, while the byte limit is measured on the untrimmed
    // text.
    if (blank(text)) {
        return std::unexpected(fmt::format("Enter the {}.", what));
    }
    if (text.size() > max_bytes) {
        return std::unexpected(fmt::format("The {} must be at most {} bytes long.", what, max_bytes));
    }
    if (detail::has_control_character(text)) {
        return std::unexpected(fmt::format("The {} must not contain control characters.", what));
    }
    return {};
}

// "setting.property:secret\n" for nmcli's passwd-file, built without leaving copies behind.
std::string secret_line(std::string_view property, std::string_view secret)
{
    // Reserving the exact final size, property plus secret plus ":" and "\n", lets the appends run
    // without reallocating, so no freed buffer keeps part of the secret; "802-1x.password" and
    // "pw" give "802-1x.password:pw\n".
    std::string line;
    line.reserve(property.size() + secret.size() + 2);
    line.append(property).append(":").append(secret).push_back('\n');
    return line;
}

}  // namespace

// Each call takes a shared_ptr copy, so a service replaced meanwhile stays alive until the
// forwarded call that is using it returns.
std::shared_ptr<ConnectionService> current_connections() { return connections_slot().get(); }

std::shared_ptr<ConnectionService> replace_current(std::shared_ptr<ConnectionService> service)
{
    return connections_slot().replace(std::move(service));
}

// Each free function below forwards unchanged to whichever service the slot holds at the moment of
// the call; the checks are left to that service.
Result<Connectivity> get_connectivity() { return current_connections()->get_connectivity(); }
Result<std::string> captive_portal_uri() { return current_connections()->captive_portal_uri(); }
Result<ConnectionDiagnostics> connection_diagnostics() { return current_connections()->connection_diagnostics(); }
Result<std::vector<SavedNetworkProfile>> list_saved_network_profiles()
{
    return current_connections()->list_saved_network_profiles();
}
Result<ConnectionProfileSettings> connection_profile_settings(std::string_view uuid)
{
    return current_connections()->connection_profile_settings(uuid);
}
Status set_network_autoconnect(std::string_view uuid, bool enabled)
{
    return current_connections()->set_network_autoconnect(uuid, enabled);
}
Status forget_network_profile(std::string_view uuid) { return current_connections()->forget_network_profile(uuid); }
Status configure_ipv4(std::string_view uuid, const Ipv4Request& request)
{
    return current_connections()->configure_ipv4(uuid, request);
}
Status configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& patch)
{
    return current_connections()->configure_connection_policy_patch(uuid, patch);
}
Status connect_enterprise_wifi(const EnterpriseWifiRequest& request, std::string_view password)
{
    return current_connections()->connect_enterprise_wifi(request, password);
}
Status configure_hotspot(const HotspotConfiguration& configuration)
{
    return current_connections()->configure_hotspot(configuration);
}
Result<std::vector<HotspotClient>> list_hotspot_clients() { return current_connections()->list_hotspot_clients(); }
Status create_mobile_profile(std::string_view name, std::string_view apn)
{
    return current_connections()->create_mobile_profile(name, apn);
}

// ---- Checks --------------------------------------------------------------------------------------------------------

Status check_profile_uuid(std::string_view uuid)
{
    // Only hex digits and hyphens, 1 to 64 bytes, so "0b5c-9e" passes and "eth0" fails; a leading
    // "-" is refused so nmcli cannot read the identifier as an option.
    const bool shaped =
        !uuid.empty() && uuid.size() <= 64 && uuid.front() != '-' &&
        std::ranges::all_of(uuid, [](char c) { return c == '-' || std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (!shaped) {
        return std::unexpected(fmt::format("\"{}\" is not a connection profile identifier", connection_message(uuid)));
    }
    return {};
}

Status check_ipv4_request(const Ipv4Request& request)
{
    // Each list must fit max_ipv4_list_entries and each entry be non-blank, free of control
    // characters and free of commas, since join() uses the comma to separate entries.
    const auto check_list = [](const std::vector<std::string>& values, std::string_view what) -> Status {
        if (values.size() > max_ipv4_list_entries) {
            return std::unexpected(
                fmt::format("At most {} {} can be set; {} were given.", max_ipv4_list_entries, what, values.size()));
        }
        for (const auto& value : values) {
            if (blank(value) || detail::has_control_character(value) || value.find(',') != std::string::npos) {
                return std::unexpected(fmt::format("\"{}\" is not one of the {}.", connection_message(value), what));
            }
        }
        return {};
    };
    if (auto ok = check_list(request.addresses, "addresses"); !ok) {
        return ok;
    }
    if (auto ok = check_list(request.dns, "DNS servers"); !ok) {
        return ok;
    }
    // Automatic addressing may have no addresses, but manual addressing with none is refused.
    if (!request.automatic && request.addresses.empty()) {
        return std::unexpected(std::string("Manual addressing needs at least one address with its prefix length."));
    }
    // An absent gateway is allowed and later clears ipv4.gateway; a present one must not be blank
    // or contain control characters.
    if (request.gateway && (blank(*request.gateway) || detail::has_control_character(*request.gateway))) {
        return std::unexpected(std::string("The gateway is not an address."));
    }
    return {};
}

Status check_policy_patch(const ConnectionPolicyPatch& patch)
{
    // Each part of the patch is checked only when it is present; an empty patch passes.
    if (patch.metered && !metered_value(*patch.metered)) {
        return std::unexpected(std::string("The metered choice is not one of Automatic, Metered or Unmetered."));
    }
    if (patch.mac_policy && !mac_value(*patch.mac_policy)) {
        return std::unexpected(std::string("The hardware address choice is not a known policy."));
    }
    if (patch.proxy && patch.proxy->url) {
        const std::string& url = *patch.proxy->url;
        // Only http, https and file addresses up to 2048 bytes may become the proxy's automatic
        // configuration address.
        const bool scheme = url.starts_with("http://") || url.starts_with("https://") || url.starts_with("file://");
        if (!scheme || detail::has_control_character(url) || url.size() > 2048) {
            return std::unexpected(
                std::string("The automatic proxy address must begin with http://, https:// or file://."));
        }
    }
    return {};
}

Status check_enterprise_request(const EnterpriseWifiRequest& request, std::string_view password)
{
    // The SSID is checked by raw byte length, 1 to 32, with no trimming.
    if (request.ssid.empty() || request.ssid.size() > 32 || detail::has_control_character(request.ssid)) {
        return std::unexpected(std::string("The network name (SSID) must be 1 to 32 bytes long."));
    }
    // A blank profile name is allowed, because connect_enterprise_wifi then names the profile
    // after the SSID.
    if (!blank(request.profile_name)) {
        if (auto ok = check_text(request.profile_name, "profile name"); !ok) {
            return ok;
        }
    }
    if (auto ok = check_text(request.identity, "user name or identity"); !ok) {
        return ok;
    }
    if (request.anonymous_identity) {
        if (auto ok = check_text(*request.anonymous_identity, "anonymous identity"); !ok) {
            return ok;
        }
    }
    // A CA certificate file is required for every method.
    if (auto ok = check_readable_file(request.ca_certificate, "CA certificate"); !ok) {
        return ok;
    }
    // TLS needs client certificate and key files; value_or("") turns a missing one into the
    // "Choose the ..." message, and the password stays optional as the key password.
    if (request.method == EapMethod::Tls) {
        if (auto ok = check_readable_file(request.client_certificate.value_or(""), "client certificate"); !ok) {
            return ok;
        }
        if (auto ok = check_readable_file(request.private_key.value_or(""), "private key"); !ok) {
            return ok;
        }
    } else {
        // PEAP and TTLS log in with the password, so it may not be empty.
        if (password.empty()) {
            return std::unexpected(std::string("Enter the password."));
        }
        if (request.phase2 && detail::has_control_character(*request.phase2)) {
            return std::unexpected(std::string("The inner authentication is not a known method."));
        }
    }
    // Checked for every method because the password becomes one passwd-file line, where a newline
    // would start another line.
    if (detail::has_control_character(password)) {
        return std::unexpected(std::string("The password must not contain control characters."));
    }
    return {};
}

Status check_mobile_profile(std::string_view name, std::string_view apn)
{
    if (auto ok = check_text(name, "profile name"); !ok) {
        return ok;
    }
    // An access point name is made of letters, digits, "." and "-" (3GPP TS 23.003), at most 100 bytes.
    const bool valid_apn = apn.size() <= 100 && std::ranges::all_of(apn, [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
                           });
    if (!valid_apn) {
        return std::unexpected(
            std::string("The access point name may only use letters, digits, dots and hyphens (at most 100)."));
    }
    return {};
}

// Reads the NAME,UUID,TYPE,AUTOCONNECT lines; lines with fewer than four fields or a malformed
// UUID are skipped, and an unreadable flag counts as autoconnect off.
std::vector<SavedNetworkProfile> parse_saved_profiles(std::string_view text)
{
    std::vector<SavedNetworkProfile> profiles;
    for (const auto line : detail::split_lines(text)) {
        const auto fields = detail::split_terse(line);
        if (fields.size() < 4 || !check_profile_uuid(fields[1])) {
            continue;
        }
        profiles.push_back({.name = clean_name(fields[0]),
                            .uuid = fields[1],
                            .connection_type = clean_name(fields[2]),
                            .autoconnect = detail::parse_flag(fields[3]).value_or(false)});
    }
    return profiles;
}

ConnectionProfileSettings parse_profile_settings(std::string_view text)
{
    const auto properties = property_lines(text);
    const auto get = [&](std::string_view key) -> std::optional<std::string_view> {
        const auto found = properties.find(key);
        if (found == properties.end()) {
            return std::nullopt;
        }
        return std::string_view(found->second);
    };

    ConnectionProfileSettings settings;
    // IPv4 settings are reported only for the auto and manual methods; any other method leaves
    // settings.ipv4 empty.
    if (const auto method = get("ipv4.method"); method && (*method == "auto" || *method == "manual")) {
        Ipv4Settings ipv4{.automatic = *method == "auto"};
        // What the page puts into its fields: no control or direction-changing characters.
        ipv4.addresses = split_values(clean_value(get("ipv4.addresses").value_or("")));
        ipv4.dns = split_values(clean_value(get("ipv4.dns").value_or("")));
        ipv4.gateway = trimmed_or_none(clean_value(get("ipv4.gateway").value_or("")));
        settings.ipv4 = std::move(ipv4);
    }
    if (const auto method = get("proxy.method")) {
        ProxySettings proxy;
        if (*method == "auto") {
            proxy.url = trimmed_or_none(clean_value(get("proxy.pac-url").value_or("")));
        }
        // The browser-only flag is stored as 1 or 0, with an absent or unreadable flag giving 0.
        proxy.browser_only = detail::parse_flag(get("proxy.browser-only").value_or("no")).value_or(false) ? 1 : 0;
        settings.proxy = std::move(proxy);
    }
    // Any metered word other than the three known ones, including an absent property, becomes
    // unknown_policy.
    const auto metered_text = detail::trim(get("connection.metered").value_or(""));
    settings.metered = metered_text == "unknown" ? metered::automatic
                       : metered_text == "yes"   ? metered::yes
                       : metered_text == "no"    ? metered::no
                                                 : unknown_policy;
    const auto type = detail::trim(get("connection.type").value_or(""));
    // The MAC property lives under the profile's own type, e.g. type "802-11-wireless" looks up
    // "802-11-wireless.cloned-mac-address"; an absent type finds nothing and gives unknown_policy.
    const auto mac = detail::trim(get(fmt::format("{}.cloned-mac-address", type)).value_or(""));
    settings.mac_policy = mac == "permanent" ? mac_policy::permanent
                          : mac == "random"  ? mac_policy::random
                          : mac == "stable"  ? mac_policy::stable
                                             : unknown_policy;
    return settings;
}

// ---- NmcliConnections ----------------------------------------------------------------------------------------------

NmcliConnections::NmcliConnections(std::shared_ptr<cmd_runner::Runner> runner) : NmcliConnections(std::move(runner), {})
{}

NmcliConnections::NmcliConnections(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)), options_(std::move(options))
{}

// Runs nmcli with the caller's time limit through the shared runner.
Result<std::string> NmcliConnections::nmcli(std::vector<std::string> args, std::chrono::milliseconds limit)
{
    return detail::run_tool(*runner_, {.program = "nmcli", .args = std::move(args), .time_limit = limit});
}

// Brings a profile up by UUID and waits; with a secret, nmcli reads it from standard input instead
// of the command line.
Status NmcliConnections::activate(const std::string& uuid, std::optional<std::string> secret)
{
    // nmcli gives up a little before the runner would stop it, so that its own message explains the failure.
    const auto wait_seconds =
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(options_.activate_limit).count() - 5);
    std::vector<std::string> args = {"-w", std::to_string(wait_seconds), "connection", "up", "uuid", uuid};
    if (secret) {
        // The passwd-file argument points nmcli at standard input, where call.input delivers the
        // secret line.
        args.insert(args.end(), {"passwd-file", "/dev/stdin"});
    }
    detail::ToolCall call{.program = "nmcli", .args = std::move(args), .time_limit = options_.activate_limit};
    call.input = std::move(secret);  // run_tool wipes it once nmcli has ended
    return detail::done(detail::run_tool(*runner_, std::move(call)));
}

// Creates a profile and returns its UUID taken from nmcli's confirmation; if none can be found the
// output is quoted in the error.
Result<std::string> NmcliConnections::add_profile(std::vector<std::string> args)
{
    VORN_TRY(const auto added, write(std::move(args)));
    auto uuid = added_profile_uuid(added);
    if (!uuid) {
        return std::unexpected(
            fmt::format("nmcli did not report the new connection: \"{}\"", connection_message(added)));
    }
    return std::move(*uuid);
}

// Success with nullopt means the profile is not active, or its DEVICE field is empty or "--"; only
// the first matching line counts.
Result<std::optional<std::string>> NmcliConnections::active_device(std::string_view uuid)
{
    VORN_TRY(const auto out, read({"-t", "-f", "UUID,DEVICE", "connection", "show", "--active"}));
    for (const auto line : detail::split_lines(out)) {
        const auto fields = detail::split_terse(line);
        if (fields.size() >= 2 && fields[0] == uuid) {
            return trimmed_or_none(fields[1]);
        }
    }
    return std::optional<std::string>{};
}

// "-g" prints the bare value, so the result is e.g. "802-11-wireless" after trimming.
Result<std::string> NmcliConnections::profile_type(std::string_view uuid)
{
    VORN_TRY(const auto out, read({"-g", "connection.type", "connection", "show", "uuid", std::string(uuid)}));
    return std::string(detail::trim(out));
}

Result<Connectivity> NmcliConnections::get_connectivity()
{
    // Only the first output line is read; empty output gives NotChecked.
    VORN_TRY(const auto out, read({"-t", "-f", "CONNECTIVITY", "general"}));
    const auto lines = detail::split_lines(out);
    return connectivity_of(lines.empty() ? std::string_view{} : lines.front());
}

Result<std::string> NmcliConnections::captive_portal_uri()
{
    // busctl's short JSON output wraps the property value in an object with "type" and "data"
    // members.
    VORN_TRY(const auto out,
             detail::run_tool(*runner_, {.program = "busctl",
                                         .args = {"--system", "--json=short", "get-property",
                                                  "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                                  "org.freedesktop.NetworkManager", "ConnectivityCheckUri"},
                                         .time_limit = options_.read_limit}));
    // Parsing without exceptions marks bad text as discarded, which the next check turns into an
    // error.
    const auto reply = nlohmann::json::parse(out, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("data") || !reply["data"].is_string()) {
        return std::unexpected(
            fmt::format("NetworkManager answered an unreadable check address \"{}\"", connection_message(out)));
    }
    auto uri = reply["data"].get<std::string>();
    if (uri.empty()) {
        return std::unexpected(std::string("NetworkManager has no connectivity check address configured"));
    }
    // Only web addresses are returned; a configured address of another scheme is reported as an
    // error.
    if ((!uri.starts_with("http://") && !uri.starts_with("https://")) || detail::has_control_character(uri)) {
        return std::unexpected(
            fmt::format("NetworkManager's check address \"{}\" is not a web address", connection_message(uri)));
    }
    return uri;
}

Result<ConnectionDiagnostics> NmcliConnections::connection_diagnostics()
{
    // Three reads follow in order: manager state, devices, then the chosen device's IPv4 details;
    // any failing read fails the whole result.
    VORN_TRY(const auto general, read({"-t", "-f", "STATE,CONNECTIVITY", "general"}));
    ConnectionDiagnostics result;
    if (const auto lines = detail::split_lines(general); !lines.empty()) {
        const auto fields = detail::split_terse(lines.front());
        result.manager_state = clean_name(fields[0]);
        if (fields.size() > 1) {
            result.connectivity = connectivity_of(fields[1]);
        }
    }

    VORN_TRY(const auto devices, read({"-t", "-f", "DEVICE,TYPE,STATE", "device"}));
    for (const auto line : detail::split_lines(devices)) {
        const auto fields = detail::split_terse(line);
        // Picks the first connected device that is not loopback and has a name.
        if (fields.size() >= 3 && fields[2] == "connected" && fields[1] != "loopback" && !fields[0].empty()) {
            result.device = clean_name(fields[0]);
            break;
        }
    }
    if (!result.device) {
        result.notes.emplace_back("No network device is connected.");
    } else {
        // The raw device name goes to nmcli; it is cleaned for display only afterwards.
        VORN_TRY(const auto shown,
                 read({"-t", "-f", "IP4.ADDRESS,IP4.GATEWAY,IP4.DNS", "device", "show", *result.device}));
        const auto addresses = indexed_values(shown, "IP4.ADDRESS");
        if (!addresses.empty()) {
            result.address = clean_name(addresses.front());
        }
        const auto gateways = indexed_values(shown, "IP4.GATEWAY");
        if (!gateways.empty()) {
            result.gateway = clean_name(gateways.front());
        }
        for (const auto& dns : indexed_values(shown, "IP4.DNS")) {
            result.dns.push_back(clean_name(dns));
        }
        // Replaced by its cleaned form only after the device show read, so nmcli received the
        // exact name it printed.
        result.device = clean_name(*result.device);
        if (!result.address) {
            result.notes.emplace_back("The connected device has no IPv4 address.");
        }
        if (!result.gateway) {
            result.notes.emplace_back("There is no default gateway, so traffic cannot leave the local network.");
        }
        if (result.dns.empty()) {
            result.notes.emplace_back("No DNS servers are configured, so names cannot be looked up.");
        }
    }
    // Connectivity notes are added whether or not a device was found.
    if (result.connectivity == Connectivity::SignInRequired) {
        result.notes.emplace_back("The network asks for a sign-in in the browser before it gives internet access.");
    } else if (result.connectivity == Connectivity::Limited) {
        result.notes.emplace_back("The network is connected, but the internet cannot be reached through it.");
    }
    return result;
}

Result<std::vector<SavedNetworkProfile>> NmcliConnections::list_saved_network_profiles()
{
    VORN_TRY(const auto out, read({"-t", "-f", "NAME,UUID,TYPE,AUTOCONNECT", "connection", "show"}));
    return parse_saved_profiles(out);
}

Result<ConnectionProfileSettings> NmcliConnections::connection_profile_settings(std::string_view uuid)
{
    // The UUID is checked before it can reach nmcli's argument list.
    VORN_TRY_OK(check_profile_uuid(uuid));
    VORN_TRY(const auto out, read({"-t", "connection", "show", "uuid", std::string(uuid)}));
    return parse_profile_settings(out);
}

Status NmcliConnections::set_network_autoconnect(std::string_view uuid, bool enabled)
{
    if (auto ok = check_profile_uuid(uuid); !ok) {
        return ok;
    }
    // nmcli's yes/no words set the profile's autoconnect property.
    return detail::done(
        write({"connection", "modify", "uuid", std::string(uuid), "connection.autoconnect", enabled ? "yes" : "no"}));
}

Status NmcliConnections::forget_network_profile(std::string_view uuid)
{
    if (auto ok = check_profile_uuid(uuid); !ok) {
        return ok;
    }
    return detail::done(write({"connection", "delete", "uuid", std::string(uuid)}));
}

Status NmcliConnections::configure_ipv4(std::string_view uuid, const Ipv4Request& request)
{
    if (auto ok = check_profile_uuid(uuid); !ok) {
        return ok;
    }
    if (auto ok = check_ipv4_request(request); !ok) {
        return ok;
    }
    // All IPv4 properties go in one modify call, so they are stored together; an absent gateway
    // writes "" and an empty DNS list writes "" with ignore-auto-dns off.
    VORN_TRY_OK(write({"connection", "modify", "uuid", std::string(uuid), "ipv4.method",
                       request.automatic ? "auto" : "manual", "ipv4.addresses", join(request.addresses), "ipv4.gateway",
                       request.gateway.value_or(""), "ipv4.dns", join(request.dns),
                       // Servers of one's own replace those of the DHCP server, for this profile only.
                       "ipv4.ignore-auto-dns", request.dns.empty() ? "no" : "yes"}));
    // Only an active profile has a device to reapply to; the lookup's own failure is returned.
    VORN_TRY(const auto device, active_device(uuid));
    if (!device) {
        return {};  // used the next time the profile connects
    }
    // The profile is already saved, so a failed reapply is reported as saved but not applied.
    const auto reapplied = write({"device", "reapply", *device});
    if (!reapplied) {
        return std::unexpected(fmt::format("the settings were saved but could not be applied to {} now: {}",
                                           connection_message(*device), reapplied.error()));
    }
    return {};
}

Status NmcliConnections::configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& patch)
{
    if (auto ok = check_profile_uuid(uuid); !ok) {
        return ok;
    }
    if (auto ok = check_policy_patch(patch); !ok) {
        return ok;
    }
    // When the patch reports nothing to change, no nmcli command runs.
    if (patch.empty()) {
        return {};
    }
    std::vector<std::string> args = {"connection", "modify", "uuid", std::string(uuid)};
    if (patch.metered) {
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): check_policy_patch refused a choice without a value
        args.insert(args.end(), {"connection.metered", std::string(*metered_value(*patch.metered))});
    }
    if (patch.mac_policy) {
        // The profile type is read only when a MAC policy is requested, and decides the property
        // prefix.
        VORN_TRY(const auto type, profile_type(uuid));
        if (type != wifi_profile_type && type != ethernet_profile_type) {
            return std::unexpected(std::string("Only Wi-Fi and wired profiles have a hardware address policy."));
        }
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): check_policy_patch refused a policy without a value
        args.insert(args.end(), {type + ".cloned-mac-address", std::string(*mac_value(*patch.mac_policy))});
    }
    if (patch.proxy) {
        if (patch.proxy->url) {
            // With an address the proxy method becomes auto; without one the method is none and
            // the stored address is cleared.
            args.insert(args.end(), {"proxy.method", "auto", "proxy.pac-url", *patch.proxy->url});
        } else {
            args.insert(args.end(), {"proxy.method", "none", "proxy.pac-url", ""});
        }
        // browser-only is written with every proxy change, on or off.
        args.insert(args.end(), {"proxy.browser-only", patch.proxy->browser_only != 0 ? "yes" : "no"});
    }
    return detail::done(write(std::move(args)));
}

Status NmcliConnections::connect_enterprise_wifi(const EnterpriseWifiRequest& request, std::string_view password)
{
    if (auto ok = check_enterprise_request(request, password); !ok) {
        return ok;
    }
    // A blank profile name falls back to the SSID.
    const std::string name = blank(request.profile_name) ? request.ssid : request.profile_name;
    // "ifname *" leaves the profile unbound to any one interface.
    std::vector<std::string> add = {"connection",
                                    "add",
                                    "type",
                                    "wifi",
                                    "ifname",
                                    "*",
                                    "con-name",
                                    name,
                                    "ssid",
                                    request.ssid,
                                    "wifi-sec.key-mgmt",
                                    "wpa-eap",
                                    "802-1x.eap",
                                    std::string(eap_name(request.method)),
                                    "802-1x.identity",
                                    request.identity,
                                    "802-1x.ca-cert",
                                    request.ca_certificate};
    if (request.anonymous_identity) {
        add.insert(add.end(), {"802-1x.anonymous-identity", *request.anonymous_identity});
    }
    // The secret goes into the password for PEAP and TTLS, into the private key password for TLS.
    std::string secret_property = "802-1x.password";
    if (request.method == EapMethod::Tls) {
        secret_property = "802-1x.private-key-password";
        // check_enterprise_request refused TLS without a readable certificate and key.
        add.insert(add.end(), {"802-1x.client-cert", request.client_certificate.value_or(""), "802-1x.private-key",
                               request.private_key.value_or(""), "802-1x.private-key-password-flags", "0"});
    } else {
        if (request.phase2 && !blank(*request.phase2)) {
            add.insert(add.end(), {"802-1x.phase2-auth", *request.phase2});
        }
        add.insert(add.end(), {"802-1x.password-flags", "0"});
    }
    VORN_TRY(const auto uuid, add_profile(std::move(add)));
    // With TLS and an empty key password no passwd-file is passed at all.
    std::optional<std::string> secret;
    if (!password.empty()) {
        secret = secret_line(secret_property, password);
    }
    if (auto activated = activate(uuid, std::move(secret)); !activated) {
        // A profile that never connected would only get in the way of the next attempt.
        (void)write({"connection", "delete", "uuid", uuid});
        return activated;
    }
    return {};
}

Status NmcliConnections::configure_hotspot(const HotspotConfiguration& configuration)
{
    // configuration.validate() decides what a usable hotspot configuration is.
    if (auto ok = configuration.validate(); !ok) {
        return ok;
    }
    // Any band other than the two known ones leaves the band unset, so the property is omitted
    // below.
    const std::string band_value = configuration.band == band::ghz_2_4 ? "bg"
                                   : configuration.band == band::ghz_5 ? "a"
                                                                       : "";
    VORN_TRY(const auto profiles, list_saved_network_profiles());
    // A profile that keeps a passphrase would be started with the old one: the hotspot profile is made anew.
    for (const auto& profile : profiles) {
        if (profile.name == hotspot_connection_name && profile.connection_type == wifi_profile_type) {
            VORN_TRY_OK(write({"connection", "delete", "uuid", profile.uuid}));
        }
    }
    // The profile never autoconnects, runs as an access point, and uses the shared IPv4 method so
    // NetworkManager gives addresses to clients.
    std::vector<std::string> add = {"connection",
                                    "add",
                                    "type",
                                    "wifi",
                                    "ifname",
                                    "*",
                                    "con-name",
                                    std::string(hotspot_connection_name),
                                    "autoconnect",
                                    "no",
                                    "ssid",
                                    configuration.ssid,
                                    "802-11-wireless.mode",
                                    "ap",
                                    "ipv4.method",
                                    "shared",
                                    "wifi-sec.key-mgmt",
                                    "wpa-psk",
                                    "wifi-sec.psk-flags",
                                    "0"};
    if (!band_value.empty()) {
        add.insert(add.end(), {"802-11-wireless.band", band_value});
    }
    VORN_TRY(const auto uuid, add_profile(std::move(add)));
    // The passphrase reaches nmcli only through the passwd-file line at activation, not in the add
    // command.
    return activate(uuid, secret_line("802-11-wireless-security.psk", configuration.password.view()));
}

Result<std::vector<HotspotClient>> NmcliConnections::list_hotspot_clients()
{
    // Finds the first active Wi-Fi profile in access point mode; a profile whose mode cannot be
    // read is passed over.
    VORN_TRY(const auto active, read({"-t", "-f", "UUID,TYPE,DEVICE", "connection", "show", "--active"}));
    std::optional<std::string> device;
    for (const auto line : detail::split_lines(active)) {
        const auto fields = detail::split_terse(line);
        if (fields.size() < 3 || fields[1] != wifi_profile_type || !check_profile_uuid(fields[0]) ||
            fields[2].empty()) {
            continue;
        }
        const auto mode = read({"-g", "802-11-wireless.mode", "connection", "show", "uuid", fields[0]});
        if (mode && detail::trim(*mode) == "ap") {
            device = fields[2];
            break;
        }
    }
    std::vector<HotspotClient> clients;
    // No hotspot gives an empty list, not an error; a device name with "/" is refused so the lease
    // path stays inside leases_dir.
    if (!device || device->find('/') != std::string::npos) {
        return clients;
    }

    // dnsmasq's leases: "<expiry> <mac> <ip> <hostname or *> <client id>".
    std::ifstream leases(options_.leases_dir / ("dnsmasq-" + *device + ".leases"));
    std::string line;
    // At most 256 clients are read.
    while (clients.size() < 256 && std::getline(leases, line)) {
        std::vector<std::string> parts;
        std::string part;
        // Splits on single spaces, so two spaces in a row produce an empty field.
        for (const char c : line) {
            if (c == ' ') {
                parts.push_back(std::move(part));
                part.clear();
            } else {
                part.push_back(c);
            }
        }
        parts.push_back(std::move(part));
        if (parts.size() < 4) {
            continue;
        }
        const std::string mac = clean_name(parts[1]);
        // A "*" hostname means none was sent, and the client is then shown by its MAC.
        const std::string host = parts[3] == "*" ? std::string() : clean_name(parts[3]);
        clients.push_back({.name = host.empty() ? mac : host, .mac = mac});
    }

    // Signal strengths, when the wireless tool is there: "Station aa:bb:.. (on wlan0)" then "\tsignal: -45 dBm".
    const auto stations = detail::run_tool(
        *runner_, {.program = "iw", .args = {"dev", *device, "station", "dump"}, .time_limit = options_.read_limit});
    if (stations) {
        std::string station;
        for (const auto raw : detail::split_lines(*stations)) {
            const auto text = detail::trim(raw);
            if (text.starts_with("Station ")) {
                // Takes the text after "Station " up to the next space: "Station AA:bb:cc:dd:ee:ff
                // (on wlan0)" gives "aa:bb:cc:dd:ee:ff" after lowering.
                station = std::string(text.substr(
                    8, text.find(' ', 8) == std::string_view::npos ? std::string_view::npos : text.find(' ', 8) - 8));
                station = lower(station);
            } else if (text.starts_with("signal:") && !station.empty()) {
                auto value = detail::trim(text.substr(7));
                // Cuts at the first space or "[": "-45 [-47, -46] dBm" gives "-45".
                value = value.substr(0, value.find_first_of(" ["));
                const auto dbm = detail::parse_int(value);
                for (auto& client : clients) {
                    // Both MACs are lowered, so lease and iw spellings of different case still
                    // match.
                    if (lower(client.mac) == station && dbm) {
                        client.signal_dbm = static_cast<std::int32_t>(*dbm);
                    }
                }
            }
        }
    }
    return clients;
}

Status NmcliConnections::create_mobile_profile(std::string_view name, std::string_view apn)
{
    if (auto ok = check_mobile_profile(name, apn); !ok) {
        return ok;
    }
    // A gsm profile bound to no interface; an empty APN leaves gsm.apn out of the command.
    std::vector<std::string> add = {"connection", "add", "type", "gsm", "ifname", "*", "con-name", std::string(name)};
    if (!apn.empty()) {
        add.insert(add.end(), {"gsm.apn", std::string(apn)});
    }
    return detail::done(write(std::move(add)));
}

}  // namespace system_ops::network
