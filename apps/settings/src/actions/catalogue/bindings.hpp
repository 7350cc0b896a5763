#pragma once
// Page control binding routines: each builds the resource that holds one action of the static contract, finds the
// action and binds it with the value function of its control (actions/control_binding.hpp). None when the action
// is not there; a page treats none for a control it always shows as a broken invariant and stops with its own
// message ("brightness is part of the static resource contract").
//
// Two ways of building the resource:
//   - full rebuild: the section's own builder (sections.hpp) with a new, empty page document, so the binding sees
//     the very action the published tree holds (Mouse & Keyboard and Time & Date also read the settings file; Power,
//     Displays and Accessibility use the default settings record);
//   - single action: only the bound action, built from the values the page passes, in a bare resource with the
//     right id ("settings.section:sound", "settings.display-output:<connector>", ...).
//
// Every page binds the controls of one view through SectionBindings: the section is built once for the whole view,
// and an action a control needs that the section does not hold is the contract violation it is (the page always
// shows that control), never a control left unbound. A control that writes its document key instead of sending the
// action (a button whose press the page acts on) requires its action (require, require_child): automation must find
// it. An action over what the page read itself (a device list, a stream, an output: the single-action routines
// below) is required through the same SectionBindings (required). A control is bound or requires its action, never
// both ways to one change: a press is delivered once.
//
//   const SectionBindings bindings = accessibility_bindings();
//   toggle.on_action(bindings.toggle("sticky-keys"));
//   dropdown.on_action(sound.required(audio_device_choice_binding("output-device", devices), "output-device"));
//
// What the pages asked of their sections can be audited (BindingAudit): a page's binding test checks that the page
// binds or requires every action its section publishes.
//
// Choice lists a page passes are bound as far as the contract publishes them: the first 128 entries (the rest is
// logged), equal labels told apart with " (2)", " (3)", ... (distinct_choice_records gives the page the same list to
// show). An empty list gives none.
//
//   auto brightness = brightness_binding("brightness");
//   if (!brightness) contract_violation("brightness is part of the static resource contract");

#include "actions/catalogue/catalogue.hpp"
#include "app_catalog/app_catalog.hpp"
#include "actions/control_binding.hpp"
#include "actions/parsers.hpp"
#include "actions/payloads/operations.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace settings::actions::catalogue {

using vorn_actions::Unit;

template <class T>
using Binding = std::optional<ActionBinding<T>>;

// The records as a bound choice list offers them: the first 128, labels made distinct.
[[nodiscard]] std::vector<ChoiceRecord> distinct_choice_records(std::vector<ChoiceRecord> records,
                                                                std::size_t limit = 128);

// The actions of one built section, bound by id. Each routine stops the program through contract_violation
// ("<section> action <id> must be published") when the section has no such action.
//
// The section a page binds its view with is also the one its controls' changes are resolved in
// (resolve_control_address): a change does not build the section again.
class SectionBindings {
public:
    explicit SectionBindings(Resource section);

    [[nodiscard]] ActionBinding<bool> toggle(std::string_view id) const;
    [[nodiscard]] ActionBinding<double> slider(std::string_view id) const;
    // The text as the action's "choice".
    [[nodiscard]] ActionBinding<std::string> choice(std::string_view id) const;
    // The text under the action's "choice", "label" or "value" parameter.
    [[nodiscard]] ActionBinding<std::string> named_choice(std::string_view id) const;
    // A parameterless action of the section.
    [[nodiscard]] ActionBinding<Unit> button(std::string_view id) const;
    // A parameterless action of the child resource `child_id`.
    [[nodiscard]] ActionBinding<Unit> child_button(std::string_view child_id, std::string_view id) const;
    // The text as the "choice" of an action of the child resource `child_id`.
    [[nodiscard]] ActionBinding<std::string> child_choice(std::string_view child_id, std::string_view id) const;
    // require() for an action of the child resource `child_id`.
    void require_child(std::string_view child_id, std::string_view id) const;
    // Whether the section publishes the action (for an action only some machines offer).
    [[nodiscard]] bool has(std::string_view id) const;
    // Whether the section publishes the child resource (a row of the machine's objects), without making it.
    [[nodiscard]] bool has_child(std::string_view child_id) const;
    // Stops the program unless the section publishes the action: for a control that writes its document key
    // instead of sending the action (a switch over a parameterless "Turn on ..." action), whose action must still
    // be there for automation.
    void require(std::string_view id) const;
    // An action built from what the page read itself (a single-action routine below): stops the program when there
    // is none, as for the section's own actions.
    template <class T>
    [[nodiscard]] ActionBinding<T> required(Binding<T> binding, std::string_view id) const
    {
        if (!binding) {
            missing(id);
        }
        note(binding->resource_id(), binding->action_id());
        return std::move(*binding);
    }
    [[nodiscard]] const Resource& section() const { return *section_; }

    // Rows of the machine's objects (devices, printers, users, streams, workspaces) are child resources the section
    // publishes from its snapshot of the machine, while the page lists what it read itself, which the snapshot may
    // not hold yet. A row whose object the section does not publish has no action and stops nothing; the page finds
    // it published in a later view build (its structure follows the snapshot). A published row binds and requires
    // its actions as strictly as the section's own.
    //
    //   if (const auto row = bindings.published_child("settings.printer:" + queue.name)) {
    //       bindings.require_published(*row, {"set-default", "remove"});
    //   }
    //
    // The child resource `child_id` as the section publishes it; null when it does not.
    [[nodiscard]] const Resource* published_child(std::string_view child_id) const;
    // Requires each of `ids` of the published child `row` (each must be published).
    void require_published(const Resource& row, std::span<const std::string_view> ids) const;
    void require_published(const Resource& row, std::initializer_list<std::string_view> ids) const
    {
        require_published(row, std::span(ids.begin(), ids.size()));
    }
    // Requires those of `ids` the published child offers in the state the tree saw it in (a device's "pair" before
    // it is paired, "connect" after), and at least one of them.
    void require_offered(const Resource& row, std::initializer_list<std::string_view> ids) const;
    // The boolean action `id` of the child `child_id` when the section publishes that child (the action must then be
    // there); none when it does not.
    [[nodiscard]] std::optional<ActionBinding<bool>> published_toggle(std::string_view child_id,
                                                                      std::string_view id) const;
    // The parameterless action `id` of the child `child_id` when the section publishes it; none when it does not.
    [[nodiscard]] std::optional<ActionBinding<Unit>> published_button(std::string_view child_id,
                                                                      std::string_view id) const;

private:
    template <class T>
    ActionBinding<T> required(std::expected<ActionBinding<T>, BindingError> bound, std::string_view id) const;
    template <class T>
    using Binder = std::expected<ActionBinding<T>, BindingError> (*)(const Resource&, std::string_view);
    // The action `id` of the child `child_id` bound by `bind` when the section publishes the child.
    template <class T>
    std::optional<ActionBinding<T>> published_binding(std::string_view child_id, std::string_view id,
                                                      Binder<T> bind) const;
    [[noreturn]] void missing(std::string_view id) const;
    // Tells a running BindingAudit that the page asked for this action.
    static void note(std::string_view resource_id, std::string_view action_id);

    std::shared_ptr<const Resource> section_;
};

// The actions the pages bound or required while it lives, as "<resource id>#<action id>" (a page's binding test:
// open the page, then compare with what its section publishes). One audit at a time; the program runs none.
class BindingAudit {
public:
    BindingAudit();
    ~BindingAudit();
    BindingAudit(const BindingAudit&) = delete;
    BindingAudit& operator=(const BindingAudit&) = delete;

    [[nodiscard]] std::vector<std::string> asked() const;
};

// The sections as the published tree holds them, built once per call.
[[nodiscard]] SectionBindings sound_bindings();
[[nodiscard]] SectionBindings displays_bindings();
[[nodiscard]] SectionBindings power_bindings();
[[nodiscard]] SectionBindings bluetooth_bindings();
[[nodiscard]] SectionBindings printers_bindings();
[[nodiscard]] SectionBindings updates_bindings();
[[nodiscard]] SectionBindings appearance_bindings();
[[nodiscard]] SectionBindings mouse_keyboard_bindings();
[[nodiscard]] SectionBindings keyboard_shortcuts_bindings();
[[nodiscard]] SectionBindings accessibility_bindings();
[[nodiscard]] SectionBindings region_bindings();
[[nodiscard]] SectionBindings network_bindings();
[[nodiscard]] SectionBindings storage_bindings();
[[nodiscard]] SectionBindings time_date_bindings();
[[nodiscard]] SectionBindings users_bindings();
// With the workspaces of the current platform's workspaces() as children.
[[nodiscard]] SectionBindings devices_sync_bindings();
// With the applications of the current platform's notification_apps() as children, each made when a control of its
// row binds to it (and kept for that view).
[[nodiscard]] SectionBindings notifications_bindings();
// Whether the Notifications section of `bindings` makes its application resources from that very list: a page that
// lists the same list knows that each of its applications is published without asking for any.
[[nodiscard]] bool publishes_notification_apps_of(const SectionBindings& bindings, const app_catalog::AppList& apps);
// With the kinds of the current platform's default_app_kinds() as children.
[[nodiscard]] SectionBindings default_apps_bindings();
// With the given accounts as children (the accounts the page read), as far as the section publishes them.
[[nodiscard]] SectionBindings external_accounts_bindings(AccountList accounts);

// Any boolean action of a resource the page holds.
[[nodiscard]] Binding<bool> toggle_binding(const Resource& resource, std::string_view id);

// ---- Sound: actions over the devices and streams the page read itself
// "output-device" (title "Set output device") or "input-device" over the page's devices (label, device id).
[[nodiscard]] Binding<std::string> audio_device_choice_binding(std::string_view selector,
                                                               std::vector<ChoiceRecord> devices);
// "profile" of card `card_id` over its profiles (label, profile index).
[[nodiscard]] Binding<std::string> audio_profile_binding(std::uint32_t card_id, std::vector<ChoiceRecord> profiles);
[[nodiscard]] Binding<bool> stream_mute_binding(std::uint32_t stream_id, bool playback, std::string_view label);
[[nodiscard]] Binding<double> stream_volume_binding(std::uint32_t stream_id, bool playback, std::string_view label);
// "route": "Default", then the device labels.
[[nodiscard]] Binding<std::string> stream_route_binding(std::uint32_t stream_id, bool playback, std::string_view label,
                                                        std::vector<ChoiceRecord> devices);

// ---- Displays: actions over the outputs the page read itself
// "enabled", "primary", "hdr", "vrr" of one output.
[[nodiscard]] Binding<bool> display_output_toggle_binding(std::string_view connector, std::string_view title,
                                                          std::string_view id);
// "scale", "position", "mirror", "mode", "transform", "color-profile" of one output over the page's list.
[[nodiscard]] Binding<std::string> display_output_choice_binding(std::string_view connector, std::string_view title,
                                                                 std::string_view id, std::vector<std::string> choices);

// ---- Power: the charge cap over what the page read of the battery
// "set-charge-cap" over the battery's supported percentages; text under "percent".
[[nodiscard]] Binding<std::string> charge_limit_binding(const std::vector<std::uint32_t>& supported_percentages,
                                                        std::uint32_t default_percent);

// ---- Time & Date
// The time zone's choice.
[[nodiscard]] Binding<std::string> time_zone_binding();

// ---- Agent Models: a parameterless action of the provider's child resource of `resource` (the Agent Models
// resource the page built), or of `resource` itself without a provider id ("add-anthropic", ...).
[[nodiscard]] Binding<Unit> agent_provider_unit_binding(const Resource& resource,
                                                        std::optional<std::string_view> provider_id,
                                                        std::string_view id);

// ---- External Accounts
// One account action (the account operation builder) in a resource of kind "settings.external-account" with the
// given id and title; marked destructive when `destructive` is set.
[[nodiscard]] Binding<Unit> external_account_binding(std::string_view resource_id, std::string_view resource_title,
                                                     std::string_view action_id, std::string_view action_title,
                                                     std::uint8_t effect_class, const AccountOperation& operation,
                                                     bool destructive);
// The object resource of one account, as the External Accounts section publishes it.
[[nodiscard]] Resource external_account_resource(const account_registry::Account& account);

}  // namespace settings::actions::catalogue
