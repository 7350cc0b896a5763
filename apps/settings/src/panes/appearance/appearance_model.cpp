#include "panes/appearance/appearance_model.hpp"

#include "setting_tables/labels.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "prefs/save_failure.hpp"
#include "prefs/settings_file.hpp"
#include "prefs/window_appearance.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace settings::panes::appearance {

namespace pp = preference_pane;
namespace ch = setting_tables;
namespace table = setting_tables::appearance;

vorn_ui::Theme theme_by_name(std::string_view name)
{
    if (name.starts_with("custom:")) {
        return vorn_ui::Theme::configured();
    }
    if (ch::is_theme_name(name)) {
        if (auto theme = vorn_ui::Theme::named(name)) {
            return std::move(*theme);
        }
    }
    return vorn_ui::Theme::dark();
}

vorn_ui::Theme theme_from_prefs(const prefs::AppearancePrefs& prefs)
{
    vorn_ui::Theme theme = prefs.high_contrast ? vorn_ui::Theme::high_contrast_theme() : theme_by_name(prefs.theme);
    return std::move(theme)
        .with_ui_scale(static_cast<float>(prefs.ui_scale))
        .with_text_scale(static_cast<float>(prefs.text_scale))
        .with_reduced_motion(prefs.reduce_motion);
}

vorn_ui::Theme window_theme(const prefs::AppearancePrefs& prefs)
{
    vorn_ui::Theme theme = theme_by_name(prefs.theme)
                               .with_ui_scale(static_cast<float>(prefs.ui_scale))
                               .with_text_scale(static_cast<float>(prefs.text_scale))
                               .with_reduced_motion(prefs.reduce_motion);
    theme.high_contrast = prefs.high_contrast;
    return theme;
}

namespace {

// Writes the fields the user changed (another window's or program's change of another field stays); on the save's
// worker. The window follows what the file holds now.
std::expected<void, std::string> save_appearance(const prefs::AppearancePrefs& in_force,
                                                 const prefs::AppearancePrefs& appearance)
{
    if (auto saved = prefs::save_section_changes(in_force, appearance); !saved) {
        VORN_WARN("appearance_save", "failed to persist appearance prefs: {}", saved.error());
        return std::unexpected(std::move(saved.error()));
    }
    prefs::set_window_appearance(prefs::shared_settings_file()->appearance);
    return {};
}

// Puts one row's keys to the values given, as the program's own change.
void show_row(page_doc::Document& doc, vorn_ui::ActionHost& host, const table::Setting& row,
              const prefs::AppearancePrefs& values)
{
    if (row.kind == table::Kind::Switch) {
        pp::publish_bool(host, doc, row.key, row.flag(values));
        pp::put_bool_if_changed(doc, pp::edit_key(row.key), row.flag(values));
    } else {
        const std::string label = row.label(values);
        pp::publish_text(host, doc, row.key, label);
        pp::put_text_if_changed(doc, pp::edit_key(row.key), label);
    }
}

}  // namespace

std::string appearance_not_changed_text(std::string_view error)
{
    return fmt::format("Appearance could not be changed: {}", error);
}

std::optional<std::string> first_changed_key(const prefs::AppearancePrefs& a, const prefs::AppearancePrefs& b)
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

AppearanceModel::AppearanceModel(prefs::AppearancePrefs prefs, page_workers::StartThread start_thread,
                                 std::shared_ptr<prefs::SettingsFollower> follower)
    : saves_(std::move(prefs), prefs::noting_writes(save_appearance, follower), std::move(start_thread)),
      follower_(std::move(follower))
{
    saves_.rebase_with([](const prefs::AppearancePrefs& onto, const prefs::AppearancePrefs& from,
                          const prefs::AppearancePrefs& to) { return prefs::carry_changes(onto, from, to); });
}

AppearanceModel AppearanceModel::load(page_workers::StartThread start_thread)
{
    auto follower = prefs::SettingsFollower::start([wake = vorn_ui::WakeHandle::create()] { wake.wake(); });
    const auto file = prefs::shared_settings_file();
    AppearanceModel model(file->appearance, std::move(start_thread), std::move(follower));
    model.settings_notice_ = prefs::unreadable_settings_notice(file->read_error);
    return model;
}

bool AppearanceModel::take_stored(page_doc::Document& doc)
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
    const prefs::AppearancePrefs before = saves_.wanted();
    saves_.adopt(latest->appearance);
    if (saves_.wanted() == before) {
        return false;
    }
    for (const table::Setting& row : table::settings()) {
        show_row(doc, host_, row, saves_.wanted());
    }
    return true;
}

std::optional<std::string> AppearanceModel::saving() const { return saves_.saving_key(first_changed_key); }

std::optional<std::string> AppearanceModel::waiting() const { return saves_.waiting_key(first_changed_key); }

bool AppearanceModel::take_save(page_doc::Document& doc)
{
    // A failed save: the controls show what is in force again, and the page says why beside the one that changed.
    return saves_.take_answer(not_saved_, prefs::change_not_saved_text, first_changed_key,
                              [&](const prefs::AppearancePrefs& in_force) {
                                  for (const table::Setting& row : table::settings()) {
                                      show_row(doc, host_, row, in_force);
                                  }
                              });
}

AppearanceSync AppearanceModel::sync(page_doc::Document& doc)
{
    if (!seeded_) {
        // The controls start from the stored values too, not from what an earlier visit left in the document.
        for (const table::Setting& row : table::settings()) {
            show_row(doc, host_, row, saves_.in_force());
        }
        seeded_ = true;
    }
    const prefs::AppearancePrefs before = prefs();
    bool ended = take_save(doc);

    const prefs::AppearancePrefs& shown = prefs();
    prefs::AppearancePrefs next = shown;
    // A change the page's own set-setting action refused, or a text that is no choice of its row, is not taken:
    // the keys show the value in force again and the page says why beside the control.
    std::optional<page_workers::NotSaved> refusal;
    for (const table::Setting& row : table::settings()) {
        if (row.kind == table::Kind::Switch) {
            const auto chosen = pp::reconcile_bool(doc, host_, row.key, row.flag(shown));
            if (chosen.refused) {
                refusal = page_workers::NotSaved{.key = std::string(row.key),
                                                 .sentence = appearance_not_changed_text(*chosen.refused)};
            }
            row.set_flag(next, chosen.value);
            continue;
        }
        const std::string in_force = row.label(shown);
        const auto chosen = pp::reconcile_text(doc, host_, row.key, in_force);
        if (chosen.refused) {
            refusal = page_workers::NotSaved{.key = std::string(row.key),
                                             .sentence = appearance_not_changed_text(*chosen.refused)};
        } else if (chosen.changed && !row.take(next, chosen.value)) {
            pp::restore_text(doc, host_, row.key, in_force);
            refusal =
                page_workers::NotSaved{.key = std::string(row.key), .sentence = table::not_a_choice(row, chosen.value)};
        }
    }
    if (next != shown) {
        not_saved_.reset();
        saves_.want(std::move(next));
        // A save that ended at once (no thread of its own in tests) is taken in the same sync.
        ended = take_save(doc) || ended;
    }
    if (refusal) {
        not_saved_ = std::move(refusal);  // the page picks the note up with note_saves()
    }
    // After the user's changes are taken, so that a control just changed keeps that change.
    ended = take_stored(doc) || ended;
    const prefs::AppearancePrefs& after = prefs();
    return AppearanceSync{
        .changed = ended || after != before,
        .scale_changed = after.text_scale != before.text_scale || after.ui_scale != before.ui_scale,
    };
}

}  // namespace settings::panes::appearance
