#include "panes/notifications/notifications_model.hpp"

#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/testing.hpp"
#include "prefs/settings_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

namespace settings::panes::notifications {
namespace {

using page_doc::doc_bool;
using page_doc::doc_text;

constexpr std::int64_t start_time = 1'800'000'000;

nlohmann::json stored(const testing::TempConfig& home) { return nlohmann::json::parse(home.read_settings()); }

// A model over the settings file of `home`, with a clock the test moves.
struct Fixture {
    testing::TempConfig home;
    std::int64_t now = start_time;
    page_doc::Document doc;
    // The saves' worker threads, run when the test says so; none: every save is made at once.
    std::optional<page_workers::testing::ManualThreads> threads;
    std::optional<NotificationsModel> model;

    // A model over `apps` whose rows have all been shown, as a page with room for every card shows them.
    void open(std::vector<app_catalog::NamedApp> apps = {{"org.example.Chat", "Chat"}})
    {
        open_showing(std::move(apps), true);
    }

    void open_showing(std::vector<app_catalog::NamedApp> apps, bool show_all)
    {
        model.emplace(
            prefs::load_settings_file().notifications, app_catalog::AppList(std::move(apps)), [this] { return now; },
            threads ? threads->starter() : page_workers::testing::run_at_once());
        for (std::size_t row = 0; show_all && row < model->app_count(); ++row) {
            model->show_app(row, nullptr);
        }
        model->sync(doc);
    }
};

TEST(NotificationsModel, SeedsEveryKeyFromTheFile)
{
    Fixture f;
    f.home.write_settings(R"({"notifications": {"show_banners": false, "focus": {"start_minute": 1439,
        "end_minute": 1260, "weekdays": 127}, "per_app": {"org.example.Chat": {"previews": true,
        "priority": true, "muted_until": 1800003000}}}})");
    // Left by an earlier visit: not the user's choice.
    f.doc.put_bool("notifications.do_not_disturb", true);
    f.doc.put_bool("notifications.do_not_disturb.edit", true);
    f.open();

    EXPECT_EQ(doc_bool(f.doc, "notifications.do_not_disturb"), false);
    EXPECT_EQ(doc_bool(f.doc, "notifications.do_not_disturb.edit"), false);
    EXPECT_EQ(doc_bool(f.doc, "notifications.show_banners.edit"), false);
    EXPECT_EQ(doc_text(f.doc, "notifications.focus.start"), "23:00");
    EXPECT_EQ(doc_text(f.doc, "notifications.focus.end.edit"), "20:00");
    EXPECT_EQ(doc_text(f.doc, "notifications.focus.days"), "Every day");
    // Per application: the rule where it has one, the global choice where it is silent.
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Chat.banners"), false);
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Chat.previews"), true);
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Chat.priority"), true);
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Chat.priority_contacts"), false);
    EXPECT_EQ(doc_text(f.doc, "notifications.app.org.example.Chat.mute"), "For 1 hour");
    // Nothing changed: nothing written.
    EXPECT_FALSE(f.model->sync(f.doc));
    EXPECT_EQ(stored(f.home)["notifications"].value("do_not_disturb", false), false);
}

// The text protocol: a change from outside wins, an edit is sent and taken, an edit equal to the value is nothing,
// and a text that is no label changes nothing.
TEST(NotificationsModel, TextProtocol)
{
    Fixture f;
    f.open();
    struct Step {
        std::string_view what;
        std::string_view key;
        std::string_view text;
        bool changed;
        std::uint16_t start;
        std::uint8_t days;
    };
    const std::vector<Step> steps{
        {"edit sent", "notifications.focus.start.edit", "20:00", true, 1200, 0},
        {"no-op", "notifications.focus.start.edit", "20:00", false, 1200, 0},
        {"outside change wins", "notifications.focus.start", "06:00", true, 360, 0},
        {"unknown edit", "notifications.focus.start.edit", "6 am", false, 360, 0},
        {"unknown outside text", "notifications.focus.start", "noon", false, 360, 0},
        {"days edit", "notifications.focus.days.edit", "Weekends", true, 360, 96},
        {"days from outside", "notifications.focus.days", "Weekdays", true, 360, 31},
    };
    for (const auto& step : steps) {
        f.doc.put_str(step.key, step.text);
        EXPECT_EQ(f.model->sync(f.doc), step.changed) << step.what;
        EXPECT_EQ(f.model->prefs().focus.start_minute, step.start) << step.what;
        EXPECT_EQ(f.model->prefs().focus.weekdays, step.days) << step.what;
        // Both keys show the value in force afterwards.
        EXPECT_EQ(doc_text(f.doc, "notifications.focus.start"), doc_text(f.doc, "notifications.focus.start.edit"))
            << step.what;
    }
    EXPECT_EQ(stored(f.home)["notifications"]["focus"]["start_minute"], 360);
    EXPECT_EQ(stored(f.home)["notifications"]["focus"]["weekdays"], 31);
}

TEST(NotificationsModel, SwitchingDoNotDisturbSendsTheSettingAndSaves)
{
    Fixture f;
    f.open();
    f.doc.put_bool("notifications.do_not_disturb.edit", true);
    EXPECT_TRUE(f.model->sync(f.doc));
    EXPECT_TRUE(f.model->prefs().do_not_disturb);
    EXPECT_EQ(doc_bool(f.doc, "notifications.do_not_disturb"), true);  // the set-setting action wrote it
    ASSERT_TRUE(f.model->host().last_action().has_value());
    EXPECT_EQ(stored(f.home)["notifications"]["do_not_disturb"], true);
    // Every listed application has a rule once saved.
    EXPECT_TRUE(stored(f.home)["notifications"]["per_app"].contains("org.example.Chat"));
}

// An edit whose action was not applied is not taken: the record and the file keep the value in force and the
// control shows it again.
TEST(NotificationsModel, AFailedDispatchIsNotAdopted)
{
    Fixture f;
    f.open();
    f.model->set_dispatch([](page_doc::Document&, const actions::SettingsAction&) { return false; });
    f.doc.put_bool("notifications.show_banners.edit", false);
    f.doc.put_str("notifications.focus.end.edit", "09:00");
    EXPECT_FALSE(f.model->sync(f.doc));
    EXPECT_TRUE(f.model->prefs().show_banners);
    EXPECT_EQ(f.model->prefs().focus.end_minute, 420);
    EXPECT_EQ(doc_bool(f.doc, "notifications.show_banners.edit"), true);
    EXPECT_EQ(doc_text(f.doc, "notifications.focus.end.edit"), "07:00");
    EXPECT_FALSE(std::filesystem::exists(f.home.settings_file()));
}

TEST(NotificationsModel, PerApplicationToggles)
{
    Fixture f;
    f.open({{"org.example.Chat", "Chat"}, {"bad id", "Bad"}});
    ASSERT_EQ(f.model->app_count(), 1u);  // an invalid id gets no row and no keys
    EXPECT_FALSE(doc_bool(f.doc, "notifications.app.bad id.banners").has_value());

    f.doc.put_bool("notifications.app.org.example.Chat.banners", false);
    f.doc.put_bool("notifications.app.org.example.Chat.priority_contacts", true);
    EXPECT_TRUE(f.model->sync(f.doc));
    const auto& rule = f.model->prefs().per_app.at("org.example.Chat");
    EXPECT_EQ(rule.banners, false);
    EXPECT_EQ(rule.previews, std::nullopt);  // untouched: the global choice still applies
    EXPECT_TRUE(rule.priority_contacts);
    EXPECT_FALSE(f.model->effective("org.example.Chat", "banners"));
    EXPECT_TRUE(f.model->effective("org.example.Chat", "previews"));
    EXPECT_EQ(stored(f.home)["notifications"]["per_app"]["org.example.Chat"]["banners"], false);

    // The same value again is no change.
    EXPECT_FALSE(f.model->sync(f.doc));
}

// An application whose rule is silent on banners shows the global choice, also after it changed; one with its own
// choice keeps it.
TEST(NotificationsModel, SilentRulesFollowTheGlobalChoice)
{
    Fixture f;
    f.open({{"org.example.Chat", "Chat"}, {"org.example.Mail", "Mail"}});
    f.doc.put_bool("notifications.app.org.example.Mail.banners", false);
    EXPECT_TRUE(f.model->sync(f.doc));

    f.doc.put_bool("notifications.show_banners.edit", false);
    EXPECT_TRUE(f.model->sync(f.doc));
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Chat.banners"), false);
    EXPECT_EQ(f.model->prefs().per_app.at("org.example.Chat").banners, std::nullopt);

    f.doc.put_bool("notifications.show_banners.edit", true);
    EXPECT_TRUE(f.model->sync(f.doc));
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Chat.banners"), true);
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Mail.banners"), false);
    EXPECT_FALSE(f.model->sync(f.doc));
}

TEST(NotificationsModel, MuteWithATestClock)
{
    Fixture f;
    f.open();
    const std::string key = "notifications.app.org.example.Chat.mute";
    EXPECT_EQ(doc_text(f.doc, key), "Not muted");

    f.doc.put_str(key, "For 8 hours");
    EXPECT_TRUE(f.model->sync(f.doc));
    EXPECT_EQ(f.model->prefs().per_app.at("org.example.Chat").muted_until, start_time + 28800);
    EXPECT_EQ(stored(f.home)["notifications"]["per_app"]["org.example.Chat"]["muted_until"], start_time + 28800);

    // Chosen again without another change: nothing happens, even later.
    f.now += 600;
    f.doc.put_str(key, "For 8 hours");
    EXPECT_FALSE(f.model->sync(f.doc));
    EXPECT_EQ(f.model->prefs().per_app.at("org.example.Chat").muted_until, start_time + 28800);

    f.doc.put_str(key, "For a week");  // no label: nothing
    EXPECT_FALSE(f.model->sync(f.doc));

    f.doc.put_str(key, "Not muted");
    EXPECT_TRUE(f.model->sync(f.doc));
    EXPECT_EQ(f.model->prefs().per_app.at("org.example.Chat").muted_until, std::nullopt);

    // A new visit after the mute ended shows "Not muted".
    f.doc.put_str(key, "For 1 hour");
    EXPECT_TRUE(f.model->sync(f.doc));
    f.now += 3601;
    Fixture later;
    later.home.write_settings(f.home.read_settings());
    later.now = f.now;
    later.open();
    EXPECT_EQ(doc_text(later.doc, key), "Not muted");
}

// An application's keys enter the document when its row is shown, not before: a machine may list 100,000.
TEST(NotificationsModel, OnlyTheShownApplicationsHaveKeys)
{
    Fixture f;
    f.home.write_settings(R"({"notifications": {"per_app": {"org.example.Mail": {"banners": false}}}})");
    f.open_showing({{"org.example.Chat", "Chat"}, {"org.example.Mail", "Mail"}, {"org.example.Zoom", "Zoom"}}, false);
    ASSERT_EQ(f.model->app_count(), 3u);
    EXPECT_TRUE(f.doc.keys_starting_with("notifications.app.").empty());

    ASSERT_EQ(f.model->row_of("org.example.Mail"), 1u);
    f.model->show_app(1, &f.doc);
    EXPECT_TRUE(f.model->shown("org.example.Mail"));
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Mail.banners"), false);
    EXPECT_EQ(doc_text(f.doc, "notifications.app.org.example.Mail.mute"), "Not muted");
    EXPECT_FALSE(doc_bool(f.doc, "notifications.app.org.example.Zoom.banners").has_value());
    EXPECT_FALSE(f.model->sync(f.doc));

    // A row built where no document is at hand gets its keys from the next sync.
    f.model->show_app(2, nullptr);
    EXPECT_FALSE(f.model->sync(f.doc));
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Zoom.banners"), true);
    f.doc.put_bool("notifications.app.org.example.Zoom.sounds", false);
    EXPECT_TRUE(f.model->sync(f.doc));
    EXPECT_EQ(stored(f.home)["notifications"]["per_app"]["org.example.Zoom"]["sounds"], false);
}

// A key written from outside (a set-setting action from automation) for an application whose row was never shown
// is a change like any other: taken, saved, and the application's other keys written beside it.
TEST(NotificationsModel, AKeyFromOutsideTakesUpAnApplicationNotShown)
{
    Fixture f;
    f.open_showing({{"org.example.Chat", "Chat"}, {"org.example.Zoom", "Zoom"}}, false);
    f.doc.put_bool("notifications.app.org.example.Zoom.previews", false);
    f.doc.put_str("notifications.app.org.example.Zoom.mute", "For 1 hour");
    f.doc.put_bool("notifications.app.org.example.Gone.banners", false);  // no listed application: nothing
    EXPECT_TRUE(f.model->sync(f.doc));
    EXPECT_TRUE(f.model->shown("org.example.Zoom"));
    EXPECT_FALSE(f.model->shown("org.example.Chat"));
    const auto& rule = f.model->prefs().per_app.at("org.example.Zoom");
    EXPECT_EQ(rule.previews, false);
    EXPECT_EQ(rule.muted_until, start_time + 3600);
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Zoom.previews"), false);
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Zoom.banners"), true);
    EXPECT_EQ(stored(f.home)["notifications"]["per_app"]["org.example.Zoom"]["previews"], false);
    EXPECT_FALSE(stored(f.home)["notifications"]["per_app"].contains("org.example.Gone"));
    EXPECT_FALSE(f.model->sync(f.doc));
}

// What an earlier visit left under an application's keys is no change: the first sync writes them anew from the
// record.
TEST(NotificationsModel, KeysAnEarlierVisitLeftAreWrittenAnew)
{
    Fixture f;
    f.home.write_settings(R"({"notifications": {"per_app": {"org.example.Zoom": {"banners": true}}}})");
    f.doc.put_bool("notifications.app.org.example.Zoom.banners", false);
    f.doc.put_bool("notifications.app.org.example.Zoom.banners.edit", false);
    f.open_showing({{"org.example.Chat", "Chat"}, {"org.example.Zoom", "Zoom"}}, false);
    EXPECT_TRUE(f.model->shown("org.example.Zoom"));
    EXPECT_EQ(doc_bool(f.doc, "notifications.app.org.example.Zoom.banners"), true);
    EXPECT_FALSE(f.model->sync(f.doc));
    EXPECT_EQ(stored(f.home)["notifications"]["per_app"]["org.example.Zoom"]["banners"], true);
}

// Thousands of listed applications cost the document only the keys of those shown, and a saved record still holds
// a rule for every listed one.
TEST(NotificationsModel, AMachineOfManyApplications)
{
    Fixture f;
    std::vector<app_catalog::NamedApp> apps;
    apps.reserve(5'000);
    for (int i = 0; i < 5'000; ++i) {
        apps.push_back({fmt::format("org.example.App{:05}", i), fmt::format("App {:05}", i)});
    }
    f.open_showing(std::move(apps), false);
    const std::size_t global_keys = f.doc.size();
    f.model->show_app(4'999, &f.doc);
    EXPECT_EQ(f.doc.size(), global_keys + 13);  // six switches with their ".edit" keys, and the mute
    f.doc.put_bool("notifications.app.org.example.App04999.badges", false);
    EXPECT_TRUE(f.model->sync(f.doc));
    const auto saved = stored(f.home)["notifications"]["per_app"];
    EXPECT_EQ(saved.size(), 5'000u);
    EXPECT_EQ(saved["org.example.App04999"]["badges"], false);
}

// Another window, or a script writing the file, changes the rules of applications this page, opened before, shows
// as they were: one rule the page has too (Chat), one the page knows none of (Mail), and one of an application the
// page only lists (Zoom); or a script removes rules the page shows (Chat's, or every rule), or the whole section (as a
// reset to defaults does), with the global switch the page shows off. The page's next changes, a rule of its own for
// Mail, a field of Chat's and then Do Not Disturb, write only what they changed: the rule the page gives each listed
// application is added only where the file has none, Mail's new rule is written into the other writer's field by
// field, of a rule the file no longer holds only the field the page changed comes back, and of a section the file no
// longer holds only the fields the page changed, beside the defaults.
TEST(NotificationsModel, AnotherWritersRulesSurviveThePagesChanges)
{
    using prefs::AppNotificationRule;
    const std::vector<app_catalog::NamedApp> listed{
        {"org.example.Chat", "Chat"}, {"org.example.Mail", "Mail"}, {"org.example.Zoom", "Zoom"}};
    // A page showing Chat and Mail, listing Zoom too.
    const auto open_window = [&](std::optional<NotificationsModel>& window, page_doc::Document& doc) {
        window.emplace(
            prefs::load_settings_file().notifications, app_catalog::AppList(listed), [] { return start_time; },
            page_workers::testing::run_at_once());
        window->show_app(*window->row_of("org.example.Chat"), nullptr);
        window->show_app(*window->row_of("org.example.Mail"), nullptr);
        window->sync(doc);
    };
    const std::string other_rules = fmt::format(R"("org.example.Mail": {{"sounds": false, "priority": true}},
                 "org.example.Zoom": {{"muted_until": {}}})",
                                                start_time + 3600);
    // The rules every writer but the removing scripts leaves, with the page's changes.
    const std::map<std::string, AppNotificationRule> kept{
        {"org.example.Chat", {.banners = false, .sounds = false, .previews = false}},
        {"org.example.Mail", {.sounds = false, .badges = false, .priority = true}},
        {"org.example.Zoom", {.muted_until = start_time + 3600}},
    };
    struct Writer {
        std::string_view name;
        std::function<void(const testing::TempConfig&)> write;
        std::map<std::string, AppNotificationRule> rules;  // what the file holds after the page's changes
        bool show_banners = true;                           // the global switch, off when the page was opened
    };
    const Writer writers[] = {
        {"another window",
         [&](const testing::TempConfig&) {
             page_doc::Document doc;
             std::optional<NotificationsModel> window;
             open_window(window, doc);
             doc.put_bool("notifications.app.org.example.Chat.previews", false);
             doc.put_bool("notifications.app.org.example.Mail.sounds", false);
             doc.put_bool("notifications.app.org.example.Mail.priority", true);
             doc.put_str("notifications.app.org.example.Zoom.mute", "For 1 hour");
             ASSERT_TRUE(window->sync(doc));
             ASSERT_FALSE(window->not_saved());
         },
         kept, false},
        {"a script",
         [&](const testing::TempConfig& home) {
             home.write_settings(fmt::format(
                 R"({{"notifications": {{"per_app": {{"org.example.Chat": {{"banners": false, "previews": false}},
                 {}}}}}}})",
                 other_rules));
         },
         kept},
        {"a script removing Chat's rule",
         [&](const testing::TempConfig& home) {
             home.write_settings(fmt::format(R"({{"notifications": {{"per_app": {{{}}}}}}})", other_rules));
         },
         {{"org.example.Chat", {.sounds = false}},
          {"org.example.Mail", kept.at("org.example.Mail")},
          {"org.example.Zoom", kept.at("org.example.Zoom")}}},
        {"a script removing every rule",
         [](const testing::TempConfig& home) { home.write_settings(R"({"notifications": {"show_previews": true}})"); },
         {{"org.example.Chat", {.sounds = false}}, {"org.example.Mail", {.badges = false}}, {"org.example.Zoom", {}}}},
        {"a script removing the section",
         [](const testing::TempConfig& home) { home.write_settings(R"({"version": 1})"); },
         {{"org.example.Chat", {.sounds = false}}, {"org.example.Mail", {.badges = false}}, {"org.example.Zoom", {}}}},
        {"a script leaving null in the section's place",
         [](const testing::TempConfig& home) { home.write_settings(R"({"notifications": null})"); },
         {{"org.example.Chat", {.sounds = false}}, {"org.example.Mail", {.badges = false}}, {"org.example.Zoom", {}}}},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        testing::TempConfig home;
        home.write_settings(
            R"({"notifications": {"show_banners": false, "per_app": {"org.example.Chat": {"banners": false}}}})");
        page_doc::Document doc;
        std::optional<NotificationsModel> model;
        open_window(model, doc);
        ASSERT_FALSE(model->prefs().per_app.contains("org.example.Mail"));

        writer.write(home);
        doc.put_bool("notifications.app.org.example.Mail.badges", false);
        EXPECT_TRUE(model->sync(doc));
        doc.put_bool("notifications.app.org.example.Chat.sounds", false);
        EXPECT_TRUE(model->sync(doc));
        doc.put_bool("notifications.do_not_disturb.edit", true);
        EXPECT_TRUE(model->sync(doc));
        ASSERT_FALSE(model->not_saved());

        const prefs::NotificationPrefs now = prefs::load_settings_file().notifications;
        EXPECT_TRUE(now.do_not_disturb);
        EXPECT_EQ(now.show_banners, writer.show_banners);
        std::map<std::string, AppNotificationRule> rules;
        for (const auto& [id, rule] : now.per_app) {
            rules.emplace(id, rule);
        }
        EXPECT_EQ(rules, writer.rules);
    }
}

// A change that cannot be saved is not kept as applied: every key shows the record in force again, and the page
// keeps the sentence for the control that changed.
TEST(NotificationsModel, AFailedSavePutsTheSwitchBackWithTheSentence)
{
    Fixture f;
    f.threads.emplace();
    f.open();
    // The configuration folder is a file: nothing can be written under it.
    std::filesystem::create_directories(f.home.root());
    std::ofstream(f.home.root() / "config") << "x";
    f.doc.put_bool("notifications.show_badges.edit", false);
    EXPECT_TRUE(f.model->sync(f.doc));
    EXPECT_FALSE(f.model->prefs().show_badges);  // shown at once, while it is saved
    EXPECT_EQ(f.model->saving(), "notifications.show_badges");

    f.threads->run_all();
    EXPECT_TRUE(f.model->sync(f.doc));
    EXPECT_TRUE(f.model->prefs().show_badges);
    EXPECT_EQ(doc_bool(f.doc, "notifications.show_badges"), true);
    EXPECT_EQ(doc_bool(f.doc, "notifications.show_badges.edit"), true);
    ASSERT_TRUE(f.model->not_saved().has_value());
    EXPECT_EQ(f.model->not_saved()->key, "notifications.show_badges");
    EXPECT_EQ(f.model->not_saved()->sentence.rfind("Your change was not saved: ", 0), 0u);
    EXPECT_FALSE(f.model->sync(f.doc)) << "the put-back values are not taken for a new change";
}

// A page left while its save runs and opened again before the save ends shows what is being saved, and takes the
// save's answer as its own: the change stays once saved, and the next click changes it again.
TEST(NotificationsModel, APageOpenedAgainWhileItsSaveRunsShowsWhatIsBeingSaved)
{
    testing::TempConfig home;
    page_workers::testing::ManualThreads threads;
    {
        page_doc::Document doc;
        auto first = NotificationsModel::load(system_now, threads.starter());
        first.sync(doc);
        doc.put_bool("notifications.do_not_disturb.edit", true);
        EXPECT_TRUE(first.sync(doc));
        EXPECT_EQ(first.saving(), "notifications.do_not_disturb");
        ASSERT_EQ(threads.waiting().size(), 1u);  // held: the save has not run
    }
    page_doc::Document doc;
    auto again = NotificationsModel::load(system_now, threads.starter());
    again.sync(doc);
    EXPECT_TRUE(again.prefs().do_not_disturb);
    EXPECT_EQ(doc_bool(doc, "notifications.do_not_disturb"), true);
    EXPECT_EQ(again.saving(), "notifications.do_not_disturb");

    threads.run_all();
    EXPECT_TRUE(again.sync(doc));
    EXPECT_EQ(again.saving(), std::nullopt);
    EXPECT_TRUE(again.prefs().do_not_disturb);
    EXPECT_EQ(doc_bool(doc, "notifications.do_not_disturb"), true);
    EXPECT_EQ(stored(home)["notifications"]["do_not_disturb"], true);

    doc.put_bool("notifications.do_not_disturb.edit", false);
    EXPECT_TRUE(again.sync(doc));
    threads.run_all();
    again.sync(doc);
    EXPECT_EQ(stored(home)["notifications"]["do_not_disturb"], false);
    EXPECT_FALSE(again.prefs().do_not_disturb);
}

}  // namespace
}  // namespace settings::panes::notifications
