/*
 * Turns the page document's setting and edit keys into personal default-app choices and back.
 * sync() seeds every listed kind on its first call, takes any finished save, then walks the kinds:
 * per kind it decides whether an outside change or the user's pick wins, matches the text to a
 * candidate by its label, and sets the default. After the walk it hands the whole PersonalDefaults
 * to PendingSave once. take_save() is the only place a failed save undoes defaults_, and
 * set_apps() only queues kinds new to the list for the next sync to seed.
 */
#include "panes/personal_apps/personal_apps_model.hpp"

#include "actions/set_setting.hpp"
#include "config_sections/config_sections.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "prefs/save_failure.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace settings::panes::personal_apps {

namespace pp = preference_pane;
namespace defaults = desk_rules::defaults;

std::string default_app_key(std::string_view kind)
{
    std::string key = "default_apps." + std::string(kind);
    // The replacement runs over the whole key, but the prefix holds no ':', so only the kind
    // changes: "scheme:x-scheme-handler:web" gives "default_apps.scheme.x-scheme-handler.web".
    std::ranges::replace(key, ':', '.');
    return key;
}

// The kind keeps its ':', so "scheme:mailto" has control id "personal-default.scheme:mailto" while
// its setting key is "default_apps.scheme.mailto"; notices and save marks are keyed by this id.
std::string control_id(std::string_view kind) { return "personal-default." + std::string(kind); }

// sync() finds the chosen application by comparing document text with this label, and the pane
// builds its drop-down options with it, so both must format it the same way.
std::string candidate_label(const defaults::AppCandidate& app) { return fmt::format("{} \u2014 {}", app.name, app.id); }

namespace {

// Writes the personal defaults that changed; on the save's worker. A failure is said in a user's words.
std::expected<void, std::string> save_defaults(const std::optional<std::filesystem::path>& settings_file,
                                               const defaults::PersonalDefaults& wanted)
{
    defaults::PersonalDefaults personal = wanted;
    auto saved = settings_file ? personal.save(*settings_file) : personal.save();
    if (saved) {
        return {};
    }
    VORN_WARN("default_apps_save", "failed to persist default apps: {}", saved.error());
    const auto path = settings_file ? settings_file : config_sections::settings_path();
    // The raw error is only logged; the caller gets the sentence for the diagnosed problem, so no
    // path reaches the page, and with no settings path at all the problem is NoHome.
    const prefs::SaveProblem why =
        path ? prefs::diagnose_save_failure(*path, saved.error()) : prefs::SaveProblem::NoHome;
    return std::unexpected(std::string(prefs::save_problem_text(why)));
}

}  // namespace

// saves_ is declared after defaults_ and settings_file_, so it is built from them once they hold
// their values; its save function keeps its own copy of the path and ignores the defaults in
// force, writing only the wanted ones.
PersonalAppsModel::PersonalAppsModel(std::vector<defaults::AppCandidate> apps, defaults::PersonalDefaults personal,
                                     std::optional<std::filesystem::path> settings_file,
                                     page_workers::StartThread start_thread)
    : apps_(std::move(apps)),
      defaults_(std::move(personal)),
      settings_file_(std::move(settings_file)),
      saves_(
          defaults_,
          [file = settings_file_](const defaults::PersonalDefaults& /*in_force*/,
                                  const defaults::PersonalDefaults& wanted) { return save_defaults(file, wanted); },
          std::move(start_thread))
{
    kinds_ = defaults::kinds(apps_);
}

PersonalAppsModel PersonalAppsModel::load(page_workers::StartThread start_thread)
{
    return PersonalAppsModel({}, defaults::PersonalDefaults::load(), std::nullopt, std::move(start_thread));
}

void PersonalAppsModel::set_apps(std::vector<defaults::AppCandidate> apps)
{
    apps_ = std::move(apps);
    std::vector<std::string> listed = defaults::kinds(apps_);
    // Only kinds absent from the old list are queued, so a kind listed again by a later call
    // before the next sync is not queued twice; vanished kinds leave kinds_ only, and sync skips
    // any still queued.
    for (const auto& kind : listed) {
        if (std::ranges::find(kinds_, kind) == kinds_.end()) {
            unseeded_kinds_.push_back(kind);
        }
    }
    kinds_ = std::move(listed);
}

void PersonalAppsModel::seed_kind(page_doc::Document& doc, const std::string& kind)
{
    const std::string text = in_force(kind);
    const std::string key = default_app_key(kind);
    pp::publish_text(host_, doc, key, text);
    // The setting key is published through the host, and the edit key is rewritten only when its
    // text differs, which replaces whatever an earlier visit left there.
    pp::put_text_if_changed(doc, pp::edit_key(key), text);
}

std::optional<std::string> PersonalAppsModel::first_changed_kind(const defaults::PersonalDefaults& a,
                                                                 const defaults::PersonalDefaults& b) const
{
    for (const auto& kind : kinds_) {
        if (a.get(kind) != b.get(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<std::string> PersonalAppsModel::first_changed_control(const defaults::PersonalDefaults& a,
                                                                    const defaults::PersonalDefaults& b) const
{
    const auto kind = first_changed_kind(a, b);
    return kind ? std::optional(control_id(*kind)) : std::nullopt;
}

std::optional<std::string> PersonalAppsModel::saving() const
{
    return saves_.saving_key([this](const auto& a, const auto& b) { return first_changed_control(a, b); });
}

std::optional<std::string> PersonalAppsModel::waiting() const
{
    return saves_.waiting_key([this](const auto& a, const auto& b) { return first_changed_control(a, b); });
}

bool PersonalAppsModel::take_save(page_doc::Document& doc)
{
    // Not in force: every choice shows what is stored again, and the page says why beside the one that changed.
    const auto changed_control = [this](const desk_rules::defaults::PersonalDefaults& wanted,
                                        const desk_rules::defaults::PersonalDefaults& stored) {
        const auto kind = first_changed_kind(wanted, stored);
        return kind ? std::optional(control_id(*kind)) : std::nullopt;
    };
    return saves_.take_answer(notice_, prefs::change_not_saved_text, changed_control,
                              [&](const desk_rules::defaults::PersonalDefaults& stored) {
                                  // defaults_ goes back before the texts because in_force() reads
                                  // it; in the other order both keys would show the choice that
                                  // failed to save.
                                  defaults_ = stored;
                                  for (const auto& each : kinds_) {
                                      pp::restore_text(doc, host_, default_app_key(each), in_force(each));
                                  }
                              });
}

std::vector<defaults::AppCandidate> PersonalAppsModel::candidates(std::string_view kind) const
{
    return defaults::candidates(apps_, kind);
}

std::string PersonalAppsModel::in_force(std::string_view kind) const
{
    const auto app = defaults::DefaultAppResolver::resolve(kind, apps_, defaults_, nullptr);
    return app ? candidate_label(*app) : std::string();
}

bool PersonalAppsModel::sync(page_doc::Document& doc)
{
    // Seeding every kind here already covers any kind set_apps() queued, so the queue is cleared.
    if (seed_pending_) {
        for (const auto& kind : kinds_) {
            seed_kind(doc, kind);
        }
        seed_pending_ = false;
        unseeded_kinds_.clear();
    }
    for (const std::string& kind : std::exchange(unseeded_kinds_, {})) {
        if (std::ranges::find(kinds_, kind) != kinds_.end()) {
            seed_kind(doc, kind);
        }
    }
    // Taken before the walk: after a failed save both keys already show the stored choice, so the
    // walk sees no change and does not send the rejected one again.
    const bool ended = take_save(doc);

    std::vector<std::string> changed;
    std::optional<page_workers::NotSaved> problem;
    for (const auto& kind : kinds_) {
        const std::string key = default_app_key(kind);
        const std::string current = in_force(kind);
        const std::string setting = page_doc::doc_text(doc, key).value_or(current);
        std::string taken = setting;
        // Example: after the seed K and K.edit hold "Atlas — org.example.atlas" and the user picks
        // Beacon at K.edit. K equals the choice in force and the edit differs, so Beacon's text is
        // sent and taken; with no stored default it is set and the kind counts as changed.
        if (setting == current) {
            const std::string chosen = page_doc::doc_text(doc, pp::edit_key(key)).value_or(setting);
            if (chosen == setting) {
                continue;
            }
            if (auto sent = pp::dispatch_setting_change(host_, doc, actions::string_pair(key, chosen)); !sent) {
                // A change that could not be sent puts the drop-down back and notes why; K and
                // defaults_ stay as they were.
                pp::put_text_if_changed(doc, pp::edit_key(key), current);
                problem = page_workers::NotSaved{
                    .key = control_id(kind),
                    .sentence = fmt::format("The default app could not be changed: {}", sent.error().display())};
                continue;
            }
            taken = chosen;
        } else {
            // An outside change wins, and the drop-down is made to show it whatever the user had
            // picked.
            pp::put_text_if_changed(doc, pp::edit_key(key), setting);
        }
        const auto kind_apps = candidates(kind);
        const auto app = std::ranges::find_if(
            kind_apps, [&](const defaults::AppCandidate& candidate) { return candidate_label(candidate) == taken; });
        if (app == kind_apps.end()) {
            // Names no application that opens this kind: the choice in force shows again.
            pp::restore_text(doc, host_, key, current);
            continue;
        }
        // Already the stored default: nothing is set or saved, so no file is written.
        if (defaults_.get(kind) == app->id) {
            continue;
        }
        if (auto set = defaults_.set(kind, app->id, apps_); !set) {
            VORN_WARN("default_apps_set", "default app for {} not set: {}", kind, set.error());
            problem = page_workers::NotSaved{
                .key = control_id(kind),
                .sentence = fmt::format("The default app could not be changed: {}", set.error())};
            pp::restore_text(doc, host_, key, current);
            continue;
        }
        changed.push_back(kind);
    }

    // With several problems in one walk the last kind's notice is kept; a walk with a change and
    // no problem clears an older notice; a walk with neither leaves it.
    if (problem) {
        notice_ = std::move(problem);
    } else if (!changed.empty()) {
        notice_.reset();
    }
    if (changed.empty()) {
        return ended;
    }
    saves_.want(defaults_);
    // A save that ended at once (no thread of its own in tests) is taken in the same sync.
    take_save(doc);
    return true;
}

}  // namespace settings::panes::personal_apps
