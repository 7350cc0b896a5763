/*
 * Builds WebDAV requests and the HTTP client that sends them, and checks a server address the user
 * typed. build_http_client turns a DavClientConfig into a shared blocking client, and DavClient
 * pairs that client with credentials held in a SecureBuffer. propfind builds its XML body through
 * a registry that assigns namespace prefixes, and send attaches basic auth and turns client errors
 * into DavError. parse_server_url trims the text, has libcurl's URL API parse and encode it, and
 * reports whether the address carries credentials, leaving the URL out when it does.
 */
#include "dav_client/dav_client.hpp"

#include "vorn_try/vorn_try.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace settings::dav_client {

namespace {

// propfind_body always registers this namespace first, so it gets the prefix D that the wrapper
// tags written by write_prop use.
constexpr std::string_view dav_namespace = "DAV:";

// HTTP token characters: letters, digits and the listed punctuation. method uses this to check a
// method name before it goes on the request line.
bool is_token_char(char c)
{
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
}

}  // namespace

// A Response error carries no text of its own; text() words it from the stored response kind.
DavError DavError::response(ResponseKind kind)
{
    DavError error(Kind::Response, {});
    error.response_kind_ = kind;
    return error;
}

std::string DavError::text() const
{
    // TooLarge is checked before the general non-Response case, so the transport-level and the
    // response-level size errors give the same sentence.
    if (kind_ == Kind::TooLarge) {
        return "DAV response exceeds the size limit";
    }
    if (kind_ != Kind::Response) {
        // Other kinds return the text they were built with, such as the HTTP client's own message.
        return text_;
    }
    switch (*response_kind_) {
    case ResponseKind::TooLarge: return "DAV response exceeds the size limit";
    case ResponseKind::NotUtf8: return "DAV response is not UTF-8";
    case ResponseKind::Dtd: return "DAV response carries a DTD";
    case ResponseKind::TooManyNodes: return "DAV response has too many XML nodes";
    case ResponseKind::TooDeep: return "DAV response nests too deeply";
    case ResponseKind::TooManyResources: return "DAV response lists too many resources";
    case ResponseKind::InvalidHref: return "DAV response contains an invalid resource href";
    case ResponseKind::NotMultistatus: return "DAV response is not a multistatus document";
    case ResponseKind::MalformedXml: return "DAV response is malformed XML";
    }
    // Reached only for a value outside the enumerators, and gives an empty string.
    return {};
}

std::expected<HttpClient, DavError> build_http_client(const DavClientConfig& config)
{
    // Each optional setting below is applied only when it is configured, and the builder is moved
    // through every step.
    auto builder = vorn_net::http::blocking_client()
                       .timeout(config.timeout)
                       .max_body_bytes(config.max_response_bytes)
                       .trust(config.trust);
    if (config.connect_timeout) {
        builder = std::move(builder).connect_timeout(*config.connect_timeout);
    }
    if (config.user_agent) {
        builder = std::move(builder).user_agent(*config.user_agent);
    }
    if (config.no_redirect) {
        builder = std::move(builder).no_redirects();
    }
    auto client = std::move(builder).build();
    if (!client) {
        return std::unexpected(DavError::http(std::move(client.error())));
    }
    // The client is shared and const, so copies of a DavClient can reuse one client.
    return std::make_shared<const vorn_net::http::Client>(std::move(*client));
}

// The password is copied into a SecureBuffer at once, and the caller's view is not kept. The
// credentials are shared and const, so a copied DavClient shares them.
DavClient::DavClient(HttpClient http, std::string username, std::string_view password)
    : http_(std::move(http)),
      credentials_(std::make_shared<const Credentials>(
          Credentials{std::move(username), vorn_net::SecureBuffer::copy_of(password)}))
{}

std::string_view depth_text(Depth depth)
{
    switch (depth) {
    case Depth::Zero: return "0";
    case Depth::One: return "1";
    case Depth::Infinity: return "infinity";
    }
    // Any value outside the enumerators falls back to "0".
    return "0";
}

// Returns the prefix already registered for a URI, so each namespace is declared once. A new URI
// gets D, C or CR for the three URIs named below, and otherwise "x" followed by the registry's
// size at that moment: with only DAV: registered, the first other URI becomes x1.
std::string register_namespace(NamespaceRegistry& registry, std::string_view namespace_uri)
{
    const auto known = std::ranges::find(registry, namespace_uri, &NamespaceRegistry::value_type::first);
    if (known != registry.end()) {
        return known->second;
    }
    std::string prefix;
    if (namespace_uri == dav_namespace) {
        prefix = "D";
    } else if (namespace_uri == "urn:ietf:params:xml:ns:caldav") {
        prefix = "C";
    } else if (namespace_uri == "urn:ietf:params:xml:ns:carddav") {
        prefix = "CR";
    } else {
        prefix = "x" + std::to_string(registry.size());
    }
    registry.emplace_back(std::string(namespace_uri), prefix);
    return prefix;
}

// Emits the namespace declarations in registration order, each URI escaped for a double-quoted
// attribute value.
std::string write_xmlns(const NamespaceRegistry& registry)
{
    std::string out;
    for (const auto& [uri, prefix] : registry) {
        out += " xmlns:" + prefix + "=\"" + xml_escape(uri) + "\"";
    }
    return out;
}

// Registers any namespace it has not seen yet, which adds it to the registry; propfind_body
// therefore registers every namespace before either part is written.
std::string write_prop(NamespaceRegistry& registry, std::span<const Property> properties)
{
    std::string out = "<D:prop>";
    for (const auto& property : properties) {
        out += "<" + register_namespace(registry, property.namespace_uri) + ":" + property.name + "/>";
    }
    out += "</D:prop>";
    return out;
}

// Escapes all five predefined XML entities, so the result can go in text and in either kind of
// quoted attribute. Every other byte passes through unchanged, non-ASCII included.
std::string xml_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string propfind_body(std::span<const Property> properties)
{
    NamespaceRegistry registry;
    register_namespace(registry, dav_namespace);
    for (const auto& property : properties) {
        register_namespace(registry, property.namespace_uri);
    }
    // Every namespace was registered above, so the registry that write_xmlns reads already holds
    // each prefix used inside the prop element.
    const std::string prop = write_prop(registry, properties);
    return R"(<?xml version="1.0" encoding="utf-8"?>)"
           "<D:propfind" +
           write_xmlns(registry) + ">" + prop + "</D:propfind>";
}

std::expected<std::string, DavError> method(std::string_view name)
{
    // An empty name, or any character outside the token set, is refused with an HTTP error;
    // "PROPFIND" passes.
    if (name.empty() || !std::ranges::all_of(name, is_token_char)) {
        return std::unexpected(DavError::http("invalid HTTP method"));
    }
    return std::string(name);
}

std::expected<vorn_net::http::Response, DavError> send(const DavClient& client, vorn_net::http::Request request)
{
    // Basic auth is set on every request from the client's credentials, replacing any the caller
    // supplied.
    request.basic_auth = vorn_net::http::BasicAuth{client.username(), client.password()};
    auto response = client.http().send(request);
    if (!response) {
        // The HTTP client's TooLarge error becomes DavError::too_large, so text() gives the
        // size-limit sentence instead of the client's message.
        if (response.error().kind == vorn_net::http::ErrorKind::TooLarge) {
            return std::unexpected(DavError::too_large());
        }
        return std::unexpected(DavError::http(std::move(response.error().text)));
    }
    return std::move(*response);
}

std::expected<vorn_net::http::Response, DavError> propfind(const DavClient& client, std::string_view url, Depth depth,
                                                           std::span<const Property> properties, std::stop_token stop)
{
    // Sends a PROPFIND with the Depth header and an XML body naming the requested properties, and
    // passes the stop token along with the request.
    VORN_TRY(auto name, method("PROPFIND"));
    const std::string body = propfind_body(properties);
    return send(client, vorn_net::http::Request{
                            .method = name,
                            .url = url,
                            .headers = {{"Depth", std::string(depth_text(depth))},
                                        {"Content-Type", "application/xml; charset=utf-8"}},
                            .body = body,
                            .stop = std::move(stop),
                        });
}

namespace {

// Lets unique_ptr free the CURLU handle on every return path of parse_server_url.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Owns the string that curl_url_get allocates and frees it with curl_free. Copying is deleted so
// the string is freed exactly once.
struct CurlText {
    char* text = nullptr;
    CurlText() = default;
    CurlText(const CurlText&) = delete;
    CurlText& operator=(const CurlText&) = delete;
    ~CurlText() { curl_free(text); }
};

// A part of the URL, or none when it is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part)
{
    CurlText part_text;
    // A failing call and a null result both count as absent.
    if (curl_url_get(url, part, &part_text.text, 0) != CURLUE_OK || part_text.text == nullptr) {
        return std::nullopt;
    }
    return std::string(part_text.text);
}

// Whether the URL has a non-empty part, without copying it (it may be a password).
bool has_part(CURLU* url, CURLUPart part)
{
    CurlText part_text;
    return curl_url_get(url, part, &part_text.text, 0) == CURLUE_OK && part_text.text != nullptr &&
           part_text.text[0] != '\0';
}

// Treats space and every byte up to 0x20 as trimmable. Bytes above 0x7f are kept, because the cast
// to unsigned char makes them large.
bool is_space_or_control(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::expected<ServerUrl, std::string> parse_server_url(std::string_view text)
{
    // Trimming before the parse means pasted text with a leading space or trailing newline still
    // parses.
    while (!text.empty() && is_space_or_control(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space_or_control(text.back())) {
        text.remove_suffix(1);
    }
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // A null handle from curl_url ends the parse with a general error.
    if (!url) {
        return std::unexpected("could not parse the address");
    }
    const std::string input(text);
    // Spaces and bytes beyond ASCII are percent-encoded as a browser does ("My Files" is "My%20Files"), not refused.
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, input.c_str(),
                                            CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
        code != CURLUE_OK) {
        // Returns libcurl's own sentence for the parse error code.
        return std::unexpected(curl_url_strerror(code));
    }
    auto host = url_part(url.get(), CURLUPART_HOST);
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    // An address with no host, or with no scheme, is refused.
    if (!host || host->empty() || !scheme) {
        return std::unexpected("the address names no server");
    }
    // Lowercases only the ASCII letters of the scheme, so "HTTPS" becomes "https".
    std::ranges::transform(*scheme, scheme->begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // has_credentials is true when the address has a non-empty user part or password part.
    ServerUrl parsed{.scheme = std::move(*scheme),
                     .has_credentials = has_part(url.get(), CURLUPART_USER) || has_part(url.get(), CURLUPART_PASSWORD)};
    // url is filled only when there are no credentials, so a password typed into the address is
    // not copied into the result; callers must check has_credentials before using url.
    if (!parsed.has_credentials) {
        // The whole URL as libcurl rebuilds it from its parts, including the percent-encoding
        // requested when it was set.
        auto whole = url_part(url.get(), CURLUPART_URL);
        if (!whole) {
            return std::unexpected("could not parse the address");
        }
        parsed.url = std::move(*whole);
    }
    return parsed;
}

}  // namespace settings::dav_client
