/*
 * Builds the Network settings page from a NetworkModel and keeps it current. A fixed list of card
 * builders turns the model's snapshot into cards, all fed through one CardInput that also hands
 * back the QR widget a card made. structure_key condenses the facts that decide which widgets
 * exist, while show_values rewrites texts, choice lists, the Wi-Fi list and the QR code in place,
 * matched by the same text_id ids the builders gave them. The Wi-Fi list is a LazyList whose rows
 * come from wifi_row and are refreshed by show_wifi_row, both reading the pane's own copies
 * wifi_rows_ and wifi_open_. sync_model notes a newly opened password row so that view_refreshed
 * can move the focus into its field once, after the refresh.
 */
#include "panes/network/network_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "page_helpers/layout.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/card.hpp"
#include "vorn_ui/widgets/icon_widget.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>
#include <utility>

namespace settings::panes::network {

namespace {

namespace ph = page_helpers;
using vorn_ui::Button;
using vorn_ui::Column;
using vorn_ui::Dropdown;
using vorn_ui::Row;
using vorn_ui::Spacer;
using vorn_ui::Text;
using vorn_ui::TextInput;
using vorn_ui::Toggle;
using WidgetBox = ph::WidgetBox;

// The cards' fixed sentences; internet_card swaps connectivity_caption for sign_in_caption when
// the state reports Connectivity::SignInRequired.
constexpr std::string_view connectivity_caption =
    "Connectivity comes from NetworkManager's captive-portal check, not merely from having an IP address.";
constexpr std::string_view sign_in_caption =
    "This network requires browser sign-in. NetworkManager will keep it below a fully connected route until sign-in "
    "succeeds.";
constexpr std::string_view wifi_caption =
    "Wi-Fi scanning and connection are best-effort via nmcli; secure networks prompt for a password before joining.";
constexpr std::string_view enterprise_caption =
    "Use an enterprise network for PEAP, TTLS, or EAP-TLS sign-in. Server certificate validation is mandatory.";
// Shown by wired_card only when no enabled wired device was read and NetworkManager can be acted
// on.
constexpr std::string_view plug_in_caption = "Plug in an Ethernet cable to use a wired connection.";
constexpr std::string_view diagnostics_caption =
    "Checks NetworkManager state, address, gateway and DNS without sending traffic to a Vorn service.";
constexpr std::string_view vpn_caption =
    "Connect here day to day. Use Vessix only for imports, DNS, routing, and kill-switch rules.";
// Used by vpn_card instead of vpn_caption when the snapshot lists no VPN, next to the general
// "Open Vessix" button.
constexpr std::string_view no_vpn_caption =
    "No VPN profiles yet. Vessix can import WireGuard and OpenVPN configurations.";
constexpr std::string_view airplane_caption = "Disables Wi-Fi and mobile broadband together.";
constexpr std::string_view clients_caption =
    "Client names are not guessed from traffic. Turn the hotspot off to disconnect every client immediately.";
constexpr std::string_view sharing_caption =
    "Sharing is opt-in and seals only the network name, security mode, and passphrase for your certified devices. "
    "Interface, MAC, IP, DNS, proxy, and auto-connect settings stay on this device.";
// profiles_card chooses between this and sharing_caption by whether any Wi-Fi profile exists, and
// shows neither when nothing can act.
constexpr std::string_view no_profiles_caption = "No saved Wi-Fi networks.";
constexpr std::string_view unreadable_policy_caption =
    "Policy values could not be read from NetworkManager, so Settings will not offer a destructive default editor.";
constexpr std::string_view ipv4_caption =
    "NetworkManager validates and applies this profile. Custom DNS disables DHCP-provided DNS for this connection "
    "only.";
constexpr std::string_view unsupported_ipv4_caption =
    "This profile's IPv4 method is unsupported or could not be read; Settings will leave it unchanged.";
constexpr std::string_view qr_caption = "Scan to join. The QR code contains the hotspot password.";
constexpr std::string_view mobile_caption =
    "Create the carrier profile through NetworkManager. The APN is supplied by your carrier.";
constexpr std::string_view pin_caption =
    "If the SIM is locked, enter its PIN. It is sent directly to ModemManager over the system bus and is never saved.";
// Placeholder of the automatic proxy URL field in the policy editor.
constexpr std::string_view proxy_placeholder = "http://wpad.example.org/wpad.pac";

// The ids of the texts the view changes in place.
std::string text_id(std::string_view part, std::string_view item = {})
{
    // Example: text_id("wifi") gives "network.text.wifi" and text_id("diagnostics", "dns") gives
    // "network.text.diagnostics.dns"; the builders and show_values must call it with the same
    // parts, or show_values writes to an id that no widget has.
    return item.empty() ? fmt::format("network.text.{}", part) : fmt::format("network.text.{}.{}", part, item);
}

std::string ethernet_label(const std::optional<WiredDevice>& wired)
{
    // A missing device and a disabled one both read "Not connected", so the label alone does not
    // tell them apart.
    if (!wired || !wired->enabled) {
        return "Not connected";
    }
    // With a connection named "Office" the label is "Connected · Office"; an enabled device
    // without a connection name gives plain "Connected".
    return wired->connection ? fmt::format("Connected · {}", *wired->connection) : std::string("Connected");
}

// The interface as NetworkManager names it, made safe to show.
std::string interface_label(const system_ops::network::WiredDevice& wired)
{
    // The cleaning options cap the text at 64 bytes and trim it, so an interface name too long for
    // its row cannot push the layout.
    return cmd_runner::clean_text(wired.interface, {.max_bytes = 64, .trim = true});
}

std::string client_signal(const HotspotClient& client)
{
    // A client reporting -61 dBm shows "-61 dBm"; without a reading the row says "signal unknown"
    // instead of a number.
    return client.signal_dbm ? fmt::format("{} dBm", *client.signal_dbm) : std::string("signal unknown");
}

std::string dns_label(const ConnectionDiagnostics& diagnostics)
{
    // Servers {a, b} become "a, b"; an empty list reads "Not provided" rather than an empty value.
    return diagnostics.dns.empty() ? std::string("Not provided") : fmt::format("{}", fmt::join(diagnostics.dns, ", "));
}

// The section's actions: the Wi-Fi switch is bound to "wifi" (on a machine with Wi-Fi); the buttons write their
// presses, so the actions they stand for must be published for automation.
actions::catalogue::SectionBindings section_bindings()
{
    // Starts from the catalogue's network bindings and requires each action this page's switches
    // and buttons stand for, on top of them.
    auto bindings = actions::catalogue::network_bindings();
    for (const std::string_view id : {"wifi", "refresh", "run-diagnostics", "enable-wired", "disable-wired",
                                      "enable-airplane-mode", "disable-airplane-mode", "enable-hotspot",
                                      "disable-hotspot", "enable-mobile-broadband", "disable-mobile-broadband"}) {
        bindings.require(id);
    }
    return bindings;
}

// None when the switch cannot act (NetworkManager could not be reached): it would show a value not read.
WidgetBox header_toggle(std::string_view id, std::string_view key, std::string_view label, bool shown = true)
{
    // Returns null, so the card gets no header switch; airplane_card and hotspot_card pass can_act
    // here, VPN rows and mobile_card keep the default.
    if (!shown) {
        return nullptr;
    }
    // The same string serves as the control id and the widget id, so a notice or focus lookup by
    // id finds this switch.
    return Toggle(std::string(id), std::string(key)).with_id(std::string(id)).with_label(std::string(label)).boxed();
}

// What the page shows for a value of the machine: "—" when nothing was read (NetworkManager could not be reached,
// or did not answer).
std::string read_or_unknown(const NetworkModel& model, std::string_view value)
{
    // When the machine was not read, every value passed in collapses to "—", even one that has a
    // default meaning such as "Off".
    return model.machine_read() ? std::string(value) : std::string("—");
}

std::string wifi_status_text(const NetworkModel& model)
{
    // Shared by wifi_card and show_values so the built text and the updated text come from one
    // place.
    return read_or_unknown(model, wifi_status_label(model.state()));
}

// The page's status sentence, under the Wi-Fi card's status: assistive tools hear it as it appears or changes.
WidgetBox status_caption(std::string_view text)
{
    // Polite announcement means the new sentence is spoken without cutting off what assistive
    // tools are saying; the label is the id show_values writes to.
    return Text(std::string(text))
        .with_size(ph::kCaptionText)
        .caption()
        .announced(vorn_ui::access_live::polite)
        .with_label(text_id("status"))
        .boxed();
}

// The name assistive tools speak for a network's button: what it does, and to which network.
std::string connect_accessible_label(const WifiNetwork& network, bool expanded)
{
    // A network in use always reads "Connected to …", whatever the expanded state, because its
    // button cannot start or cancel a join.
    if (network.in_use) {
        return fmt::format("Connected to {}", network.ssid);
    }
    // Expanded means this row's password field is open, so the button now cancels; e.g. "Cancel
    // joining Cafe" versus "Connect to Cafe".
    return expanded ? fmt::format("Cancel joining {}", network.ssid) : fmt::format("Connect to {}", network.ssid);
}

// The sentence beside a VPN connection's switch whose change failed.
void add_vpn_failure(std::vector<WidgetBox>& body, const NetworkModel& model, const std::string& uuid)
{
    // vpn_failures is keyed by the VPN's uuid; a uuid with no entry adds nothing to the body.
    const auto failure = model.vpn_failures().find(uuid);
    if (failure != model.vpn_failures().end()) {
        // The notice points at the VPN's switch (vpn_toggle_id) so the failure sentence is tied to
        // the control whose change failed.
        body.push_back(ph::control_notice(failure->second, fmt::format("network.text.vpn.{}", id_part(uuid)),
                                          ph::NoticeKind::Failure, {vpn_toggle_id(uuid)}));
    }
}

// The sentence beside an "Open Vessix" button whose press could not open the tool.
void add_vpn_tool_failure(std::vector<WidgetBox>& body, const NetworkModel& model, const std::string& button)
{
    // Keys are VPN uuids, plus the empty string for the general button shown when there are no VPN
    // profiles.
    const auto failure = model.vpn_tool_failures().find(button);
    if (failure != model.vpn_tool_failures().end()) {
        const std::string control =
            button.empty() ? std::string(vpn_tool_button_id_general) : vpn_tool_button_id(button);
        body.push_back(ph::control_notice(failure->second, fmt::format("network.text.vessix.{}", id_part(button)),
                                          ph::NoticeKind::Failure, {control}));
    }
}

// A titled surface with an optional header companion (null leaves the header without one) and the
// body stacked compactly beneath.
WidgetBox card(std::string_view title, WidgetBox companion, std::vector<WidgetBox> body)
{
    return vorn_ui::card::surface(title, std::move(companion),
                                  std::make_unique<Column>(ph::compact_stack(std::move(body))))
        .boxed();
}

// Buttons side by side, at the start of their line.
template <class... B>
WidgetBox button_row(B&&... buttons)
{
    // Eight units between buttons, and a fold expression that pushes the buttons in the order they
    // were passed.
    Row row = Row().with_spacing(8.0f);
    (row.push(std::forward<B>(buttons)), ...);
    // The trailing flexible spacer takes up the rest of the width, which keeps the buttons at the
    // start of the line.
    return std::move(row).push(Spacer::flexible()).boxed();
}

// A one-line field bound to a text key of the document.
WidgetBox text_field(std::string_view id, std::string_view key, std::string_view placeholder)
{
    // The id names the control and the change path is the document key the typed text goes to;
    // width is fixed at 360.
    return TextInput(std::string(id))
        .with_change_path(std::string(key))
        .with_placeholder(std::string(placeholder))
        .with_width(360.0f)
        .boxed();
}

// A password field typing into a locked buffer of the model, never into the document. A field built anew (the
// view's rows changed while the user typed) starts with what the buffer holds, so that typing goes on from there.
TextInput secret_input(std::string_view id, const vorn_ui::SharedLockedText& buffer, std::string_view placeholder)
{
    // The password kind is set first, so the field hides its content from the first frame on.
    auto field = TextInput(std::string(id)).with_kind(vorn_ui::text_input_kind::password);
    // A null buffer leaves the field empty; otherwise the copy is a local that goes away when this
    // block ends.
    if (buffer) {
        const vorn_ui::SecretBytes typed = buffer->copy();
        field = std::move(field).with_initial_value(typed.view());
    }
    // The external buffer is attached after the initial value, so what the user types next lands
    // in the model's buffer rather than the document.
    return std::move(field).with_external_buffer(buffer).with_placeholder(std::string(placeholder));
}

// The card variant of secret_input: same buffer rules, fixed width 360, boxed; the Wi-Fi rows use
// secret_input directly for their own width.
WidgetBox secret_field(std::string_view id, const vorn_ui::SharedLockedText& buffer, std::string_view placeholder)
{
    return secret_input(id, buffer, placeholder).with_width(360.0f).boxed();
}

template <std::size_t N>
std::vector<std::string> choice_list(const std::array<std::string_view, N>& choices)
{
    // Copies each view into an owned string, in array order, because Dropdown takes a vector of
    // strings.
    return {choices.begin(), choices.end()};
}

WidgetBox choice_row(std::string_view label, std::string_view id, std::string_view key,
                     std::vector<std::string> choices, std::string_view placeholder)
{
    // The label is both the row's caption and the dropdown's accessible name; the placeholder
    // shows when no value is chosen yet.
    return ph::setting_row_fixed(label, Dropdown(std::string(id), std::move(choices))
                                            .with_key(std::string(key))
                                            .with_placeholder(std::string(placeholder))
                                            .with_label(std::string(label))
                                            .boxed());
}

// Returns pointers into state.profiles in their order, so they stay valid only while that vector
// is not changed.
std::vector<const SavedNetworkProfile*> profiles_of_type(const NetworkSnapshot& state, std::string_view type)
{
    std::vector<const SavedNetworkProfile*> found;
    for (const auto& profile : state.profiles) {
        if (profile.connection_type == type) {
            found.push_back(&profile);
        }
    }
    return found;
}

std::vector<std::string> choice_labels(const std::vector<const SavedNetworkProfile*>& profiles)
{
    std::vector<std::string> labels;
    labels.reserve(profiles.size());
    for (const auto* profile : profiles) {
        // Labels keep the order of the profiles, so choice i of a chooser stands for profiles[i].
        labels.push_back(profile_choice_label(*profile));
    }
    return labels;
}

std::vector<std::string> sim_labels(const std::vector<MobileSim>& sims)
{
    std::vector<std::string> labels;
    labels.reserve(sims.size());
    for (const auto& sim : sims) {
        labels.push_back(sim.label);
    }
    return labels;
}

std::string policy_caption(const SavedNetworkProfile& profile)
{
    // Kept as one function because both the policy editor's caption and show_values's update of it
    // must produce the same sentence.
    return fmt::format("Connection policy for {}. NetworkManager remains the source of truth.", profile.name);
}

// What every card of the view is built from.
struct CardInput {
    // The references point at build_view's locals and the model, so a CardInput must not outlive
    // the build that made it.
    const NetworkModel& model;
    const NetworkSnapshot& state;
    const actions::catalogue::SectionBindings& bindings;
    // Whether NetworkManager can be reached: without it no control may act.
    bool can_act;
    // The list of the networks in range (the page's own, since it follows the model between builds).
    std::function<WidgetBox()> wifi_list;
    // The hotspot's QR code, when its card shows one.
    vorn_ui::QrWidget* qr = nullptr;
    // What the page says of a change of the control with this id that waits, is being made or was not made (null:
    // nothing), for a card's switch, whose card says it first.
    std::function<WidgetBox(std::string_view)> change_notice;
};

WidgetBox internet_card(CardInput& in)
{
    // Read once so the caption and the sign-in button agree on the same state.
    const bool sign_in = in.state.connectivity == Connectivity::SignInRequired;
    std::vector<WidgetBox> body;
    // The connectivity value goes through read_or_unknown, showing "—" until the machine has been
    // read.
    body.push_back(ph::value_row("Connectivity", read_or_unknown(in.model, connectivity_label(in.state.connectivity)),
                                 text_id("connectivity")));
    body.push_back(ph::caption(sign_in ? sign_in_caption : connectivity_caption));
    if (sign_in) {
        // Only the sign-in state gets the button that opens the captive portal's page.
        body.push_back(button_row(
            Button(std::string(captive_portal_button_id), "Open sign-in page", std::string(captive_portal_key))));
    }
    return card("Internet access", nullptr, std::move(body));
}

WidgetBox wifi_card(CardInput& in)
{
    std::vector<WidgetBox> body;
    // The pending, running or failed change of the Wi-Fi switch is said first in the card, above
    // its status.
    if (WidgetBox notice = in.change_notice("network.wifi")) {
        body.push_back(std::move(notice));
    }
    body.push_back(ph::value_row("Status", wifi_status_text(in.model), text_id("wifi")));
    // The status sentence appears only when the model has one; structure_key counts its presence,
    // so it coming or going builds the view again.
    if (const auto& status = in.model.status_text()) {
        body.push_back(status_caption(*status));
    }
    // The network list is built only with Wi-Fi on and NetworkManager reachable; otherwise the
    // card has no list and show_networks does nothing.
    if (in.state.wifi_enabled && in.can_act) {
        body.push_back(in.wifi_list());
    }
    // Refresh reads again a machine that did not answer.
    body.push_back(button_row(Button(std::string(refresh_button_id), "Refresh", std::string(refresh_key))
                                  .with_enabled(!in.model.manager_missing())));
    body.push_back(ph::caption(wifi_caption));
    // A switch shows a value read: without NetworkManager there is none to show (the action stays published).
    WidgetBox power;
    // Without can_act the card has no header switch at all, rather than one showing a value that
    // was never read.
    if (in.can_act) {
        power = Toggle(std::string(wifi_toggle_id), std::string(wifi_key))
                    .with_id("network.wifi")
                    .with_label("Wi-Fi")
                    .on_action(in.bindings.toggle("wifi"))
                    .boxed();
    }
    return card("Wi-Fi", std::move(power), std::move(body));
}

WidgetBox enterprise_card(CardInput& in)
{
    std::vector<WidgetBox> body;
    body.push_back(ph::caption(enterprise_caption));
    // Read once so the editor's fields and the open/close button's caption agree.
    const bool open = in.model.enterprise_editor_open();
    if (open) {
        body.push_back(
            choice_row("Method", enterprise_method_id, enterprise_method_key, choice_list(eap_method_choices), "PEAP"));
        body.push_back(choice_row("Inner authentication", enterprise_phase2_id, enterprise_phase2_key,
                                  choice_list(phase2_choices), "MSCHAPv2"));
        // Each text field uses its document key as its id too, so the key and the control can be
        // found by the same name.
        const std::pair<std::string_view, std::string_view> fields[] = {
            {enterprise_profile_key, "Profile name"},
            {enterprise_client_cert_key, "Client certificate path (TLS)"},
            {enterprise_private_key_key, "Private key path (TLS)"},
            {enterprise_ssid_key, "Network name (SSID)"},
            {enterprise_identity_key, "Username / identity"},
            {enterprise_anonymous_key, "Anonymous identity (optional)"},
            {enterprise_ca_key, "Absolute path to CA certificate"},
        };
        for (const auto& [key, placeholder] : fields) {
            body.push_back(text_field(key, key, placeholder));
        }
        body.push_back(button_row(Button(std::string(enterprise_choose_ca_id), "Choose CA certificate…",
                                         std::string(enterprise_choose_ca_key))));
        // The password goes to the model's locked buffer, not to a document key like the fields
        // above.
        body.push_back(secret_field(enterprise_password_id, in.model.enterprise_password(), "Password"));
        body.push_back(button_row(
            Button(std::string(enterprise_connect_id), "Save and connect", std::string(enterprise_connect_key))));
    }
    // The open/close button stays visible even when nothing can act, but is disabled, so the card
    // still says what it offers.
    body.push_back(
        button_row(Button(std::string(enterprise_editor_button_id),
                          open ? "Close enterprise setup" : "Set up enterprise", std::string(enterprise_editor_key))
                       .with_enabled(in.can_act)));
    return card("Enterprise Wi-Fi", nullptr, std::move(body));
}

// The IPv4 editor of the wired profile shown (its chooser when there are several).
void add_ipv4_editor(std::vector<WidgetBox>& body, const CardInput& in)
{
    // No profile chosen for editing means no editor at all in the wired card.
    const SavedNetworkProfile* shown = in.model.ipv4_profile();
    if (shown == nullptr) {
        return;
    }
    const auto ethernet = profiles_of_type(in.state, system_ops::network::ethernet_profile_type);
    // The chooser is offered only when there are at least two Ethernet profiles to choose from;
    // with one, it is the one shown.
    if (ethernet.size() >= 2) {
        body.push_back(choice_row("Edit profile", ipv4_profile_choice_id, ipv4_profile_key, choice_labels(ethernet),
                                  profile_choice_label(*shown)));
    }
    const ConnectionProfileSettings* settings = in.model.profile_settings(shown->uuid);
    // Unreadable settings, or a profile without IPv4 settings, leave only a caption so nothing can
    // overwrite values that were not read.
    if (settings == nullptr || !settings->ipv4) {
        body.push_back(ph::caption(unsupported_ipv4_caption));
        return;
    }
    const std::string& uuid = shown->uuid;
    // Every key carries the profile's uuid, so choosing another profile binds these controls to
    // different document keys.
    body.push_back(ph::setting_row("Automatic IPv4", Toggle(std::string(ipv4_automatic_id), ipv4_key(uuid, "automatic"))
                                                         .with_id(std::string(ipv4_automatic_id))
                                                         .with_label("Automatic IPv4")
                                                         .boxed()));
    body.push_back(text_field(ipv4_address_id, ipv4_key(uuid, "address"), "Address/prefix · e.g. 192.0.2.10/24"));
    body.push_back(text_field(ipv4_gateway_id, ipv4_key(uuid, "gateway"), "Gateway"));
    body.push_back(text_field(ipv4_dns_id, ipv4_key(uuid, "dns"), "DNS servers · comma-separated"));
    body.push_back(button_row(Button(std::string(ipv4_apply_id), "Apply IP settings", ipv4_key(uuid, "apply"))));
    body.push_back(ph::caption(ipv4_caption));
}

WidgetBox wired_card(CardInput& in)
{
    // Held by reference to the snapshot, so it is only valid for this build.
    const std::optional<WiredDevice>& wired = in.state.wired;
    std::vector<WidgetBox> body;
    if (WidgetBox notice = in.change_notice("network.wired")) {
        body.push_back(std::move(notice));
    }
    body.push_back(ph::value_row("Ethernet", read_or_unknown(in.model, ethernet_label(wired)), text_id("ethernet")));
    // Interface, address and the IPv4 editor appear only for an enabled device; a disabled or
    // absent one gets the plug-in caption instead, when controls can act.
    if (wired && wired->enabled) {
        body.push_back(ph::value_row("Interface", interface_label(*wired), text_id("interface")));
        // No address read shows "—".
        body.push_back(ph::value_row("IPv4", wired->ipv4_address.value_or("—"), text_id("ipv4")));
        add_ipv4_editor(body, in);
    } else if (in.can_act) {
        body.push_back(ph::caption(plug_in_caption));
    }
    WidgetBox power;
    // The switch appears whenever a wired device was read, whatever can_act says.
    if (wired) {
        power = Toggle(std::string(wired_toggle_id), std::string(wired_key))
                    .with_id("network.wired")
                    .with_label("Wired")
                    .boxed();
    }
    return card("Wired", std::move(power), std::move(body));
}

WidgetBox saved_profile_row(const SavedNetworkProfile& profile)
{
    // Every control in the row is keyed by the profile's uuid, so two profiles with the same name
    // still get separate ids.
    const std::string& uuid = profile.uuid;
    return Row()
        .with_spacing(8.0f)
        .push(Text(profile.name).with_size(ph::kBodyText).with_label(text_id("profile", uuid)))
        .push(Spacer::flexible())
        .push(Button(profile_control_id("share", uuid), "Share with my devices", profile_key("share", uuid))
                  .with_accessible_label(fmt::format("Share {} with my devices", profile.name)))
        .push(Button(profile_control_id("forget", uuid), "Forget", profile_key("forget", uuid))
                  .with_accessible_label(fmt::format("Forget {}", profile.name)))
        .push(Text("Connect automatically").with_size(ph::kBodyText))
        .push(Toggle(profile_control_id("autoconnect", uuid), profile_key("autoconnect", uuid))
                  .with_id(profile_control_id("autoconnect", uuid))
                  .with_label(fmt::format("Connect to {} automatically", profile.name)))
        .boxed();
}

// The connection policy of the Wi-Fi profile shown (its chooser when there are several).
void add_policy_editor(std::vector<WidgetBox>& body, const CardInput& in,
                       const std::vector<const SavedNetworkProfile*>& wifi)
{
    // Nothing chosen for policy editing adds nothing.
    const SavedNetworkProfile* shown = in.model.policy_profile();
    if (shown == nullptr) {
        return;
    }
    const std::string& uuid = shown->uuid;
    // As in the IPv4 editor, the chooser is offered only for two or more Wi-Fi profiles.
    if (wifi.size() >= 2) {
        body.push_back(choice_row("Edit profile", policy_profile_choice_id, policy_profile_key, choice_labels(wifi),
                                  profile_choice_label(*shown)));
    }
    // The caption's id lets show_values rewrite it when the shown profile's name changes.
    body.push_back(ph::caption(policy_caption(*shown), text_id("policy")));
    // Unreadable settings stop here, after the caption, so no editor can apply defaults over
    // values never read.
    if (in.model.profile_settings(uuid) == nullptr) {
        body.push_back(ph::caption(unreadable_policy_caption));
        return;
    }
    // Each control's id and key carry the profile's uuid via profile_control_id and profile_key.
    body.push_back(choice_row("Metered", profile_control_id("metered", uuid), profile_key("metered", uuid),
                              choice_list(metered_choices), "Automatic"));
    body.push_back(choice_row("Wi-Fi address", profile_control_id("mac", uuid), profile_key("mac", uuid),
                              choice_list(mac_choices), "Stable per network"));
    body.push_back(ph::setting_row("Automatic proxy URL", text_field(profile_control_id("proxy", uuid),
                                                                     profile_key("proxy", uuid), proxy_placeholder)));
    body.push_back(button_row(Button(profile_control_id("policy", uuid), "Apply policy", profile_key("policy", uuid))));
}

WidgetBox profiles_card(CardInput& in)
{
    std::vector<WidgetBox> body;
    // Read once so the button's caption and whether the editor is shown agree.
    const bool editing = in.model.policy_editor_open();
    body.push_back(
        button_row(Button(std::string(policy_editor_button_id),
                          editing ? "Hide connection policy" : "Connection policy", std::string(policy_editor_key))
                       .with_enabled(in.can_act)));
    // Only Wi-Fi profiles are listed here; Ethernet profiles appear in the wired card's IPv4
    // editor.
    const auto wifi = profiles_of_type(in.state, system_ops::network::wifi_profile_type);
    for (const SavedNetworkProfile* profile : wifi) {
        body.push_back(saved_profile_row(*profile));
    }
    if (in.can_act) {
        body.push_back(ph::caption(wifi.empty() ? no_profiles_caption : sharing_caption));
    }
    // An open editor with no Wi-Fi profile shows nothing, since there is no profile to edit.
    if (editing && !wifi.empty()) {
        add_policy_editor(body, in, wifi);
    }
    return card("Connection profiles", nullptr, std::move(body));
}

WidgetBox diagnostics_card(CardInput& in)
{
    std::vector<WidgetBox> body;
    // The run button sits above the results and is disabled when NetworkManager cannot be acted
    // on.
    body.push_back(
        button_row(Button(std::string(diagnostics_button_id), "Run diagnostics", std::string(diagnostics_key))
                       .with_enabled(in.can_act)));
    const auto& diagnostics = in.model.diagnostics();
    // Before a run there are no results, so the card shows the run button and the explanatory
    // caption only.
    if (!diagnostics) {
        body.push_back(ph::caption(diagnostics_caption));
        return card("Connection diagnostics", nullptr, std::move(body));
    }
    body.push_back(ph::value_row("NetworkManager", diagnostics->manager_state, text_id("diagnostics", "state")));
    body.push_back(
        ph::value_row("Internet", connectivity_label(diagnostics->connectivity), text_id("diagnostics", "internet")));
    // Pointers into the diagnostics' optionals keep the three rows to one loop; only those that
    // hold a value get a row.
    const std::pair<std::string_view, const std::optional<std::string>*> optional_rows[] = {
        {"Device", &diagnostics->device}, {"Address", &diagnostics->address}, {"Gateway", &diagnostics->gateway}};
    for (const auto& [label, value] : optional_rows) {
        if (const std::optional<std::string>& read = *value) {
            // The label doubles as the id part: "Device" gives "network.text.diagnostics.Device",
            // the capitalized id show_values writes to.
            body.push_back(ph::value_row(label, *read, text_id("diagnostics", label)));
        }
    }
    body.push_back(ph::value_row("DNS", dns_label(*diagnostics), text_id("diagnostics", "dns")));
    for (std::size_t i = 0; i < diagnostics->notes.size(); ++i) {
        // Notes get ids note0, note1 and so on by position, matching show_values's loop.
        body.push_back(ph::caption(diagnostics->notes[i], text_id("diagnostics", fmt::format("note{}", i))));
    }
    return card("Connection diagnostics", nullptr, std::move(body));
}

WidgetBox vpn_card(CardInput& in)
{
    const auto& vpns = in.state.vpns;
    std::vector<WidgetBox> body;
    // Each VPN gets its own row with a Vessix button and a switch keyed by its uuid, followed by
    // any failure sentences for it.
    for (const auto& vpn : vpns) {
        body.push_back(Row()
                           .with_spacing(8.0f)
                           .push(Text(vpn.name).with_size(ph::kBodyText))
                           .push(Spacer::flexible())
                           .push(Button(vpn_tool_button_id(vpn.uuid), "Open Vessix", vpn_tool_key(vpn.uuid))
                                     .with_accessible_label(fmt::format("Open Vessix at {}", vpn.name)))
                           .push(header_toggle(vpn_toggle_id(vpn.uuid), vpn_key(vpn.uuid), vpn.name))
                           .boxed());
        add_vpn_tool_failure(body, in.model, vpn.uuid);
        add_vpn_failure(body, in.model, vpn.uuid);
    }
    // With no VPN the caption explains how to add one; otherwise it describes day-to-day use.
    body.push_back(ph::caption(vpns.empty() ? no_vpn_caption : vpn_caption));
    if (vpns.empty()) {
        body.push_back(
            button_row(Button(std::string(vpn_tool_button_id_general), "Open Vessix", std::string(vpn_tool_open_key))));
        // The general button's failure is stored under the empty key.
        add_vpn_tool_failure(body, in.model, "");
    }
    // A labelled card without a header companion, so no switch sits in its title.
    return ph::labelled_card("VPN", std::make_unique<Column>(ph::compact_stack(std::move(body))));
}

WidgetBox airplane_card(CardInput& in)
{
    std::vector<WidgetBox> body;
    body.push_back(ph::caption(airplane_caption));
    // The switch is left out when nothing can act, as header_toggle returns null then.
    return card("Airplane mode", header_toggle(airplane_toggle_id, airplane_key, "Airplane mode", in.can_act),
                std::move(body));
}

// The hotspot's QR code (none while its configuration is not complete).
void add_qr_code(std::vector<WidgetBox>& body, CardInput& in)
{
    // No complete configuration means no code: nothing is added and in.qr stays null.
    const auto config = in.model.hotspot_configuration();
    if (!config) {
        return;
    }
    // The payload holds the hotspot password, so it lives only as a local secret text for this
    // encoding.
    const system_ops::SecretText payload = config->qr_payload();
    auto code = std::make_unique<vorn_ui::QrWidget>(vorn_ui::QrWidget::from_text(payload.view()));
    // The raw pointer is kept before ownership moves into the body; it stays valid for as long as
    // the built view holds the widget.
    in.qr = code.get();
    body.push_back(Row().push(std::move(code)).push(Spacer::flexible()).boxed());
    body.push_back(ph::caption(qr_caption));
}

WidgetBox hotspot_card(CardInput& in)
{
    const NetworkModel& model = in.model;
    // Drives the status text and whether the client list is shown.
    const bool active = in.state.radio.hotspot_active;
    std::vector<WidgetBox> body;
    // "Active" or "Off", but "—" when the machine was not read.
    body.push_back(ph::value_row("Status", read_or_unknown(model, active ? "Active" : "Off"), text_id("hotspot")));
    body.push_back(ph::setting_row("Hotspot name", text_field(hotspot_ssid_id, hotspot_ssid_key, "Hotspot name")));
    body.push_back(ph::setting_row("Hotspot password", secret_field(hotspot_password_id, model.hotspot_password(),
                                                                    "Password · at least 8 characters")));
    body.push_back(choice_row("Band", hotspot_band_id, hotspot_band_key, choice_list(band_choices), "Automatic"));
    body.push_back(
        button_row(Button(std::string(hotspot_apply_id), "Apply and start", std::string(hotspot_apply_key))
                       .with_enabled(in.can_act),
                   Button(std::string(hotspot_qr_button_id), model.hotspot_qr_requested() ? "Hide QR" : "Share QR",
                          std::string(hotspot_qr_key))));
    if (model.hotspot_qr_shown()) {
        add_qr_code(body, in);
    }
    if (active) {
        const auto& clients = in.state.hotspot_clients;
        // The client count comes first, then one row per client, with ids by position (client.0,
        // client.1, …).
        body.push_back(
            ph::value_row("Connected devices", fmt::format("{}", clients.size()), text_id("hotspot", "clients")));
        for (std::size_t i = 0; i < clients.size(); ++i) {
            body.push_back(
                ph::value_row(clients[i].name, client_signal(clients[i]), text_id("client", fmt::format("{}", i))));
        }
        // Shown only while the hotspot is active, next to the clients it speaks of.
        body.push_back(ph::caption(clients_caption));
    }
    return card("Wi-Fi hotspot", header_toggle(hotspot_toggle_id, hotspot_key, "Wi-Fi hotspot", in.can_act),
                std::move(body));
}

WidgetBox mobile_card(CardInput& in)
{
    // No modem: the builder returns null and build_view skips the card.
    if (!in.state.radio.mobile_broadband_available) {
        return nullptr;
    }
    const auto& sims = in.state.sims;
    std::vector<WidgetBox> body;
    body.push_back(ph::caption(mobile_caption));
    body.push_back(text_field(mobile_profile_id, mobile_profile_key, "Profile name"));
    body.push_back(text_field(mobile_apn_id, mobile_apn_key, "Access point name (APN)"));
    body.push_back(button_row(Button(std::string(mobile_create_id), "Create profile", std::string(mobile_create_key))));
    body.push_back(ph::caption(pin_caption));
    if (!sims.empty()) {
        // The chooser appears only with at least one SIM, its placeholder being the first SIM's
        // label.
        body.push_back(choice_row("SIM", mobile_sim_id, mobile_sim_key, sim_labels(sims), sims.front().label));
    }
    // The PIN goes into the model's locked buffer, never into a document key.
    body.push_back(secret_field(mobile_pin_id, in.model.mobile_pin(), "SIM PIN"));
    body.push_back(button_row(Button(std::string(mobile_unlock_id), "Unlock SIM", std::string(mobile_unlock_key))));
    // The mobile switch is always present here, as header_toggle keeps its default shown.
    return card("Mobile broadband", header_toggle(mobile_toggle_id, mobile_key, "Mobile broadband"), std::move(body));
}

// The cards of the page, top to bottom; a card that has nothing to show (no modem) builds none.
using CardBuilder = WidgetBox (*)(CardInput&);
// Page order, top to bottom; every builder takes the same CardInput, so a card can leave a value
// in it, as hotspot_card does with the QR pointer.
constexpr std::array<CardBuilder, 10> page_cards = {internet_card, wifi_card,        enterprise_card, wired_card,
                                                    profiles_card, diagnostics_card, vpn_card,        airplane_card,
                                                    hotspot_card,  mobile_card};

// The networks the Wi-Fi list shows: in list order, the first of two with one name (a row's id is its name).
std::vector<WifiNetwork> listed_networks(const NetworkSnapshot& state)
{
    // The set holds views into the snapshot's own ssid strings, which outlive this loop.
    std::vector<WifiNetwork> listed;
    std::unordered_set<std::string_view> names;
    for (const WifiNetwork& network : state.wifi_networks) {
        // Only the first of two networks named "Cafe" is kept, since rows are identified by
        // id_part of the name.
        if (names.insert(network.ssid).second) {
            listed.push_back(network);
        }
    }
    return listed;
}

// Whether `widget` or a widget inside it has the focus.
bool network_focus_inside(const vorn_ui::Widget& widget)
{
    // Checks the widget, then each child recursively, stopping at the first focused one.
    return widget.is_focused() || std::ranges::any_of(widget.children(), [](const vorn_ui::Widget* child) {
               return network_focus_inside(*child);
           });
}

}  // namespace

std::string connect_button_id(std::string_view ssid)
{
    // e.g. the network "Cafe" yields "settings.network.connect." followed by id_part("Cafe").
    return fmt::format("settings.network.connect.{}", id_part(ssid));
}
std::string join_button_id(std::string_view ssid) { return fmt::format("settings.network.join.{}", id_part(ssid)); }
std::string password_field_id(std::string_view ssid)
{
    return fmt::format("settings.network.password.{}", id_part(ssid));
}
std::string vpn_toggle_id(std::string_view uuid) { return fmt::format("settings.network.vpn.{}", id_part(uuid)); }
std::string vpn_tool_button_id(std::string_view uuid)
{
    return fmt::format("settings.network.vpn.vessix.{}", id_part(uuid));
}
std::string profile_control_id(std::string_view what, std::string_view uuid)
{
    // The uuid is inserted as given, while the other ids here go through id_part.
    return fmt::format("settings.network.profile.{}.{}", what, uuid);
}

std::string_view connect_label(const WifiNetwork& network, bool expanded)
{
    // A network in use reads "Connected"; otherwise "Cancel" while its password row is open,
    // "Connect" when it is closed.
    if (network.in_use) {
        return "Connected";
    }
    return expanded ? "Cancel" : "Connect";
}

NetworkPane::NetworkPane(NetworkBackend backend, NetworkWorkers workers)
    : DevicePane({"network", "Network", "Wi-Fi, wired connections, and VPN"}),
      model_(std::make_unique<NetworkModel>(std::move(backend), std::move(workers)))
{}

NetworkPane::NetworkPane(NetworkBackend backend, NetworkWorkers workers, NetworkSnapshot state)
    : DevicePane({"network", "Network", "Wi-Fi, wired connections, and VPN"}),
      model_(std::make_unique<NetworkModel>(std::move(backend), std::move(workers), std::move(state)))
{}

// Defined here, where NetworkModel's full definition is included, since the pane owns it through a
// unique_ptr.
NetworkPane::~NetworkPane() = default;

void NetworkPane::share_operation_cells(operations::OperationRequestCell requests,
                                        operations::OperationStatusCell status)
{
    // Both cells are handed straight to the model, which the pane owns.
    model_->share_operation_requests(std::move(requests));
    model_->share_operation_status(std::move(status));
}

void NetworkPane::sync_model(page_doc::Document& doc, vorn_ui::SyncContext& /*ctx*/)
{
    // Compared after the sync to tell a row that just opened from one that was already open.
    const std::optional<std::string> open_before = model_->expanded();
    model_->sync(doc);
    // Only a change to a different open row is recorded; closing a row or leaving it open does not
    // touch field_opened_. E.g. nothing open before and "Cafe" after sets field_opened_ to "Cafe".
    if (const auto& open = model_->expanded(); open && open != open_before) {
        field_opened_ = open;
    }
}

void NetworkPane::view_refreshed(bool rebuilt, std::string_view focused_before, vorn_ui::SyncContext& ctx)
{
    // The base class runs its own refresh handling first.
    DevicePane::view_refreshed(rebuilt, focused_before, ctx);
    // Taking the value clears it, so the focus move is tried once per opening, not on every later
    // refresh.
    const std::optional<std::string> opened = std::exchange(field_opened_, std::nullopt);
    // Stops if the row closed again, or if there is no list or content to search.
    if (!opened || opened != model_->expanded() || wifi_list_ == nullptr || content() == nullptr) {
        return;
    }
    // The field takes the focus from its row (the button that asked to join, now its "Cancel"), or when nothing on
    // the page has it; a keyboard that went to another control while the join was tried stays there.
    const std::string row_id = id_part(*opened);
    // Looks for the list row with the opened network's id that holds the focus, i.e. the button
    // that asked to join.
    const bool row_focused = std::ranges::any_of(wifi_list_->children(), [&](const vorn_ui::Widget* child) {
        const auto* item = dynamic_cast<const vorn_ui::ListItem*>(child);
        return item != nullptr && item->id() == row_id && item->holds_focus();
    });
    // Focus elsewhere on the page is left where it is; only a focused row or a page without focus
    // hands it to the field.
    if (!row_focused && network_focus_inside(*content())) {
        return;
    }
    const std::string field_id = password_field_id(*opened);
    // The list is asked to focus the row and, within it, the control with the password field's id.
    if (wifi_list_->focus_row(row_id,
                              [&](vorn_ui::Widget& row) { return find_control<vorn_ui::Widget>(row, field_id); })) {
        // A successful focus move marks the context changed.
        ctx.changed = true;
    }
}

std::string NetworkPane::structure_key() const
{
    const NetworkModel& model = *model_;
    // While loading the whole page is one caption, so one fixed key covers it.
    if (model.loading()) {
        return "loading";
    }
    const NetworkSnapshot& state = model.state();
    // The networks in range are rows of a list that follows them by itself (show_networks).
    const std::optional<WiredDevice>& wired = state.wired;
    // E.g. "0|1|1|1|1|" means not sign-in, Wi-Fi on, a status sentence present, and a wired device
    // present and enabled.
    std::string key =
        fmt::format("{}|{}|{}|{}|{}|", state.connectivity == Connectivity::SignInRequired, state.wifi_enabled,
                    model.status_text().has_value(), wired.has_value(), wired && wired->enabled);
    for (const auto& vpn : state.vpns) {
        // VPN uuids in order: adding, removing or reordering a VPN changes the key.
        key += vpn.uuid + ';';
    }
    for (const auto& [uuid, failure] : model.vpn_failures()) {
        // The failure text is part of the key, so a new or changed failure sentence builds the
        // view again.
        key += fmt::format("{}:{};", uuid, failure);
    }
    // Whether the manager is missing and whether the machine was read both decide which controls
    // exist.
    key += fmt::format("|missing:{}|read:{}|", model.manager_missing().has_value(), model.machine_read());
    for (const auto& [button, failure] : model.vpn_tool_failures()) {
        key += fmt::format("{}:{};", button, failure);
    }
    if (const auto& diagnostics = model.diagnostics()) {
        // Only which optional rows exist and how many notes there are; the values themselves are
        // updated by show_values.
        key += fmt::format("|diag:{}:{}:{}:{}", diagnostics->device.has_value(), diagnostics->address.has_value(),
                           diagnostics->gateway.has_value(), diagnostics->notes.size());
    }
    // Hotspot state and client count decide the client rows; mobile availability decides whether
    // the mobile card exists.
    key += fmt::format("|{}:{}|{}", state.radio.hotspot_active, state.hotspot_clients.size(),
                       state.radio.mobile_broadband_available);
    // The profiles' rows and the editors: which profile each shows, and whether its settings could be read.
    key += fmt::format("|ent:{}|pol:{}|qr:{}:{}|sims:{}|", model.enterprise_editor_open(), model.policy_editor_open(),
                       model.hotspot_qr_requested(), model.hotspot_qr_shown(), state.sims.empty());
    // Each profile's uuid and type decide which rows and chooser entries exist.
    for (const auto& profile : state.profiles) {
        key += profile.uuid + '/' + profile.connection_type + ';';
    }
    // Gives "-" for no profile, otherwise the uuid with whether its settings were read and whether
    // they include IPv4, the facts that decide which editor controls exist.
    const auto editor = [&](const SavedNetworkProfile* profile) {
        if (profile == nullptr) {
            return std::string("-");
        }
        const ConnectionProfileSettings* settings = model.profile_settings(profile->uuid);
        return fmt::format("{}:{}:{}", profile->uuid, settings != nullptr, settings != nullptr && settings->ipv4);
    };
    key += "|" + editor(model.policy_profile()) + "|" + editor(model.ipv4_profile());
    return key;
}

std::unique_ptr<vorn_ui::Widget> NetworkPane::build_view()
{
    // Both pointers are cleared first, so a build that does not make the list or the QR code
    // leaves no pointer into the old view.
    qr_ = nullptr;
    wifi_list_ = nullptr;
    const NetworkModel& model = *model_;
    std::vector<WidgetBox> cards;
    // The section's actions are asked for on every build, the loading one too, so an action the contract lost is
    // found at once.
    const auto bindings = section_bindings();
    if (model.loading()) {
        // Returns with both pointers null, so show_networks and show_qr do nothing until a full
        // build.
        cards.push_back(ph::caption(loading_caption));
        return std::make_unique<Column>(ph::section_stack(std::move(cards)));
    }
    // Without NetworkManager: one sentence at the top (the base's notice, service_notice), and no control that would
    // act on it; the same controls go when it did not answer the first reading (the status says so).
    CardInput input{.model = model,
                    .state = model.state(),
                    .bindings = bindings,
                    .can_act = model.machine_read(),
                    .wifi_list = [this] { return wifi_list(); },
                    .change_notice = [this](std::string_view id) { return change_notice(id); }};
    for (const CardBuilder build : page_cards) {
        // Cards returning null, such as mobile_card without a modem, are left out.
        if (WidgetBox built = build(input)) {
            cards.push_back(std::move(built));
        }
    }
    // hotspot_card may have left a pointer to its QR widget in the input.
    qr_ = input.qr;
    if (qr_ != nullptr) {
        // The inputs the code was drawn from are remembered, so show_qr can tell when they
        // changed.
        qr_version_ = model.hotspot_password()->version();
        qr_name_ = model.hotspot_name();
        qr_band_ = model.hotspot_band();
    }
    return std::make_unique<Column>(ph::section_stack(std::move(cards)));
}

std::unique_ptr<vorn_ui::Widget> NetworkPane::wifi_list()
{
    // The rows are copied from the model, and the list's callbacks read these copies by index.
    wifi_rows_ = listed_networks(model_->state());
    wifi_open_ = model_->expanded();
    // Every callback captures this, so the list must not outlive the pane; row ids come from
    // id_part of the ssid, which listed_networks made unique.
    auto list =
        vorn_ui::LazyList("network.wifi.networks",
                          {.count = [this] { return wifi_rows_.size(); },
                           .id = [this](std::size_t i) { return id_part(wifi_rows_[i].ssid); },
                           .make = [this](std::size_t i) { return wifi_row(i); },
                           .update = [this](std::size_t i, vorn_ui::Widget& row) { return show_wifi_row(i, row); },
                           .text = [this](std::size_t i) { return wifi_row_text(wifi_rows_[i]); },
                           .index_of = {}})
            .with_label("Wi-Fi networks")
            .with_row_height(36.0f)
            .with_spacing(ph::kCompactSpacing)
            .boxed();
    // The cast holds because the box was just built from a LazyList; the pointer lives as long as
    // the view owns the list.
    wifi_list_ = static_cast<vorn_ui::LazyList*>(list.get());
    return list;
}

std::unique_ptr<vorn_ui::Widget> NetworkPane::wifi_row(std::size_t index)
{
    const WifiNetwork& network = wifi_rows_[index];
    // The row is open when its ssid is the one the model last had expanded.
    const bool open = wifi_open_ == network.ssid;
    auto row = std::make_unique<Column>(Column().with_spacing(ph::kCompactSpacing));
    // The signal bars and the padlock are drawn, not taken from a font, and say in words what they show.
    row->push_child(
        Row()
            .with_spacing(8.0f)
            .push(vorn_ui::IconWidget(vorn_ui::icons::signal_bars(signal_level(network)))
                      .with_size(18.0f)
                      .with_accessible_label(std::string(signal_words(network))))
            .push(vorn_ui::IconWidget(network.open() ? vorn_ui::Icon::LockOpen : vorn_ui::Icon::Lock)
                      .with_size(16.0f)
                      .with_accessible_label(network.open() ? "Open" : "Secured"))
            .push(Text(network.ssid).with_size(ph::kBodyText).with_label(text_id("network", id_part(network.ssid))))
            .push(Spacer::flexible())
            .push(Button(connect_button_id(network.ssid), std::string(connect_label(network, open)),
                         connect_key(network.ssid))
                      .with_accessible_label(connect_accessible_label(network, open)))
            .boxed());
    // Child 1, the form, starts empty; show_wifi_row fills it for the open row.
    row->push_child(std::make_unique<Column>());  // the open row's password and Join
    (void)show_wifi_row(index, *row);
    return row;
}

bool NetworkPane::show_wifi_row(std::size_t index, vorn_ui::Widget& widget)
{
    const WifiNetwork& network = wifi_rows_[index];
    // The row's parts are found by id and by position; any cast that fails leaves a null, caught
    // by the check below.
    auto* row = dynamic_cast<Column*>(&widget);
    auto* connect = find_control<Button>(widget, connect_button_id(network.ssid));
    auto* label = find_control<Text>(widget, text_id("network", id_part(network.ssid)));
    auto* line = row != nullptr ? dynamic_cast<Row*>(row->child(0)) : nullptr;
    auto* form = row != nullptr ? dynamic_cast<Column*>(row->child(1)) : nullptr;
    auto* signal = line != nullptr ? dynamic_cast<vorn_ui::IconWidget*>(line->child(0)) : nullptr;
    auto* lock = line != nullptr ? dynamic_cast<vorn_ui::IconWidget*>(line->child(1)) : nullptr;
    if (connect == nullptr || label == nullptr || form == nullptr || signal == nullptr || lock == nullptr) {
        return false;  // another network's row: its controls have other ids
    }
    // Uses the pane's copy, the same one wifi_row used, so a row made and a row updated agree.
    const bool open = wifi_open_ == network.ssid;
    // The text is set only when it differs, avoiding needless changes to the widget.
    if (label->text() != network.ssid) {
        label->set_text(network.ssid);
    }
    // Icons and their spoken words are set on every update, since signal and security can change
    // without the row's id changing.
    signal->set_icon(vorn_ui::icons::signal_bars(signal_level(network)));
    signal->set_accessible_label(std::string(signal_words(network)));
    lock->set_icon(network.open() ? vorn_ui::Icon::LockOpen : vorn_ui::Icon::Lock);
    lock->set_accessible_label(network.open() ? "Open" : "Secured");
    // The caption, too, is only replaced when it differs.
    if (const std::string_view caption = connect_label(network, open); connect->caption() != caption) {
        connect->set_caption(std::string(caption));
    }
    connect->set_accessible_label(connect_accessible_label(network, open));
    // The form is rebuilt only when the open state flips, so an open field keeps its widget and
    // what is being typed.
    if (open != (form->child_count() > 0)) {
        form->clear_children();
        if (open) {
            // A fresh field starts from the network's password buffer, so text typed before a
            // rebuild is kept.
            auto field =
                secret_input(password_field_id(network.ssid), model_->password_buffer(network.ssid), "Password")
                    .with_label(fmt::format("Password for {}", network.ssid));
            // The password field sits next to its Join button, with a trailing spacer holding both
            // at the start of the line.
            form->push_child(Row()
                                 .with_spacing(8.0f)
                                 .push(std::move(field).with_width(320.0f).boxed())
                                 .push(Button(join_button_id(network.ssid), "Join", join_key(network.ssid))
                                           .with_accessible_label(fmt::format("Join {}", network.ssid)))
                                 .push(Spacer::flexible())
                                 .boxed());
        }
    }
    return true;
}

bool NetworkPane::show_networks()
{
    // No list was built (loading, Wi-Fi off or nothing can act), so there are no rows to update.
    if (wifi_list_ == nullptr) {
        return false;
    }
    std::vector<WifiNetwork> listed = listed_networks(model_->state());
    // Same networks and same open row: nothing to tell the list.
    if (listed == wifi_rows_ && model_->expanded() == wifi_open_) {
        return false;
    }
    wifi_rows_ = std::move(listed);
    wifi_open_ = model_->expanded();
    // The copies are replaced before the list hears that its rows changed, so its callbacks read
    // the new ones.
    wifi_list_->rows_changed();
    return true;
}

bool NetworkPane::show_values()
{
    const NetworkModel& model = *model_;
    // While loading, the page has only its caption, so there is nothing to update.
    if (model.loading()) {
        return false;
    }
    const NetworkSnapshot& state = model.state();
    bool changed = false;
    // Each show_text result is ORed in, so one changed text is enough for the method to report a
    // change.
    changed |= show_text(text_id("connectivity"), read_or_unknown(model, connectivity_label(state.connectivity)));
    changed |= show_text(text_id("wifi"), wifi_status_text(model));
    if (const auto& status = model.status_text()) {
        changed |= show_text(text_id("status"), *status);
    }
    // The Wi-Fi list is updated through its own rows, not by text id.
    changed |= show_networks();
    changed |= show_text(text_id("ethernet"), read_or_unknown(model, ethernet_label(state.wired)));
    if (const std::optional<WiredDevice>& wired = state.wired) {
        // These run whenever a wired device exists, whether or not it is enabled.
        changed |= show_text(text_id("interface"), interface_label(*wired));
        changed |= show_text(text_id("ipv4"), wired->ipv4_address.value_or("—"));
    }
    if (const auto& diagnostics = model.diagnostics()) {
        changed |= show_text(text_id("diagnostics", "state"), diagnostics->manager_state);
        changed |= show_text(text_id("diagnostics", "internet"), connectivity_label(diagnostics->connectivity));
        // The capitalized parts match diagnostics_card's labels; an absent value is written as an
        // empty string.
        changed |= show_text(text_id("diagnostics", "Device"), diagnostics->device.value_or(""));
        changed |= show_text(text_id("diagnostics", "Address"), diagnostics->address.value_or(""));
        changed |= show_text(text_id("diagnostics", "Gateway"), diagnostics->gateway.value_or(""));
        changed |= show_text(text_id("diagnostics", "dns"), dns_label(*diagnostics));
        for (std::size_t i = 0; i < diagnostics->notes.size(); ++i) {
            changed |= show_text(text_id("diagnostics", fmt::format("note{}", i)), diagnostics->notes[i]);
        }
    }
    for (const auto& profile : state.profiles) {
        // Profile names are updated by uuid, so a renamed profile keeps its row.
        changed |= show_text(text_id("profile", profile.uuid), profile.name);
    }
    if (const SavedNetworkProfile* shown = model.policy_profile()) {
        changed |= show_text(text_id("policy"), policy_caption(*shown));
    }
    // The choosers' lists are renewed from the snapshot, in the same order the builders used.
    changed |= show_choices(policy_profile_choice_id,
                            choice_labels(profiles_of_type(state, system_ops::network::wifi_profile_type)));
    changed |= show_choices(ipv4_profile_choice_id,
                            choice_labels(profiles_of_type(state, system_ops::network::ethernet_profile_type)));
    changed |= show_choices(mobile_sim_id, sim_labels(state.sims));
    changed |= show_qr();
    changed |= show_text(text_id("hotspot"), read_or_unknown(model, state.radio.hotspot_active ? "Active" : "Off"));
    changed |= show_text(text_id("hotspot", "clients"), fmt::format("{}", state.hotspot_clients.size()));
    // Client signals are updated by position, matching the ids hotspot_card gave the rows.
    for (std::size_t i = 0; i < state.hotspot_clients.size(); ++i) {
        changed |= show_text(text_id("client", fmt::format("{}", i)), client_signal(state.hotspot_clients[i]));
    }
    return changed;
}

bool NetworkPane::show_qr()
{
    const NetworkModel& model = *model_;
    // Nothing to do without a code on the page, or when password version, name and band are all
    // the ones last encoded.
    if (qr_ == nullptr || (qr_version_ == model.hotspot_password()->version() && qr_name_ == model.hotspot_name() &&
                           qr_band_ == model.hotspot_band())) {
        return false;
    }
    const auto config = model.hotspot_configuration();
    if (!config) {
        // A configuration that is no longer complete cannot be encoded, so the code is left as is.
        return false;  // the view is built again without the code
    }
    // A fresh payload is encoded into the existing widget instead of building the view again.
    const system_ops::SecretText payload = config->qr_payload();
    qr_->encode(payload.view());
    // The remembered inputs are updated after encoding, so the same values do not encode twice.
    qr_version_ = model.hotspot_password()->version();
    qr_name_ = model.hotspot_name();
    qr_band_ = model.hotspot_band();
    return true;
}

}  // namespace settings::panes::network
