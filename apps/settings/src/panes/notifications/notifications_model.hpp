#pragma once
// What the Notifications page keeps and decides, apart from its widgets: its copy of the notification preferences
// (section "notifications" of the settings file), the applications that can have rules, and the reconciliation of
// both with the page document.
//
// Document keys (setting_tables/notifications.hpp):
//   the global switches at their stored key ("notifications.show_banners", ...) and its edit key (K + ".edit",
//   which the switch writes); the focus choices "notifications.focus.start" / ".end" / ".days" the same way, as
//   labels; per application "notifications.app.<id>.<field>" for "banners", "previews", "sounds", "badges",
//   "priority", "priority_contacts" (booleans the switch writes itself) and "mute" (a mute label).
//
// A global setting follows the preference pages' reconciliation (panes/preference_pane/setting_sync.hpp): a stored
// key that differs from the page's value is a change from outside and wins; otherwise an edit key that differs is
// the user's change, sent as a set-setting action, and taken into the record only when that action was applied.
// An action that fails leaves the record as it was and the control shows the value in force again, so a value
// that was never applied is never saved. A text that is no label of its table changes nothing.
//
// The first sync writes every key from the record the page was opened with (never from what an earlier visit left
// in the document); every later sync takes what changed and saves the section when anything did.
//
// The applications follow the machine: set_apps() replaces the list (a machine may list 100,000, shared with the
// snapshot, never copied). The keys of an application are in the document only once its row has been shown
// (show_app(), which the page calls as it builds the row; keys left by an earlier visit are written anew by the
// first sync), so that a long list costs the document and each sync only what the user has seen. A key the document
// gains for a listed application not shown yet (a set-setting action from automation) is found by the next sync,
// which takes that application up and its key as a change.
//
// Saves run on a worker (page_workers::PendingSave): the controls show the change at once while it is saved. A save
// that fails puts every key back to the record in force and keeps the sentence why, for the control whose change it
// was ("Your change was not saved: another program is using the settings file."). A save writes only the fields and
// the rules' fields that changed (the rule a listed application is given is added only where the file holds none, so
// another writer's rule stays); one still running when the page goes is taken up by the page built next (SaveSlot).

#include "actions/payloads/settings_action.hpp"
#include "app_catalog/app_catalog.hpp"
#include "page_doc/page_doc.hpp"
#include "page_workers/pending_save.hpp"
#include "page_workers/save_slot.hpp"
#include "prefs/records.hpp"
#include "vorn_ui/actions/action_host.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::notifications {

// Unix time in seconds.
using Clock = std::function<std::int64_t()>;
[[nodiscard]] std::int64_t system_now();

class NotificationsModel {
public:
    // Sends one setting change against the document; answers whether it was applied. By default the model's action
    // host ("settings.action" in the Settings application's context).
    using Dispatch = std::function<bool(page_doc::Document&, const actions::SettingsAction&)>;

    NotificationsModel(prefs::NotificationPrefs prefs, app_catalog::AppList apps, Clock clock,
                       page_workers::StartThread start_thread = page_workers::start_detached_thread);
    // The settings file's section, no applications yet (set_apps() gives them). A save an earlier page of the same
    // file left running is taken up: the page shows what it saves, and takes its answer.
    [[nodiscard]] static NotificationsModel load(
        Clock clock = system_now, page_workers::StartThread start_thread = page_workers::start_detached_thread);

    // The applications that can have rules now.
    void set_apps(app_catalog::AppList apps);
    // The applications listed: those of the list whose id a rule can be kept under, each once (at its first place),
    // by row.
    [[nodiscard]] std::size_t app_count() const { return rows_.size(); }
    [[nodiscard]] const app_catalog::NamedApp& app(std::size_t row) const { return apps_[rows_[row]]; }
    [[nodiscard]] std::optional<std::size_t> row_of(std::string_view id) const;
    // The list set_apps() gave, as it was given.
    [[nodiscard]] const app_catalog::AppList& app_list() const { return apps_; }
    // Writes the keys of the application of `row` into `doc` from the record, unless they are there already;
    // without a document, the next sync writes them.
    void show_app(std::size_t row, page_doc::Document* doc);
    // Whether the keys of the application are in the document (or will be by the next sync).
    [[nodiscard]] bool shown(std::string_view id) const { return shown_ids_.contains(id); }

    // Answers whether what the page shows changed: the record (a save was then started), or a save that ended.
    bool sync(page_doc::Document& doc);

    // The record the page shows: the user's newest choices, saved or not.
    [[nodiscard]] const prefs::NotificationPrefs& prefs() const { return prefs_; }
    // What the settings file holds as far as the page knows.
    [[nodiscard]] const prefs::NotificationPrefs& in_force() const { return saves_->in_force(); }
    // The key of the control whose change is being saved, while a save runs.
    [[nodiscard]] std::optional<std::string> saving() const;
    // The key of the control whose change waits behind that save, while it waits.
    [[nodiscard]] std::optional<std::string> waiting() const;
    // Why the last change was not saved, for its control; cleared by the next change.
    [[nodiscard]] const std::optional<page_workers::NotSaved>& not_saved() const { return not_saved_; }
    // What the page says at its top when the settings file exists and could not be read (its values are then the
    // defaults); none when it was read or is missing.
    [[nodiscard]] const std::optional<std::string>& settings_notice() const { return settings_notice_; }
    [[nodiscard]] vorn_ui::ActionHost& host() { return host_; }
    [[nodiscard]] std::int64_t now() const { return clock_(); }
    void set_dispatch(Dispatch dispatch) { dispatch_ = std::move(dispatch); }

    // What the record gives an application where its rule is silent: the global choice.
    [[nodiscard]] bool effective(const std::string& app_id, std::string_view field) const;

private:
    using Saves = page_workers::SaveSlot<prefs::NotificationPrefs>::Lease;
    NotificationsModel(Saves saves, Clock clock);

    void seed(page_doc::Document& doc);
    // Writes the keys of the application from the record: every key, or (`only_missing`) those the document lacks,
    // the others then read by the next sync_app as changes.
    void seed_app(page_doc::Document& doc, const std::string& id, bool only_missing);
    // Takes the application up among those shown (its keys are written by seed_app).
    void note_shown(const std::string& id);
    // Takes up the listed applications whose keys the document holds but which are not shown: at the first sync,
    // keys an earlier visit left (written anew); later, keys written from outside (taken as changes).
    void take_up_keyed_apps(page_doc::Document& doc, bool earlier_visit);
    // What the mute drop-down of the application shows as applied, from the record.
    void note_applied_mute(const std::string& id);
    bool send(page_doc::Document& doc, const actions::SettingsAction& action);
    bool sync_bool(page_doc::Document& doc, std::string_view key, bool& value);
    bool sync_text(page_doc::Document& doc, std::string_view key, const std::string& current,
                   bool (*is_label)(std::string_view), std::string& out);
    bool sync_app(page_doc::Document& doc, const std::string& id);
    // Gives every listed application without a rule an empty one (saved with the change that calls it), once for a
    // list.
    void add_listed_rules();
    // Takes a finished save; a failure puts every key back to the record in force. Answers whether one ended.
    bool take_save(page_doc::Document& doc);
    // The key of the first control whose value differs between the two records.
    [[nodiscard]] std::optional<std::string> first_changed_key(const prefs::NotificationPrefs& a,
                                                               const prefs::NotificationPrefs& b) const;

    prefs::NotificationPrefs prefs_;
    app_catalog::AppList apps_;
    std::span<const std::uint32_t> rows_;  // the places in apps_ of the listed applications (held by apps_)
    Clock clock_;
    vorn_ui::ActionHost host_;
    Dispatch dispatch_;  // none: the action host
    std::map<std::string, std::string, std::less<>> applied_mute_;
    std::map<std::string, bool, std::less<>> seen_toggles_;
    bool seeded_ = false;
    // The applications shown, in list order, and the same ids for look-ups; those of unseeded_apps_ get their keys
    // from the next sync.
    std::vector<std::string> shown_;
    std::set<std::string, std::less<>> shown_ids_;
    std::vector<std::string> unseeded_apps_;
    std::optional<std::uint64_t> scanned_revision_;  // the document's revision when its keys were last looked through
    bool rules_for_list_ = false;  // every listed application has a rule in prefs_
    page_workers::SaveSlot<prefs::NotificationPrefs>::Lease saves_;
    std::optional<page_workers::NotSaved> not_saved_;
    std::optional<std::string> settings_notice_;
};

}  // namespace settings::panes::notifications
