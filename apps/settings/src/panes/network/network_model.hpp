#pragma once
// What the Network page keeps and decides, apart from its widgets: the machine's network state as last read (the
// Wi-Fi power and the networks in range, the wired device, the radios, the VPN connections, the connectivity, the
// saved profiles with their settings, the hotspot's clients and the SIMs), the status sentence, the diagnostics, the
// Wi-Fi row whose password field is open, the editors that are open, the hotspot's name and band, the typed
// secrets, and the handling of the page document's keys and of the network operations the application hands the
// page.
//
// Document keys. A press is a boolean a button sets to true; the model writes false before acting on it, so each
// press acts once. A press the model cannot act on in the pass it arrives (a network or VPN no longer listed, a
// network being joined, the page still loading) is cleared too: it is never acted on later without a new press.
//
//   "network.wifi_enabled", "network.wired_enabled", "network.airplane_mode", "network.hotspot",
//   "network.mobile_broadband"      the switches
//   "network.vpn.<uuid>"            a VPN connection's switch (by its UUID, see vpn_key)
//   "network.vpn.vessix.<uuid>", "network.vpn.vessix.open"   presses: open the VPN tool at a profile / at its start
//   "network.refresh", "network.diagnostics.run", "network.captive_portal.open"     presses
//   "network.connect.<ssid>", "network.join.<ssid>"  presses: connect a listed network / join with the typed password
//                                   (the SSID written as id_part writes it)
//   "network.expanded"              the SSID of the row whose password field is open, empty for none
//   "network.profile.autoconnect.<uuid>"                     a saved profile's automatic connection
//   "network.profile.forget.<uuid>", ".share.<uuid>", ".policy.<uuid>"   presses: forget, share with the certified
//                                   devices, apply the connection policy
//   "network.profile.metered.<uuid>", ".mac.<uuid>"          the policy choices by their labels
//   "network.profile.proxy.<uuid>"  the automatic-proxy address (text)
//   "network.advanced", "network.enterprise.editor"          presses: open or close the policy editor / enterprise
//   "network.advanced.profile", "network.ipv4.profile"       the profile shown in each editor, by its label
//   "network.ipv4.<uuid>.automatic", ".address", ".gateway", ".dns", ".apply"   a wired profile's IPv4 editor
//   "network.hotspot.ssid", "network.hotspot.band", "network.hotspot.apply", "network.hotspot.qr"
//   "network.mobile.profile", "network.mobile.apn", "network.mobile.create", "network.mobile.sim",
//   "network.mobile.unlock"
//   "network.enterprise.profile", ".ssid", ".identity", ".anonymous", ".ca", ".client_cert", ".private_key" (texts),
//   ".method", ".phase2" (choices), ".connect", ".ca.choose" (presses)
//
// Every backend call but opening the VPN tool runs on the workers (NetworkWorkers); sync() hands work over and
// takes the answers that have arrived, never waiting. Until the first reading is in, the model is loading: presses
// wait in the document and operations in their cell.
//
// Operations (NetworkOperation) are taken from the request cell and written into the document as the value or
// press the matching control writes, so an operation and a click take one path. Every operation taken is answered
// exactly once, published only while the status cell holds Running with exactly its key: a value already in force
// is done at once ("Wi-Fi is already on."), a wired switch on a machine without a wired device fails at once.
//
// A switch the user flips acts whenever no other device-local operation runs; while a different one runs, the
// Wi-Fi and wired switches are put back (the radio switches never wait). A switch whose change failed goes back to
// the state in force and the status says why.
//
// Typed secrets never reach the document: the open Wi-Fi row's password, the hotspot password, the enterprise
// password and the SIM PIN each live in a locked buffer of their own (the Wi-Fi rows' buffers in a map of their own,
// so that no network name can reach another secret). Join, Save and connect and Unlock SIM copy their buffer, hand
// the copy to the worker and wipe the buffer; closing or moving the open row wipes it too, as does the model's end.
//
// What the page says after a control acted (what is under way, what was done, what failed) is its one status sentence,
// shown under the Wi-Fi card's status: each new sentence takes the place of the one before. An error in it is the error
// as its service gave it, made safe to show (cmd_runner::error_line). A failed change of a switch is said there too,
// and in its operation's answer, as is a refresh whose list of networks could not be read, and a first reading that
// failed (nmcli timed out); a NetworkManager that cannot be reached is said once, at the top of the page, instead. A
// VPN connection whose switch failed is said beside that switch.
//
// NetworkManager stays the source of truth for the saved profiles: the page reads their settings back after every
// change, and a profile's keys follow what NetworkManager holds whenever that changes.

#include "panes/network/network_backend.hpp"

#include "actions/payloads/connectivity.hpp"
#include "system_ops/hotspot.hpp"
#include "operations/cells.hpp"
#include "page_doc/page_doc.hpp"
#include "page_workers/inbox.hpp"
#include "vorn_ui/locked_text.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::network {

using actions::NetworkOperation;

inline constexpr std::string_view wifi_key = "network.wifi_enabled";
inline constexpr std::string_view wired_key = "network.wired_enabled";
inline constexpr std::string_view airplane_key = "network.airplane_mode";
inline constexpr std::string_view hotspot_key = "network.hotspot";
inline constexpr std::string_view mobile_key = "network.mobile_broadband";
inline constexpr std::string_view refresh_key = "network.refresh";
inline constexpr std::string_view diagnostics_key = "network.diagnostics.run";
inline constexpr std::string_view captive_portal_key = "network.captive_portal.open";
inline constexpr std::string_view expanded_key = "network.expanded";
inline constexpr std::string_view vpn_tool_open_key = "network.vpn.vessix.open";
inline constexpr std::string_view policy_editor_key = "network.advanced";
inline constexpr std::string_view enterprise_editor_key = "network.enterprise.editor";
inline constexpr std::string_view policy_profile_key = "network.advanced.profile";
inline constexpr std::string_view ipv4_profile_key = "network.ipv4.profile";
inline constexpr std::string_view hotspot_ssid_key = "network.hotspot.ssid";
inline constexpr std::string_view hotspot_band_key = "network.hotspot.band";
inline constexpr std::string_view hotspot_apply_key = "network.hotspot.apply";
inline constexpr std::string_view hotspot_qr_key = "network.hotspot.qr";
inline constexpr std::string_view mobile_profile_key = "network.mobile.profile";
inline constexpr std::string_view mobile_apn_key = "network.mobile.apn";
inline constexpr std::string_view mobile_create_key = "network.mobile.create";
inline constexpr std::string_view mobile_sim_key = "network.mobile.sim";
inline constexpr std::string_view mobile_unlock_key = "network.mobile.unlock";
inline constexpr std::string_view enterprise_profile_key = "network.enterprise.profile";
inline constexpr std::string_view enterprise_ssid_key = "network.enterprise.ssid";
inline constexpr std::string_view enterprise_identity_key = "network.enterprise.identity";
inline constexpr std::string_view enterprise_anonymous_key = "network.enterprise.anonymous";
inline constexpr std::string_view enterprise_ca_key = "network.enterprise.ca";
inline constexpr std::string_view enterprise_client_cert_key = "network.enterprise.client_cert";
inline constexpr std::string_view enterprise_private_key_key = "network.enterprise.private_key";
inline constexpr std::string_view enterprise_method_key = "network.enterprise.method";
inline constexpr std::string_view enterprise_phase2_key = "network.enterprise.phase2";
inline constexpr std::string_view enterprise_connect_key = "network.enterprise.connect";
inline constexpr std::string_view enterprise_choose_ca_key = "network.enterprise.ca.choose";

// A VPN connection's keys and control ids name it by its UUID, never by its name: no name (however it is spelt, with
// dots, "vessix." or "open" in it, or the name of another connection) can reach another control's key. The UUID
// goes in as it stands when it is one; any other character is written "%XX", so that no text can take the shape of
// another key.
[[nodiscard]] std::string id_part(std::string_view id);
[[nodiscard]] std::string vpn_key(std::string_view uuid);  // "network.vpn.<uuid>"
[[nodiscard]] std::string vpn_tool_key(std::string_view uuid);  // "network.vpn.vessix.<uuid>"
// A Wi-Fi network's keys and control ids carry its name the same way: a name from the air is never part of a key as it
// stands.
[[nodiscard]] std::string connect_key(std::string_view ssid);  // "network.connect.<ssid, as id_part>"
[[nodiscard]] std::string join_key(std::string_view ssid);  // "network.join.<ssid, as id_part>"
// "network.profile.<what>.<uuid>", what one of "autoconnect", "forget", "share", "policy", "metered", "mac", "proxy".
[[nodiscard]] std::string profile_key(std::string_view what, std::string_view uuid);
// "network.ipv4.<uuid>.<field>", field one of "automatic", "address", "gateway", "dns", "apply".
[[nodiscard]] std::string ipv4_key(std::string_view uuid, std::string_view field);

// The hotspot's name and band until the user gives others.
inline constexpr std::string_view default_hotspot_name = "Vorn Hotspot";
inline constexpr std::string_view default_hotspot_band = "Automatic";
inline constexpr std::string_view certificate_chooser_title = "Choose organization CA certificate";

// The choices of the page's drop-downs, in the order they are offered.
inline constexpr std::array<std::string_view, 3> metered_choices = {"Automatic", "Metered", "Unmetered"};
inline constexpr std::array<std::string_view, 3> mac_choices = {"Stable per network", "Random each connection",
                                                                "Permanent hardware address"};
inline constexpr std::array<std::string_view, 3> band_choices = {"Automatic", "2.4 GHz", "5 GHz"};
inline constexpr std::array<std::string_view, 3> eap_method_choices = {"PEAP", "TTLS", "TLS"};
inline constexpr std::array<std::string_view, 3> phase2_choices = {"MSCHAPv2", "PAP", "CHAP"};

// ---- Labels ----

// 0 "Connectivity not checked", 1 "Offline", 2 "Sign-in required", 3 "Limited connectivity", 4 "Connected to the
// internet"; any other code counts as not checked.
[[nodiscard]] std::string_view connectivity_label(Connectivity connectivity);
// The signal strength in four steps: 0 to 3.
[[nodiscard]] std::uint8_t signal_level(const WifiNetwork& network);
// The signal and the security in words, for assistive tools: "Signal very weak", "Signal weak", "Signal fair",
// "Signal strong"; "secured" or "open".
[[nodiscard]] std::string_view signal_words(const WifiNetwork& network);
[[nodiscard]] std::string_view security_words(const WifiNetwork& network);
// A network's row as assistive tools name it: "HomeNet, signal strong, secured".
[[nodiscard]] std::string wifi_row_text(const WifiNetwork& network);
// With Wi-Fi on "Connected to <ssid>" (the first network in use) or "Not connected"; with Wi-Fi off "Wi-Fi is off".
[[nodiscard]] std::string wifi_status_label(bool wifi_enabled, const std::vector<WifiNetwork>& networks);
struct NetworkSnapshot;
// The same from the machine as read: the Wi-Fi device's own connection when the device was read ("Connected to
// <connection>", whatever a scan lists), else the networks in range.
[[nodiscard]] std::string wifi_status_label(const NetworkSnapshot& state);
// "<name> · <the first 8 characters of the UUID>": tells two profiles of one name apart in the profile choosers.
[[nodiscard]] std::string profile_choice_label(const SavedNetworkProfile& profile);
// The labels of the metered values (0 "Automatic", 1 "Metered", 2 "Unmetered") and of the hardware-address
// policies (0 "Permanent hardware address", 1 "Random each connection", 2 "Stable per network"); none for a value
// NetworkManager's answer left unknown.
[[nodiscard]] std::optional<std::string_view> metered_label(std::uint8_t value);
[[nodiscard]] std::optional<std::string_view> mac_policy_label(std::uint8_t value);
// The value of a label (compared whole); none for any other text.
[[nodiscard]] std::optional<std::uint8_t> metered_value(std::string_view label);
[[nodiscard]] std::optional<std::uint8_t> mac_policy_value(std::string_view label);
// "2.4 GHz" 1, "5 GHz" 2, every other text (compared whole) 0: automatic.
[[nodiscard]] std::uint8_t band_number(std::string_view label);

// How a network's password may be shared with the user's certified devices: 1 WPA/WPA2 personal, 2 WPA3 personal
// (SAE), 0 not at all (open, WEP, enterprise).
[[nodiscard]] std::uint8_t sharing_kind(const WifiNetwork& network);

// A text split at every comma, each part trimmed, empty parts dropped. Nothing is cut: a list longer than the
// layer takes is refused with a sentence naming the limit.
[[nodiscard]] std::vector<std::string> comma_list(std::string_view text);

// What the forms of the page ask for, read from the document:
// The enterprise form: anonymous identity, client certificate and private key absent when blank; the method
// "TTLS" or "TLS" (compared whole), anything else PEAP; the inner authentication lower-cased (absent when missing).
[[nodiscard]] EnterpriseWifiRequest enterprise_request(const page_doc::Document& doc);
// A wired profile's IPv4 editor: automatic when its switch is on, the addresses and DNS servers as comma lists, the
// gateway absent when blank.
[[nodiscard]] Ipv4Request ipv4_request(const page_doc::Document& doc, std::string_view uuid);
// The change the policy editor asks for, against what NetworkManager holds now: a metered or hardware-address
// choice is sent when it differs from the value in force or that value is unknown; the automatic-proxy address
// when its field holds one that differs from the one in force (or none is known and one was typed).
[[nodiscard]] ConnectionPolicyPatch policy_patch(const page_doc::Document& doc, std::string_view uuid,
                                                 const ConnectionProfileSettings& current);

// The machine as read at one moment.
struct NetworkSnapshot {
    std::vector<WifiNetwork> wifi_networks;
    bool wifi_enabled = true;
    // None when it could not be read.
    std::optional<WifiDevice> wifi_device;
    std::optional<WiredDevice> wired;
    RadioState radio;
    Connectivity connectivity = Connectivity::NotChecked;
    std::vector<VpnConnection> vpns;
    std::vector<SavedNetworkProfile> profiles;
    // The settings of the profiles NetworkManager answered for, by UUID.
    std::map<std::string, ConnectionProfileSettings, std::less<>> profile_settings;
    std::vector<HotspotClient> hotspot_clients;
    // Read once, when the page opens.
    std::vector<MobileSim> sims;
};

class NetworkModel {
public:
    // Starts loading: the cards (the last scan's networks, radio, devices) are read first on the action worker and
    // end the loading; the rest of the page follows, and a new scan runs on the scan worker. What cannot be read
    // counts as absent, empty or off (Wi-Fi as on, with manager_missing() saying why nothing was read). A reading
    // stops at the first call that timed out: the loading ends with it, the status says the failed read, and the
    // rest is read with the next refresh.
    NetworkModel(NetworkBackend backend, NetworkWorkers workers);
    // Starts from a known reading.
    NetworkModel(NetworkBackend backend, NetworkWorkers workers, NetworkSnapshot state);
    // Wipes every typed password.
    ~NetworkModel();
    NetworkModel(const NetworkModel&) = delete;
    NetworkModel& operator=(const NetworkModel&) = delete;

    // The application's cells in place of the model's own (which nobody else sees).
    void share_operation_requests(operations::OperationRequestCell cell);
    void share_operation_status(operations::OperationStatusCell cell);
    [[nodiscard]] const operations::OperationRequestCell& operation_requests() const { return requests_; }
    [[nodiscard]] const operations::OperationStatusCell& operation_status() const { return status_; }

    // One pass on the UI thread over the working document.
    void sync(page_doc::Document& doc);

    [[nodiscard]] bool loading() const { return loading_; }
    // The sentence that NetworkManager cannot be reached (not installed, not running), when the last reading said so:
    // then nothing the page shows of the machine was read, and no control can act.
    [[nodiscard]] const std::optional<std::string>& manager_missing() const { return manager_missing_; }
    // Whether the page shows the machine as read: NetworkManager could be reached and the radio, the devices and the
    // networks in range were read once (a first reading that timed out read none of them).
    [[nodiscard]] bool machine_read() const { return cards_read_ && !manager_missing_; }
    // Whether a scan for the networks in range runs.
    [[nodiscard]] bool scanning() const { return scanning_; }
    // The sentence beside an "Open Vessix" button (by the VPN's UUID, empty for the button without a profile)
    // whose press could not open the tool.
    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& vpn_tool_failures() const
    {
        return vpn_tool_failures_;
    }
    [[nodiscard]] const NetworkSnapshot& state() const { return state_; }
    // The sentence beside a VPN connection's switch (by its UUID) whose change failed.
    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& vpn_failures() const { return vpn_failures_; }
    // The page's status sentence: what is under way, was done or failed last; none before the first.
    [[nodiscard]] const std::optional<std::string>& status_text() const { return status_text_; }
    [[nodiscard]] const std::optional<ConnectionDiagnostics>& diagnostics() const { return diagnostics_; }
    [[nodiscard]] const std::optional<std::string>& expanded() const { return expanded_; }
    // The password buffer of the open row (null when no row is open or `ssid` is not the open one).
    [[nodiscard]] vorn_ui::SharedLockedText password_buffer(std::string_view ssid) const;
    [[nodiscard]] bool joining(std::string_view ssid) const { return pending_joins_.contains(ssid); }

    // The Wi-Fi profile the policy editor shows (the one chosen, else the first), and the wired profile the IPv4
    // editor shows; null when there is none.
    [[nodiscard]] const SavedNetworkProfile* policy_profile() const;
    [[nodiscard]] const SavedNetworkProfile* ipv4_profile() const;
    // NetworkManager's settings of a profile; null when they could not be read.
    [[nodiscard]] const ConnectionProfileSettings* profile_settings(std::string_view uuid) const;
    [[nodiscard]] bool policy_editor_open() const { return show_policy_editor_; }
    [[nodiscard]] bool enterprise_editor_open() const { return show_enterprise_editor_; }
    [[nodiscard]] bool choosing_certificate() const { return choosing_certificate_; }

    // The hotspot as last applied or shown: its name, band label and password buffer.
    [[nodiscard]] const std::string& hotspot_name() const { return hotspot_name_; }
    [[nodiscard]] const std::string& hotspot_band() const { return hotspot_band_; }
    [[nodiscard]] const vorn_ui::SharedLockedText& hotspot_password() const { return hotspot_password_; }
    // The hotspot as configured from the name, band and password buffer, checked; the error is a sentence.
    [[nodiscard]] system_ops::Result<HotspotConfiguration> hotspot_configuration() const;
    // Whether the user asked for the QR code ("Share QR"), and whether it is shown: asked for, and the
    // configuration is valid.
    [[nodiscard]] bool hotspot_qr_requested() const { return show_hotspot_qr_; }
    [[nodiscard]] bool hotspot_qr_shown() const;
    [[nodiscard]] const vorn_ui::SharedLockedText& enterprise_password() const { return enterprise_password_; }
    [[nodiscard]] const vorn_ui::SharedLockedText& mobile_pin() const { return mobile_pin_; }
    // Work handed to the workers whose answer has not been taken yet.
    [[nodiscard]] int work_in_flight() const { return in_flight_; }

private:
    using Answer = std::function<void(NetworkModel&, page_doc::Document&)>;
    struct Reading;
    struct SwitchReading;

    void post(const Executor& executor, std::function<Answer(NetworkBackend&)> work);
    void take_answers(page_doc::Document& doc);

    void seed(page_doc::Document& doc);
    void seed_vpn_keys(page_doc::Document& doc);
    void replay(page_doc::Document& doc);
    // A switch's operation: answered at once when its value is in force and no change of it runs, else when the
    // change it asks for ends.
    void take_switch_operation(page_doc::Document& doc, std::string_view key, const NetworkOperation& operation,
                               bool enabled);
    // Answers the switch operation taken when no change of its switch runs any more.
    void settle_switch_operation(page_doc::Document& doc);
    void apply_switches(page_doc::Document& doc);
    void start_switch(std::string_view key, bool enabled);
    void switched(page_doc::Document& doc, std::string_view key, bool enabled, const system_ops::Status& changed,
                  const SwitchReading& after);
    // The switches in the order of the model's table (Wi-Fi, wired, airplane, hotspot, mobile).
    using SwitchStates = std::array<bool, 5>;
    [[nodiscard]] SwitchStates switches_in_force() const;
    // Writes what is in force into the switches that still show `before` (none under way, none just flipped).
    void show_switches(page_doc::Document& doc, const SwitchStates& before, std::string_view skip = {});
    // Scans for the networks in range on the scan worker; one scan at a time, a request meanwhile runs one more.
    void start_scan();
    void scanned(std::uint64_t number, const system_ops::Result<std::vector<WifiNetwork>>& networks);
    void apply_vpns(page_doc::Document& doc);
    void run_diagnostics(page_doc::Document& doc);
    void open_captive_portal(page_doc::Document& doc);
    void refresh(page_doc::Document& doc);
    void follow_expanded(page_doc::Document& doc);
    void connect_presses(page_doc::Document& doc);
    void profile_changes(page_doc::Document& doc);
    void share_presses(page_doc::Document& doc);
    void hotspot_presses(page_doc::Document& doc);
    void profile_choosers(page_doc::Document& doc);
    void apply_ipv4(page_doc::Document& doc);
    void create_mobile_profile(page_doc::Document& doc);
    void editor_presses(page_doc::Document& doc);
    void apply_policy(page_doc::Document& doc);
    void unlock_sim(page_doc::Document& doc);
    void connect_enterprise(page_doc::Document& doc);
    void choose_certificate(page_doc::Document& doc);
    void vpn_tool_presses(page_doc::Document& doc);
    // Clears the Connect, Join and VPN tool presses left after the pass has acted on those it could.
    void clear_unheard_presses(page_doc::Document& doc);

    // Joins with the password, if any (and seals a typed one for the certified devices); with `use_sealed`, with the
    // password sealed on another of the user's certified devices instead, or asks for one.
    void start_join(page_doc::Document& doc, const WifiNetwork& network, std::shared_ptr<vorn_ui::SecretBytes> password,
                    bool use_sealed);
    // The answers of a join, as the page says them.
    void joined(page_doc::Document& doc, const std::string& ssid, std::optional<std::string> note);
    void needs_password(page_doc::Document& doc, const std::string& ssid, std::optional<std::string> reason);
    // Makes `text` the status sentence.
    void say(std::string text);
    // "Could not refresh network list: <error>", the status unless NetworkManager cannot be reached (then the top of
    // the page says so); answers the sentence.
    std::string read_failed(std::string_view error);
    // "Could not configure <subject>: <error>" (the subject a network's name, "saved Wi-Fi profile", "mobile
    // profile", "SIM" or "enterprise Wi-Fi"), logged too.
    void job_failed(std::string_view subject, std::string_view error);
    // Seeds the keys of the profiles listed for the first time, and of those whose settings NetworkManager changed.
    void seed_profile_keys(page_doc::Document& doc,
                           const std::map<std::string, ConnectionProfileSettings, std::less<>>& before);
    // One profile's settings as read again after a change: kept, and its keys follow them where they changed.
    void adopt_profile_settings(page_doc::Document& doc, const std::string& uuid,
                                const system_ops::Result<ConnectionProfileSettings>& settings);
    // Moves the open row (none: closes it). The new row gets an empty buffer; the old row's buffer is wiped.
    void switch_secret_field(page_doc::Document& doc, std::optional<std::string> ssid);
    void apply_reading(page_doc::Document& doc, const Reading& reading);
    void apply_cards(const Reading& reading);
    void apply_rest(page_doc::Document& doc, const Reading& reading);

    NetworkBackend backend_;
    NetworkWorkers workers_;
    std::shared_ptr<page_workers::Inbox<Answer>> inbox_;

    NetworkSnapshot state_;
    bool loading_ = false;
    bool needs_seed_ = true;
    std::optional<std::string> manager_missing_;
    std::map<std::string, std::string, std::less<>> vpn_tool_failures_;
    bool cards_read_ = false;
    std::map<std::string, std::string, std::less<>> vpn_failures_;
    std::optional<std::string> status_text_;
    // The status says that a read failed: a refresh that reads the list takes it away.
    bool status_is_read_failure_ = false;
    std::optional<ConnectionDiagnostics> diagnostics_;
    std::optional<std::string> expanded_;
    // The open row's password, keyed by its SSID (apart from every other secret of the page).
    std::map<std::string, vorn_ui::SharedLockedText, std::less<>> wifi_passwords_;
    std::set<std::string, std::less<>> pending_joins_;
    // Networks whose sealed password could not be used while another row was open: Connect opens their row.
    std::set<std::string, std::less<>> wanting_password_;
    std::set<std::string, std::less<>> seeded_vpns_;
    std::set<std::string, std::less<>> seeded_profiles_;

    std::optional<std::string> policy_profile_;  // UUID
    std::optional<std::string> ipv4_profile_;  // UUID
    bool show_policy_editor_ = false;
    bool show_enterprise_editor_ = false;
    bool show_hotspot_qr_ = false;
    bool choosing_certificate_ = false;
    std::string hotspot_name_{default_hotspot_name};
    std::string hotspot_band_{default_hotspot_band};
    vorn_ui::SharedLockedText hotspot_password_ = vorn_ui::LockedText::create();
    vorn_ui::SharedLockedText enterprise_password_ = vorn_ui::LockedText::create();
    vorn_ui::SharedLockedText mobile_pin_ = vorn_ui::LockedText::create();
    // The validity of the hotspot configuration, kept until the password, name or band change.
    struct QrCheck {
        std::uint64_t password_version = ~std::uint64_t{0};
        std::string name;
        std::string band;
        bool valid = false;
    };
    mutable QrCheck qr_check_;

    operations::OperationRequestCell requests_;
    operations::OperationStatusCell status_;
    bool shares_requests_ = false;
    bool shares_status_ = false;

    // Changes handed over whose answer is not in: the switches' by key, with the value asked for.
    std::map<std::string, bool, std::less<>> switching_;
    // The switch operation taken and not answered yet.
    struct TakenSwitch {
        NetworkOperation operation;
        std::string key;
        bool enabled = false;
    };
    std::optional<TakenSwitch> taken_switch_;
    // Changes the page made on its own (a flip) that no operation has answered for yet, by key.
    std::map<std::string, bool, std::less<>> changed_unanswered_;
    bool scanning_ = false;
    bool scan_again_ = false;
    std::uint64_t scan_number_ = 0;
    // The first scan whose end answers a refresh.
    std::optional<std::uint64_t> refresh_scan_;
    std::map<std::string, bool, std::less<>> vpn_asked_;
    std::map<std::string, bool, std::less<>> autoconnect_asked_;
    std::set<std::string, std::less<>> forgetting_;
    int in_flight_ = 0;
};

}  // namespace settings::panes::network
