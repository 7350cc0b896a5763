#pragma once
// What the Region & Formats page keeps and decides, apart from its widgets: the Locale it shows, kept in the page
// document under the keys of the Region setting table (setting_tables/region.hpp), and the save.
//
// Each field has its setting key K ("region.currency", written by set-setting actions) and the drop-down's edit key
// K + ".edit". The first sync sends the label in force for every K (a set-setting change, in table order) and puts
// it at every edit key, so nothing an earlier visit left in the document is taken for the user's choice. Each later
// sync, field by field:
//   - K differs from the label in force: a change from outside wins; the edit key follows it;
//   - else the edit key differs from K: the user chose; the choice is sent as a set-setting change and taken only
//     when that change was applied (a refused change puts the drop-down back and the page says why);
//   - a text that is no label of the field (a currency code in any ASCII case counts) changes nothing, and both
//     keys show the label in force again; an accepted text shows as its label ("eur" as "EUR").
// What changed is saved: only the changed fields of the stored "locale" are written (prefs::save_locale_changes),
// so a value this version cannot read, kept beside them, stays. Saves run on a worker (page_workers::PendingSave):
// the drop-down shows the choice at once while it is saved. A failed save is logged ("region_save"), every field goes
// back to what is stored, and the page says why beside the drop-down that changed.

#include "page_doc/page_doc.hpp"
#include "page_workers/pending_save.hpp"
#include "prefs/records.hpp"
#include "vorn_ui/actions/action_host.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace settings::panes::region {

class RegionModel {
public:
    // `stored`: what the settings file holds (and the page shows at first).
    explicit RegionModel(prefs::Locale stored,
                         page_workers::StartThread start_thread = page_workers::start_detached_thread);
    [[nodiscard]] static RegionModel load(page_workers::StartThread start_thread = page_workers::start_detached_thread);

    // Answers whether what the page shows changed: the locale (a save was then started), or a save that ended.
    bool sync(page_doc::Document& doc);

    [[nodiscard]] const prefs::Locale& locale() const { return locale_; }
    // What the settings file holds as far as the page knows.
    [[nodiscard]] const prefs::Locale& stored() const { return saves_.in_force(); }
    // The key of the field whose change is being saved, while a save runs.
    [[nodiscard]] std::optional<std::string> saving() const;
    // The key of the control whose change waits behind that save, while it waits.
    [[nodiscard]] std::optional<std::string> waiting() const;
    // Why the last change was not saved or not applied, for its field; cleared by the next change that is.
    [[nodiscard]] const std::optional<page_workers::NotSaved>& notice() const { return notice_; }
    // What the page says at its top when the settings file exists and could not be read (its values are then the
    // defaults); none when it was read or is missing.
    [[nodiscard]] const std::optional<std::string>& settings_notice() const { return settings_notice_; }
    [[nodiscard]] vorn_ui::ActionHost& host() { return host_; }

private:
    // Takes a finished save; a failure puts every field back to what is stored. Answers whether one ended.
    bool take_save(page_doc::Document& doc);
    // Sends the label in force for every field and puts it at every edit key.
    void show_locale(page_doc::Document& doc);

    prefs::Locale locale_;
    page_workers::PendingSave<prefs::Locale> saves_;
    vorn_ui::ActionHost host_;
    bool seed_pending_ = true;
    std::optional<page_workers::NotSaved> notice_;
    std::optional<std::string> settings_notice_;
};

// The key of the first field that differs between the two (none when they are equal).
[[nodiscard]] std::optional<std::string> first_changed_key(const prefs::Locale& a, const prefs::Locale& b);

// The sentence beside a drop-down whose choice was refused: "Region settings could not be changed: …".
[[nodiscard]] std::string region_change_refused_text(std::string_view error);

}  // namespace settings::panes::region
