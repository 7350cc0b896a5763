/*
 * Checks the Notifications page in a headless window over a fake platform and a temporary config
 * home. The cases cover accessibility lines and titles with one application, the caption with
 * none, a narrow layout, and in-place edits that keep the focus. A 5,000-application list must
 * build only the cards in view. Each case builds a Page, which installs the fake platform with its
 * application list and loads the model with workers that run at once.
 */
#include "panes/notifications/notifications_pane.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/testing.hpp"
#include "vorn_ui/headless.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace settings::panes::notifications {
namespace {

namespace cat = actions::catalogue;

// Matches by prefix, so "toggle Allow banners" finds the toggle's line whatever value follows it.
bool has_line(const std::vector<std::string>& lines, std::string_view start)
{
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
}

// Each line gets a trailing newline; the result serves both for substring searches and for failure
// messages.
std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines) {
        out += line + "\n";
    }
    return out;
}

// The pane over a private home and a platform listing `apps`.
struct Page : testing::PaneWindow<NotificationsPane> {
    // Members initialise in declaration order (home, platform, scoped), so platform already exists
    // when make fills it and scoped installs it.
    explicit Page(std::vector<cat::AppEntry> apps, vorn_ui::WindowSize size = {1280, 3000})
        : platform(std::make_shared<cat::testing::FakePlatform>()), scoped(make(platform, std::move(apps)))
    {
        // run_at_once makes the model's load finish synchronously, so the first frame already
        // shows the record's values.
        show(std::make_unique<NotificationsPane>(
                 platform, NotificationsModel::load(system_now, page_workers::testing::run_at_once())),
             size);
        // One frame builds and lays out the view before any case reads its lines.
        window->frame();
    }
    // The page goes before the home and the platform it was built over.
    ~Page() { close(); }
    // Returns the same pointer it filled, so it can initialise scoped inside the member
    // initialiser list.
    static std::shared_ptr<cat::testing::FakePlatform> make(std::shared_ptr<cat::testing::FakePlatform> p,
                                                            std::vector<cat::AppEntry> apps)
    {
        p->notification_app_list = std::move(apps);
        return p;
    }

    testing::TempConfig home;
    std::shared_ptr<cat::testing::FakePlatform> platform;
    cat::ScopedPlatform scoped;
};

TEST(NotificationsPane, AccessibilityDumpWithAnApplication)
{
    // The expected lines include the defaults: a From of 22:00, every day, an Until of 07:00 and
    // no mute.
    Page page(std::vector<cat::AppEntry>{{"org.example.Chat", "Chat"}});
    const auto lines = page.lines();
    for (const std::string_view expected :
         {"toggle Do Not Disturb", "toggle Scheduled quiet hours", "combo_box From = 22:00",
          "combo_box Days = Every day", "combo_box Until = 07:00", "toggle Show banners",
          "toggle Show message previews", "toggle Show on lock screen", "toggle Play sounds",
          "toggle Show notification badges", "toggle Allow banners", "toggle Show previews", "toggle Show badges",
          "toggle Priority during focus", "toggle Priority contacts", "combo_box Mute Chat temporarily = Not muted"}) {
        EXPECT_TRUE(has_line(lines, expected)) << expected << "\n" << joined(lines);
    }
    const std::string all = joined(lines);
    // sound_backend_text() is evaluated on the host, so the expectation follows whichever backend
    // is detected there.
    for (const std::string_view text :
         {std::string_view("Active"), apps_caption, applies_caption, focus_caption, priority_contacts_caption,
          std::string_view("org.example.Chat"), std::string_view("Banners and their contents are currently allowed."),
          std::string_view("Favourites in Contacts"), sound_backend_text()}) {
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
    }
    for (const std::string_view title :
         {"Do Not Disturb", "Focus schedule", "Banners", "Lock screen & shell integration", "Applications",
          "How this applies", "Chat", "Priority contacts"}) {
        // The titles must also be drawn, not merely present in the accessibility lines.
        EXPECT_TRUE(page.window->find_text_bounds(title).has_value()) << title;
    }
}

TEST(NotificationsPane, WithoutApplications)
{
    // No per-application toggle may appear, and the empty-list caption is expected instead of the
    // loading one.
    Page page(std::vector<cat::AppEntry>{});
    const std::string all = joined(page.lines());
    EXPECT_NE(all.find(no_apps_caption), std::string::npos) << all;
    EXPECT_FALSE(has_line(page.lines(), "toggle Allow banners"));
}

// The narrow window lays the same cards out within its width.
TEST(NotificationsPane, NarrowWindow)
{
    Page page(std::vector<cat::AppEntry>{{"org.example.Chat", "Chat"}}, {560, 3000});
    for (const std::string_view text : {"Do Not Disturb", "Mute temporarily", "Verified application"}) {
        const auto bounds = page.window->find_text_bounds(text);
        ASSERT_TRUE(bounds.has_value()) << text;
        // Each text's bounds must fit between 0 and the 560-pixel window width.
        EXPECT_LE(bounds->x1, 560.0) << text;
        EXPECT_GE(bounds->x0, 0.0) << text;
    }
}

// The view is built once: Space on a switch and a choice from a list change the value in place, the focus stays,
// and Tab goes on to the next control; the delivery badge and an application's caption follow in place.
TEST(NotificationsPane, FocusSurvivesAChange)
{
    // A short window, so the controls lie partly off screen while focus moves between them.
    Page page(std::vector<cat::AppEntry>{{"org.example.Chat", "Chat"}}, {1280, 800});
    auto& w = *page.window;

    // keeps_place checks that the named control still holds focus after the key action.
    EXPECT_TRUE(testing::keeps_place(w, "notifications.dnd", testing::press_space(w)));
    EXPECT_TRUE(page.pane->model().prefs().do_not_disturb);
    EXPECT_TRUE(w.find_text_bounds("Silenced").has_value());

    EXPECT_TRUE(testing::keeps_place(w, "notifications.focus.start", testing::choose_next(w)));
    // 1320 minutes is 22:00, the default start, so choosing the next preset must move away from
    // it.
    EXPECT_NE(page.pane->model().prefs().focus.start_minute, 1320);

    const std::string banners = "notifications.app.org.example.Chat.banners";
    EXPECT_TRUE(testing::keeps_place(w, banners, testing::press_space(w)));
    // After banners are turned off, the caption must switch to the history sentence without a
    // rebuild.
    EXPECT_EQ(page.pane->model().prefs().per_app.at("org.example.Chat").banners, false);
    const std::string all = joined(page.lines());
    EXPECT_NE(all.find("Notifications go to history without a banner."), std::string::npos) << all;
}

// Thousands of applications: the page lists every one, builds the cards in view only (and only their keys enter the
// document), tells assistive tools how many there are, and the keyboard reaches the last one, whose rule is then
// edited.
TEST(NotificationsPane, ThousandsOfApplicationsBuildOnlyTheCardsInView)
{
    constexpr std::size_t count = 5'000;
    std::vector<cat::AppEntry> apps;
    apps.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Four-digit padding makes the last id org.example.App4999 and its name App 4999.
        apps.push_back({fmt::format("org.example.App{:04}", i), fmt::format("App {:04}", i)});
    }
    Page page(std::move(apps), {1280, 3000});
    const auto cards = std::ranges::count_if(
        page.lines(), [](const std::string& line) { return line.starts_with("toggle Allow banners"); });
    EXPECT_GE(cards, 1);
    EXPECT_LE(cards, 12) << "cards built beyond the window";
    const auto list = testing::node_with_id(page.window->accessibility_json(), "notifications.apps");
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["items"], count);
    EXPECT_EQ(page.pane->model().app_count(), count);
    // Keys written for cards never built would push the count past this bound, which grows with
    // the number of built cards.
    EXPECT_LE(page.doc.keys_starting_with("notifications.app.").size(), 13U * static_cast<std::size_t>(cards) + 13U)
        << "keys of cards never built";

    auto& w = *page.window;
    // Tab is pressed up to 100 times, until a list item holds focus.
    for (int i = 0; i < 100 && dynamic_cast<vorn_ui::ListItem*>(w.focused()) == nullptr; ++i) {
        w.tab();
    }
    ASSERT_NE(dynamic_cast<vorn_ui::ListItem*>(w.focused()), nullptr) << "Tab reaches the applications";
    // End jumps to the last row; the following frame builds its card, so its mute dropdown
    // appears.
    w.key(vorn_ui::Key::End);
    w.frame();
    const std::size_t last = count - 1;
    EXPECT_TRUE(has_line(page.lines(), fmt::format("combo_box Mute App {:04} temporarily", last)))
        << joined(page.lines());
    EXPECT_EQ(dynamic_cast<vorn_ui::ListItem*>(w.focused())->id(), fmt::format("org.example.App{:04}", last));

    const std::string badges = fmt::format("notifications.app.org.example.App{:04}.badges", last);
    // Badges start on for this application, so one click must store false in its rule.
    ASSERT_TRUE(testing::click_control(w, badges));
    w.frame();
    EXPECT_EQ(page.pane->model().prefs().per_app.at(fmt::format("org.example.App{:04}", last)).badges, false);
}

}  // namespace
}  // namespace settings::panes::notifications
