// The Apps & Files page in the headless window: its accessibility tree, the caption without any kind, the focus
// kept after a choice, and a machine with hundreds of kinds.
#include "panes/personal_apps/personal_apps_pane.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"

#include "actions/catalogue/platform.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/testing.hpp"
#include "vorn_ui/headless.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace settings::panes::personal_apps {
namespace {

namespace cat = actions::catalogue;
namespace defaults = desk_rules::defaults;

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines) {
        out += line + "\n";
    }
    return out;
}

// The pane over a private home and a platform publishing the kinds of `installed`.
struct Page : testing::PaneWindow<PersonalAppsPane> {
    explicit Page(const std::vector<defaults::AppCandidate>& installed, vorn_ui::WindowSize size = {1280, 1600})
        : platform(publishing(installed)), scoped(platform)
    {
        show(std::make_unique<PersonalAppsPane>(platform,
                                                PersonalAppsModel({}, defaults::PersonalDefaults::load(), std::nullopt,
                                                                  page_workers::testing::run_at_once())),
             size);
        window->frame();
    }
    // The page goes before the home and the platform it was built over.
    ~Page() { close(); }
    static std::shared_ptr<cat::testing::FakePlatform> publishing(const std::vector<defaults::AppCandidate>& installed)
    {
        auto p = std::make_shared<cat::testing::FakePlatform>();
        for (const auto& kind : defaults::kinds(installed)) {
            cat::DefaultAppKind published{kind, defaults::ResourceKind{kind}.display_label(), {}, {}};
            for (const auto& app : defaults::candidates(installed, kind)) {
                published.candidates.push_back({app.id, app.name});
            }
            p->default_kinds.push_back(std::move(published));
        }
        return p;
    }

    testing::TempConfig home;
    std::shared_ptr<cat::testing::FakePlatform> platform;
    cat::ScopedPlatform scoped;
};

std::vector<defaults::AppCandidate> two_browsers_and_mail()
{
    return {{"org.example.atlas", "Atlas", {"mime:text/html", "scheme:https"}},
            {"org.example.beacon", "Beacon", {"mime:text/html"}},
            {"org.example.mail", "Mail", {"scheme:mailto"}}};
}

TEST(PersonalAppsPane, AccessibilityTree)
{
    Page page(two_browsers_and_mail());
    std::vector<std::string> combos;
    for (const auto& line : page.lines()) {
        if (line.starts_with("combo_box")) {
            combos.push_back(line);
        }
    }
    EXPECT_EQ(combos, (std::vector<std::string>{
                          "combo_box Web pages = Atlas \u2014 org.example.atlas [collapsed]",
                          "combo_box Secure web links = Atlas \u2014 org.example.atlas [collapsed]",
                          "combo_box Email links = Mail \u2014 org.example.mail [collapsed]",
                      }))
        << joined(page.lines());
    const std::string all = joined(page.lines());
    for (const std::string_view text : {"Your identity on every device", "Open current workspace app rules",
                                        "A workspace may set a shared choice."}) {
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
    }
    for (const std::string_view title : {"Personal", "Open files and links with", "Applies to"}) {
        EXPECT_TRUE(page.window->find_text_bounds(title).has_value()) << title;
    }
}

// An application without kinds gives no row; with no row at all the card says why.
TEST(PersonalAppsPane, WithoutKinds)
{
    Page page(std::vector<defaults::AppCandidate>{{"org.example.notes", "Notes", {}}});
    const std::string all = joined(page.lines());
    EXPECT_NE(all.find(kNoKindsCaption), std::string::npos) << all;
    EXPECT_EQ(all.find("combo_box"), std::string::npos) << all;
}

// The view is built once: a choice from a list keeps the focus, Tab goes on to the next drop-down, and the choice
// is saved.
TEST(PersonalAppsPane, FocusSurvivesAChange)
{
    Page page(two_browsers_and_mail(), {1280, 800});
    auto& w = *page.window;
    EXPECT_TRUE(testing::keeps_place(w, "personal-default.mime:text/html", testing::choose_next(w)));
    EXPECT_EQ(page.pane->model().defaults().get("mime:text/html"), "org.example.beacon");
    EXPECT_NE(page.home.read_settings().find("org.example.beacon"), std::string::npos);
}

// Hundreds of kinds, more than any cap would keep: the page lists every one, builds the rows in view only, tells
// assistive tools how many there are, and the keyboard reaches the last one, whose choice is then saved.
TEST(PersonalAppsPane, HundredsOfKindsBuildOnlyTheRowsInView)
{
    constexpr int count = 300;
    std::vector<defaults::AppCandidate> installed;
    installed.reserve(count + 1);
    for (int i = 0; i < count; ++i) {
        installed.push_back({fmt::format("org.example.app{:03}", i),
                             fmt::format("App {:03}", i),
                             {fmt::format("mime:application/x-kind{:03}", i)}});
    }
    const std::string last = fmt::format("mime:application/x-kind{:03}", count - 1);
    installed.push_back({"org.example.other", "Other", {last}});
    Page page(installed, {1280, 800});
    const auto rows =
        std::ranges::count_if(page.lines(), [](const std::string& line) { return line.starts_with("combo_box"); });
    EXPECT_GE(rows, 3);
    EXPECT_LE(rows, 20) << "rows built beyond the window";
    const auto list = testing::node_with_id(page.window->accessibility_json(), "default-apps.kinds");
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["items"], count);

    auto& w = *page.window;
    for (int i = 0; i < 100 && dynamic_cast<vorn_ui::ListItem*>(w.focused()) == nullptr; ++i) {
        w.tab();
    }
    ASSERT_NE(dynamic_cast<vorn_ui::ListItem*>(w.focused()), nullptr) << "Tab reaches the kinds";
    w.key(vorn_ui::Key::End);
    w.frame();
    EXPECT_EQ(dynamic_cast<vorn_ui::ListItem*>(w.focused())->id(), last);
    ASSERT_TRUE(testing::focus_control(w, control_id(last)));
    testing::choose_next(w)();
    EXPECT_TRUE(testing::frames_until(w, [&] { return page.pane->model().defaults().get(last).has_value(); }));
    EXPECT_NE(page.home.read_settings().find(last.substr(5)), std::string::npos);
}

// The page of the program reads the personal defaults on a worker (the settings file may be large) and shows the
// drop-downs with them once they are read.
TEST(PersonalAppsPane, ThePersonalDefaultsAreReadOnAWorker)
{
    testing::TempConfig home;
    home.write_settings(R"({"default_apps": {"mime:text/html": "org.example.beacon"}})");
    const auto platform = Page::publishing(two_browsers_and_mail());
    const cat::ScopedPlatform scoped(platform);
    page_doc::Document doc;
    PersonalAppsPane pane(platform);
    vorn_ui::HeadlessWindow window(pane, doc, {1280, 1600});
    const auto shown = [&] {
        return joined(testing::access_lines(window.accessibility_json()))
                   .find("combo_box Web pages = Beacon \u2014 org.example.beacon") != std::string::npos;
    };
    ASSERT_TRUE(testing::frames_until(window, shown)) << joined(testing::access_lines(window.accessibility_json()));
    EXPECT_EQ(pane.model().defaults().get("mime:text/html"), "org.example.beacon");
}

}  // namespace
}  // namespace settings::panes::personal_apps
