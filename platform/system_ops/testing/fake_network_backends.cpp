/*
 * The four fakes hold their state behind a mutex. VORN_FAKE_FAILURE makes a set `failure` refuse
 * every operation before it reads or changes that state. FakeNetwork keeps the radio flags
 * consistent with one another, much as a machine would. FakeConnections runs the check_*
 * validators before it edits profiles or settings. FakeModem validates an unlock request, then
 * checks that the SIM exists and that the PIN matches. ScriptedWifiContinuity replays its queued
 * answers in order and records every request.
 */
#include "system_ops/testing/fake_network_backends.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace system_ops::testing {

using namespace system_ops::network;

// The lock_guard is declared at function scope, so the macro keeps the mutex held until the
// function returns; it must be the first statement, and it can appear at most once in each
// function.
#define VORN_FAKE_FAILURE()                      \
    const std::lock_guard lock(mutex_);          \
    if (state_.failure) {                        \
        return std::unexpected(*state_.failure); \
    }

FakeNetwork::State FakeNetwork::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

Result<std::vector<WifiNetwork>> FakeNetwork::list_wifi_networks()
{
    VORN_FAKE_FAILURE();
    state_.last_scan.reset();  // a new scan: what it found is what the next quick list shows
    // With Wi-Fi off the result is an empty list rather than an error, but `last_scan` has already
    // been cleared.
    if (!state_.radio.wifi_enabled) {
        return std::vector<WifiNetwork>{};
    }
    return state_.wifi_networks;
}

Result<std::vector<WifiNetwork>> FakeNetwork::known_wifi_networks()
{
    VORN_FAKE_FAILURE();
    if (!state_.radio.wifi_enabled) {
        return std::vector<WifiNetwork>{};
    }
    // `last_scan` is cleared only by list_wifi_networks, so until the next scan this shows the
    // earlier results instead of `wifi_networks`.
    return state_.last_scan.value_or(state_.wifi_networks);
}

Result<bool> FakeNetwork::get_wifi()
{
    VORN_FAKE_FAILURE();
    return state_.radio.wifi_enabled;
}

Status FakeNetwork::set_wifi(bool enabled)
{
    VORN_FAKE_FAILURE();
    state_.radio.wifi_enabled = enabled;
    // Switching Wi-Fi either way also clears airplane mode.
    state_.radio.airplane_mode = false;
    return {};
}

Result<RadioState> FakeNetwork::get_radio_state()
{
    VORN_FAKE_FAILURE();
    return state_.radio;
}

Status FakeNetwork::set_airplane_mode(bool enabled)
{
    VORN_FAKE_FAILURE();
    // Airplane mode drives the other radios: turning it on switches Wi-Fi and mobile broadband
    // off. Turning it off switches Wi-Fi on and turns broadband on only when a modem is available,
    // so with `mobile_broadband_available` false broadband stays off.
    state_.radio.airplane_mode = enabled;
    state_.radio.wifi_enabled = !enabled;
    state_.radio.mobile_broadband = !enabled && state_.radio.mobile_broadband_available;
    return {};
}

Result<std::optional<WiredDevice>> FakeNetwork::get_wired()
{
    VORN_FAKE_FAILURE();
    return state_.wired;
}

Result<std::optional<WifiDevice>> FakeNetwork::get_wifi_device()
{
    VORN_FAKE_FAILURE();
    // An explicit `wifi_device` wins outright; otherwise a device is derived from the network
    // list.
    if (state_.wifi_device) {
        return state_.wifi_device;
    }
    WifiDevice device{.interface = "wlp2s0"};
    // Only the first network marked in use counts, and it counts only while Wi-Fi is on; otherwise
    // the device is reported as not connected.
    const auto in_use = std::ranges::find_if(state_.wifi_networks, &WifiNetwork::in_use);
    if (state_.radio.wifi_enabled && in_use != state_.wifi_networks.end()) {
        device.connection = in_use->ssid;
        device.connected = true;
    }
    return device;
}

Status FakeNetwork::set_wired(bool enabled)
{
    VORN_FAKE_FAILURE();
    // A missing wired device is refused with the same text the real service uses, so the page's
    // error path can be tested.
    if (!state_.wired) {
        return std::unexpected(std::string(network::no_wired_device_text));
    }
    state_.wired->enabled = enabled;
    return {};
}

Status FakeNetwork::set_hotspot(bool enabled)
{
    VORN_FAKE_FAILURE();
    // Switching the hotspot off is always accepted; only switching it on requires
    // `hotspot_configured`.
    if (enabled && !state_.hotspot_configured) {
        return std::unexpected(std::string(network::hotspot_not_set_up_text));
    }
    state_.radio.hotspot_active = enabled;
    return {};
}

Status FakeNetwork::set_mobile_broadband(bool enabled)
{
    VORN_FAKE_FAILURE();
    // Likewise, switching broadband off never needs a modem.
    if (enabled && !state_.radio.mobile_broadband_available) {
        return std::unexpected(std::string(network::no_modem_text));
    }
    state_.radio.mobile_broadband = enabled;
    return {};
}

Result<std::vector<VpnConnection>> FakeNetwork::list_vpn_connections()
{
    VORN_FAKE_FAILURE();
    return state_.vpns;
}

Status FakeNetwork::set_vpn_connection(std::string_view name, bool enabled)
{
    VORN_FAKE_FAILURE();
    // Counting first separates three cases: no match means the VPN is gone, more than one match is
    // ambiguous, and only exactly one match is changed by the find below.
    const auto named = std::ranges::count_if(state_.vpns, [&](const VpnConnection& v) { return v.name == name; });
    if (named == 0) {
        return std::unexpected(fmt::format("VPN connection \"{}\" no longer exists", name));
    }
    if (named > 1) {
        return std::unexpected(fmt::format("more than one VPN connection is named \"{}\"", name));
    }
    std::ranges::find_if(state_.vpns, [&](const VpnConnection& v) { return v.name == name; })->active = enabled;
    return {};
}

Status FakeNetwork::connect_wifi(std::string_view ssid, std::optional<std::string_view> password)
{
    VORN_FAKE_FAILURE();
    // The password is copied so that `joined` outlives the caller's views; joining changes neither
    // `wifi_networks` nor which network is in use.
    state_.joined.emplace_back(std::string(ssid),
                               password ? std::optional<std::string>(std::string(*password)) : std::nullopt);
    return {};
}

FakeConnections::State FakeConnections::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

// Callers hold the lock already. The UUID's format is checked first, so a malformed id is reported
// as such rather than as unknown. `at` stays valid only until `profiles` is changed.
Status FakeConnections::find(std::string_view uuid, std::vector<SavedNetworkProfile>::iterator& at)
{
    if (auto ok = check_profile_uuid(uuid); !ok) {
        return ok;
    }
    at = std::ranges::find(state_.profiles, uuid, &SavedNetworkProfile::uuid);
    if (at == state_.profiles.end()) {
        return std::unexpected(fmt::format("unknown connection '{}'", uuid));
    }
    return {};
}

Result<Connectivity> FakeConnections::get_connectivity()
{
    VORN_FAKE_FAILURE();
    return state_.connectivity;
}

Result<std::string> FakeConnections::captive_portal_uri()
{
    VORN_FAKE_FAILURE();
    return state_.portal_uri;
}

Result<ConnectionDiagnostics> FakeConnections::connection_diagnostics()
{
    VORN_FAKE_FAILURE();
    return state_.diagnostics;
}

Result<std::vector<SavedNetworkProfile>> FakeConnections::list_saved_network_profiles()
{
    VORN_FAKE_FAILURE();
    return state_.profiles;
}

Result<ConnectionProfileSettings> FakeConnections::connection_profile_settings(std::string_view uuid)
{
    VORN_FAKE_FAILURE();
    // Settings are looked up separately from profiles, so a profile with no `settings` entry reads
    // as unknown here while other operations still accept it.
    const auto found = state_.settings.find(std::string(uuid));
    if (found == state_.settings.end()) {
        return std::unexpected(fmt::format("unknown connection '{}'", uuid));
    }
    return found->second;
}

Status FakeConnections::set_network_autoconnect(std::string_view uuid, bool enabled)
{
    VORN_FAKE_FAILURE();
    std::vector<SavedNetworkProfile>::iterator at;
    if (auto ok = find(uuid, at); !ok) {
        return ok;
    }
    at->autoconnect = enabled;
    return {};
}

Status FakeConnections::forget_network_profile(std::string_view uuid)
{
    VORN_FAKE_FAILURE();
    std::vector<SavedNetworkProfile>::iterator at;
    if (auto ok = find(uuid, at); !ok) {
        return ok;
    }
    // Forgetting a profile removes both its list entry and its settings, so a later settings read
    // reports it as unknown.
    state_.profiles.erase(at);
    state_.settings.erase(std::string(uuid));
    return {};
}

Status FakeConnections::configure_ipv4(std::string_view uuid, const Ipv4Request& request)
{
    VORN_FAKE_FAILURE();
    std::vector<SavedNetworkProfile>::iterator at;
    if (auto ok = find(uuid, at); !ok) {
        return ok;
    }
    // The profile's existence is checked before the request's validity, so an unknown UUID is
    // reported even when the request is also bad.
    if (auto ok = check_ipv4_request(request); !ok) {
        return ok;
    }
    state_.ipv4_requests.emplace_back(std::string(uuid), request);
    // operator[] creates an empty settings entry for a profile that had none, and then only `ipv4`
    // is filled in.
    auto& settings = state_.settings[std::string(uuid)];
    settings.ipv4 = Ipv4Settings{
        .addresses = request.addresses, .dns = request.dns, .gateway = request.gateway, .automatic = request.automatic};
    return {};
}

Status FakeConnections::configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& patch)
{
    VORN_FAKE_FAILURE();
    std::vector<SavedNetworkProfile>::iterator at;
    if (auto ok = find(uuid, at); !ok) {
        return ok;
    }
    if (auto ok = check_policy_patch(patch); !ok) {
        return ok;
    }
    state_.policy_patches.emplace_back(std::string(uuid), patch);
    auto& settings = state_.settings[std::string(uuid)];
    // Only the fields the patch carries overwrite settings; `proxy` is assigned as the optional
    // itself.
    if (patch.metered) {
        settings.metered = *patch.metered;
    }
    if (patch.mac_policy) {
        settings.mac_policy = *patch.mac_policy;
    }
    if (patch.proxy) {
        settings.proxy = patch.proxy;
    }
    return {};
}

Status FakeConnections::connect_enterprise_wifi(const EnterpriseWifiRequest& request, std::string_view password)
{
    VORN_FAKE_FAILURE();
    if (auto ok = check_enterprise_request(request, password); !ok) {
        return ok;
    }
    // The password is kept wrapped in SecretText alongside the request.
    state_.enterprise.push_back({request, SecretText(password)});
    // The new profile is named after the SSID when no profile name is given. Its UUID comes from
    // the attempt count zero-padded to 12 digits, so the first attempt gives
    // "e0000000-0000-4000-8000-000000000001". No settings entry is created for it.
    state_.profiles.push_back({.name = request.profile_name.empty() ? request.ssid : request.profile_name,
                               .uuid = fmt::format("e0000000-0000-4000-8000-{:012}", state_.enterprise.size()),
                               .connection_type = std::string(wifi_profile_type),
                               .autoconnect = true});
    return {};
}

Status FakeConnections::configure_hotspot(const HotspotConfiguration& configuration)
{
    VORN_FAKE_FAILURE();
    if (auto ok = configuration.validate(); !ok) {
        return ok;
    }
    state_.hotspot = configuration;
    return {};
}

Result<std::vector<HotspotClient>> FakeConnections::list_hotspot_clients()
{
    VORN_FAKE_FAILURE();
    // Clients are listed only once a hotspot has been configured; before that the result is empty
    // even if `hotspot_clients` is set.
    return state_.hotspot ? state_.hotspot_clients : std::vector<HotspotClient>{};
}

Status FakeConnections::create_mobile_profile(std::string_view name, std::string_view apn)
{
    VORN_FAKE_FAILURE();
    if (auto ok = check_mobile_profile(name, apn); !ok) {
        return ok;
    }
    state_.mobile_profiles.emplace_back(std::string(name), std::string(apn));
    return {};
}

FakeModem::State FakeModem::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

Result<std::vector<modem::MobileSim>> FakeModem::list_mobile_sims()
{
    VORN_FAKE_FAILURE();
    return state_.sims;
}

Status FakeModem::unlock_mobile_sim_on(std::string_view sim, std::string_view pin)
{
    VORN_FAKE_FAILURE();
    // Validation comes before the lookup, then the SIM's existence, then the PIN, which is the
    // single `pin` that every SIM shares.
    if (auto ok = modem::check_unlock(sim, pin); !ok) {
        return ok;
    }
    if (std::ranges::find(state_.sims, sim, &modem::MobileSim::identifier) == state_.sims.end()) {
        return std::unexpected(std::string("The SIM is no longer available."));
    }
    if (pin != state_.pin) {
        return std::unexpected(std::string("The SIM PIN is not correct."));
    }
    // Unlocking the same SIM twice appends its identifier twice.
    state_.unlocked.emplace_back(sim);
    return {};
}

#undef VORN_FAKE_FAILURE

void ScriptedWifiContinuity::script(Answer answer)
{
    const std::lock_guard lock(mutex_);
    // Scripted answers are consumed first-in, first-out, one per command.
    answers_.push_back(std::move(answer));
}

void ScriptedWifiContinuity::otherwise(Answer answer)
{
    const std::lock_guard lock(mutex_);
    // A later call replaces the fallback; unlike scripted answers, the fallback is reused for
    // every command that finds the queue empty.
    otherwise_ = std::move(answer);
}

std::vector<vorn_ui::collaboration::broker::WifiContinuityRequest> ScriptedWifiContinuity::requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

ScriptedWifiContinuity::Answer ScriptedWifiContinuity::command(
    const vorn_ui::collaboration::broker::WifiContinuityRequest& request)
{
    const std::lock_guard lock(mutex_);
    // The request is recorded before any answer is chosen, so `requests_` also lists commands that
    // got the fallback or "no scripted reply".
    requests_.push_back(request);
    if (answers_.empty()) {
        if (otherwise_) {
            return *otherwise_;
        }
        return std::unexpected(std::string("no scripted reply"));
    }
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

}  // namespace system_ops::testing
