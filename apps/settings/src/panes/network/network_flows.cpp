// The Network page's flows beyond the switches and the Wi-Fi list: the saved profiles (automatic connection,
// forgetting, sharing with the certified devices, the connection policy, IPv4 addressing), the hotspot with its QR
// code, mobile broadband (profiles and SIM unlock), enterprise Wi-Fi with its CA certificate, and the VPN tool; and
// the forms these read from the page document.
#include "panes/network/network_model.hpp"
#include "panes/network/network_reading.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "text_utf8/text_utf8.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"
#include "vorn_ui/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace settings::panes::network {

namespace {

using page_doc::Document;
using page_doc::take_doc_flag;
namespace net = system_ops::network;
namespace broker = vorn_ui::collaboration::broker;

// Text made only of white space is blank: "  " is blank and " a " is not.
bool blank(std::string_view text) { return text_utf8::trim_white_space(text).empty(); }

// The text as typed, none when it is missing, empty or only white space.
std::optional<std::string> unless_blank(std::optional<std::string> text)
{
    // A missing field and a field holding only spaces both give none, so an optional setting left
    // untouched is never sent as an empty value.
    if (!text || blank(*text)) {
        return std::nullopt;
    }
    return text;
}

std::string ascii_lower(std::string text)
{
    // Only ASCII A to Z are lowered, and every other byte passes through unchanged, UTF-8
    // sequences included.
    std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

std::string comma_joined(const std::vector<std::string>& values)
{
    std::string out;
    for (const auto& value : values) {
        out += (out.empty() ? "" : ", ") + value;
    }
    return out;
}

// Replaces the whole text of the key's Text object (made when needed).
void put_text(Document& doc, std::string_view key, std::string_view text)
{
    (void)doc.update_text(page_doc::seed_text_object(doc, key), text);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// ---- Keys, labels and forms ----

std::string vpn_tool_key(std::string_view uuid) { return fmt::format("network.vpn.vessix.{}", id_part(uuid)); }
// Each key holds the action or field together with the profile UUID, so every saved profile has
// its own switches and editors in the document, for example network.profile.forget.<uuid>.
std::string profile_key(std::string_view what, std::string_view uuid)
{
    return fmt::format("network.profile.{}.{}", what, uuid);
}
// Here the UUID comes before the field, the reverse of profile_key's order.
std::string ipv4_key(std::string_view uuid, std::string_view field)
{
    return fmt::format("network.ipv4.{}.{}", uuid, field);
}

std::string profile_choice_label(const SavedNetworkProfile& profile)
{
    // The first eight characters of the UUID keep two profiles with the same name apart in a
    // chooser; profile_choosers matches on this exact text.
    return fmt::format("{} · {}", profile.name, vorn_ui::utf8::take_chars(profile.uuid, 8));
}

std::optional<std::string_view> metered_label(std::uint8_t value)
{
    // A code other than the three named gives none, which leaves the choice empty instead of
    // showing a wrong label.
    switch (value) {
    case net::metered::automatic: return "Automatic";
    case net::metered::yes: return "Metered";
    case net::metered::no: return "Unmetered";
    default: return std::nullopt;
    }
}

// As in metered_label, an unknown MAC address policy code gives none.
std::optional<std::string_view> mac_policy_label(std::uint8_t value)
{
    switch (value) {
    case net::mac_policy::permanent: return "Permanent hardware address";
    case net::mac_policy::random: return "Random each connection";
    case net::mac_policy::stable: return "Stable per network";
    default: return std::nullopt;
    }
}

std::optional<std::uint8_t> metered_value(std::string_view label)
{
    // Each known code is tried through metered_label, so the label shown and the label read come
    // from one place. An unknown label gives none, and then nothing is sent.
    for (const std::uint8_t value : {net::metered::automatic, net::metered::yes, net::metered::no}) {
        if (metered_label(value) == label) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint8_t> mac_policy_value(std::string_view label)
{
    // This is the same round trip as metered_value, over the three MAC address policies.
    for (const std::uint8_t value : {net::mac_policy::permanent, net::mac_policy::random, net::mac_policy::stable}) {
        if (mac_policy_label(value) == label) {
            return value;
        }
    }
    return std::nullopt;
}

std::uint8_t band_number(std::string_view label)
{
    // Entry 1 of band_choices maps to 2.4 GHz and entry 2 to 5 GHz; every other label, an unknown
    // one included, means automatic.
    if (label == band_choices[1]) {
        return net::band::ghz_2_4;
    }
    if (label == band_choices[2]) {
        return net::band::ghz_5;
    }
    return net::band::automatic;
}

std::uint8_t sharing_kind(const WifiNetwork& network)
{
    // The function returns 0 when no password is shared, 1 for a pre-shared key and 2 for SAE. The
    // WPA1/WPA2 test runs first, so a security text naming both WPA2 and WPA3 counts as a
    // pre-shared key.
    if (network.open() || network.enterprise()) {
        return 0;
    }
    if (contains(network.security, "WPA1") || contains(network.security, "WPA2")) {
        return 1;  // a pre-shared key
    }
    if (contains(network.security, "WPA3")) {
        return 2;  // SAE
    }
    return 0;  // WEP and what else NetworkManager may name
}

std::vector<std::string> comma_list(std::string_view text)
{
    std::vector<std::string> parts;
    while (true) {
        const auto comma = text.find(',');
        const auto part = text_utf8::trim_white_space(text.substr(0, comma));
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        // The last part, which has no comma after it, was already taken above, because substr with
        // npos reads to the end of the text.
        if (comma == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(comma + 1);
    }
}

EnterpriseWifiRequest enterprise_request(const Document& doc)
{
    // Missing required fields become empty strings, which are left for check_enterprise_request to
    // refuse; optional fields left blank become none.
    const auto text = [&](std::string_view key) { return page_doc::doc_text(doc, key); };
    EnterpriseWifiRequest request;
    request.profile_name = text(enterprise_profile_key).value_or("");
    request.ssid = text(enterprise_ssid_key).value_or("");
    request.identity = text(enterprise_identity_key).value_or("");
    request.ca_certificate = text(enterprise_ca_key).value_or("");
    request.anonymous_identity = unless_blank(text(enterprise_anonymous_key));
    request.client_certificate = unless_blank(text(enterprise_client_cert_key));
    request.private_key = unless_blank(text(enterprise_private_key_key));
    const std::string method = text(enterprise_method_key).value_or("");
    // The method label is compared with entries 1 and 2 of eap_method_choices; any other value, a
    // missing choice included, falls back to PEAP.
    request.method = method == eap_method_choices[1]   ? net::EapMethod::Ttls
                     : method == eap_method_choices[2] ? net::EapMethod::Tls
                                                       : net::EapMethod::Peap;
    // The inner method is lower-cased only when the field is present; otherwise the request keeps
    // its default phase2.
    if (auto phase2 = text(enterprise_phase2_key)) {
        request.phase2 = ascii_lower(std::move(*phase2));
    }
    return request;
}

Ipv4Request ipv4_request(const Document& doc, std::string_view uuid)
{
    // A missing switch reads as not automatic. Addresses and DNS servers are typed
    // comma-separated, and a blank gateway becomes none.
    return {.automatic = page_doc::doc_bool(doc, ipv4_key(uuid, "automatic")).value_or(false),
            .addresses = comma_list(page_doc::doc_text(doc, ipv4_key(uuid, "address")).value_or("")),
            .gateway = unless_blank(page_doc::doc_text(doc, ipv4_key(uuid, "gateway"))),
            .dns = comma_list(page_doc::doc_text(doc, ipv4_key(uuid, "dns")).value_or(""))};
}

ConnectionPolicyPatch policy_patch(const Document& doc, std::string_view uuid, const ConnectionProfileSettings& current)
{
    // The patch carries only the fields that differ from NetworkManager's current values. Applying
    // unchanged choices therefore yields an empty patch, which apply_policy reports instead of
    // sending.
    ConnectionPolicyPatch patch;
    // A value NetworkManager left unknown never equals a choice: what the user chose is sent.
    if (const auto label = page_doc::doc_text(doc, profile_key("metered", uuid))) {
        if (const auto value = metered_value(*label); value && *value != current.metered) {
            patch.metered = value;
        }
    }
    if (const auto label = page_doc::doc_text(doc, profile_key("mac", uuid))) {
        if (const auto value = mac_policy_value(*label); value && *value != current.mac_policy) {
            patch.mac_policy = value;
        }
    }
    const auto typed = page_doc::doc_text(doc, profile_key("proxy", uuid));
    if (!typed) {
        return patch;  // the field was never shown: nothing to change
    }
    // With a current proxy, a differing URL is sent and browser_only is kept as it was; clearing
    // the field sends a proxy with no URL. With no current proxy, a blank field sends nothing and
    // a typed URL sends a new proxy.
    const auto url = unless_blank(typed);
    if (current.proxy) {
        if (url != current.proxy->url) {
            patch.proxy = net::ProxySettings{.url = url, .browser_only = current.proxy->browser_only};
        }
    } else if (url) {
        patch.proxy = net::ProxySettings{.url = url};
    }
    return patch;
}

// ---- What the view asks ----

const SavedNetworkProfile* NetworkModel::policy_profile() const
{
    // The profile the user chose wins, then the first listed profile of the type, and nullptr when
    // there is none. A chosen UUID that is no longer listed therefore falls back to the first
    // profile.
    const auto of_type = [&](std::string_view type,
                             const std::optional<std::string>& chosen) -> const SavedNetworkProfile* {
        const SavedNetworkProfile* first = nullptr;
        for (const auto& profile : state_.profiles) {
            if (profile.connection_type != type) {
                continue;
            }
            if (profile.uuid == chosen) {
                return &profile;
            }
            if (first == nullptr) {
                first = &profile;
            }
        }
        return first;
    };
    return of_type(net::wifi_profile_type, policy_profile_);
}

const SavedNetworkProfile* NetworkModel::ipv4_profile() const
{
    // This is the same choice as in policy_profile, over the Ethernet profiles and the IPv4
    // chooser's UUID.
    const SavedNetworkProfile* first = nullptr;
    for (const auto& profile : state_.profiles) {
        if (profile.connection_type != net::ethernet_profile_type) {
            continue;
        }
        if (profile.uuid == ipv4_profile_) {
            return &profile;
        }
        if (first == nullptr) {
            first = &profile;
        }
    }
    return first;
}

const ConnectionProfileSettings* NetworkModel::profile_settings(std::string_view uuid) const
{
    // The result is null when this profile's settings were never read or the read failed; the
    // apply paths refuse to send anything then.
    const auto found = state_.profile_settings.find(uuid);
    return found == state_.profile_settings.end() ? nullptr : &found->second;
}

system_ops::Result<HotspotConfiguration> NetworkModel::hotspot_configuration() const
{
    // The name and band come from the fields last taken by hotspot_presses. The password is copied
    // only inside with_text, and validate's error is returned as it is.
    HotspotConfiguration config{.ssid = hotspot_name_, .band = band_number(hotspot_band_)};
    hotspot_password_->with_text([&](std::string_view typed) { config.password = system_ops::SecretText(typed); });
    VORN_TRY_OK(config.validate());
    return config;
}

bool NetworkModel::hotspot_qr_shown() const
{
    // The QR code shows only after it was asked for and while the current fields validate.
    if (!show_hotspot_qr_) {
        return false;
    }
    // The validation result is cached by password version, name and band, so it runs again only
    // when one of these changes, not on every query from the view.
    const std::uint64_t version = hotspot_password_->version();
    if (qr_check_.password_version != version || qr_check_.name != hotspot_name_ || qr_check_.band != hotspot_band_) {
        qr_check_ = {.password_version = version,
                     .name = hotspot_name_,
                     .band = hotspot_band_,
                     .valid = hotspot_configuration().has_value()};
    }
    return qr_check_.valid;
}

// ---- Saved profiles ----

void NetworkModel::seed_profile_keys(Document& doc,
                                     const std::map<std::string, ConnectionProfileSettings, std::less<>>& before)
{
    for (const auto& profile : state_.profiles) {
        const std::string& uuid = profile.uuid;
        // insert reports true only the first time a UUID is seen, so the forget, share and policy
        // presses are reset once and not on every reading.
        const bool first = seeded_profiles_.insert(uuid).second;
        if (first) {
            for (const std::string_view press : {"forget", "share", "policy"}) {
                doc.put_bool(profile_key(press, uuid), false);
            }
        }
        // The switch shows NetworkManager's value, unless a change of it is under way.
        if (!autoconnect_asked_.contains(uuid)) {
            doc.put_bool(profile_key("autoconnect", uuid), profile.autoconnect);
        }
        // A profile whose settings were never read keeps only its switch and buttons; its editors
        // are not seeded.
        const auto now = state_.profile_settings.find(uuid);
        if (now == state_.profile_settings.end()) {
            continue;
        }
        // The editors show NetworkManager's values when the profile is new to the page or they changed; what the
        // user typed and has not applied stays otherwise.
        const auto old = before.find(uuid);
        if (!first && old != before.end() && old->second == now->second) {
            continue;
        }
        const ConnectionProfileSettings& settings = now->second;
        // An unknown value leaves its choice empty: only a choice the user makes is sent.
        const auto put_choice = [&](std::string_view what, std::optional<std::string_view> label) {
            if (label) {
                doc.put_str(profile_key(what, uuid), *label);
            } else {
                (void)doc.remove(profile_key(what, uuid));
            }
        };
        put_choice("metered", metered_label(settings.metered));
        put_choice("mac", mac_policy_label(settings.mac_policy));
        // The proxy field is blank both when there is no proxy and when the proxy has no URL.
        put_text(doc, profile_key("proxy", uuid), settings.proxy ? settings.proxy->url.value_or("") : "");
        // A profile whose settings carry no IPv4 part gets no IP editor keys. Otherwise the apply
        // press is reset along with the values it would send.
        if (settings.ipv4) {
            doc.put_bool(ipv4_key(uuid, "automatic"), settings.ipv4->automatic);
            put_text(doc, ipv4_key(uuid, "address"), comma_joined(settings.ipv4->addresses));
            put_text(doc, ipv4_key(uuid, "gateway"), settings.ipv4->gateway.value_or(""));
            put_text(doc, ipv4_key(uuid, "dns"), comma_joined(settings.ipv4->dns));
            doc.put_bool(ipv4_key(uuid, "apply"), false);
        }
    }
}

void NetworkModel::adopt_profile_settings(Document& doc, const std::string& uuid,
                                          const system_ops::Result<ConnectionProfileSettings>& settings)
{
    if (!settings) {
        return;  // what was read before stays
    }
    // The map is copied before the new value goes in, so seed_profile_keys rewrites this profile's
    // editors only if the re-read values differ from the earlier ones.
    auto before = state_.profile_settings;
    state_.profile_settings[uuid] = *settings;
    seed_profile_keys(doc, before);
}

void NetworkModel::profile_changes(Document& doc)
{
    const std::vector<SavedNetworkProfile> profiles = state_.profiles;
    for (const auto& profile : profiles) {
        const std::string key = profile_key("autoconnect", profile.uuid);
        const auto wanted = page_doc::doc_bool(doc, key);
        // A change is sent only when the switch differs from NetworkManager's value and no earlier
        // change for this profile is still pending. autoconnect_asked_ marks the profile as
        // pending until the answer arrives.
        if (wanted && *wanted != profile.autoconnect && !autoconnect_asked_.contains(profile.uuid)) {
            const bool enabled = *wanted;
            autoconnect_asked_[profile.uuid] = enabled;
            post(workers_.actions,
                 [uuid = profile.uuid, name = profile.name, key, enabled](NetworkBackend& backend) -> Answer {
                     auto changed = backend.connections->set_network_autoconnect(uuid, enabled);
                     return [=](NetworkModel& model, Document& doc) {
                         // The answer first clears the pending mark. On success it updates the
                         // listed profile; on failure it says why and puts the switch back to the
                         // listed value, unless the profile has left the list in the meantime.
                         model.autoconnect_asked_.erase(uuid);
                         const auto listed = std::ranges::find(model.state_.profiles, uuid, &SavedNetworkProfile::uuid);
                         if (changed) {
                             if (listed != model.state_.profiles.end()) {
                                 listed->autoconnect = enabled;
                             }
                             return;
                         }
                         model.say(
                             fmt::format("Could not update {}: {}", name, cmd_runner::error_line(changed.error())));
                         if (listed != model.state_.profiles.end()) {
                             doc.put_bool(key, listed->autoconnect);
                         }
                     };
                 });
        }
        // The press is consumed even when it is ignored. forgetting_ keeps a second press from
        // posting another forget while one is still running.
        if (take_doc_flag(doc, profile_key("forget", profile.uuid)) && forgetting_.insert(profile.uuid).second) {
            post(workers_.actions, [uuid = profile.uuid, name = profile.name](NetworkBackend& backend) -> Answer {
                auto forgotten = backend.connections->forget_network_profile(uuid);
                return [=](NetworkModel& model, Document&) {
                    model.forgetting_.erase(uuid);
                    if (!forgotten) {
                        model.say(
                            fmt::format("Could not forget {}: {}", name, cmd_runner::error_line(forgotten.error())));
                        return;
                    }
                    // The profile is dropped from the list at once, without waiting for the next
                    // reading.
                    std::erase_if(model.state_.profiles, [&](const SavedNetworkProfile& p) { return p.uuid == uuid; });
                    model.say(fmt::format("Forgot {}.", name));
                };
            });
        }
    }
}

void NetworkModel::share_presses(Document& doc)
{
    const std::vector<SavedNetworkProfile> profiles = state_.profiles;
    for (const auto& profile : profiles) {
        // Only Wi-Fi profiles can be shared. For any other type the share flag is never taken, so
        // it stays in the document as it was.
        if (profile.connection_type != net::wifi_profile_type ||
            !take_doc_flag(doc, profile_key("share", profile.uuid))) {
            continue;
        }
        say(fmt::format("Sealing {} for your devices…", profile.name));
        // Sealing runs on the joins worker because it waits on the continuity broker.
        post(workers_.joins, [uuid = profile.uuid](NetworkBackend& backend) -> Answer {
            const auto reply = backend.continuity->command(broker::ShareProfile{.uuid = uuid});
            // The error is set in advance, so a reply that is neither Sealed nor Error is reported
            // as an invalid reply.
            std::expected<std::string, std::string> sealed =
                std::unexpected(std::string("the Wi-Fi continuity service returned an invalid profile reply"));
            if (!reply) {
                sealed = std::unexpected(reply.error());
            } else if (const auto* done = std::get_if<broker::Sealed>(&*reply)) {
                // The broker's profile name is cleaned, trimmed and capped at 256 bytes before it
                // appears in a message.
                sealed = cmd_runner::clean_text(done->name, {.max_bytes = 256, .trim = true});
            } else if (const auto* error = std::get_if<broker::Error>(&*reply)) {
                sealed = std::unexpected(error->message);
            }
            return [sealed](NetworkModel& model, Document&) {
                if (sealed) {
                    model.say(
                        fmt::format("{} is sealed for your certified devices. Device-specific profile settings "
                                    "were not shared.",
                                    *sealed));
                } else {
                    model.job_failed("saved Wi-Fi profile", sealed.error());
                }
            };
        });
    }
}

void NetworkModel::profile_choosers(Document& doc)
{
    // A chooser's label is mapped back to a UUID through profile_choice_label, across all listed
    // profiles. A label that matches no profile leaves the earlier choice in place.
    const auto follow = [&](std::string_view key, std::optional<std::string>& choice) {
        const auto label = page_doc::doc_text(doc, key);
        if (!label) {
            return;
        }
        const auto found = std::ranges::find_if(
            state_.profiles, [&](const SavedNetworkProfile& p) { return profile_choice_label(p) == *label; });
        if (found != state_.profiles.end() && choice != found->uuid) {
            choice = found->uuid;
        }
    };
    follow(policy_profile_key, policy_profile_);
    follow(ipv4_profile_key, ipv4_profile_);
}

void NetworkModel::apply_ipv4(Document& doc)
{
    const std::vector<SavedNetworkProfile> profiles = state_.profiles;
    for (const auto& profile : profiles) {
        if (profile.connection_type != net::ethernet_profile_type ||
            !take_doc_flag(doc, ipv4_key(profile.uuid, "apply"))) {
            continue;
        }
        // IP settings are applied only to profiles whose current settings, including their IPv4
        // part, were read; otherwise the press is dropped with a message.
        const ConnectionProfileSettings* settings = profile_settings(profile.uuid);
        if (settings == nullptr || !settings->ipv4) {
            say("IP settings were not applied because the profile could not be read safely.");
            continue;
        }
        Ipv4Request request = ipv4_request(doc, profile.uuid);
        // A list longer than NetworkManager takes is refused whole, with the limit named; nothing is cut.
        if (auto valid = net::check_ipv4_request(request); !valid) {
            say(fmt::format("IP settings were not applied: {}", cmd_runner::error_line(valid.error())));
            continue;
        }
        post(workers_.actions,
             [uuid = profile.uuid, name = profile.name,
              request = std::move(request)](NetworkBackend& backend) -> Answer {
                 // The profile is read again after the change, whether or not it succeeded, so the
                 // editors show what NetworkManager now holds.
                 auto applied = backend.connections->configure_ipv4(uuid, request);
                 auto settings = backend.connections->connection_profile_settings(uuid);
                 return [=](NetworkModel& model, Document& doc) {
                     model.say(applied ? fmt::format("Applied IP settings to {}.", name)
                                       : fmt::format("IP settings were not applied: {}",
                                                     cmd_runner::error_line(applied.error())));
                     model.adopt_profile_settings(doc, uuid, settings);
                 };
             });
    }
}

void NetworkModel::editor_presses(Document& doc)
{
    if (take_doc_flag(doc, policy_editor_key)) {
        // Each press toggles the editor. Opening the policy editor makes sure every Wi-Fi profile
        // has a proxy Text object before its field is shown.
        show_policy_editor_ = !show_policy_editor_;
        if (show_policy_editor_) {
            for (const auto& profile : state_.profiles) {
                if (profile.connection_type == net::wifi_profile_type) {
                    (void)page_doc::seed_text_object(doc, profile_key("proxy", profile.uuid));
                }
            }
        }
    }
    if (take_doc_flag(doc, enterprise_editor_key)) {
        // Closing the enterprise editor clears the typed password, so reopening it starts empty.
        show_enterprise_editor_ = !show_enterprise_editor_;
        if (!show_enterprise_editor_) {
            enterprise_password_->clear();  // its field closes
        }
    }
}

void NetworkModel::apply_policy(Document& doc)
{
    const std::vector<SavedNetworkProfile> profiles = state_.profiles;
    for (const auto& profile : profiles) {
        // Unlike apply_ipv4, this accepts a policy press for a profile of any type.
        if (!take_doc_flag(doc, profile_key("policy", profile.uuid))) {
            continue;
        }
        const ConnectionProfileSettings* settings = profile_settings(profile.uuid);
        if (settings == nullptr) {
            say("Policy was not applied because NetworkManager's current values could not be read.");
            continue;
        }
        ConnectionPolicyPatch patch = policy_patch(doc, profile.uuid, *settings);
        if (patch.empty()) {
            // Nothing was applied, so nothing is said to have been.
            say(fmt::format("Nothing to apply: {} already has this policy.", profile.name));
            continue;
        }
        post(workers_.actions, [uuid = profile.uuid, name = profile.name, patch](NetworkBackend& backend) -> Answer {
            // The patch is sent and the profile is then read again, as in apply_ipv4.
            auto applied = backend.connections->configure_connection_policy_patch(uuid, patch);
            auto settings = backend.connections->connection_profile_settings(uuid);
            return [=](NetworkModel& model, Document& doc) {
                model.say(applied ? fmt::format("Applied advanced policy to {}.", name)
                                  : fmt::format("Policy was not applied: {}", cmd_runner::error_line(applied.error())));
                model.adopt_profile_settings(doc, uuid, settings);
            };
        });
    }
}

// ---- The hotspot ----

void NetworkModel::hotspot_presses(Document& doc)
{
    const auto take_fields = [&] {
        const auto name = page_doc::doc_text(doc, hotspot_ssid_key);
        // An empty or missing name falls back to default_hotspot_name, and a missing band to
        // default_hotspot_band. Both are stored, so the QR check and a later start see the same
        // values.
        hotspot_name_ = name && !name->empty() ? *name : std::string(default_hotspot_name);
        hotspot_band_ = page_doc::doc_text(doc, hotspot_band_key).value_or(std::string(default_hotspot_band));
    };
    if (take_doc_flag(doc, hotspot_apply_key)) {
        take_fields();
        if (auto config = hotspot_configuration(); !config) {
            say(config.error());  // never sent
        } else {
            post(workers_.actions, [config = std::move(*config)](NetworkBackend& backend) mutable -> Answer {
                auto started = backend.connections->configure_hotspot(config);
                // The worker's copy of the password is wiped as soon as the hotspot call returns,
                // before the answer is built.
                config.password.wipe();
                // Clients are listed only after a successful start, and a failed listing becomes
                // an empty list in the answer.
                auto clients = started ? backend.connections->list_hotspot_clients()
                                       : system_ops::Result<std::vector<HotspotClient>>{};
                return [started, clients](NetworkModel& model, Document& doc) {
                    if (!started) {
                        model.say(fmt::format("Hotspot failed: {}", cmd_runner::error_line(started.error())));
                        return;
                    }
                    // The page marks the hotspot active and turns its switch on without waiting
                    // for the next reading.
                    model.state_.radio.hotspot_active = true;
                    model.state_.hotspot_clients = clients.value_or(std::vector<HotspotClient>{});
                    doc.put_bool(hotspot_key, true);
                    model.say("Hotspot is active.");
                };
            });
        }
    }
    if (take_doc_flag(doc, hotspot_qr_key)) {
        take_fields();
        if (auto config = hotspot_configuration(); !config) {
            say(config.error());  // the code keeps its state
        } else {
            // The QR code is toggled only when the configuration validates, and hotspot_qr_shown
            // validates again later if the fields change.
            show_hotspot_qr_ = !show_hotspot_qr_;
        }
    }
}

// ---- Mobile broadband ----

void NetworkModel::create_mobile_profile(Document& doc)
{
    if (!take_doc_flag(doc, mobile_create_key)) {
        return;
    }
    std::string name = page_doc::doc_text(doc, mobile_profile_key).value_or("");
    std::string apn = page_doc::doc_text(doc, mobile_apn_key).value_or("");
    // Refused before NetworkManager is asked: its sentence names what to change.
    if (auto valid = net::check_mobile_profile(name, apn); !valid) {
        job_failed("mobile profile", valid.error());
        return;
    }
    say("Creating mobile profile…");
    post(workers_.actions, [name = std::move(name), apn = std::move(apn)](NetworkBackend& backend) -> Answer {
        auto created = backend.connections->create_mobile_profile(name, apn);
        return [created](NetworkModel& model, Document&) {
            if (created) {
                model.say("Mobile profile created.");
            } else {
                model.job_failed("mobile profile", created.error());
            }
        };
    });
}

void NetworkModel::unlock_sim(Document& doc)
{
    if (!take_doc_flag(doc, mobile_unlock_key)) {
        return;
    }
    // The PIN is copied into shared SecretBytes and its field is cleared at once, so the typed PIN
    // leaves the page before the worker runs.
    auto pin = std::make_shared<vorn_ui::SecretBytes>(mobile_pin_->copy());
    mobile_pin_->clear();
    const auto chosen = page_doc::doc_text(doc, mobile_sim_key);
    // The SIM is found by the chosen label. With no match the first SIM is used; with no SIMs the
    // identifier stays empty and the worker reports no_sim_text.
    auto sim = std::ranges::find(state_.sims, chosen.value_or(""), &MobileSim::label);
    if (sim == state_.sims.end()) {
        sim = state_.sims.begin();
    }
    std::optional<std::string> identifier;
    if (sim != state_.sims.end()) {
        identifier = sim->identifier;
    }
    say("Unlocking SIM…");
    post(workers_.joins, [identifier, pin = std::move(pin)](NetworkBackend& backend) mutable -> Answer {
        const system_ops::Status unlocked =
            identifier ? backend.modem->unlock_mobile_sim_on(*identifier, pin->view())
                       : system_ops::Status(std::unexpected(std::string(system_ops::modem::no_sim_text)));
        pin.reset();  // wiped as the copy goes
        // The SIM's label says whether it waits for its PIN.
        const auto sims = unlocked ? backend.modem->list_mobile_sims()
                                   : system_ops::Result<std::vector<MobileSim>>(std::vector<MobileSim>{});
        return [identifier, unlocked, sims](NetworkModel& model, Document& doc) {
            if (!unlocked) {
                model.job_failed("SIM", unlocked.error());
                return;
            }
            model.say("SIM unlocked.");
            if (sims) {
                model.state_.sims = *sims;
                const auto same = std::ranges::find(model.state_.sims, identifier, &MobileSim::identifier);
                if (same != model.state_.sims.end()) {
                    doc.put_str(mobile_sim_key, same->label);
                }
            }
        };
    });
}

// ---- Enterprise Wi-Fi ----

void NetworkModel::connect_enterprise(Document& doc)
{
    if (!take_doc_flag(doc, enterprise_connect_key)) {
        return;
    }
    EnterpriseWifiRequest request = enterprise_request(doc);
    // The password is copied and its field cleared before posting, as with the SIM PIN.
    auto password = std::make_shared<vorn_ui::SecretBytes>(enterprise_password_->copy());
    enterprise_password_->clear();
    say("Connecting to enterprise Wi-Fi…");
    // The connection layer refuses an empty, relative or unreadable CA certificate before NetworkManager sees it.
    post(workers_.joins,
         [request = std::move(request), password = std::move(password)](NetworkBackend& backend) mutable -> Answer {
             // Refused before NetworkManager is asked: its sentence names what to change.
             auto checked = net::check_enterprise_request(request, password->view());
             // The check runs on the worker, and a refusal becomes the connect result, so both
             // kinds of failure reach job_failed in the same way.
             auto connected = checked ? backend.connections->connect_enterprise_wifi(request, password->view())
                                      : system_ops::Status(std::unexpected(checked.error()));
             password.reset();
             std::optional<Reading> reading;
             // A full reading is taken only after a successful connect, and the answer reads it
             // only on that path.
             if (connected) {
                 reading = Reading::take(backend);
             }
             return [connected, reading = std::move(reading)](NetworkModel& model, Document& doc) {
                 if (!connected) {
                     model.job_failed("enterprise Wi-Fi", connected.error());
                     return;
                 }
                 model.apply_reading(doc, *reading);
                 model.say("Enterprise Wi-Fi connected.");
             };
         });
}

void NetworkModel::choose_certificate(Document& doc)
{
    if (!take_doc_flag(doc, enterprise_choose_ca_key) || choosing_certificate_) {
        return;  // one chooser at a time
    }
    // The flag is set before posting and cleared in the answer, whatever the outcome.
    choosing_certificate_ = true;
    post(workers_.joins, [](NetworkBackend& backend) -> Answer {
        auto chosen = backend.choose_file(certificate_chooser_title);
        return [chosen](NetworkModel& model, Document& doc) {
            model.choosing_certificate_ = false;
            if (!chosen) {
                model.say(fmt::format("Could not choose certificate: {}", cmd_runner::error_line(chosen.error())));
            } else if (*chosen) {
                put_text(doc, enterprise_ca_key, **chosen);
                model.say("CA certificate selected.");
            }
        };
    });
}

// ---- The VPN tool ----

void NetworkModel::vpn_tool_presses(Document& doc)
{
    // The tool starts on its own and is not waited for, so this runs here. What went wrong is said beside the
    // button pressed (the tool's sentence, e.g. that it is not installed), until it is pressed again.
    const auto open = [&](const std::string& button, std::optional<std::string_view> profile) {
        // A success clears the failure stored for that button, and a failure replaces it. Failures
        // are keyed by the VPN's UUID, or by the empty string for the general button.
        if (auto opened = backend_.open_vpn_tool(profile); !opened) {
            VORN_WARN(kLogTag, "could not open Vessix: profile={} error={}", profile.value_or(""), opened.error());
            vpn_tool_failures_[button] = opened.error();
        } else {
            vpn_tool_failures_.erase(button);
        }
    };
    for (const auto& vpn : state_.vpns) {
        if (take_doc_flag(doc, vpn_tool_key(vpn.uuid))) {
            // Each VPN's button opens the tool at that VPN's name.
            open(vpn.uuid, vpn.name);
        }
    }
    if (take_doc_flag(doc, vpn_tool_open_key)) {
        // The general button opens the tool at its start, with no profile.
        open("", std::nullopt);
    }
}

}  // namespace settings::panes::network
