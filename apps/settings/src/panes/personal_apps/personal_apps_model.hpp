#pragma once
// What the Apps & Files page keeps and decides, apart from its widgets: the installed applications (as the machine
// lists them now: set_apps() replaces them), the user's personal defaults and the choice in force for each kind.
//
// A kind "mime:text/html" has its setting key K "default_apps.mime.text/html" (every ":" a ".", written by
// set-setting actions) and the drop-down's edit key K + ".edit"; both hold choice texts ("Browser — so.vorn.browser").
// The choice in force is the application the resolver names: the personal default when it handles the kind, else
// the first candidate. The first sync sends it for every kind and puts it at every edit key (and the sync after
// set_apps() for every kind new to the list). Each later sync, kind by kind:
//   - K differs from the choice in force: a change from outside wins;
//   - else the edit key differs from K: the user chose; the choice is sent as a set-setting change;
//   - the text taken becomes the personal default (PersonalDefaults::set) unless it names the application the
//     personal defaults hold already; a text that names no candidate, a refused set and a failed save all leave the
//     choice in force as it was, shown again in both keys, logged ("default_apps_set", "default_apps_save") and
//     said beside the drop-down (the notice names its control).
// Saves run on a worker (page_workers::PendingSave): the drop-down shows the choice at once while it is saved.
// A choice takes effect whether or not a personal default was stored before.

#include "desk_rules/defaults.hpp"
#include "page_doc/page_doc.hpp"
#include "page_workers/pending_save.hpp"
#include "vorn_ui/actions/action_host.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::personal_apps {

// "default_apps." + the kind with every ":" as ".".
[[nodiscard]] std::string default_app_key(std::string_view kind);
// "personal-default." + the kind unchanged.
[[nodiscard]] std::string control_id(std::string_view kind);
// "<name> — <id>".
[[nodiscard]] std::string candidate_label(const desk_rules::defaults::AppCandidate& app);

class PersonalAppsModel {
public:
    // `settings_file`: where the defaults are saved (none: the settings file of the configuration folder).
    PersonalAppsModel(std::vector<desk_rules::defaults::AppCandidate> apps,
                      desk_rules::defaults::PersonalDefaults defaults,
                      std::optional<std::filesystem::path> settings_file = std::nullopt,
                      page_workers::StartThread start_thread = page_workers::start_detached_thread);
    // The personal defaults of the settings file, no applications yet (set_apps() gives them).
    [[nodiscard]] static PersonalAppsModel load(
        page_workers::StartThread start_thread = page_workers::start_detached_thread);

    // The installed applications now.
    void set_apps(std::vector<desk_rules::defaults::AppCandidate> apps);

    // Answers whether a choice changed (a save was then started), or a save ended.
    bool sync(page_doc::Document& doc);

    [[nodiscard]] const std::vector<desk_rules::defaults::AppCandidate>& apps() const { return apps_; }
    // The kinds that have at least one candidate, sorted.
    [[nodiscard]] const std::vector<std::string>& kinds() const { return kinds_; }
    [[nodiscard]] std::vector<desk_rules::defaults::AppCandidate> candidates(std::string_view kind) const;
    // The choice text in force for `kind` (empty without a candidate).
    [[nodiscard]] std::string in_force(std::string_view kind) const;
    [[nodiscard]] const desk_rules::defaults::PersonalDefaults& defaults() const { return defaults_; }
    // The control whose choice is being saved, while a save runs.
    [[nodiscard]] std::optional<std::string> saving() const;
    // The control whose choice waits behind that save, while it waits.
    [[nodiscard]] std::optional<std::string> waiting() const;
    // Why the last choice was not taken or not saved, for its drop-down; cleared by the next change that is.
    [[nodiscard]] const std::optional<page_workers::NotSaved>& notice() const { return notice_; }
    [[nodiscard]] vorn_ui::ActionHost& host() { return host_; }

private:
    // Takes a finished save; a failure puts every choice back to what is stored. Answers whether one ended.
    bool take_save(page_doc::Document& doc);
    // Sends the choice in force for `kind` and puts it at its edit key.
    void seed_kind(page_doc::Document& doc, const std::string& kind);
    // The first kind whose personal default differs between the two.
    [[nodiscard]] std::optional<std::string> first_changed_kind(const desk_rules::defaults::PersonalDefaults& a,
                                                                const desk_rules::defaults::PersonalDefaults& b) const;
    // The control of the first kind whose choice differs between the two.
    [[nodiscard]] std::optional<std::string> first_changed_control(
        const desk_rules::defaults::PersonalDefaults& a, const desk_rules::defaults::PersonalDefaults& b) const;

    std::vector<desk_rules::defaults::AppCandidate> apps_;
    std::vector<std::string> kinds_;
    desk_rules::defaults::PersonalDefaults defaults_;
    std::optional<std::filesystem::path> settings_file_;
    page_workers::PendingSave<desk_rules::defaults::PersonalDefaults> saves_;
    vorn_ui::ActionHost host_;
    bool seed_pending_ = true;
    std::vector<std::string> unseeded_kinds_;  // listed since the first sync; seeded by the next
    std::optional<page_workers::NotSaved> notice_;
};

}  // namespace settings::panes::personal_apps
