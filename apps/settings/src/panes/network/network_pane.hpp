#pragma once
// The Network page's widget: the cards "Internet access" (the connectivity, and the sign-in button behind a captive
// portal), "Wi-Fi" (the power switch, the status, the networks in range with Connect, the open row's password field
// and Join, Refresh), "Enterprise Wi-Fi" (its set-up form with the CA certificate chooser), "Wired" (its switch, the
// link, interface and address, the IPv4 editor of a wired profile), "Connection profiles" (the saved Wi-Fi
// networks with Share, Forget and automatic connection, and the connection policy editor), "Connection
// diagnostics", "VPN" (one switch per connection, and the Vessix tool), "Airplane mode", "Wi-Fi hotspot" (its name,
// password and band, Apply and start, the QR code and the connected devices) and, where a modem is present, "Mobile
// broadband" (a carrier profile and the SIM unlock).
//
// The view is built once and its values are changed in place (show_values): the connectivity, the Wi-Fi status,
// the page's status sentence, the wired link, the diagnostics, profile names, the SIM list, the hotspot status and its
// QR code follow the model at every sync. The networks in range are rows of a list that builds only the rows in view
// (vorn_ui::LazyList, one row per network name, its id the name as id_part writes it): a network's signal bars and
// padlock (drawn, with their words for assistive tools: the row is "HomeNet, signal strong, secured", its button
// "Connect to HomeNet"), its button's caption and its password field change in its row, networks come and go in the
// list, and the keyboard's place stays on its row. A row that opens for a password gives its field the focus, so that
// what the user types at once goes into it (unless the keyboard went to another control while the join was tried).
// What the page says after a control acted is its status sentence (NetworkModel::status_text), the caption under the
// Wi-Fi card's status; a VPN switch whose change failed says so under it. The view is built again only when other rows appear or go (Wi-Fi switched, the wired link up or down,
// the first status sentence, VPNs, profiles, an editor opened, the QR code shown, diagnostics read); the control that
// had the focus gets it back by its control id.
//
// Typed secrets (the Wi-Fi, hotspot and enterprise passwords, the SIM PIN) are fields bound to the model's locked
// buffers; they never show in the document, the accessibility tree or a snapshot. The QR code holds the hotspot
// password: it is answered only as "qr_widget".
//
// Every control writes its document key (network_model.hpp); the model acts on it. The Wi-Fi switch is also bound
// to the Network section's "wifi" action; the section's other actions (the wired, airplane, hotspot and mobile
// switches, refresh and diagnostics) must be published, as automation reaches the same changes through them.
//
//   auto pane = std::make_unique<NetworkPane>(NetworkBackend::current(), NetworkWorkers::background());
//   pane->share_operation_cells(app.operation_requests(), app.operation_status());

#include "panes/network/network_model.hpp"
#include "panes/preference_pane/device_pane.hpp"
#include "vorn_ui/widgets/qr_widget.hpp"

#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

namespace vorn_ui::widget::lazy_list {
class LazyList;
}

namespace settings::panes::network {

inline constexpr std::string_view loading_caption = "Loading…";
inline constexpr std::string_view wifi_toggle_id = "settings.network.wifi";
inline constexpr std::string_view wired_toggle_id = "settings.network.wired";
inline constexpr std::string_view airplane_toggle_id = "settings.network.airplane";
inline constexpr std::string_view hotspot_toggle_id = "settings.network.hotspot";
inline constexpr std::string_view mobile_toggle_id = "settings.network.mobile";
inline constexpr std::string_view refresh_button_id = "settings.network.refresh";
inline constexpr std::string_view diagnostics_button_id = "settings.network.diagnostics";
inline constexpr std::string_view captive_portal_button_id = "settings.network.captive-portal";
// A network's controls carry its name as id_part does (network_model.hpp).
[[nodiscard]] std::string connect_button_id(std::string_view ssid);  // "settings.network.connect.<ssid>"
[[nodiscard]] std::string join_button_id(std::string_view ssid);  // "settings.network.join.<ssid>"
[[nodiscard]] std::string password_field_id(std::string_view ssid);  // "settings.network.password.<ssid>"
[[nodiscard]] std::string vpn_toggle_id(std::string_view uuid);  // "settings.network.vpn.<uuid>"
[[nodiscard]] std::string vpn_tool_button_id(std::string_view uuid);  // "settings.network.vpn.vessix.<uuid>"
inline constexpr std::string_view vpn_tool_button_id_general = "settings.network.vpn.vessix.open";
// The saved profiles' controls: "settings.network.profile.<what>.<uuid>" (share, forget, autoconnect, metered,
// mac, proxy, policy).
[[nodiscard]] std::string profile_control_id(std::string_view what, std::string_view uuid);
inline constexpr std::string_view policy_editor_button_id = "settings.network.advanced";
inline constexpr std::string_view policy_profile_choice_id = "settings.network.advanced.profile";
inline constexpr std::string_view ipv4_profile_choice_id = "settings.network.ipv4.profile";
inline constexpr std::string_view ipv4_automatic_id = "settings.network.ipv4.automatic";
inline constexpr std::string_view ipv4_address_id = "network.ipv4.address";
inline constexpr std::string_view ipv4_gateway_id = "network.ipv4.gateway";
inline constexpr std::string_view ipv4_dns_id = "network.ipv4.dns";
inline constexpr std::string_view ipv4_apply_id = "settings.network.ipv4.apply";
inline constexpr std::string_view enterprise_editor_button_id = "settings.network.enterprise.editor";
inline constexpr std::string_view enterprise_method_id = "settings.network.enterprise.method";
inline constexpr std::string_view enterprise_phase2_id = "settings.network.enterprise.phase2";
inline constexpr std::string_view enterprise_choose_ca_id = "settings.network.enterprise.ca.choose";
inline constexpr std::string_view enterprise_password_id = "network.enterprise.password";
inline constexpr std::string_view enterprise_connect_id = "settings.network.enterprise.connect";
inline constexpr std::string_view hotspot_ssid_id = "network.hotspot.ssid";
inline constexpr std::string_view hotspot_password_id = "network.hotspot.password";
inline constexpr std::string_view hotspot_band_id = "network.hotspot.band";
inline constexpr std::string_view hotspot_apply_id = "settings.network.hotspot.apply";
inline constexpr std::string_view hotspot_qr_button_id = "settings.network.hotspot.qr";
inline constexpr std::string_view hotspot_qr_id = "qr_widget";
inline constexpr std::string_view mobile_profile_id = "network.mobile.profile";
inline constexpr std::string_view mobile_apn_id = "network.mobile.apn";
inline constexpr std::string_view mobile_create_id = "settings.network.mobile.create";
inline constexpr std::string_view mobile_sim_id = "settings.network.mobile.sim";
inline constexpr std::string_view mobile_pin_id = "network.mobile.pin";
inline constexpr std::string_view mobile_unlock_id = "settings.network.mobile.unlock";
// "Connected" for the network in use, "Cancel" for the open row, else "Connect".
[[nodiscard]] std::string_view connect_label(const WifiNetwork& network, bool expanded);

class NetworkPane final : public preference_pane::DevicePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::network::NetworkPane", "NetworkPane")

    // Reads the machine on the workers; the page shows "Loading…" until the reading is in.
    NetworkPane(NetworkBackend backend, NetworkWorkers workers);
    // Starts from a known reading.
    NetworkPane(NetworkBackend backend, NetworkWorkers workers, NetworkSnapshot state);
    ~NetworkPane() override;

    // The application's operation cells in place of the model's own.
    void share_operation_cells(operations::OperationRequestCell requests, operations::OperationStatusCell status);

    [[nodiscard]] const NetworkModel& model() const { return *model_; }

private:
    void sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    // A row that opened for a password gives its field the focus.
    void view_refreshed(bool rebuilt, std::string_view focused_before, vorn_ui::SyncContext& ctx) override;
    [[nodiscard]] std::optional<std::string> service_notice() const override { return model_->manager_missing(); }
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;
    bool show_values() override;
    // The list of the networks in range, built from the model's list as it is now.
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> wifi_list();
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> wifi_row(std::size_t index);
    // Puts the network of row `index` into a row widget; false when the widget was made for another network.
    bool show_wifi_row(std::size_t index, vorn_ui::Widget& widget);
    // The list follows the model's networks: rows come, go and change in place, the focus kept on its row.
    bool show_networks();
    // Encodes the hotspot's QR code again when the configuration it shows changed.
    bool show_qr();

    std::unique_ptr<NetworkModel> model_;
    // The list of the networks in range (null while none is shown), the networks its rows show (one row per name)
    // and the network whose row is open for a password.
    vorn_ui::widget::lazy_list::LazyList* wifi_list_ = nullptr;
    std::vector<WifiNetwork> wifi_rows_;
    std::optional<std::string> wifi_open_;
    // The network whose row opened for a password in this pass: its field takes the focus once the view shows it.
    std::optional<std::string> field_opened_;
    // The QR code of the built view (null when it shows none), and what it encodes: the password buffer's version,
    // the name and the band.
    vorn_ui::QrWidget* qr_ = nullptr;
    std::uint64_t qr_version_ = 0;
    std::string qr_name_;
    std::string qr_band_;
};

}  // namespace settings::panes::network
