// Changes made in the application window on the pages whose operations the runner applies itself (Mouse & Keyboard,
// Time & Date): the loop takes the control's action, the runner applies it and the page shows what is in force in
// place. The control keeps the focus, the page keeps its scroll position, nothing is built anew, and Tab goes on to
// the next control, for a switch, a choice from a list and a slider, in the first card and in the lower ones.
#include "app/looped_window.hpp"
#include "app/test_support.hpp"
#include "operations/cells.hpp"
#include "panes/time_date/time_date_model.hpp"
#include "system_ops/testing/fake_time.hpp"
#include "system_ops/time.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace settings::app {
namespace {

namespace pt = panes::testing;

// A change of the focused control made through the loop: the keys or the drag, then the passes on the runner's
// wakes until the runner has published the change's outcome (and the page, synced after the runner in that pass,
// has read what is in force).
enum class By { Space, NextChoice, PreviousChoice, StepRight, DragKnob };

std::function<void()> change_in_the_loop(testing::LoopedWindow& looped, std::string_view id, By by)
{
    return [&looped, id = std::string(id), by] {
        const auto& status = looped.app().operation_status();
        const std::uint64_t before = status.version();
        switch (by) {
        case By::Space: looped.key(vorn_ui::Key::Space); break;
        case By::NextChoice:
            looped.key(vorn_ui::Key::Space);
            looped.key(vorn_ui::Key::Down);
            looped.key(vorn_ui::Key::Enter);
            break;
        case By::PreviousChoice:
            looped.key(vorn_ui::Key::Space);
            looped.key(vorn_ui::Key::Up);
            looped.key(vorn_ui::Key::Enter);
            break;
        case By::StepRight: looped.key(vorn_ui::Key::Right); break;
        case By::DragKnob: {
            auto* slider = pt::find_control<vorn_ui::Slider>(looped.window().root(), id);
            ASSERT_NE(slider, nullptr) << id;
            const vorn_ui::Point from = slider->handle_centre();
            const vorn_ui::Rect track = slider->track_rect();
            const double by_x = (from.x < (track.x0 + track.x1) / 2.0 ? 0.2 : -0.2) * track.width();
            looped.drag(from, {from.x + by_x, from.y});
            break;
        }
        }
        // Running, then the outcome.
        ASSERT_TRUE(looped.on_wakes_until([&] { return status.version() >= before + 2; })) << id;
        const operations::OperationStatus outcome = status.get();
        EXPECT_EQ(outcome.state, operations::OperationStatus::State::Done) << id << ": " << outcome.message;
        // The loop's poll answers the operation; the runner takes the next.
        ASSERT_TRUE(looped.until_operations_answered()) << id;
        ASSERT_FALSE(looped.runtime().app().recent_completions().empty());
        const vorn_ui::OperationCompletion& answer = looped.runtime().app().recent_completions().back();
        EXPECT_EQ(answer.kind, vorn_ui::OperationCompletion::Kind::Completed) << id << ": " << answer.message;
    };
}

struct PlaceCase {
    std::string_view id;
    By by;
};

TEST(APlaceKept, OnMouseAndKeyboardThroughTheRunner)
{
    const testing::PrivateHome home;
    testing::LoopedWindow looped;  // 1280×800: the lower cards are reached by scrolling
    looped.open(Section::MouseKeyboard);
    ASSERT_TRUE(looped.on_wakes_until([&] { return looped.node("input.accel_profile").has_value(); }));
    const PlaceCase cases[] = {
        {"input.key_repeat", By::StepRight},
        {"input.compose_key", By::NextChoice},
        {"input.touchpad_pointer_speed", By::DragKnob},
        {"input.mouse_pointer_speed", By::StepRight},
        {"input.tap_click", By::Space},
        {"input.left_handed", By::Space},
        {"input.accel_profile", By::NextChoice},
    };
    for (const PlaceCase& c : cases) {
        EXPECT_TRUE(pt::keeps_place(looped.window(), c.id, change_in_the_loop(looped, c.id, c.by)));
    }
}

TEST(APlaceKept, OnTimeAndDateThroughTheRunner)
{
    if (!std::filesystem::exists("/usr/share/zoneinfo/zone1970.tab")) {
        GTEST_SKIP() << "tzdata is not installed (/usr/share/zoneinfo/zone1970.tab)";
    }
    const testing::PrivateHome home;
    const auto time = std::make_shared<system_ops::testing::FakeTime>();
    const system_ops::ScopedCurrent<system_ops::time::TimeService> current(time);
    testing::LoopedWindow looped({1280, 600});
    looped.open(Section::TimeDate);
    ASSERT_TRUE(looped.on_wakes_until([&] { return looped.node("time.timezone-map").has_value(); }));
    namespace text = panes::time_date::text;
    // The zone in force is UTC, the last of the fake's zones: the one before it is chosen.
    const PlaceCase cases[] = {
        {text::kHour24ToggleId, By::Space},
        {text::kZoneDropdownId, By::PreviousChoice},
        {text::kAutoToggleId, By::Space},
    };
    for (const PlaceCase& c : cases) {
        EXPECT_TRUE(pt::keeps_place(looped.window(), c.id, change_in_the_loop(looped, c.id, c.by)));
    }
}

}  // namespace
}  // namespace settings::app
