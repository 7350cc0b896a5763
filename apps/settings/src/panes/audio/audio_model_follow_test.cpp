// The Sound page's model over a graph that tells of its changes: the graph is taken as told, with no timer; when
// following cannot start or stops, the graph is read again only after each change the page makes.
#include "panes/audio/audio_model.hpp"

#include "page_workers/testing/manual_threads.hpp"

#include "sound_graph/testing/fakes.hpp"
#include "sound_graph/testing/followed_graph.hpp"
#include "system_ops/testing/fake_audio.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"
#include "test_support/temp_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace settings::panes::audio {
namespace {

using namespace std::chrono_literals;
using sound_graph::testing::FakeFollowedGraph;

// Speakers (the default) and a microphone, a browser playing.
sg::AudioGraph speakers_and_browser()
{
    sg::AudioGraph graph;
    graph.sinks = {{.node_name = "alsa_output.speakers",
                    .display_name = "Speakers",
                    .channels = 2,
                    .id = 48,
                    .routing_number = 49,
                    .is_default = true}};
    graph.sources = {{.node_name = "alsa_input.mic",
                      .display_name = "Microphone",
                      .channels = 1,
                      .id = 50,
                      .routing_number = 51,
                      .is_default = true}};
    graph.playback_streams = {
        {.id = 70, .target = 48, .volume = 0.5F, .playback = true, .application_name = "Firefox"}};
    return graph;
}

// The same with a game playing too.
sg::AudioGraph with_a_game()
{
    sg::AudioGraph graph = speakers_and_browser();
    graph.playback_streams.push_back({.id = 73, .target = 48, .volume = 0.3F, .application_name = "Game"});
    return graph;
}

// Speakers (the default) and a headset, each with its level as PipeWire tells it, and a microphone.
sg::AudioGraph two_outputs(float speakers, float headset, bool speakers_muted = false, float mic = 0.6F)
{
    const auto node = [](std::string name, std::string shown, std::uint32_t id, float level, bool muted) {
        const float gain = level * level * level;
        return sg::AudioNode{.node_name = std::move(name),
                             .display_name = std::move(shown),
                             .channels = 2,
                             .id = id,
                             .routing_number = id + 1,
                             .volume = level,
                             .muted = muted,
                             .channel_volumes = {gain, gain},
                             .positions = {"FL", "FR"}};
    };
    sg::AudioGraph graph;
    graph.sinks = {node("alsa_output.speakers", "Speakers", 48, speakers, speakers_muted),
                   node("bluez_output.headset", "Headset", 52, headset, false)};
    graph.sinks[0].is_default = true;
    graph.sources = {{.node_name = "alsa_input.mic",
                      .display_name = "Microphone",
                      .channels = 1,
                      .id = 50,
                      .routing_number = 51,
                      .is_default = true,
                      .volume = mic}};
    return graph;
}

class FollowedSoundGraphTest : public ::testing::Test {
protected:
    // `run_worker` runs the work the page handed its worker (nothing to do for one that runs it at once).
    void open(
        page_workers::Executor worker = page_workers::testing::run_here(),
        const std::function<void()>& run_worker = [] {})
    {
        model = std::make_unique<AudioModel>(
            AudioBackends{.output = output,
                          .dispatcher = dispatcher,
                          .source_volume = std::make_shared<sound_graph::testing::FakeSourceVolume>(),
                          .default_device = default_device,
                          .graph_control = graph_control,
                          .enumerator = graph,
                          .runtime = runtime},
            std::move(worker), prefs::AudioPrefs{});
        sync();
        run_worker();
        sync();
        ASSERT_TRUE(model->loaded());
    }
    void sync(std::chrono::milliseconds advance = 0ms)
    {
        now += advance;
        model->sync(doc, now);
    }
    [[nodiscard]] bool shows_the_game() const { return model->graph().stream_by_id(73) != nullptr; }

    test_support::ConfigHome home{"vorn-audio-follow"};
    std::shared_ptr<system_ops::testing::FakeAudio> output = std::make_shared<system_ops::testing::FakeAudio>(
        system_ops::testing::FakeAudio::State{.volume = system_ops::audio::VolumeState{.volume = 0.4F}});
    // The page's one route to the output's volume and mute.
    std::shared_ptr<system_ops::testing::FakeDispatcher> dispatcher =
        std::make_shared<system_ops::testing::FakeDispatcher>(
            system_ops::testing::FakeDispatcher::Targets{.audio = output});
    std::shared_ptr<sound_graph::testing::FakeGraphControl> graph_control =
        std::make_shared<sound_graph::testing::FakeGraphControl>();
    std::shared_ptr<sound_graph::testing::FakeAudioRuntime> runtime =
        std::make_shared<sound_graph::testing::FakeAudioRuntime>();
    std::shared_ptr<sound_graph::testing::FakeDefaultDevice> default_device =
        std::make_shared<sound_graph::testing::FakeDefaultDevice>();
    std::shared_ptr<FakeFollowedGraph> graph = std::make_shared<FakeFollowedGraph>(speakers_and_browser());
    AudioModel::Clock::time_point now{};
    page_doc::Document doc;
    std::unique_ptr<AudioModel> model;
};

TEST_F(FollowedSoundGraphTest, TheGraphIsTakenAsItIsToldWithoutATimer)
{
    open();
    EXPECT_EQ(model->graph_updates(), GraphUpdates::Followed);
    EXPECT_EQ(graph->followers(), 1U);
    EXPECT_EQ(model->next_refresh(), std::nullopt) << "nothing to look at on a timer";
    (void)model->take_structure_dirty();

    // A volume changed elsewhere is no new topology: told, but the view stays.
    auto louder = speakers_and_browser();
    louder.playback_streams[0].volume = 0.9F;
    graph->set_graph(louder);
    sync();
    EXPECT_FALSE(model->take_structure_dirty());

    // A new stream is taken at the next sync, however little time has passed.
    graph->set_graph(with_a_game());
    sync();
    EXPECT_TRUE(shows_the_game());
    EXPECT_TRUE(model->take_structure_dirty());
    EXPECT_EQ(page_doc::doc_text(doc, stream_sink_id(73)), "Default");
    EXPECT_EQ(graph->reads(), 1U) << "read once, when the page opened";

    // A change the page makes is told like any other: no reading of its own.
    doc.put_bool(stream_muted_id(70), true);
    sync();
    EXPECT_THAT(graph_control->calls(), ::testing::ElementsAre("set_node_mute 70 true"));
    EXPECT_EQ(graph->reads(), 1U);

    model.reset();
    EXPECT_EQ(graph->followers(), 0U) << "closing the page stops following";
}

TEST_F(FollowedSoundGraphTest, WithoutFollowingTheGraphIsReadAfterEachChangeThePageMakes)
{
    struct Case {
        std::string_view name;
        bool refused;        // following cannot start, or it stops once the page is open
        std::size_t reads;   // readings once the page knows following is gone
    };
    for (const Case c : {Case{"refused", true, 1}, Case{"stopped", false, 2}}) {
        SCOPED_TRACE(c.name);
        graph = std::make_shared<FakeFollowedGraph>(speakers_and_browser());
        graph_control = std::make_shared<sound_graph::testing::FakeGraphControl>();
        doc = page_doc::Document{};
        if (c.refused) {
            graph->refuse_to_follow("pw-dump not found");
        }
        open();
        if (!c.refused) {
            graph->end("pw-dump --monitor: can't connect: Host is down");
            sync();
        }
        EXPECT_EQ(model->graph_updates(), GraphUpdates::OnDemand);
        EXPECT_EQ(graph->followers(), 0U);
        EXPECT_EQ(graph->reads(), c.reads) << "a monitor that stopped may have missed a change: read once at once";

        // No timer: a change elsewhere waits for the page's own next change.
        graph->set_graph(with_a_game());
        EXPECT_EQ(model->next_refresh(), std::nullopt);
        sync(10s);
        EXPECT_FALSE(shows_the_game());
        doc.put_bool(stream_muted_id(70), true);
        sync();
        EXPECT_THAT(graph_control->calls(), ::testing::ElementsAre("set_node_mute 70 true"));
        EXPECT_EQ(graph->reads(), c.reads + 1);
        EXPECT_TRUE(shows_the_game());
    }
}

TEST_F(FollowedSoundGraphTest, TheLevelsShownAreTheDefaultDevicesAsTheGraphTellsThem)
{
    // wpctl's reading says 0.4, the graph the page follows 0.3: the page shows what it follows.
    graph = std::make_shared<FakeFollowedGraph>(two_outputs(0.3F, 0.86F));
    open();
    EXPECT_EQ(page_doc::doc_f64(doc, volume_key), 0.3F);
    EXPECT_EQ(page_doc::doc_f64(doc, input_volume_key), 0.6F);

    // Changes made elsewhere (wpctl set-volume, set-mute, another mixer) show at the next notice.
    graph->set_graph(two_outputs(0.7F, 0.86F));
    sync();
    EXPECT_EQ(page_doc::doc_f64(doc, volume_key), 0.7F);
    EXPECT_EQ(model->output_volume(), 0.7F);
    graph->set_graph(two_outputs(0.7F, 0.86F, true, 0.2F));
    sync();
    EXPECT_EQ(page_doc::doc_bool(doc, muted_key), true);
    EXPECT_EQ(page_doc::doc_f64(doc, input_volume_key), 0.2F);
    EXPECT_TRUE(output->state().volumes_set.empty()) << "what the page was told is not set back";
    EXPECT_TRUE(output->state().mutes_set.empty());

    // The page makes the headset the default: the slider shows the headset's level, not the speakers'.
    doc.put_str(output_device_key, "Headset");
    sync();
    EXPECT_THAT(default_device->defaults_set(), ::testing::ElementsAre(52U));
    EXPECT_EQ(page_doc::doc_f64(doc, volume_key), 0.86F);
    EXPECT_EQ(page_doc::doc_bool(doc, muted_key), false);
    EXPECT_TRUE(output->state().volumes_set.empty());

    // A default chosen elsewhere is followed too.
    auto elsewhere = two_outputs(0.25F, 0.5F);
    graph->set_graph(elsewhere);
    sync();
    EXPECT_EQ(page_doc::doc_text(doc, output_device_key), "Speakers");
    EXPECT_EQ(page_doc::doc_f64(doc, volume_key), 0.25F);

    // So is a balance set elsewhere, read from the channel volumes.
    auto leaning = two_outputs(0.5F, 0.5F);
    leaning.sinks[0].channel_volumes = {0.125F, 0.015625F};
    graph->set_graph(leaning);
    sync();
    EXPECT_NEAR(page_doc::doc_f64(doc, balance_key).value_or(-1.0), 0.25, 1e-6);
    EXPECT_EQ(page_doc::doc_f64(doc, volume_key), 0.5F);

    // A new level keeps that balance: wpctl sets every channel alike, so the balance is set again after it.
    doc.put_f64(volume_key, 0.8);
    sync();
    EXPECT_THAT(output->state().volumes_set, ::testing::ElementsAre(80.0F));
    EXPECT_THAT(runtime->calls(), ::testing::ElementsAre("set_balance 0.25"));
}

TEST_F(FollowedSoundGraphTest, AChangeOnItsWayKeepsItsValueUntilItHasBeenMade)
{
    graph = std::make_shared<FakeFollowedGraph>(two_outputs(0.3F, 0.86F));
    page_workers::testing::ManualExecutor worker;
    open(worker.executor(), [&] { worker.run_all(); });
    ASSERT_EQ(page_doc::doc_f64(doc, volume_key), 0.3F);

    doc.put_f64(volume_key, 0.5);
    sync();
    // Told before the change was made: the control keeps the user's value.
    graph->set_graph(two_outputs(0.9F, 0.86F));
    sync();
    EXPECT_EQ(page_doc::doc_f64(doc, volume_key), 0.5);
    worker.run_all();
    sync();
    EXPECT_THAT(output->state().volumes_set, ::testing::ElementsAre(50.0F));
    EXPECT_EQ(model->output_volume(), 0.5);
    // Its own notice then agrees.
    graph->set_graph(two_outputs(0.5F, 0.86F));
    sync();
    EXPECT_EQ(page_doc::doc_f64(doc, volume_key), 0.5F);
}

}  // namespace
}  // namespace settings::panes::audio
