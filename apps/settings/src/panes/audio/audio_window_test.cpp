// The Sound page in the real application window (headless), over a private PipeWire and WirePlumber session with
// null sinks and a virtual source: opened from the sidebar it lists the session's outputs, and moving its volume
// slider changes the default output's volume as wpctl reads it, through the section's action and the runner; a
// device plugged in and chosen before the machine's snapshot has seen it is applied once a new reading has it; a
// route the runner's live check refuses is put back with the check's sentence beside its control; a change made while
// another of the page's changes is being made is made after it, also when the user has left the page.
#include "app/page_window_fixture.hpp"
#include "panes/audio/audio_pane.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/gated_platform.hpp"
#include "app/platform_snapshot.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "sound_graph/testing/pipewire_session.hpp"
#include "system_ops/audio.hpp"
#include "test_buses/gate.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace settings::panes::audio {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;

class AudioWindowTest : public app::testing::PageWindowTest {
protected:
    void SetUp() override
    {
        auto started = sound_graph::testing::PipeWireSession::start();
        if (!started) {
            GTEST_SKIP() << "no PipeWire session: " << started.error();
        }
        session = std::move(*started);
    }

    [[nodiscard]] const AudioPane* pane() const
    {
        return dynamic_cast<const AudioPane*>(app::testing::find_widget(
            window->root(), [](const vorn_ui::Widget& w) { return w.widget_name() == "AudioPane"; }));
    }
    [[nodiscard]] const vorn_ui::Dropdown* dropdown(std::string_view id) const
    {
        return dynamic_cast<const vorn_ui::Dropdown*>(app::testing::find_widget(
            window->root(),
            [&](const vorn_ui::Widget& w) { return w.label() == std::optional<std::string_view>(id); }));
    }
    // Chooses `choice` from the drop-down with the keyboard, as a user would; false when it cannot.
    bool pick(std::string_view id, std::string_view choice)
    {
        if (dropdown(id) == nullptr || !panes::testing::focus_control(*window, id)) {
            return false;
        }
        // Found again: the frame that gave the focus may have built the page anew (a note beside a control that
        // came or went).
        const auto* list = dropdown(id);
        if (list == nullptr) {
            return false;
        }
        const auto index = std::ranges::find(list->choices(), choice) - list->choices().begin();
        window->key(vorn_ui::Key::Down);  // opens the list
        window->key(vorn_ui::Key::Home);
        for (std::ptrdiff_t i = 0; i < index; ++i) {
            window->key(vorn_ui::Key::Down);
        }
        window->key(vorn_ui::Key::Enter);
        return true;
    }
    // The same, and lets the loop's pump start the action it is bound to and run it to its end; answers the
    // completion's message, or why it did not complete.
    std::string choose(std::string_view id, std::string_view choice)
    {
        return pick(id, choice) ? run_invocation() : "the drop-down cannot be used";
    }
    std::string run_invocation()
    {
        const std::size_t before = loop->recent_completions().size();
        // The application hands the invocation over once the machine's snapshot publishes what it names (a device
        // the page lists before the snapshot has seen it waits for a new reading).
        std::size_t invocations = 0;
        if (!frames_until([&] {
                invocations +=
                    loop->run_control_invocations(window->root(), doc, std::chrono::steady_clock::now()).invocations;
                return invocations > 0;
            }) ||
            invocations != 1U) {
            return "not one invocation";
        }
        if (!frames_until([&] {
                (void)loop->poll_operations(window->root(), std::chrono::steady_clock::now());
                return loop->recent_completions().size() > before;
            })) {
            const auto status = settings->operation_status().get();
            return fmt::format("no completion; status {} {} {}; requests {}", static_cast<int>(status.state),
                               status.key, status.message, settings->operation_requests().get().has_value());
        }
        const auto& completion = loop->recent_completions().back();
        if (completion.kind != vorn_ui::OperationCompletion::Kind::Completed) {
            return "not completed: " + completion.message;
        }
        return "completed";
    }
    [[nodiscard]] std::string default_volume() const
    {
        return session->run({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}).value_or("wpctl failed");
    }

    // Opens the Sound page from the sidebar.
    void click_into_sound_page() { click_into_page("Sound", Section::Sound, {1280, 2400}); }
    // The same, and waits until it shows the session's outputs.
    void open_sound_page()
    {
        click_into_sound_page();
        ASSERT_TRUE(frames_until([&] {
            return pane() != nullptr && pane()->model().loaded() && has_line_with("Output device");
        })) << ::testing::PrintToString(lines());
    }
    [[nodiscard]] std::uint32_t node(std::string_view name) const
    {
        const auto id = session->node_id(name);
        EXPECT_TRUE(id.has_value()) << id.error();
        return id.value_or(0);
    }
    [[nodiscard]] bool wpctl(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"wpctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return session->run(argv).has_value();
    }

    std::unique_ptr<sound_graph::testing::PipeWireSession> session;
};

TEST_F(AudioWindowTest, ThePageListsTheNullSinksAndItsVolumeSliderChangesTheDefaultOutput)
{
    open_sound_page();
    const auto* outputs = dropdown(output_device_control_id);
    EXPECT_THAT(outputs->choices(), UnorderedElementsAre("Test Sink A", "Test Sink B", "Mono Sink"));
    EXPECT_TRUE(has_line_with("Output device = Test Sink A")) << ::testing::PrintToString(lines());
    EXPECT_TRUE(has_line_with("button Test speakers")) << "Test Sink A is stereo";
    const std::string before = default_volume();
    ASSERT_NE(before, "Volume: 0.00\n");

    // The slider, as the user moves it with the keyboard; the loop's pump starts its action, the runner hands the
    // operation to the page, and the page sets the volume on its worker.
    ASSERT_TRUE(panes::testing::focus_control(*window, volume_control_id));
    window->key(vorn_ui::Key::Home);
    start_loop();
    EXPECT_EQ(run_invocation(), "completed");
    EXPECT_EQ(default_volume(), "Volume: 0.00\n");
    EXPECT_TRUE(has_line_with("slider Volume = 0%")) << ::testing::PrintToString(lines());
}

TEST_F(AudioWindowTest, TheOutputDeviceAndAStreamsRouteAreChosenFromTheirLists)
{
    // Something plays on Test Sink A before the page opens.
    auto played = session->play("test_sink_a", "test_music");
    ASSERT_TRUE(played.has_value()) << played.error();
    const std::uint32_t music = played->second;
    const auto sink_b = session->node_id("test_sink_b");
    ASSERT_TRUE(sink_b.has_value()) << sink_b.error();

    click_into_sound_page();
    ASSERT_TRUE(frames_until([&] { return dropdown(stream_route_control_id(music)) != nullptr; }))
        << ::testing::PrintToString(lines());
    EXPECT_FALSE(has_line_with("No applications are playing audio."));
    start_loop();

    // The stream goes to Test Sink B: the session links it there.
    EXPECT_EQ(choose(stream_route_control_id(music), "Test Sink B"), "completed");
    EXPECT_TRUE(session->wait_until([&] { return session->linked_to(music) == std::vector{*sink_b}; }));

    // Test Sink B becomes the default output; the settings file remembers its system name.
    EXPECT_EQ(choose(output_device_control_id, "Test Sink B"), "completed");
    EXPECT_TRUE(session->wait_until([&] {
        return session->run({"wpctl", "inspect", "@DEFAULT_AUDIO_SINK@"}).value_or("").find("test_sink_b") !=
               std::string::npos;
    }));
    EXPECT_TRUE(frames_until([&] { return has_line_with("Output device = Test Sink B"); }))
        << ::testing::PrintToString(lines());
    (void)session->restore_defaults();
}

TEST_F(AudioWindowTest, TheVolumeShownIsTheDefaultOutputsAndFollowsChangesMadeElsewhere)
{
    const std::uint32_t sink_a = node("test_sink_a");
    const std::uint32_t sink_b = node("test_sink_b");
    ASSERT_TRUE(wpctl({"set-volume", std::to_string(sink_a), "0.30"}));
    ASSERT_TRUE(wpctl({"set-volume", std::to_string(sink_b), "0.86"}));
    open_sound_page();
    ASSERT_TRUE(frames_until([&] { return has_line_with("slider Volume = 30%"); }))
        << ::testing::PrintToString(lines());

    // Changed with wpctl while the page is open: the page shows it at the graph's next notice.
    ASSERT_TRUE(wpctl({"set-volume", std::to_string(sink_a), "0.55"}));
    EXPECT_TRUE(frames_until([&] { return has_line_with("slider Volume = 55%"); }))
        << ::testing::PrintToString(lines());
    ASSERT_TRUE(wpctl({"set-mute", std::to_string(sink_a), "1"}));
    EXPECT_TRUE(frames_until([&] { return has_line_with("toggle Mute = on"); })) << ::testing::PrintToString(lines());

    // Test Sink B becomes the default output: the slider shows its volume, and Sink A keeps its own.
    start_loop();
    EXPECT_EQ(choose(output_device_control_id, "Test Sink B"), "completed");
    EXPECT_TRUE(frames_until([&] {
        return has_line_with("slider Volume = 86%") && has_line_with("toggle Mute = off");
    })) << ::testing::PrintToString(lines());
    EXPECT_EQ(session->run({"wpctl", "get-volume", std::to_string(sink_a)}).value_or(""), "Volume: 0.55 [MUTED]\n");
    (void)session->restore_defaults();
}

// A headset plugged in while the page is open and chosen at once, before the machine's snapshot has seen it: the
// choice is carried out with the action its drop-down was bound to, which lists what the page lists, so it reaches
// PipeWire while the snapshot's worker is still held at the gate, and is neither lost nor waits for a new reading.
TEST_F(AudioWindowTest, ADeviceChosenBeforeTheMachinesSnapshotHasSeenItIsApplied)
{
    auto machine = std::make_shared<actions::catalogue::testing::GatedPlatform>(
        std::make_shared<actions::catalogue::SystemPlatform>());
    click_into_page("Sound", Section::Sound, {1280, 2400}, {.catalogue_platform = machine});
    ASSERT_TRUE(frames_until([&] {
        return pane() != nullptr && pane()->model().loaded() && has_line_with("Output device") &&
               !settings->platform_snapshot().audio_graph().sinks.empty();
    })) << ::testing::PrintToString(lines());

    machine->close_gate();
    const auto added = session->run({"pw-cli", "create-node", "adapter",
                                     "{ factory.name=support.null-audio-sink node.name=test_headset "
                                     "node.description=\"Test Headset\" media.class=Audio/Sink object.linger=true "
                                     "audio.position=[ FL FR ] }"});
    ASSERT_TRUE(added.has_value()) << added.error();
    // The page follows PipeWire: it lists the headset; the snapshot, read behind the gate, does not.
    ASSERT_TRUE(frames_until([&] {
        const auto* outputs = dropdown(output_device_control_id);
        return outputs != nullptr && std::ranges::find(outputs->choices(), "Test Headset") != outputs->choices().end();
    })) << ::testing::PrintToString(lines());
    const auto in_snapshot = [&] {
        const auto& sinks = settings->platform_snapshot().audio_graph().sinks;
        return std::ranges::any_of(sinks, [](const auto& sink) { return sink.node_name == "test_headset"; });
    };
    ASSERT_FALSE(in_snapshot());

    start_loop();
    ASSERT_TRUE(pick(output_device_control_id, "Test Headset"));
    EXPECT_EQ(run_invocation(), "completed");
    EXPECT_TRUE(session->wait_until([&] {
        return session->run({"wpctl", "inspect", "@DEFAULT_AUDIO_SINK@"}).value_or("").find("test_headset") !=
               std::string::npos;
    }));
    EXPECT_TRUE(frames_until([&] { return has_line_with("Output device = Test Headset"); }))
        << ::testing::PrintToString(lines());
    EXPECT_FALSE(in_snapshot()) << "carried out without a new reading of the machine";

    machine->open_gate();
    (void)session->restore_defaults();
}

TEST_F(AudioWindowTest, QuickStepsOfTheVolumeEndAtTheLastValueAndNoneIsRefused)
{
    ASSERT_TRUE(wpctl({"set-volume", std::to_string(node("test_sink_a")), "0.50"}));
    open_sound_page();
    ASSERT_TRUE(frames_until([&] { return has_line_with("slider Volume = 50%"); }))
        << ::testing::PrintToString(lines());
    ASSERT_TRUE(panes::testing::focus_control(*window, volume_control_id));
    start_loop();

    // Five steps, each started by the loop's pump before the first has been carried out.
    std::size_t invocations = 0;
    for (int step = 0; step < 5; ++step) {
        window->key(vorn_ui::Key::Right);
        invocations += loop->run_control_invocations(window->root(), doc, std::chrono::steady_clock::now()).invocations;
    }
    EXPECT_GE(invocations, 1U);
    const auto settled = [&] {
        (void)loop->run_control_invocations(window->root(), doc, std::chrono::steady_clock::now());
        (void)loop->poll_operations(window->root(), std::chrono::steady_clock::now());
        return loop->pending_operations().empty() && settings->operation_status().get().is_idle() &&
               default_volume() == "Volume: 0.55\n";
    };
    EXPECT_TRUE(frames_until(settled)) << default_volume();
    for (const auto& completion : loop->recent_completions()) {
        EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
    }
    EXPECT_TRUE(frames_until([&] { return has_line_with("slider Volume = 55%"); }))
        << ::testing::PrintToString(lines());
    EXPECT_FALSE(has_line_with(not_taken_text));
}

// A stream sent to a headset that is unplugged before the runner's live check has looked: the check refuses the
// change, the application tells the page whose control made it, and the page puts the route back and says the
// check's sentence beside the control.
TEST_F(AudioWindowTest, ARouteItsCheckRefusesIsPutBackWithTheChecksSentenceBesideIt)
{
    auto played = session->play("test_sink_a", "test_music");
    ASSERT_TRUE(played.has_value()) << played.error();
    const std::uint32_t music = played->second;
    const auto added = session->run({"pw-cli", "create-node", "adapter",
                                     "{ factory.name=support.null-audio-sink node.name=test_headset "
                                     "node.description=\"Test Headset\" media.class=Audio/Sink object.linger=true "
                                     "audio.position=[ FL FR ] }"});
    ASSERT_TRUE(added.has_value()) << added.error();
    const auto headset = session->node_id("test_headset");
    ASSERT_TRUE(headset.has_value()) << headset.error();

    click_into_sound_page();
    const std::string route = stream_route_control_id(music);
    ASSERT_TRUE(frames_until([&] {
        const auto* list = dropdown(route);
        return list != nullptr && std::ranges::find(list->choices(), "Test Headset") != list->choices().end() &&
               settings->platform_snapshot().version() > 0;
    })) << ::testing::PrintToString(lines());
    const std::string in_force = "output = Default";  // the stream's route
    ASSERT_TRUE(has_line_with(in_force)) << ::testing::PrintToString(lines());
    start_loop();

    ASSERT_TRUE(pick(route, "Test Headset"));
    ASSERT_TRUE(session->run({"pw-cli", "destroy", std::to_string(*headset)}).has_value());
    ASSERT_TRUE(session->wait_until([&] { return session->count_nodes("test_headset") == 0; }));
    // The loop's pump starts the choice's action before the page's next pass has seen the headset go.
    ASSERT_EQ(loop->run_control_invocations(window->root(), doc, std::chrono::steady_clock::now()).invocations, 1U);
    ASSERT_TRUE(frames_until([&] {
        (void)loop->poll_operations(window->root(), std::chrono::steady_clock::now());
        return !loop->recent_completions().empty();
    }));
    EXPECT_EQ(loop->recent_completions().back().kind, vorn_ui::OperationCompletion::Kind::Failed);
    EXPECT_EQ(loop->recent_completions().back().message, "audio route is no longer available");

    const std::string said = not_changed_text("audio route is no longer available");
    EXPECT_TRUE(frames_until([&] { return has_line_with(said); })) << ::testing::PrintToString(lines());
    ASSERT_NE(pane(), nullptr);
    ASSERT_TRUE(pane()->control_note().has_value());
    EXPECT_EQ(pane()->control_note()->key, route) << "beside the control that changed";
    EXPECT_TRUE(has_line_with(in_force)) << ::testing::PrintToString(lines());
    EXPECT_FALSE(has_line_with(not_taken_text)) << "the runner was not busy";
    const std::uint32_t sink_a = node("test_sink_a");
    EXPECT_TRUE(session->wait_until([&] { return session->linked_to(music) == std::vector{sink_a}; }))
        << "the stream stays where it was";
}

// The default output's volume and mute through wpctl, as the page sets them, but for the first volume change, which
// waits at a gate.
class GatedVolume final : public system_ops::audio::AudioControl {
public:
    explicit GatedVolume(std::shared_ptr<system_ops::audio::AudioControl> real) : real_(std::move(real)) {}

    system_ops::Result<system_ops::audio::VolumeState> get_volume_state() override { return real_->get_volume_state(); }
    system_ops::Status set_volume(float percent) override
    {
        if (!first_passed_.exchange(true)) {
            first_volume.wait();
        }
        return real_->set_volume(percent);
    }
    system_ops::Status set_mute(bool muted) override { return real_->set_mute(muted); }
    system_ops::Status toggle_mute() override { return real_->toggle_mute(); }

    test_buses::Gate first_volume;

private:
    std::shared_ptr<system_ops::audio::AudioControl> real_;
    std::atomic<bool> first_passed_{false};
};

struct HeldSoundCase {
    std::string name;
    bool leaves = false;  // the user opens Appearance while the mute waits
    bool returns = false;  // and comes back to Sound once it was made
};

void PrintTo(const HeldSoundCase& c, std::ostream* out) { *out << c.name; }

class HeldSoundChangeTest : public AudioWindowTest, public ::testing::WithParamInterface<HeldSoundCase> {
protected:
    [[nodiscard]] bool muted() const { return default_volume().find("[MUTED]") != std::string::npos; }
};

// Mute pressed while the page's volume change is being made waits for it: the switch shows on and says that it waits
// all the while, the output is muted once the volume change has ended, whether the user stays, leaves the page, or
// leaves and comes back (the very page, which shows the switch on).
TEST_P(HeldSoundChangeTest, MuteMadeWhileTheVolumeIsBeingSetIsMadeAfterIt)
{
    const HeldSoundCase& c = GetParam();
    auto gated = std::make_shared<GatedVolume>(system_ops::audio::current());
    const system_ops::ScopedCurrent<system_ops::audio::AudioControl> current(gated);
    const struct LetGo {
        GatedVolume& gated;
        ~LetGo() { gated.first_volume.open(); }
    } let_go{*gated};
    ASSERT_TRUE(wpctl({"set-mute", "@DEFAULT_AUDIO_SINK@", "0"}));
    ASSERT_TRUE(wpctl({"set-volume", "@DEFAULT_AUDIO_SINK@", "0.50"}));
    open_sound_page();
    ASSERT_TRUE(frames_until([&] {
        return has_line_with("toggle Mute = off") && has_line_with("slider Volume = 50%");
    })) << ::testing::PrintToString(lines());
    start_loop(true);

    ASSERT_TRUE(panes::testing::focus_control(*window, volume_control_id));
    window->key(vorn_ui::Key::Right);
    ASSERT_TRUE(frames_until([&] { return gated->first_volume.arrived(); }));
    ASSERT_TRUE(panes::testing::focus_control(*window, mute_control_id));
    window->key(vorn_ui::Key::Space);
    ASSERT_TRUE(frames_until([&] {
        return has_line_with("toggle Mute = on") && has_line_with(preference_pane::PreferencePane::waiting_note_text);
    })) << ::testing::PrintToString(lines());
    const vorn_ui::Widget* page = settings->shell()->content();

    if (c.leaves) {
        (void)settings->section_requests().publish(Section::Appearance);
        ASSERT_TRUE(frames_until([&] { return settings->selected() == Section::Appearance; }));
        EXPECT_TRUE(settings->keeps_page(Section::Sound));
    }
    gated->first_volume.open();
    ASSERT_TRUE(frames_until([&] { return muted() && loop->pending_operations().empty(); })) << default_volume();
    for (const auto& completion : loop->recent_completions()) {
        EXPECT_EQ(completion.kind, vorn_ui::OperationCompletion::Kind::Completed) << completion.message;
    }
    if (c.leaves) {
        EXPECT_EQ(settings->selected(), Section::Appearance) << "a held change never takes the window back";
        ASSERT_TRUE(frames_until([&] { return !settings->keeps_page(Section::Sound); })) << "let go once made";
    }
    if (c.returns) {
        (void)settings->section_requests().publish(Section::Sound);
        ASSERT_TRUE(frames_until([&] { return settings->selected() == Section::Sound; }));
    }
    if (!c.leaves || c.returns) {
        EXPECT_TRUE(frames_until([&] {
            return has_line_with("toggle Mute = on") &&
                   !has_line_with(preference_pane::PreferencePane::waiting_note_text);
        })) << ::testing::PrintToString(lines());
    }
    if (!c.leaves) {
        EXPECT_EQ(settings->shell()->content(), page);
    }
    (void)wpctl({"set-mute", "@DEFAULT_AUDIO_SINK@", "0"});
}

INSTANTIATE_TEST_SUITE_P(AudioWindowTest, HeldSoundChangeTest,
                         ::testing::Values(HeldSoundCase{"Stays"}, HeldSoundCase{"Leaves", true},
                                           HeldSoundCase{"LeavesAndComesBack", true, true}),
                         [](const ::testing::TestParamInfo<HeldSoundCase>& info) { return info.param.name; });

}  // namespace
}  // namespace settings::panes::audio
