// The Sound page with fake backends and a busy graph (two outputs, two inputs, a sound card with profiles, two
// applications playing and one recording): a frame of the open page (sync, layout, draw), and the first frames,
// which read the graph and build the view.
#include "panes/audio/audio_pane.hpp"

#include "actions/catalogue/platform.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "sound_graph/testing/fakes.hpp"
#include "system_ops/testing/fake_audio.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"
#include "vorn_ui/headless.hpp"

#include <benchmark/benchmark.h>

namespace settings::panes::audio {
namespace {

// The graph the fake enumerator hands the model: it has enough of every kind that each card of the
// page gets rows to lay out and draw.
sg::AudioGraph busy_graph()
{
    sg::AudioGraph graph;
    // The speakers and microphone both carry device_id 40, the sound card below; the headset alone
    // carries a codec.
    graph.sinks = {{.node_name = "alsa_output.speakers",
                    .display_name = "Speakers",
                    .channels = 2,
                    .id = 48,
                    .device_id = 40,
                    .routing_number = 49,
                    .is_default = true},
                   {.node_name = "bluez_output.headset",
                    .display_name = "WH-1000XM4",
                    .codec = "aac",
                    .channels = 2,
                    .id = 58,
                    .routing_number = 59}};
    graph.sources = {
        {.node_name = "alsa_input.mic",
         .display_name = "Microphone",
         .channels = 1,
         .id = 50,
         .device_id = 40,
         .routing_number = 51,
         .is_default = true},
        {.node_name = "usb_mic", .display_name = "USB Mic", .channels = 1, .id = 64, .routing_number = 65}};
    // Stream 70 targets the speakers (48), 71 the headset (58) and is muted, and recording stream
    // 72 targets the microphone (50); only 70 has a media name as well as an application name.
    graph.playback_streams = {{.id = 70,
                               .target = 48,
                               .volume = 0.5F,
                               .playback = true,
                               .application_name = "Firefox",
                               .media_name = "Radio"},
                              {.id = 71, .target = 58, .muted = true, .playback = true, .application_name = "Music"}};
    graph.recording_streams = {{.id = 72, .target = 50, .playback = false, .application_name = "Recorder"}};
    // Three available profiles with index 1 active give the card a choice, so a profile control is
    // built for it.
    graph.devices = {{.id = 40,
                      .display_name = "Built-in Audio",
                      .profiles = {{"off", "Off", 0, true},
                                   {"output:analog-stereo", "Analog Stereo Output", 1, true},
                                   {"pro-audio", "Pro Audio", 3, true}},
                      .active_profile = 1}};
    return graph;
}

// The ScopedPlatform is declared first, so it is in place before any backend is made and lasts as
// long as the fakes.
struct Fakes {
    actions::catalogue::ScopedPlatform platform{std::make_shared<actions::catalogue::testing::FakePlatform>()};
    std::shared_ptr<system_ops::testing::FakeAudio> output = std::make_shared<system_ops::testing::FakeAudio>();

    AudioBackends backends() const
    {
        // The dispatcher is aimed at the same FakeAudio as the output, so volume and mute changes
        // made through it land on the output the page reads.
        return {.output = output,
                .dispatcher = std::make_shared<system_ops::testing::FakeDispatcher>(
                    system_ops::testing::FakeDispatcher::Targets{.audio = output}),
                .source_volume = std::make_shared<sound_graph::testing::FakeSourceVolume>(),
                .default_device = std::make_shared<sound_graph::testing::FakeDefaultDevice>(),
                .graph_control = std::make_shared<sound_graph::testing::FakeGraphControl>(),
                .enumerator = std::make_shared<sound_graph::testing::FakeAudioEnumerator>(busy_graph()),
                .runtime = std::make_shared<sound_graph::testing::FakeAudioRuntime>()};
    }
};

void BM_SoundPageFrame(benchmark::State& state)
{
    const Fakes fakes;
    page_doc::Document doc;
    // run_here runs the worker's jobs on the calling thread, so the graph is read within the frame
    // rather than on another thread.
    AudioPane pane(fakes.backends(), page_workers::testing::run_here(), prefs::AudioPrefs{});
    vorn_ui::HeadlessWindow window(pane, doc, {1280, 2000});
    // The two frames before the timed loop read the graph and build the view, so each iteration
    // measures only a frame of the page already open.
    window.frame();
    window.frame();
    for (auto _ : state) {
        window.frame();
    }
}
BENCHMARK(BM_SoundPageFrame)->Unit(benchmark::kMillisecond);

void BM_SoundPageOpen(benchmark::State& state)
{
    const Fakes fakes;
    // A fresh document and pane on each iteration make every round pay for the first graph read
    // and view build.
    for (auto _ : state) {
        page_doc::Document doc;
        AudioPane pane(fakes.backends(), page_workers::testing::run_here(), prefs::AudioPrefs{});
        vorn_ui::HeadlessWindow window(pane, doc, {1280, 2000});
        window.frame();
        window.frame();
        // Passing the built content to DoNotOptimize stops the compiler from treating the opened
        // page as unused work.
        benchmark::DoNotOptimize(pane.content());
    }
}
BENCHMARK(BM_SoundPageOpen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace settings::panes::audio
