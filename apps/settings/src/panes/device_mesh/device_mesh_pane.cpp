#include "panes/device_mesh/device_mesh_pane.hpp"

#include "panes/device_mesh/mesh_text.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace settings::panes::device_mesh {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
using continuity::Capability;
using relay_config::MetricsState;
using relay_config::Role;
using vorn_ui::Dropdown;
using vorn_ui::Row;
using vorn_ui::Spacer;
using vorn_ui::Text;
using vorn_ui::Toggle;
using WidgetBox = std::unique_ptr<vorn_ui::Widget>;
using BadgeWidget = vorn_ui::widget::badge::Badge;

namespace {

constexpr std::string_view no_certified_target = "No certified target";

// The status line shows in "Continue across devices" only for what concerns the configuration.
bool status_shown(std::string_view status)
{
    for (const std::string_view start :
         {"Configuration could not", "Not saved", "Saving", "Waiting", "Could not start pairing"}) {
        if (status.starts_with(start)) {
            return true;
        }
    }
    return status == saved;
}

std::string capability_text(const continuity::ContinuityPrivacy& policy, Capability capability,
                            std::string_view target)
{
    const std::string_view description = continuity::capability_description(capability);
    switch (continuity::capability_state(policy, capability)) {
    case continuity::CapabilityState::Active: return fmt::format("{} Active for {}.", description, target);
    case continuity::CapabilityState::Stopped:
        return fmt::format("{} Prepared, but stopped by the master switch.", description);
    case continuity::CapabilityState::Off: break;
    }
    return fmt::format("{} Off on this device.", description);
}

struct MetricsBadge {
    std::string_view label;
    std::uint8_t kind;
    std::string_view sentence;
};

MetricsBadge metrics_badge(MetricsState state)
{
    switch (state) {
    case MetricsState::Online: return {"Online", 0, "This device is reachable by your other devices."};
    case MetricsState::Syncing: return {"Syncing", 1, "Keep this device powered and online while file copies finish."};
    case MetricsState::Ready: return {"Ready", 0, "All selected workspace files are available here."};
    case MetricsState::Offline: break;
    }
    return {"Offline", 2, "The sync service is not currently reachable."};
}

std::string_view role_sentence(const relay_config::RelayConfig& config)
{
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
    return fmt::format("{} · revision {}", revision.source, revision.revision);
}

std::string decision_text(const config_sections::roaming_provenance::Decision& decision)
{
    if (decision.differing.empty()) {
        return fmt::format("From {}", revision_text(decision.winner));
    }
    std::string sources;
    const std::size_t named = std::min<std::size_t>(decision.differing.size(), 3);
    for (std::size_t i = 0; i < named; ++i) {
        sources += (i == 0 ? "" : ", ") + decision.differing[i].source;
    }
    const std::string more = decision.differing.size() > named
                                 ? fmt::format(" and {} more", decision.differing.size() - named)
                                 : std::string();
    return fmt::format("Resolved to {}; differs from {}{}", revision_text(decision.winner), sources, more);
}

// A value row whose label is identified, so that a log row can change in place.
WidgetBox log_row(std::string_view label, std::string_view id)
{
    return Row()
        .push(Text(std::string(label)).with_size(ph::kBodyText).with_label(std::string(id)))
        .push(Spacer::flexible())
        .push(Text("Local policy change").with_size(ph::kBodyText))
        .boxed();
}

WidgetBox toggle(std::string_view id, std::string_view label, std::optional<vorn_actions::ActionBinding<bool>> binding)
{
    auto control = Toggle(std::string(id), std::string(id)).with_id(std::string(id)).with_label(std::string(label));
    if (binding) {
        control = std::move(control).on_action(std::move(*binding));
    }
    return std::move(control).boxed();
}

std::string text_at(const std::vector<std::pair<std::string, std::string>>& texts, std::string_view id)
{
    const auto found = std::ranges::find(texts, id, &std::pair<std::string, std::string>::first);
    return found == texts.end() ? std::string() : found->second;
}

}  // namespace

DeviceMeshPane::DeviceMeshPane(MeshEnvironment environment)
    : PreferencePane({"devices-sync", "Devices & Sync", "Change device mesh settings"}), model_(std::move(environment))
{
}

DeviceMeshPane::~DeviceMeshPane() = default;

void DeviceMeshPane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    model_.sync(doc);
    if (model_.take_structure_dirty()) {
        ctx.changed = true;
    }
    refresh_view(doc, ctx);
}

std::optional<vorn_ui::Instant> DeviceMeshPane::next_wake_deadline() const
{
    const auto own = model_.next_wake_deadline();
    const auto view = PreferencePane::next_wake_deadline();
    if (own && view) {
        return std::min(*own, *view);
    }
    return own ? own : view;
}

DeviceMeshPane::Texts DeviceMeshPane::texts() const
{
    const auto& relay = model_.relay();
    const auto& policy = model_.continuity();
    Texts texts;
    texts.emplace_back(text_id("status"), model_.status());
    texts.emplace_back(text_id("files"), std::string(policy_sentence(current_policy(relay))));
    for (const Capability capability : continuity::all_capabilities) {
        texts.emplace_back(text_id(fmt::format("continuity.{}", continuity::capability_id(capability))),
                           capability_text(policy, capability, no_certified_target));
    }
    texts.emplace_back(text_id("continuity_error"), model_.continuity_save_error().value_or(""));
    for (std::size_t i = 0; i < policy.audit.size(); ++i) {
        texts.emplace_back(text_id(fmt::format("log.{}", i)), continuity::log_row_text(policy.audit[i]));
    }
    if (const auto& roaming = model_.roaming()) {
        for (std::size_t i = 0; i < roaming->settings.size(); ++i) {
            texts.emplace_back(text_id(fmt::format("roaming.{}", i)), decision_text(roaming->settings[i].decision));
        }
        for (std::size_t i = 0; i < roaming->wifi_profiles.size(); ++i) {
            const auto& profile = roaming->wifi_profiles[i];
            texts.emplace_back(text_id(fmt::format("wifi.{}", i)),
                               fmt::format("Sealed {} profile. {}", profile.kind, decision_text(profile.decision)));
        }
    }
    texts.emplace_back(text_id("roaming_error"), model_.roaming_error().value_or(""));
    texts.emplace_back(text_id("metrics"), std::string(metrics_badge(model_.metrics_state()).sentence));
    texts.emplace_back(text_id("workspaces"), std::to_string(relay.workspaces.size()));
    texts.emplace_back(text_id("role"), std::string(role_sentence(relay)));
    return texts;
}

// Rows come and go with: the kept workspaces (the Files row), the status line, a personal device, the save error,
// the log, the roaming record, and the workspaces offered.
std::string DeviceMeshPane::structure_key() const
{
    const auto& relay = model_.relay();
    std::string key = fmt::format("{}|{}|{}|{}|{}|", relay.workspaces.empty(), status_shown(model_.status()),
                                  relay.role == Role::Interactive, model_.continuity_save_error().has_value(),
                                  model_.continuity().audit.size());
    if (const auto& roaming = model_.roaming()) {
        for (const auto& setting : roaming->settings) {
            key += setting.name + "\x1f";
        }
        key += "|";
        for (const auto& profile : roaming->wifi_profiles) {
            key += profile.name + "\x1f";
        }
    } else {
        key += model_.roaming_error() ? "error" : "none";
    }
    key += "|";
    for (const auto& choice : model_.workspace_choices()) {
        key += fmt::format("{}:{}\x1f", choice.id, choice.name);
    }
    return key;
}

bool DeviceMeshPane::show_values()
{
    bool changed = false;
    for (const auto& [id, text] : texts()) {
        changed = show_text(id, text) || changed;
    }
    const auto badge = metrics_badge(model_.metrics_state());
    if (const auto found = badges_.find("metrics"); found != badges_.end()) {
        const vorn_ui::Tone tone = vorn_ui::widget::badge::tone_of_kind(badge.kind);
        if (found->second->text() != badge.label || found->second->tone() != tone) {
            found->second->set_text(std::string(badge.label));
            found->second->set_tone(tone);
            changed = true;
        }
    }
    return changed;
}

std::unique_ptr<vorn_ui::Widget> DeviceMeshPane::build_view()
{
    badges_.clear();
    const auto& relay = model_.relay();
    const auto& policy = model_.continuity();
    const Texts shown = texts();
    const auto text = [&](std::string_view part) { return text_at(shown, text_id(part)); };
    // One section for the whole view.
    const cat::SectionBindings bindings = cat::devices_sync_bindings();
    std::vector<WidgetBox> cards;

    // Continue across devices
    {
        std::vector<WidgetBox> rows;
        rows.push_back(ph::value_row("Workspace and app activity", "Sync automatically"));
        rows.push_back(ph::caption("Pick up your open workspaces, app tabs, reading position, and playback on any "
                                   "device signed in as you."));
        if (relay.workspaces.empty()) {
            rows.push_back(ph::value_row("Files", "Download when opened"));
        } else {
            auto replication = Dropdown(std::string(replication_id), {policy_options.begin(), policy_options.end()})
                                   .with_key(std::string(replication_id))
                                   .with_placeholder(std::string(policy_label(current_policy(relay))))
                                   .with_label("Files")
                                   .on_action(bindings.choice("replication"));
            rows.push_back(ph::setting_row_described_fixed("Files", text("files"), text_id("files"),
                                                           std::move(replication).boxed()));
        }
        if (status_shown(model_.status())) {
            rows.push_back(ph::caption(model_.status(), text_id("status")));
        }
        auto role = Dropdown(std::string(role_id), {role_options.begin(), role_options.end()})
                        .with_key(std::string(role_id))
                        .with_placeholder(std::string(role_label(relay.role)))
                        .with_label("This device")
                        .on_action(bindings.choice("role"));
        rows.push_back(ph::setting_row_described_fixed(
            "This device",
            "Use it normally, sync while it is awake, or make it the always-on home for your workspaces and files.",
            std::move(role).boxed()));
        cards.push_back(ph::labelled_card("Continue across devices", ph::compact_stack(std::move(rows))));
    }

    // Continuity privacy
    {
        std::vector<WidgetBox> rows;
        rows.push_back(ph::setting_row_described_fixed(
            "Allow Continuity from this device",
            "Master device-local kill switch. Turning it off stops every facet immediately without forgetting "
            "individual choices.",
            toggle(continuity_master_id, "Allow Continuity from this device", bindings.toggle("continuity-enabled"))));
        for (const Capability capability : continuity::all_capabilities) {
            const std::string id(continuity::capability_id(capability));
            std::string action = "continuity-" + id;
            std::ranges::replace(action, '_', '-');
            const std::string description_id = text_id("continuity." + id);
            rows.push_back(ph::setting_row_described_fixed(
                continuity::capability_label(capability), text_at(shown, description_id), description_id,
                toggle(continuity_id(id), continuity::capability_label(capability), bindings.toggle(action))));
        }
        rows.push_back(ph::caption("These hardware and privacy choices stay on this device. They are not copied by "
                                   "settings sync."));
        if (const auto& error = model_.continuity_save_error()) {
            rows.push_back(ph::caption(*error, text_id("continuity_error")));
        }
        cards.push_back(ph::labelled_card("Continuity privacy", ph::compact_stack(std::move(rows))));
    }

    // Roaming settings & Wi-Fi
    {
        std::vector<WidgetBox> rows;
        const auto& roaming = model_.roaming();
        if (!roaming) {
            rows.push_back(ph::caption("No roaming settings decision has been published on this device yet."));
        } else if (roaming->empty()) {
            rows.push_back(ph::caption("No personal settings or saved Wi-Fi profiles are roaming."));
        } else {
            for (std::size_t i = 0; i < roaming->settings.size(); ++i) {
                const std::string id = text_id(fmt::format("roaming.{}", i));
                rows.push_back(ph::value_row(roaming->settings[i].name, text_at(shown, id), id));
            }
            for (std::size_t i = 0; i < roaming->wifi_profiles.size(); ++i) {
                const std::string id = text_id(fmt::format("wifi.{}", i));
                rows.push_back(ph::value_row(fmt::format("Wi-Fi · {}", roaming->wifi_profiles[i].name),
                                             text_at(shown, id), id));
            }
        }
        if (const auto& error = model_.roaming_error()) {
            rows.push_back(ph::caption(*error, text_id("roaming_error")));
        }
        rows.push_back(ph::caption("Settings conflicts use the newest certified revision, then the device identity as "
                                   "a stable tie-break. Wi-Fi rows contain only profile metadata; passwords and "
                                   "sealed envelopes never enter Settings."));
        cards.push_back(ph::labelled_card("Roaming settings & Wi-Fi", ph::compact_stack(std::move(rows))));
    }

    // Recent Continuity activity
    {
        std::vector<WidgetBox> rows;
        if (policy.audit.empty()) {
            rows.push_back(ph::caption("No local Continuity control changes have been recorded yet."));
        } else {
            rows.push_back(ph::caption("Only the latest 24 control changes stay on this device. Clipboard data, "
                                       "notification text, file names, session credentials, addresses, and input "
                                       "payloads are never logged."));
            for (std::size_t i = 0; i < policy.audit.size(); ++i) {
                const std::string id = text_id(fmt::format("log.{}", i));
                rows.push_back(log_row(text_at(shown, id), id));
            }
        }
        cards.push_back(ph::labelled_card("Recent Continuity activity", ph::compact_stack(std::move(rows))));
    }

    // Device availability
    {
        std::vector<WidgetBox> rows;
        if (relay.role != Role::Interactive) {
            const auto badge = metrics_badge(model_.metrics_state());
            auto widget = std::make_unique<BadgeWidget>(std::string(badge.label),
                                                        vorn_ui::widget::badge::tone_of_kind(badge.kind));
            badges_.emplace("metrics", widget.get());
            rows.push_back(
                ph::setting_row_described_fixed("Home peer", text("metrics"), text_id("metrics"), std::move(widget)));
        }
        rows.push_back(ph::value_row("Workspaces", text("workspaces"), text_id("workspaces")));
        rows.push_back(ph::caption(text("role"), text_id("role")));
        cards.push_back(ph::labelled_card("Device availability", ph::compact_stack(std::move(rows))));
    }

    // Synced workspaces
    {
        std::vector<WidgetBox> rows;
        const auto& choices = model_.workspace_choices();
        if (choices.empty()) {
            rows.push_back(ph::caption("Your workspaces appear here as soon as they are opened."));
        }
        for (const auto& choice : choices) {
            std::optional<vorn_actions::ActionBinding<bool>> binding;
            const std::string child = fmt::format("settings.device-mesh-workspace:{}", choice.id);
            const auto& children = bindings.section().children;
            if (const auto found = std::ranges::find(children, child, &vorn_actions::Resource::id);
                found != children.end()) {
                binding = cat::toggle_binding(*found, "set-available");
            }
            rows.push_back(ph::setting_row_described_fixed(choice.name, "Keep this workspace available from this device",
                                                           toggle(workspace_id(choice.id), choice.name, binding)));
        }
        cards.push_back(ph::labelled_card("Synced workspaces", ph::compact_stack(std::move(rows))));
    }

    // Device services
    if (relay.role != Role::Interactive) {
        struct Service {
            std::string_view title;
            std::string_view description;
            std::string_view id;
            std::string_view action;
        };
        constexpr std::array<Service, 4> services{{
            {"Collaboration and chat relay", "Keep workspace updates and messages moving between devices",
             inbound_relay_id, "inbound-relay"},
            {"Remote-control relay", "Connect remote-control sessions through this device when needed",
             remote_relay_id, "remote-control"},
            {"Serve app backends", "Run compatible app services from this device", app_serving_id, "app-serving"},
            {"Accept distributed jobs", "Run compatible background jobs from this device", compute_id, "compute"},
        }};
        std::vector<WidgetBox> rows;
        for (const auto& service : services) {
            rows.push_back(ph::setting_row_described_fixed(service.title, service.description,
                                                           toggle(service.id, service.title,
                                                                  bindings.toggle(service.action))));
        }
        cards.push_back(ph::labelled_card("Device services", ph::compact_stack(std::move(rows))));
    }
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

std::unique_ptr<vorn_ui::Widget> boxed_device_mesh_pane(operations::DeviceMeshRequestCell requests,
                                                        operations::OperationStatusCell status)
{
    auto pane = std::make_unique<DeviceMeshPane>();
    pane->use_mesh_requests(std::move(requests));
    pane->use_operation_status(std::move(status));
    return pane;
}

}  // namespace settings::panes::device_mesh
