/*
 * Builds the "Devices & Sync" page from a model that holds the relay configuration, the Continuity
 * policy, the trusted-device fleet, the roaming-settings record and the paired home servers.
 * sync_model feeds the document into the model and flags the frame as changed when the model
 * reports a change of structure. structure_key sums up everything that adds or removes rows, and
 * build_view then assembles the fixed card table, one card per home server and, off the
 * Interactive role, "Device services". Between rebuilds, show_values changes texts, badges and
 * pairing buttons in place through the ids from texts() and the badge pointers that build_view
 * leaves in badges_.
 */
#include "panes/device_mesh/device_mesh_pane.hpp"

#include "panes/device_mesh/mesh_text.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/platform.hpp"
#include "page_helpers/layout.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>

namespace settings::panes::device_mesh {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
using continuity::Capability;
using device_fleet::FleetDeviceRow;
using relay_config::MetricsState;
using relay_config::Role;
using vorn_ui::Button;
using vorn_ui::Dropdown;
using vorn_ui::Row;
using vorn_ui::Spacer;
using vorn_ui::Text;
using vorn_ui::TextInput;
using vorn_ui::Toggle;
using WidgetBox = std::unique_ptr<vorn_ui::Widget>;
using BadgeWidget = vorn_ui::widget::badge::Badge;

namespace {

// ---- Sentences ---------------------------------------------------------------------------------------------------

// A status sentence of "Continue across devices" that says something did not happen.
bool status_failed(std::string_view status)
{
    // A prefix test on the sentence itself. It decides both the caption's colour and urgency at
    // build time and a part of structure_key, so a status that turns from saved to failed rebuilds
    // its caption.
    return status.starts_with("Not saved") || status.starts_with("Configuration could not") ||
           status.starts_with("Could not start pairing");
}

std::string capability_text(const continuity::ContinuityPrivacy& policy, Capability capability, std::string_view target)
{
    const std::string_view description = continuity::capability_description(capability);
    // The target appears only in the Active sentence. For example, Stopped gives "<description>
    // Prepared, but stopped by the master switch." whatever the current target is.
    switch (continuity::capability_state(policy, capability)) {
    case continuity::CapabilityState::Active: return fmt::format("{} Active for {}.", description, target);
    case continuity::CapabilityState::Stopped:
        return fmt::format("{} Prepared, but stopped by the master switch.", description);
    // Off leaves the switch for the sentence below, and so does any state the switch does not
    // name.
    case continuity::CapabilityState::Off: break;
    }
    return fmt::format("{} Off on this device.", description);
}

// kind goes to tone_of_kind. This file uses 0 for Online, Ready and "This device", 1 for Syncing
// and Checking, and 2 for Offline, Removed, Revoked and "Home server".
struct BadgeText {
    std::string label;
    std::uint8_t kind;
};

BadgeText metrics_badge(MetricsState state)
{
    // Ready shares kind 0 with Online. Offline leaves the switch for the last return.
    switch (state) {
    case MetricsState::Online: return {"Online", 0};
    case MetricsState::Syncing: return {"Syncing", 1};
    case MetricsState::Ready: return {"Ready", 0};
    case MetricsState::Offline: break;
    }
    return {"Offline", 2};
}

std::string_view metrics_sentence(MetricsState state)
{
    switch (state) {
    case MetricsState::Online: return "This device is reachable by your other devices.";
    case MetricsState::Syncing: return "Keep this device powered and online while file copies finish.";
    case MetricsState::Ready: return "All selected workspace files are available here.";
    case MetricsState::Offline: break;
    }
    return "The sync service is not currently reachable.";
}

// The badge of a home server's availability sentence.
BadgeText availability_badge(std::string_view sentence)
{
    // The label and the kind are chosen separately. A sentence that starts with "Online" and
    // mentions "Syncing" is labelled "Syncing" but keeps kind 0. A sentence equal to checking
    // gives "Checking" with kind 1, and "Removed" gives "Removed" with kind 2.
    std::string label = "Offline";
    if (sentence.starts_with("Online")) {
        label = sentence.find("Syncing") != std::string_view::npos ? "Syncing" : "Online";
    } else if (sentence == checking || sentence == connecting) {
        label = "Checking";
    } else if (sentence == "Removed") {
        label = "Removed";
    }
    // The first test wins. A sentence that starts with "Online" is kind 0 even when it also
    // contains "Syncing".
    const std::uint8_t kind = sentence.starts_with("Online")                                               ? 0
                              : sentence.find("Syncing") != std::string_view::npos || sentence == checking ? 1
                                                                                                           : 2;
    return {std::move(label), kind};
}

std::string_view role_sentence(const relay_config::RelayConfig& config)
{
    // Interactive and Hybrid have fixed sentences. AlwaysOn leaves the switch and then depends on
    // whether any workspaces are kept and whether the current replication policy is Full.
    switch (config.role) {
    case Role::Interactive: return "Choose Always-on server to make this device your always-on sync home.";
    case Role::Hybrid: return "Workspace updates stay available to your other devices while this device is awake.";
    case Role::AlwaysOn: break;
    }
    if (config.workspaces.empty()) {
        return "Workspaces added to this device stay available around the clock.";
    }
    if (current_policy(config) == relay_config::ReplicationPolicy::Full) {
        return "Open workspaces, app progress, and full file copies stay available from this device.";
    }
    return "Open workspaces and app progress stay available from this device around the clock.";
}

std::string revision_text(const config_sections::roaming_provenance::Revision& revision)
{
    // For example, a source shown as "Laptop" at revision 12 reads "Laptop · revision 12".
    return fmt::format("{} · revision {}", shown_label(revision.source), revision.revision);
}

std::string decision_text(const config_sections::roaming_provenance::Decision& decision)
{
    // With nothing differing, only the winner is named. Otherwise at most three differing sources
    // are listed and the rest are counted: five give "Resolved to …; differs from A, B, C and 2
    // more".
    if (decision.differing.empty()) {
        return fmt::format("From {}", revision_text(decision.winner));
    }
    std::string sources;
    const std::size_t named = std::min<std::size_t>(decision.differing.size(), 3);
    for (std::size_t i = 0; i < named; ++i) {
        sources += (i == 0 ? "" : ", ") + shown_label(decision.differing[i].source);
    }
    const std::string more = decision.differing.size() > named
                                 ? fmt::format(" and {} more", decision.differing.size() - named)
                                 : std::string();
    return fmt::format("Resolved to {}; differs from {}{}", revision_text(decision.winner), sources, more);
}

// The first trusted device that is neither this device nor revoked, and this device's row.
const FleetDeviceRow* current_target(const std::vector<FleetDeviceRow>& rows)
{
    // Searches in fleet order. For rows [this device, a revoked phone, a tablet] the tablet is
    // found. The pointer goes into rows and lasts only as long as that vector stays unchanged.
    const auto found = std::ranges::find_if(rows, [](const FleetDeviceRow& r) { return !r.this_device && !r.revoked; });
    return found == rows.end() ? nullptr : &*found;
}
const FleetDeviceRow* this_device(const std::vector<FleetDeviceRow>& rows)
{
    // A revoked row for this device is skipped, so the route then says this source is not in the
    // fleet.
    const auto found = std::ranges::find_if(rows, [](const FleetDeviceRow& r) { return r.this_device && !r.revoked; });
    return found == rows.end() ? nullptr : &*found;
}

std::string pairing_caption(const DeviceMeshModel& model, bool personal)
{
    // One pairing runs at a time for both cards, and pairing_personal says which card it belongs
    // to. Running is checked before a waiting candidate, and the other card keeps its default
    // caption meanwhile.
    if (model.pairing_running() && model.pairing_personal() == personal) {
        return "Pairing…";
    }
    if (const auto& candidate = model.candidate(); candidate && model.pairing_personal() == personal) {
        return fmt::format("Approve {} · {}", candidate->label, candidate->verification_code);
    }
    return personal ? "Add device" : "Pair home server";
}

// The pairing sentence shows in the card of the kind of device being paired, below its button.
bool personal_status_shown(const DeviceMeshModel& model)
{
    // Both tests read pairing_personal, so at most one card shows the status at a time, and
    // neither card shows it while it is empty.
    return model.pairing_personal() && !model.pairing_status().empty();
}

bool home_status_shown(const DeviceMeshModel& model)
{
    return !model.pairing_personal() && !model.pairing_status().empty();
}

// ---- Widgets -----------------------------------------------------------------------------------------------------

// A caption that assistive tools hear as it appears and whenever it changes: a failure at once and in the danger
// colour, anything else when they are free.
WidgetBox said_caption(std::string_view text, std::string_view id, bool failure)
{
    // The id becomes the widget's label, which is what lets show_values rewrite this caption in
    // place without a rebuild.
    return Text(std::string(text))
        .with_size(ph::kCaptionText)
        .caption()
        .with_color(failure ? vorn_ui::TextColor::Danger : vorn_ui::TextColor::Secondary)
        .announced(failure ? vorn_ui::access_live::assertive : vorn_ui::access_live::polite)
        .with_label(std::string(id))
        .boxed();
}

// A value row whose label is identified, so that a log row can change in place.
WidgetBox log_row(std::string_view label, std::string_view id)
{
    // Only the left text carries the id and changes in place. The right-hand text is the same
    // fixed phrase on every log row.
    return Row()
        .push(Text(std::string(label)).with_size(ph::kBodyText).with_label(std::string(id)))
        .push(Spacer::flexible())
        .push(Text("Local policy change").with_size(ph::kBodyText))
        .boxed();
}

WidgetBox toggle(std::string_view id, std::string_view label, std::optional<vorn_actions::ActionBinding<bool>> binding,
                 std::string_view key = {})
{
    // The document key falls back to the control id. Synced workspaces pass a key of their own so
    // that repeated rows share one key.
    const std::string doc_key(key.empty() ? id : key);
    auto control = Toggle(std::string(id), doc_key).with_id(std::string(id)).with_label(std::string(label));
    if (binding) {
        // The binding is moved into the toggle, which then carries out the switch through the
        // section's action.
        control = std::move(control).on_action(std::move(*binding));
    } else {
        // A row of an object the published tree has not seen yet (a workspace opened since its last reading): the
        // switch could not be carried out, so it waits, disabled, until the snapshot publishes the object and the
        // view is built again with its action.
        control = std::move(control).with_enabled(false);
    }
    return std::move(control).boxed();
}

// A button that writes true at its key; its id is the key without ".edit".
WidgetBox press_button(const std::string& key, std::string caption, std::string_view subject = {},
                       std::uint8_t style = vorn_ui::button_style::standard, bool enabled = true)
{
    // The button's id comes from control_of(key), and pressing it writes true at key itself.
    return Button(control_of(key), std::move(caption), key)
        .with_style(style)
        .with_enabled(enabled)
        .with_accessible_description(std::string(subject))
        .boxed();
}

WidgetBox button_row(std::vector<WidgetBox> buttons)
{
    // Buttons sit 8 units apart, and the trailing flexible spacer keeps them at the start of the
    // row.
    Row row;
    row = std::move(row).with_spacing(8.0f);
    for (auto& button : buttons) {
        row = std::move(row).push(std::move(button));
    }
    return std::move(row).push(Spacer::flexible()).boxed();
}

std::string text_at(const std::vector<std::pair<std::string, std::string>>& texts, std::string_view id)
{
    // A linear search by id. The first match wins, and an unknown id gives an empty string, so the
    // row then shows nothing.
    const auto found = std::ranges::find(texts, id, &std::pair<std::string, std::string>::first);
    return found == texts.end() ? std::string() : found->second;
}

// ---- Cards ----------------------------------------------------------------------------------------------------------

// A home server's name field as the view being replaced had it: its text and where its caret and selection were.
struct NameFieldPlace {
    // The text the field held, so the rebuilt field starts with what the user has typed so far.
    std::string text;
    // anchor and caret are the two ends of the selection, passed back to select() on the new
    // field; equal values mean there is no selection, only a caret.
    std::size_t anchor = 0;
    std::size_t caret = 0;
};

// What the cards' rows are built from: the model, the texts changed in place, the section's bindings, where the
// view keeps its badges, and the name fields of the view it replaces (by document key).
struct MeshCardInputs {
    const DeviceMeshModel& model;
    const std::string& status;  // the status sentence as the page shows it
    const relay_config::RelayConfig& relay;
    const continuity::ContinuityPrivacy& policy;
    const std::vector<FleetDeviceRow>& fleet;
    const std::vector<std::pair<std::string, std::string>>& shown;
    const cat::SectionBindings& bindings;
    // Raw pointers to badges owned by the tree being built. They are valid only until the next
    // build_view clears the map and builds again.
    std::map<std::string, BadgeWidget*, std::less<>>& badges;
    // Keyed by home_peer_key(node id, "name"). Only fields that existed in the previous view
    // appear here.
    const std::map<std::string, NameFieldPlace>& name_fields;

    // A shorthand for looking up text_id(part) among the texts computed for this build.
    [[nodiscard]] std::string text(std::string_view part) const { return text_at(shown, text_id(part)); }
};

// The rows of "Continue across devices".
std::vector<WidgetBox> continue_across_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    rows.push_back(ph::value_row("Workspace and app activity", "Sync automatically"));
    rows.push_back(
        ph::caption("Pick up your open workspaces, app tabs, reading position, and playback on any "
                    "device signed in as you."));
    WidgetBox files;
    // With no kept workspaces the Files row is a plain value with no dropdown. structure_key
    // carries workspaces.empty(), so this choice flips only through a rebuild.
    if (in.relay.workspaces.empty()) {
        files = ph::value_row("Files", "Download when opened");
    } else {
        // The placeholder shows the current policy's label. The "replication" binding is required
        // in build_view, so it is published even when this branch does not run.
        auto replication = Dropdown(std::string(replication_id), {policy_options.begin(), policy_options.end()})
                               .with_key(std::string(replication_id))
                               .with_placeholder(std::string(policy_label(current_policy(in.relay))))
                               .with_label("Files")
                               .on_action(in.bindings.choice("replication"));
        files = ph::setting_row_described_fixed("Files", in.text("files"), text_id("files"),
                                                std::move(replication).boxed());
    }
    rows.push_back(std::move(files));
    // How the configuration was read, and how the latest change was saved, whichever control it came from.
    if (status_shown_with_changes(in.status)) {
        rows.push_back(said_caption(in.text("status"), text_id("status"), status_failed(in.status)));
    }
    // The role dropdown is always present, unlike the Files dropdown.
    auto role = Dropdown(std::string(role_id), {role_options.begin(), role_options.end()})
                    .with_key(std::string(role_id))
                    .with_placeholder(std::string(role_label(in.relay.role)))
                    .with_label("This device")
                    .on_action(in.bindings.choice("role"));
    rows.push_back(ph::setting_row_described_fixed("This device",
                                                   "Use it normally, sync while it is awake, or make it the "
                                                   "always-on home for your workspaces and files.",
                                                   std::move(role).boxed()));
    return rows;
}

// The rows of "Continuity privacy".
std::vector<WidgetBox> continuity_privacy_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    rows.push_back(ph::setting_row_described_fixed(
        "Allow Continuity from this device",
        "Master device-local kill switch. Turning it off stops every facet immediately without forgetting individual "
        "choices.",
        toggle(continuity_master_id, "Allow Continuity from this device", in.bindings.toggle("continuity-enabled"))));
    // The action name is "continuity-" plus the capability id with underscores turned into
    // hyphens: an id "a_b" becomes "continuity-a-b". The description text id keeps the underscore
    // form.
    for (const Capability capability : continuity::all_capabilities) {
        const std::string id(continuity::capability_id(capability));
        std::string action = "continuity-" + id;
        std::ranges::replace(action, '_', '-');
        const std::string description_id = text_id("continuity." + id);
        rows.push_back(ph::setting_row_described_fixed(
            continuity::capability_label(capability), text_at(in.shown, description_id), description_id,
            toggle(continuity_id(id), continuity::capability_label(capability), in.bindings.toggle(action))));
    }
    rows.push_back(
        ph::caption("These hardware and privacy choices stay on this device. They are not copied by "
                    "settings sync."));
    // Present only while the model holds a save error. It is always announced assertively and
    // shown in the danger colour.
    if (in.model.continuity_save_error()) {
        rows.push_back(said_caption(in.text("continuity_error"), text_id("continuity_error"), true));
    }
    return rows;
}

// The rows of "Current Continuity route".
std::vector<WidgetBox> continuity_route_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    rows.push_back(ph::setting_row_described_fixed(
        "Current target", in.text("route.target_description"), text_id("route.target_description"),
        Text(in.text("route.target")).with_size(ph::kBodyText).with_label(text_id("route.target")).boxed()));
    rows.push_back(ph::value_row("Source", in.text("route.source"), text_id("route.source")));
    // This caption depends on whether a target exists, which structure_key records, so it appears
    // and disappears through a rebuild.
    if (current_target(in.fleet) == nullptr) {
        rows.push_back(
            ph::caption("No capability can become active until another non-revoked certified device "
                        "is available."));
    }
    return rows;
}

// The rows of "Roaming settings & Wi-Fi".
std::vector<WidgetBox> roaming_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    const auto& roaming = in.model.roaming();
    // Three cases: no record published (empty optional), a record with nothing roaming, or one row
    // per setting and per Wi-Fi profile. The rows' positional ids match those that texts()
    // produces.
    if (!roaming) {
        rows.push_back(ph::caption("No roaming settings decision has been published on this device yet."));
    } else if (roaming->empty()) {
        rows.push_back(ph::caption("No personal settings or saved Wi-Fi profiles are roaming."));
    } else {
        for (std::size_t i = 0; i < roaming->settings.size(); ++i) {
            const std::string id = text_id(fmt::format("roaming.{}", i));
            rows.push_back(ph::value_row(shown_label(roaming->settings[i].name), text_at(in.shown, id), id));
        }
        for (std::size_t i = 0; i < roaming->wifi_profiles.size(); ++i) {
            const std::string id = text_id(fmt::format("wifi.{}", i));
            rows.push_back(ph::value_row(fmt::format("Wi-Fi · {}", shown_label(roaming->wifi_profiles[i].name)),
                                         text_at(in.shown, id), id));
        }
    }
    // The error caption can appear alongside any of the three cases above.
    if (const auto& error = in.model.roaming_error()) {
        rows.push_back(ph::caption(*error, text_id("roaming_error")));
    }
    rows.push_back(
        ph::caption("Settings conflicts use the newest certified revision, then the device identity as "
                    "a stable tie-break. Wi-Fi rows contain only profile metadata; passwords and "
                    "sealed envelopes never enter Settings."));
    return rows;
}

// The rows of "Recent Continuity activity".
std::vector<WidgetBox> continuity_activity_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    // Rows are indexed "log.i" like texts(). structure_key carries the audit size, so a new entry
    // rebuilds the card.
    if (in.policy.audit.empty()) {
        rows.push_back(ph::caption("No local Continuity control changes have been recorded yet."));
    } else {
        rows.push_back(
            ph::caption("Only the latest 24 control changes stay on this device. Clipboard data, "
                        "notification text, file names, session credentials, addresses, and input "
                        "payloads are never logged."));
        for (std::size_t i = 0; i < in.policy.audit.size(); ++i) {
            const std::string id = text_id(fmt::format("log.{}", i));
            rows.push_back(log_row(text_at(in.shown, id), id));
        }
    }
    return rows;
}

// The rows of "Add a personal device".
std::vector<WidgetBox> personal_pairing_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    // Disabled while any pairing runs. show_values keeps this caption and enabled state up to date
    // in place.
    rows.push_back(
        button_row(ph::widgets(press_button(std::string(approve_personal_key), pairing_caption(in.model, true), {},
                                            vorn_ui::button_style::primary, !in.model.pairing_running()))));
    rows.push_back(
        ph::caption("On the new device, choose Use my existing Vorn identity. Compare the nearby "
                    "six-digit code, then approve it here. Your open workspaces and trusted home peers "
                    "appear automatically."));
    // The status shows here only when the pairing in progress is for a personal device.
    if (personal_status_shown(in.model)) {
        rows.push_back(ph::caption(in.model.pairing_status(), text_id("pairing.personal")));
    }
    return rows;
}

// The rows of "Your trusted devices".
std::vector<WidgetBox> trusted_device_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    // Outside a confirmation the checks run in order: this device, then revoked, then home server.
    // Only a plain personal device gets a Decommission button.
    for (const auto& row : in.fleet) {
        const std::string hex = device_certs::key_hex(row.device_key);
        const std::string label = shown_label(row.label);
        const std::string description = fmt::format("Identity fingerprint · {}", row.fingerprint);
        if (!in.model.confirming_revocation(row.device_key)) {
            WidgetBox control;
            if (row.this_device) {
                control = ph::badge_with_value("This device", 0);
            } else if (row.revoked) {
                control = ph::badge_with_value("Revoked", 2);
            } else if (row.host) {
                control = ph::badge_with_value("Home server", 2);
            } else {
                // Decommission and "Revoke access" write the same revoke key; which one is shown
                // depends only on confirming_revocation for this row.
                control = press_button(personal_device_key(hex, "revoke"), "Decommission", label);
            }
            rows.push_back(ph::setting_row_described_fixed(label, description, std::move(control)));
            continue;
        }
        // While revocation is being confirmed the row expands into four rows: the revoke button,
        // the reason, Cancel and the warning.
        rows.push_back(ph::setting_row_described_fixed(
            label, description,
            press_button(personal_device_key(hex, "revoke"), "Revoke access", label, vorn_ui::button_style::destructive,
                         !row.this_device && !row.revoked)));
        const std::string reason_key = personal_device_key(hex, "reason");
        // The reason dropdown starts with "Retired" as its placeholder, and its key is per device.
        auto reason = Dropdown(reason_key, {"Retired", "Lost", "Stolen", "Compromised"})
                          .with_key(reason_key)
                          .with_placeholder("Retired")
                          .with_label("Why is access ending?");
        rows.push_back(ph::setting_row_described_fixed(
            "Why is access ending?", "This reason is signed into your device history and cannot be changed later.",
            std::move(reason).boxed()));
        rows.push_back(button_row(ph::widgets(press_button(personal_device_key(hex, "cancel"), "Cancel", label))));
        rows.push_back(ph::setting_row_described(
            "Access ends permanently",
            "The device stops receiving and authoring new workspace changes. Data already on it is not remotely "
            "erased; change account passwords too if it is lost or stolen.",
            Spacer::flexible().boxed()));
    }
    // A "Loading…" caption while the fleet list loads. fleet_loading is part of structure_key.
    if (in.model.fleet_loading()) {
        rows.push_back(ph::caption("Loading…"));
    }
    // Always present: texts() fills it with either the error or the hint about identity setup, so
    // only its text changes in place.
    rows.push_back(ph::caption(in.text("fleet_error"), text_id("fleet_error")));
    return rows;
}

// The rows of "Device availability".
std::vector<WidgetBox> availability_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    // The home-peer badge exists only outside the Interactive role. It is registered as "metrics"
    // so that show_values can retone it.
    if (in.relay.role != Role::Interactive) {
        const auto badge = metrics_badge(in.model.metrics_state());
        auto widget = std::make_unique<BadgeWidget>(badge.label, vorn_ui::widget::badge::tone_of_kind(badge.kind));
        in.badges.emplace("metrics", widget.get());
        rows.push_back(
            ph::setting_row_described_fixed("Home peer", in.text("metrics"), text_id("metrics"), std::move(widget)));
    }
    rows.push_back(ph::value_row("Workspaces", in.text("workspaces"), text_id("workspaces")));
    rows.push_back(ph::caption(in.text("role"), text_id("role")));
    return rows;
}

// The rows of "Synced workspaces".
std::vector<WidgetBox> synced_workspace_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    const auto& choices = in.model.workspace_choices();
    if (choices.empty()) {
        rows.push_back(ph::caption("Your workspaces appear here as soon as they are opened."));
    }
    // Counts each id as it comes. An id listed twice gives control ids workspace_id(id) and
    // "<that>.2", both bound to the same key and action.
    std::map<std::uint64_t, std::size_t> listed;  // how often each id came so far
    for (const auto& choice : choices) {
        // A workspace the machine lists twice under one id is one workspace: its switches share its key and action,
        // each with a control id of its own.
        const std::string key = workspace_id(choice.id);
        const std::size_t repeat = ++listed[choice.id];
        const std::string control = repeat == 1 ? key : fmt::format("{}.{}", key, repeat);
        // published_toggle yields no binding while the published tree lacks this workspace;
        // toggle() then disables the switch until a later rebuild.
        auto binding =
            in.bindings.published_toggle(fmt::format("settings.device-mesh-workspace:{}", choice.id), "set-available");
        const std::string name = shown_label(choice.name);
        auto row = ph::setting_row_described_fixed(name, "Keep this workspace available from this device",
                                                   toggle(control, name, binding, key));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The rows of "Home server or NAS".
std::vector<WidgetBox> home_server_rows(const MeshCardInputs& in)
{
    std::vector<WidgetBox> rows;
    rows.push_back(
        ph::caption("Choose Pair home server while your new Vorn server is starting. It receives its "
                    "identity and full-sync setup automatically."));
    // The count row appears only with at least one paired server. structure_key records whether
    // the count is zero.
    if (in.model.home_peer_count() != 0) {
        rows.push_back(ph::value_row("Paired home servers", in.text("home_servers"), text_id("home_servers")));
    }
    rows.push_back(
        button_row(ph::widgets(press_button(std::string(approve_enrollment_key), pairing_caption(in.model, false), {},
                                            vorn_ui::button_style::standard, !in.model.pairing_running()))));
    if (home_status_shown(in.model)) {
        rows.push_back(ph::caption(in.model.pairing_status(), text_id("pairing.home")));
    }
    return rows;
}

// The card of one paired home server.
WidgetBox home_peer_card(const MeshCardInputs& in, const home_peers::HomePeerRegistration& peer)
{
    const std::string& id = peer.device_node_id;
    const std::string label = shown_label(peer.label);
    std::vector<WidgetBox> rows;
    const std::string name_key = home_peer_key(id, "name");
    // The field writes to the document at its own key as the user types.
    auto field = TextInput(name_key).with_change_path(name_key).with_placeholder(label).with_label("Name");
    // When the previous view had this field, its text and selection carry over, so a rebuild in
    // mid-typing does not reset the caret.
    if (const auto kept = in.name_fields.find(name_key); kept != in.name_fields.end()) {
        // Built again while the user types (the sentence below it goes with the first change): the caret stays
        // where the typing goes on.
        field = std::move(field).with_initial_value(kept->second.text);
        field.select(kept->second.anchor, kept->second.caret);
    }
    WidgetBox name_row = ph::setting_row_described_fixed("Name", "Name this home server", std::move(field).boxed());
    // The refusal text comes from texts() under "rename.<id>", which exists only while
    // rename_refusal holds.
    if (in.model.rename_refusal(id)) {
        // Why "Apply name" did not take the name, below the field it is about.
        const std::string refusal_id = text_id("rename." + id);
        name_row =
            ph::with_notice(std::move(name_row), text_at(in.shown, refusal_id), refusal_id, ph::NoticeKind::Failure);
    }
    rows.push_back(std::move(name_row));
    rows.push_back(ph::setting_row_described_fixed("Apply name", "Updates the authenticated home server",
                                                   press_button(home_peer_key(id, "rename"), "Apply name", label)));
    // The badge is registered under the server's node id, which is the key that show_values later
    // looks up.
    const auto badge = availability_badge(in.model.availability(id));
    auto widget = std::make_unique<BadgeWidget>(badge.label, vorn_ui::widget::badge::tone_of_kind(badge.kind));
    in.badges.emplace(id, widget.get());
    const std::string availability_id = text_id("availability." + id);
    rows.push_back(ph::setting_row_described_fixed("Availability", text_at(in.shown, availability_id), availability_id,
                                                   std::move(widget)));
    // Confirmation changes the remove button's caption, adds a Cancel button and adds the warning
    // row. Each of these is part of structure_key.
    const bool confirming = in.model.confirming_removal(id);
    std::vector<WidgetBox> buttons;
    buttons.push_back(press_button(home_peer_key(id, "remove"), confirming ? "Revoke & remove" : "Remove server", label,
                                   vorn_ui::button_style::destructive));
    if (confirming) {
        buttons.push_back(press_button(home_peer_key(id, "cancel_remove"), "Cancel", label));
    }
    rows.push_back(button_row(std::move(buttons)));
    if (confirming) {
        rows.push_back(ph::setting_row_described(
            "Files are not remotely erased",
            "Revoking stops this server receiving new changes. Make sure another device has any files whose only "
            "full copy is here.",
            Spacer::flexible().boxed()));
    }
    // Each server card is titled with the server's shown label.
    return ph::labelled_card(label, ph::compact_stack(std::move(rows)));
}

// Device services: only a device that is not a personal device offers them.
std::vector<WidgetBox> device_service_rows(const MeshCardInputs& in)
{
    // Each service pairs a control id with its action name. build_view requires the same action
    // names so they are published even when this card is absent.
    struct Service {
        std::string_view title;
        std::string_view description;
        std::string_view id;
        std::string_view action;
    };
    constexpr std::array<Service, 4> services{{
        {"Collaboration and chat relay", "Keep workspace updates and messages moving between devices", inbound_relay_id,
         "inbound-relay"},
        {"Remote-control relay", "Connect remote-control sessions through this device when needed", remote_relay_id,
         "remote-control"},
        {"Serve app backends", "Run compatible app services from this device", app_serving_id, "app-serving"},
        {"Accept distributed jobs", "Run compatible background jobs from this device", compute_id, "compute"},
    }};
    std::vector<WidgetBox> rows;
    rows.reserve(services.size());
    // Every service becomes one described row with a switch bound to its action.
    for (const auto& service : services) {
        rows.push_back(ph::setting_row_described_fixed(
            service.title, service.description, toggle(service.id, service.title, in.bindings.toggle(service.action))));
    }
    return rows;
}

// The cards every view shows, in order; the home servers' cards and "Device services" follow them.
struct MeshCard {
    // title is the card's heading, and rows builds its contents from the shared inputs.
    std::string_view title;
    std::vector<WidgetBox> (*rows)(const MeshCardInputs& in);
};
// The cards of every view, in page order. build_view appends the home-server cards and "Device
// services" after these ten.
const std::array<MeshCard, 10> mesh_cards{{
    {"Continue across devices", continue_across_rows},
    {"Continuity privacy", continuity_privacy_rows},
    {"Current Continuity route", continuity_route_rows},
    {"Roaming settings & Wi-Fi", roaming_rows},
    {"Recent Continuity activity", continuity_activity_rows},
    {"Add a personal device", personal_pairing_rows},
    {"Your trusted devices", trusted_device_rows},
    {"Device availability", availability_rows},
    {"Synced workspaces", synced_workspace_rows},
    {"Home server or NAS", home_server_rows},
}};

}  // namespace

// Registers the page under its id, title and description, and moves the environment into the
// model.
DeviceMeshPane::DeviceMeshPane(MeshEnvironment environment)
    : DevicePane({"devices-sync", "Devices & Sync", "Change device mesh settings"}), model_(std::move(environment))
{}

DeviceMeshPane::~DeviceMeshPane() = default;

void DeviceMeshPane::sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    // When the model reports a change of structure, the context is marked changed so that the
    // frame is looked at again.
    model_.sync(doc);
    if (model_.take_structure_dirty()) {
        ctx.changed = true;
    }
}

std::optional<vorn_ui::Instant> DeviceMeshPane::next_wake_deadline() const
{
    // Takes the earlier of the model's and the view's deadlines. If only one exists it is
    // returned, and if neither exists nothing is.
    const auto own = model_.next_wake_deadline();
    const auto view = PreferencePane::next_wake_deadline();
    if (own && view) {
        return std::min(*own, *view);
    }
    return own ? own : view;
}

std::string DeviceMeshPane::shown_status() const
{
    // The model may already say saved while the user's later edits still wait. The page then shows
    // saving_latest_changes rather than claiming everything is saved.
    if (model_.status() == saved && changes_waiting()) {
        return std::string(saving_latest_changes);
    }
    return model_.status();
}

// Builds the id and text pairs that both build_view and show_values read. Each id here must match
// the one the row builders pass through text_id.
DeviceMeshPane::Texts DeviceMeshPane::texts() const
{
    const auto& relay = model_.relay();
    const auto& policy = model_.continuity();
    const auto& rows = model_.fleet_rows();
    // The target label falls back to no_certified_target and is shared by the capability sentences
    // and the route.
    const FleetDeviceRow* target = current_target(rows);
    const FleetDeviceRow* own = this_device(rows);
    const std::string target_label = target != nullptr ? shown_label(target->label) : std::string(no_certified_target);
    Texts texts;
    // Positional entries ("log.i", "roaming.i", "wifi.i") use the same indices as the rows built
    // from the same vectors.
    texts.emplace_back(text_id("status"), shown_status());
    texts.emplace_back(text_id("continuity_error"), model_.continuity_save_error().value_or(""));
    texts.emplace_back(text_id("files"), std::string(policy_sentence(current_policy(relay))));
    for (const Capability capability : continuity::all_capabilities) {
        texts.emplace_back(text_id(fmt::format("continuity.{}", continuity::capability_id(capability))),
                           capability_text(policy, capability, target_label));
    }
    texts.emplace_back(text_id("route.target"), target_label);
    texts.emplace_back(text_id("route.target_description"),
                       target != nullptr
                           ? fmt::format("Certified by your Vorn identity · fingerprint {}. Private keys and pairing "
                                         "credentials never appear here.",
                                         target->fingerprint)
                           : std::string("Add another personal device to make it an eligible Continuity target."));
    texts.emplace_back(text_id("route.source"),
                       own != nullptr
                           ? fmt::format("{} · certified fingerprint {}", shown_label(own->label), own->fingerprint)
                           : std::string("This source is not yet present in the certified-device fleet."));
    // One entry per audit record, written by continuity::log_row_text.
    for (std::size_t i = 0; i < policy.audit.size(); ++i) {
        texts.emplace_back(text_id(fmt::format("log.{}", i)), continuity::log_row_text(policy.audit[i]));
    }
    // Without a roaming record no positional entries are added, and the row builders show only
    // captions.
    if (const auto& roaming = model_.roaming()) {
        for (std::size_t i = 0; i < roaming->settings.size(); ++i) {
            texts.emplace_back(text_id(fmt::format("roaming.{}", i)), decision_text(roaming->settings[i].decision));
        }
        for (std::size_t i = 0; i < roaming->wifi_profiles.size(); ++i) {
            const auto& profile = roaming->wifi_profiles[i];
            texts.emplace_back(
                text_id(fmt::format("wifi.{}", i)),
                fmt::format("Sealed {} profile. {}", shown_label(profile.kind), decision_text(profile.decision)));
        }
    }
    texts.emplace_back(text_id("roaming_error"), model_.roaming_error().value_or(""));
    texts.emplace_back(text_id("pairing.personal"), model_.pairing_status());
    // One entry per fleet row, keyed by the device key in hex.
    for (const auto& row : rows) {
        texts.emplace_back(text_id("device." + device_certs::key_hex(row.device_key)), shown_label(row.label));
    }
    const std::optional<std::string>& fleet_error = model_.fleet_error();
    // The fleet_error entry always exists: either the error behind a prefix or the hint shown
    // until identity setup completes.
    texts.emplace_back(text_id("fleet_error"),
                       fleet_error ? fmt::format("Device list unavailable: {}", *fleet_error)
                                   : std::string("This device appears here after identity setup completes."));
    texts.emplace_back(text_id("metrics"), std::string(metrics_sentence(model_.metrics_state())));
    texts.emplace_back(text_id("workspaces"), std::to_string(relay.workspaces.size()));
    texts.emplace_back(text_id("role"), std::string(role_sentence(relay)));
    texts.emplace_back(text_id("home_servers"), std::to_string(model_.home_peer_count()));
    texts.emplace_back(text_id("pairing.home"), model_.pairing_status());
    // Availability is set per server. A rename entry is added only when that server has a refused
    // name.
    for (const auto& peer : model_.home_peers()) {
        texts.emplace_back(text_id("availability." + peer.device_node_id), model_.availability(peer.device_node_id));
        if (auto refusal = model_.rename_refusal(peer.device_node_id)) {
            texts.emplace_back(text_id("rename." + peer.device_node_id), std::move(*refusal));
        }
    }
    return texts;
}

// Rows come and go with: the kept workspaces (the Files row), the status sentence of "Continue across devices"
// (and whether it says a failure, in its colour), the Continuity save error, a personal device, the log, the pairing
// lines, the roaming record, the workspaces offered, the trusted devices and their confirmations, and the home
// servers with their confirmations and refused names.
std::string DeviceMeshPane::structure_key() const
{
    // Booleans and counts are joined with "|". Names are each ended by the 0x1f unit separator, so
    // ["a","bc"] and ["ab","c"] give different keys. Any difference between two keys means the
    // rows differ.
    const auto& relay = model_.relay();
    const auto& rows = model_.fleet_rows();
    const std::string status = shown_status();
    std::string key =
        fmt::format("{}|{}{}|{}|{}|{}|{}{}|{}{}|", relay.workspaces.empty(), status_shown_with_changes(status),
                    status_failed(status), model_.continuity_save_error().has_value(), relay.role == Role::Interactive,
                    model_.continuity().audit.size(), current_target(rows) != nullptr, this_device(rows) != nullptr,
                    personal_status_shown(model_), home_status_shown(model_));
    if (const auto& roaming = model_.roaming()) {
        for (const auto& setting : roaming->settings) {
            key += setting.name + "\x1f";
        }
        key += "|";
        for (const auto& profile : roaming->wifi_profiles) {
            key += profile.name + "\x1f";
        }
    } else {
        // Without a record, the key still tells an error apart from nothing published, because the
        // roaming card shows different captions for the two.
        key += model_.roaming_error() ? "error" : "none";
    }
    // The workspaces offered, and the snapshot's reading of them: a workspace's switch takes its action from the
    // published tree, so a reading that publishes a workspace builds its row again.
    key += fmt::format("|{}|", cat::current_platform()->part_version(cat::MachinePart::Workspaces));
    for (const auto& choice : model_.workspace_choices()) {
        key += fmt::format("{}:{}\x1f", choice.id, choice.name);
    }
    key += fmt::format("|{}{}|", model_.fleet_loading(), model_.fleet_error().has_value());
    for (const auto& row : rows) {
        // Each fleet row adds its key, its flags and whether its revocation is being confirmed,
        // because each of these changes that row's controls.
        key += fmt::format("{}{}{}{}{}\x1f", device_certs::key_hex(row.device_key), row.this_device, row.revoked,
                           row.host, model_.confirming_revocation(row.device_key));
    }
    key += fmt::format("|{}|", model_.home_peer_count() == 0);
    // Each server adds its id, label, confirmation and refusal state. The label is included
    // because it titles the card and the placeholder.
    for (const auto& peer : model_.home_peers()) {
        key += fmt::format("{}:{}:{}:{}\x1f", peer.device_node_id, shown_label(peer.label),
                           model_.confirming_removal(peer.device_node_id),
                           model_.rename_refusal(peer.device_node_id).has_value());
    }
    return key;
}

bool DeviceMeshPane::show_values()
{
    // show_text is called before the ||, so every text is updated even after changed has become
    // true.
    bool changed = false;
    for (const auto& [id, text] : texts()) {
        changed = show_text(id, text) || changed;
    }
    // Ids with no registered badge are skipped, such as "metrics" under the Interactive role. A
    // badge is changed only when its label or tone differs.
    const auto set_badge = [&](std::string_view id, const BadgeText& badge) {
        const auto found = badges_.find(id);
        if (found == badges_.end()) {
            return;
        }
        const vorn_ui::Tone tone = vorn_ui::widget::badge::tone_of_kind(badge.kind);
        if (found->second->text() != badge.label || found->second->tone() != tone) {
            found->second->set_text(badge.label);
            found->second->set_tone(tone);
            changed = true;
        }
    };
    set_badge("metrics", metrics_badge(model_.metrics_state()));
    for (const auto& peer : model_.home_peers()) {
        set_badge(peer.device_node_id, availability_badge(model_.availability(peer.device_node_id)));
    }
    // Both pairing buttons follow the shared pairing state. is_enabled() equal to
    // pairing_running() means the button's enabled state is out of date.
    for (const auto& [id, personal] : {std::pair{approve_personal_id, true}, std::pair{approve_enrollment_id, false}}) {
        if (auto* button = control<Button>(id)) {
            const std::string caption = pairing_caption(model_, personal);
            if (button->caption() != caption || button->is_enabled() == model_.pairing_running()) {
                button->set_caption(caption);
                button->set_enabled(!model_.pairing_running());
                changed = true;
            }
        }
    }
    return changed;
}

std::unique_ptr<vorn_ui::Widget> DeviceMeshPane::build_view()
{
    // The pointers belong to the tree being replaced, so they are dropped before new badges
    // register.
    badges_.clear();
    const Texts shown = texts();
    // One section for the whole view; the role, replication and service controls a machine may not show must still
    // be published.
    const cat::SectionBindings bindings = cat::devices_sync_bindings();
    // Requires actions whose controls may not be built in this view, so that the section still
    // publishes them.
    for (const std::string_view id :
         {"role", "replication", "inbound-relay", "remote-control", "app-serving", "compute"}) {
        bindings.require(id);
    }
    const std::string status = shown_status();
    // The view being replaced still stands: its name fields have written what they took into the document.
    std::map<std::string, NameFieldPlace> name_fields;
    // The positions are read from the controls of the still-standing view, before the new tree
    // replaces it.
    for (const auto& peer : model_.home_peers()) {
        const std::string key = home_peer_key(peer.device_node_id, "name");
        if (const auto* field = control<TextInput>(key)) {
            name_fields.emplace(key, NameFieldPlace{std::string(field->text()), field->anchor(), field->caret()});
        }
    }
    // Every member refers to locals or to the model, so these inputs are valid only during this
    // build.
    const MeshCardInputs in{
        .model = model_,
        .status = status,
        .relay = model_.relay(),
        .policy = model_.continuity(),
        .fleet = model_.fleet_rows(),
        .shown = shown,
        .bindings = bindings,
        .badges = badges_,
        .name_fields = name_fields,
    };
    std::vector<WidgetBox> cards;
    // Room for the ten fixed cards, one card per server and the optional "Device services" card.
    cards.reserve(mesh_cards.size() + model_.home_peers().size() + 1);
    for (const MeshCard& card : mesh_cards) {
        cards.push_back(ph::labelled_card(card.title, ph::compact_stack(card.rows(in))));
    }
    for (const auto& peer : model_.home_peers()) {
        cards.push_back(home_peer_card(in, peer));
    }
    // Matches availability_rows: services appear only when the role is not Interactive.
    if (in.relay.role != Role::Interactive) {
        cards.push_back(ph::labelled_card("Device services", ph::compact_stack(device_service_rows(in))));
    }
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

// Creates a pane with a default environment and gives it the operation request and status cells
// before handing it over as a plain widget.
std::unique_ptr<vorn_ui::Widget> boxed_device_mesh_pane(operations::DeviceMeshRequestCell requests,
                                                        operations::OperationStatusCell status)
{
    auto pane = std::make_unique<DeviceMeshPane>();
    pane->share_operation_cells(std::move(requests), std::move(status));
    return pane;
}

}  // namespace settings::panes::device_mesh
