#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/payloads/operations.hpp"
#include "operations/runner.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "prefs/settings_file.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/preference_pane/testing.hpp"
#include "vorn_actions/resource.hpp"
#include "test_support/held_lock.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets/dropdown.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace settings::panes::mouse_keyboard {
namespace {

namespace cat = actions::catalogue;

const std::vector<keyboard_layouts::KeyboardLayout> layouts{
    {"de", "German"}, {"gb", "English (UK)"}, {"us", "English (US)"}, {"fr", "French"}};

bool has_line(const std::vector<std::string>& lines, std::string_view start)
{
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
}

// The node of the accessibility dump with this id (null when there is none).
const nlohmann::ordered_json* node_with_id(const nlohmann::ordered_json& node, std::string_view id)
{
    if (node.value("id", std::string()) == id) {
        return &node;
    }
    if (node.contains("children")) {
        for (const auto& child : node["children"]) {
            if (const auto* found = node_with_id(child, id)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The application as the runner sees it; the page under test is never replaced.
class CountingHost final : public operations::RunnerHost {
public:
    void select_section(Section section) override { selected = section; }
    Section selected = Section::About;
};

TEST(MouseKeyboardPane, AccessibilityDumpAndBoundControls)
{
    testing::TempConfig home;
    auto platform = std::make_shared<cat::testing::FakePlatform>();
    platform->layouts = layouts;
    cat::ScopedPlatform scoped(platform);
    page_doc::Document doc;
    MouseKeyboardPane pane(MouseKeyboardModel(prefs::InputPrefs{}, TextAssistance{}, layouts));
    vorn_ui::HeadlessWindow w(pane, doc, {1280, 2200});
    w.frame();
    const auto lines = testing::access_lines(w.accessibility_json());
    for (const std::string_view expected :
         {"combo_box Active input source = English (US)", "slider Key repeat speed", "combo_box Compose key = Disabled",
          "toggle Check spelling while typing", "toggle Auto-correct obvious misspellings",
          "combo_box Add a language or layout", "slider Touchpad speed", "slider Mouse speed",
          "toggle Touchpad natural scrolling", "toggle Tap to click", "toggle Left-handed",
          "combo_box Acceleration = Adaptive"}) {
        EXPECT_TRUE(has_line(lines, expected)) << expected << "\n" << ::testing::PrintToString(lines);
    }
    EXPECT_TRUE(has_line(lines, "button Remove"));

    // A switch sends its action of the Mouse & Keyboard section, with the value it now shows.
    ASSERT_TRUE(testing::focus_control(w, "input.tap_click"));
    w.key(vorn_ui::Key::Space);
    w.frame();
    const auto invocation = pane.take_control_invocation();
    ASSERT_TRUE(invocation.has_value());
    EXPECT_EQ(invocation->resource_id, "settings.section:mouse_keyboard");
    EXPECT_EQ(invocation->action_id, "tap-to-click");
    EXPECT_EQ(invocation->arguments.json(), (nlohmann::ordered_json{{"value", false}}));
    EXPECT_FALSE(pane.take_control_invocation().has_value()) << "one click, one action";
}

// The control with this id in the window's focus order.
const vorn_ui::Widget* focusable_control(vorn_ui::HeadlessWindow& w, std::string_view id)
{
    for (const vorn_ui::Widget* widget : w.driver().focus_order()) {
        if (preference_pane::control_id(*widget) == id) {
            return widget;
        }
    }
    return nullptr;
}

// Another program holds the settings file's lock while the page saves a switch of its own: the window keeps drawing,
// says "Saving…" below the switch, and when the store gives up the switch goes back with the sentence right below it.
TEST(MouseKeyboardPane, WhileAnotherProgramHoldsTheSettingsFileThePageDrawsOnAndPutsTheSwitchBack)
{
    testing::TempConfig home;
    home.write_settings("{}");
    test_support::HeldLock held(home.settings_file(), home.root());
    if (!held.available()) {
        GTEST_SKIP() << held.why();
    }
    ASSERT_TRUE(held.holding()) << held.why();
    auto platform = std::make_shared<cat::testing::FakePlatform>();
    platform->layouts = layouts;
    cat::ScopedPlatform scoped(platform);
    page_doc::Document doc;
    MouseKeyboardPane pane(MouseKeyboardModel(prefs::InputPrefs{}, TextAssistance::load(), layouts));
    vorn_ui::HeadlessWindow w(pane, doc, {1280, 800});
    w.frame();
    ASSERT_TRUE(testing::focus_control(w, auto_correct_key));
    w.key(vorn_ui::Key::Space);
    w.frame();
    const auto lines = [&] { return testing::access_lines(w.accessibility_json()); };
    EXPECT_TRUE(has_line(lines(), "toggle Auto-correct obvious misspellings = off"))
        << ::testing::PrintToString(lines());

    const auto frames = w.frame_count();
    ASSERT_TRUE(testing::frames_until(w, [&] { return w.find_text_bounds("Saving\u2026").has_value(); }));
    const std::string sentence = "Your change was not saved: another program is using the settings file.";
    ASSERT_TRUE(testing::frames_until(w, [&] { return w.find_text_bounds(sentence).has_value(); }));
    EXPECT_GT(w.frame_count(), frames + 10) << "the window kept drawing while the save waited";
    EXPECT_TRUE(has_line(lines(), "toggle Auto-correct obvious misspellings = on"))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(pane.model().text_assistance().auto_correct);
    EXPECT_FALSE(w.find_text_bounds("Saving\u2026").has_value());
    const vorn_ui::Widget* toggle = focusable_control(w, auto_correct_key);
    ASSERT_NE(toggle, nullptr);
    const vorn_ui::Rect note = *w.find_text_bounds(sentence);
    EXPECT_GE(note.y0, toggle->get_rect().y1);
    EXPECT_LT(note.y0 - toggle->get_rect().y1, 48.0);
    EXPECT_LE(note.y1, 800.0);
    EXPECT_EQ(testing::focused_id(w), auto_correct_key);
    EXPECT_EQ(home.read_settings(), "{}");
}

// Two active sources, English (US) in use; the page follows a real runner's status cell.
class OpenPageWithRunner : public ::testing::Test {
protected:
    static std::shared_ptr<cat::testing::FakePlatform> two_sources()
    {
        prefs::SettingsFile file;
        file.input.keyboard_layouts = {"us", "de"};
        file.input.keyboard_layout = "us";
        EXPECT_TRUE(prefs::save_settings_file(file).has_value());
        auto platform = std::make_shared<cat::testing::FakePlatform>();
        platform->layouts = layouts;
        platform->settings = prefs::load_settings_file();
        return platform;
    }

    [[nodiscard]] std::vector<std::string> lines() const { return testing::access_lines(window.accessibility_json()); }

    static std::vector<actions::KeyboardLayout> known_layouts()
    {
        std::vector<actions::KeyboardLayout> known;
        known.reserve(layouts.size());
        for (const auto& layout : layouts) {
            known.push_back({layout.id, layout.label});
        }
        return known;
    }

    void run(std::uint64_t n, std::string_view kind, std::string_view payload)
    {
        const auto id = vorn_ui::OperationId::from_parts(0x6b, n);
        ASSERT_EQ(runner.start(id, vorn_ui::OperationClass::Effect, kind, payload).kind,
                  vorn_ui::ResourceOperationStart::Kind::Pending);
        threads.run_all();  // the runner applies the change on its worker
        // The poll that takes the outcome from the worker leaves it in the status cell; the next one reports it.
        ASSERT_FALSE(runner.poll(id, false));
        const auto report = runner.poll(id, false);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->kind, vorn_ui::OperationCompletion::Kind::Completed) << report->message;
    }

    testing::TempConfig home;
    std::shared_ptr<cat::testing::FakePlatform> platform = two_sources();  // after `home`: the file goes there
    cat::ScopedPlatform scoped{platform};
    CountingHost host;
    page_workers::testing::ManualThreads threads;
    operations::DeviceLocalRunner runner{
        host, operations::RunnerOptions{.keyboard_layouts = known_layouts, .start_thread = threads.starter()}};
    page_doc::Document doc;
    // In a scroll view, as the application shows it.
    testing::InScrollView<MouseKeyboardPane> scrolled{[this] {
        auto page = std::make_unique<MouseKeyboardPane>(
            MouseKeyboardModel(prefs::load_settings_file().input, TextAssistance{}, layouts));
        page->share_operation_status(runner.operation_status());
        return page;
    }()};
    MouseKeyboardPane& pane = scrolled.page;
    vorn_ui::HeadlessWindow window{scrolled.view, doc, {1280, 2200}};
};

TEST_F(OpenPageWithRunner, ARunnerAppliedChangeShowsAtTheNextSyncWithoutANewPage)
{
    window.frame();
    ASSERT_TRUE(has_line(lines(), "combo_box Active input source = English (US)")) << ::testing::PrintToString(lines());
    ASSERT_TRUE(has_line(lines(), "toggle Tap to click = on")) << ::testing::PrintToString(lines());
    const vorn_ui::Widget* view = pane.content();
    window.frame();
    EXPECT_EQ(pane.content(), view);  // nothing was published: the view stays

    // Both operations are started, applied by the runner and collected by the poll before the page syncs again:
    // the status cell is back to Idle when the page looks.
    run(1, actions::InputOperation::kind, R"({"SetActiveSource":{"label":"German"}})");
    run(2, actions::InputOperation::kind, R"({"SetTapToClick":{"enabled":false}})");
    run(3, actions::KeyboardSourceOperation::kind, R"({"MoveDown":{"index":0}})");
    EXPECT_TRUE(runner.operation_status().get().is_idle());
    EXPECT_EQ(host.selected, Section::MouseKeyboard);
    platform->settings = prefs::load_settings_file();  // the section's actions, as the system platform reads them

    window.frame();
    EXPECT_TRUE(has_line(lines(), "combo_box Active input source = German")) << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line(lines(), "toggle Tap to click = off"));
    EXPECT_EQ(pane.model().input().keyboard_layouts, (std::vector<std::string>{"de", "us"}));
    const auto dump = window.accessibility_json();
    const auto* first_down = node_with_id(dump, "input.source.0.down");
    ASSERT_NE(first_down, nullptr);
    EXPECT_EQ(first_down->value("description", std::string()), "German");
}

TEST_F(OpenPageWithRunner, ReorderButtonsSayWhatTheyDoAndForWhichSource)
{
    window.frame();
    const auto dump = window.accessibility_json();
    struct Expected {
        std::string_view id;
        std::string_view label;
        std::string_view description;
        bool enabled;
    };
    for (const Expected& e : {Expected{"input.source.0.up", "Move input source up", "English (US)", false},
                              Expected{"input.source.0.down", "Move input source down", "English (US)", true},
                              Expected{"input.source.1.up", "Move input source up", "German", true},
                              Expected{"input.source.1.down", "Move input source down", "German", false},
                              Expected{"input.source.1.remove", "Remove", "German", true}}) {
        const auto* node = node_with_id(dump, e.id);
        ASSERT_NE(node, nullptr) << e.id;
        EXPECT_EQ(node->value("label", std::string()), e.label) << e.id;
        EXPECT_EQ(node->value("description", std::string()), e.description) << e.id;
        const bool disabled =
            node->contains("states") && std::ranges::find((*node)["states"], "disabled") != (*node)["states"].end();
        EXPECT_EQ(!disabled, e.enabled) << e.id;
    }
}

// The view is built once: a switch flipped with Space, a choice from a list and a slider moved with a key or
// dragged keep the focus while the runner applies them and the page reads the input preferences again, in the first
// card and in the lower ones scrolled to; the scroll stays and Tab goes on to the next control. A new source adds
// rows: the view is built anew and the open list of the focused drop-down is open again.
TEST_F(OpenPageWithRunner, FocusSurvivesAChange)
{
    window.resize({1280, 700});
    window.frame();
    const auto builds = pane.view_builds();
    std::uint64_t n = 0;
    // The change as the runner applies it, and the page's next frame.
    const auto applied = [&](const std::function<void()>& change, std::string_view kind,
                             const std::function<std::string()>& payload) {
        return [&, change, kind, payload] {
            change();
            run(++n, kind, payload());
            window.frame();
        };
    };
    const auto fixed = [](std::string text) { return [text = std::move(text)] { return text; }; };
    const auto slider_value = [&](std::string_view id, std::string_view operation) {
        return [&, id, operation] {
            const auto* slider = testing::find_control<vorn_ui::Slider>(window.root(), id);
            return fmt::format(R"({{"{}":{{"value":{}}}}})", operation, slider == nullptr ? 0.0 : slider->value());
        };
    };
    using actions::InputOperation;

    EXPECT_TRUE(testing::keeps_place(
        window, "input.key_repeat",
        applied(testing::step_right(window), InputOperation::kind, slider_value("input.key_repeat", "SetKeyRepeat"))));
    EXPECT_TRUE(
        testing::keeps_place(window, "input.touchpad_pointer_speed",
                             applied(testing::drag_knob(window, "input.touchpad_pointer_speed"), InputOperation::kind,
                                     slider_value("input.touchpad_pointer_speed", "SetTouchpadPointerSpeed"))));
    EXPECT_TRUE(testing::keeps_place(
        window, "input.tap_click",
        applied(testing::press_space(window), InputOperation::kind, fixed(R"({"SetTapToClick":{"enabled":false}})"))));
    EXPECT_FALSE(pane.model().input().tap_to_click);
    EXPECT_TRUE(has_line(lines(), "toggle Tap to click = off"));
    EXPECT_TRUE(testing::keeps_place(window, "input.accel_profile",
                                     applied(testing::choose_next(window), InputOperation::kind,
                                             fixed(R"({"SetAccelerationProfile":{"profile":"Flat"}})"))));
    EXPECT_TRUE(has_line(lines(), "combo_box Acceleration = Flat")) << ::testing::PrintToString(lines());
    EXPECT_GT(scrolled.view.scroll_offset(), 0.0);
    EXPECT_EQ(pane.view_builds(), builds);

    // The compose list is open when automation adds a source.
    ASSERT_TRUE(testing::focus_control(window, "input.compose_key"));
    window.key(vorn_ui::Key::Space);
    run(++n, actions::KeyboardSourceOperation::kind, R"({"Add":{"label":"French"}})");
    platform->settings = prefs::load_settings_file();  // the section's actions, as the system platform reads them
    window.frame();
    EXPECT_EQ(pane.view_builds(), builds + 1);
    EXPECT_TRUE(has_line(lines(), "button Move input source up")) << ::testing::PrintToString(lines());
    EXPECT_EQ(testing::focused_id(window), "input.compose_key");
    const auto* compose = dynamic_cast<const vorn_ui::Dropdown*>(window.focused());
    ASSERT_NE(compose, nullptr);
    EXPECT_TRUE(compose->is_open());
}

}  // namespace
}  // namespace settings::panes::mouse_keyboard
