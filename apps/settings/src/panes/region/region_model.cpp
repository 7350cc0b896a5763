#include "panes/region/region_model.hpp"

#include "actions/set_setting.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "prefs/locale.hpp"
#include "prefs/settings_file.hpp"
#include "prefs/save_failure.hpp"
#include "setting_tables/region.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>

namespace settings::panes::region {

namespace pp = preference_pane;
namespace table = setting_tables::region;

std::string region_change_refused_text(std::string_view error)
{
    return fmt::format("Region settings could not be changed: {}", error);
}

namespace {

// Writes the fields that changed; on the save's worker.
std::expected<void, std::string> save_locale(const prefs::Locale& stored, const prefs::Locale& wanted)
{
    if (auto saved = prefs::save_locale_changes(stored, wanted); !saved) {
        VORN_WARN("region_save", "failed to persist region settings: {}", saved.error());
        return std::unexpected(std::move(saved.error()));
    }
    return {};
}

}  // namespace

std::optional<std::string> first_changed_key(const prefs::Locale& a, const prefs::Locale& b)
{
    for (const table::Setting& row : table::settings()) {
        if (row.label(a) != row.label(b)) {
            return std::string(row.key);
        }
    }
    return std::nullopt;
}

RegionModel::RegionModel(prefs::Locale stored, page_workers::StartThread start_thread)
    : locale_(stored), saves_(stored, save_locale, std::move(start_thread))
{}

RegionModel RegionModel::load(page_workers::StartThread start_thread)
{
    std::string read_error;
    RegionModel model(prefs::load_locale(&read_error), std::move(start_thread));
    model.settings_notice_ = prefs::unreadable_settings_notice(read_error);
    return model;
}

std::optional<std::string> RegionModel::saving() const { return saves_.saving_key(first_changed_key); }

std::optional<std::string> RegionModel::waiting() const { return saves_.waiting_key(first_changed_key); }

void RegionModel::show_locale(page_doc::Document& doc)
{
    for (const table::Setting& row : table::settings()) {
        const std::string_view label = row.label(locale_);
        pp::publish_text(host_, doc, row.key, label);
        pp::put_text_if_changed(doc, pp::edit_key(row.key), label);
    }
}

bool RegionModel::take_save(page_doc::Document& doc)
{
    // A failed save: the fields show what is in force again, and the page says why beside the one that changed.
    return saves_.take_answer(notice_, prefs::change_not_saved_text, first_changed_key,
                              [&](const prefs::Locale& in_force) {
                                  locale_ = in_force;
                                  show_locale(doc);
                              });
}
namespace {

struct TextOutcome {
    std::optional<std::string> taken;    // the text the field is to take
    std::optional<std::string> refused;  // why the user's choice was not applied
};

// The setting key against the edit key for one field (the header's rules).
TextOutcome sync_text_setting(page_doc::Document& doc, vorn_ui::ActionHost& host, std::string_view key,
                              std::string_view in_force)
{
    const std::string edit = pp::edit_key(key);
    const std::string setting = page_doc::doc_text(doc, key).value_or(std::string(in_force));
    if (setting != in_force) {
        pp::put_text_if_changed(doc, edit, setting);
        return {.taken = setting};
    }
    const std::string chosen = page_doc::doc_text(doc, edit).value_or(setting);
    if (chosen == setting) {
        return {};
    }
    if (auto sent = pp::dispatch_setting_change(host, doc, actions::string_pair(key, chosen)); !sent) {
        // Not applied: the drop-down goes back to what is in force.
        pp::put_text_if_changed(doc, edit, in_force);
        return {.refused = sent.error().display()};
    }
    return {.taken = chosen};
}

}  // namespace

bool RegionModel::sync(page_doc::Document& doc)
{
    if (seed_pending_) {
        show_locale(doc);
        seed_pending_ = false;
    }
    const bool ended = take_save(doc);

    const prefs::Locale before = locale_;
    std::optional<page_workers::NotSaved> refused;
    for (const table::Setting& row : table::settings()) {
        const std::string in_force(row.label(locale_));
        TextOutcome outcome = sync_text_setting(doc, host_, row.key, in_force);
        if (outcome.refused) {
            refused = page_workers::NotSaved{.key = std::string(row.key),
                                             .sentence = region_change_refused_text(*outcome.refused)};
            continue;
        }
        if (!outcome.taken) {
            continue;
        }
        prefs::Locale next = locale_;
        if (row.take(next, *outcome.taken)) {
            locale_ = next;
        }
        // A text that is no label shows the label in force again; an accepted one shows as its label.
        const std::string_view shown = row.label(locale_);
        if (*outcome.taken != shown) {
            pp::restore_text(doc, host_, row.key, shown);
        }
    }

    const bool any_refused = refused.has_value();
    if (refused) {
        notice_ = std::move(refused);
    }
    if (locale_ == before) {
        return ended;
    }
    if (!any_refused) {
        notice_.reset();
    }
    saves_.want(locale_);
    // A save that ended at once (no thread of its own in tests) is taken in the same sync.
    take_save(doc);
    return true;
}

}  // namespace settings::panes::region
