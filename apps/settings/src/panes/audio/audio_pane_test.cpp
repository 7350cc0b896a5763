// The Sound page in the headless window over fake sound backends: one output, two outputs with the device choice,
// a mono default output, streams present and absent, sound cards with profiles and a Bluetooth codec; the speaker
// test row and the microphone meter; values changed in place, the focus kept when the view is built again, the
// graph read again every 1.5 s on the worker, and requests from the application's cells answered.
#include "panes/audio/audio_pane.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "sound_graph/testing/fakes.hpp"
#include "sound_graph/wpctl.hpp"
#include "system_ops/audio.hpp"
#include "system_ops/testing/fake_audio.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "test_support/temp_home.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <deque>

namespace settings::panes::audio {
namespace {

using namespace std::chrono_literals;
namespace cat = actions::catalogue;
using operations::OperationStatus;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The node of an accessibility dump with this id (none when there is none).

using page_workers::testing::ManualExecutor;

sg::AudioNode speakers(std::uint32_t channels = 2)
{
    return {.node_name = "alsa_output.speakers",
            .display_name = "Speakers",
            .channels = channels,
            .id = 48,
            .device_id = 40,
            .routing_number = 49,
            .is_default = true};
}

sg::AudioNode microphone()
{
    return {.node_name = "alsa_input.mic",
            .display_name = "Microphone",
            .channels = 1,
            .id = 50,
            .device_id = 40,
            .routing_number = 51,
            .is_default = true};
}

// One stereo output and one microphone, nothing playing or recording, no sound card with a choice.
sg::AudioGraph one_output()
{
    sg::AudioGraph graph;
    graph.sinks = {speakers()};
    graph.sources = {microphone()};
    return graph;
}

// Speakers and a Bluetooth headset, two inputs, a browser and a music player playing, a recorder, and a sound card
// with three available profiles.
sg::AudioGraph busy_graph()
{
    sg::AudioGraph graph = one_output();
    graph.sinks.push_back({.node_name = "bluez_output.headset",
                           .display_name = "WH-1000XM4",
                           .codec = "aac",
                           .channels = 2,
                           .id = 58,
                           .routing_number = 59});
    graph.sources.push_back(
        {.node_name = "usb_mic", .display_name = "USB Mic", .channels = 1, .id = 64, .routing_number = 65});
    graph.playback_streams = {
        {.id = 70,
         .target = 48,
         .volume = 0.5F,
         .playback = true,
         .application_name = "Firefox",
         .media_name = "Radio"},
        {.id = 71, .target = 58, .muted = true, .playback = true, .application_name = "Music"},
    };
    graph.recording_streams = {{.id = 72, .target = 50, .playback = false, .application_name = "Recorder"}};
    graph.devices = {{.id = 40,
                      .display_name = "Built-in Audio",
                      .profiles = {{"off", "Off", 0, true},
                                   {"output:analog-stereo", "Analog Stereo Output", 1, true},
                                   {"output:hdmi-stereo", "Digital Stereo (HDMI) Output", 2, false},
                                   {"pro-audio", "Pro Audio", 3, true}},
                      .active_profile = 1},
                     {.id = 41,
                      .display_name = "USB Audio",
                      .profiles = {{"input:mono", "Mono Input", 0, true}},
                      .active_profile = 0}};
    return graph;
}

class AudioPaneTest : public panes::testing::PaneWindowTest<AudioPane> {
protected:
    AudioBackends backends()
    {
        return {.output = output,
                .dispatcher = dispatcher,
                .source_volume = source,
                .default_device = default_device,
                .graph_control = graph_control,
                .enumerator = enumerator,
                .runtime = runtime};
    }

    void open(sg::AudioGraph graph, page_workers::Executor worker = page_workers::testing::run_here())
    {
        window.reset();
        enumerator->set_graph(std::move(graph));
        show_page(
            std::make_unique<AudioPane>(backends(), std::move(worker), prefs::AudioPrefs{}, [this] { return now; }));
    }

    // The page with the application's cells, as the pane factory builds it.
    void open_attached(sg::AudioGraph graph)
    {
        window.reset();
        enumerator->set_graph(std::move(graph));
        auto page = std::make_unique<AudioPane>(backends(), page_workers::testing::run_here(), prefs::AudioPrefs{},
                                                [this] { return now; });
        page->share_operation_cells(requests, status);
        page->share_control_refusals(refusals);
        show_page(std::move(page));
    }

    // What the application does when the runner refuses the start of a control's change.
    void refuse(const vorn_ui::ControlInvocation& invocation)
    {
        (void)refusals.publish(operations::ControlRefusal{.resource_id = invocation.resource_id,
                                                          .action_id = invocation.action_id,
                                                          .reason = "another operation is still running"});
    }

    // The page in a window tall enough for every card, after its first two frames.
    void show_page(std::unique_ptr<AudioPane> page)
    {
        show(std::move(page), {1280, 2400});
        window->frame();
    }

    // Lets time pass and runs a frame (the page reads the graph again once 1.5 s have passed).
    void frame(std::chrono::milliseconds advance = 0ms)
    {
        now += advance;
        window->frame();
    }

    // Whether the view has a control with this control id (as the page finds its controls again).
    [[nodiscard]] bool has(std::string_view id) const
    {
        return std::ranges::any_of(window->driver().focus_order(), [&](const vorn_ui::Widget* widget) {
            return preference_pane::control_id(*widget) == id;
        });
    }
    // Clicks the middle of the node with this accessibility id (the first in tree order).
    void click_control(std::string_view id)
    {
        PaneWindowTest::click_control(id);
        window->frame();
    }
    // The card titles appear one under the other in this order.
    void expect_order(std::initializer_list<std::string_view> titles) const
    {
        double last = -1.0;
        for (const std::string_view title : titles) {
            const auto bounds = window->find_text_bounds(title);
            ASSERT_TRUE(bounds.has_value()) << title;
            EXPECT_GT(bounds->y0, last) << title;
            last = bounds->y0;
        }
    }

    test_support::ConfigHome home{"vorn-audio-pane"};
    std::shared_ptr<cat::testing::FakePlatform> platform = std::make_shared<cat::testing::FakePlatform>();
    cat::ScopedPlatform scoped{platform};
    std::shared_ptr<system_ops::testing::FakeAudio> output = std::make_shared<system_ops::testing::FakeAudio>(
        system_ops::testing::FakeAudio::State{.volume = system_ops::audio::VolumeState{.volume = 0.4F}});
    // The page's one route to the output's volume and mute.
    std::shared_ptr<system_ops::testing::FakeDispatcher> dispatcher =
        std::make_shared<system_ops::testing::FakeDispatcher>(
            system_ops::testing::FakeDispatcher::Targets{.audio = output});
    std::shared_ptr<sound_graph::testing::FakeSourceVolume> source =
        std::make_shared<sound_graph::testing::FakeSourceVolume>();
    std::shared_ptr<sound_graph::testing::FakeDefaultDevice> default_device =
        std::make_shared<sound_graph::testing::FakeDefaultDevice>();
    std::shared_ptr<sound_graph::testing::FakeGraphControl> graph_control =
        std::make_shared<sound_graph::testing::FakeGraphControl>();
    std::shared_ptr<sound_graph::testing::FakeAudioEnumerator> enumerator =
        std::make_shared<sound_graph::testing::FakeAudioEnumerator>();
    std::shared_ptr<sound_graph::testing::FakeAudioRuntime> runtime =
        std::make_shared<sound_graph::testing::FakeAudioRuntime>();
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
    operations::ControlRefusalCell refusals{std::nullopt};
    AudioPane::Clock::time_point now{};
};

TEST_F(AudioPaneTest, OneOutputShowsTheOutputAndInputCardsWithoutADeviceChoice)
{
    ManualExecutor worker;
    open(one_output(), worker.executor());
    EXPECT_TRUE(shows("Loading…"));
    EXPECT_FALSE(has(volume_control_id)) << "no control acts before the machine is read";

    ASSERT_GE(worker.run_all(), 1U);
    frame();
    frame();
    EXPECT_FALSE(shows("Loading…"));
    expect_order({"Output", "Volume", "Mute", "Balance", "Mono audio", "Test speakers", "Input", "Input level",
                  "Microphone test records no audio", "Applications", "Recording"});
    expect_shown({std::string_view(mono_caption), std::string_view(microphone_caption),
                  std::string_view(no_playback_caption), std::string_view(no_recording_caption)});
    expect_shown({"Output device", "Input device", "Device capabilities", "Left", "Right"}, false);
    EXPECT_FALSE(has(output_device_control_id));
    EXPECT_FALSE(has(input_device_control_id));
    expect_lines({"slider Volume = 40%", "toggle Mute = off", "slider Balance = 50%", "toggle Mono audio = off",
                  "button Test speakers", "slider Input level = 75%", "button Test microphone"});
}

TEST_F(AudioPaneTest, TwoOutputsOfferTheDeviceChoiceAndChoosingOneMakesItTheDefault)
{
    open(busy_graph());
    expect_shown({"Output device", "Input device"});
    const auto dropdown = node(output_device_control_id);
    ASSERT_TRUE(dropdown.has_value()) << ::testing::PrintToString(lines());
    expect_lines({"Output device = Speakers", "Input device = Microphone"});

    ASSERT_TRUE(panes::testing::focus_control(*window, output_device_control_id));
    const std::string next = panes::testing::next_in_focus_order(*window, output_device_control_id);
    EXPECT_EQ(next, volume_control_id);
    window->key(vorn_ui::Key::Space);
    window->key(vorn_ui::Key::Down);
    window->key(vorn_ui::Key::Enter);
    frame();
    frame();
    EXPECT_THAT(default_device->defaults_set(), ElementsAre(58U));
    EXPECT_EQ(pane->model().graph().default_sink()->id, 58U);
    expect_lines({"Output device = WH-1000XM4"});
    EXPECT_THAT(pane->model().status_line(), std::nullopt);
    EXPECT_EQ(panes::testing::focused_id(*window), output_device_control_id) << "a choice from a list keeps the focus";
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), next);
}

TEST_F(AudioPaneTest, AMonoDefaultOutputHidesBalanceMonoAndTheSpeakerTest)
{
    sg::AudioGraph graph = one_output();
    graph.sinks[0] = speakers(1);
    open(graph);
    expect_shown({"Volume", "Mute", "Input level"});
    expect_shown({"Balance", "Mono audio", "Test speakers", std::string_view(mono_caption)}, false);
    for (const std::string_view id : {balance_control_id, mono_control_id, advanced_button_id}) {
        EXPECT_FALSE(has(id)) << id;
    }

    // A stereo output without the runtime's abilities shows none of them either.
    runtime = std::make_shared<sound_graph::testing::FakeAudioRuntime>(sg::AudioCapabilities{});
    open(one_output());
    expect_shown({"Balance", "Mono audio", "Test speakers", "Test microphone"}, false);
    EXPECT_TRUE(shows("Volume"));
}

TEST_F(AudioPaneTest, StreamsShowTheirRouteVolumeAndMuteAndTheCardsTheirProfilesAndCodecs)
{
    open(busy_graph());
    expect_order({"Output", "Input", "Device capabilities", "Applications", "Firefox · Radio", "Music", "Recording",
                  "Recorder"});
    expect_shown({"Built-in Audio", "PipeWire device profile", "WH-1000XM4", "aac codec"});
    expect_shown({"USB Audio", std::string_view(no_playback_caption), std::string_view(no_recording_caption)},
                 false);  // one profile only: no choice to offer
    EXPECT_TRUE(has(profile_control_id(40)));
    EXPECT_FALSE(has(profile_control_id(41)));
    expect_lines({"Built-in Audio = Analog Stereo Output", "Firefox · Radio output = Default",
                  "Music output = WH-1000XM4", "Recorder input = Default", "slider Firefox · Radio volume = 50%",
                  "toggle Music mute = on", "toggle Firefox · Radio mute = off"});
    for (const std::uint32_t id : {70U, 71U, 72U}) {
        EXPECT_TRUE(has(stream_route_control_id(id))) << id;
        EXPECT_TRUE(has(stream_volume_control_id(id))) << id;
        EXPECT_TRUE(has(stream_muted_control_id(id))) << id;
    }

    // Muting a stream from its switch mutes that stream, and only it.
    ASSERT_TRUE(panes::testing::focus_control(*window, stream_muted_control_id(70)));
    window->key(vorn_ui::Key::Space);
    frame();
    EXPECT_THAT(graph_control->calls(), ElementsAre("set_node_mute 70 true"));

    // The streams go: the cards say that nothing plays or records, read on the next reading 1.5 s later.
    sg::AudioGraph quiet = busy_graph();
    quiet.playback_streams.clear();
    quiet.recording_streams.clear();
    enumerator->set_graph(quiet);
    frame(1s);
    EXPECT_TRUE(shows("Firefox · Radio")) << "not read again before 1.5 s";
    frame(500ms);
    frame();
    expect_shown({std::string_view(no_playback_caption), std::string_view(no_recording_caption)});
    expect_shown({"Firefox · Radio", "Recorder"}, false);
    EXPECT_FALSE(has(stream_muted_control_id(70)));
}

TEST_F(AudioPaneTest, TheSpeakerTestRowOpensAndPlaysOneChannel)
{
    open(one_output());
    click_control(advanced_button_id);
    frame();
    expect_shown({"Left", "Right", std::string_view(speaker_test_caption)});
    expect_lines({"button Hide speaker test", "button Left", "button Right"});

    click_control(test_left_button_id);
    frame();
    EXPECT_THAT(runtime->calls(), ElementsAre("start_channel_test alsa_output.speakers left"));
    EXPECT_TRUE(shows("Playing a short left-channel tone…"));
    ASSERT_EQ(runtime->tests().size(), 1U);
    const auto builds = pane->view_builds();
    runtime->tests()[0]->running = false;
    frame(100ms);
    EXPECT_TRUE(shows("Speaker test finished."));
    EXPECT_EQ(pane->view_builds(), builds) << "the sentence changes in place";

    click_control(advanced_button_id);
    frame();
    expect_shown({"Left", "Right"}, false);
    expect_lines({"button Test speakers"});
}

TEST_F(AudioPaneTest, TheMicrophoneMeterShowsItsLevelInPlace)
{
    open(one_output());
    click_control(mic_test_button_id);
    frame();
    EXPECT_THAT(runtime->calls(), ElementsAre("start_microphone_meter alsa_input.mic 8"));
    expect_shown({"Input activity: 0%", "Microphone level test started for eight seconds."});
    expect_lines({"button Stop test"});
    ASSERT_EQ(runtime->meters().size(), 1U);
    EXPECT_TRUE(pane->next_wake_deadline().has_value());
    EXPECT_LE(*pane->next_wake_deadline(), now + 100ms) << "the page looks at the meter while it runs";

    const auto builds = pane->view_builds();
    runtime->meters()[0]->level = 0.125F;
    frame(100ms);
    EXPECT_TRUE(shows("Input activity: 13%"));
    EXPECT_EQ(pane->view_builds(), builds) << "the level changes in place";

    runtime->meters()[0]->running = false;
    frame(100ms);
    expect_shown({"Microphone test records no audio", "Microphone test finished; no audio was saved."});
    expect_lines({"button Test microphone"});
    EXPECT_EQ(pane->next_wake_deadline(), AudioPane::Clock::time_point{} + refresh_interval)
        << "once the meter is done the page wakes only for the next reading";
}

TEST_F(AudioPaneTest, FocusSurvivesAChange)
{
    open(busy_graph());
    const std::string next = panes::testing::next_in_focus_order(*window, mute_control_id);
    ASSERT_FALSE(next.empty());
    EXPECT_TRUE(panes::testing::keeps_place(*window, mute_control_id, [&] {
        window->key(vorn_ui::Key::Space);
        frame();
    }));
    EXPECT_EQ(output->state().mutes_set, std::vector<bool>{true});
    expect_lines({"toggle Mute = on"});
    // The volume slider, moved with a key.
    EXPECT_TRUE(panes::testing::keeps_place(*window, volume_control_id, [&] {
        window->key(vorn_ui::Key::Right);
        frame();
    }));
    EXPECT_FALSE(output->state().volumes_set.empty());
    ASSERT_TRUE(panes::testing::focus_control(*window, mute_control_id));

    // A new stream builds the view anew; the focused switch is found again by its id.
    const auto builds = pane->view_builds();
    sg::AudioGraph more = busy_graph();
    more.playback_streams.push_back({.id = 73, .target = 48, .playback = true, .application_name = "Game"});
    enumerator->set_graph(more);
    frame(refresh_interval);
    frame();
    EXPECT_GT(pane->view_builds(), builds);
    EXPECT_TRUE(shows("Game"));
    EXPECT_EQ(panes::testing::focused_id(*window), mute_control_id);
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), next);
}

TEST_F(AudioPaneTest, WithTheApplicationsCellsTheControlsFollowTheAnsweredRequests)
{
    open_attached(busy_graph());
    expect_lines({"toggle Mute = off", "slider Volume = 40%"});
    const AudioOperation mute(AudioOperation::SetOutputMuted{true});
    (void)requests.publish(operations::PaneOperationRequest{mute});
    (void)status.publish(OperationStatus::running(operations::operation_key(mute)));
    frame();
    frame();
    EXPECT_EQ(status.get(), OperationStatus::done(operations::operation_key(mute), "Output muted."));
    expect_lines({"toggle Mute = on"});

    // Without a running audio operation a control's change waits for its action; the page changes nothing itself.
    click_control("settings.audio.volume");
    frame();
    EXPECT_TRUE(output->state().volumes_set.empty());
}

// A backend's failure is said in the Output card's status line and in the operation's answer, in the backend's own
// words on one clean line; the control shows the value in force again.
TEST_F(AudioPaneTest, AFailedChangeSaysTheBackendsOwnErrorInTheStatusLine)
{
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view shown;
    };
    const Case cases[] = {
        {"one line", "Object not found", "Object not found"},
        {"a traceback",
         "Traceback (most recent call last):\n  File \"wpctl\"\r\n\x1b[1mObject\u202e not found\x1b[0m\n",
         "Traceback (most recent call last):   File \"wpctl\" Object not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output->set_state({.volume = system_ops::audio::VolumeState{.volume = 0.4F}, .failure = c.error});
        open_attached(one_output());
        const AudioOperation mute(AudioOperation::SetOutputMuted{true});
        (void)requests.publish(operations::PaneOperationRequest{mute});
        (void)status.publish(OperationStatus::running(operations::operation_key(mute)));
        frame();
        frame();
        EXPECT_EQ(status.get(), OperationStatus::failed(operations::operation_key(mute),
                                                        fmt::format("Output mute could not be changed: {}", c.shown)));
        const std::string line = fmt::format("Mute could not be changed: {}", c.shown);
        EXPECT_TRUE(shows(line)) << ::testing::PrintToString(lines());
        expect_order({"Output", line, "Input"});
        expect_lines({"toggle Mute = off"});
        (void)status.publish(OperationStatus::idle());
    }
}

// The loop's pump as the window runs it: the page hands each change of its controls to the loop as it is made (while
// another change runs, the application holds it, not the page); a change the runner did not take puts its control
// back with a sentence beside it.
TEST_F(AudioPaneTest, ChangesGoToTheLoopAsTheyAreMadeAndAChangeNotTakenIsSaid)
{
    open_attached(busy_graph());
    ASSERT_TRUE(panes::testing::focus_control(*window, volume_control_id));
    // What the runner does with a change it starts: hands it to the page at once.
    const auto start = [&](const vorn_ui::ControlInvocation& invocation) {
        const AudioOperation operation(AudioOperation::SetOutputVolume{invocation.arguments.number("value").value()});
        (void)requests.publish(operations::PaneOperationRequest{operation});
        (void)status.publish(OperationStatus::running(operations::operation_key(operation)));
    };

    window->key(vorn_ui::Key::Right);
    const auto first = pane->take_control_invocation();
    ASSERT_TRUE(first.has_value());
    start(*first);
    EXPECT_EQ(pane->take_control_invocation(), std::nullopt);

    // A step made before the runner has reported the first goes to the loop all the same: nothing waits in the page.
    window->key(vorn_ui::Key::Right);
    const auto second = pane->take_control_invocation();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->action_id, "volume");
    EXPECT_NEAR(second->arguments.number("value").value_or(-1.0), 0.42, 1e-6);
    EXPECT_THAT(output->state().volumes_set, ElementsAre(41.0F));
    (void)status.publish(OperationStatus::idle());  // the runner's poll
    start(*second);
    EXPECT_EQ(pane->take_control_invocation(), std::nullopt);
    frame();
    EXPECT_THAT(output->state().volumes_set, ElementsAre(41.0F, 42.0F));
    EXPECT_FALSE(shows(not_taken_text));
    (void)status.publish(OperationStatus::idle());
    frame();

    // Another page's operation runs: the change goes at once, and the runner refuses it.
    (void)status.publish(OperationStatus::running(R"(settings.power-operation:{"SetProfile":{"profile":"Balanced"}})"));
    window->key(vorn_ui::Key::Right);
    const auto refused = pane->take_control_invocation();
    ASSERT_TRUE(refused.has_value());
    refuse(*refused);
    EXPECT_EQ(pane->take_control_invocation(), std::nullopt);  // the loop asks again after starting it
    frame();
    EXPECT_TRUE(shows(not_taken_text)) << ::testing::PrintToString(lines());
    expect_lines({"slider Volume = 42%"});
    EXPECT_THAT(output->state().volumes_set, ElementsAre(41.0F, 42.0F));
    EXPECT_EQ(panes::testing::focused_id(*window), volume_control_id) << "the sentence keeps the keyboard user's place";
}

// A stream's change that the runner refuses while another page's operation runs is said beside its control, and the
// control shows the value in force again.
TEST_F(AudioPaneTest, AStreamChangeNotTakenIsSaidBesideItsControl)
{
    struct Case {
        std::string control;
        vorn_ui::Key key;
        std::string_view in_force;  // the control's line once put back
    };
    const std::vector<Case> cases = {
        {stream_volume_control_id(70), vorn_ui::Key::Right, "volume = 50%"},
        {stream_muted_control_id(71), vorn_ui::Key::Space, "mute = on"},
        {stream_volume_control_id(72), vorn_ui::Key::Left, "volume = 100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        open_attached(busy_graph());
        (void)status.publish(
            OperationStatus::running(R"(settings.power-operation:{"SetProfile":{"profile":"Balanced"}})"));
        ASSERT_TRUE(panes::testing::focus_control(*window, c.control));
        window->key(c.key);
        const auto invocation = pane->take_control_invocation();
        ASSERT_TRUE(invocation.has_value()) << "another page's operation holds no change of this page";
        refuse(*invocation);
        EXPECT_EQ(pane->take_control_invocation(), std::nullopt);  // the runner refused it meanwhile
        frame();
        ASSERT_TRUE(pane->control_note().has_value());
        EXPECT_EQ(pane->control_note()->key, c.control) << "beside the control that changed";
        EXPECT_EQ(pane->control_note()->text, not_taken_text);
        EXPECT_TRUE(shows(not_taken_text)) << ::testing::PrintToString(lines());
        expect_lines({c.in_force});
        EXPECT_TRUE(output->state().volumes_set.empty());
        (void)status.publish(OperationStatus::idle());
    }
}

// A stream's change that the runner took and still checks against the machine (its request has not reached the page
// yet, and the status cell holds no operation of the page) is no refusal: nothing is said and the control keeps it.
TEST_F(AudioPaneTest, AChangeTheRunnerStillChecksIsNotSaidToBeRefused)
{
    open_attached(busy_graph());
    ASSERT_TRUE(panes::testing::focus_control(*window, stream_volume_control_id(70)));
    window->key(vorn_ui::Key::Right);
    ASSERT_TRUE(pane->take_control_invocation().has_value());
    EXPECT_EQ(pane->take_control_invocation(), std::nullopt);  // the loop asks again after starting it
    frame();
    EXPECT_EQ(pane->control_note(), std::nullopt);
    EXPECT_FALSE(shows(not_taken_text)) << ::testing::PrintToString(lines());

    // A refusal told before the page was built is not this page's.
    (void)refusals.publish(operations::ControlRefusal{
        .resource_id = "settings.audio-playback:70", .action_id = "volume", .reason = "an earlier page's change"});
    open_attached(busy_graph());
    frame();
    EXPECT_EQ(pane->control_note(), std::nullopt);
    EXPECT_FALSE(shows(not_taken_text)) << ::testing::PrintToString(lines());
}

// A stream's change that the runner took and whose live check then refused it (the stream ended meanwhile) is said
// beside its control in the check's words, and the control shows the value in force again.
TEST_F(AudioPaneTest, AStreamChangeItsCheckRefusesIsSaidBesideItsControlInTheChecksWords)
{
    open_attached(busy_graph());
    ASSERT_TRUE(panes::testing::focus_control(*window, stream_volume_control_id(70)));
    window->key(vorn_ui::Key::Right);
    const auto invocation = pane->take_control_invocation();
    ASSERT_TRUE(invocation.has_value());
    EXPECT_EQ(pane->take_control_invocation(), std::nullopt);  // taken: its check runs
    frame();
    EXPECT_EQ(pane->control_note(), std::nullopt);

    (void)refusals.publish(operations::ControlRefusal{.resource_id = invocation->resource_id,
                                                      .action_id = invocation->action_id,
                                                      .reason = "audio stream is no longer available",
                                                      .by_check = true});
    frame();
    const std::string said = "Not changed: audio stream is no longer available.";
    ASSERT_TRUE(pane->control_note().has_value());
    EXPECT_EQ(pane->control_note()->key, stream_volume_control_id(70)) << "beside the control that changed";
    EXPECT_EQ(pane->control_note()->text, said);
    EXPECT_TRUE(shows(said)) << ::testing::PrintToString(lines());
    EXPECT_FALSE(shows(not_taken_text)) << "the runner was not busy";
    expect_lines({"volume = 50%"});
    EXPECT_TRUE(output->state().volumes_set.empty());
}

// Without PipeWire the page says so once, at its top, in words a user can act on; it shows no level it could not
// read, puts no tool's text on screen, keeps the applications' cards with nothing playing or recording, and answers an
// operation with the same reason.
TEST_F(AudioPaneTest, WithoutPipeWireThePageSaysSoOnceAndShowsNoLevel)
{
    struct Case {
        std::string_view name;
        std::string wpctl;  // what wpctl's failure says
        std::string pw_dump;  // what the graph's reading says
        std::string_view sentence;
        std::string_view reason;
    };
    const Case cases[] = {
        {"not running", "Could not connect to PipeWire",
         "could not read the sound graph: pw-dump failed: can't connect: Host is down",
         "Sound settings need PipeWire, which is not running on this computer.",
         "PipeWire is not running on this computer"},
        {"not installed", "wpctl control failed: wpctl not found", "could not read the sound graph: pw-dump not found",
         "Sound settings need PipeWire, which is not installed on this computer.",
         "PipeWire is not installed on this computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output->set_state({.volume = std::unexpected(c.wpctl)});
        source->set_state(std::unexpected(c.wpctl));
        window.reset();
        enumerator->set_graph(std::unexpected(c.pw_dump));
        auto page = std::make_unique<AudioPane>(backends(), page_workers::testing::run_here(), prefs::AudioPrefs{},
                                                [this] { return now; });
        page->share_operation_cells(requests, status);
        show_page(std::move(page));

        const auto all = lines();
        EXPECT_EQ(
            std::ranges::count_if(all, [&](const std::string& l) { return l.find(c.sentence) != std::string::npos; }),
            1)
            << ::testing::PrintToString(all);
        expect_order({c.sentence, "Output", "Volume", "Input", "Input level"});
        EXPECT_FALSE(has(volume_control_id));
        EXPECT_FALSE(has(mute_control_id));
        EXPECT_FALSE(has(input_volume_control_id));
        EXPECT_TRUE(shows(unknown_value));
        // The applications' cards are there, with nothing playing or recording.
        expect_order({"Input level", "Applications", no_playback_caption, "Recording", no_recording_caption});
        for (const std::string_view raw : {"Host is down", "connect", "not found", "could not read", "50%", "75%"}) {
            EXPECT_THAT(all, Not(Contains(HasSubstr(raw)))) << raw;
        }

        const AudioOperation louder(AudioOperation::SetOutputVolume{0.8});
        (void)requests.publish(operations::PaneOperationRequest{louder});
        (void)status.publish(OperationStatus::running(operations::operation_key(louder)));
        frame();
        EXPECT_EQ(status.get(), OperationStatus::failed(operations::operation_key(louder), std::string(c.reason)));
        EXPECT_TRUE(output->state().volumes_set.empty());
        (void)status.publish(OperationStatus::idle());
    }
}

// Balance on an output with a left and a right channel, read from its channel volumes; none on other outputs.
TEST_F(AudioPaneTest, BalanceIsOfferedOnALeftAndRightOutputAndShowsItsChannelVolumes)
{
    sg::AudioGraph graph = one_output();
    graph.sinks[0].volume = 0.5F;
    graph.sinks[0].channel_volumes = {0.125F, 0.015625F};  // left at 0.5, right at 0.25 on wpctl's scale
    graph.sinks[0].positions = {"FL", "FR"};
    open(graph);
    expect_lines({"slider Volume = 50%", "slider Balance = 25%"});

    graph.sinks[0].positions = {"FC", "LFE"};  // two channels, neither left nor right
    open(graph);
    EXPECT_FALSE(has(balance_control_id));
    EXPECT_TRUE(has(volume_control_id));
}

// PipeWire that does not answer, over the real wpctl and pw-dump backends: the tool that hangs (first in PATH, it
// waits for a file the test creates only at its end) runs until the runner stops it at its time limit, the program's
// own 5 s (these backends have no other). The first reading ends there: the page stops saying "Loading…", says the
// devices could not be read with the time-out as its error, and asks PipeWire's tools nothing more for that reading.
class AudioPaneHungToolTest : public panes::testing::PaneWindowTest<AudioPane, system_ops::testing::FakeTools> {
protected:
    void TearDown() override
    {
        PaneWindowTest::TearDown();
        write(dir_ / "go", "");
    }

    [[nodiscard]] std::string hangs() const
    {
        return "while [ ! -e '" + (dir_ / "go").string() + "' ]; do sleep 0.05; done";
    }

    [[nodiscard]] static AudioBackends machine()
    {
        const auto runner = cmd_runner::system_runner();
        return {.output = std::make_shared<system_ops::audio::WpctlAudio>(runner),
                .dispatcher = std::make_shared<system_ops::testing::FakeDispatcher>(),
                .source_volume = std::make_shared<sg::WpctlSourceVolume>(runner),
                .default_device = std::make_shared<sg::WpctlDefaultDevice>(runner),
                .graph_control = std::make_shared<sound_graph::testing::FakeGraphControl>(),
                .enumerator = std::make_shared<sg::PwDumpEnumerator>(runner),
                .runtime = std::make_shared<sound_graph::testing::FakeAudioRuntime>()};
    }

    test_support::ConfigHome home{"vorn-audio-hung"};
    std::shared_ptr<cat::testing::FakePlatform> platform = std::make_shared<cat::testing::FakePlatform>();
    cat::ScopedPlatform scoped{platform};
};

TEST_F(AudioPaneHungToolTest, AFirstReadThatTimesOutIsSaidAndAsksNothingMore)
{
    struct Case {
        std::string_view name;
        std::vector<system_ops::testing::Answer> wpctl;
        std::vector<system_ops::testing::Answer> pw_dump;
        std::string_view hung;  // the call that does not answer
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"wpctl never answers",
         {{.args = "*", .shell = hangs()}},
         {{.args = "--monitor --no-colors", .shell = hangs()}, {.args = "--no-colors", .out = "[]\n"}},
         "wpctl get-volume @DEFAULT_AUDIO_SINK@",
         "The sound devices could not be read: wpctl control failed: wpctl timed out after 5 s"},
        {"pw-dump never answers",
         {{.args = "get-volume @DEFAULT_AUDIO_SINK@", .out = "Volume: 0.40\n"},
          {.args = "get-volume @DEFAULT_AUDIO_SOURCE@", .out = "Volume: 0.75\n"},
          {.args = "status", .out = "Audio\n"}},
         {{.args = "*", .shell = hangs()}},
         "pw-dump --no-colors",
         "The sound devices could not be read: could not read the sound graph: pw-dump timed out after 5 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ / "calls.log");
        tool("wpctl", c.wpctl);
        tool("pw-dump", c.pw_dump);
        // The first reading runs as the page is built, and ends at the first time-out.
        show(std::make_unique<AudioPane>(machine(), page_workers::testing::run_here(), prefs::AudioPrefs{}),
             {1280, 2400});
        window->frame();
        EXPECT_FALSE(shows(loading_caption));
        EXPECT_EQ(pane->model().status_line(), c.sentence);
        EXPECT_THAT(lines(), Contains(HasSubstr(c.sentence))) << ::testing::PrintToString(lines());
        // The page's reading (the monitor that follows the graph aside): the call that hung, and none after it.
        std::vector<std::string> asked = call_lines();
        std::erase(asked, "pw-dump --monitor --no-colors");
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), c.hung) << ::testing::PrintToString(asked);
        EXPECT_EQ(std::ranges::count(asked, c.hung), 1) << ::testing::PrintToString(asked);
        close();
    }
}

}  // namespace
}  // namespace settings::panes::audio
