/*
 * Builds the Notifications settings page: global switches, focus-schedule dropdowns, a sound
 * backend status row and a lazily built list of per-application cards, each control bound to an
 * action of the catalogue's notifications section. The constructor and every sync call
 * follow_machine, which hands the model the platform's application list only when that list's part
 * version has changed; structure_key reports the same version. build_view chooses which model rows
 * the list shows: all of them, or only those the bindings publish a child resource for. It also
 * keeps raw pointers to the badge and the list, which show_values uses to update texts in place.
 * While a sync runs, syncing_doc_ lets cards built during that pass write their keys straight into
 * the document.
 */
#include "panes/notifications/notifications_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/support.hpp"
#include "page_helpers/layout.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "setting_tables/notifications.hpp"
#include "sound_graph/notification_sound.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace settings::panes::notifications {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
namespace table = setting_tables::notifications;
using preference_pane::edit_key;

namespace {

// Control id given to the read-only sound backend row in build_view.
constexpr std::string_view sound_backend_id = "notifications.sound_backend";

// app_card creates the caption under this id and show_values looks it up by the same id, so both
// sides must build it identically.
std::string caption_id(const std::string& app_id) { return table::app_key(app_id, "caption"); }
// For "org.example.Chat" this gives "settings.notification-app:org.example.Chat"; with an empty id
// it yields only the prefix, whose length build_view measures.
std::string app_resource(std::string_view app_id) { return "settings.notification-app:" + std::string(app_id); }

// A global switch: it writes its edit key (the model reconciles it with the stored key); its action is a
// parameterless "Turn on ..." that automation uses, required to be there.
ph::WidgetBox global_switch(std::string_view key, std::string_view action, const cat::SectionBindings& bindings)
{
    // The key must name a row of the notifications switch table, because the lookup's result is
    // dereferenced directly.
    const table::Switch& row = *table::find_switch(key);
    bindings.require(action);
    auto toggle = vorn_ui::Toggle(std::string(row.control_id), edit_key(row.key))
                      .with_id(std::string(row.control_id))
                      .with_label(std::string(row.title))
                      .boxed();
    return ph::setting_row_described(row.title, row.description, std::move(toggle));
}

// The dropdown stores under the edit key of `key` and sends selections to the section's choice
// handler for `action`; the placeholder carries the current value in label form, such as
// focus_preset_label of the start minute.
ph::WidgetBox focus_choice(std::string_view title, std::string_view key, std::string_view action,
                           std::vector<std::string> choices, std::string_view placeholder,
                           const cat::SectionBindings& bindings)
{
    return ph::setting_row_fixed(title, vorn_ui::Dropdown(std::string(key), std::move(choices))
                                            .with_key(edit_key(key))
                                            .with_placeholder(std::string(placeholder))
                                            .with_label(std::string(title))
                                            .on_action(bindings.choice(action))
                                            .boxed());
}

// Copies each row's label in table order, so a dropdown choice's index is the row index of the
// same table.
template <std::size_t N, class T>
std::vector<std::string> labels_of(const std::array<T, N>& rows)
{
    std::vector<std::string> out;
    out.reserve(N);
    for (const auto& row : rows) {
        out.emplace_back(row.label);
    }
    return out;
}

}  // namespace

// Do Not Disturb outranks the banner switch: with do_not_disturb set the label is "Silenced"
// whatever show_banners holds; show_values compares the badge's text against this result.
std::string_view delivery_label(const prefs::NotificationPrefs& prefs)
{
    if (prefs.do_not_disturb) {
        return "Silenced";
    }
    return prefs.show_banners ? "Active" : "Banners off";
}

// The Unavailable case breaks out to the final return, which also serves any value the switch does
// not list.
std::string_view sound_backend_text()
{
    using sound_graph::notification_sound::SoundBackend;
    switch (sound_graph::notification_sound::sound_backend()) {
    case SoundBackend::SessionTheme: return "Available through the session sound theme";
    case SoundBackend::PipeWireRoute: return "Available through the PipeWire session route";
    case SoundBackend::PipeWireNotRunning: return "Unavailable: PipeWire is not running";
    case SoundBackend::Unavailable: break;
    }
    return "Unavailable: install libcanberra or PipeWire sound tools";
}

// Banners off outranks previews: (false, true) still gives the history sentence, and only (true,
// true) gives the "allowed" one.
std::string_view app_caption(bool banners, bool previews)
{
    if (!banners) {
        return "Notifications go to history without a banner.";
    }
    if (!previews) {
        return "Banners are allowed with their contents hidden.";
    }
    return "Banners and their contents are currently allowed.";
}

// follow_machine runs here, so the model already holds the platform's applications and
// apps_version_ is set before any view is built.
NotificationsPane::NotificationsPane(std::shared_ptr<cat::CataloguePlatform> machine, NotificationsModel model)
    : PreferencePane({"notifications", "Notifications", "Change notification preferences"}),
      machine_(std::move(machine)),
      model_(std::move(model))
{
    follow_machine();
}

// Delegates with the record read by NotificationsModel::load().
NotificationsPane::NotificationsPane(std::shared_ptr<cat::CataloguePlatform> machine)
    : NotificationsPane(std::move(machine), NotificationsModel::load())
{}

// apps_version_ starts empty, and an empty optional never equals a number, so the first call
// always takes the list, even at version 0; later calls cost one version read when nothing
// changed.
void NotificationsPane::follow_machine()
{
    const std::uint64_t version = machine_->part_version(cat::MachinePart::NotificationApps);
    if (version == apps_version_) {
        return;
    }
    // The version is stored before the list is handed over, so structure_key already reflects the
    // applications the model receives.
    apps_version_ = version;
    // Every application of the machine, the list the snapshot holds (not a copy: there may be 100,000); the model
    // writes the keys of those whose cards are built.
    model_.set_apps(machine_->notification_apps());
}

// Order matters: the machine's list is followed first so the model syncs its keys against current
// applications, then the save state is noted, and only then is the view refreshed with the
// document exposed to card building.
void NotificationsPane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    follow_machine();
    if (model_.sync(doc)) {
        ctx.changed = true;
    }
    // The save state shown beside controls comes from the model's saving, not-saved and waiting
    // flags at ctx.now; a true result marks the frame changed, just as a document change does.
    if (note_saves(model_.saving(), model_.not_saved(), ctx.now, model_.waiting())) {
        ctx.changed = true;
    }
    // The cards the list builds while the view is synced get their keys at once, before their controls read them.
    syncing_doc_ = &doc;
    refresh_view(doc, ctx);
    // Cleared after the refresh, so a card the list builds outside a sync sees a null document and
    // falls back to the record's values.
    syncing_doc_ = nullptr;
}

// The applications follow the machine's version of them; besides them only the note beside a control comes and
// goes (the base adds it).
std::string NotificationsPane::structure_key() const { return fmt::format("apps {}", apps_version_.value_or(0)); }

// Updates built widgets in place and returns whether any text changed; the tone is reset only when
// the label differs, which is enough because the three labels and the three tones follow the same
// two flags.
bool NotificationsPane::show_values()
{
    bool changed = false;
    const auto& prefs = model_.prefs();
    if (badge_ != nullptr && badge_->text() != delivery_label(prefs)) {
        badge_->set_text(std::string(delivery_label(prefs)));
        badge_->set_tone(prefs.do_not_disturb ? vorn_ui::Tone::Warning
                                              : (prefs.show_banners ? vorn_ui::Tone::Success : vorn_ui::Tone::Neutral));
        changed = true;
    }
    // The applications' captions: only the cards built now hold one.
    if (apps_list_ != nullptr) {
        for (const std::size_t row : apps_list_->built_rows()) {
            vorn_ui::Widget* card = apps_list_->row_widget(row);
            // model_row indexes listed_ directly, so a row must be below listed_count() before it
            // is mapped.
            if (card == nullptr || row >= listed_count()) {
                continue;
            }
            // Maps the list's row to the model's, e.g. with listed_ holding {0, 3}, list row 1 is
            // model row 3.
            const auto& app = model_.app(model_row(row));
            auto* caption = find_control<vorn_ui::Text>(*card, caption_id(app.id));
            const std::string_view text =
                app_caption(model_.effective(app.id, "banners"), model_.effective(app.id, "previews"));
            if (caption != nullptr && caption->text() != text) {
                caption->set_text(std::string(text));
                changed = true;
            }
        }
    }
    return changed;
}

// Registers the application with the model, writing its keys to syncing_doc_ when there is one,
// then builds an id row, six toggles, a mute dropdown and a caption, each toggle and the dropdown
// requiring its child action under the application's resource.
std::unique_ptr<vorn_ui::Widget> NotificationsPane::app_card(std::size_t index)
{
    struct AppSwitch {
        std::string_view field;
        std::string_view action;
        std::string_view title;
        std::string_view description;
    };
    // field is the suffix of the setting key, action the child action's name; they differ only for
    // priority contacts, with an underscore versus a hyphen.
    static constexpr std::array<AppSwitch, 6> app_switches{{
        {"banners", "banners", "Allow banners", "Override the global banner choice for this application"},
        {"previews", "previews", "Show previews", "Allow message contents from this application"},
        {"sounds", "sounds", "Play sounds", "Override the global sound choice for this application"},
        {"badges", "badges", "Show badges", "Allow verified unread counts in supported shell surfaces"},
        {"priority", "priority", "Priority during focus", "Let this verified application pierce scheduled focus"},
        {"priority_contacts", "priority-contacts", "Priority contacts",
         "Allow this verified communications app to identify senders; only Contacts favourites can pierce focus"},
    }};
    const auto& prefs = model_.prefs();
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the lazy list builds its rows after build_view() set it
    const cat::SectionBindings& bindings = *bindings_;
    // Runs before the application is read and the toggles are made, so the keys they read already
    // exist in the document during a sync.
    model_.show_app(index, syncing_doc_);
    const app_catalog::NamedApp& app = model_.app(index);
    const std::string resource = app_resource(app.id);
    std::vector<ph::WidgetBox> rows;
    rows.push_back(ph::value_row("Verified application", app.id));
    for (const auto& row : app_switches) {
        bindings.require_child(resource, row.action);
        // The same string serves as control id and document key; the tests look for keys such as
        // notifications.app.org.example.Chat.banners.
        const std::string key = table::app_key(app.id, row.field);
        // The value the record gives, should the list build the card where no document is at hand (the next pass
        // writes its keys).
        const bool on = row.field == "priority" ? rule_on(app.id, &prefs::AppNotificationRule::priority)
                        : row.field == "priority_contacts"
                            ? rule_on(app.id, &prefs::AppNotificationRule::priority_contacts)
                            : model_.effective(app.id, row.field);
        // priority and priority_contacts come from the stored rule through rule_on (false with no
        // rule); every other field comes from model_.effective.
        auto toggle = vorn_ui::Toggle(key, key).with_id(key).with_value(on).with_label(std::string(row.title)).boxed();
        // noted ties the row to its key, so the base can place its note beside this control.
        rows.push_back(noted(key, ph::setting_row_described(row.title, row.description, std::move(toggle))));
    }
    // With no stored rule the placeholder gets std::nullopt as the mute time; mute_label turns it
    // and the model's clock into text such as "Not muted".
    const auto rule = prefs.per_app.find(app.id);
    const std::string mute_key = table::app_key(app.id, "mute");
    // Choices come from table::mute_choices in table order, and a selection goes to the "mute"
    // child action of this application's resource.
    rows.push_back(noted(
        mute_key, ph::setting_row_fixed(
                      "Mute temporarily",
                      vorn_ui::Dropdown(mute_key, labels_of(table::mute_choices))
                          .with_key(mute_key)
                          .with_placeholder(std::string(table::mute_label(
                              rule == prefs.per_app.end() ? std::nullopt : rule->second.muted_until, model_.now())))
                          .with_label(fmt::format("Mute {} temporarily", app.name))
                          .on_action(bindings.child_choice(resource, "mute"))
                          .boxed())));
    // The caption carries caption_id so show_values can find it and rewrite it after a banner or
    // preview change.
    rows.push_back(ph::caption(app_caption(model_.effective(app.id, "banners"), model_.effective(app.id, "previews")),
                               caption_id(app.id)));
    return ph::labelled_card(app.name, ph::compact_stack(std::move(rows)));
}

// Reads the flag through the member pointer; an application without a stored rule gives false,
// e.g. &AppNotificationRule::priority with no entry.
bool NotificationsPane::rule_on(const std::string& app_id, bool prefs::AppNotificationRule::* field) const
{
    const auto& rules = model_.prefs().per_app;
    const auto rule = rules.find(app_id);
    return rule != rules.end() && rule->second.*field;
}

// When every row is listed, the model row is the list row; otherwise a binary search in listed_
// finds it. For listed_ {2, 5, 9}, model row 5 gives list row 1 and model row 4 gives nothing.
std::optional<std::size_t> NotificationsPane::listed_row(std::string_view app_id) const
{
    const auto index = model_.row_of(app_id);
    if (!index || all_listed_) {
        return index;
    }
    const auto row = std::ranges::lower_bound(listed_, *index);
    if (row == listed_.end() || *row != *index) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(row - listed_.begin());
}

std::unique_ptr<vorn_ui::Widget> NotificationsPane::build_view()
{
    const auto& prefs = model_.prefs();
    // One section for every control of the view, the applications' cards too.
    bindings_.emplace(cat::notifications_bindings());
    const cat::SectionBindings& bindings = *bindings_;
    std::vector<ph::WidgetBox> cards;
    const auto switch_row = [&](std::string_view key, std::string_view action) {
        return noted(key, global_switch(key, action, bindings));
    };

    // This tone mapping repeats show_values' mapping; the two must stay in step, or a rebuilt
    // badge and an updated one would differ.
    auto badge = std::make_unique<vorn_ui::Badge>(
        std::string(delivery_label(prefs)),
        prefs.do_not_disturb ? vorn_ui::Tone::Warning
                             : (prefs.show_banners ? vorn_ui::Tone::Success : vorn_ui::Tone::Neutral));
    // Raw pointer into the view being built, read later by show_values.
    badge_ = badge.get();
    cards.push_back(
        ph::labelled_card("Do Not Disturb", ph::compact_stack(ph::widgets(ph::setting_row("Delivery", std::move(badge)),
                                                                          switch_row(table::dnd_key, "dnd")))));

    const auto presets = labels_of(table::focus_presets);
    cards.push_back(ph::labelled_card(
        "Focus schedule",
        ph::compact_stack(ph::widgets(
            switch_row("notifications.focus.enabled", "focus-enabled"),
            noted(table::focus_start_key, focus_choice("From", table::focus_start_key, "focus-start", presets,
                                                       table::focus_preset_label(prefs.focus.start_minute), bindings)),
            noted(table::focus_days_key,
                  focus_choice("Days", table::focus_days_key, "focus-days", labels_of(table::weekday_choices),
                               table::weekday_mask_label(prefs.focus.weekdays), bindings)),
            noted(table::focus_end_key, focus_choice("Until", table::focus_end_key, "focus-end", presets,
                                                     table::focus_preset_label(prefs.focus.end_minute), bindings)),
            ph::caption(focus_caption)))));

    cards.push_back(ph::labelled_card(
        "Banners", ph::compact_stack(ph::widgets(switch_row("notifications.show_banners", "banners"),
                                                 switch_row("notifications.show_previews", "previews")))));

    cards.push_back(ph::labelled_card(
        "Lock screen & shell integration",
        ph::compact_stack(ph::widgets(switch_row("notifications.show_on_lock_screen", "lock_screen"),
                                      ph::value_row("Notification sounds", sound_backend_text(), sound_backend_id),
                                      switch_row("notifications.play_sounds", "sounds"),
                                      switch_row("notifications.show_badges", "badges")))));

    // A version of 0, like no version, counts as not yet read, so the card shows loading_caption
    // instead of no_apps_caption.
    const bool read = apps_version_.value_or(0) > 0;
    cards.push_back(ph::labelled_card("Applications", ph::caption(!read                     ? loading_caption
                                                                  : model_.app_count() == 0 ? no_apps_caption
                                                                                            : apps_caption)));
    cards.push_back(ph::labelled_card("How this applies", ph::caption(applies_caption)));

    // The applications' cards, built as they come into view. An application that left the machine's list since the
    // page opened has no actions any more: no card.
    // When the section was built from the very list the model holds (the snapshot did not change in between), it
    // publishes every application the model lists, and none needs to be asked for.
    listed_.clear();
    // When true, listed_ stays empty and the per-application scan below is skipped.
    all_listed_ = cat::publishes_notification_apps_of(bindings, model_.app_list());
    if (!all_listed_) {
        // One string is reused: each pass truncates it to the prefix and appends the next
        // application's id.
        std::string resource(app_resource({}));
        const std::size_t prefix = resource.size();
        for (std::size_t i = 0; i < model_.app_count(); ++i) {
            resource.resize(prefix);
            resource += model_.app(i).id;
            if (bindings.has_child(resource)) {
                // Indices are pushed in ascending order, which keeps listed_ sorted for the
                // lower_bound in listed_row.
                listed_.push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
    // Every callback maps list rows through model_row, and index_of goes through listed_row, so
    // lookups by id land on the list's own row numbers.
    auto list = vorn_ui::LazyList("notifications.apps",
                                  {.count = [this] { return listed_count(); },
                                   .id = [this](std::size_t row) { return model_.app(model_row(row)).id; },
                                   .make = [this](std::size_t row) { return app_card(model_row(row)); },
                                   .update = {},
                                   .text = [this](std::size_t row) { return model_.app(model_row(row)).name; },
                                   .index_of = [this](std::string_view id) { return listed_row(id); }})
                    .with_label("Applications")
                    .with_row_height(640.0f)
                    .with_spacing(24.0f)
                    .boxed();
    // The cast relies on boxed() holding the LazyList itself; the pointer stays valid while the
    // view owns the list.
    apps_list_ = static_cast<vorn_ui::LazyList*>(list.get());
    cards.push_back(std::move(list));

    cards.push_back(ph::labelled_card("Priority contacts",
                                      ph::compact_stack(ph::widgets(ph::value_row("Source", "Favourites in Contacts"),
                                                                    ph::caption(priority_contacts_caption)))));
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

// Builds the pane with the model loaded from storage and returns it as a plain widget.
std::unique_ptr<vorn_ui::Widget> boxed_notifications_pane(std::shared_ptr<cat::CataloguePlatform> machine)
{
    return std::make_unique<NotificationsPane>(std::move(machine));
}

}  // namespace settings::panes::notifications
