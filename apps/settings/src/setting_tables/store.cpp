/*
 * Writes a set-setting value into the settings file the way its page would take it. store_bool and
 * store_text test a key against each family in a fixed order: prefixes first, then table lookups.
 * The first match is handed to a helper, which loads the stored section, applies the value and
 * compares the result with what it loaded. It saves only on a difference and answers Saved,
 * Unchanged, NotStored for a key of no table, or a refusal sentence. A value is refused before
 * anything is written. Failed saves become plain sentences through the prefs helpers, and some
 * paths also log the raw error.
 */
#include "setting_tables/store.hpp"

#include "config_sections/config_sections.hpp"
#include "config_sections/shortcuts.hpp"
#include "desk_rules/defaults.hpp"
#include "prefs/locale.hpp"
#include "prefs/save_failure.hpp"
#include "prefs/settings_file.hpp"
#include "prefs/window_appearance.hpp"
#include "setting_tables/accessibility.hpp"
#include "setting_tables/appearance.hpp"
#include "setting_tables/mouse_keyboard.hpp"
#include "setting_tables/notifications.hpp"
#include "setting_tables/region.hpp"
#include "setting_tables/shortcuts.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <span>

namespace settings::setting_tables {

namespace {

using config_sections::hardware::DesktopControlsConfig;
using config_sections::hardware::KeyChord;
using config_sections::hardware::ShortcutConfig;
using config_sections::hardware::ShortcutRefusal;

// Builds "<what> could not be saved: <reason>". The reason comes from prefs::plain_save_error
// rather than the raw error text, so the sentence a user sees is not the store's own wording.
std::string could_not_save(std::string_view what, std::string_view error)
{
    return fmt::format("{} could not be saved: {}", what, prefs::plain_save_error(error));
}

// The appearance and accessibility sections: changed through `change` (false: the value is refused, with the
// sentence in `refusal`), saved when they differ.
template <class Change>
std::expected<Stored, std::string> store_in_settings_file(std::string_view what, Change&& change)
{
    // One snapshot of the shared file gives both sections. `shown` stays as it was loaded, so it
    // can be compared with the changed copy afterwards.
    const std::shared_ptr<const prefs::SettingsFile> file = prefs::shared_settings_file();
    const accessibility::Values shown{file->appearance, file->accessibility};
    accessibility::Values values = shown;
    // A refusal from `change` ends the call here with its sentence, before anything is compared or
    // written.
    VORN_TRY_OK(change(values));
    // Equal values mean the file already holds this value, so nothing is written. That is why
    // storing the same value a second time answers Unchanged.
    if (values == shown) {
        return Stored::Unchanged;
    }
    // Only the fields this value changed are written, into the file as it is when the save runs.
    prefs::SettingsChanges changes;
    // Both sections are diffed against what was shown. A key of one table can land in the other:
    // the tests store a11y.text_size under appearance/text_scale.
    changes.section(shown.appearance, values.appearance).section(shown.accessibility, values.accessibility);
    if (auto saved = prefs::save_settings_changes(changes); !saved) {
        VORN_WARN("setting_store", "failed to persist {}: {}", what, saved.error());
        return std::unexpected(could_not_save(what, saved.error()));
    }
    // The window follows, whether or not a page shows the change.
    prefs::set_window_appearance(prefs::shared_settings_file()->appearance);
    return Stored::Saved;
}

// The notifications section: changed through `change` (an error: the value is refused with that sentence), saved
// when it differs.
template <class Change>
std::expected<Stored, std::string> store_notifications(Change&& change)
{
    // A copy of the section as loaded, used below to tell whether the change made any difference.
    const prefs::NotificationPrefs shown = prefs::shared_settings_file()->notifications;
    prefs::NotificationPrefs prefs = shown;
    VORN_TRY_OK(change(prefs));
    if (prefs == shown) {
        return Stored::Unchanged;
    }
    // Only the fields and rules this value changed are written, into the file as it is when the save runs.
    if (auto saved = prefs::save_section_changes(shown, prefs); !saved) {
        VORN_WARN("setting_store", "failed to persist notification prefs: {}", saved.error());
        return std::unexpected(could_not_save("Notification settings", saved.error()));
    }
    return Stored::Saved;
}

// "notifications.app.<id>.<field>": the id and the field, none for another key.
std::optional<std::pair<std::string, std::string>> app_rule_key(std::string_view key)
{
    // Splits off the id and the field. The id may itself contain dots, so the field is whatever
    // follows the last dot.
    constexpr std::string_view prefix = "notifications.app.";
    if (!key.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = key.substr(prefix.size());
    // For "notifications.app.org.example.Mail.banners", rest is "org.example.Mail.banners" and its
    // last dot is at index 16. That gives the id "org.example.Mail" and the field "banners".
    const std::size_t dot = rest.rfind('.');
    // No dot at all, or a dot right at the start of rest (an empty id), is not a rule key.
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    return std::pair{std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
}

// Joins labels with ", ". For example {"A", "B", "C"} gives "A, B, C", and an empty span gives "".
std::string choices_text(std::span<const std::string_view> labels)
{
    std::string out;
    for (const auto label : labels) {
        out += (out.empty() ? "" : ", ") + std::string(label);
    }
    return out;
}

std::expected<Stored, std::string> store_notification_bool(std::string_view key, bool value)
{
    // The global switches are tried before the per-application rules.
    if (const auto* row = notifications::find_switch(key)) {
        return store_notifications([&](prefs::NotificationPrefs& prefs) -> std::expected<void, std::string> {
            notifications::set_switch(*row, prefs, value);
            return {};
        });
    }
    const auto rule = app_rule_key(key);
    if (!rule) {
        // A key under "notifications." that is neither a switch nor an app rule is left to the
        // document. For example "notifications.do_not_disturb.edit" gives NotStored.
        return Stored::NotStored;
    }
    using R = prefs::AppNotificationRule;
    // Member pointers by field name. The four overrides are optional, so an unset override stays
    // null in the file; the test checks this for "previews". The two flags are plain bools.
    const std::map<std::string_view, std::optional<bool> R::*> overrides{
        {"banners", &R::banners}, {"previews", &R::previews}, {"sounds", &R::sounds}, {"badges", &R::badges}};
    const std::map<std::string_view, bool R::*> flags{{"priority", &R::priority},
                                                      {"priority_contacts", &R::priority_contacts}};
    const auto& [id, field] = *rule;
    // An unknown field returns NotStored before the section is loaded or saved.
    if (!overrides.contains(field) && !flags.contains(field)) {
        return Stored::NotStored;
    }
    return store_notifications([&](prefs::NotificationPrefs& prefs) -> std::expected<void, std::string> {
        // operator[] creates a default-constructed rule for an application that has none yet, so
        // the first setting for an application adds its rule.
        R& app = prefs.per_app[id];
        if (const auto found = overrides.find(field); found != overrides.end()) {
            // Assigning a bool to the optional override sets it, so it is no longer null.
            app.*(found->second) = value;
        } else {
            app.*(flags.at(field)) = value;
        }
        return {};
    });
}

std::expected<Stored, std::string> store_notification_text(std::string_view key, std::string_view text)
{
    // The start and end keys share the preset parsing. A text that is not a preset label is
    // refused, and the sentence lists every label in preset order.
    if (key == notifications::focus_start_key || key == notifications::focus_end_key) {
        return store_notifications([&](prefs::NotificationPrefs& prefs) -> std::expected<void, std::string> {
            const auto minute = notifications::focus_preset_minute(text);
            if (!minute) {
                std::vector<std::string_view> labels;
                labels.reserve(std::size(notifications::focus_presets));
                for (const auto& preset : notifications::focus_presets) {
                    labels.push_back(preset.label);
                }
                return std::unexpected(
                    fmt::format("\u201c{}\u201d is not a focus time: choose {}.", text, choices_text(labels)));
            }
            (key == notifications::focus_start_key ? prefs.focus.start_minute : prefs.focus.end_minute) = *minute;
            return {};
        });
    }
    if (key == notifications::focus_days_key) {
        return store_notifications([&](prefs::NotificationPrefs& prefs) -> std::expected<void, std::string> {
            // Only the texts weekday_mask accepts become a mask. The sentence names the three
            // choices a user can give.
            const auto mask = notifications::weekday_mask(text);
            if (!mask) {
                return std::unexpected(fmt::format(
                    "\u201c{}\u201d is not a choice of focus days: choose Every day, Weekdays, Weekends.", text));
            }
            prefs.focus.weekdays = *mask;
            return {};
        });
    }
    const auto rule = app_rule_key(key);
    // Among the app-rule fields, only "mute" takes text. Other fields sent as text, and keys that
    // are not app rules, are left to the document.
    if (!rule || rule->second != "mute") {
        return Stored::NotStored;
    }
    return store_notifications([&](prefs::NotificationPrefs& prefs) -> std::expected<void, std::string> {
        const auto seconds = notifications::mute_seconds(text);
        if (!seconds) {
            return std::unexpected(fmt::format(
                "\u201c{}\u201d is not a mute choice: choose Not muted, For 1 hour, For 8 hours, For 24 hours.", text));
        }
        // The current time as whole seconds since the epoch. muted_until_for combines it with the
        // chosen duration to give the stored value.
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        prefs.per_app[rule->first].muted_until = notifications::muted_until_for(*seconds, now);
        return {};
    });
}

// A switch the Mouse & Keyboard page keeps in "text_assistance": only its member is written.
std::expected<Stored, std::string> store_text_assistance(const mouse_keyboard::Setting& row, bool on)
{
    // Reads the current member through the row's member pointer. When it already equals `on`, the
    // answer is Unchanged and the section is not touched.
    if (mouse_keyboard::TextAssistance::load().*row.stored == on) {
        return Stored::Unchanged;
    }
    auto saved =
        config_sections::update_section(mouse_keyboard::text_assistance_section,
                                        [&](config_sections::Json& json) { json[std::string(row.stored_name)] = on; });
    if (!saved) {
        return std::unexpected(
            could_not_save(row.subject, prefs::save_failure_sentence("text_assistance_save", saved.error())));
    }
    return Stored::Saved;
}

std::expected<Stored, std::string> store_vim_mode(bool on)
{
    // Loads the desktop controls, compares them, and saves only when vim_navigation differs.
    DesktopControlsConfig controls = DesktopControlsConfig::load();
    if (controls.vim_navigation == on) {
        return Stored::Unchanged;
    }
    controls.vim_navigation = on;
    if (auto saved = controls.save(); !saved) {
        return std::unexpected(
            could_not_save("Vim navigation", prefs::save_failure_sentence("desktop_controls_save", saved.error())));
    }
    return Stored::Saved;
}

// A field of the stored "locale": only that field is written, so a value this version cannot read beside it stays.
std::expected<Stored, std::string> store_region(const region::Setting& row, std::string_view text)
{
    const prefs::Locale stored = prefs::load_locale();
    prefs::Locale next = stored;
    // A text equal to the label already in force is accepted without calling take, so the stored
    // field is left as it is. In the test, a stored "SEK" reads as the default "USD", so storing
    // "USD" gives Unchanged.
    if (row.label(next) != text && !row.take(next, text)) {
        return std::unexpected(region::not_a_choice(row, text));
    }
    if (next == stored) {
        return Stored::Unchanged;
    }
    // Both the stored and the next locale are passed, so only the changed field is written. In the
    // test, "SEK" and the unknown "calendar" member survive a date format change.
    if (auto saved = prefs::save_locale_changes(stored, next); !saved) {
        VORN_WARN("region_save", "failed to persist region settings: {}", saved.error());
        return std::unexpected(could_not_save("Region settings", saved.error()));
    }
    return Stored::Saved;
}

}  // namespace

// A conflict with a chord in hand names the other shortcut by its label, for example "Super+L is
// already used by Lock the screen.". It falls back to "another shortcut" when the conflicting
// index has no catalogue entry. Any other refusal is the refusal's own message plus a period.
std::string shortcut_refusal_sentence(const ShortcutRefusal& refusal, const std::optional<KeyChord>& chord)
{
    if (refusal.reason == ShortcutRefusal::Reason::Conflict && chord) {
        const auto* other = shortcuts::shortcut_at(refusal.conflicting_action);
        return fmt::format("{} is already used by {}.", chord->display(),
                           other != nullptr ? other->label : std::string_view("another shortcut"));
    }
    return refusal.message + ".";
}

std::expected<void, std::string> set_shortcut(ShortcutConfig& config, std::size_t action, std::string_view text)
{
    std::optional<KeyChord> chord;
    // Empty text leaves `chord` empty, which unbinds the action. Non-empty text that does not
    // parse is refused before `config` is touched.
    if (!text.empty()) {
        chord = KeyChord::parse(text);
        if (!chord) {
            return std::unexpected(fmt::format("\u201C{}\u201D is not a key combination.", text));
        }
    }
    // The config's own set applies the page's rules. A refusal is turned into its sentence, using
    // the chord that was tried.
    if (auto set = config.set(action, chord); !set) {
        return std::unexpected(shortcut_refusal_sentence(set.error(), chord));
    }
    return {};
}

std::expected<Stored, std::string> store_bool(std::string_view key, bool value)
{
    // The key families are tried in this order: Mouse & Keyboard page switches, the vim switch,
    // the "notifications." prefix, appearance switches, then accessibility switches. A row of a
    // matching table but another kind falls through to the next test.
    if (const auto* row = mouse_keyboard::find(key); row != nullptr && row->kind == mouse_keyboard::Kind::PageSwitch) {
        return store_text_assistance(*row, value);
    }
    if (key == shortcuts::vim_mode_key) {
        return store_vim_mode(value);
    }
    if (key.starts_with("notifications.")) {
        return store_notification_bool(key, value);
    }
    if (const auto* row = appearance::find(key); row != nullptr && row->kind == appearance::Kind::Switch) {
        return store_in_settings_file("Appearance",
                                      [&](accessibility::Values& values) -> std::expected<void, std::string> {
                                          row->set_flag(values.appearance, value);
                                          return {};
                                      });
    }
    if (const auto* row = accessibility::find(key); row != nullptr && row->kind == accessibility::Kind::Switch) {
        return store_in_settings_file("Accessibility settings",
                                      [&](accessibility::Values& values) -> std::expected<void, std::string> {
                                          row->set_flag(values, value);
                                          return {};
                                      });
    }
    return Stored::NotStored;
}

namespace {

// "default_apps.<kind with every \":\" as \".\">" = "<name> — <id>": the application becomes the personal default of
// the installed kind the key names; a key naming no installed kind is left to the document.
std::expected<Stored, std::string> store_default_app(std::string_view key, std::string_view text)
{
    namespace defaults = desk_rules::defaults;
    const auto apps = defaults::installed_apps();
    for (const auto& kind : defaults::kinds(apps)) {
        // Builds the key of each installed kind with ':' replaced by '.'. For example
        // "mime:text/html" gives "default_apps.mime.text/html", and the slash stays.
        std::string kind_key = "default_apps." + kind;
        std::ranges::replace(kind_key, ':', '.');
        if (kind_key != key) {
            continue;
        }
        const auto candidates = defaults::candidates(apps, kind);
        // The text has to equal "<name> — <id>" exactly, for example "Atlas — org.example.atlas".
        // The name alone, "Atlas", matches no candidate and is refused.
        const auto app = std::ranges::find_if(candidates, [&](const defaults::AppCandidate& candidate) {
            return fmt::format("{} \u2014 {}", candidate.name, candidate.id) == text;
        });
        const std::string label = defaults::ResourceKind{kind}.display_label();
        if (app == candidates.end()) {
            return std::unexpected(fmt::format("\u201c{}\u201d is not an installed application for {}.", text, label));
        }
        auto personal = defaults::PersonalDefaults::load();
        // The kind already has this application as its personal default, so nothing is written.
        if (personal.get(kind) == app->id) {
            return Stored::Unchanged;
        }
        // personal.set can still refuse the application, and its sentence is returned before the
        // save.
        VORN_TRY_OK(personal.set(kind, app->id, apps));
        if (auto saved = personal.save(); !saved) {
            VORN_WARN("default_apps_save", "failed to persist default apps: {}", saved.error());
            // The save error is diagnosed against the settings path. When there is no path, the
            // problem reported is NoHome.
            const auto path = config_sections::settings_path();
            return std::unexpected(
                fmt::format("Default apps could not be saved: {}",
                            prefs::save_problem_text(path ? prefs::diagnose_save_failure(*path, saved.error())
                                                          : prefs::SaveProblem::NoHome)));
        }
        return Stored::Saved;
    }
    // No installed kind produces this key, so the document alone keeps the value.
    return Stored::NotStored;
}

}  // namespace

std::expected<Stored, std::string> store_text(std::string_view key, std::string_view text)
{
    // Text keys are tried in this order: default applications, notifications, appearance choices,
    // accessibility choices, region fields, then shortcuts.
    if (key.starts_with("default_apps.")) {
        return store_default_app(key, text);
    }
    if (key.starts_with("notifications.")) {
        return store_notification_text(key, text);
    }
    if (const auto* row = appearance::find(key); row != nullptr && row->kind == appearance::Kind::Choice) {
        return store_in_settings_file("Appearance",
                                      [&](accessibility::Values& values) -> std::expected<void, std::string> {
                                          if (!row->take(values.appearance, text)) {
                                              return std::unexpected(appearance::not_a_choice(*row, text));
                                          }
                                          return {};
                                      });
    }
    if (const auto* row = accessibility::find(key); row != nullptr && row->kind == accessibility::Kind::Choice) {
        return store_in_settings_file("Accessibility settings",
                                      [&](accessibility::Values& values) -> std::expected<void, std::string> {
                                          // A label already in force keeps a stored value between two entries.
                                          if (row->label(values) == text) {
                                              return {};
                                          }
                                          if (!row->take(values, text)) {
                                              return std::unexpected(accessibility::not_a_choice(*row, text));
                                          }
                                          return {};
                                      });
    }
    // Region keys have no kind filter: every row found is stored through store_region.
    if (const auto* row = region::find(key)) {
        return store_region(*row, text);
    }
    if (const auto* entry = shortcuts::find_shortcut(key)) {
        // The loaded config and an unchanged copy of it. The copy decides Unchanged and is handed
        // to the save.
        ShortcutConfig config = ShortcutConfig::load();
        const ShortcutConfig before = config;
        VORN_TRY_OK(set_shortcut(config, entry->action, text));
        if (config == before) {
            return Stored::Unchanged;
        }
        // The save is given the config as loaded. It can then refuse a chord that another shortcut
        // holds in the file as the save reads it. That refusal is described with the chord the
        // refused action now holds.
        if (auto saved = config.save(before); !saved) {
            if (const auto& refused = saved.error().refused) {
                return std::unexpected(shortcut_refusal_sentence(refused->refusal, config.chord(refused->action)));
            }
            // Any other failure becomes the plain "The shortcut could not be saved: ..." sentence.
            return std::unexpected(
                could_not_save("The shortcut", prefs::save_failure_sentence("shortcuts_save", saved.error().error)));
        }
        return Stored::Saved;
    }
    return Stored::NotStored;
}

}  // namespace settings::setting_tables
