// The provider records: defaults, labels, lookups and the validation of a configuration.
#include "model_providers/model_providers.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "desktop_files/desktop_files.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <uuid/uuid.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

namespace model_providers {
namespace {

// Cuts ASCII whitespace from both ends and answers a view into the caller's text, so it lives only
// as long as that text. An empty or all-blank text gives an empty view. Example: " \tabc \n" has
// its first non-space at 2 and its last at 4, so substr(2, 3) gives "abc".
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A random UUID as lowercase text. uuid_unparse_lower writes 36 characters and a terminating zero,
// which is why the buffer holds 37.
std::string new_uuid()
{
    uuid_t raw;
    uuid_generate_random(raw);
    std::array<char, 37> text{};
    uuid_unparse_lower(raw, text.data());
    return text.data();
}

// The parts of an endpoint address that the checks look at.
struct Endpoint {
    std::string scheme;
    // As libcurl answers it: an IPv6 literal keeps its brackets, which is why the host checks look
    // for "[::1]" and bracketed forms.
    std::string host;
    // Set when the address carries a user name or a password; either one alone is enough.
    bool has_credentials = false;
};

// Lets unique_ptr free libcurl's URL handle and the strings it hands out, so each early return of
// parse_endpoint and url_part releases them.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Answers none both when libcurl reports the part as absent or failing and when it gives no
// string. libcurl's copy is freed on return, after being copied into the std::string.
std::optional<std::string> url_part(CURLU* url, CURLUPart part)
{
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(raw);
}

// Parses with libcurl's URL API; its refusal text (curl_url_strerror) becomes the reason quoted in
// validation sentences. With no flags, curl_url_set needs a scheme, so "host/v1" is refused rather
// than given one.
std::expected<Endpoint, std::string> parse_endpoint(const std::string& text)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        return std::unexpected("out of memory");
    }
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
        return std::unexpected(curl_url_strerror(rc));
    }
    Endpoint endpoint;
    endpoint.scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
    endpoint.host = url_part(url.get(), CURLUPART_HOST).value_or("");
    endpoint.has_credentials =
        url_part(url.get(), CURLUPART_USER).has_value() || url_part(url.get(), CURLUPART_PASSWORD).has_value();
    std::transform(endpoint.scheme.begin(), endpoint.scheme.end(), endpoint.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return endpoint;
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// Hosts where plain http is acceptable: this device and the private network (private and link-local addresses,
// single-label names and the names reserved for home and local networks).
bool is_local_network_host(std::string_view host)
{
    if (is_loopback_host(host)) {
        return true;
    }
    // A bracketed host is an IPv6 literal. Only unique-local (fc00::/7) and link-local (fe80::/10)
    // addresses count, and text that inet_pton refuses is not local.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string text(host.substr(1, host.size() - 2));
        std::array<unsigned char, 16> v6{};
        if (::inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) {
            return false;
        }
        const bool unique_local = (v6[0] & 0xfe) == 0xfc;                 // fc00::/7
        const bool link_local = v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80;  // fe80::/10
        return unique_local || link_local;
    }
    const std::string text(host);
    std::array<unsigned char, 4> v4{};
    if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) {
        return v4[0] == 10 || v4[0] == 127 || (v4[0] == 172 && (v4[1] & 0xf0) == 16) ||
               (v4[0] == 192 && v4[1] == 168) || (v4[0] == 169 && v4[1] == 254);
    }
    // A name without a dot, such as "nas", is taken as a single-label name of the private network.
    // An empty host is not.
    if (host.find('.') == std::string_view::npos) {
        return !host.empty();
    }
    // A plain suffix match on the text: "box.lan" passes, while "example.com" falls through to
    // false.
    for (const std::string_view suffix : {".local", ".lan", ".home.arpa", ".internal"}) {
        if (host.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

// Adds each sentence the endpoint earns to `errors`, prefixed with the provider's display name. A
// blank or unparsable address ends the checks there, while credentials and scheme are both
// checked. By kind: hosted needs https, or http on a local-network host; private network takes
// http or https on any host; this device needs http or https on a loopback host.
void check_endpoint(const ProviderProfile& profile, const std::string& name, std::vector<std::string>& errors)
{
    if (trimmed(profile.endpoint).empty()) {
        errors.push_back(fmt::format("{} has no endpoint address", name));
        return;
    }
    const auto endpoint = parse_endpoint(profile.endpoint);
    if (!endpoint) {
        errors.push_back(fmt::format("{}: \"{}\" is not a valid endpoint address ({})", name,
                                     shown_text(profile.endpoint), endpoint.error()));
        return;
    }
    if (endpoint->has_credentials) {
        errors.push_back(fmt::format(
            "{}: the endpoint address must not contain a user name or password; store the API key instead", name));
    }
    // `web` is used only by the private-network and this-device cases; the hosted case compares
    // the scheme itself.
    const bool web = endpoint->scheme == "https" || endpoint->scheme == "http";
    switch (profile.kind) {
    case ProviderKind::Hosted:
            // A compatible API added on this page may well be a server of the user's own network.
        if (endpoint->scheme != "https" && !(endpoint->scheme == "http" && is_local_network_host(endpoint->host))) {
            errors.push_back(fmt::format(
                "{}: the endpoint must use https (plain http only on this device or the private network)", name));
        }
        break;
    case ProviderKind::PrivateNetwork:
        if (!web) {
            errors.push_back(fmt::format("{}: the endpoint must use http or https", name));
        }
        break;
    case ProviderKind::ThisDevice:
        if (!web || !is_loopback_host(endpoint->host)) {
            errors.push_back(fmt::format("{}: a local provider's endpoint must be on this device", name));
        }
        break;
    }
}

}  // namespace

// Any value other than Anthropic is written as "openai-compatible". These texts must match the
// stored names that store.cpp reads back.
std::string_view protocol_id(ProviderProtocol protocol)
{
    return protocol == ProviderProtocol::Anthropic ? "anthropic" : "openai-compatible";
}

// Exact, case-sensitive match. Any other text, including an empty one, gives none.
std::optional<ProviderProtocol> protocol_from_id(std::string_view id)
{
    if (id == "anthropic") {
        return ProviderProtocol::Anthropic;
    }
    if (id == "openai-compatible") {
        return ProviderProtocol::OpenAiCompatible;
    }
    return std::nullopt;
}

// Hosted, and any value outside the enumeration, fall through to "hosted".
std::string_view kind_id(ProviderKind kind)
{
    switch (kind) {
    case ProviderKind::ThisDevice: return "this-device";
    case ProviderKind::PrivateNetwork: return "private-network";
    case ProviderKind::Hosted: break;
    }
    return "hosted";
}

// The id takes the protocol's stored name as a prefix, so two providers of the same protocol
// differ only in the random UUID part.
ProviderProfile ProviderProfile::hosted(ProviderProtocol protocol)
{
    ProviderProfile profile;
    profile.id = fmt::format("{}-{}", protocol_id(protocol), new_uuid());
    profile.protocol = protocol;
    profile.kind = ProviderKind::Hosted;
    profile.enabled = true;
    if (protocol == ProviderProtocol::Anthropic) {
        profile.label = "Anthropic";
        profile.endpoint = "https://api.anthropic.com/v1";
    } else {
        profile.label = "Compatible API";
    }
    return profile;
}

// The fixed id lets upsert() put a second call's profile in place of the first rather than beside
// it.
ProviderProfile ProviderProfile::local_vllm()
{
    ProviderProfile profile;
    profile.id = "local-vllm";
    profile.label = "Local models";
    profile.endpoint = "http://127.0.0.1:8000/v1";
    profile.protocol = ProviderProtocol::OpenAiCompatible;
    profile.enabled = false;
    profile.kind = ProviderKind::ThisDevice;
    return profile;
}

std::string shown_text(std::string_view stored)
{
    return cmd_runner::clean_text(stored, {.max_chars = desktop_files::max_name_chars, .trim = true});
}

std::string ProviderProfile::display_label() const
{
    if (std::string name = shown_text(label); !name.empty()) {
        return name;
    }
    if (!trimmed(endpoint).empty()) {
        if (const auto parsed = parse_endpoint(endpoint); parsed) {
            if (std::string host = shown_text(parsed->host); !host.empty()) {
                return host;
            }
        }
    }
    return "Unnamed provider";
}

bool ProviderProfile::is_local_vllm_candidate() const
{
    return kind == ProviderKind::ThisDevice && protocol == ProviderProtocol::OpenAiCompatible;
}

// Does not check that the default model is in `models`; validation_errors() reports that case
// separately.
bool ProviderProfile::can_be_default() const { return enabled && default_model.has_value(); }

// First match by exact id, or null when there is none. The pointer points into `models`, so adding
// a model (as select_model() may) can invalidate it.
const ModelDescriptor* ProviderProfile::find_model(std::string_view model_id) const
{
    const auto it = std::find_if(models.begin(), models.end(), [&](const auto& m) { return m.id == model_id; });
    return it == models.end() ? nullptr : &*it;
}

// A model id is added at most once: selecting an id that is already listed changes only
// default_model.
void ProviderProfile::select_model(std::string_view model_id)
{
    if (find_model(model_id) == nullptr) {
        models.push_back(ModelDescriptor{.id = std::string(model_id), .name = std::string(model_id)});
    }
    default_model = std::string(model_id);
}

// Linear search for the first profile with the id. When ids repeat (validation_errors() reports
// that), only the first is ever found, replaced by upsert() or removed.
ProviderProfile* ProviderConfig::find(std::string_view id)
{
    const auto it = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == id; });
    return it == profiles.end() ? nullptr : &*it;
}

const ProviderProfile* ProviderConfig::find(std::string_view id) const
{
    // Shares the search with the non-const overload and hands the answer back as a pointer to
    // const.
    return const_cast<ProviderConfig*>(this)->find(id);
}

// Null both when there is no default and when the default names an id that no profile has.
const ProviderProfile* ProviderConfig::default_profile() const
{
    return default_provider ? find(*default_provider) : nullptr;
}

// Keeps the user's order: a replaced profile stays where it was, and a new one goes last.
void ProviderConfig::upsert(ProviderProfile profile)
{
    if (ProviderProfile* existing = find(profile.id)) {
        *existing = std::move(profile);
    } else {
        profiles.push_back(std::move(profile));
    }
}

// Only the first profile with the id is removed. The default is cleared only when it named exactly
// that id, and the other profiles keep their places.
bool ProviderConfig::remove(std::string_view id)
{
    const auto it = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == id; });
    if (it == profiles.end()) {
        return false;
    }
    profiles.erase(it);
    if (default_provider == id) {
        default_provider.reset();
    }
    return true;
}

// Example of the duplicate check: three profiles with id "a" give one sentence. The second insert
// into `seen` fails and inserts into `repeated`; the third finds "a" already in `repeated` and
// adds nothing.
std::vector<std::string> ProviderConfig::validation_errors() const
{
    std::vector<std::string> errors;
    // Why the stored file could not be used, in words for the user: its path and the parser's words are in the log.
    if (load_failure) {
        errors.emplace_back(load_failure_text(*load_failure));
    } else if (load_error) {
        errors.emplace_back(load_failure_text(LoadFailure::Unreadable));
    }
    // The views point into the profiles' ids, which outlive both sets.
    std::set<std::string_view> seen;
    std::set<std::string_view> repeated;
    for (const ProviderProfile& profile : profiles) {
        const std::string name = profile.display_label();
        if (profile.id.empty()) {
            errors.push_back(fmt::format("{} has no id and cannot be used", name));
        } else if (!seen.insert(profile.id).second && repeated.insert(profile.id).second) {
            errors.push_back(
                fmt::format("provider id \"{}\" is used by more than one provider", shown_text(profile.id)));
        }
        // A blank label is reported even though display_label() falls back to the host for naming.
        if (trimmed(profile.label).empty()) {
            errors.push_back(fmt::format("provider \"{}\" has no name", shown_text(profile.id)));
        }
        check_endpoint(profile, name, errors);
        if (profile.default_model && profile.find_model(*profile.default_model) == nullptr) {
            errors.push_back(fmt::format("{}: the default model \"{}\" is not in its model list", name,
                                         shown_text(*profile.default_model)));
        }
    }
    // Checked in order (not configured, then disabled, then no default model), so the default
    // earns at most one sentence.
    if (default_provider) {
        const ProviderProfile* chosen = find(*default_provider);
        if (chosen == nullptr) {
            errors.push_back(
                fmt::format("the default provider \"{}\" is not configured", shown_text(*default_provider)));
        } else if (!chosen->enabled) {
            errors.push_back(fmt::format("the default provider {} is disabled", chosen->display_label()));
        } else if (!chosen->default_model) {
            errors.push_back(fmt::format("the default provider {} has no default model", chosen->display_label()));
        }
    }
    return errors;
}

}  // namespace model_providers
