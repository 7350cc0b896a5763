// The Sound page's model over a graph that tells of its changes: the graph is taken as told, with no timer; when
// following cannot start or stops, the graph is read again only after each change the page makes.
#include "panes/audio/audio_model.hpp"

#include "page_workers/testing/manual_threads.hpp"

#include "sound_graph/testing/fakes.hpp"
#include "sound_graph/testing/followed_graph.hpp"
#include "system_ops/testing/fake_audio.hpp"
#include "test_support/temp_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace settings::panes::audio {
namespace {

using namespace std::chrono_literals;
using sound_graph::testing::FakeFollowedGraph;

// Speakers (the default) and a microphone, a browser playing.
sg::AudioGraph speakers_and_browser()
{
    sg::AudioGraph graph;
    graph.sinks = {{.node_name = "alsa_output.speakers", .display_name = "Speakers", .channels = 2, .id = 48,
                    .routing_number = 49, .is_default = true}};
    graph.sources = {{.node_name = "alsa_input.mic", .display_name = "Microphone", .channels = 1, .id = 50,
                      .routing_number = 51, .is_default = true}};
    graph.playback_streams = {{.id = 70, .target = 48, .volume = 0.5F, .playback = true, .application_name = "Firefox"}};
    return graph;
}

// The same with a game playing too.
sg::AudioGraph with_a_game()
{
    sg::AudioGraph graph = speakers_and_browser();
    graph.playback_streams.push_back({.id = 73, .target = 48, .volume = 0.3F, .application_name = "Game"});
    return graph;
}

class FollowedSoundGraphTest : public ::testing::Test {
protected:
    void open()
    {
        model = std::make_unique<AudioModel>(
            AudioBackends{.output = output,
                          .source_volume = std::make_shared<sound_graph::testing::FakeSourceVolume>(),
                          .default_device = std::make_shared<sound_graph::testing::FakeDefaultDevice>(),
                          .graph_control = graph_control,
                          .enumerator = graph,
                          .runtime = std::make_shared<sound_graph::testing::FakeAudioRuntime>()},
            page_workers::testing::run_here(), prefs::AudioPrefs{});
        sync();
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
    std::shared_ptr<sound_graph::testing::FakeGraphControl> graph_control = std::make_shared<sound_graph::testing::FakeGraphControl>();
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

}  // namespace
}  // namespace settings::panes::audio
