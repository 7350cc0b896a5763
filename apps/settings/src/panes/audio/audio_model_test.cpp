/*
 * Tests AudioModel, the model behind the Sound settings page, by driving it with fake audio
 * backends, a shared request cell, a shared status cell and a page document. The fixture builds
 * each fake as a shared pointer. It builds a model over them with open(), which syncs twice so the
 * first graph reading lands. It hands over an operation with run(), which publishes the request
 * plus a running status and syncs once. calls() flattens what every backend was asked to do. The
 * cases cover reading on the worker, telling devices apart, answering each request, reporting
 * failures, saving on the worker, periodic re-reading, restoring preferred devices and parsing a
 * recorded pw-dump.
 */
#include "panes/audio/audio_model.hpp"

#include "cmd_runner/testing/fake_runner.hpp"
#include "page_workers/testing/environment.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "prefs/settings_file.hpp"
#include "sound_graph/testing/fakes.hpp"
#include "system_ops/testing/fake_audio.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"
#include "test_buses/source_dir.hpp"
#include "test_support/temp_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <deque>
#include <fstream>

namespace settings::panes::audio {
namespace {

using cmd_runner::testing::FakeRunner;
using namespace std::chrono_literals;
using operations::OperationStatus;
using Op = AudioOperation;
using State = OperationStatus::State;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An id that matches no sink, source or stream in sample_graph, so selecting or routing to it
// fails as a device that is gone.
constexpr std::uint32_t none = 4294967295U;

using page_workers::testing::ManualExecutor;

// Built-in speakers (the default), two headsets that share a name, a microphone and a USB microphone; a browser
// playing to the speakers, a music player pinned to the second headset, a recorder; one sound card with profiles.
sg::AudioGraph sample_graph()
{
    // Each sink and source has an id and a routing number one higher. Defaults are set by id,
    // while stream routes are sent by routing number: routing stream 70 to sink 60 is expected as
    // "route_stream 70 61".
    sg::AudioGraph graph;
    graph.sinks = {
        {.node_name = "alsa_output.speakers",
         .display_name = "Speakers",
         .channels = 2,
         .id = 48,
         .routing_number = 49,
         .is_default = true},
        {.node_name = "bluez_output.a", .display_name = "WH-1000XM4", .channels = 2, .id = 58, .routing_number = 59},
        {.node_name = "bluez_output.b", .display_name = "WH-1000XM4", .channels = 2, .id = 60, .routing_number = 61},
    };
    // Microphone 50 is the default source. The USB mic 64 is what the input cases switch to.
    graph.sources = {
        {.node_name = "alsa_input.mic",
         .display_name = "Microphone",
         .channels = 1,
         .id = 50,
         .routing_number = 51,
         .is_default = true},
        {.node_name = "usb_mic", .display_name = "USB Mic", .channels = 1, .id = 64, .routing_number = 65},
    };
    // Stream 70 plays on the default sink 48, so its route shows as Default. Stream 71 gives no
    // volume and targets sink 60, the second headset, so its route reads with the " (2)" suffix.
    graph.playback_streams = {
        {.id = 70, .target = 48, .volume = 0.5F, .playback = true, .application_name = "Firefox"},
        {.id = 71, .target = 60, .muted = true, .playback = true, .application_name = "Music"},
    };
    // The only recording stream; the recording-route cases move it from microphone 50 to source
    // 64.
    graph.recording_streams = {{.id = 72, .target = 50, .playback = false, .application_name = "Recorder"}};
    // Profile fields are name, description, index and availability. Only the HDMI profile is
    // unavailable, and the choices drop it. active_profile 1 is matched by index, so the card
    // shows "Analog Stereo Output".
    graph.devices = {{.id = 40,
                      .display_name = "Built-in Audio",
                      .profiles = {{"off", "Off", 0, true},
                                   {"output:analog-stereo", "Analog Stereo Output", 1, true},
                                   {"output:hdmi-stereo", "Digital Stereo (HDMI) Output", 2, false},
                                   {"pro-audio", "Pro Audio", 3, true}},
                      .active_profile = 1}};
    // Returned by value, so a test can edit its copy and hand it to the enumerator.
    return graph;
}

// Each backend is a member shared pointer, so a test can replace one before open(), and the next
// model gets the replacement.
class AudioModelTest : public ::testing::Test {
protected:
    // Reads the member pointers at call time. A model built earlier keeps the pointers it was
    // given.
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

    // Opens the page with the application's cells (or without) and lets it read the machine.
    void open(prefs::AudioPrefs prefs = {}, bool attached = true, const page_workers::Executor& worker = nullptr)
    {
        // With no worker given, run_here() runs the model's background reads and writes inline, so
        // one sync both starts and collects them.
        model = std::make_unique<AudioModel>(backends(), worker ? worker : page_workers::testing::run_here(),
                                             std::move(prefs));
        // Unattached, the model is given neither cell. The "on its own" tests rely on this to
        // check that document changes act directly.
        if (attached) {
            model->share_operation_requests(requests);
            model->share_operation_status(status);
        }
        sync();
        sync();  // the first reading arrives with the first sync; the second seeds as a page would
    }

    // The fake clock only moves when a test passes an advance. The graph re-read interval is
    // measured against this time.
    void sync(std::chrono::milliseconds advance = 0ms)
    {
        // Advances accumulate across calls, so sync(1000ms) after sync(1500ms) lands at 2.5 s
        // since open.
        now += advance;
        model->sync(doc, now);
    }

    // Hands the page an operation as the runner does and answers the status cell after one sync.
    OperationStatus run(const AudioOperation& operation)
    {
        (void)requests.publish(operations::PaneOperationRequest{operation});
        (void)status.publish(OperationStatus::running(operations::operation_key(operation)));
        // A single sync takes the request. With run_here the answer is in the status cell
        // afterwards. With a ManualExecutor it is still running.
        sync();
        // Returns the cell's current value, whatever state it is in.
        return status.get();
    }

    // Everything the backends were asked to do, one line each.
    std::vector<std::string> calls() const
    {
        // Lines are grouped by backend, not ordered by time: dispatcher calls first, then input
        // volumes, defaults, graph control and runtime. Expected lists must follow this grouping.
        std::vector<std::string> lines = dispatcher->calls();
        for (const float percent : source->volumes_set()) {
            // {:g} prints whole percents without a fraction, e.g. 30 as "input_volume 30".
            lines.push_back(fmt::format("input_volume {:g}", percent));
        }
        for (const auto id : default_device->defaults_set()) {
            // Defaults set through the default-device backend appear as "set_default <id>".
            // Defaults set through graph control show up under its own wording, such as
            // set_default_sink.
            lines.push_back(fmt::format("set_default {}", id));
        }
        for (auto& line : graph_control->calls()) {
            lines.push_back(std::move(line));
        }
        for (auto& line : runtime->calls()) {
            lines.push_back(std::move(line));
        }
        return lines;
    }

    // The settings file that prefs::load_settings_file reads lands under this temporary home, at
    // home.path()/"vorn"/"settings.json".
    test_support::ConfigHome home{"vorn-audio"};
    // The output starts at volume 0.4. That is why several answers read 40% and why failed changes
    // snap back to 0.4.
    std::shared_ptr<system_ops::testing::FakeAudio> output = std::make_shared<system_ops::testing::FakeAudio>(
        system_ops::testing::FakeAudio::State{.volume = system_ops::audio::VolumeState{.volume = 0.4F}});
    // The page's one route to the output's volume and mute.
    std::shared_ptr<system_ops::testing::FakeDispatcher> dispatcher =
        std::make_shared<system_ops::testing::FakeDispatcher>(
            system_ops::testing::FakeDispatcher::Targets{.audio = output});
    // A default-made source reports an input level of 0.75, which the first test reads back.
    std::shared_ptr<sound_graph::testing::FakeSourceVolume> source =
        std::make_shared<sound_graph::testing::FakeSourceVolume>();
    std::shared_ptr<sound_graph::testing::FakeDefaultDevice> default_device =
        std::make_shared<sound_graph::testing::FakeDefaultDevice>();
    std::shared_ptr<sound_graph::testing::FakeGraphControl> graph_control =
        std::make_shared<sound_graph::testing::FakeGraphControl>();
    // Every model reads sample_graph until a test sets another graph.
    std::shared_ptr<sound_graph::testing::FakeAudioEnumerator> enumerator =
        std::make_shared<sound_graph::testing::FakeAudioEnumerator>(sample_graph());
    // Default-made, this runtime applies balance and mono. A runtime given capabilities without
    // them only saves the preference.
    std::shared_ptr<sound_graph::testing::FakeAudioRuntime> runtime =
        std::make_shared<sound_graph::testing::FakeAudioRuntime>();
    // Empty until run() publishes. The model takes the request, leaving it empty again.
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
    // Starts at the clock's epoch; only sync() advances it.
    AudioModel::Clock::time_point now{};
    page_doc::Document doc;
    // Reset or replaced by open(). Resetting it answers any change still waiting on the worker.
    std::unique_ptr<AudioModel> model;
};

TEST_F(AudioModelTest, ReadsTheMachineOnTheWorkerAndSeedsTheDocument)
{
    // A ManualExecutor queues work until run_all(), so the test can see what was done on the
    // calling thread.
    ManualExecutor worker;
    model = std::make_unique<AudioModel>(backends(), worker.executor(),
                                         prefs::AudioPrefs{.balance = 0.25F, .mono_output = true});
    // The first sync only queues the read; the model is not yet loaded and the document stays
    // empty.
    model->sync(doc, now);
    EXPECT_FALSE(model->loaded());
    EXPECT_EQ(worker.waiting(), 1U);  // nothing was read on this thread
    EXPECT_FALSE(doc.contains(volume_key));

    // Runs the queued read; the next sync collects it.
    worker.run_all();
    model->sync(doc, now);
    ASSERT_TRUE(model->loaded());
    // The first reading marks the layout as changed, so the page rebuilds its rows.
    EXPECT_TRUE(model->take_structure_dirty());
    // The output volume is a float 0.4F stored as a double, so the comparison uses the same
    // widening.
    EXPECT_EQ(page_doc::doc_f64(doc, volume_key), static_cast<double>(0.4F));
    EXPECT_EQ(page_doc::doc_bool(doc, muted_key), false);
    EXPECT_EQ(page_doc::doc_f64(doc, input_volume_key), 0.75);
    // Balance and mono come from the preferences passed in, not from the machine.
    EXPECT_EQ(page_doc::doc_f64(doc, balance_key), 0.25);
    EXPECT_EQ(page_doc::doc_bool(doc, mono_key), true);
    EXPECT_EQ(page_doc::doc_text(doc, output_device_key), "Speakers");
    EXPECT_EQ(page_doc::doc_text(doc, input_device_key), "Microphone");
    // Triggers and toggles start off after loading.
    for (const auto key : {advanced_key, test_left_key, test_right_key, mic_test_key}) {
        EXPECT_EQ(page_doc::doc_bool(doc, key), false) << key;
    }
    EXPECT_EQ(page_doc::doc_text(doc, stream_sink_id(70)), "Default");  // plays on the default output
    EXPECT_EQ(page_doc::doc_text(doc, stream_sink_id(71)), "WH-1000XM4 (2)");
    EXPECT_EQ(page_doc::doc_f64(doc, stream_volume_id(70)), 0.5);
    EXPECT_EQ(page_doc::doc_f64(doc, stream_volume_id(71)), 1.0);  // reports none
    EXPECT_EQ(page_doc::doc_bool(doc, stream_muted_id(71)), true);
    EXPECT_EQ(page_doc::doc_text(doc, device_profile_id(40)), "Analog Stereo Output");
    // Loading the page asks no backend to change anything.
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(AudioModelTest, DevicesAreToldApartByLabelAndId)
{
    open();
    std::vector<std::string> outputs;
    // Choices follow graph order; duplicate display names are numbered from the second one on.
    for (const auto& choice : model->choices().outputs) {
        outputs.push_back(choice.name);
    }
    EXPECT_THAT(outputs, ElementsAre("Speakers", "WH-1000XM4", "WH-1000XM4 (2)"));
    // Route choices put "Default" first, ahead of the devices of the chosen direction.
    EXPECT_THAT(model->route_choices(true), ElementsAre("Default", "Speakers", "WH-1000XM4", "WH-1000XM4 (2)"));
    EXPECT_THAT(model->route_choices(false), ElementsAre("Default", "Microphone", "USB Mic"));
    // Unavailable profiles are left out, but the kept ones keep their indices: 0, 1 and 3.
    EXPECT_THAT(model->profile_choices(model->graph().devices[0]),
                ElementsAre(ProfileChoice{"Off", 0}, ProfileChoice{"Analog Stereo Output", 1},
                            ProfileChoice{"Pro Audio", 3}));  // HDMI is not available

    // Choosing the second headset by its label makes that one the default, and the file remembers its system name.
    const auto second = run(Op::SelectOutput{60});
    // The answer's key is built from the same operation, so it matches the running key that run()
    // published.
    EXPECT_EQ(second, OperationStatus::done(operations::operation_key(Op(Op::SelectOutput{60})),
                                            "Audio output device changed."));
    // The default is set by device id 60, not by routing number 61.
    EXPECT_THAT(calls(), ElementsAre("set_default 60"));
    // The preference keeps the node name, which stays distinct where the labels repeat.
    EXPECT_EQ(prefs::load_settings_file().audio.output_device, "bluez_output.b");
    // Both the choices and the graph take the new default without waiting for a re-read.
    EXPECT_EQ(model->choices().default_output()->id, 60U);
    EXPECT_EQ(model->graph().default_sink()->id, 60U);
}

// One request with its expected state, sentence and exact list of backend calls.
struct OperationCase {
    std::string name;
    AudioOperation operation;
    State state;
    std::string message;
    std::vector<std::string> calls;
};

TEST_F(AudioModelTest, EveryRequestIsAnsweredWithItsSentence)
{
    // Changes already in force answer Done with an "already" sentence and call nothing. A balance
    // of 0.125 reads as 13% in the sentence but goes out as 0.12, so sentence and command are
    // formatted apart. Selecting sink 48 as an input fails as gone. RouteStream with no target
    // means Default, which stream 70 already has because it plays on the default sink.
    // RoutePlayback on recording 72 fails, and so does RouteRecording to a sink.
    const std::vector<OperationCase> cases = {
        {"volume", Op::SetOutputVolume{0.7}, State::Done, "Output volume set to 70%.", {"set_volume 70"}},
        {"volume in effect", Op::SetOutputVolume{0.4}, State::Done, "Output volume is already 40%.", {}},
        {"volume within tolerance", Op::SetOutputVolume{0.4004}, State::Done, "Output volume is already 40%.", {}},
        {"mute", Op::SetOutputMuted{true}, State::Done, "Output muted.", {"set_mute true"}},
        {"unmuted already", Op::SetOutputMuted{false}, State::Done, "Output is already unmuted.", {}},
        {"input level", Op::SetInputVolume{0.3}, State::Done, "Input level set to 30%.", {"input_volume 30"}},
        {"input level in effect", Op::SetInputVolume{0.75}, State::Done, "Input level is already 75%.", {}},
        {"balance", Op::SetBalance{0.125}, State::Done, "Output balance set to 13%.", {"set_balance 0.12"}},
        {"balance in effect", Op::SetBalance{0.5}, State::Done, "Output balance is already 50%.", {}},
        {"mono", Op::SetMono{true}, State::Done, "Mono output enabled.", {"start_mono true"}},
        {"mono off already", Op::SetMono{false}, State::Done, "Mono output is already off.", {}},
        {"output", Op::SelectOutput{58}, State::Done, "Audio output device changed.", {"set_default 58"}},
        {"output in use", Op::SelectOutput{48}, State::Done, "Speakers is already the output device.", {}},
        {"output gone", Op::SelectOutput{none}, State::Failed, "audio output device is no longer available", {}},
        {"input", Op::SelectInput{64}, State::Done, "Audio input device changed.", {"set_default 64"}},
        {"input gone", Op::SelectInput{48}, State::Failed, "audio input device is no longer available", {}},
        {"route", Op::RouteStream{70, true, 60}, State::Done, "Audio stream route changed.", {"route_stream 70 61"}},
        {"route to default",
         Op::RouteStream{71, true, std::nullopt},
         State::Done,
         "Audio stream route changed.",
         {"unroute_stream 71"}},
        {"route in effect",
         Op::RouteStream{70, true, std::nullopt},
         State::Done,
         "Audio stream route is already Default.",
         {}},
        {"route of no stream", Op::RouteStream{99, true, 48}, State::Failed, "audio stream is no longer available", {}},
        {"route to no device",
         Op::RouteStream{70, true, none},
         State::Failed,
         "audio route is no longer available",
         {}},
        {"recording route",
         Op::RouteStream{72, false, 64},
         State::Done,
         "Audio stream route changed.",
         {"route_stream 72 65"}},
        {"playback route",
         Op::RoutePlayback{70, 58},
         State::Done,
         "Audio stream route changed.",
         {"route_stream 70 59"}},
        {"playback route of a recording",
         Op::RoutePlayback{72, 58},
         State::Failed,
         "playback stream is no longer available",
         {}},
        {"recording route",
         Op::RouteRecording{72, 64},
         State::Done,
         "Audio stream route changed.",
         {"route_stream 72 65"}},
        {"recording route to an output",
         Op::RouteRecording{72, 48},
         State::Failed,
         "audio input device is no longer available",
         {}},
        {"stream volume",
         Op::SetStreamVolume{70, 0.7},
         State::Done,
         "Audio stream volume changed.",
         {"set_node_volume 70 0.70"}},
        {"stream volume in effect",
         Op::SetStreamVolume{70, 0.5},
         State::Done,
         "Audio stream volume is already 50%.",
         {}},
        {"stream volume of no stream",
         Op::SetStreamVolume{99, 0.5},
         State::Failed,
         "audio stream is no longer available",
         {}},
        {"stream mute",
         Op::SetStreamMuted{71, false},
         State::Done,
         "Audio stream mute changed.",
         {"set_node_mute 71 false"}},
        {"stream muted already", Op::SetStreamMuted{71, true}, State::Done, "Audio stream is already muted.", {}},
        {"profile",
         Op::SetDeviceProfile{40, 3},
         State::Done,
         "Audio device profile changed.",
         {"set_device_profile 40 3"}},
        {"profile in effect",
         Op::SetDeviceProfile{40, 1},
         State::Done,
         "Audio device profile is already Analog Stereo Output.",
         {}},
        {"profile not available",
         Op::SetDeviceProfile{40, 2},
         State::Failed,
         "audio profile is no longer available",
         {}},
        {"profile of no card", Op::SetDeviceProfile{41, 0}, State::Failed, "audio hardware is no longer available", {}},
        {"diagnostics", Op::ToggleDiagnostics{}, State::Done, "Speaker diagnostics shown.", {}},
        {"left speaker",
         Op::TestChannel{true},
         State::Done,
         "Left speaker test started.",
         {"start_channel_test alsa_output.speakers left"}},
        {"right speaker",
         Op::TestChannel{false},
         State::Done,
         "Right speaker test started.",
         {"start_channel_test alsa_output.speakers right"}},
        {"meter",
         Op::ToggleMicrophoneMeter{},
         State::Done,
         "Microphone level test started for eight seconds.",
         {"start_microphone_meter alsa_input.mic 8"}},
    };
    // Each case gets fresh fakes and a fresh model, so calls and state from one case never reach
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced before open() so backends() hands the new model this fresh fake.
        graph_control = std::make_shared<sound_graph::testing::FakeGraphControl>();
        output->set_state({.volume = system_ops::audio::VolumeState{.volume = 0.4F}});
        dispatcher = std::make_shared<system_ops::testing::FakeDispatcher>(
            system_ops::testing::FakeDispatcher::Targets{.audio = output});
        source->set_state(system_ops::audio::VolumeState{.volume = 0.75F});
        default_device = std::make_shared<sound_graph::testing::FakeDefaultDevice>();
        runtime = std::make_shared<sound_graph::testing::FakeAudioRuntime>();
        source = std::make_shared<sound_graph::testing::FakeSourceVolume>();
        // A new document, so values written by the last case's model do not read as user changes.
        doc = page_doc::Document();
        (void)status.publish(OperationStatus::idle());
        // Opening again replaces the model; the old one is destroyed with nothing left running.
        open();
        const std::string key = operations::operation_key(c.operation);
        const OperationStatus answered = run(c.operation);
        EXPECT_EQ(answered.key, key);  // matched by the whole request text, levels as the f64 they were sent as
        EXPECT_EQ(answered.state, c.state);
        EXPECT_EQ(answered.message, c.message);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(requests.get(), std::nullopt);  // taken
    }
}

TEST_F(AudioModelTest, TheSpeakerRowOpensAndClosesByRequest)
{
    open();
    // Shows the speaker row so the channel test can be started from it.
    EXPECT_EQ(run(Op::ToggleDiagnostics{}).message, "Speaker diagnostics shown.");
    EXPECT_EQ(run(Op::TestChannel{true}).message, "Left speaker test started.");
    // A running test puts its own status line on the page, separate from the operation's answer.
    EXPECT_EQ(model->status_line(), "Playing a short left-channel tone…");
    // The second request closes the row (and stops the tone) instead of being lost.
    EXPECT_EQ(run(Op::ToggleDiagnostics{}).message, "Speaker diagnostics hidden.");
    EXPECT_FALSE(model->diagnostics_shown());
    // The first tone the fake runtime started was dropped by the model when the row closed.
    EXPECT_TRUE(runtime->tests()[0]->dropped);
}

// What a backend says of a failed change is said after the handler's sentence in its own words, made safe: in the
// operation's answer and in the page's status line; the control snaps back to the value in force. A tool's
// traceback, with its escapes and controls, gives one clean line.
TEST_F(AudioModelTest, AFailedChangeSaysTheBackendsOwnErrorAndTheControlSnapsBack)
{
    // fail injects an error into one backend. snapped_back checks that the document shows the
    // value still in force.
    struct Case {
        std::string_view name;
        std::function<void(const std::string& error)> fail;
        AudioOperation operation;
        std::string_view answer;  // followed by the error
        std::string_view status;  // the status line, followed by the error
        std::function<void(const page_doc::Document&)> snapped_back;
    };
    // The failure keeps volume 0.4, the value the control must snap back to.
    const auto output_fails = [this](const std::string& error) {
        output->set_state({.volume = system_ops::audio::VolumeState{.volume = 0.4F}, .failure = error});
    };
    // The answer prefix and the status-line prefix can differ, e.g. "Output volume could not be
    // changed: " against "Volume could not be changed: ".
    const Case cases[] = {
        {"output volume", output_fails, Op::SetOutputVolume{0.9},
         "Output volume could not be changed: ", "Volume could not be changed: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_f64(d, volume_key), static_cast<double>(0.4F)); }},
        {"mute", output_fails, Op::SetOutputMuted{true},
         "Output mute could not be changed: ", "Mute could not be changed: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_bool(d, muted_key), false); }},
        {"input level", [this](const std::string& error) { source->set_failure(error); }, Op::SetInputVolume{0.2},
         "Input level could not be changed: ", "Input level could not be changed: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_f64(d, input_volume_key), 0.75); }},
        {"output device", [this](const std::string& error) { default_device->set_failure(error); },
         Op::SelectOutput{58}, "Output device could not be changed: ", "Output device could not be changed: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_text(d, output_device_key), "Speakers"); }},
        {"input device", [this](const std::string& error) { default_device->set_failure(error); }, Op::SelectInput{64},
         "Input device could not be changed: ", "Input device could not be changed: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_text(d, input_device_key), "Microphone"); }},
        {"stream route", [this](const std::string& error) { graph_control->set_failure(error); },
         Op::RouteStream{70, true, 58},
         "Audio stream route could not be changed: ", "Audio stream route could not be changed: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_text(d, stream_sink_id(70)), "Default"); }},
        {"stream volume", [this](const std::string& error) { graph_control->set_failure(error); },
         Op::SetStreamVolume{70, 0.2},
         "Audio stream volume could not be changed: ", "Audio stream volume could not be changed: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_f64(d, stream_volume_id(70)), 0.5); }},
        {"stream mute", [this](const std::string& error) { graph_control->set_failure(error); },
         Op::SetStreamMuted{70, true},
         "Audio stream mute could not be changed: ", "Audio stream mute could not be changed: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_bool(d, stream_muted_id(70)), false); }},
        {"device profile", [this](const std::string& error) { graph_control->set_failure(error); },
         Op::SetDeviceProfile{40, 3},
         "Audio device profile could not be changed: ", "Device profile could not be changed: ",
         [](const page_doc::Document& d) {
             // The profile in force, index 1, stays shown after the change to 3 fails.
             EXPECT_EQ(page_doc::doc_text(d, device_profile_id(40)), "Analog Stereo Output");
         }},
        {"speaker test", [this](const std::string& error) { runtime->set_failures({.channel_test = error}); },
         Op::TestChannel{false}, "Could not test the right speaker: ", "Could not test the right speaker: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_bool(d, test_right_key), false); }},
        {"microphone meter", [this](const std::string& error) { runtime->set_failures({.meter = error}); },
         Op::ToggleMicrophoneMeter{}, "Could not test the microphone: ", "Could not test the microphone: ",
         [](const page_doc::Document& d) { EXPECT_EQ(page_doc::doc_bool(d, mic_test_key), false); }},
    };
    // Each pair is a raw backend error and the line shown for it. In the second, escape sequences
    // and the direction-override mark vanish. The line break and tab become spaces, a CR LF pair
    // gives one space, the trailing break is dropped, and other spaces stay.
    const std::pair<std::string, std::string> errors[] = {
        {"Object not found", "Object not found"},
        {"Traceback (most recent call last):\n  File \"wpctl\", line 1\r\n\x1b[31mObject not found\x1b[0m\u202e\t(2)\n",
         "Traceback (most recent call last):   File \"wpctl\", line 1 Object not found (2)"},
    };
    // Every failing change is tried with both the plain and the multi-line error.
    for (const Case& c : cases) {
        for (const auto& [raw, shown] : errors) {
            SCOPED_TRACE(fmt::format("{}: {}", c.name, shown));
            // Even the output is rebuilt, since output_fails changes its state.
            output = std::make_shared<system_ops::testing::FakeAudio>(
                system_ops::testing::FakeAudio::State{.volume = system_ops::audio::VolumeState{.volume = 0.4F}});
            dispatcher = std::make_shared<system_ops::testing::FakeDispatcher>(
                system_ops::testing::FakeDispatcher::Targets{.audio = output});
            source = std::make_shared<sound_graph::testing::FakeSourceVolume>();
            default_device = std::make_shared<sound_graph::testing::FakeDefaultDevice>();
            graph_control = std::make_shared<sound_graph::testing::FakeGraphControl>();
            runtime = std::make_shared<sound_graph::testing::FakeAudioRuntime>();
            doc = page_doc::Document();
            (void)status.publish(OperationStatus::idle());
            open();
            // The failure is injected after open(), so loading still succeeds and only the change
            // fails.
            c.fail(raw);
            const OperationStatus answered = run(c.operation);
            // The failed answer is the handler's prefix followed by the sanitized error.
            EXPECT_EQ(answered,
                      OperationStatus::failed(operations::operation_key(c.operation), std::string(c.answer) + shown));
            EXPECT_EQ(model->status_line(), std::string(c.status) + shown);
            // Reads the model's own document, which holds the restored value.
            c.snapped_back(model->document());
            // A failure marks the layout dirty so the page redraws the snapped-back control.
            EXPECT_TRUE(model->take_structure_dirty());
        }
    }
    // No failed output or input selection wrote a device to the settings file.
    EXPECT_EQ(prefs::load_settings_file().audio.output_device, std::nullopt) << "no device change was remembered";

    // A retry after the failure goes through.
    open();
    // Set after open() so that only the change fails.
    output->set_state({.volume = system_ops::audio::VolumeState{.volume = 0.4F}, .failure = "Object not found"});
    EXPECT_EQ(run(Op::SetOutputVolume{0.9}).state, State::Failed);
    output->set_state({.volume = system_ops::audio::VolumeState{.volume = 0.4F}});
    // Once the backend recovers, the same request succeeds; the earlier failure left no state
    // behind.
    EXPECT_EQ(run(Op::SetOutputVolume{0.9}).message, "Output volume set to 90%.");
}

TEST_F(AudioModelTest, TheSpeakerTestNeedsAStereoDefaultOutputAndTheMeterAMicrophone)
{
    // A mono default sink and no sources exercise both refusals.
    auto graph = sample_graph();
    graph.sinks[0].channels = 1;
    graph.sources.clear();
    graph.recording_streams.clear();
    // Set before open(), so the first reading already lacks stereo and a microphone.
    enumerator->set_graph(graph);
    open();
    EXPECT_EQ(run(Op::TestChannel{true}).message,
              "Could not test the left speaker: Speaker test requires a stereo PipeWire sink");
    EXPECT_EQ(model->status_line(), "Could not test the left speaker: Speaker test requires a stereo PipeWire sink");
    EXPECT_EQ(run(Op::ToggleMicrophoneMeter{}).message,
              "Could not test the microphone: No PipeWire microphone is available");
    // A refused test or meter never reaches the runtime.
    EXPECT_THAT(runtime->calls(), IsEmpty());
}

TEST_F(AudioModelTest, BalanceAndMonoSayWhetherAnythingAppliesThem)
{
    // Capabilities without balance or mono: the preference is saved but nothing in the session
    // applies it.
    runtime = std::make_shared<sound_graph::testing::FakeAudioRuntime>(
        sg::AudioCapabilities{.channel_test = true, .microphone_meter = true});
    open();
    EXPECT_EQ(run(Op::SetBalance{0.25}).message,
              "Output balance preference saved (25%); this session does not apply balance.");
    EXPECT_EQ(run(Op::SetMono{true}).message,
              "Mono output preference saved (on); this session does not apply mono output.");
    EXPECT_EQ(model->status_line(), "Mono output preference saved (on); this session does not apply mono output.");
    EXPECT_THAT(runtime->calls(), IsEmpty());
    const auto saved = prefs::load_settings_file().audio;
    // Saved even though the session did not apply it.
    EXPECT_EQ(saved.balance, 0.25F);
    EXPECT_TRUE(saved.mono_output);

    // A runtime that applies them, and one that fails to.
    runtime = std::make_shared<sound_graph::testing::FakeAudioRuntime>();
    // Reopened with the saved preferences, so mono starts on and turning it off is a real change.
    open(prefs::load_settings_file().audio);
    EXPECT_EQ(run(Op::SetMono{false}).message, "Mono output disabled.");
    // The status line explains the effect rather than repeating the answer.
    EXPECT_EQ(model->status_line(), "Mono output is off; the physical output is restored.");
    // Only the balance application fails; saving still works.
    runtime->set_failures({.balance = "the compositor refused"});
    const auto failed = run(Op::SetBalance{0.75});
    EXPECT_EQ(failed.state, State::Failed);
    EXPECT_EQ(failed.message, "Output balance was saved but could not be applied: the compositor refused");
    // Applying failed after the save, so the new balance stays in the file. A failed save, by
    // contrast, keeps the old preference.
    EXPECT_EQ(prefs::load_settings_file().audio.balance, 0.75F);
}

// The settings file is written on the worker, never on the page's thread: the operation is answered, and the balance
// in force changes, once the save has ended there.
TEST_F(AudioModelTest, TheBalanceIsSavedOnTheWorker)
{
    ManualExecutor worker;
    // open() syncs twice with the worker holding the read, so the model is not loaded yet.
    open({}, true, worker.executor());
    // Runs the read, and the following sync collects it.
    worker.run_all();
    sync();
    const AudioOperation balance{Op::SetBalance{0.75}};
    // The save is queued on the worker, so the operation stays running.
    EXPECT_EQ(run(balance).state, State::Running);
    EXPECT_EQ(worker.waiting(), 1U);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "vorn" / "settings.json")) << "nothing written on this thread";
    // The balance in force changes only after the save ends.
    EXPECT_EQ(model->balance(), 0.5);
    sync();
    EXPECT_EQ(status.get().state, State::Running) << "a sync while the save runs starts nothing more";
    EXPECT_EQ(worker.waiting(), 1U);

    // The save and the session update are two separate worker jobs, each collected by the sync
    // after it.
    worker.run_all();  // the save
    sync();
    worker.run_all();  // the balance applied to the session
    sync();
    // Done only once both jobs have ended.
    EXPECT_EQ(status.get(), OperationStatus::done(operations::operation_key(balance), "Output balance set to 75%."));
    EXPECT_EQ(model->balance(), 0.75);
    EXPECT_EQ(prefs::load_settings_file().audio.balance, 0.75F);
}

// A save that failed answers the store's own error, made safe, and leaves the preference as it was, applying
// nothing that could not be kept.
TEST_F(AudioModelTest, AFailedSaveSaysTheStoresErrorAndLeavesThePreferenceAsItWas)
{
    // The second folder name carries a line break, an escape sequence and direction marks. The
    // sentence shows it with the break as a space and the rest removed.
    const struct {
        std::string folder;  // the configuration folder below the home
        std::string shown;   // as the sentence names it
    } folders[] = {
        {"plain", (home.path() / "plain").string()},
        {"line\nbreak\x1b[31m\u202e here\u202c", (home.path() / "line break here").string()},
    };
    const struct {
        AudioOperation operation;
        std::function<void(const AudioModel&)> as_it_was;
    } changes[] = {
        {Op::SetBalance{0.9},
         [](const AudioModel& m) {
             EXPECT_EQ(page_doc::doc_f64(m.document(), balance_key), 0.5);
             EXPECT_EQ(m.balance(), 0.5);
         }},
        {Op::SetMono{true},
         [](const AudioModel& m) {
             EXPECT_EQ(page_doc::doc_bool(m.document(), mono_key), false);
             EXPECT_FALSE(m.mono());
         }},
    };
    for (const auto& folder : folders) {
        // The settings folder cannot be made: a file is in its place.
        const std::filesystem::path config = home.path() / folder.folder;
        // A file named vorn takes the place where the settings folder would be made, so creating
        // it fails.
        std::filesystem::create_directories(config);
        test_support::write_file(config / "vorn", "not a folder");
        // Points the configuration home at this folder for this loop pass only.
        const page_workers::testing::ScopedEnvironment env({{"XDG_CONFIG_HOME", config.string()}});
        for (const auto& change : changes) {
            SCOPED_TRACE(operations::operation_key(change.operation) + " in " + folder.shown);
            doc = page_doc::Document();
            // Each change opens a fresh model under the blocked folder.
            open();
            const auto answered = run(change.operation);
            // The answer is the audio prefix followed by the store's sanitized error about the
            // folder.
            EXPECT_EQ(answered, OperationStatus::failed(operations::operation_key(change.operation),
                                                        "Audio preference could not be saved: could not create " +
                                                            folder.shown + "/vorn: Not a directory"));
            change.as_it_was(*model);
            // A failed save applies nothing to the session.
            EXPECT_THAT(runtime->calls(), IsEmpty());  // nothing applied that could not be kept
        }
        // The model goes before the environment is restored and the next folder is set up.
        model.reset();
    }
}

TEST_F(AudioModelTest, AnAnswerArrivesInALaterSync)
{
    ManualExecutor worker;
    model = std::make_unique<AudioModel>(backends(), worker.executor(), prefs::AudioPrefs{});
    model->share_operation_requests(requests);
    model->share_operation_status(status);
    // With a ManualExecutor, loading takes a sync, a run_all and another sync.
    sync();
    worker.run_all();
    sync();
    const std::string key = operations::operation_key(Op(Op::SetOutputVolume{0.6}));
    EXPECT_EQ(run(Op::SetOutputVolume{0.6}), OperationStatus::running(key));  // the call waits on the worker
    EXPECT_THAT(calls(), IsEmpty());
    sync();
    EXPECT_EQ(worker.waiting(), 1U);  // asked once, not again in every sync
    // Runs the queued volume change; the next sync answers it.
    worker.run_all();
    sync();
    EXPECT_EQ(status.get(), OperationStatus::done(key, "Output volume set to 60%."));
    // The backend call happens on the worker, so it only appears after run_all().
    EXPECT_THAT(calls(), ElementsAre("set_volume 60"));

    // A page closed while its change is on the worker does not leave the request running.
    (void)run(Op::SetOutputMuted{true});
    // Destroying the model answers the pending request as failed.
    model.reset();
    EXPECT_EQ(status.get(), OperationStatus::failed(operations::operation_key(Op(Op::SetOutputMuted{true})),
                                                    "The Sound page closed before the change was confirmed."));
    worker.run_all();  // the call itself may still finish; nobody is left to answer
}

TEST_F(AudioModelTest, WithTheStatusCellOnlyTheRunningOperationChangesAnything)
{
    // Unattached first, then given only the status cell, so requests never reach it.
    open({}, false);
    model->share_operation_status(status);
    // A document change with no running operation for it is not acted on.
    doc.put_f64(volume_key, 0.9);
    sync();
    EXPECT_THAT(calls(), IsEmpty());  // no audio operation runs

    // An operation for another change runs: that change is made, the stray volume is put back.
    const std::string key = operations::operation_key(Op(Op::SetOutputMuted{true}));
    (void)status.publish(OperationStatus::running(key));
    doc.put_bool(muted_key, true);
    sync();
    EXPECT_THAT(calls(), ElementsAre("set_mute true"));
    // The volume change made without an operation is put back to the value in force, 0.4.
    EXPECT_EQ(page_doc::doc_f64(doc, volume_key), static_cast<double>(0.4F));
    // The model answers the running operation in the status cell it was given.
    EXPECT_EQ(status.get(), OperationStatus::done(key, "Output muted."));
}

TEST_F(AudioModelTest, OnItsOwnThePageActsOnEveryDocumentChange)
{
    open({}, false);
    // Without cells, each document change is applied as soon as the sync sees it.
    doc.put_f64(volume_key, 0.7);
    sync();
    doc.put_f64(volume_key, 0.7004);  // within the tolerance: no second change
    sync();
    // The numbered label picks sink 60 out of the two headsets with the same name.
    doc.put_str(output_device_key, "WH-1000XM4 (2)");
    doc.put_str(input_device_key, "Nobody's microphone");  // no such device: ignored
    // Routing to sink 58 sends its routing number, 59.
    doc.put_str(stream_sink_id(70), "WH-1000XM4");
    doc.put_bool(stream_muted_id(70), true);
    doc.put_str(device_profile_id(40), "Digital Stereo (HDMI) Output");  // not available: ignored
    doc.put_bool(advanced_key, true);
    sync();
    // The unknown microphone and the unavailable profile produce no calls. The order follows
    // calls()' grouping by backend.
    EXPECT_THAT(calls(), ElementsAre("set_volume 70", "set_default 60", "route_stream 70 59", "set_node_mute 70 true"));
    EXPECT_TRUE(model->diagnostics_shown());
    EXPECT_EQ(page_doc::doc_bool(doc, advanced_key), false);  // a trigger is consumed
    // Plain changes leave no status line.
    EXPECT_EQ(model->status_line(), std::nullopt);
    // A device chosen through the document is remembered by node name, as an operation choice is.
    EXPECT_EQ(prefs::load_settings_file().audio.output_device, "bluez_output.b");

    // Closing the speaker row stops a running test.
    doc.put_bool(test_left_key, true);
    sync();
    // The left test started once, through the document trigger.
    ASSERT_EQ(runtime->tests().size(), 1U);
    EXPECT_EQ(model->status_line(), "Playing a short left-channel tone…");
    // The advanced trigger toggles, so a second press hides the row.
    doc.put_bool(advanced_key, true);
    sync();
    EXPECT_FALSE(model->diagnostics_shown());
    EXPECT_TRUE(runtime->tests()[0]->dropped);
}

TEST_F(AudioModelTest, TestsAndMeterEndWithANotice)
{
    open({}, false);
    // Both triggers in one sync start one test and one meter.
    doc.put_bool(test_right_key, true);
    doc.put_bool(mic_test_key, true);
    sync();
    ASSERT_EQ(runtime->tests().size(), 1U);
    ASSERT_EQ(runtime->meters().size(), 1U);
    EXPECT_TRUE(model->speaker_test_running());
    EXPECT_TRUE(model->meter_running());
    (void)model->take_structure_dirty();

    const auto meter = runtime->meters()[0];
    meter->level = 0.01F;  // a small flicker is not worth a new layout
    sync();
    EXPECT_FALSE(model->take_structure_dirty());
    // A larger change in level marks the layout dirty and is published through meter_level().
    meter->level = 0.125F;
    sync();
    EXPECT_TRUE(model->take_structure_dirty());
    EXPECT_EQ(model->meter_level(), 0.125F);

    // The fake reports the test as ended; the next sync notices and says so.
    runtime->tests()[0]->running = false;
    sync();
    EXPECT_FALSE(model->speaker_test_running());
    EXPECT_EQ(model->status_line(), "Speaker test finished.");
    // The meter's end gets its own notice, which replaces the speaker-test line.
    meter->running = false;
    sync();
    EXPECT_FALSE(model->meter_running());
    EXPECT_EQ(model->status_line(), "Microphone test finished; no audio was saved.");

    // Pressed again while it runs, the meter stops.
    doc.put_bool(mic_test_key, true);
    sync();
    doc.put_bool(mic_test_key, true);
    sync();
    EXPECT_TRUE(runtime->meters()[1]->dropped);
    // A stopped meter gets a different notice than one that finished.
    EXPECT_EQ(model->status_line(), "Microphone test stopped; no audio was saved.");
}

TEST_F(AudioModelTest, TheGraphIsReadAgainEveryOneAndAHalfSeconds)
{
    open({}, false);
    doc.put_bool(test_left_key, true);
    doc.put_bool(mic_test_key, true);
    // Starts both a speaker test and a meter before the re-reads.
    sync();
    (void)model->take_structure_dirty();

    // A volume that changed elsewhere is no new topology.
    auto graph = sample_graph();
    // Only a stream volume differs from the reading in force.
    graph.playback_streams[0].volume = 0.9F;
    enumerator->set_graph(graph);
    // A full 1.5 s since the last reading, so the graph is read again.
    sync(1500ms);
    // A volume change alone keeps the layout and leaves the running test alone.
    EXPECT_FALSE(model->take_structure_dirty());
    EXPECT_TRUE(model->speaker_test_running());

    // A new stream is.
    graph.playback_streams.push_back({.id = 73, .target = 58, .volume = 0.3F, .application_name = "Game"});
    graph.playback_streams.erase(graph.playback_streams.begin());  // the browser went away
    enumerator->set_graph(graph);
    // The clock is at 2.5 s, only a second after the last reading at 1.5 s.
    sync(1000ms);
    EXPECT_EQ(model->graph().stream_by_id(73), nullptr);  // not yet: a second has passed
    // At 3 s, 1.5 s have passed again, so the new stream appears.
    sync(500ms);
    ASSERT_NE(model->graph().stream_by_id(73), nullptr);
    EXPECT_TRUE(model->take_structure_dirty());
    EXPECT_EQ(page_doc::doc_text(doc, stream_sink_id(73)), "WH-1000XM4");
    EXPECT_EQ(page_doc::doc_f64(doc, stream_volume_id(73)), static_cast<double>(0.3F));
    // The test and the meter end without a notice.
    EXPECT_FALSE(model->speaker_test_running());
    EXPECT_FALSE(model->meter_running());
    EXPECT_TRUE(runtime->tests()[0]->dropped);
    EXPECT_TRUE(runtime->meters()[0]->dropped);
    // Dropping the test and meter leaves the status line they set.
    EXPECT_EQ(model->status_line(), "Microphone level test started for eight seconds.");

    // A graph that cannot be read leaves the last one in place.
    enumerator->set_graph(std::unexpected(std::string("PipeWire is not running")));
    sync(1500ms);
    EXPECT_NE(model->graph().stream_by_id(73), nullptr);
}

TEST_F(AudioModelTest, APreferredDeviceIsRestoredWhenItAppearsNotWhenThePageOpens)
{
    // The preferred headset is there, but the user has chosen the speakers since: opening the page keeps that.
    open({.output_device = "bluez_output.b"}, false);
    EXPECT_THAT(calls(), IsEmpty());

    // The headset goes and comes back: it is the default again.
    auto graph = sample_graph();
    // Removes the second headset and the stream pinned to it.
    graph.sinks.pop_back();
    graph.playback_streams.pop_back();
    enumerator->set_graph(graph);
    // Read without the headset; the preference asks for nothing.
    sync(1500ms);
    EXPECT_THAT(calls(), IsEmpty());
    enumerator->set_graph(sample_graph());
    // The preferred node returns, and the model makes it the default through graph control.
    sync(1500ms);
    // This default goes through graph control, hence set_default_sink rather than the
    // default-device backend's set_default.
    EXPECT_THAT(calls(), ElementsAre("set_default_sink 60"));
    EXPECT_EQ(model->choices().default_output()->id, 60U);
    EXPECT_EQ(page_doc::doc_text(doc, output_device_key), "WH-1000XM4 (2)");

    // A file written before node names were kept names the device by what it is called, when that is unique.
    graph_control = std::make_shared<sound_graph::testing::FakeGraphControl>();
    graph = sample_graph();
    // The USB mic is absent when the page opens, so opening cannot restore it.
    graph.sources.pop_back();
    enumerator->set_graph(graph);
    // The preference holds a display name, not a node name; it resolves because only one source
    // has it.
    open({.input_device = "USB Mic"}, false);
    enumerator->set_graph(sample_graph());
    sync(1500ms);
    // Restored through graph control as the default source.
    EXPECT_THAT(graph_control->calls(), ElementsAre("set_default_source 64"));
}

TEST_F(AudioModelTest, WithoutAGraphTheDevicesComeFromWpctlStatus)
{
    // An empty graph leaves the device choices to the default-device backend.
    enumerator->set_graph(sg::AudioGraph{});
    default_device->set_devices(
        sg::DeviceChoices{.outputs = {{.name = "Speakers", .id = 48, .is_default = true}, {.name = "HDMI", .id = 52}}});
    open({}, false);
    // Both devices come from that backend's list.
    ASSERT_EQ(model->choices().outputs.size(), 2U);
    EXPECT_EQ(page_doc::doc_text(doc, output_device_key), "Speakers");
    doc.put_str(output_device_key, "HDMI");
    sync();
    // The choice goes to the default-device backend by its id, 52.
    EXPECT_THAT(calls(), ElementsAre("set_default 52"));
}

TEST_F(AudioModelTest, SoundCardProfilesFromARecordedGraph)
{
    // Profiles need sound hardware: the graph is a recorded pw-dump, the changes go to a fake wpctl.
    std::ifstream in(test_buses::source_dir() / "platform/sound_graph/testdata/pw-dump.json");
    // Reads the whole recorded dump into one string.
    const std::string recorded{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The machine as pw-dump reads it again after a change: the card's active profile follows set-profile.
    auto dump = std::make_shared<std::string>(recorded);
    // A fake command runner standing in for pw-dump and wpctl.
    auto runner = std::make_shared<FakeRunner>([dump](const cmd_runner::Command& command) {
        if (command.program == "pw-dump") {
            return FakeRunner::exited(0, *dump);
        }
        // Rewrites the first active-profile entry from index 1 to 3 in the dump text, as the card
        // would report after the change.
        if (command.args == std::vector<std::string>{"set-profile", "40", "3"}) {
            const std::string active = "\"Profile\": [\n          { \"index\": 1,";
            if (const auto at = dump->find(active); at != std::string::npos) {
                dump->replace(at, active.size(), "\"Profile\": [\n          { \"index\": 3,");
            }
        }
        // inspect answers Node for id 48 and Device for any other id.
        if (command.args.size() == 2 && command.args[0] == "inspect") {
            return FakeRunner::exited(0, fmt::format("id {}, type PipeWire:Interface:{}\n", command.args[1],
                                                     command.args[1] == "48" ? "Node" : "Device"));
        }
        // Any other command succeeds with no output.
        return FakeRunner::exited(0);
    });
    auto recorded_backends = backends();
    // The real pw-dump enumerator and wpctl graph control run over the fake runner.
    recorded_backends.enumerator = std::make_shared<sg::PwDumpEnumerator>(runner);
    recorded_backends.graph_control = std::make_shared<sg::WpctlGraphControl>(runner);
    model = std::make_unique<AudioModel>(recorded_backends, page_workers::testing::run_here(), prefs::AudioPrefs{});
    model->share_operation_requests(requests);
    model->share_operation_status(status);
    // Two syncs: the first reads the dump, the second seeds the document.
    sync();
    sync();
    ASSERT_TRUE(model->loaded());
    EXPECT_EQ(page_doc::doc_text(model->document(), device_profile_id(40)), "Analog Stereo Duplex");
    EXPECT_THAT(model->profile_choices(*model->graph().device_by_id(40)),
                ElementsAre(ProfileChoice{"Off", 0}, ProfileChoice{"Analog Stereo Duplex", 1},
                            ProfileChoice{"Analog Stereo Output", 3}));  // HDMI is unplugged

    EXPECT_EQ(run(Op::SetDeviceProfile{40, 3}).message, "Audio device profile changed.");
    EXPECT_EQ(model->graph().device_by_id(40)->active_profile, 3U);
    // Index 2 is not available, so the request fails and sends nothing.
    EXPECT_EQ(run(Op::SetDeviceProfile{40, 2}).message, "audio profile is no longer available");
    // Device 42 had no active profile, so any available index is a change.
    EXPECT_EQ(run(Op::SetDeviceProfile{42, 1}).message, "Audio device profile changed.");  // had none active
    std::vector<std::string> wpctl;
    // Keeps only wpctl commands and drops the pw-dump reads.
    for (const auto& command : runner->calls()) {
        if (command.program == "wpctl") {
            wpctl.push_back(fmt::format("{}", fmt::join(command.args, " ")));
        }
    }
    // Each profile change is preceded by an inspect of that id, and the refused request sent
    // neither.
    EXPECT_THAT(wpctl, ElementsAre("inspect 40", "set-profile 40 3", "inspect 42", "set-profile 42 1"));
}

}  // namespace
}  // namespace settings::panes::audio
