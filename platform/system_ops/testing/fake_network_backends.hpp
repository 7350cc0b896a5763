#pragma once
// Fakes of the network (radios, wired device, VPNs, Wi-Fi list), connection, modem and Wi-Fi continuity backends,
// for the tests of the Network page. Each answers from its state and applies every change to it, like a machine
// would, and refuses what the real backend refuses (the same checks run first). Safe to share between threads:
// workers of the page call them.
//
//   auto connections = std::make_shared<system_ops::testing::FakeConnections>();
//   system_ops::ScopedCurrent<system_ops::network::ConnectionService> guard(connections);
//   connections->change([](auto& s) { s.profiles.push_back({"Home", uuid, "802-11-wireless", true}); });

#include "collaboration_broker/wifi_continuity.hpp"
#include "system_ops/modem.hpp"
#include "system_ops/network.hpp"
#include "system_ops/network_connections.hpp"

#include <deque>
#include <map>
#include <mutex>

namespace system_ops::testing {

// Answers from its state and applies every change to it, like a machine would. Safe to share between threads.
class FakeNetwork final : public network::NetworkService {
public:
    struct State {
        network::RadioState radio{.wifi_hardware_enabled = true, .wifi_enabled = true};
        std::optional<network::WiredDevice> wired = network::WiredDevice{.interface = "enp3s0"};
        std::vector<network::VpnConnection> vpns;
        std::vector<network::WifiNetwork> wifi_networks;  // in range (listed only while Wi-Fi is on)
        // What the last scan left, when it differs from what a new scan finds (`wifi_networks`).
        std::optional<std::vector<network::WifiNetwork>> last_scan;
        bool hotspot_configured = false;
        std::optional<network::WifiDevice> wifi_device;
        // When set, every operation fails with this text (NetworkManager not running).
        std::optional<std::string> failure;
        // The Wi-Fi networks joined, with the password given (for assertions on the flow, not on secrecy).
        std::vector<std::pair<std::string, std::optional<std::string>>> joined;
    };

    FakeNetwork() = default;
    explicit FakeNetwork(State state) : state_(std::move(state)) {}

    [[nodiscard]] State state() const;
    template <class F>
    void change(F&& f)
    {
        const std::lock_guard lock(mutex_);
        f(state_);
    }

    Result<std::vector<network::WifiNetwork>> list_wifi_networks() override;
    Result<std::vector<network::WifiNetwork>> known_wifi_networks() override;
    Result<bool> get_wifi() override;
    Status set_wifi(bool enabled) override;
    Result<network::RadioState> get_radio_state() override;
    Status set_airplane_mode(bool enabled) override;
    Result<std::optional<network::WiredDevice>> get_wired() override;
    // The device connected to the network in use among `wifi_networks` while Wi-Fi is on (its name is the profile's),
    // unless `wifi_device` says otherwise.
    Result<std::optional<network::WifiDevice>> get_wifi_device() override;
    Status set_wired(bool enabled) override;
    Status set_hotspot(bool enabled) override;
    Status set_mobile_broadband(bool enabled) override;
    Result<std::vector<network::VpnConnection>> list_vpn_connections() override;
    Status set_vpn_connection(std::string_view name, bool enabled) override;
    Status connect_wifi(std::string_view ssid, std::optional<std::string_view> password) override;

private:
    mutable std::mutex mutex_;
    State state_;
};

class FakeConnections final : public network::ConnectionService {
public:
    struct EnterpriseAttempt {
        network::EnterpriseWifiRequest request;
        SecretText password;
    };
    struct State {
        network::Connectivity connectivity = network::Connectivity::Connected;
        std::string portal_uri = "http://check.example/check_network_status.txt";
        network::ConnectionDiagnostics diagnostics{.manager_state = "connected",
                                                   .connectivity = network::Connectivity::Connected};
        std::vector<network::SavedNetworkProfile> profiles;
        std::map<std::string, network::ConnectionProfileSettings> settings;  // by UUID; missing: unreadable
        std::optional<network::HotspotConfiguration> hotspot;
        std::vector<network::HotspotClient> hotspot_clients;
        std::vector<std::pair<std::string, std::string>> mobile_profiles;  // name, APN
        std::vector<EnterpriseAttempt> enterprise;
        std::vector<std::pair<std::string, network::Ipv4Request>> ipv4_requests;
        std::vector<std::pair<std::string, network::ConnectionPolicyPatch>> policy_patches;
        // When set, every operation fails with this text (NetworkManager not running).
        std::optional<std::string> failure;
    };

    FakeConnections() = default;
    explicit FakeConnections(State state) : state_(std::move(state)) {}

    [[nodiscard]] State state() const;
    template <class F>
    void change(F&& f)
    {
        const std::lock_guard lock(mutex_);
        f(state_);
    }

    Result<network::Connectivity> get_connectivity() override;
    Result<std::string> captive_portal_uri() override;
    Result<network::ConnectionDiagnostics> connection_diagnostics() override;
    Result<std::vector<network::SavedNetworkProfile>> list_saved_network_profiles() override;
    Result<network::ConnectionProfileSettings> connection_profile_settings(std::string_view uuid) override;
    Status set_network_autoconnect(std::string_view uuid, bool enabled) override;
    Status forget_network_profile(std::string_view uuid) override;
    Status configure_ipv4(std::string_view uuid, const network::Ipv4Request& request) override;
    Status configure_connection_policy_patch(std::string_view uuid,
                                             const network::ConnectionPolicyPatch& patch) override;
    Status connect_enterprise_wifi(const network::EnterpriseWifiRequest& request, std::string_view password) override;
    Status configure_hotspot(const network::HotspotConfiguration& configuration) override;
    Result<std::vector<network::HotspotClient>> list_hotspot_clients() override;
    Status create_mobile_profile(std::string_view name, std::string_view apn) override;

private:
    Status find(std::string_view uuid, std::vector<network::SavedNetworkProfile>::iterator& at);

    mutable std::mutex mutex_;
    State state_;
};

class FakeModem final : public modem::ModemService {
public:
    struct State {
        std::vector<modem::MobileSim> sims;
        std::string pin = "1234";  // the PIN every SIM accepts
        std::vector<std::string> unlocked;  // identifiers of the SIMs unlocked so far
        std::optional<std::string> failure;
    };

    FakeModem() = default;
    explicit FakeModem(State state) : state_(std::move(state)) {}
    [[nodiscard]] State state() const;
    template <class F>
    void change(F&& f)
    {
        const std::lock_guard lock(mutex_);
        f(state_);
    }

    Result<std::vector<modem::MobileSim>> list_mobile_sims() override;
    Status unlock_mobile_sim_on(std::string_view sim, std::string_view pin) override;

private:
    mutable std::mutex mutex_;
    State state_;
};

// Answers each command with the next scripted reply (when none is left: the answer given to otherwise(), else the
// failed command "no scripted reply") and records it.
class ScriptedWifiContinuity final : public vorn_ui::collaboration::broker::WifiContinuity {
public:
    using Answer = std::expected<vorn_ui::collaboration::broker::WifiContinuityReply, std::string>;

    void script(Answer answer);
    void otherwise(Answer answer);
    [[nodiscard]] std::vector<vorn_ui::collaboration::broker::WifiContinuityRequest> requests() const;

    Answer command(const vorn_ui::collaboration::broker::WifiContinuityRequest& request) override;

private:
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::optional<Answer> otherwise_;
    std::vector<vorn_ui::collaboration::broker::WifiContinuityRequest> requests_;
};

}  // namespace system_ops::testing
