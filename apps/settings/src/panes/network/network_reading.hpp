#pragma once
// The Network page model's reading of the machine, shared by the files of the model (not a header for others).

#include "panes/network/network_model.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::network {

// The tag of the page's log lines.
inline constexpr std::string_view kLogTag = "network_page";

// Whether a reading stops at this error: NetworkManager cannot be reached, or nmcli did not answer in its time limit,
// so that every call after it would fail alike, or wait as long.
[[nodiscard]] bool stops_reading(std::string_view error);

// Everything the page shows, read on a worker. The networks in range only as NetworkManager's last scan left them:
// a new scan waits on the radio and runs on its own (NetworkModel::start_scan).
struct NetworkModel::Reading {
    // None when not read.
    std::optional<system_ops::Result<std::vector<WifiNetwork>>> wifi_networks;
    system_ops::Result<bool> wifi_enabled;
    system_ops::Result<std::optional<WiredDevice>> wired;
    system_ops::Result<std::optional<WifiDevice>> wifi_device;
    system_ops::Result<RadioState> radio;
    system_ops::Result<Connectivity> connectivity;
    system_ops::Result<std::vector<VpnConnection>> vpns;
    system_ops::Result<std::vector<SavedNetworkProfile>> profiles;
    std::map<std::string, ConnectionProfileSettings, std::less<>> profile_settings;
    system_ops::Result<std::vector<HotspotClient>> hotspot_clients;
    // The SIMs as read, when they were (`sims_read`).
    bool sims_read = false;
    system_ops::Result<std::vector<MobileSim>> sims;

    // Which parts were read: the cards (the radio, the devices and their connections, the last scan's list), and the
    // rest (VPNs, connectivity, saved profiles, hotspot clients, SIMs).
    bool cards = true;
    bool rest = true;
    // The error the reading stopped at (stops_reading): what was not read yet failed with it, unasked. Whether it
    // stopped before the cards were read.
    std::optional<std::string> stopped;
    bool cards_stopped = false;

    // The cards alone: what the page opens with, read from the radio and the devices (nmcli radio and device).
    static Reading take_cards(NetworkBackend& backend)
    {
        Reading reading;
        reading.rest = false;
        reading.read_cards(backend);
        return reading;
    }
    // The rest alone, which follows the cards.
    static Reading take_rest(NetworkBackend& backend, bool with_sims)
    {
        Reading reading;
        reading.cards = false;
        reading.read_rest(backend, with_sims);
        return reading;
    }
    // The SIMs only when asked: they are read once, when the page opens.
    static Reading take(NetworkBackend& backend, bool with_sims = false)
    {
        Reading reading;
        reading.read_cards(backend);
        reading.read_rest(backend, with_sims);
        return reading;
    }

private:
    // Makes the call unless the reading has stopped; stops it when the call fails so.
    template <class T, class Call>
    void read(system_ops::Result<T>& into, const Call& call)
    {
        if (stopped) {
            into = std::unexpected(*stopped);
            return;
        }
        into = call();
        if (!into && stops_reading(into.error())) {
            stopped = into.error();
        }
    }

    void read_cards(NetworkBackend& backend)
    {
        // The networks in range first: a failed read of the page says the list could not be read.
        wifi_networks.emplace();
        read(*wifi_networks, [&] { return backend.network->known_wifi_networks(); });
        read(wifi_enabled, [&] { return backend.network->get_wifi(); });
        read(wired, [&] { return backend.network->get_wired(); });
        read(wifi_device, [&] { return backend.network->get_wifi_device(); });
        read(radio, [&] { return backend.network->get_radio_state(); });
        cards_stopped = stopped.has_value();
    }
    void read_rest(NetworkBackend& backend, bool with_sims)
    {
        Reading& reading = *this;
        read(reading.vpns, [&] { return backend.network->list_vpn_connections(); });
        read(reading.connectivity, [&] { return backend.connections->get_connectivity(); });
        if (stopped) {
            reading.profiles = std::unexpected(*stopped);
            reading.hotspot_clients = std::unexpected(*stopped);
            return;  // the SIMs stay unread
        }
        reading.profiles = backend.connections->list_saved_network_profiles();
        if (reading.profiles) {
            for (const auto& profile : *reading.profiles) {
                if (auto settings = backend.connections->connection_profile_settings(profile.uuid)) {
                    reading.profile_settings.emplace(profile.uuid, std::move(*settings));
                }
            }
        }
        reading.hotspot_clients = backend.connections->list_hotspot_clients();
        if (with_sims) {
            reading.sims = backend.modem->list_mobile_sims();
            reading.sims_read = true;
        }
    }
};

}  // namespace settings::panes::network
