/*
 * NotificationsModel holds the notification preferences record in force, reconciles it with the
 * page document's keys on each sync, and hands every changed record to a pending save that writes
 * only the changed parts on a worker. A sync seeds the document on its first call, seeds
 * applications shown since, takes up applications found keyed in the document, takes a finished
 * save's answer, then reconciles the global switches, the focus choices and the shown
 * applications' rules before asking for a save. Applications are shown lazily, through show_app or
 * through their keys, and shown_ stays sorted by row. seen_toggles_, applied_mute_ and
 * scanned_revision_ remember what the page itself last wrote, so that only a different value
 * counts as the user's edit.
 */
#include "panes/notifications/notifications_model.hpp"

#include "actions/set_setting.hpp"
#include "config_sections/config_sections.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "prefs/save_failure.hpp"
#include "prefs/settings_file.hpp"
#include "setting_tables/notifications.hpp"
#include "vorn_log/log.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace settings::panes::notifications {

namespace pp = preference_pane;
namespace table = setting_tables::notifications;

namespace {

// The four per-app choices that can override a global switch. Their order here decides which key
// first_changed_key reports first.
constexpr std::array<std::string_view, 4> overridable_fields{"banners", "previews", "sounds", "badges"};

// Any name other than the first three, an unknown one included, yields the badges member, so
// callers pass only entries of overridable_fields.
std::optional<bool> prefs::AppNotificationRule::* rule_field(std::string_view field)
{
    using R = prefs::AppNotificationRule;
    if (field == "banners") {
        return &R::banners;
    }
    if (field == "previews") {
        return &R::previews;
    }
    if (field == "sounds") {
        return &R::sounds;
    }
    return &R::badges;
}

// The global value for the same field, falling to show_badges in the same way for any other name.
bool global_for(const prefs::NotificationPrefs& prefs, std::string_view field)
{
    if (field == "banners") {
        return prefs.show_banners;
    }
    if (field == "previews") {
        return prefs.show_previews;
    }
    if (field == "sounds") {
        return prefs.play_sounds;
    }
    return prefs.show_badges;
}

// The fields of an application's keys.
bool is_app_field(std::string_view field)
{
    // Accepts the four overridable fields plus priority, priority_contacts and mute.
    // take_up_keyed_apps uses it to tell an application's key from other keys under the prefix.
    return std::ranges::find(overridable_fields, field) != overridable_fields.end() || field == "priority" ||
           field == "priority_contacts" || field == "mute";
}

// These adapt the table lookups to the function pointer that sync_text takes, so a text counts as
// a choice only when its table knows it.
bool is_weekday_label(std::string_view text) { return table::weekday_mask(text).has_value(); }
bool is_preset_label(std::string_view text) { return table::focus_preset_minute(text).has_value(); }

}  // namespace

// The system clock's current time in whole seconds since its epoch, the unit that mute times are
// reckoned in.
std::int64_t system_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// Writes the fields and rules the user changed, and only those (a file may hold 100,000 rules, and another window's or
// program's change stays); on the save's worker.
std::expected<void, std::string> save_notifications(const prefs::NotificationPrefs& in_force,
                                                    const prefs::NotificationPrefs& notifications)
{
    // On failure the error is logged and passed on unchanged, so the pending save can hand it to
    // take_save.
    if (auto saved = prefs::save_section_changes(in_force, notifications); !saved) {
        VORN_WARN("notifications_save", "failed to persist notification prefs: {}", saved.error());
        return std::unexpected(std::move(saved.error()));
    }
    return {};
}

}  // namespace

// set_apps runs last, so rows_ and the shown lists are worked out for the first list of
// applications.
NotificationsModel::NotificationsModel(prefs::NotificationPrefs prefs, app_catalog::AppList apps, Clock clock,
                                       page_workers::StartThread start_thread)
    : prefs_(std::move(prefs)),
      clock_(std::move(clock)),
      saves_(std::make_shared<page_workers::PendingSave<prefs::NotificationPrefs>>(prefs_, save_notifications,
                                                                                   std::move(start_thread)))
{
    set_apps(std::move(apps));
}

// The record starts from saves->wanted(), the latest record asked for, which may still be under
// way, rather than what the file holds. No applications are set here.
NotificationsModel::NotificationsModel(Saves saves, Clock clock)
    : prefs_(saves->wanted()), clock_(std::move(clock)), saves_(std::move(saves))
{}

// The slot is keyed by the settings path, or by an empty string when there is none. read_error is
// filled only when the slot calls the reader, so the notice reflects that read alone.
NotificationsModel NotificationsModel::load(Clock clock, page_workers::StartThread start_thread)
{
    // The page's saves outlive it while they run (a change beside 100,000 rules takes a while): the next page of the
    // same settings file shows what they save.
    static page_workers::SaveSlot<prefs::NotificationPrefs> slot;
    const auto path = config_sections::settings_path();
    std::string read_error;
    auto saves = slot.open(
        path ? path->string() : std::string(),
        [&read_error] {
            const auto file = prefs::shared_settings_file();
            read_error = file->read_error;
            return file->notifications;
        },
        save_notifications, std::move(start_thread));
    NotificationsModel model(std::move(saves), std::move(clock));
    model.settings_notice_ = prefs::unreadable_settings_notice(read_error);
    return model;
}

// Stores the label the page shows for this application's mute, derived from muted_until and the
// clock, so that sync_app treats only a different text as a new choice.
void NotificationsModel::note_applied_mute(const std::string& id)
{
    const auto rule = prefs_.per_app.find(id);
    applied_mute_.insert_or_assign(
        id, std::string(
                table::mute_label(rule == prefs_.per_app.end() ? std::nullopt : rule->second.muted_until, clock_())));
}

// The same list returns at once. Otherwise rules_for_list_ is reset, so the next change adds rules
// for the new list's applications.
void NotificationsModel::set_apps(app_catalog::AppList apps)
{
    if (apps.same_list(apps_)) {
        return;
    }
    apps_ = std::move(apps);
    rules_for_list_ = false;
    // Only ids a rule can be kept under get rows and keys, each once: worked out once for the list, which the
    // section built over it shares.
    rows_ = apps_.rule_places().places;
    // The applications shown that are still listed stay shown (their keys are in the document), in the new order.
    std::erase_if(shown_, [&](const std::string& id) { return !row_of(id); });
    // The erase above left only ids that have a row, so value_or(0) never applies here. shown_
    // must be in row order for the lower_bound in note_shown.
    std::ranges::sort(shown_, {}, [&](const std::string& id) { return row_of(id).value_or(0); });
    // Rebuilt from shown_, so the set and the vector hold the same ids.
    shown_ids_ = std::set<std::string, std::less<>>(shown_.begin(), shown_.end());
    // Queued seeds for applications no longer listed are dropped, since they have no row.
    std::erase_if(unseeded_apps_, [&](const std::string& id) { return !row_of(id); });
}

// First the id's place in the catalog, then a binary search of rows_, which must be ascending. The
// result is the index in rows_: with rows_ {2, 5, 9}, place 5 gives row 1, while place 4 gives
// none because lower_bound lands on 5.
std::optional<std::size_t> NotificationsModel::row_of(std::string_view id) const
{
    const auto place = apps_.index_of(id);
    if (!place) {
        return std::nullopt;
    }
    const auto row = std::ranges::lower_bound(rows_, *place);
    if (row == rows_.end() || *row != *place) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(row - rows_.begin());
}

// A duplicate id returns early through the set insert. The id goes in at its row's place, found by
// binary search, so shown_ stays sorted; an unlisted id would count as row 0.
void NotificationsModel::note_shown(const std::string& id)
{
    if (!shown_ids_.insert(id).second) {
        return;
    }
    const std::size_t row = row_of(id).value_or(0);
    const auto place =
        std::ranges::lower_bound(shown_, row, {}, [&](const std::string& other) { return row_of(other).value_or(0); });
    shown_.insert(place, id);
    note_applied_mute(id);
}

// row indexes rows_ through app(). Before the first seed, or without a document, the id is queued
// in unseeded_apps_ and its keys are written on the next sync.
void NotificationsModel::show_app(std::size_t row, page_doc::Document* doc)
{
    const std::string& id = app(row).id;
    if (shown(id)) {
        return;
    }
    note_shown(id);
    if (doc != nullptr && seeded_) {
        seed_app(*doc, id, false);
    } else {
        unseeded_apps_.push_back(id);
    }
}

// Keys are read as "notifications.app.<id>.<field>", optionally ending in ".edit". For
// "notifications.app.org.mail.sounds.edit" the suffix goes, rfind finds the last dot, and that
// leaves id "org.mail" and field "sounds", so ids may hold dots. An unchanged revision skips the
// whole scan.
void NotificationsModel::take_up_keyed_apps(page_doc::Document& doc, bool earlier_visit)
{
    if (scanned_revision_ == doc.revision()) {
        return;
    }
    constexpr std::string_view prefix = "notifications.app.";
    std::string previous;
    for (const std::string& key : doc.keys_starting_with(prefix)) {
        std::string_view rest = std::string_view(key).substr(prefix.size());
        if (rest.ends_with(".edit")) {
            rest.remove_suffix(5);
        }
        const std::size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos || !is_app_field(rest.substr(dot + 1))) {
            continue;
        }
        const std::string_view id = rest.substr(0, dot);
        // previous skips consecutive keys of the same application. Ids already shown, or without a
        // row, are left alone.
        if (id == previous || shown(id) || !row_of(id)) {
            continue;
        }
        previous = std::string(id);
        note_shown(previous);
        // When found after seeding, only keys missing from the document are written. The values it
        // already holds stay and differ from seen_toggles_, so sync_app takes them as the user's.
        if (!earlier_visit) {
            seed_app(doc, previous, true);  // the seed writes those of an earlier visit anew
        }
    }
    scanned_revision_ = doc.revision();
}

// The checks run in a fixed order: switches, focus start, days, end, then the shown applications
// in row order. A missing rule compares as a default rule. The key found places the saving,
// waiting or not-saved notice.
std::optional<std::string> NotificationsModel::first_changed_key(const prefs::NotificationPrefs& a,
                                                                 const prefs::NotificationPrefs& b) const
{
    for (const auto& row : table::switches()) {
        if (table::switch_value(row, a) != table::switch_value(row, b)) {
            return std::string(row.key);
        }
    }
    if (a.focus.start_minute != b.focus.start_minute) {
        return std::string(table::focus_start_key);
    }
    if (a.focus.weekdays != b.focus.weekdays) {
        return std::string(table::focus_days_key);
    }
    if (a.focus.end_minute != b.focus.end_minute) {
        return std::string(table::focus_end_key);
    }
    const auto rule_of = [](const prefs::NotificationPrefs& prefs, const std::string& id) {
        const auto found = prefs.per_app.find(id);
        return found == prefs.per_app.end() ? prefs::AppNotificationRule{} : found->second;
    };
    // Only a shown application's rule changes here.
    for (const std::string& id : shown_) {
        const prefs::AppNotificationRule x = rule_of(a, id);
        const prefs::AppNotificationRule y = rule_of(b, id);
        for (const std::string_view field : overridable_fields) {
            if (x.*rule_field(field) != y.*rule_field(field)) {
                return table::app_key(id, field);
            }
        }
        if (x.priority != y.priority) {
            return table::app_key(id, "priority");
        }
        if (x.priority_contacts != y.priority_contacts) {
            return table::app_key(id, "priority_contacts");
        }
        if (x.muted_until != y.muted_until) {
            return table::app_key(id, "mute");
        }
    }
    return std::nullopt;
}

std::optional<std::string> NotificationsModel::saving() const
{
    // The key of the record now being saved, found by comparing records with first_changed_key;
    // waiting does the same for the record queued behind it.
    return saves_->saving_key([this](const auto& a, const auto& b) { return first_changed_key(a, b); });
}

std::optional<std::string> NotificationsModel::waiting() const
{
    return saves_->waiting_key([this](const auto& a, const auto& b) { return first_changed_key(a, b); });
}

bool NotificationsModel::take_save(page_doc::Document& doc)
{
    // A failed save: every key shows the record in force again, and the page says why beside the control that
    // changed.
    return saves_->take_answer(
        not_saved_, prefs::change_not_saved_text,
        [this](const prefs::NotificationPrefs& wanted, const prefs::NotificationPrefs& in_force) {
            return first_changed_key(wanted, in_force);
        },
        [&](const prefs::NotificationPrefs& in_force) {
            // When this runs, the record in force replaces prefs_. rules_for_list_ is reset
            // because that record may lack listed rules, mute labels are worked out again, and
            // seen_toggles_ is cleared so that seed rewrites every key.
            prefs_ = in_force;
            rules_for_list_ = false;
            for (const std::string& id : shown_) {
                note_applied_mute(id);
            }
            seen_toggles_.clear();
            seed(doc);
        });
}

// A rule's own value wins when set; otherwise the global one applies. For example, a rule silent
// on sounds with play_sounds true gives true.
bool NotificationsModel::effective(const std::string& app_id, std::string_view field) const
{
    const auto rule = prefs_.per_app.find(app_id);
    if (rule != prefs_.per_app.end()) {
        if (const auto& own = rule->second.*rule_field(field)) {
            return *own;
        }
    }
    return global_for(prefs_, field);
}

// Each value goes to both the key and its edit key, but only where the document differs, so a seed
// that changes nothing leaves the document as it was.
void NotificationsModel::seed(page_doc::Document& doc)
{
    for (const auto& row : table::switches()) {
        const bool on = table::switch_value(row, prefs_);
        pp::put_bool_if_changed(doc, row.key, on);
        pp::put_bool_if_changed(doc, pp::edit_key(row.key), on);
    }
    const std::array<std::pair<std::string_view, std::string_view>, 3> texts{{
        {table::focus_start_key, table::focus_preset_label(prefs_.focus.start_minute)},
        {table::focus_end_key, table::focus_preset_label(prefs_.focus.end_minute)},
        {table::focus_days_key, table::weekday_mask_label(prefs_.focus.weekdays)},
    }};
    for (const auto& [key, label] : texts) {
        pp::put_text_if_changed(doc, key, label);
        pp::put_text_if_changed(doc, pp::edit_key(key), label);
    }
    for (const std::string& id : shown_) {
        seed_app(doc, id, false);
    }
    unseeded_apps_.clear();
    seeded_ = true;
}

// With only_missing, keys already in the document keep their values. seen_toggles_ still records
// the effective value, which makes a different document value count as an edit. Priority and mute
// are not tracked this way.
void NotificationsModel::seed_app(page_doc::Document& doc, const std::string& id, bool only_missing)
{
    const auto found = prefs_.per_app.find(id);
    const prefs::AppNotificationRule rule =
        found == prefs_.per_app.end() ? prefs::AppNotificationRule{} : found->second;
    const auto put_bool = [&](const std::string& key, bool on) {
        if (!only_missing || !doc.contains(key)) {
            pp::put_bool_if_changed(doc, key, on);
        }
    };
    for (const std::string_view field : overridable_fields) {
        const std::string key = table::app_key(id, field);
        const bool on = effective(id, field);
        put_bool(key, on);
        put_bool(pp::edit_key(key), on);
        seen_toggles_[key] = on;
    }
    for (const auto& [field, on] : {std::pair<std::string_view, bool>{"priority", rule.priority},
                                    std::pair<std::string_view, bool>{"priority_contacts", rule.priority_contacts}}) {
        const std::string key = table::app_key(id, field);
        put_bool(key, on);
        put_bool(pp::edit_key(key), on);
    }
    const std::string mute_key = table::app_key(id, "mute");
    if (!only_missing || !doc.contains(mute_key)) {
        pp::put_text_if_changed(doc, mute_key, table::mute_label(rule.muted_until, clock_()));
    }
}

bool NotificationsModel::send(page_doc::Document& doc, const actions::SettingsAction& action)
{
    // A dispatch_ set on the model replaces the host's dispatch. The result is true only when the
    // action was applied.
    return dispatch_ ? dispatch_(doc, action) : pp::dispatch_setting_change(host_, doc, action).has_value();
}

// The reconciliation of one global switch; the record takes the user's edit only when its action was applied.
bool NotificationsModel::sync_bool(page_doc::Document& doc, std::string_view key, bool& value)
{
    const std::string edit = pp::edit_key(key);
    // The key holds the applied value and the edit key holds the control. A key that differs from
    // the record changed elsewhere and is taken as it is: with value false and the key true, the
    // edit becomes true, value becomes true, and the call returns true.
    const bool stored = page_doc::doc_bool(doc, key).value_or(value);
    if (stored != value) {
        pp::put_bool_if_changed(doc, edit, stored);
        value = stored;
        return true;
    }
    // Only a control that differs from the applied value sends an action; a refused action puts
    // the control back.
    const bool shown = page_doc::doc_bool(doc, edit).value_or(stored);
    if (shown == stored) {
        return false;
    }
    if (!send(doc, actions::bool_entry(key, shown))) {
        pp::put_bool_if_changed(doc, edit, value);  // the control shows what is in force again
        return false;
    }
    value = shown;
    return true;
}

// The same for a choice; a text that is no label of its table changes nothing and both keys show the label in
// force again.
bool NotificationsModel::sync_text(page_doc::Document& doc, std::string_view key, const std::string& current,
                                   bool (*is_label)(std::string_view), std::string& out)
{
    const std::string edit = pp::edit_key(key);
    // out starts as current, so the caller reads the unchanged label whenever the call returns
    // false.
    const std::string stored = page_doc::doc_text(doc, key).value_or(current);
    out = current;
    if (stored != current) {
        if (!is_label(stored)) {
            pp::put_text_if_changed(doc, key, current);
            pp::put_text_if_changed(doc, edit, current);
            return false;
        }
        pp::put_text_if_changed(doc, edit, stored);
        out = stored;
        return true;
    }
    const std::string shown = page_doc::doc_text(doc, edit).value_or(stored);
    if (shown == stored) {
        return false;
    }
    // A control holding no label, or an action that was refused, shows the label in force again.
    if (!is_label(shown) || !send(doc, actions::string_pair(key, shown))) {
        pp::put_text_if_changed(doc, edit, current);
        return false;
    }
    out = shown;
    return true;
}

// A field counts only when its document value differs from what the page last wrote, so a key that
// merely shows the global value never becomes an override. Once it counts, the rule holds an
// explicit value even when that equals the global one.
bool NotificationsModel::sync_app(page_doc::Document& doc, const std::string& id)
{
    bool changed = false;
    // The rule is read where it is (the record may share 100,000 rules with the settings file's reading) and taken
    // for this record alone only when a control changed it.
    const auto found = prefs_.per_app.find(id);
    prefs::AppNotificationRule rule = found == prefs_.per_app.end() ? prefs::AppNotificationRule{} : found->second;
    for (const std::string_view field : overridable_fields) {
        const std::string key = table::app_key(id, field);
        const auto on = page_doc::doc_bool(doc, key);
        const auto seen = seen_toggles_.find(key);
        if (!on || (seen != seen_toggles_.end() && seen->second == *on)) {
            continue;
        }
        seen_toggles_[key] = *on;
        auto& own = rule.*rule_field(field);
        if (own != *on) {
            own = on;
            changed = true;
        }
    }
    for (const auto& [field, member] : {std::pair<std::string_view, bool prefs::AppNotificationRule::*>{
                                            "priority", &prefs::AppNotificationRule::priority},
                                        std::pair<std::string_view, bool prefs::AppNotificationRule::*>{
                                            "priority_contacts", &prefs::AppNotificationRule::priority_contacts}}) {
        const auto on = page_doc::doc_bool(doc, table::app_key(id, field));
        if (on && *on != rule.*member) {
            rule.*member = *on;
            changed = true;
        }
    }
    const auto mute = page_doc::doc_text(doc, table::app_key(id, "mute"));
    // A mute text the table cannot turn into seconds is ignored. applied_mute_ stays as it was, so
    // the same text is looked at again on later syncs.
    if (mute && *mute != applied_mute_[id]) {
        if (const auto seconds = table::mute_seconds(*mute)) {
            rule.muted_until = table::muted_until_for(*seconds, clock_());
            applied_mute_[id] = *mute;
            changed = true;
        }
    }
    if (changed) {
        // The rule is copied into the record only when something changed.
        prefs_.per_app[id] = rule;
    }
    return changed;
}

// Runs once per application list. It collects the listed ids without a rule before rebuilding the
// map.
void NotificationsModel::add_listed_rules()
{
    if (rules_for_list_) {
        return;
    }
    rules_for_list_ = true;
    std::vector<std::string_view> missing;
    for (const std::uint32_t place : rows_) {
        if (!prefs_.per_app.contains(apps_[place].id)) {
            missing.push_back(apps_[place].id);
        }
    }
    if (missing.empty()) {
        return;
    }
    // Made in one step: one by one, each would move the rules after it (thousands, beside 100,000 rules).
    std::vector<prefs::AppRules::value_type> rules(prefs_.per_app.begin(), prefs_.per_app.end());
    rules.reserve(rules.size() + missing.size());
    for (const std::string_view id : missing) {
        rules.emplace_back(id, prefs::AppNotificationRule{});
    }
    prefs_.per_app = prefs::AppRules(std::move(rules));
}

bool NotificationsModel::sync(page_doc::Document& doc)
{
    // On the first sync, applications keyed on an earlier visit are taken up before seeding, so
    // seed writes their keys along with the rest.
    if (!seeded_) {
        take_up_keyed_apps(doc, true);
        seed(doc);
    }
    for (const std::string& id : std::exchange(unseeded_apps_, {})) {
        seed_app(doc, id, false);
    }
    take_up_keyed_apps(doc, false);
    // A finished save is taken before reconciling, so a failed save's rollback is in place before
    // the edits are read.
    const bool ended = take_save(doc);
    const prefs::NotificationPrefs before = prefs_;
    // The switch loop further down skips the first row of switches(); do_not_disturb is reconciled
    // here on its own, ahead of the days and the rules.
    bool changed = sync_bool(doc, table::dnd_key, prefs_.do_not_disturb);

    std::string days;
    if (sync_text(doc, table::focus_days_key, std::string(table::weekday_mask_label(prefs_.focus.weekdays)),
                  is_weekday_label, days)) {
        changed = true;
        if (const auto mask = table::weekday_mask(days)) {
            prefs_.focus.weekdays = *mask;
        }
    }

    // The rules are read before the global switches change, so a key still showing an old global
    // value is not taken for an override.
    for (const std::string& id : shown_) {
        changed = sync_app(doc, id) || changed;
    }

    for (const auto& row : table::switches().subspan(1)) {
        bool value = table::switch_value(row, prefs_);
        if (sync_bool(doc, row.key, value)) {
            table::set_switch(row, prefs_, value);
            changed = true;
        }
    }

    // A rule that is silent on a choice follows the global one: its switch shows the global value again when that
    // changed (as seen, so it is not taken for the user's own choice).
    for (const std::string& id : shown_) {
        for (const std::string_view field : overridable_fields) {
            const std::string key = table::app_key(id, field);
            const bool on = effective(id, field);
            const auto rule = prefs_.per_app.find(id);
            const bool silent = rule == prefs_.per_app.end() || !(rule->second.*rule_field(field));
            // A missing key compares as different, so it is written as well.
            if (silent && page_doc::doc_bool(doc, key) != on) {
                pp::put_bool_if_changed(doc, key, on);
                pp::put_bool_if_changed(doc, pp::edit_key(key), on);
                seen_toggles_[key] = on;
            }
        }
    }

    // Pointers into prefs_.focus let one loop reconcile both presets.
    for (const auto& [key, minute] : {std::pair{table::focus_start_key, &prefs_.focus.start_minute},
                                      std::pair{table::focus_end_key, &prefs_.focus.end_minute}}) {
        std::string label;
        if (sync_text(doc, key, std::string(table::focus_preset_label(*minute)), is_preset_label, label)) {
            changed = true;
            if (const auto preset = table::focus_preset_minute(label)) {
                *minute = *preset;
            }
        }
    }

    // A rule inserted for a listed application is saved with the next real change, not on its own.
    if (!changed) {
        scanned_revision_ = doc.revision();  // what this sync wrote is no key from outside
        return ended;
    }
    // Every listed application gets a rule, so a saved record holds one for each.
    add_listed_rules();
    not_saved_.reset();
    // want passes the record to the pending save, which may be busy with an earlier one.
    saves_->want(prefs_);
    // A save that ended at once (no thread of its own in tests) is taken in the same sync.
    const bool ended_now = take_save(doc);
    scanned_revision_ = doc.revision();
    // True when a save ended in either take_save call or the record differs from its state before
    // the reconciling.
    return ended || ended_now || prefs_ != before;
}

}  // namespace settings::panes::notifications
