#include "panes/accessibility/accessibility_pane.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "page_workers/testing/environment.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/testing.hpp"
#include "vorn_ui/headless.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace settings::panes::accessibility {
namespace {

namespace cat = actions::catalogue;

bool has_line(const std::vector<std::string>& lines, std::string_view start)
{
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
}

std::vector<std::string> dump(bool keyboard, bool engine)
{
    testing::TempConfig home;
    const auto bin = home.root() / "bin";
    std::filesystem::create_directories(bin);
    if (engine) {
        std::ofstream(bin / "espeak-ng") << "#!/bin/sh\n";
    }
    const page_workers::testing::ScopedEnvironment path({{"PATH", bin.string()}});
    auto platform = std::make_shared<cat::testing::FakePlatform>();
    platform->on_screen_keyboard = keyboard;
    platform->screen_reader_engine = engine;
    cat::ScopedPlatform scoped(platform);
    page_doc::Document doc;
    AccessibilityPane pane;
    vorn_ui::HeadlessWindow w(pane, doc, {1280, 2000});
    w.frame();
    w.frame();
    return testing::access_lines(w.accessibility_json());
}

TEST(AccessibilityPane, AccessibilityDumpWithAndWithoutAssistiveTechnology)
{
    const auto full = dump(true, true);
    for (const std::string_view expected :
         {"toggle High contrast", "toggle Reduce motion", "combo_box Text size = Default",
          "combo_box Colour filter = Off", "combo_box Magnifier lens = Off", "toggle Large cursor",
          "combo_box Cursor size = Default", "toggle On-screen keyboard", "toggle Sticky keys", "toggle Slow keys",
          "toggle Switch control", "combo_box Switch keys (next / activate) = F6 / F7",
          "combo_box Automatic scan = Manual", "toggle Screen reader", "combo_box Speech rate = Default",
          "combo_box Voice = System voice", "toggle Visual alerts"}) {
        EXPECT_TRUE(has_line(full, expected)) << expected << "\n" << ::testing::PrintToString(full);
    }

    const auto bare = dump(false, false);
    EXPECT_FALSE(has_line(bare, "toggle Screen reader"));
    EXPECT_FALSE(has_line(bare, "combo_box Speech rate"));
    EXPECT_FALSE(has_line(bare, "toggle On-screen keyboard"));
    std::string joined;
    for (const auto& line : bare) {
        joined += line + "\n";
    }
    EXPECT_NE(joined.find("Unavailable \u2014 install Speech Dispatcher or eSpeak NG"), std::string::npos) << joined;
    EXPECT_NE(joined.find("Not installed \u2014 add the signed so.vorn.osk system package"), std::string::npos);
}

// The view is built once: Space on a switch and a choice from a list change the value in place, the focus stays,
// the page keeps its scroll position and Tab goes on to the next control, in the first card and in the lowest one.
TEST(AccessibilityPane, FocusSurvivesAChange)
{
    testing::TempConfig home;
    auto platform = std::make_shared<cat::testing::FakePlatform>();
    cat::ScopedPlatform scoped(platform);
    page_doc::Document doc;
    testing::InScrollView<AccessibilityPane> scrolled(
        std::make_unique<AccessibilityPane>(AccessibilityModel::load(page_workers::testing::run_at_once())));
    const AccessibilityPane& pane = scrolled.page;
    vorn_ui::HeadlessWindow w(scrolled.view, doc, {1280, 600});
    w.frame();

    EXPECT_TRUE(testing::keeps_place(w, "a11y.sticky_keys", testing::press_space(w)));
    EXPECT_TRUE(pane.model().values().accessibility.sticky_keys);
    EXPECT_TRUE(testing::keeps_place(w, "a11y.color_filter", testing::choose_next(w)));
    EXPECT_NE(pane.model().values().accessibility.color_filter, prefs::ColorFilter{});
    // The lowest card, scrolled to.
    EXPECT_TRUE(testing::keeps_place(w, "a11y.visual_alerts", [&] {
        EXPECT_GT(scrolled.view.scroll_offset(), 0.0);
        testing::press_space(w)();
    }));
    EXPECT_TRUE(pane.model().values().accessibility.visual_alerts);
}

// The control with this id in the window's focus order.
const vorn_ui::Widget* control_widget(vorn_ui::HeadlessWindow& w, std::string_view id)
{
    for (const vorn_ui::Widget* widget : w.driver().focus_order()) {
        if (preference_pane::control_id(*widget) == id) {
            return widget;
        }
    }
    return nullptr;
}

// Another program holds the settings file's lock (util-linux's flock, a process of its own) while the page saves: the
// window keeps drawing, says "Saving…" beside the switch, and when the store gives up the switch goes back to the
// value in force with the sentence right below it, in view.
TEST(AccessibilityPane, WhileAnotherProgramHoldsTheSettingsFileThePageDrawsOnAndPutsTheSwitchBack)
{
    if (!cmd_runner::program_available("flock")) {
        GTEST_SKIP() << "flock (util-linux) is not installed";
    }
    testing::TempConfig home;
    home.write_settings("{}");
    const auto held = home.root() / "held";
    auto holder = cmd_runner::spawn_prepared(
        {.program = "flock",
         .args = {home.settings_file().string() + ".lock", "sh", "-c", "touch '" + held.string() + "'; exec sleep 60"},
         .time_limit = std::chrono::seconds(120)});
    ASSERT_TRUE(holder.has_value()) << holder.error().message;
    ASSERT_TRUE(test_buses::wait_until([&] { return std::filesystem::exists(held); }));

    cat::ScopedPlatform scoped(std::make_shared<cat::testing::FakePlatform>());
    page_doc::Document doc;
    AccessibilityPane pane;
    vorn_ui::HeadlessWindow w(pane, doc, {1280, 800});
    w.frame();
    ASSERT_TRUE(testing::focus_control(w, "a11y.reduce_motion"));
    w.key(vorn_ui::Key::Space);
    w.frame();
    EXPECT_TRUE(has_line(testing::access_lines(w.accessibility_json()), "toggle Reduce motion = on"))
        << ::testing::PrintToString(testing::access_lines(w.accessibility_json()));

    // The window draws on while the save waits for the lock, and says so beside the switch.
    const auto frames = w.frame_count();
    ASSERT_TRUE(testing::frames_until(w, [&] { return w.find_text_bounds("Saving\u2026").has_value(); }));
    EXPECT_GT(w.frame_count(), frames);

    const std::string sentence = "Your change was not saved: another program is using the settings file.";
    ASSERT_TRUE(testing::frames_until(w, [&] { return w.find_text_bounds(sentence).has_value(); }));
    EXPECT_GT(w.frame_count(), frames + 10) << "the window kept drawing while the save waited";
    EXPECT_TRUE(has_line(testing::access_lines(w.accessibility_json()), "toggle Reduce motion = off"));
    EXPECT_FALSE(pane.model().values().appearance.reduce_motion);
    EXPECT_FALSE(w.find_text_bounds("Saving\u2026").has_value());
    // Right below the switch's row, and inside the window.
    const vorn_ui::Widget* toggle = control_widget(w, "a11y.reduce_motion");
    ASSERT_NE(toggle, nullptr);
    const vorn_ui::Rect note = *w.find_text_bounds(sentence);
    EXPECT_GE(note.y0, toggle->get_rect().y1);
    EXPECT_LT(note.y0 - toggle->get_rect().y1, 48.0);
    EXPECT_LE(note.y1, 800.0);
    // A screen reader has it as the switch's description as well.
    const std::optional<vorn_ui::AccessNode> switch_node = toggle->accessibility();
    ASSERT_TRUE(switch_node && switch_node->id);
    const auto describes = [&](auto& self, const nlohmann::ordered_json& node) -> nlohmann::ordered_json {
        if (node.value("label", "") == sentence) {
            return node.value("describes", nlohmann::ordered_json::array());
        }
        for (const auto& child : node.value("children", nlohmann::ordered_json::array())) {
            if (nlohmann::ordered_json found = self(self, child); !found.is_null()) {
                return found;
            }
        }
        return nullptr;
    };
    EXPECT_EQ(describes(describes, w.accessibility_json()), nlohmann::ordered_json::array({*switch_node->id}));
    EXPECT_EQ(testing::focused_id(w), "a11y.reduce_motion");
    EXPECT_EQ(home.read_settings(), "{}");
}

}  // namespace
}  // namespace settings::panes::accessibility
