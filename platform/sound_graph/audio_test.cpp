/*
 * Checks the audio layer against known pw-dump text and fake tools. parse_pw_dump is run on a
 * fixture file and on hand-written arrays to pin down which objects become sinks, sources, streams
 * and devices, and how malformed or removed objects are handled. MonitoredGraph is fed one printed
 * array per step, and the graph it answers is compared after each step. PwDumpEnumerator and
 * WpctlGraphControl run under FakeTools, whose scripted pw-dump, wpctl and pw-metadata answers fix
 * the exact command lines expected. The FakeAudioEnumerator and FakeGraphControl fakes are swapped
 * in through ScopedCurrent to show that the free functions reach them.
 */
#include "sound_graph/audio.hpp"

#include "sound_graph/testing/fakes.hpp"
#include "sound_graph/testing/followed_graph.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/source_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace sound_graph::audio {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::IsEmpty;
using ::testing::Optional;

// The fixture lives in the source tree, not the build tree, so it is found through source_dir.
std::filesystem::path fixture() { return test_buses::source_dir() / "platform/sound_graph/testdata/pw-dump.json"; }

// Reads the whole fixture into a string; a missing file gives an empty string, which parse_pw_dump
// rejects as unreadable JSON, so the first test then fails on that message.
std::string fixture_text()
{
    std::ifstream in(fixture());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PwDumpTest, NodesStreamsAndDevicesOfARealGraph)
{
    const auto graph = parse_pw_dump(fixture_text());
    ASSERT_TRUE(graph.has_value()) << graph.error();

    // Order matters: ElementsAre expects the sinks in the order the dump lists them. The level 0.4
    // linear becomes cbrt(0.4) ≈ 0.737 on wpctl's scale. The second sink reports no Props, so it
    // has no volume and no channel gains, and is not the default.
    EXPECT_THAT(graph->sinks,
                ElementsAre(AudioNode{.node_name = "alsa_output.pci-0000_00_1f.3.analog-stereo",
                                      .display_name = "Built-in Audio Analog Stereo",
                                      .channels = 2,
                                      .id = 48,
                                      .device_id = 40,
                                      .routing_number = 49,
                                      .is_default = true,
                                      // Its level, wpctl's cube root of the linear channel gain; positions from
                                      // audio.position where Props has no channel map.
                                      .volume = static_cast<float>(std::cbrt(static_cast<double>(0.4F))),
                                      .channel_volumes = {0.4F, 0.4F},
                                      .positions = {"FL", "FR"}},
                            AudioNode{.node_name = "bluez_output.00_1B_66_AA_BB_CC.1",
                                      .display_name = "WH-1000XM4",
                                      .codec = "aac",
                                      .channels = 2,
                                      .id = 58,
                                      .device_id = 42,
                                      .routing_number = 59}));
    // The virtual mic belongs to no card, so device_id is absent and channels stays 0; its display
    // name equals its node name in this dump.
    EXPECT_THAT(graph->sources, ElementsAre(AudioNode{.node_name = "alsa_input.pci-0000_00_1f.3.analog-stereo",
                                                      .display_name = "Built-in Audio Analog Stereo",
                                                      .channels = 1,
                                                      .id = 50,
                                                      .device_id = 40,
                                                      .routing_number = 51,
                                                      .is_default = true},
                                            AudioNode{.node_name = "noise-cancelled-mic",
                                                      .display_name = "noise-cancelled-mic",
                                                      .id = 60,
                                                      .routing_number = 61}));

    ASSERT_EQ(graph->playback_streams.size(), 2U);
    const auto& firefox = graph->playback_streams[0];
    EXPECT_EQ(firefox.id, 70U);
    EXPECT_EQ(firefox.target, 48U);  // linked to the speakers
    EXPECT_THAT(firefox.volume, Optional(FloatNear(0.5F, 1e-5F)));  // linear 0.125 is 0.5 on wpctl's scale
    EXPECT_TRUE(firefox.muted);
    EXPECT_EQ(firefox.label(), "Firefox · Big Buck Bunny");
    const auto& music = graph->playback_streams[1];
    EXPECT_EQ(music.target, 58U);  // pinned by serial in the metadata, not linked yet
    // Linear 0.5 is cbrt(0.5) ≈ 0.794 on wpctl's scale.
    EXPECT_THAT(music.volume, Optional(FloatNear(std::cbrt(0.5F), 1e-5F)));
    // Only a media or application name is known for this stream, so the label is that one name,
    // with no separator.
    EXPECT_EQ(music.label(), "Music");

    ASSERT_EQ(graph->recording_streams.size(), 1U);  // the mixer's level meter is not a stream of the user
    EXPECT_EQ(graph->recording_streams[0].target, 60U);  // pinned by node name
    EXPECT_FALSE(graph->recording_streams[0].playback);
    // A stream whose dump carries no channel volumes reports no level rather than 0.
    EXPECT_EQ(graph->recording_streams[0].volume, std::nullopt);

    ASSERT_EQ(graph->devices.size(), 2U);  // the camera is not an audio device
    const auto& card = graph->devices[0];
    EXPECT_EQ(card.id, 40U);
    EXPECT_EQ(card.display_name, "Built-in Audio");
    // The active profile is given by index, here the second of the four listed profiles.
    EXPECT_EQ(card.active_profile, 1U);
    ASSERT_EQ(card.profiles.size(), 4U);
    EXPECT_EQ(card.profiles[2], (AudioProfile{.name = "output:hdmi-stereo",
                                              .description = "Digital Stereo (HDMI) Output",
                                              .index = 2,
                                              .available = false}));
    EXPECT_TRUE(card.profiles[3].available);  // "unknown" is offered
    // The headset card reports no active profile, so it stays absent rather than defaulting to 0.
    EXPECT_EQ(graph->devices[1].active_profile, std::nullopt);
}

// What the tools say when PipeWire is missing, and the sentence the page says instead; any other failure is none.
TEST(PipeWireAbsenceTest, TheToolsFailuresAreRecognisedOnce)
{
    using enum PipeWireAbsence;
    // Each failure text is paired with the absence it must map to, or none.
    const struct {
        std::string_view failure;
        std::optional<PipeWireAbsence> absence;
    } cases[] = {
        {"Could not connect to PipeWire", NotRunning},  // wpctl
        {"could not read the sound graph: pw-dump failed: can't connect: Host is down", NotRunning},  // pw-dump
        {"pw-dump --monitor: can't connect: Connection refused", NotRunning},
        {"wpctl control failed: wpctl not found", ToolsMissing},
        {"could not read the sound graph: pw-dump not found", ToolsMissing},
        {"pw-cli not found", ToolsMissing},
        {"Object not found", std::nullopt},
        {"Node '58' not found", std::nullopt},
        {"pw-dump printed unreadable JSON", std::nullopt},
        {"", std::nullopt},
    };
    // "Object not found" and "Node '58' not found" contain "not found" but name no tool, so they
    // must not count as missing tools; the empty string must give none too.
    for (const auto& c : cases) {
        EXPECT_EQ(pipewire_absence(c.failure), c.absence) << c.failure;
    }
    EXPECT_EQ(absence_sentence(NotRunning), "Sound settings need PipeWire, which is not running on this computer.");
    EXPECT_EQ(absence_reason(NotRunning), "PipeWire is not running on this computer");
}

// Lookups search only their own list: a source id is not found as a sink, nor a sink id as a
// stream.
TEST(PwDumpTest, LookupsAndTopologySignature)
{
    auto graph = parse_pw_dump(fixture_text()).value();
    ASSERT_NE(graph.sink_by_id(58), nullptr);
    EXPECT_EQ(graph.sink_by_id(58)->display_name, "WH-1000XM4");
    EXPECT_EQ(graph.sink_by_id(50), nullptr);  // a source, not a sink
    EXPECT_EQ(graph.default_sink()->id, 48U);
    EXPECT_EQ(graph.default_source()->id, 50U);
    EXPECT_EQ(graph.stream_by_id(72)->application_name, "Recorder");
    EXPECT_EQ(graph.stream_by_id(48), nullptr);
    EXPECT_EQ(graph.device_by_id(42)->display_name, "WH-1000XM4");

    // Taken before volume and default flag are changed, so the comparison shows those fields do
    // not feed the signature.
    const auto signature = graph.topology_signature();
    graph.playback_streams[0].volume = 0.9F;
    graph.sinks[0].is_default = false;
    EXPECT_EQ(graph.topology_signature(), signature);  // volumes and defaults are not topology
    // Dropping one stream must change the signature; an empty graph must also differ from the
    // fixture's.
    graph.playback_streams.pop_back();
    EXPECT_NE(graph.topology_signature(), signature);
    EXPECT_NE(AudioGraph{}.topology_signature(), signature);
}

TEST(PwDumpTest, BrokenOutputIsAClearErrorNeverACrash)
{
    struct Case {
        std::string text;
        std::string error;
    };
    // The last case is 100000 nested brackets: the parser must refuse it by depth with its own
    // message instead of recursing that deep.
    const std::vector<Case> cases = {
        {"", "pw-dump printed unreadable JSON"},
        {"[{\"id\": 1,", "pw-dump printed unreadable JSON"},
        {"{\"id\": 1}", "pw-dump printed no list of objects"},
        {std::string(100000, '[') + std::string(100000, ']'), "pw-dump printed JSON nested too deeply"},
    };
    for (const auto& c : cases) {
        const auto graph = parse_pw_dump(c.text);
        ASSERT_FALSE(graph.has_value()) << c.text.substr(0, 20);
        EXPECT_EQ(graph.error(), c.error);
    }
    // Wrong types everywhere are skipped, not trusted.
    const auto odd = parse_pw_dump(R"([
        {"id": -4, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Audio/Sink"}}},
        {"id": 4294967296, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Audio/Sink"}}},
        {"id": 5, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Audio/Sink", "node.name": 7,
          "object.serial": -1, "audio.channels": "many"}, "params": {"Props": "loud"}}},
        {"id": 6, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Stream/Output/Audio"},
          "params": {"Props": [{"channelVolumes": ["x", null], "mute": "yes"}]}}},
        {"id": 7, "type": "PipeWire:Interface:Metadata", "props": {"metadata.name": "default"}, "metadata": 3},
        {"id": 8, "type": "PipeWire:Interface:Device", "info": {"props": {"media.class": "Audio/Device"},
          "params": {"EnumProfile": [{"index": "x"}, 5, {"index": 2, "available": "no"}], "Profile": [{}]}}}
    ])");
    ASSERT_TRUE(odd.has_value()) << odd.error();
    ASSERT_EQ(odd->sinks.size(), 1U);
    // Node 5's non-string name leaves node_name empty and the display name falls back to "Device
    // 5"; the serial -1 is refused, so routing_number falls back to the id; "many" channels leaves
    // 0; a Props that is not an array gives no volume.
    EXPECT_EQ(odd->sinks[0], (AudioNode{.display_name = "Device 5", .id = 5, .routing_number = 5}));
    ASSERT_EQ(odd->playback_streams.size(), 1U);
    EXPECT_EQ(odd->playback_streams[0].volume, std::nullopt);
    // Node 6's non-numeric channel volumes give no level and its string mute is not taken as true;
    // with no names the label is "Stream 6". The metadata whose entries are a number is ignored.
    EXPECT_EQ(odd->playback_streams[0].label(), "Stream 6");
    ASSERT_EQ(odd->devices.size(), 1U);
    // Of the profile entries, the one with a string index and the bare number 5 are skipped; only
    // index 2 survives, with "no" making it unavailable.
    EXPECT_THAT(odd->devices[0].profiles, ElementsAre(AudioProfile{.index = 2, .available = false}));
}

// pw-dump can print several arrays in one run; they are applied in order, so removals of unknown
// ids are harmless and later arrays replace or remove what earlier ones listed.
TEST(PwDumpTest, ObjectsRemovedWhileTheDumpRunsAreAnnouncedInArraysOfTheirOwn)
{
    // What pw-dump prints when objects come and go during its run: removal notices before or after the full list.
    const std::string sink = R"({"id": 48, "type": "PipeWire:Interface:Node", "info": {"props":
        {"media.class": "Audio/Sink", "node.name": "sink_a", "node.description": "Sink A"}}})";
    const std::string other = R"({"id": 58, "type": "PipeWire:Interface:Node", "info": {"props":
        {"media.class": "Audio/Sink", "node.name": "sink_b", "node.description": "Sink B"}}})";
    const std::string stream = R"({"id": 70, "type": "PipeWire:Interface:Node", "info": {"props":
        {"media.class": "Stream/Output/Audio", "application.name": "Music"}}})";
    const std::string renamed = R"({"id": 58, "type": "PipeWire:Interface:Node", "info": {"props":
        {"media.class": "Audio/Sink", "node.name": "sink_b", "node.description": "Sink B2"}}})";
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> sinks;
        std::size_t streams = 0;
    };
    // Each case gives the printed text and the sink display names and playback-stream count
    // expected after all its arrays.
    const std::vector<Case> cases = {
        {"one list", fmt::format("[{},{},{}]\n", sink, other, stream), {"Sink A", "Sink B"}, 1},
        {"removals of objects already gone, then the list",
         fmt::format("[\n  {{\"id\": 69, \"info\": null}}\n]\n[{{\"id\": 68, \"info\": null}}]\n[{},{},{}]\n", sink,
                     other, stream),
         {"Sink A", "Sink B"},
         1},
        {"the list, then removals",
         fmt::format("[{},{},{}]\n[{{\"id\": 70, \"info\": null}}]\n[{{\"id\": 58, \"info\": null}}]", sink, other,
                     stream),
         {"Sink A"},
         0},
        {"a changed object replaces the one listed",
         fmt::format("[{},{}]\n[{}]", sink, other, renamed),
         {"Sink A", "Sink B2"},
         0},
    };
    // The sinks are compared by display name so that the renamed node shows whether the later
    // array replaced the earlier one.
    for (const auto& c : cases) {
        const auto graph = parse_pw_dump(c.text);
        ASSERT_TRUE(graph.has_value()) << c.name << ": " << graph.error();
        std::vector<std::string> sinks;
        for (const auto& node : graph->sinks) {
            sinks.push_back(node.display_name);
        }
        EXPECT_EQ(sinks, c.sinks) << c.name;
        EXPECT_EQ(graph->playback_streams.size(), c.streams) << c.name;
    }
    // A broken array after a good one still makes the whole reading unreadable.
    const auto broken = parse_pw_dump(fmt::format("[{}]\n[{{\"id\": 70,", sink));
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), "pw-dump printed unreadable JSON");
    // A trailing scalar is readable JSON but not a list, so it gets the list error instead.
    const auto scalar = parse_pw_dump(fmt::format("[{}]\n5", sink));
    ASSERT_FALSE(scalar.has_value());
    EXPECT_EQ(scalar.error(), "pw-dump printed no list of objects");
}

// Both streams with media role "Test" are left out whatever their direction; the "Music" stream is
// kept.
TEST(PwDumpTest, TestTonesAndMetersAreNoStreamsOfTheUser)
{
    const auto graph = parse_pw_dump(R"([
        {"id": 80, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Stream/Output/Audio",
          "media.role": "Test", "node.name": "vorn-settings-speaker-test"}}},
        {"id": 81, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Stream/Input/Audio",
          "media.role": "Test", "node.name": "vorn-settings-level-meter"}}},
        {"id": 82, "type": "PipeWire:Interface:Node", "info": {"props": {"media.class": "Stream/Output/Audio",
          "media.role": "Music", "application.name": "Player"}}}
    ])");
    ASSERT_TRUE(graph.has_value()) << graph.error();
    ASSERT_EQ(graph->playback_streams.size(), 1U);
    EXPECT_EQ(graph->playback_streams[0].id, 82U);
    EXPECT_THAT(graph->recording_streams, IsEmpty());
}

// What a monitor prints after the whole graph: objects that changed (whole, but metadata with only the entries that
// changed, a removed entry with a null value) and objects that went.
TEST(PwDumpTest, AMonitorsChangesAreMergedIntoTheGraph)
{
    // Each node's object.serial is its id plus 1000, so the target "1058" names sink 58 by routing
    // number, not by id.
    const auto node = [](int id, std::string_view media_class, std::string_view name, std::string_view extra = "") {
        return fmt::format(R"({{"id": {}, "type": "PipeWire:Interface:Node", "info": {{"props":
            {{"media.class": "{}", "node.name": "{}", "node.description": "{}", "object.serial": {}{}}}}}}})",
                           id, media_class, name, name, id + 1000, extra);
    };
    // Metadata always uses id 35, so each printed metadata object updates the same one.
    const auto metadata = [](std::string_view entries) {
        return fmt::format(
            R"({{"id": 35, "type": "PipeWire:Interface:Metadata", "props": {{"metadata.name": "default"}},
            "metadata": [{}]}})",
            entries);
    };
    // Builds one metadata entry; the value is raw JSON, so "null" prints a JSON null.
    const auto entry = [](int subject, std::string_view key, std::string_view value) {
        return fmt::format(R"({{"subject": {}, "key": "{}", "type": "Spa:String:JSON", "value": {}}})", subject, key,
                           value);
    };
    const std::string sink_a = node(48, "Audio/Sink", "sink_a");
    const std::string sink_b = node(58, "Audio/Sink", "sink_b");
    const std::string mic = node(50, "Audio/Source", "mic");
    const std::string music = node(70, "Stream/Output/Audio", "music");
    struct Step {
        std::string name;
        std::string printed;
        std::optional<std::string> error;
        std::string default_sink;
        std::string default_source;
        std::vector<std::uint32_t> streams;
        std::optional<std::uint32_t> music_target;
    };
    // Step by step: 1058 pins music to sink 58; a later metadata with only the sink entry keeps
    // the source entry; removing stream 70 drops its target.object entry, so the stream re-added
    // under id 70 has no target; a null value removes the default sink, leaving none.
    const std::vector<Step> steps = {
        {"the whole graph",
         fmt::format("[{},{},{},{},{}]", sink_a, sink_b, mic, music,
                     metadata(fmt::format("{},{},{}", entry(0, "default.audio.sink", R"({"name": "sink_a"})"),
                                          entry(0, "default.audio.source", R"({"name": "mic"})"),
                                          entry(70, "target.object", "1058")))),
         {},
         "sink_a",
         "mic",
         {70},
         58},
        {"a changed entry keeps the others",
         fmt::format("[{}]", metadata(entry(0, "default.audio.sink", R"({"name": "sink_b"})"))),
         {},
         "sink_b",
         "mic",
         {70},
         58},
        {"a stream that goes takes what was pinned for it along",
         R"([{"id": 70, "info": null}])",
         {},
         "sink_b",
         "mic",
         {},
         {}},
        {"a new stream of the same id is pinned nowhere", fmt::format("[{}]", music), {}, "sink_b", "mic", {70}, {}},
        {"an entry printed without a value is gone",
         fmt::format("[{}]", metadata(entry(0, "default.audio.sink", "null"))),
         {},
         "",
         "mic",
         {70},
         {}},
        {"a change that cannot be read", "[{\"id\": 48,", "pw-dump printed unreadable JSON", "", "mic", {70}, {}},
        {"a node that changes is printed whole",
         fmt::format("[{}]", node(58, "Audio/Sink", "sink_b", R"(, "x": 1)")),
         {},
         "",
         "mic",
         {70},
         {}},
    };
    // One MonitoredGraph carries the objects across all steps; each apply answers the whole graph
    // after that step.
    MonitoredGraph monitored;
    AudioGraph graph;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto next = monitored.apply(step.printed);
        // On the unreadable step, graph keeps the last good answer, so the expectations after it
        // must equal the previous step's; the next step confirms the objects were not disturbed.
        if (step.error) {
            ASSERT_FALSE(next.has_value());
            EXPECT_EQ(next.error(), *step.error);
        } else {
            ASSERT_TRUE(next.has_value()) << next.error();
            graph = std::move(*next);
        }
        EXPECT_EQ(graph.default_sink() ? graph.default_sink()->node_name : "", step.default_sink);
        EXPECT_EQ(graph.default_source() ? graph.default_source()->node_name : "", step.default_source);
        std::vector<std::uint32_t> streams;
        streams.reserve(graph.playback_streams.size());
        for (const auto& stream : graph.playback_streams) {
            streams.push_back(stream.id);
        }
        EXPECT_EQ(streams, step.streams);
        const auto* stream = graph.stream_by_id(70);
        EXPECT_EQ(stream ? stream->target : std::nullopt, step.music_target);
        // Both sinks survive every step, including the failed one and the sink printed again with
        // an extra field.
        EXPECT_EQ(graph.sinks.size(), 2U);
    }
}

// FakeTools scripts each tool's arguments, output, error text and exit code, and records the
// command lines run.
class SoundToolsTest : public system_ops::testing::FakeTools {};

// The monitor as a fake pw-dump prints it: each graph told once, changes the graph does not carry not at all, and why
// it ended.
TEST_F(SoundToolsTest, TheMonitorTellsEachNewGraphOnceAndWhyItEnded)
{
    const std::string sink = R"({"id": 48, "type": "PipeWire:Interface:Node", "info": {"props":
        {"media.class": "Audio/Sink", "node.name": "sink_a", "node.description": "Sink A"}}})";
    const std::string client = R"({"id": 46, "type": "PipeWire:Interface:Client", "info": {"props": {}}})";
    const std::string stream = R"({"id": 70, "type": "PipeWire:Interface:Node", "info": {"props":
        {"media.class": "Stream/Output/Audio", "application.name": "Music"}}})";
    // The fake prints the sink, a client, the stream, the client's removal and the identical sink
    // again, then exits 1 with an error text.
    tool("pw-dump", {{.args = "--monitor --no-colors",
                      .out = fmt::format("[\n{}\n]\n[{}]\n[{}]\n[{{\"id\": 46, \"info\": null}}]\n[{}]\n", sink, client,
                                         stream, sink),
                      .err = "pipewire went away\n",
                      .code = 1}});
    testing::FollowedGraphs told;
    auto follower = PwDumpEnumerator().follow(told.notices());
    ASSERT_TRUE(follower.has_value()) << follower.error();
    // The ended reason is the monitor's prefix joined to its error text with the trailing newline
    // removed.
    EXPECT_EQ(told.wait_for_end(), "pw-dump --monitor: pipewire went away");
    const auto graphs = told.graphs();
    // Only the first graph and the one with the stream are told: the client is no node, and the
    // reprinted sink changes nothing.
    ASSERT_EQ(graphs.size(), 2U) << "a client coming and going changes nothing the graph carries";
    EXPECT_EQ(graphs[0].sinks.size(), 1U);
    EXPECT_THAT(graphs[0].playback_streams, IsEmpty());
    ASSERT_EQ(graphs[1].playback_streams.size(), 1U);
    EXPECT_EQ(graphs[1].playback_streams[0].application_name, "Music");
    EXPECT_THAT(call_lines(), ElementsAre("pw-dump --monitor --no-colors"));

    // What cannot be read ends following, once.
    tool("pw-dump", {{.args = "--monitor --no-colors", .out = fmt::format("[{}]\n{{]\n[{}]\n", sink, stream)}});
    testing::FollowedGraphs broken;
    follower = PwDumpEnumerator().follow(broken.notices());
    ASSERT_TRUE(follower.has_value()) << follower.error();
    EXPECT_EQ(broken.wait_for_end(), "pw-dump printed unreadable JSON");
    // Waiting for the runner to go idle makes sure nothing more can be told before the count is
    // checked, so the third array was never told.
    EXPECT_TRUE(cmd_runner::wait_until_idle(test_buses::patience));
    EXPECT_EQ(broken.graphs().size(), 1U);
}

TEST_F(SoundToolsTest, EnumeratorRunsPwDump)
{
    // A single reading passes --no-colors without --monitor.
    tool("pw-dump", {{.args = "--no-colors", .out = fixture_text()}});
    PwDumpEnumerator enumerator;
    const auto graph = enumerator.try_enumerate();
    ASSERT_TRUE(graph.has_value()) << graph.error();
    EXPECT_EQ(graph->sinks.size(), 2U);

    tool("pw-dump", {{.args = "--no-colors", .err = "can't connect: Host is down\n", .code = 1}});
    // The runner's error text, newline removed, follows the "could not read the sound graph: "
    // prefix.
    EXPECT_EQ(enumerator.try_enumerate().error(), "could not read the sound graph: can't connect: Host is down");
    // enumerate swallows the same failure and answers an empty graph.
    EXPECT_EQ(enumerator.enumerate(), AudioGraph{});
}

// A graph of 200 sinks, each with the parameters pw-dump prints for a node (some 6 KiB each here, more on real
// machines): over a mebibyte in all.
std::string many_sinks(int count)
{
    // Sixty format entries make each node's params several KiB, so 200 nodes pass one mebibyte.
    std::string params;
    for (int i = 0; i < 60; ++i) {
        params += fmt::format(R"({}{{"mediaType": "audio", "mediaSubtype": "raw", "format": "F32LE",
            "rate": 48000, "channels": 2, "position": ["FL", "FR"], "volume": 1.0, "mute": false}})",
                              i == 0 ? "" : ",");
    }
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += fmt::format(R"({}{{"id": {}, "type": "PipeWire:Interface:Node", "info": {{"state": "suspended",
            "props": {{"media.class": "Audio/Sink", "node.name": "sink_{}", "node.description": "Sink {}",
            "object.serial": {}}}, "params": {{"EnumFormat": [{}]}}}}}})",
                            i == 0 ? "" : ",", 100 + i, i, i, 1000 + i, params);
    }
    return text + "]\n";
}

// A graph over the old 1 MiB cap is read in full, once and as the monitor prints it: not taken for no devices.
TEST_F(SoundToolsTest, AGraphOfTwoHundredSinksIsReadInFull)
{
    const std::string graph_text = many_sinks(200);
    // Guards the test itself: the text must really pass 1 MiB for the check to mean anything.
    ASSERT_GT(graph_text.size(), std::size_t{1} << 20);
    // The same text serves both a single reading and the monitor's first array; the monitor's
    // answer also carries a shell command of sleep 30.
    tool("pw-dump", {{.args = "--no-colors", .out = graph_text},
                     {.args = "--monitor --no-colors", .out = graph_text, .shell = "sleep 30"}});
    const auto graph = PwDumpEnumerator().try_enumerate();
    ASSERT_TRUE(graph.has_value()) << graph.error();
    EXPECT_EQ(graph->sinks.size(), 200U);

    testing::FollowedGraphs told;
    auto follower = PwDumpEnumerator().follow(told.notices());
    ASSERT_TRUE(follower.has_value()) << follower.error();
    // Waits until a graph with sinks is told; an empty result means following ended, whose reason
    // is printed.
    const auto followed = told.wait_for([](const AudioGraph& graph) { return !graph.sinks.empty(); });
    ASSERT_TRUE(followed.has_value()) << told.ended().value_or("");
    EXPECT_EQ(followed->sinks.size(), 200U);
    // Dropping the follower stops following; the runner must then go idle within 10 s.
    follower->reset();
    EXPECT_TRUE(cmd_runner::wait_until_idle(std::chrono::seconds(10)));
}

TEST_F(SoundToolsTest, GraphChangesGoThroughWpctlAndPwMetadata)
{
    // inspect answers tell the object's type: 40 is a Device, 48 a Node, and 99 fails with exit
    // code 3.
    tool("wpctl", {{.args = "set-default 58"},
                   {.args = "set-volume 70 0.300"},
                   {.args = "set-volume 70 1.000"},
                   {.args = "set-mute 70 1"},
                   {.args = "inspect 40", .out = "id 40, type PipeWire:Interface:Device\n    device.name = \"x\"\n"},
                   {.args = "inspect 48", .out = "id 48, type PipeWire:Interface:Node\n"},
                   {.args = "inspect 99", .err = "Object '99' not found\n", .code = 3},
                   {.args = "set-profile 40 3"}});
    tool("pw-metadata",
         {{.args = "71 target.object 59", .out = "Found \"default\" metadata 32\n"}, {.args = "-d 71 target.object"}});
    WpctlGraphControl control;
    EXPECT_TRUE(control.set_default_sink(58).has_value());
    EXPECT_TRUE(control.route_stream(71, 59).has_value());
    EXPECT_TRUE(control.unroute_stream(71).has_value());
    EXPECT_TRUE(control.set_node_volume(70, 0.3F).has_value());
    // A volume of 7.0 is clamped to 1 and written, like 0.3, with three decimals.
    EXPECT_TRUE(control.set_node_volume(70, 7.0F).has_value());
    EXPECT_TRUE(control.set_node_mute(70, true).has_value());
    EXPECT_TRUE(control.set_device_profile(40, 3).has_value());
    // A node id is refused after inspect without running set-profile; the refusal says the device
    // no longer exists.
    EXPECT_EQ(control.set_device_profile(48, 1).error(), "audio device 48 no longer exists");
    // When inspect itself fails, its error text is the answer.
    EXPECT_EQ(control.set_device_profile(99, 1).error(), "Object '99' not found");
    // Routing goes through pw-metadata, with the stream id, target.object and the routing number;
    // unrouting deletes that key with -d. Each profile change runs inspect before set-profile.
    EXPECT_THAT(call_lines(), ElementsAre("wpctl set-default 58", "pw-metadata 71 target.object 59",
                                          "pw-metadata -d 71 target.object", "wpctl set-volume 70 0.300",
                                          "wpctl set-volume 70 1.000", "wpctl set-mute 70 1", "wpctl inspect 40",
                                          "wpctl set-profile 40 3", "wpctl inspect 48", "wpctl inspect 99"));
}

TEST(FakeSoundGraphTest, ReplacesTheRealEnumeratorAndControl)
{
    // The fake enumerator starts with one sink of id 3, so enumerate() finding it proves the free
    // function reached the fake.
    auto enumerator = std::make_shared<testing::FakeAudioEnumerator>(AudioGraph{.sinks = {AudioNode{.id = 3}}});
    auto control = std::make_shared<testing::FakeGraphControl>();
    // While the guards live, the free functions use the fakes; they put the previous ones back
    // when the test ends.
    const system_ops::ScopedCurrent<AudioEnumerator> enumerator_guard(enumerator);
    const system_ops::ScopedCurrent<GraphControl> control_guard(control);
    EXPECT_NE(enumerate().sink_by_id(3), nullptr);
    EXPECT_TRUE(current_graph_control()->set_node_mute(3, true).has_value());
    EXPECT_THAT(control->calls(), ElementsAre("set_node_mute 3 true"));
    // After the fake is set to fail, try_enumerate answers that error, and enumerate answers an
    // empty graph instead.
    enumerator->set_graph(std::unexpected(std::string("PipeWire is not running")));
    EXPECT_EQ(try_enumerate().error(), "PipeWire is not running");
    EXPECT_THAT(enumerate().sinks, IsEmpty());
}

}  // namespace
}  // namespace sound_graph::audio
