#pragma once
// What the Accessibility page keeps and decides, apart from its widgets: its copies of the appearance section
// (text size, high contrast, reduced motion: the same stored values the Appearance page shows) and of the
// accessibility section, kept in the page document under the keys of the Accessibility setting table
// (setting_tables/accessibility.hpp), and the save.
//
// The first sync writes every key from the values the page was opened with (what the settings file held then), so a
// value an earlier visit left in the document is never taken for the user's choice; a set-setting action from
// automation is stored in the file before it is answered, so nothing it set is lost either. Every later sync takes
// what differs. A text that is no label of its row changes nothing and the key is put back to the label in force;
// the settings file is written only when a value changed.
//
// A value another window or program stores while the page is open is shown at the next sync (the settings file is
// followed, prefs::SettingsFollower), on every control but the one whose change is being saved or waits.
//
// Saves run on a worker (page_workers::PendingSave): the control shows the change at once and the page shows it as
// being saved. A save that fails puts the controls back to the values in force and keeps the sentence why, for the
// control whose change it was ("Your change was not saved: another program is using the settings file.").

#include "page_doc/page_doc.hpp"
#include "page_workers/pending_save.hpp"
#include "prefs/records.hpp"
#include "prefs/settings_follow.hpp"
#include "setting_tables/accessibility.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::accessibility {

using AccessibilityValues = setting_tables::accessibility::Values;

// The label a text key shows for the values (empty for a key that is no label key).
[[nodiscard]] std::string label_for(const AccessibilityValues& values, std::string_view key);

class AccessibilityModel {
public:
    // `follower`, when given, brings what other writers store.
    explicit AccessibilityModel(AccessibilityValues values,
                                page_workers::StartThread start_thread = page_workers::start_detached_thread,
                                std::shared_ptr<prefs::SettingsFollower> follower = nullptr);
    // Follows the settings file, then reads it.
    [[nodiscard]] static AccessibilityModel load(
        page_workers::StartThread start_thread = page_workers::start_detached_thread);

    // Answers whether what the page shows changed: a value (a save was then started), a save that ended, or a
    // failed one put back.
    bool sync(page_doc::Document& doc);

    // What the page shows: the user's newest choice, saved or not.
    [[nodiscard]] const AccessibilityValues& values() const { return saves_.wanted(); }
    // What the settings file holds as far as the page knows.
    [[nodiscard]] const AccessibilityValues& in_force() const { return saves_.in_force(); }
    // The key of the control whose change is being saved, while a save runs.
    [[nodiscard]] std::optional<std::string> saving() const;
    // The key of the control whose change waits behind that save, while it waits.
    [[nodiscard]] std::optional<std::string> waiting() const;
    // Why the last change was not saved, for its control; cleared by the next change.
    [[nodiscard]] const std::optional<page_workers::NotSaved>& not_saved() const { return not_saved_; }
    // What the page says at its top when the settings file exists and could not be read (its values are then the
    // defaults; a reading that fails while the page is open changes none of them); none when it was read or is
    // missing.
    [[nodiscard]] const std::optional<std::string>& settings_notice() const { return settings_notice_; }

private:
    // Takes a finished save; a failure puts the document back to the values in force. Answers whether one ended.
    bool take_save(page_doc::Document& doc);
    // Takes what the followed file holds now, when it changed; answers whether a control changed.
    bool take_stored(page_doc::Document& doc);

    page_workers::PendingSave<AccessibilityValues> saves_;
    std::shared_ptr<prefs::SettingsFollower> follower_;
    std::shared_ptr<const prefs::SettingsFile> seen_;
    bool seeded_ = false;
    std::optional<page_workers::NotSaved> not_saved_;
    std::optional<std::string> settings_notice_;
};

// The key of the first row whose value differs between the two (none when they are equal).
[[nodiscard]] std::optional<std::string> first_changed_key(const AccessibilityValues& a, const AccessibilityValues& b);

}  // namespace settings::panes::accessibility
