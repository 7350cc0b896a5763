#include "panes/accessibility/accessibility_model.hpp"

#include "panes/preference_pane/setting_sync.hpp"
#include "prefs/save_failure.hpp"
#include "prefs/settings_file.hpp"
#include "prefs/window_appearance.hpp"
#include "vorn_log/log.hpp"

namespace settings::panes::accessibility {

namespace pp = preference_pane;
namespace table = setting_tables::accessibility;

std::string label_for(const AccessibilityValues& values, std::string_view key)
{
    const table::Setting* row = table::find(key);
    return row == nullptr ? std::string() : std::string(table::label_of(*row, values));
}

namespace {

// Writes the fields the user changed (the theme and UI scale in the file stay as the Appearance page left them, and
// another window's or program's change of another field stays too); on the save's worker.
std::expected<void, std::string> save_values(const AccessibilityValues& in_force, const AccessibilityValues& values)
{
    prefs::AppearancePrefs appearance = in_force.appearance;
    appearance.high_contrast = values.appearance.high_contrast;
    appearance.reduce_motion = values.appearance.reduce_motion;
    appearance.text_scale = values.appearance.text_scale;
    prefs::SettingsChanges changes;
    changes.section(in_force.appearance, appearance).section(in_force.accessibility, values.accessibility);
    if (auto saved = prefs::save_settings_changes(changes); !saved) {
        VORN_WARN("accessibility_save", "failed to persist accessibility prefs: {}", saved.error());
        return std::unexpected(std::move(saved.error()));
    }
    prefs::set_window_appearance(prefs::shared_settings_file()->appearance);
    return {};
}

// Puts every control to the values given, where it shows something else.
void show_values(page_doc::Document& doc, const AccessibilityValues& values)
{
    for (const table::Setting& row : table::settings()) {
        if (row.kind == table::Kind::Switch) {
            pp::put_bool_if_changed(doc, row.key, row.flag(values));
        } else {
            pp::put_text_if_changed(doc, row.key, row.label(values));
        }
    }
}

}  // namespace

std::optional<std::string> first_changed_key(const AccessibilityValues& a, const AccessibilityValues& b)
{
    for (const table::Setting& row : table::settings()) {
        const bool differs =
            row.kind == table::Kind::Switch ? row.flag(a) != row.flag(b) : row.label(a) != row.label(b);
        if (differs) {
            return std::string(row.key);
        }
    }
    return std::nullopt;
}

AccessibilityModel::AccessibilityModel(AccessibilityValues values, page_workers::StartThread start_thread,
                                       std::shared_ptr<prefs::SettingsFollower> follower)
    : saves_(std::move(values), prefs::noting_writes(save_values, follower), std::move(start_thread)),
      follower_(std::move(follower))
{
    saves_.rebase_with(
        [](const AccessibilityValues& onto, const AccessibilityValues& from, const AccessibilityValues& to) {
            return AccessibilityValues{prefs::carry_changes(onto.appearance, from.appearance, to.appearance),
                                       prefs::carry_changes(onto.accessibility, from.accessibility, to.accessibility)};
        });
}

AccessibilityModel AccessibilityModel::load(page_workers::StartThread start_thread)
{
    auto follower = prefs::SettingsFollower::start([wake = vorn_ui::WakeHandle::create()] { wake.wake(); });
    const auto file = prefs::shared_settings_file();
    AccessibilityModel model({file->appearance, file->accessibility}, std::move(start_thread), std::move(follower));
    model.settings_notice_ = prefs::unreadable_settings_notice(file->read_error);
    return model;
}

bool AccessibilityModel::take_stored(page_doc::Document& doc)
{
    auto latest = follower_ ? follower_->latest() : nullptr;
    if (!latest || latest == seen_) {
        return false;
    }
    seen_ = latest;
    settings_notice_ = prefs::unreadable_settings_notice(latest->read_error);
    if (settings_notice_) {
        return false;  // the defaults the reading gave are not what the file holds
    }
    const AccessibilityValues before = saves_.wanted();
    saves_.adopt({latest->appearance, latest->accessibility});
    if (saves_.wanted() == before) {
        return false;
    }
    show_values(doc, saves_.wanted());
    return true;
}

std::optional<std::string> AccessibilityModel::saving() const { return saves_.saving_key(first_changed_key); }

std::optional<std::string> AccessibilityModel::waiting() const { return saves_.waiting_key(first_changed_key); }

bool AccessibilityModel::take_save(page_doc::Document& doc)
{
    // A failed save: the controls show what is in force again, and the page says why beside the one that changed.
    return saves_.take_answer(not_saved_, prefs::change_not_saved_text, first_changed_key,
                              [&doc](const AccessibilityValues& in_force) {
                                  for (const table::Setting& row : table::settings()) {
                                      if (row.kind == table::Kind::Switch) {
                                          pp::put_bool_if_changed(doc, row.key, row.flag(in_force));
                                      } else {
                                          pp::put_text_if_changed(doc, row.key, row.label(in_force));
                                      }
                                  }
                              });
}

bool AccessibilityModel::sync(page_doc::Document& doc)
{
    if (!seeded_) {
        show_values(doc, saves_.in_force());
        seeded_ = true;
    }
    bool changed = take_save(doc);

    const AccessibilityValues& shown = saves_.wanted();
    AccessibilityValues next = shown;
    for (const table::Setting& row : table::settings()) {
        if (row.kind == table::Kind::Switch) {
            if (const auto on = page_doc::doc_bool(doc, row.key)) {
                row.set_flag(next, *on);
            }
            continue;
        }
        // A label takes its table's value only when it differs from the label in force, so a stored value
        // between two entries (a speech rate of 120 under "Fast") stays as it is until another label is chosen.
        const auto label = page_doc::doc_text(doc, row.key);
        if (label && *label != row.label(next) && !row.take(next, *label)) {
            // No label of the table: nothing changes, and the control shows the value in force again.
            pp::put_text_if_changed(doc, row.key, row.label(next));
        }
    }

    if (next != shown) {
        not_saved_.reset();
        saves_.want(std::move(next));
        changed = true;
        // A save that ended at once (no thread of its own in tests) is taken in the same sync.
        take_save(doc);
    }
    // After the user's changes are taken, so that a control just changed keeps that change.
    return take_stored(doc) || changed;
}

}  // namespace settings::panes::accessibility
