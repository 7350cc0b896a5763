// Updates, Storage, Time & Date, Region & Formats, Notifications and Apps & Files.

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/sections.hpp"
#include "actions/catalogue/support.hpp"
#include "actions/set_setting.hpp"
#include "setting_tables/device_labels.hpp"
#include "setting_tables/notifications.hpp"
#include "setting_tables/region.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <variant>

namespace settings::actions::catalogue {

namespace {

ActionSpec bool_spec(std::string_view id, std::string_view title, std::string_view kind, Parser parser,
                     vorn_actions::ActionContract contract, std::string_view param_title = param_titles::enabled)
{
    return new_action_spec(id, title, hints::on_off_device, effect_operation, kind, {switch_param(param_title)},
                           std::move(parser))
        .with_contract(std::move(contract));
}

// Notification rule keys name the application as the catalogue's ids do (app_catalog::is_valid_app_id, which
// AppList::rule_places keeps to).
static_assert(max_rule_app_id_bytes == app_catalog::max_app_id_bytes);

constexpr std::string_view notification_app_prefix = "settings.notification-app:";
constexpr std::string_view app_rule_key_prefix = "notifications.app.";

// What a page document holds under the applications' rule keys ("notifications.app.<id>.<field>"): the current
// values their actions are built from. A document holds the keys of the applications its page has shown, not of
// every application, and the section keeps them past the document's life.
using RuleValues = std::map<std::string, std::variant<bool, std::string>, std::less<>>;

RuleValues app_rule_values(const page_doc::Document& doc)
{
    RuleValues values;
    for (std::string& key : doc.keys_starting_with(app_rule_key_prefix)) {
        if (const auto on = page_doc::doc_bool(doc, key)) {
            values.emplace(std::move(key), *on);
        } else if (auto text = page_doc::doc_text(doc, key)) {
            values.emplace(std::move(key), std::move(*text));
        }
    }
    return values;
}

// What an application's controls show where the page document holds no value for them (the page has not shown the
// application's row, or is not open): its stored rule, and where the rule is silent on a choice, the global choice
// as the section shows it.
struct StoredRules {
    prefs::AppRules rules;  // shared with the settings file's reading, not copied
    bool banners = true;
    bool previews = true;
    bool sounds = true;
    bool badges = true;
};

// The applications' resources, made when one is asked for: a machine may list 100,000 applications, and a section
// holding seven actions for each would cost hundreds of megabytes to build for every page binding and address. An
// application is published at its first place in the list only (a repeated id would give two resources one id),
// and only under an id a rule can be kept under.
class NotificationAppSource final : public vorn_actions::ChildSource {
public:
    NotificationAppSource(AppList apps, RuleValues values, StoredRules stored)
        : apps_(std::move(apps)), values_(std::move(values)), stored_(std::move(stored))
    {}

    [[nodiscard]] std::size_t size() const override { return rows().size(); }

    [[nodiscard]] std::optional<std::size_t> index_of(std::string_view id) const override
    {
        if (!id.starts_with(notification_app_prefix)) {
            return std::nullopt;
        }
        const auto place = apps_.index_of(id.substr(notification_app_prefix.size()));
        if (!place) {
            return std::nullopt;
        }
        const auto& published = rows();
        const auto row = std::ranges::lower_bound(published, *place);
        if (row == published.end() || *row != *place) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(row - published.begin());
    }

    [[nodiscard]] const AppList& apps() const { return apps_; }

    [[nodiscard]] Resource make(std::size_t index) const override
    {
        const AppEntry& app = apps_[rows().at(index)];
        Resource resource(std::string(notification_app_prefix) + app.id, "settings.notification-app",
                          clean_label(app.name, app.id));
        const auto found = stored_.rules.find(app.id);
        const prefs::AppNotificationRule rule =
            found != stored_.rules.end() ? found->second : prefs::AppNotificationRule{};
        struct AppToggle {
            std::string_view id;
            std::string_view field;
            std::string_view label;
            bool stored;
        };
        const std::array<AppToggle, 6> app_toggles{{
            {"banners", "banners", "notification banners", rule.banners.value_or(stored_.banners)},
            {"previews", "previews", "message previews", rule.previews.value_or(stored_.previews)},
            {"sounds", "sounds", "notification sounds", rule.sounds.value_or(stored_.sounds)},
            {"badges", "badges", "notification badges", rule.badges.value_or(stored_.badges)},
            {"priority", "priority", "priority during focus", rule.priority},
            {"priority-contacts", "priority_contacts", "priority contacts during focus", rule.priority_contacts},
        }};
        for (const auto& row : app_toggles) {
            const std::string key = fmt::format("notifications.app.{}.{}", app.id, row.field);
            resource.actions.push_back(
                setting_action_spec(row.id, key, bool_value(key).value_or(row.stored), row.label));
        }
        const std::string mute_key = fmt::format("notifications.app.{}.mute", app.id);
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        resource.actions.push_back(
            notification_mute_spec("mute", "Mute notifications temporarily",
                                   "Not muted, For 1 hour, For 8 hours, For 24 hours",
                                   {choice_param({"Not muted", "For 1 hour", "For 8 hours", "For 24 hours"},
                                                 param_titles::new_setting_value)},
                                   mute_key,
                                   text_value(mute_key).value_or(
                                       std::string(setting_tables::notifications::mute_label(rule.muted_until, now))))
                .with_contract(system_setting_contract()));
        guard_encoding(resource);
        return resource;
    }

private:
    // The places of the published applications in the list, in order (worked out once for the list); what is left
    // out is said once for the section.
    [[nodiscard]] const std::vector<std::uint32_t>& rows() const
    {
        const AppList::RulePlaces& published = apps_.rule_places();
        std::call_once(rows_told_, [&published] {
            if (published.invalid > 0) {
                VORN_WARN(kLogTag, "notification rules of {} applications not published: their ids are not rule keys",
                          published.invalid);
            }
            if (published.repeated > 0) {
                VORN_WARN(kLogTag, "{} notification applications not published: an earlier one has the same id",
                          published.repeated);
            }
        });
        return published.places;
    }

    [[nodiscard]] std::optional<bool> bool_value(std::string_view key) const
    {
        const auto found = values_.find(key);
        const bool* on = found == values_.end() ? nullptr : std::get_if<bool>(&found->second);
        return on != nullptr ? std::optional<bool>(*on) : std::nullopt;
    }

    [[nodiscard]] std::optional<std::string> text_value(std::string_view key) const
    {
        const auto found = values_.find(key);
        const std::string* text = found == values_.end() ? nullptr : std::get_if<std::string>(&found->second);
        return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
    }

    AppList apps_;
    RuleValues values_;
    StoredRules stored_;
    mutable std::once_flag rows_told_;
};

}  // namespace

// ---- Updates ------------------------------------------------------------------------------------------------------------

Resource updates_resource()
{
    using U = UpdateOperation;
    Resource section = bare_section_resource(Section::Updates);
    const auto update = tags({"device-local", "system-update"});
    section.actions.push_back(
        bool_spec("automatic", "Set automatic updates", U::kind, update_automatic_parser(), update));
    struct Row {
        std::string_view id;
        std::string_view title;
        U operation;
        bool destructive;
    };
    const std::array<Row, 5> rows{{
        {"check", "Check for updates", U(U::Check{}), false},
        {"restart", "Restart into staged update", U(U::Restart{}), true},
        {"rollback", "Roll back to previous image", U(U::Rollback{}), true},
        {"refresh-firmware", "Refresh firmware updates", U(U::RefreshFirmware{}), false},
        {"install-firmware", "Install firmware updates", U(U::InstallFirmware{}), true},
    }};
    for (const auto& row : rows) {
        auto spec = fixed_action(row.id, row.title, row.operation, update);
        if (spec && row.destructive) {
            spec = std::move(*spec).destructive();
        }
        add_action(section, std::move(spec));
    }
    add_action(section, fixed_action("review-rollback", "Review rollback", U(U::ReviewRollback{}), std::nullopt,
                                     effect_navigation));
    section.actions.push_back(
        new_action_spec("schedule", "Set update schedule", hints::choice_device, effect_operation, U::kind,
                        {choice_param(std::vector<std::string>(setting_tables::update_schedule_labels.begin(),
                                                               setting_tables::update_schedule_labels.end()))},
                        update_schedule_parser())
            .with_contract(update));
    section.actions.push_back(
        bool_spec("metered", "Set metered-network update policy", U::kind, update_metered_parser(), update));
    return section;
}

// ---- Storage ------------------------------------------------------------------------------------------------------------

Resource storage_resource()
{
    using S = StorageOperation;
    Resource section = bare_section_resource(Section::Storage);
    const auto storage = tags({"device-local", "storage"});
    if (auto spec = fixed_action("cleanup-caches", "Clean application caches", S(S::CleanupCaches{}), storage)) {
        add_action(section, std::move(*spec).destructive());
    }
    if (auto spec =
            fixed_action("free-synced-files", "Free downloaded synced files", S(S::FreeSyncedFiles{}), storage)) {
        add_action(section, std::move(*spec).destructive());
    }
    add_action(section, fixed_action("open-disks", "Open Disks", S(S::OpenDisks{}), storage));
    add_action(section, fixed_action("open-backups", "Open Backups", S(S::OpenBackups{}), storage));
    return section;
}

// ---- Time & Date --------------------------------------------------------------------------------------------------------

Resource time_date_resource()
{
    using T = TimeDateOperation;
    Resource section = bare_section_resource(Section::TimeDate);
    const auto time = tags({"device-local", "time-date"});
    section.actions.push_back(bool_spec("automatic-time", "Set automatic time", T::kind,
                                        time_switch_parser(T(T::SetAutomaticTime{})), time,
                                        param_titles::local_time_control));
    section.actions.push_back(bool_spec("24-hour", "Set 24-hour time", T::kind,
                                        time_switch_parser(T(T::SetHourCycle{})), time,
                                        param_titles::local_time_control));
    section.actions.push_back(
        new_action_spec("timezone", "Set time zone", hints::timezone, effect_operation, T::kind,
                        {vorn_actions::ActionParam("choice", "Time zone", vorn_actions::ParamType::Text)},
                        timezone_parser())
            .with_contract(time));
    return section;
}

// ---- Region & Formats ---------------------------------------------------------------------------------------------------

Resource region_formats_resource(const page_doc::Document& doc)
{
    Resource section = bare_section_resource(Section::RegionFormats);
    // The page's table: every row falls back to its first choice; the date row too, so a stored fallback is a
    // format the locale preferences take.
    for (const auto& row : setting_tables::region::settings()) {
        std::vector<std::string> offered(row.choices.begin(), row.choices.end());
        std::string fallback = current_text(doc, row.key, offered.front());
        section.actions.push_back(
            setting_choice_spec(row.action, row.action_title, row.key, row.action_title, offered, std::move(fallback)));
    }
    return section;
}

// ---- Notifications ------------------------------------------------------------------------------------------------------

Resource notifications_resource(const page_doc::Document& doc, const prefs::SettingsFile& file)
{
    Resource section = bare_section_resource(Section::Notifications);
    const auto& prefs = file.notifications;
    struct Toggle {
        std::string_view id;
        std::string_view key;
        std::string_view label;
        bool stored;
    };
    const std::array<Toggle, 7> toggles{{
        {"dnd", "notifications.do_not_disturb", "Do Not Disturb", prefs.do_not_disturb},
        {"banners", "notifications.show_banners", "notification banners", prefs.show_banners},
        {"previews", "notifications.show_previews", "message previews", prefs.show_previews},
        {"sounds", "notifications.play_sounds", "notification sounds", prefs.play_sounds},
        {"lock_screen", "notifications.show_on_lock_screen", "lock-screen notifications", prefs.show_on_lock_screen},
        {"badges", "notifications.show_badges", "notification badges", prefs.show_badges},
        {"focus-enabled", "notifications.focus.enabled", "scheduled quiet hours", prefs.focus.enabled},
    }};
    const auto current = [&](std::string_view id) {
        const Toggle& row = *std::ranges::find(toggles, id, &Toggle::id);
        return page_doc::doc_bool(doc, row.key).value_or(row.stored);
    };
    for (const auto& row : toggles) {
        section.actions.push_back(setting_action_spec(row.id, row.key, current(row.id), row.label));
    }
    StoredRules stored{
        .rules = prefs.per_app,
        .banners = current("banners"),
        .previews = current("previews"),
        .sounds = current("sounds"),
        .badges = current("badges"),
    };
    const std::vector<std::string> times{"18:00", "20:00", "22:00", "23:00", "00:00",
                                         "06:00", "07:00", "08:00", "09:00"};
    struct Focus {
        std::string_view id;
        std::string_view title;
        std::string_view key;
        std::vector<std::string> offered;
        std::string_view fallback;
    };
    const std::array<Focus, 3> focus{{
        {"focus-start", "Set focus start time", "notifications.focus.start", times, "22:00"},
        {"focus-end", "Set focus end time", "notifications.focus.end", times, "07:00"},
        {"focus-days",
         "Set focus days",
         "notifications.focus.days",
         {"Every day", "Weekdays", "Weekends"},
         "Every day"},
    }};
    for (const auto& row : focus) {
        section.actions.push_back(setting_choice_spec(row.id, row.title, row.key, "Choose a focus schedule value",
                                                      row.offered, current_text(doc, row.key, row.fallback)));
    }

    // Every application of the machine, each made into its resource only when it is asked for.
    section.made_children = std::make_shared<NotificationAppSource>(current_platform()->notification_apps(),
                                                                    app_rule_values(doc), std::move(stored));
    return section;
}

bool publishes_notification_apps_of(const SectionBindings& bindings, const AppList& apps)
{
    const auto* source = dynamic_cast<const NotificationAppSource*>(bindings.section().made_children.get());
    return source != nullptr && source->apps().same_list(apps);
}

// ---- Apps & Files -------------------------------------------------------------------------------------------------------

Resource default_apps_resource(const page_doc::Document& doc)
{
    Resource section = bare_section_resource(Section::DefaultApps);
    const auto kinds = current_platform()->default_app_kinds();
    PublishedKeys published("a default application kind");
    // Every kind: the policy's kinds are few beside a machine's applications, and each one the page lists needs its
    // action.
    for (const auto& kind : kinds) {
        if (!published.admit(kind.id)) {
            continue;
        }
        // The page applies a choice only when it names one of the kind's candidates by its choice text, so these
        // texts are what the action offers (the application name alone would be taken and then ignored, and two
        // applications of one name could not be told apart).
        std::vector<std::string> offered;
        std::string handler;
        for (const auto& app : capped(kind.candidates, kChoiceLimit, "default application choices")) {
            offered.push_back(default_app_choice_text(app));
        }
        for (const auto& app : kind.candidates) {
            if (app.id == kind.handler_id) {
                handler = default_app_choice_text(app);
            }
        }
        offered = plain_choices(std::move(offered), "default application choices");
        if (std::find(offered.begin(), offered.end(), handler) == offered.end()) {
            handler.clear();
        }
        std::string key = "default_apps." + kind.id;
        std::replace(key.begin(), key.end(), ':', '.');
        Resource resource("settings.default-app:" + kind.id, "settings.default-app-handler",
                          clean_label(kind.display_label, kind.id));
        resource.actions.push_back(default_app_spec("set-handler", "Set default application",
                                                    "Choose an installed application",
                                                    {choice_param(std::move(offered), "Installed application")}, key,
                                                    current_text(doc, key, handler))
                                       .with_contract(system_setting_contract()));
        section = std::move(section).with_child(std::move(resource));
    }
    return section;
}

}  // namespace settings::actions::catalogue
