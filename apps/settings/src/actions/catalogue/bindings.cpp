/*
 * Builds the resources that hold settings actions and binds their actions to page controls. A
 * resource comes either from a whole section rebuilt over an empty page document, or from one
 * action made from values the page passes. SectionBindings keeps one built section behind a
 * shared, immutable pointer and hands out typed bindings from it; an action it cannot find goes to
 * contract_violation, which does not return. Each binding or requirement it grants is reported
 * through note to a process-wide record guarded by a mutex, which keeps entries only while a
 * BindingAudit lives. The free single-action routines answer none instead of stopping, and a page
 * that needs the action passes that none to required.
 */
#include "actions/catalogue/bindings.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/sections.hpp"
#include "actions/catalogue/support.hpp"
#include "actions/contract.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace settings::actions::catalogue {

namespace {

// Turns a failed binding into none and drops the BindingError's detail, so callers learn only
// whether the action could be bound.
template <class T>
Binding<T> optional_binding(std::expected<ActionBinding<T>, BindingError> bound)
{
    if (!bound) {
        return std::nullopt;
    }
    return std::move(*bound);
}

// Linear search over a short literal list; the sound routines use it to accept only the selectors
// they know.
bool one_of(std::string_view id, std::initializer_list<std::string_view> ids)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The resource as the published tree holds it: operations that cannot be written are refused, not handed on.
Resource guarded(Resource resource)
{
    guard_encoding(resource);
    return resource;
}

// The bare resource of a section holding one action.
Resource single(Section section, std::optional<ActionSpec> action)
{
    // Kind "settings.section" and the id from section_resource_id match a full section, so a
    // binding made here names the same address as the published action (Section::Power gives the
    // resource that the set-charge-cap binding targets).
    Resource resource(section_resource_id(section), "settings.section", std::string(section.title()));
    add_action(resource, std::move(action));
    return guarded(std::move(resource));
}

// The child with that id of a resource (held, or made and kept by the section), then its action.
const Resource* child_of(const Resource& resource, std::string_view child_id) { return resource.find_child(child_id); }

page_doc::Document& empty_document()
{
    // Full rebuilds read current values from a new, empty document; one shared empty document serves them all
    // (the builders only read it). A thread-local copy keeps builders on worker threads apart.
    thread_local page_doc::Document doc;
    return doc;
}

// Keeps at most kChoiceLimit texts and logs the cut under the action id `what`; 200 display modes
// become the first 128 with one info line, while shorter lists pass through unchanged.
std::vector<std::string> capped_texts(std::vector<std::string> texts, std::string_view what)
{
    if (texts.size() > kChoiceLimit) {
        VORN_INFO(kLogTag, "{}: binding the first {} of {} choices", what, kChoiceLimit, texts.size());
        texts.resize(kChoiceLimit);
    }
    return texts;
}

}  // namespace

namespace {

// The running audit's record (none while no audit runs).
struct AuditRecord {
    // Every read and write of `asked` below takes this lock.
    std::mutex mutex;
    // Engaged only while a BindingAudit lives. A std::set drops repeats when a page asks for one
    // action twice and keeps entries sorted, which is the order asked() returns.
    std::optional<std::set<std::string>> asked;
};

AuditRecord& audit_record()
{
    // A function-local static, built on first use with thread-safe initialisation and shared by
    // every SectionBindings and audit in the process.
    static AuditRecord record;
    return record;
}

}  // namespace

BindingAudit::BindingAudit()
{
    const std::lock_guard lock(audit_record().mutex);
    // Starts a fresh, empty record; emplace replaces any set already held, which is why audits run
    // one at a time.
    audit_record().asked.emplace();
}

BindingAudit::~BindingAudit()
{
    const std::lock_guard lock(audit_record().mutex);
    // Returns the record to the no-audit state, after which note drops everything again.
    audit_record().asked.reset();
}

std::vector<std::string> BindingAudit::asked() const
{
    const std::lock_guard lock(audit_record().mutex);
    const auto& asked = audit_record().asked;
    // Copies under the lock so the caller's vector is its own; empty when no audit is running.
    return asked ? std::vector<std::string>(asked->begin(), asked->end()) : std::vector<std::string>{};
}

void SectionBindings::note(std::string_view resource_id, std::string_view action_id)
{
    AuditRecord& record = audit_record();
    const std::lock_guard lock(record.mutex);
    // Without a running audit nothing is kept, so pages outside a test pay only for the lock.
    if (record.asked) {
        // Entries read "<resource id>#<action id>", e.g. "settings.section:sound#volume".
        record.asked->insert(fmt::format("{}#{}", resource_id, action_id));
    }
}

SectionBindings::SectionBindings(Resource section) : section_(std::make_shared<const Resource>(std::move(section)))
{
    // remember_view_section receives this very shared pointer, so it shares ownership of the one
    // build the bindings come from.
    remember_view_section(section_);
}

void SectionBindings::missing(std::string_view id) const
{
    // Message form "<section title> action <id> must be published", e.g. "Sound action loudness
    // must be published"; contract_violation does not return.
    contract_violation(fmt::format("{} action {} must be published", section_->title, id));
}

template <class T>
ActionBinding<T> SectionBindings::required(std::expected<ActionBinding<T>, BindingError> bound,
                                           std::string_view id) const
{
    // missing is [[noreturn]], so the dereference below is reached only when a binding was made.
    if (!bound) {
        missing(id);
    }
    // Notes the address the binding itself names, which for a child's action is the child's id,
    // not the section's.
    note(bound->resource_id(), bound->action_id());
    return std::move(*bound);
}

ActionBinding<bool> SectionBindings::toggle(std::string_view id) const
{
    // Each typed routine binds against the held section with the matching binder; an absent
    // action, or one that cannot be bound that way, stops the program through required.
    return required(bind_toggle(*section_, id), id);
}

ActionBinding<double> SectionBindings::slider(std::string_view id) const
{
    return required(bind_slider(*section_, id), id);
}

ActionBinding<std::string> SectionBindings::choice(std::string_view id) const
{
    return required(bind_choice(*section_, id), id);
}

ActionBinding<std::string> SectionBindings::named_choice(std::string_view id) const
{
    return required(bind_named_choice(*section_, id), id);
}

ActionBinding<Unit> SectionBindings::button(std::string_view id) const
{
    return required(bind_button(*section_, id), id);
}

ActionBinding<Unit> SectionBindings::child_button(std::string_view child_id, std::string_view id) const
{
    // The child is looked up first, so a missing row is reported as a missing resource rather than
    // a missing action.
    const Resource* child = child_of(*section_, child_id);
    if (child == nullptr) {
        contract_violation(fmt::format("{} resource {} must be published", section_->title, child_id));
    }
    return required(bind_button(*child, id), id);
}

ActionBinding<std::string> SectionBindings::child_choice(std::string_view child_id, std::string_view id) const
{
    const Resource* child = child_of(*section_, child_id);
    if (child == nullptr) {
        contract_violation(fmt::format("{} resource {} must be published", section_->title, child_id));
    }
    return required(bind_choice(*child, id), id);
}

void SectionBindings::require_child(std::string_view child_id, std::string_view id) const
{
    const Resource* child = child_of(*section_, child_id);
    // Unlike child_button, a missing child and a missing action give one message naming both ids.
    if (child == nullptr || child->find_action(id) == nullptr) {
        contract_violation(fmt::format("{} action {} of {} must be published", section_->title, id, child_id));
    }
    // Nothing is bound here; only a running audit learns that the page covers this action.
    note(child_id, id);
}

bool SectionBindings::has(std::string_view id) const { return section_->find_action(id) != nullptr; }

bool SectionBindings::has_child(std::string_view child_id) const
{
    // Held children are matched by id first; made_children is only asked for the id's index, so no
    // child resource is built just to answer.
    if (std::ranges::find(section_->children, child_id, &Resource::id) != section_->children.end()) {
        return true;
    }
    return section_->made_children && section_->made_children->index_of(child_id).has_value();
}

void SectionBindings::require(std::string_view id) const
{
    if (!has(id)) {
        missing(id);
    }
    // Noted under the section's own id, as a bound section action would be.
    note(section_->id, id);
}

const Resource* SectionBindings::published_child(std::string_view child_id) const
{
    return child_of(*section_, child_id);
}

void SectionBindings::require_published(const Resource& row, std::span<const std::string_view> ids) const
{
    // Stops at the first absent id; the ids before it have already been noted.
    for (const std::string_view id : ids) {
        if (row.find_action(id) == nullptr) {
            contract_violation(fmt::format("{} action {} of {} must be published", section_->title, id, row.id));
        }
        note(row.id, id);
    }
}

void SectionBindings::require_offered(const Resource& row, std::initializer_list<std::string_view> ids) const
{
    bool offered = false;
    // Every offered id is noted, not only the first; a device offering "pair" but not "connect"
    // records just "pair".
    for (const std::string_view id : ids) {
        if (row.find_action(id) != nullptr) {
            offered = true;
            note(row.id, id);
        }
    }
    // Stops only when none of the ids is offered.
    if (!offered) {
        contract_violation(fmt::format("{} must publish one of the actions of {}", section_->title, row.id));
    }
}

template <class T>
std::optional<ActionBinding<T>> SectionBindings::published_binding(std::string_view child_id, std::string_view id,
                                                                   Binder<T> bind) const
{
    const Resource* row = published_child(child_id);
    // An unpublished row is not a violation: the page may list an object that the section's
    // snapshot does not hold yet.
    if (row == nullptr) {
        return std::nullopt;
    }
    // Once the row is published, its action is required as strictly as a section action.
    return required(bind(*row, id), id);
}

std::optional<ActionBinding<bool>> SectionBindings::published_toggle(std::string_view child_id,
                                                                     std::string_view id) const
{
    return published_binding<bool>(child_id, id, bind_toggle);
}

std::optional<ActionBinding<Unit>> SectionBindings::published_button(std::string_view child_id,
                                                                     std::string_view id) const
{
    return published_binding<Unit>(child_id, id, bind_button);
}

std::vector<ChoiceRecord> distinct_choice_records(std::vector<ChoiceRecord> records, std::size_t limit)
{
    // The list is cut first, so labels are made distinct only among the entries actually bound.
    if (records.size() > limit) {
        VORN_INFO(kLogTag, "choice list: binding the first {} of {} entries", limit, records.size());
        records.resize(limit);
    }
    std::vector<std::string> labels;
    labels.reserve(records.size());
    for (const auto& record : records) {
        labels.push_back(record.label);
    }
    // distinct_labels must return one label per input in the same order, since the loop writes
    // them back by index; two "Headset" records become "Headset" and "Headset (2)".
    labels = distinct_labels(std::move(labels));
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].label = std::move(labels[i]);
    }
    return records;
}

Binding<bool> toggle_binding(const Resource& resource, std::string_view id)
{
    return optional_binding(bind_toggle(resource, id));
}

// ---- Sound

Binding<std::string> audio_device_choice_binding(std::string_view selector, std::vector<ChoiceRecord> devices)
{
    // Only the two device selectors are built here; any other, such as "route", and an empty
    // device list both give none.
    if (!one_of(selector, {"output-device", "input-device"}) || devices.empty()) {
        return std::nullopt;
    }
    const Resource section =
        single(Section::Sound, audio_device_choice_action(selector, distinct_choice_records(std::move(devices))));
    // The built action is also handed to remember_view_action under the section's id; the binding
    // is made from the same guarded resource.
    if (const vorn_actions::ActionSpec* action = section.find_action(selector)) {
        remember_view_action(section.id, *action);
    }
    return optional_binding(bind_choice(section, selector));
}

Binding<std::string> audio_profile_binding(std::uint32_t card_id, std::vector<ChoiceRecord> profiles)
{
    if (profiles.empty()) {
        return std::nullopt;
    }
    // One resource per card, "settings.audio-device:<card_id>", holding its profile action as
    // "profile".
    Resource resource(fmt::format("settings.audio-device:{}", card_id), "settings.audio-device",
                      fmt::format("Audio device {}", card_id));
    resource.actions.push_back(audio_profile_action(card_id, distinct_choice_records(std::move(profiles))));
    return optional_binding(bind_choice(guarded(std::move(resource)), "profile"));
}

namespace {

Resource stream_resource(std::uint32_t stream_id, bool playback, std::string_view label)
{
    // Playback and recording streams get different kinds; stream_resource_id forms the id from
    // both the stream id and the direction.
    return Resource(stream_resource_id(stream_id, playback),
                    playback ? "settings.audio-playback" : "settings.audio-recording", std::string(label));
}

}  // namespace

Binding<bool> stream_mute_binding(std::uint32_t stream_id, bool playback, std::string_view label)
{
    Resource resource = stream_resource(stream_id, playback, label);
    resource.actions.push_back(stream_muted_action(stream_id));
    return optional_binding(bind_toggle(guarded(std::move(resource)), "muted"));
}

Binding<double> stream_volume_binding(std::uint32_t stream_id, bool playback, std::string_view label)
{
    Resource resource = stream_resource(stream_id, playback, label);
    resource.actions.push_back(stream_volume_action(stream_id));
    return optional_binding(bind_slider(guarded(std::move(resource)), "volume"));
}

Binding<std::string> stream_route_binding(std::uint32_t stream_id, bool playback, std::string_view label,
                                          std::vector<ChoiceRecord> devices)
{
    Resource resource = stream_resource(stream_id, playback, label);
    // One place fewer than kChoiceLimit, because the route choices open with "Default" before the
    // device labels.
    resource.actions.push_back(
        stream_route_action(stream_id, playback, distinct_choice_records(std::move(devices), kChoiceLimit - 1)));
    return optional_binding(bind_choice(guarded(std::move(resource)), "route"));
}

// ---- Displays

Binding<bool> display_output_toggle_binding(std::string_view connector, std::string_view title, std::string_view id)
{
    // None for an id the output switch does not know, such as "mode" asked for as a toggle.
    auto action = display_output_switch_action(connector, id);
    if (!action) {
        return std::nullopt;
    }
    Resource resource(display_output_resource_id(connector), "settings.display-output", std::string(title));
    resource.actions.push_back(std::move(*action));
    return optional_binding(bind_toggle(guarded(std::move(resource)), id));
}

Binding<std::string> display_output_choice_binding(std::string_view connector, std::string_view title,
                                                   std::string_view id, std::vector<std::string> choices)
{
    // Checked before capping, so an empty list gives none without building an action.
    if (choices.empty()) {
        return std::nullopt;
    }
    auto action = display_output_choice_action(connector, id, capped_texts(std::move(choices), id));
    if (!action) {
        return std::nullopt;
    }
    Resource resource(display_output_resource_id(connector), "settings.display-output", std::string(title));
    resource.actions.push_back(std::move(*action));
    return optional_binding(bind_choice(guarded(std::move(resource)), id));
}

// ---- Power

Binding<std::string> charge_limit_binding(const std::vector<std::uint32_t>& supported_percentages,
                                          std::uint32_t default_percent)
{
    // The cap sits in the Power section's own resource; bind_percent reads the control's text as a
    // percentage.
    return optional_binding(bind_percent(
        single(Section::Power, charge_limit_spec(supported_percentages, default_percent)), "set-charge-cap"));
}

// ---- Mouse & Keyboard

namespace {

Resource mouse_keyboard_rebuilt()
{
    // Reads the current platform's settings file; current_platform() and its settings_file() must
    // both be present when this runs.
    return guarded(mouse_keyboard_resource(empty_document(), *current_platform()->settings_file()));
}

}  // namespace

SectionBindings mouse_keyboard_bindings() { return SectionBindings(mouse_keyboard_rebuilt()); }

SectionBindings keyboard_shortcuts_bindings()
{
    return SectionBindings(guarded(keyboard_shortcuts_resource(empty_document())));
}

// ---- Accessibility

namespace {

// Built with a default-constructed settings record, not the platform's file.
Resource accessibility_rebuilt() { return guarded(accessibility_resource(empty_document(), prefs::SettingsFile{})); }

}  // namespace

SectionBindings accessibility_bindings() { return SectionBindings(accessibility_rebuilt()); }

// Each of these builds its section anew on every call, so a page keeps one SectionBindings for a
// whole view.
SectionBindings network_bindings() { return SectionBindings(guarded(network_resource())); }

SectionBindings bluetooth_bindings() { return SectionBindings(guarded(bluetooth_resource())); }

SectionBindings sound_bindings() { return SectionBindings(guarded(sound_resource())); }

SectionBindings displays_bindings() { return SectionBindings(guarded(displays_resource())); }

SectionBindings power_bindings() { return SectionBindings(guarded(power_resource())); }

SectionBindings printers_bindings() { return SectionBindings(guarded(printers_resource())); }

SectionBindings updates_bindings() { return SectionBindings(guarded(updates_resource())); }

SectionBindings users_bindings() { return SectionBindings(guarded(users_resource())); }

SectionBindings devices_sync_bindings() { return SectionBindings(guarded(devices_sync_resource())); }

SectionBindings storage_bindings() { return SectionBindings(guarded(storage_resource())); }

SectionBindings region_bindings() { return SectionBindings(guarded(region_formats_resource(empty_document()))); }

SectionBindings appearance_bindings()
{
    return SectionBindings(guarded(appearance_resource(empty_document(), prefs::SettingsFile{})));
}

// ---- Time & Date

SectionBindings notifications_bindings()
{
    return SectionBindings(guarded(notifications_resource(empty_document(), prefs::SettingsFile{})));
}

SectionBindings default_apps_bindings() { return SectionBindings(guarded(default_apps_resource(empty_document()))); }

SectionBindings external_accounts_bindings(AccountList accounts)
{
    return SectionBindings(guarded(external_accounts_resource(accounts)));
}

SectionBindings time_date_bindings() { return SectionBindings(guarded(time_date_resource())); }

Binding<std::string> time_zone_binding()
{
    // Rebuilds the whole Time & Date section only to bind its "timezone" action.
    return optional_binding(bind_choice(guarded(time_date_resource()), "timezone"));
}

// ---- Agent Models

Binding<Unit> agent_provider_unit_binding(const Resource& resource, std::optional<std::string_view> provider_id,
                                          std::string_view id)
{
    // Without a provider id, the action is looked up on the given resource itself.
    const Resource* holder = &resource;
    if (provider_id) {
        // Provider rows are children with id "settings.agent-provider:<provider>", e.g.
        // "settings.agent-provider:lab".
        holder = child_of(resource, "settings.agent-provider:" + std::string(*provider_id));
        if (holder == nullptr) {
            return std::nullopt;
        }
    }
    const ActionSpec* action = holder->find_action(id);
    // Actions that take parameters are refused as well as absent ones, since a button sends none.
    if (action == nullptr || !action->params.empty()) {
        return std::nullopt;
    }
    return optional_binding(bind_button(*holder, id));
}

// ---- External Accounts

Binding<Unit> external_account_binding(std::string_view resource_id, std::string_view resource_title,
                                       std::string_view action_id, std::string_view action_title,
                                       std::uint8_t effect_class, const AccountOperation& operation, bool destructive)
{
    // None when account_action cannot build the action.
    auto action = account_action(action_id, action_title, effect_class, operation, destructive);
    if (!action) {
        return std::nullopt;
    }
    // The id and title are the caller's; only the kind is fixed.
    Resource resource(std::string(resource_id), "settings.external-account", std::string(resource_title));
    resource.actions.push_back(std::move(*action));
    return optional_binding(bind_button(guarded(std::move(resource)), action_id));
}

}  // namespace settings::actions::catalogue
