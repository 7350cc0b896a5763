// The UI loop end to end, headless: input → invocation → operation → poll → completion; wakes from worker threads;
// idle windows; deadlines of pending operations; the toolkit's persisted state.
#include "page_doc/page_doc.hpp"
#include "test_buses/patience.hpp"
#include "vorn_actions/context.hpp"
#include "vorn_actions/resource.hpp"
#include "vorn_ui/launch.hpp"
#include "vorn_ui/persist/persist.hpp"
#include "vorn_ui/state.hpp"
#include "vorn_ui/widget.hpp"
#include "vorn_ui/widgets/row.hpp"
#include "vorn_ui/widgets/toggle.hpp"
#include "vorn_actions/application.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace vorn_ui::launch {
namespace {

using namespace std::chrono_literals;
using vorn_actions::ActionArgs;
using vorn_actions::ActionError;
using vorn_actions::ActionParam;
using vorn_actions::ActionSpec;
using vorn_actions::EncodedAction;
using vorn_actions::ParamType;
using vorn_actions::Resource;

constexpr std::string_view kDeviceKind = "test.device-operation";

// A small switch: a click flips it and queues an invocation of its bound action.
class TestSwitch final : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::launch::TestSwitch", "TestSwitch")

    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& /*style*/, NodeWidgetMap& widgets) override
    {
        flex_layout::Style style;
        style.width = flex_layout::Dimension::points(80);
        style.height = flex_layout::Dimension::points(40);
        const NodeId node = tree.new_leaf(style);
        widgets.insert(node, *this);
        return node;
    }
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double x, double y) override
    {
        rect_ = rect_from_layout(tree, node, x, y);
    }
    void sync(page_doc::Document& /*doc*/, SyncContext& /*ctx*/) override {}
    void draw(DrawContext& /*ctx*/) const override {}
    void handle_event(const Event& event, DispatchContext& ctx) override
    {
        const auto* button = event.get<PointerButton>();
        const std::optional<Point> at = ctx.pointer(event);
        if (button != nullptr && !button->pressed && at && rect_.contains(*at)) {
            on_ = !on_;
            queued_.push_back({"test.device", "set-enabled", ActionArgs(nlohmann::ordered_json{{"value", on_}})});
            ctx.changed = ctx.handled = true;
        }
    }
    [[nodiscard]] Rect get_rect() const override { return rect_; }
    std::optional<ControlInvocation> take_control_invocation() override
    {
        if (queued_.empty()) {
            return std::nullopt;
        }
        ControlInvocation first = std::move(queued_.front());
        queued_.erase(queued_.begin());
        return first;
    }
    [[nodiscard]] std::vector<Resource> resources(const page_doc::Document& /*doc*/) const override
    {
        ActionSpec spec("set-enabled", "Enabled");
        spec.params = {ActionParam("value", "Enabled", ParamType::Boolean)};
        spec.effect_class = 1;
        spec.handler = [](const ActionArgs& args) -> std::expected<EncodedAction, ActionError> {
            return EncodedAction{std::string(kDeviceKind),
                                 nlohmann::ordered_json{{"enabled", args.boolean("value").value_or(false)}}.dump()};
        };
        return {Resource("test.device", "test", "Device").with_action(std::move(spec))};
    }

    void refresh_control_action_availability(const ActionAvailability& availability) override
    {
        ++refreshes;
        bound_available = availability.is_available({"test.device", "set-enabled"});
        other_available = availability.is_available({"test.device", "reset"});
    }

    bool on_ = false;
    int refreshes = 0;
    bool bound_available = false;
    bool other_available = true;

private:
    Rect rect_{};
    std::vector<ControlInvocation> queued_;
};

// Takes the device operation, answers Pending, and reports the outcome once `finish` was set. With
// `ignore_cancel` it never ends, cancel or not.
class DeviceHost final : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::launch::DeviceHost", "DeviceHost")

    DeviceHost() = default;
    DeviceHost(const DeviceHost&) = delete;
    DeviceHost& operator=(const DeviceHost&) = delete;
    ~DeviceHost() override
    {
        // What a page sees while it is destroyed at shut-down: its last publication is refused.
        if (on_destroy) {
            on_destroy(status.publish(-1).has_value());
        }
    }
    std::function<void(bool published)> on_destroy;

    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& /*style*/, NodeWidgetMap& widgets) override
    {
        const NodeId node = tree.new_leaf({});
        widgets.insert(node, *this);
        return node;
    }
    void apply_layout(const flex_layout::Tree& /*tree*/, NodeId /*node*/, double /*x*/, double /*y*/) override {}
    void sync(page_doc::Document& /*doc*/, SyncContext& ctx) override
    {
        ++syncs;
        if (on_sync) {
            on_sync();
        }
        if (const auto seen = status.version(); seen != status_seen_) {
            status_seen_ = seen;
            ctx.changed = true;
        }
    }
    void draw(DrawContext& /*ctx*/) const override {}
    void handle_event(const Event& /*event*/, DispatchContext& /*ctx*/) override {}
    [[nodiscard]] Rect get_rect() const override { return {}; }
    [[nodiscard]] bool needs_idle_sync() const override { return waits_unannounced; }

    ResourceOperationStart start_resource_operation_with_document(OperationId id, OperationClass op_class,
                                                                  std::string_view kind, std::string_view payload,
                                                                  page_doc::Document& /*doc*/) override
    {
        if (kind != kDeviceKind) {
            return ResourceOperationStart::not_handled();
        }
        started = id;
        started_class = op_class;
        started_payload = std::string(payload);
        return ResourceOperationStart::pending();
    }
    std::optional<OperationCompletion> poll_resource_operation(OperationId id, bool cancel, WordPair /*extra*/) override
    {
        ++polls;
        if (!started || !(*started == id)) {
            return std::nullopt;
        }
        cancel_seen = cancel_seen || cancel;
        if (ignore_cancel || !finish.load()) {
            if (cancel && !ignore_cancel) {
                started.reset();
                return OperationCompletion::cancelled(id, "cancelled");
            }
            return std::nullopt;
        }
        started.reset();
        return OperationCompletion::completed_with(id, CompletedOperation{{{"enabled", "yes"}}, std::nullopt});
    }

    std::optional<OperationId> started;
    OperationClass started_class = OperationClass::Unclassified;
    std::string started_payload;
    std::atomic<bool> finish{false};
    bool ignore_cancel = false;
    bool cancel_seen = false;
    int polls = 0;
    int syncs = 0;
    bool waits_unannounced = false;  // waits for something that does not wake the loop
    std::function<void()> on_sync;
    LocalState<int> status{0};  // created after the runtime installed its hub: publications wake that loop

private:
    std::uint64_t status_seen_ = 0;
};

struct Fixture {
    TestSwitch* toggle = nullptr;
    DeviceHost* host = nullptr;
    std::unique_ptr<Runtime> runtime;

    explicit Fixture(LoopOptions options = {}, const std::function<void(LaunchConfig&)>& adjust = {})
    {
        LaunchConfig config;
        config.application_id = "so.vorn.test";
        config.root_factory = [this]() -> std::unique_ptr<Widget> {
            auto toggle_widget = std::make_unique<TestSwitch>();
            auto host_widget = std::make_unique<DeviceHost>();
            toggle = toggle_widget.get();
            host = host_widget.get();
            return std::make_unique<Column>(Column().push(std::move(toggle_widget)).push(std::move(host_widget)));
        };
        config.app_hook = [](app::App& app) {
            app.runs_control_invocations = true;
            app.refreshes_control_availability = true;
        };
        config.default_window_size = [] { return std::pair<std::uint32_t, std::uint32_t>{400, 300}; };
        if (adjust) {
            adjust(config);
        }
        runtime = std::make_unique<Runtime>(config, options);
        runtime->step();  // the first frame
    }

    void click_toggle()
    {
        const Rect r = toggle->get_rect();
        const Point c{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
        runtime->inject(PointerButton{c, MouseButton::Left, true});
        runtime->inject(PointerButton{c, MouseButton::Left, false});
        runtime->step();
    }
};

TEST(UiLoop, ToggleClickStartsAnOperationOnTheRootThatIsPolledToCompletion)
{
    Fixture f;
    EXPECT_EQ(f.runtime->counters().frames, 1U);
    EXPECT_EQ(f.runtime->window().size().width, 400.0);

    f.click_toggle();
    ASSERT_TRUE(f.toggle->on_);
    ASSERT_TRUE(f.host->started.has_value());
    EXPECT_EQ(f.host->started_class, OperationClass::Effect);
    EXPECT_EQ(f.host->started_payload, R"({"enabled":true})");
    ASSERT_EQ(f.runtime->app().pending_operations().size(), 1U);
    const OperationId id = *f.host->started;

    // Still pending: the loop keeps polling at its poll interval, and nothing completes.
    f.runtime->advance(60ms);
    f.runtime->step();
    EXPECT_GE(f.host->polls, 1);
    EXPECT_TRUE(f.runtime->app().recent_completions().empty());

    f.host->finish = true;
    f.runtime->advance(60ms);
    const auto pass = f.runtime->step();
    EXPECT_TRUE(pass.drew);  // a completion is shown
    EXPECT_TRUE(f.runtime->app().pending_operations().empty());
    ASSERT_EQ(f.runtime->app().recent_completions().size(), 1U);
    const OperationCompletion& done = f.runtime->app().recent_completions().back();
    EXPECT_EQ(done.kind, OperationCompletion::Kind::Completed);
    EXPECT_EQ(done.id, id);
    EXPECT_FALSE(f.host->cancel_seen);
}

TEST(UiLoop, CtrlWAndCtrlQCloseTheWindowAndOtherKeysDoNot)
{
    struct Case {
        char32_t character;
        Modifiers modifiers;
        bool closes;
    };
    const std::vector<Case> cases{
        {U'w', Modifiers{.control = true}, true},
        {U'q', Modifiers{.control = true}, true},
        {U'w', Modifiers{}, false},
        {U'q', Modifiers{.shift = true, .control = true}, false},
        {U'q', Modifiers{.control = true, .alt = true}, false},
        {U'f', Modifiers{.control = true}, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.runtime->inject(KeyDown{Key::Character, c.character, c.modifiers, false});
        f.runtime->step();
        EXPECT_EQ(f.runtime->app().quit_requested(), c.closes)
            << static_cast<char>(c.character) << " control=" << c.modifiers.control << " shift=" << c.modifiers.shift
            << " alt=" << c.modifiers.alt;
    }
}

TEST(UiLoop, ControlAvailabilityIsRefreshedOnTheFirstFrameAndAfterStructureChanges)
{
    Fixture f;
    EXPECT_EQ(f.toggle->refreshes, 1);
    EXPECT_TRUE(f.toggle->bound_available);
    EXPECT_FALSE(f.toggle->other_available);
    f.click_toggle();  // no structure change: no refresh
    EXPECT_EQ(f.toggle->refreshes, 1);
}

// The work that waits for the first frame is told of it once, with the root, after the pass that drew it.
TEST(UiLoop, TheFirstFrameIsToldOnceWithTheRootAfterItIsDrawn)
{
    std::vector<const Widget*> told;
    Fixture f(
        {}, [&](LaunchConfig& config) { config.first_frame_shown = [&told](Widget& root) { told.push_back(&root); }; });
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told.front(), &f.runtime->root());
    f.click_toggle();
    EXPECT_EQ(told.size(), 1U);
}

TEST(UiLoop, AnOperationThatIgnoresCancelIsEndedAfterItsDeadline)
{
    Fixture f;
    f.runtime->app().operation_deadline = 5s;
    f.runtime->app().cancel_grace = 1s;
    f.host->ignore_cancel = true;
    f.click_toggle();
    ASSERT_EQ(f.runtime->app().pending_operations().size(), 1U);

    f.runtime->advance(5s);
    f.runtime->step();  // asked to cancel
    EXPECT_TRUE(f.host->cancel_seen);
    EXPECT_EQ(f.runtime->app().pending_operations().size(), 1U);
    // The loop wants to run again by the end of the grace, without input.
    const auto next = f.runtime->loop().next_deadline(f.runtime->now());
    ASSERT_TRUE(next.has_value());
    EXPECT_LE(*next, f.runtime->now() + 1s);

    f.runtime->advance(1s);
    f.runtime->step();
    EXPECT_TRUE(f.runtime->app().pending_operations().empty());
    ASSERT_EQ(f.runtime->app().recent_completions().size(), 1U);
    EXPECT_EQ(f.runtime->app().recent_completions().back().kind, OperationCompletion::Kind::Cancelled);
    // Nothing is polled any more.
    const int polls = f.host->polls;
    f.runtime->advance(10s);
    f.runtime->step();
    EXPECT_EQ(f.host->polls, polls);
}

TEST(UiLoop, AnOperationThatHonoursCancelEndsAtTheDeadline)
{
    Fixture f;
    f.runtime->app().operation_deadline = 2s;
    f.click_toggle();
    f.runtime->advance(2s);
    f.runtime->step();
    EXPECT_TRUE(f.runtime->app().pending_operations().empty());
    ASSERT_EQ(f.runtime->app().recent_completions().size(), 1U);
    EXPECT_EQ(f.runtime->app().recent_completions().back().message, "cancelled");
}

TEST(UiLoop, AWorkerPublicationWakesTheLoopAndTheChangeIsDrawn)
{
    Fixture f;
    const auto frames = f.runtime->counters().frames;
    std::thread worker([&] { ASSERT_TRUE(f.host->status.publish(7).has_value()); });
    EXPECT_TRUE(f.runtime->wait(test_buses::patience));
    worker.join();
    const auto pass = f.runtime->step();
    EXPECT_TRUE(pass.drew);
    EXPECT_EQ(f.runtime->counters().frames, frames + 1);
    EXPECT_EQ(f.runtime->counters().wakes, 1U);
}

TEST(UiLoop, APublicationBetweenTheCheckAndTheSleepIsNotLost)
{
    Fixture f;
    // Nothing is due: the loop decides to sleep; a worker publishes right then.
    EXPECT_FALSE(f.runtime->step().synced);
    f.runtime->before_sleep = [&] {
        std::thread worker([&] { (void)f.host->status.publish(1); });
        worker.join();
    };
    EXPECT_TRUE(f.runtime->wait(test_buses::patience));
    f.runtime->before_sleep = nullptr;
    EXPECT_TRUE(f.runtime->step().drew);
}

TEST(UiLoop, APublicationDuringAPassWakesTheLoopAgain)
{
    Fixture f;
    (void)f.host->status.publish(1);
    f.runtime->step();  // takes the wake, then:
    (void)f.host->status.publish(2);
    EXPECT_TRUE(f.runtime->wait(test_buses::patience));
    EXPECT_TRUE(f.runtime->step().drew);
}

// An idle window has no timer, also right after input and wakes: in a minute of the loop's clock nothing is due,
// nothing is synced or drawn, and the loop would block until input or a wake.
TEST(UiLoop, AnIdleWindowHasNoTimerEvenRightAfterInputAndWakes)
{
    Fixture f;
    f.runtime->inject(PointerMove{{5.0, 5.0}});
    (void)f.host->status.publish(1);
    ASSERT_TRUE(f.runtime->step().drew);
    const LoopCounters before = f.runtime->counters();
    for (int second = 0; second < 60; ++second) {
        EXPECT_FALSE(f.runtime->loop().next_deadline(f.runtime->now()).has_value()) << second << " s";
        f.runtime->advance(1s);
        EXPECT_FALSE(f.runtime->step().synced) << second << " s";
    }
    EXPECT_EQ(f.runtime->counters().sync_passes, before.sync_passes);
    EXPECT_EQ(f.runtime->counters().frames, before.frames);
    EXPECT_EQ(f.runtime->counters().heartbeats, 0U);
    EXPECT_FALSE(f.runtime->wait(20ms));
}

// A widget that waits for something that cannot wake the loop gets a sync every heartbeat, drawn only when it changed
// something, and only for as long as it waits.
TEST(UiLoop, AWidgetWaitingForSomethingUnannouncedGetsHeartbeatsOnlyWhileItWaits)
{
    Fixture f(LoopOptions{.heartbeat = 250ms});
    f.host->waits_unannounced = true;
    f.runtime->inject(PointerMove{{5.0, 5.0}});
    f.runtime->step();  // the loop learns that the widget waits
    const auto frames = f.runtime->counters().frames;
    const auto syncs = f.host->syncs;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.runtime->loop().next_deadline(f.runtime->now()), f.runtime->now() + 250ms);
        f.runtime->advance(250ms);
        EXPECT_TRUE(f.runtime->step().synced);
    }
    EXPECT_EQ(f.host->syncs, syncs + 4);
    EXPECT_EQ(f.runtime->counters().heartbeats, 4U);
    EXPECT_EQ(f.runtime->counters().frames, frames);  // nothing changed: nothing drawn

    f.host->waits_unannounced = false;
    f.runtime->advance(250ms);
    f.runtime->step();  // the last heartbeat learns that the wait is over
    EXPECT_FALSE(f.runtime->loop().next_deadline(f.runtime->now()).has_value());
    f.runtime->advance(1h);
    EXPECT_FALSE(f.runtime->step().synced);
}

TEST(UiLoop, PublicationsAfterShutDownAreRefused)
{
    Fixture f;
    std::optional<bool> published_while_destroyed;
    f.host->on_destroy = [&](bool published) { published_while_destroyed = published; };
    LocalState<int> cell = f.host->status;
    f.runtime->shut_down();
    const auto refused = cell.publish(3);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason, PublishRefusal::LoopClosed);
    // The loop closed before the root was destroyed.
    EXPECT_EQ(published_while_destroyed, std::optional<bool>(false));
}

// A page's saves as the end of the loop sees them: one runs on a worker, one waits until a sync of the page starts
// it, and each wakes the loop when it has ended.
struct SlowSaves {
    std::atomic<int> unsaved{0};
    std::atomic<int> written{0};
    bool waiting = false;
    std::chrono::milliseconds each{50};
    std::vector<std::thread> workers;

    void start(LocalState<int>& status)
    {
        workers.emplace_back([this, status]() mutable {
            std::this_thread::sleep_for(each);
            written.fetch_add(1);
            unsaved.fetch_sub(1);
            (void)status.publish(written.load());  // wakes the loop, as a page's channel does
        });
    }
    void join()
    {
        for (auto& worker : workers) {
            worker.join();
        }
    }
};

// The end of the loop finishes the saves in flight first: a save running when the window closes, and the one that
// waited behind it (started by the page's sync at the end), both land before the root goes.
TEST(UiLoop, TheEndFinishesTheSavesInFlightAndTheOnesWaitingBehindThem)
{
    SlowSaves saves;
    Fixture f({}, [&saves](LaunchConfig& config) {
        config.changes_pending = [&saves](Instant began) -> std::optional<Instant> {
            return saves.unsaved.load() > 0 ? std::optional(began + 20s) : std::nullopt;
        };
    });
    f.host->on_sync = [&saves, host = f.host] {
        if (saves.waiting && saves.written.load() > 0) {
            saves.waiting = false;
            saves.start(host->status);
        }
    };
    saves.unsaved = 2;
    saves.waiting = true;
    saves.start(f.host->status);
    f.runtime->shut_down();
    EXPECT_EQ(saves.written.load(), 2);
    EXPECT_EQ(saves.unsaved.load(), 0);
    saves.join();
}

// A save that never ends holds the end up only until its limit.
TEST(UiLoop, TheEndWaitsForASaveThatNeverEndsOnlyUntilItsLimit)
{
    std::atomic<bool> stuck{true};
    const auto pending = [&stuck](Instant began) -> std::optional<Instant> {
        return stuck.load() ? std::optional(began + 100ms) : std::nullopt;
    };
    Fixture f;
    const auto syncs = f.host->syncs;
    EXPECT_FALSE(f.runtime->loop().finish(
        pending, [&f] { return f.runtime->now(); },
        [&f](Instant until) {
            (void)f.runtime->wait(
                std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
        }));
    EXPECT_GT(f.host->syncs, syncs) << "the pages were synced once at least";
    stuck = false;
}

// The end waits for the loop's own work too: an operation that answers only when it is polled is polled while the
// end waits for it, and the end is over once it has answered, not when its limit comes. The window has gone first.
TEST(UiLoop, TheEndPollsTheOperationItWaitsFor)
{
    bool given_up = false;
    bool answered = false;
    std::optional<bool> pending_when_gone;
    Fixture* fixture = nullptr;
    Fixture f({}, [&](LaunchConfig& config) {
        config.window_gone = [&](Widget& /*root*/) {
            pending_when_gone = !fixture->runtime->app().pending_operations().empty();
        };
        config.changes_pending = [&](Instant began) -> std::optional<Instant> {
            if (fixture->runtime->app().pending_operations().empty()) {
                answered = true;
                return std::nullopt;
            }
            return began + 1h;
        };
        config.changes_given_up = [&] { given_up = true; };
    });
    fixture = &f;
    f.click_toggle();
    ASSERT_TRUE(f.host->started.has_value());
    f.host->finish = true;  // the outcome is there for the next poll; nothing wakes the loop for it
    f.runtime->shut_down();
    EXPECT_EQ(pending_when_gone, std::optional<bool>(true)) << "told before the end waited";
    EXPECT_TRUE(answered);
    EXPECT_FALSE(given_up);
}

// ---- A change is taken in the pass that received it ----------------------------------------------------------------

constexpr std::string_view kFlagKey = "page.flag";
constexpr std::string_view kFlagActionKind = "test.flag-action";

// What a page does: it reads the document in its sync before its controls sync (and write the user's change into
// the document), and records every value it sees.
class ReadingPage final : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::launch::ReadingPage", "ReadingPage")

    explicit ReadingPage(std::unique_ptr<Widget> control) : control_(std::move(control)) {}

    [[nodiscard]] std::vector<const Widget*> children() const override { return {control_.get()}; }
    [[nodiscard]] std::vector<Widget*> children_mut() override { return {control_.get()}; }
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override
    {
        control_node_ = control_->build_layout(tree, style, widgets);
        const std::array<NodeId, 1> children{control_node_};
        const NodeId node = tree.new_with_children({}, children);
        widgets.insert(node, *this);
        return node;
    }
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double x, double y) override
    {
        rect_ = rect_from_layout(tree, node, x, y);
        control_->apply_layout(tree, control_node_, rect_.x0, rect_.y0);
    }
    void sync(page_doc::Document& doc, SyncContext& ctx) override
    {
        if (const auto flag = page_doc::doc_bool(doc, kFlagKey); flag && flag != seen) {
            seen = flag;
            ctx.changed = true;
        }
        control_->sync(doc, ctx);
    }
    void draw(DrawContext& /*ctx*/) const override {}
    void handle_event(const Event& event, DispatchContext& ctx) override
    {
        const NodeId own = ctx.node;
        ctx.node = control_node_;
        control_->handle_event(event, ctx);
        ctx.node = own;
    }
    [[nodiscard]] Rect get_rect() const override { return rect_; }
    [[nodiscard]] Widget& control() const { return *control_; }

    std::optional<bool> seen;

private:
    std::unique_ptr<Widget> control_;
    NodeId control_node_{};
    Rect rect_{};
};

// A switch bound to an application action: a click queues {"value": on} of the action "set" of "test.flags", which
// the registered decoder applies to the document.
class FlagSwitch final : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::launch::FlagSwitch", "FlagSwitch")

    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& /*style*/, NodeWidgetMap& widgets) override
    {
        flex_layout::Style style;
        style.width = flex_layout::Dimension::points(80);
        style.height = flex_layout::Dimension::points(40);
        const NodeId node = tree.new_leaf(style);
        widgets.insert(node, *this);
        return node;
    }
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double x, double y) override
    {
        rect_ = rect_from_layout(tree, node, x, y);
    }
    void sync(page_doc::Document& /*doc*/, SyncContext& /*ctx*/) override {}
    void draw(DrawContext& /*ctx*/) const override {}
    void handle_event(const Event& event, DispatchContext& ctx) override
    {
        const auto* button = event.get<PointerButton>();
        const std::optional<Point> at = ctx.pointer(event);
        if (button != nullptr && !button->pressed && at && rect_.contains(*at)) {
            on_ = !on_;
            queued_ = ControlInvocation{"test.flags", "set", ActionArgs(nlohmann::ordered_json{{"value", on_}})};
            ctx.changed = ctx.handled = true;
        }
    }
    [[nodiscard]] Rect get_rect() const override { return rect_; }
    std::optional<ControlInvocation> take_control_invocation() override { return std::exchange(queued_, std::nullopt); }
    [[nodiscard]] std::vector<Resource> resources(const page_doc::Document& /*doc*/) const override
    {
        ActionSpec spec("set", "Flag");
        spec.params = {ActionParam("value", "Flag", ParamType::Boolean)};
        spec.handler = [](const ActionArgs& args) -> std::expected<EncodedAction, ActionError> {
            return EncodedAction{std::string(kFlagActionKind),
                                 nlohmann::ordered_json{{"on", args.boolean("value").value_or(false)}}.dump()};
        };
        return {Resource("test.flags", "test", "Flags").with_action(std::move(spec))};
    }

private:
    bool on_ = false;
    std::optional<ControlInvocation> queued_;
    Rect rect_{};
};

class SetFlag final : public vorn_actions::ApplicationAction {
public:
    explicit SetFlag(bool on) : on_(on) {}
    [[nodiscard]] std::string debug_text() const override { return on_ ? "SetFlag(on)" : "SetFlag(off)"; }
    std::expected<void, ActionError> apply(page_doc::Document& doc) const override
    {
        doc.put_bool(kFlagKey, on_);
        return {};
    }
    [[nodiscard]] bool yes_no_query_a() const override { return false; }
    [[nodiscard]] bool yes_no_query_b() const override { return false; }
    [[nodiscard]] std::expected<std::string, std::string> write_payload() const override
    {
        return nlohmann::ordered_json{{"on", on_}}.dump();
    }

private:
    bool on_;
};

class SetFlagDecoder final : public vorn_actions::ActionDecoder {
public:
    [[nodiscard]] std::string_view name() const override { return kFlagActionKind; }
    [[nodiscard]] std::expected<std::unique_ptr<vorn_actions::ApplicationAction>, ActionError> decode(
        std::string_view payload) const override
    {
        const auto json = nlohmann::json::parse(payload, nullptr, false);
        return std::make_unique<SetFlag>(json.is_object() && json.value("on", false));
    }
};

// The page with `control`, in the loop; the control is clicked with the press and the release each in a pass of its
// own, as a window system hands them over.
struct PageInTheLoop {
    ReadingPage* page = nullptr;
    std::unique_ptr<Runtime> runtime;

    explicit PageInTheLoop(std::function<std::unique_ptr<Widget>()> control)
    {
        LaunchConfig config;
        config.application_id = "so.vorn.test";
        config.root_factory = [this, control = std::move(control)]() -> std::unique_ptr<Widget> {
            auto built = std::make_unique<ReadingPage>(control());
            page = built.get();
            return built;
        };
        config.app_hook = [](app::App& app) {
            app.runs_control_invocations = true;
            app.action_registry_mut().insert(std::string(kFlagActionKind), std::make_unique<SetFlagDecoder>());
        };
        config.default_window_size = [] { return std::pair<std::uint32_t, std::uint32_t>{400, 300}; };
        runtime = std::make_unique<Runtime>(config);
        runtime->step();
    }

    void click_control()
    {
        const Rect r = page->control().get_rect();
        const Point c{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
        runtime->inject(PointerButton{c, MouseButton::Left, true});
        runtime->step();
        runtime->inject(PointerButton{c, MouseButton::Left, false});
        runtime->step();
    }
};

TEST(UiLoop, APageTakesAClickedChangeInThePassOfTheClick)
{
    // A switch that writes its document key in its own sync, after the page read the document.
    PageInTheLoop written([] { return Toggle("flag", std::string(kFlagKey)).boxed(); });
    // A switch whose bound action the invocation pump applies to the document after the sync.
    PageInTheLoop invoked([] { return std::make_unique<FlagSwitch>(); });
    for (PageInTheLoop* loop : {&written, &invoked}) {
        loop->click_control();
        EXPECT_EQ(loop->page->seen, std::optional<bool>(true)) << "seen in the pass that received the release";
        // Nothing is left for a later pass: the loop would sleep until input or a wake.
        EXPECT_FALSE(loop->runtime->loop().next_deadline(loop->runtime->now()).has_value());
        EXPECT_FALSE(loop->runtime->step().synced);
    }
}

// A tree that writes into the document on every sync still ends its frame.
TEST(UiLoop, ATreeThatWritesOnEverySyncStillEndsItsFrame)
{
    class Restless final : public Widget {
    public:
        VORN_WIDGET_IDENTITY("vorn_ui::launch::Restless", "Restless")
        NodeId build_layout(flex_layout::Tree& tree, const StyleContext& /*style*/, NodeWidgetMap& widgets) override
        {
            const NodeId node = tree.new_leaf({});
            widgets.insert(node, *this);
            return node;
        }
        void apply_layout(const flex_layout::Tree& /*tree*/, NodeId /*node*/, double /*x*/, double /*y*/) override {}
        void sync(page_doc::Document& doc, SyncContext& /*ctx*/) override { doc.put_int("restless", ++syncs); }
        void draw(DrawContext& /*ctx*/) const override {}
        void handle_event(const Event& /*event*/, DispatchContext& /*ctx*/) override {}
        [[nodiscard]] Rect get_rect() const override { return {}; }
        int syncs = 0;
    };
    Restless restless;
    page_doc::Document doc;
    FrameDriver driver(restless);
    driver.attach_document(&doc);
    FrameStats stats;
    driver.sync(stats, Instant{});
    EXPECT_EQ(stats.sync_rounds, FrameDriver::max_sync_rounds);
    EXPECT_EQ(restless.syncs, static_cast<int>(FrameDriver::max_sync_rounds));
}

TEST(ToolkitState, RoundTripsAndIgnoresDamage)
{
    const auto dir = std::filesystem::temp_directory_path() / ("vorn-persist-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    persist::Store store(dir / "so.vorn.test" / "toolkit-state.json");
    EXPECT_EQ(store.load(), persist::ToolkitState{});
    ASSERT_TRUE(store.save({1024, 700}).has_value());
    EXPECT_EQ(store.load(), (persist::ToolkitState{1024, 700}));

    struct Case {
        const char* text;
        persist::ToolkitState expected;
    };
    for (const Case& c : {Case{"not json", {}}, Case{R"({"window":{"width":5,"height":700}})", {}},
                          Case{R"({"window":{"width":-1,"height":700}})", {}},
                          Case{R"({"window":{"width":900,"height":600},"other":1})", {900, 600}}}) {
        std::ofstream(store.file()) << c.text;
        EXPECT_EQ(store.load(), c.expected) << c.text;
    }
    EXPECT_EQ(persist::open("../escape"), nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn_ui::launch
