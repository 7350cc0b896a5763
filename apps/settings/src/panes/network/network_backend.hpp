#pragma once
// What the Network page calls, and where those calls run.
//
// The page reaches NetworkManager only through its backend: the switches, the VPN connections and joining a network
// through the system dispatcher; the radios, the devices, the Wi-Fi list and the VPN connections as read by
// system_ops::network; the connectivity, profiles, diagnostics and the connections it creates of the connection
// service, ModemManager's SIMs, the Wi-Fi continuity broker that seals passwords for the user's certified devices,
// the desktop portals (the captive portal's sign-in page in the browser, the file chooser for the CA certificate)
// and the Vessix VPN tool. Every call but opening the VPN tool waits on a tool, a daemon or the user, so none runs
// on the UI thread: the page hands each one to its workers and takes the answer in a later sync.

#include "collaboration_broker/wifi_continuity.hpp"
#include "page_workers/page_workers.hpp"
#include "system_ops/dispatcher.hpp"
#include "system_ops/modem.hpp"
#include "system_ops/network.hpp"
#include "system_ops/network_connections.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::network {

using system_ops::modem::MobileSim;
using system_ops::network::ConnectionDiagnostics;
using system_ops::network::ConnectionPolicyPatch;
using system_ops::network::ConnectionProfileSettings;
using system_ops::network::Connectivity;
using system_ops::network::EnterpriseWifiRequest;
using system_ops::network::HotspotClient;
using system_ops::network::HotspotConfiguration;
using system_ops::network::Ipv4Request;
using system_ops::network::RadioState;
using system_ops::network::SavedNetworkProfile;
using system_ops::network::VpnConnection;
using system_ops::network::WifiDevice;
using system_ops::network::WifiNetwork;
using system_ops::network::WiredDevice;
using vorn_ui::collaboration::broker::WifiContinuity;

struct NetworkBackend {
    // What the page reads of the radios, the devices, the networks in range and the VPN connections.
    std::shared_ptr<system_ops::network::NetworkService> network;
    // What the page changes them through (the switches, the VPN connections, joining a network): its one route.
    std::shared_ptr<system_ops::Dispatcher> dispatcher;
    std::shared_ptr<system_ops::network::ConnectionService> connections;
    std::shared_ptr<system_ops::modem::ModemService> modem;
    std::shared_ptr<WifiContinuity> continuity;
    // Opens an http or https address in the user's browser; the error is a sentence.
    std::function<system_ops::Status(std::string_view uri)> open_uri;
    // Lets the user choose one file (blocks until the user has chosen): its local path, none when the user chose
    // nothing (or a file that is not local); the error is a sentence.
    std::function<system_ops::Result<std::optional<std::string>>(std::string_view title)> choose_file;
    // Opens the Vessix VPN tool, at one profile or at its start; returns at once.
    std::function<system_ops::Status(std::optional<std::string_view> profile)> open_vpn_tool;
    // Whether the user shares Wi-Fi with their certified devices: "Wi-Fi & settings" on under Continuity, with
    // Continuity itself (read from the settings file; it may wait for the file's lock). A typed password goes to the
    // continuity service for sealing only then. None: it never does.
    std::function<bool()> wifi_sharing_on;

    // The process's current network, connection and modem services, the dispatcher given (none: a real one of the
    // page's own), the collaboration broker, the desktop portals (OpenURI and FileChooser) and the desktop's VPN tool.
    [[nodiscard]] static NetworkBackend current(std::shared_ptr<system_ops::Dispatcher> dispatcher = nullptr);
};

using Executor = page_workers::Executor;

struct NetworkWorkers {
    // Reads and switches, run one after another in the order they were handed over.
    Executor actions;
    // What waits long (joining a network, which waits for NetworkManager to connect, the continuity broker, the
    // SIM, the file chooser that waits for the user); it must not hold up the switches.
    Executor joins;
    // The scans for the networks in range, which wait on the radio (up to nmcli's limit) and hold up nothing else.
    Executor scans;

    // One worker thread for the actions, a thread of its own for each long wait and each scan; none is waited for, and the
    // answers of work that ends after the page closed are dropped.
    [[nodiscard]] static NetworkWorkers background();
};

}  // namespace settings::panes::network
