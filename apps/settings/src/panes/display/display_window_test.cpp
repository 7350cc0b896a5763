// The Displays page in the real application window (headless).
// - On a machine with two outputs and no display service: no compositor serves the display files, and none can be
//   started (no X display, no Wayland compositor). A mode chosen in the page goes through the runner and is staged;
//   Apply is asked for, and within a few seconds the page says that no display service answered and shows the layout
//   in force, never "Applying…" for good. A mode chosen before the resource tree's snapshot holds the output (its
//   worker held at a gate) waits for it and is staged once the output is published.
// - On an X server with two outputs side by side (Xorg with the dummy driver) served by the display service: a
//   resolution chosen in the page is applied (xrandr shows it), counts down and comes back when it is not kept; kept,
//   it stays.
#include "panes/display/display_pane.hpp"
#include "panes/display/testing/display_world.hpp"

#include "display_service/service.hpp"
#include "display_service/testing/xorg_server.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/gated_platform.hpp"
#include "app/page_window_fixture.hpp"
#include "config_sections/testing/fake_display_hardware.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "prefs/settings_file.hpp"
#include "vorn_ui/widgets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace settings::panes::display {
namespace {

namespace hw = config_sections::hardware;
using config_sections::testing::FakeDisplayHardware;
using namespace std::chrono_literals;
using namespace display::testing;

using ::settings::panes::testing::find_control;

class DisplayWindowBase : public app::testing::PageWindowTest {
protected:
    using PageWindowTest::PageWindowTest;

    void open_displays_page(app::SettingsAppOptions options = {})
    {
        click_into_page("Displays", Section::Displays, {1280, 3600}, std::move(options));
        // The outputs listed and the probe answered (its answer may add a row: a click must not land on a view the
        // page is about to build anew).
        ASSERT_TRUE(frames_until([&] {
            return pane() != nullptr && pane()->model().rows().size() == 2 && !pane()->model().probe_pending();
        })) << ::testing::PrintToString(lines());
        // From here on every frame runs the loop's pumps of control invocations and operations.
        start_loop(true);
    }

    [[nodiscard]] DisplayPane* pane() const
    {
        return dynamic_cast<DisplayPane*>(const_cast<vorn_ui::Widget*>(
            app::testing::find_widget(window->root(), [](const auto& w) { return w.widget_name() == "DisplayPane"; })));
    }

    // Chooses a text in a drop-down as the user does, with the pointer. The list is looked up again after each click:
    // the page may have rebuilt its view meanwhile (it keeps the list open under its id).
    void choose(const std::string& id, std::string_view choice)
    {
        auto* list = find_control<vorn_ui::Dropdown>(*pane()->content(), id);
        ASSERT_NE(list, nullptr) << id;
        const auto [x, y] = centre(list->get_rect());
        window->click(x, y);
        list = find_control<vorn_ui::Dropdown>(*pane()->content(), id);
        ASSERT_NE(list, nullptr) << id;
        ASSERT_TRUE(list->is_open());
        const auto at = std::ranges::find(list->choices(), choice) - list->choices().begin();
        ASSERT_LT(static_cast<std::size_t>(at), list->choices().size()) << choice;
        const auto row = list->row_rect(static_cast<std::size_t>(at));
        if (row.is_zero()) {
            ASSERT_TRUE(list->choose(static_cast<std::size_t>(at)));  // scrolled out of the open list
        } else {
            const auto [cx, cy] = centre(row);
            window->click(cx, cy);
        }
        list = find_control<vorn_ui::Dropdown>(*pane()->content(), id);
        ASSERT_NE(list, nullptr) << id;
        ASSERT_EQ(list->selected(), choice);
    }

    // Clicks the button with this caption.
    void press(std::string_view caption)
    {
        const auto button = window->find_text_bounds(caption);
        ASSERT_TRUE(button) << caption << "\n" << ::testing::PrintToString(lines());
        window->click((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2);
    }

    RuntimeFolder runtime;
};

// No compositor: neither a Wayland one nor an X display.
class DisplayWindowTest : public DisplayWindowBase {
protected:
    DisplayWindowTest() : DisplayWindowBase({{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", std::nullopt}}) {}

    std::shared_ptr<FakeDisplayHardware> hardware = std::make_shared<FakeDisplayHardware>(laptop_and_monitor());
    hw::ScopedDisplayHardware scoped{hardware};
};

TEST_F(DisplayWindowTest, WithoutADisplayServiceThePageSaysNoneAnswered)
{
    open_displays_page();
    const auto access = lines();
    for (const std::string_view line :
         {"heading Built-in display", "label DELL U2720Q", "combo_box Resolution & refresh rate = 2560 \u00D7 1080",
          "heading Display configuration", "label No unapplied display changes."}) {
        EXPECT_TRUE(has_line(line)) << line << "\n" << ::testing::PrintToString(access);
    }

    // A smaller mode for the monitor, chosen in the page: the runner hands it over and the page stages it.
    choose("display.output.DP-1.mode", k720.label());
    ASSERT_TRUE(frames_until([&] { return has_line("button Apply"); })) << ::testing::PrintToString(lines());
    EXPECT_TRUE(pane()->model().staged());
    EXPECT_TRUE(has_line("combo_box Resolution & refresh rate = 1280 \u00D7 720"));

    press("Apply");
    ASSERT_TRUE(frames_until([&] { return shows("Applying display configuration"); }))
        << ::testing::PrintToString(lines());
    // Nobody takes the request: the page withdraws it and says so.
    ASSERT_TRUE(frames_until([&] { return has_line("label No display service answered"); }))
        << ::testing::PrintToString(lines());
    EXPECT_FALSE(shows("Applying display configuration"));
    EXPECT_TRUE(has_line("heading Display change was not applied"));
    EXPECT_TRUE(has_line("combo_box Resolution & refresh rate = 2560 \u00D7 1080")) << "the layout in force";
    EXPECT_EQ(hw::DisplayTransaction::load()->state, static_cast<std::uint8_t>(hw::TransactionState::Withdrawn));
    ASSERT_TRUE(frames_until([&] { return !loop->recent_completions().empty(); }));
    const auto& completion = loop->recent_completions().back();
    EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Failed) << completion.message;
}

TEST_F(DisplayWindowTest, AModeChosenBeforeTheOutputIsPublishedIsStagedOnceItIs)
{
    auto machine = std::make_shared<actions::catalogue::testing::GatedPlatform>(
        std::make_shared<actions::catalogue::SystemPlatform>());
    machine->close_gate();
    open_displays_page({.catalogue_platform = machine});
    ASSERT_TRUE(machine->wait_until_blocked());

    // The page lists the monitor (its own reading); the resource tree does not hold it yet.
    choose("display.output.DP-1.mode", k720.label());
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_TRUE(frames_until([] { return true; }));
    }
    EXPECT_FALSE(settings->resolve_resource(doc, "settings.display-output:DP-1").has_value());
    EXPECT_FALSE(pane()->model().staged());

    machine->open_gate();
    ASSERT_TRUE(frames_until([&] { return has_line("button Apply"); })) << ::testing::PrintToString(lines());
    EXPECT_TRUE(pane()->model().staged());
    EXPECT_TRUE(has_line("combo_box Resolution & refresh rate = 1280 \u00D7 720"));
}

// Night Light clicked in the window: each click is answered by what it changed, once its save has ended, and the
// settings file holds it; the switch shows what is in force in between.
TEST_F(DisplayWindowTest, EachNightLightClickIsAnsweredWithWhatItChanged)
{
    open_displays_page();
    for (const bool on : {true, false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        auto* toggle = find_control<vorn_ui::Toggle>(*pane()->content(), std::string(kNightLightKey));
        ASSERT_NE(toggle, nullptr) << ::testing::PrintToString(lines());
        const std::size_t before = loop->recent_completions().size();
        const auto [x, y] = centre(toggle->get_rect());
        window->click(x, y);
        ASSERT_TRUE(frames_until([&] { return loop->recent_completions().size() > before; }))
            << ::testing::PrintToString(lines());
        const auto& completion = loop->recent_completions().back();
        EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
        EXPECT_EQ(completion.completed.value, on ? "Night Light turned on." : "Night Light turned off.");
        EXPECT_EQ(prefs::load_settings_file().display.night_light, on);
        EXPECT_TRUE(frames_until([&] { return has_line(on ? "toggle Night light = on" : "toggle Night light = off"); }))
            << ::testing::PrintToString(lines());
    }
    EXPECT_FALSE(has_line("slider Brightness = 50%")) << "no made-up level";
}

// Two dummy outputs side by side at 1920 × 1080, served by the display service on a thread of the test (a safety
// time of 4 s), as vorn-display-service serves them in an X session.
class XorgWindowTest : public DisplayWindowBase {
protected:
    XorgWindowTest() : DisplayWindowBase({{"WAYLAND_DISPLAY", std::nullopt}}) {}

    static void SetUpTestSuite()
    {
        if (auto missing = display_service::testing::xorg_dummy_missing()) {
            skip_reason_ = *missing;
            return;
        }
        auto server = display_service::testing::Xorg::start();
        if (!server) {
            start_error_ = server.error();
            return;
        }
        server_ = std::move(*server);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        if (!skip_reason_.empty()) {
            GTEST_SKIP() << skip_reason_;
        }
        ASSERT_TRUE(server_) << start_error_;
        for (const char* mode : {"1920x1080", "1280x720"}) {
            (void)xrandr({"--addmode", "DUMMY1", mode});  // already there after the first test
        }
        ASSERT_TRUE(xrandr({"--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary", "--output",
                            "DUMMY1", "--mode", "1920x1080", "--pos", "1920x0"}));
        // A query probes the outputs, which gives the dummy outputs the driver's whole list of modes: done now, the
        // service publishes that list from the start, and the test's own queries later change nothing the page shows.
        ASSERT_TRUE(xrandr({"--query"}));
        display_ = std::make_unique<page_workers::testing::ScopedEnvironment>(
            page_workers::testing::ScopedEnvironment::Changes{{"DISPLAY", server_->display()}});
        service_ = std::thread([this] {
            service_result_ = display_service::run_display_service({.display = server_->display(),
                                                                    .safety = std::chrono::seconds(4),
                                                                    .poll = std::chrono::milliseconds(50),
                                                                    .linger = std::chrono::minutes(10),
                                                                    .stop = &stop_});
        });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(*hw::display_snapshot_path()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(std::filesystem::exists(*hw::display_snapshot_path())) << "the service published its outputs";
    }
    void TearDown() override
    {
        close_page();
        stop_ = true;
        if (service_.joinable()) {
            service_.join();
            EXPECT_TRUE(service_result_) << service_result_.error();
        }
    }

    std::expected<std::string, std::string> xrandr(std::vector<std::string> args) const
    {
        return display_service::testing::xrandr(server_->display(), std::move(args));
    }
    [[nodiscard]] std::string geometry(const std::string& output) const
    {
        auto query = xrandr({"--query"});
        return query ? display_service::testing::output_geometry(*query, output) : query.error();
    }
    // The first mode of DUMMY1 the page offers at this size.
    [[nodiscard]] std::string mode_label(std::string_view size) const
    {
        for (const auto& row : pane()->model().rows()) {
            if (row.connector() == "DUMMY1") {
                for (const auto& mode : row.output.modes) {
                    if (mode.label().starts_with(size)) {
                        return mode.label();
                    }
                }
            }
        }
        return "no mode " + std::string(size);
    }

    static inline std::unique_ptr<display_service::testing::Xorg> server_;
    static inline std::string skip_reason_;
    static inline std::string start_error_;
    std::unique_ptr<page_workers::testing::ScopedEnvironment> display_;
    std::atomic<bool> stop_{false};
    std::expected<void, std::string> service_result_;
    std::thread service_;
};

TEST_F(XorgWindowTest, AResolutionChosenInThePageIsAppliedCountedDownAndRestoredUnlessKept)
{
    open_displays_page();
    EXPECT_TRUE(has_line("label DUMMY0")) << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line("label DUMMY1"));
    EXPECT_EQ(geometry("DUMMY1"), "1920x1080+1920+0");

    // Not kept: it comes back at the deadline.
    const std::string smaller = mode_label("1280 \u00D7 720");
    choose("display.output.DUMMY1.mode", smaller);
    ASSERT_TRUE(frames_until([&] { return has_line("button Apply"); })) << ::testing::PrintToString(lines());
    press("Apply");
    ASSERT_TRUE(frames_until([&] { return has_line("heading Keep this display configuration?"); }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(geometry("DUMMY1"), "1280x720+1920+0");
    EXPECT_TRUE(has_line("label Every display should be visible. Restoring the previous layout in "));
    EXPECT_TRUE(has_line("button Keep"));
    ASSERT_TRUE(frames_until([&] { return has_line("label No unapplied display changes."); }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(geometry("DUMMY1"), "1920x1080+1920+0");
    const auto* mode = find_control<vorn_ui::Dropdown>(*pane()->content(), "display.output.DUMMY1.mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->selected().starts_with("1920 \u00D7 1080")) << mode->selected();

    // Kept: it stays.
    const auto completions = loop->recent_completions().size();
    choose("display.output.DUMMY1.mode", smaller);
    ASSERT_TRUE(frames_until([&] { return loop->recent_completions().size() > completions; }));
    ASSERT_TRUE(frames_until([&] { return has_line("button Apply"); })) << ::testing::PrintToString(lines());
    press("Apply");
    ASSERT_TRUE(frames_until([&] { return has_line("button Keep"); })) << ::testing::PrintToString(lines());
    press("Keep");
    ASSERT_TRUE(frames_until([&] { return has_line("label No unapplied display changes."); }))
        << ::testing::PrintToString(lines());
    EXPECT_EQ(hw::DisplayTransaction::load()->state, static_cast<std::uint8_t>(hw::TransactionState::Kept));
    EXPECT_EQ(geometry("DUMMY1"), "1280x720+1920+0");
}

}  // namespace
}  // namespace settings::panes::display
