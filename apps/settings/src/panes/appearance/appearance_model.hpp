#pragma once
// What the Appearance page keeps and decides, apart from its widgets: the appearance preferences (section
// "appearance" of the settings file), their reconciliation with the page document in both directions, the save,
// and the theme the whole window is drawn with.
//
// Document keys: the setting keys of the Appearance setting table (setting_tables/appearance.hpp; the page's
// controls write each one's edit key, K + ".edit"):
//   "appearance.theme"         a theme name ("Dark", "Nord", ...)
//   "appearance.text_size"     a text scale label ("Small", "Default", "Large", "Larger")
//   "appearance.ui_scale"      a UI scale label ("90%" ... "150%")
//   "appearance.high_contrast", "appearance.reduce_motion"   booleans
//
// A text that is no name or label of its table is not taken: the keys are put back to what is in force, and the
// settings file is written only when a preference value really changed. A change the page's own set-setting action
// refuses is not kept either: the keys show the values in force again, and the page says why beside the control.
//
// A value another window or program stores while the page is open is shown at the next sync (the settings file is
// followed, prefs::SettingsFollower), on every control but the one whose change is being saved or waits. A settings
// file that exists and cannot be read is said at the page's top (settings_notice); a reading that fails while the
// page is open changes none of the values it shows.
//
// Saves run on a worker (page_workers::PendingSave): the controls and the window show the change at once while it is
// saved. A save that fails puts the keys back to the values in force and keeps the sentence why, for the control
// whose change it was ("Your change was not saved: another program is using the settings file.").

#include "page_doc/page_doc.hpp"
#include "page_workers/pending_save.hpp"
#include "prefs/records.hpp"
#include "prefs/settings_follow.hpp"
#include "setting_tables/appearance.hpp"
#include "vorn_ui/actions/action_host.hpp"
#include "vorn_ui/theme.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::appearance {

using setting_tables::appearance::high_contrast_key;
using setting_tables::appearance::reduce_motion_key;
using setting_tables::appearance::text_size_key;
using setting_tables::appearance::theme_key;
using setting_tables::appearance::ui_scale_key;

// The theme a stored name stands for: "custom:..." the user's configured theme, one of the twelve names its theme,
// anything else the dark theme.
[[nodiscard]] vorn_ui::Theme theme_by_name(std::string_view name);

// The look the page shows as "Applied theme": the high-contrast theme when high contrast is on, else the named
// theme; with both scales and reduced motion.
[[nodiscard]] vorn_ui::Theme theme_from_prefs(const prefs::AppearancePrefs& prefs);

// The theme the window is drawn with: the named theme (high contrast does not replace it) with both scales and the
// high-contrast and reduced-motion flags set.
[[nodiscard]] vorn_ui::Theme window_theme(const prefs::AppearancePrefs& prefs);

struct AppearanceSync {
    bool changed = false;        // what the page shows changed: a preference (a save was started) or a save ended
    bool scale_changed = false;  // the text or UI scale changed: the window's layout must be built anew
};

class AppearanceModel {
public:
    // `follower`, when given, brings what other writers store.
    explicit AppearanceModel(prefs::AppearancePrefs prefs,
                             page_workers::StartThread start_thread = page_workers::start_detached_thread,
                             std::shared_ptr<prefs::SettingsFollower> follower = nullptr);
    // With the preferences of the settings file, which it follows.
    [[nodiscard]] static AppearanceModel load(
        page_workers::StartThread start_thread = page_workers::start_detached_thread);

    // Seeds the document on the first call, then reconciles the five keys and starts saving a changed section.
    AppearanceSync sync(page_doc::Document& doc);

    // What the page shows: the user's newest choice, saved or not.
    [[nodiscard]] const prefs::AppearancePrefs& prefs() const { return saves_.wanted(); }
    // What the settings file holds as far as the page knows.
    [[nodiscard]] const prefs::AppearancePrefs& in_force() const { return saves_.in_force(); }
    // The key of the control whose change is being saved, while a save runs.
    [[nodiscard]] std::optional<std::string> saving() const;
    // The key of the control whose change waits behind that save, while it waits.
    [[nodiscard]] std::optional<std::string> waiting() const;
    // Why the last change was not saved or not taken, for its control; cleared by the next change.
    [[nodiscard]] const std::optional<page_workers::NotSaved>& not_saved() const { return not_saved_; }
    // What the page says at its top when the settings file exists and could not be read (its values are then the
    // defaults); none when it was read or is missing.
    [[nodiscard]] const std::optional<std::string>& settings_notice() const { return settings_notice_; }
    [[nodiscard]] vorn_ui::ActionHost& host() { return host_; }

private:
    // Takes a finished save; a failure puts the keys back to the values in force. Answers whether one ended.
    bool take_save(page_doc::Document& doc);
    // Takes what the followed file holds now, when it changed; answers whether a control changed.
    bool take_stored(page_doc::Document& doc);

    page_workers::PendingSave<prefs::AppearancePrefs> saves_;
    std::shared_ptr<prefs::SettingsFollower> follower_;
    std::shared_ptr<const prefs::SettingsFile> seen_;
    vorn_ui::ActionHost host_;
    bool seeded_ = false;
    std::optional<page_workers::NotSaved> not_saved_;
    std::optional<std::string> settings_notice_;
};

// The key of the first row whose value differs between the two (none when they are equal).
[[nodiscard]] std::optional<std::string> first_changed_key(const prefs::AppearancePrefs& a,
                                                           const prefs::AppearancePrefs& b);
// The sentence shown beside a control whose change the page's own set-setting action refused.
[[nodiscard]] std::string appearance_not_changed_text(std::string_view error);

}  // namespace settings::panes::appearance
