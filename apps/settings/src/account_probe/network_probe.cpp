/*
 * Checks a saved account by signing in over the network and turns each outcome into one sentence.
 * probe_cancellable picks the path by type_id: mail accounts go to probe_mail, which reads host,
 * port and login from the account's JSON config, checks them in a fixed order and hands an
 * ImapSignIn to probe_imap. DAV accounts go to probe_dav, which sends one PROPFIND for
 * resourcetype and judges the HTTP status and body. Failures come back as the unexpected side of
 * the result, success as its value.
 */
#include "account_probe/network_probe.hpp"

#include "account_probe/imap_session.hpp"
#include "account_probe/imap_text.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "dav_client/dav_client.hpp"
#include "dav_client/multistatus.hpp"
#include "text_utf8/text_utf8.hpp"

#include <fmt/format.h>

#include <utility>

namespace settings::account_probe {

namespace {

using Result = std::expected<std::string, std::string>;
using account_registry::Account;
using account_registry::Json;

Result failure(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// Null for a config that is not an object (a null config included) or that lacks the key, so
// callers need no type check of their own.
const Json* member(const Json& config, std::string_view name)
{
    if (!config.is_object()) {
        return nullptr;
    }
    const auto found = config.find(name);
    return found == config.end() ? nullptr : &*found;
}

const std::string* text_member(const Json& config, std::string_view name)
{
    const Json* value = member(config, name);
    // The pointer refers into the config itself and stays valid only as long as the account does;
    // a member of any other JSON type counts as absent.
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

Result probe_mail(const Account& account, std::string_view secret, const NetworkProbeOptions& options,
                  std::stop_token stop)
{
    // The roots are loaded before anything else, so an unreadable extra CA ends the check before
    // any account field is read.
    auto roots = vorn_net::system_roots(options.trust);
    if (!roots) {
        return failure("could not load the trusted certificates");
    }
    const std::string* host_text = text_member(account.config, "imap_host");
    // The host is used trimmed: a space copied in with the address must not make it unresolvable.
    const std::string_view host = host_text != nullptr ? text_utf8::trim_white_space(*host_text) : std::string_view{};
    if (host.empty()) {
        return failure("account has no IMAP server");
    }
    std::uint16_t port = 993;
    // Only a non-negative integer below 65536 replaces 993: -1 fails the sign test, 70000 the
    // bound and the text "143" the integer test, all keeping 993, while 0 and 143 are taken as
    // given.
    if (const Json* value = member(account.config, "imap_port"); value != nullptr && value->is_number_integer() &&
                                                                 (value->is_number_unsigned() || *value >= 0) &&
                                                                 value->get<std::uint64_t>() < 65536) {
        port = static_cast<std::uint16_t>(value->get<std::uint64_t>());
    }
    std::string_view login;
    // A username of only white space falls back to email; an email that is present but empty is
    // still taken, and is trimmed to empty below.
    if (const std::string* username = text_member(account.config, "username");
        username != nullptr && !text_utf8::trim_white_space(*username).empty()) {
        login = *username;
    } else if (const std::string* email = text_member(account.config, "email")) {
        login = *email;
    } else {
        return failure("account has no IMAP login name");
    }
    // Tested before trimming, so a secret of spaces passes here and is sent as an empty string.
    if (secret.empty()) {
        return failure("account has no saved password");
    }
    // Trimmed first, so surrounding line breaks or spaces are dropped and only control characters
    // left inside refuse the login.
    login = text_utf8::trim_white_space(login);
    if (imap::has_control_characters(login)) {
        return failure("login contains unsupported control characters");
    }
    secret = text_utf8::trim_white_space(secret);
    if (imap::has_control_characters(secret)) {
        return failure("login contains unsupported control characters");
    }
    auto tls = vorn_net::client_config_with_roots(*roots);
    if (!tls) {
        return failure("could not initialize secure protocol versions");
    }
    // Runs after the login checks, so a login with control characters is reported even when the
    // host is not a valid name.
    if (!vorn_net::is_valid_server_name(host)) {
        return failure("invalid IMAP server name");
    }
    // login and secret are views into the account's config and the caller's secret, and tls points
    // at a local; all outlive the synchronous probe_imap call below.
    const ImapSignIn sign_in{.host = std::string(host),
                             .port = port,
                             .login = login,
                             .secret = secret,
                             .tls = &*tls,
                             .server_name = std::string(host)};
    return probe_imap(sign_in, options.imap, options.resolve, std::move(stop));
}

Result probe_dav(const Account& account, std::string_view secret, const NetworkProbeOptions& options,
                 std::stop_token stop)
{
    // webdav accounts keep their address under base_url, caldav and nextcloud under server_url;
    // the other key is not consulted.
    const std::string* address = text_member(account.config, account.type_id == "webdav" ? "base_url" : "server_url");
    if (address == nullptr) {
        return failure("account has no server URL");
    }
    auto url = dav_client::parse_server_url(*address);
    if (!url) {
        return failure("account has an invalid server URL");
    }
    // The URL is checked in full (parsed, HTTPS, no embedded credentials) before the username is
    // read.
    if (url->scheme != "https") {
        return failure("refusing to send a credential without HTTPS");
    }
    if (url->has_credentials) {
        return failure("server URL must not contain credentials");
    }
    const std::string* username = text_member(account.config, "username");
    if (username == nullptr) {
        return failure("account has no username");
    }
    // With redirects not followed, a 3xx answer reaches the generic "server returned HTTP"
    // sentence at the end with its status.
    auto http = dav_client::build_http_client({.timeout = options.dav.request,
                                               .connect_timeout = options.dav.connect,
                                               .no_redirect = true,
                                               .max_response_bytes = options.dav.max_response_bytes,
                                               .trust = options.trust});
    if (!http) {
        return failure("could not initialize the secure HTTP client");
    }
    const dav_client::DavClient client(std::move(*http), *username, secret);
    const dav_client::Property resource_type{"DAV:", "resourcetype"};
    auto response = dav_client::propfind(client, url->url, dav_client::Depth::Zero, {&resource_type, 1}, stop);
    if (!response) {
        // A failed request after a stop request reports cancellation instead of the transport's
        // error.
        if (stop.stop_requested()) {
            return failure(accounts::AccountProbe::cancelled_message);
        }
        // The transport's text may quote the server (a certificate's name): cleaned like any text from outside.
        return failure("connection failed: " +
                       cmd_runner::clean_text(response.error().text(), {.max_bytes = 512, .trim = true}));
    }
    // Only a DAV server's answer proves the sign-in: 207 Multi-Status with a multistatus document. A captive
    // portal's page or any other 2xx answer is not one.
    if (response->status == 207) {
        if (auto answer = dav_client::read_multistatus(response->body); !answer) {
            // A 207 whose body is not a multistatus document fails with the reader's own text.
            return failure(answer.error().text());
        }
        return std::string("Server accepted the signed-in DAV request");
    }
    if (response->status >= 200 && response->status <= 299) {
        return failure(fmt::format("server returned HTTP {} instead of a DAV answer", response->status));
    }
    // 401 is the only status read as a rejected credential; others such as 403 or 500 fall to the
    // last line with their number.
    if (response->status == 401) {
        return failure("server rejected the saved credential");
    }
    return failure(fmt::format("server returned HTTP {}", response->status));
}

}  // namespace

NetworkAccountProbe::NetworkAccountProbe(NetworkProbeOptions options) : options_(std::move(options)) {}

std::expected<std::string, std::string> NetworkAccountProbe::probe(const Account& account,
                                                                   std::string_view secret) const
{
    // A default-constructed stop_token has no stop state, so a check started here can never be
    // cancelled.
    return probe_cancellable(account, secret, {});
}

std::expected<std::string, std::string> NetworkAccountProbe::probe_cancellable(const Account& account,
                                                                               std::string_view secret,
                                                                               std::stop_token stop) const
{
    if (account.type_id == "email") {
        return probe_mail(account, secret, options_, std::move(stop));
    }
    if (account.type_id == "caldav" || account.type_id == "webdav" || account.type_id == "nextcloud") {
        return probe_dav(account, secret, options_, std::move(stop));
    }
    // Type ids are matched exactly, so "mail" or "exchange" ends here without touching the
    // network.
    return failure("unsupported account type");
}

std::shared_ptr<const accounts::AccountProbe> default_account_probe()
{
    // Default options: no extra CA, the default limits and an empty resolver.
    return std::make_shared<NetworkAccountProbe>();
}

}  // namespace settings::account_probe
