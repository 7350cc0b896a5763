#pragma once
// Test support: the application in the window's loop, configured as the launcher configures it (the set-setting
// action registered, the invocation pump and the refresh of control availability on), with the loop's passes run
// by the test on input it gives and on the wakes of the application's workers only.

#include "actions/catalogue/testing/fake_platform.hpp"
#include "actions/set_setting.hpp"
#include "app/settings_app.hpp"
#include "page_workers/worker_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "vorn_ui/launch.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace settings::app::testing {

// Whether `done` comes to hold within `limit`, looked at every 10 ms (the loop runs no pass meanwhile).
inline bool holds_within(std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class LoopedWindow {
public:
    // `options`: the application's; without a catalogue platform, the resource tree's snapshot is taken from a
    // machine without objects.
    explicit LoopedWindow(std::pair<std::uint32_t, std::uint32_t> size = {1280, 800}, SettingsAppOptions options = {})
    {
        vorn_ui::launch::LaunchConfig config;
        config.application_id = "so.vorn.settings";
        config.root_factory = [this, options = std::move(options)]() mutable {
            if (!options.catalogue_platform) {
                options.catalogue_platform = std::make_shared<actions::catalogue::testing::FakePlatform>();
            }
            auto root = SettingsApp::create(std::move(options));
            app_ = root.get();
            return std::unique_ptr<vorn_ui::Widget>(std::move(root));
        };
        config.app_hook = [](vorn_ui::app::App& loop_app) {
            actions::register_settings_action(loop_app.action_registry_mut());
            loop_app.runs_control_invocations = true;
            loop_app.refreshes_control_availability = true;
        };
        config.default_window_size = [size] { return size; };
        runtime_ = std::make_unique<vorn_ui::launch::Runtime>(config);
        (void)runtime_->step();
    }
    ~LoopedWindow()
    {
        runtime_->shut_down();
        page_workers::join_all();
    }
    LoopedWindow(const LoopedWindow&) = delete;
    LoopedWindow& operator=(const LoopedWindow&) = delete;

    [[nodiscard]] SettingsApp& app() const { return *app_; }
    [[nodiscard]] vorn_ui::launch::Runtime& runtime() const { return *runtime_; }
    [[nodiscard]] vorn_ui::HeadlessWindow& window() const { return runtime_->window(); }

    // Opens the section as a sidebar row does, in one pass.
    void open(Section section)
    {
        (void)app_->section_requests().publish(section);
        (void)runtime_->step();
    }

    // Runs the loop on what wakes it (the test gives no input) until `done` holds; false when `limit` passes first.
    bool on_wakes_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            (void)runtime_->wait(std::chrono::milliseconds(100));
            (void)runtime_->step();
        }
        return true;
    }

    // Runs the loop until every operation it started has been answered, its clock moving on by the poll interval
    // each pass (the loop polls a pending operation at that interval); false when 20 s pass first.
    bool until_operations_answered()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!runtime_->app().pending_operations().empty()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            (void)runtime_->wait(std::chrono::milliseconds(10));
            runtime_->advance(runtime_->app().poll_interval);
            (void)runtime_->step();
        }
        return true;
    }

    // The accessibility node with this id.
    [[nodiscard]] std::optional<nlohmann::ordered_json> node(std::string_view id) const
    {
        return panes::testing::node_with_id(window().accessibility_json(), id);
    }

    // One input event, handed to the loop in a pass of its own.
    void send(vorn_ui::Event event)
    {
        runtime_->inject(std::move(event));
        (void)runtime_->step();
    }
    void key(vorn_ui::Key key) { send(vorn_ui::KeyDown{key, U'\0', {}, false}); }

    // A press and a release of the left button in the middle of the control, each in a pass of its own, as the
    // window system hands them over.
    void click(const nlohmann::ordered_json& control)
    {
        const auto& b = control["bounds"];
        const vorn_ui::Point at{b["x"].get<double>() + b["width"].get<double>() / 2.0,
                                b["y"].get<double>() + b["height"].get<double>() / 2.0};
        runtime_->inject(vorn_ui::PointerMove{at, {}});
        send(vorn_ui::PointerButton{at, vorn_ui::MouseButton::Left, true, 1, {}});
        send(vorn_ui::PointerButton{at, vorn_ui::MouseButton::Left, false, 1, {}});
    }

    // A drag with the left button from one point to another in eight steps, each event in a pass of its own.
    void drag(vorn_ui::Point from, vorn_ui::Point to)
    {
        send(vorn_ui::PointerMove{from, {}});
        send(vorn_ui::PointerButton{from, vorn_ui::MouseButton::Left, true, 1, {}});
        for (int step = 1; step <= 8; ++step) {
            const double t = step / 8.0;
            send(vorn_ui::PointerMove{{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}, {}});
        }
        send(vorn_ui::PointerButton{to, vorn_ui::MouseButton::Left, false, 1, {}});
    }

private:
    SettingsApp* app_ = nullptr;
    std::unique_ptr<vorn_ui::launch::Runtime> runtime_;
};

}  // namespace settings::app::testing
