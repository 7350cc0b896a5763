#pragma once
// The PipeWire sound graph: output and input devices, playback and recording streams and the sound cards with
// their profiles, read from `pw-dump`, and its changes through `wpctl` and `pw-metadata`.
//
// Streams are the user's audio: level meters of mixers (stream.monitor) and test tones or level tests (media role
// "Test", such as the Sound page's own speaker test and meter) are left out, so they never change the topology.
//
// The free functions forward to the current AudioEnumerator and GraphControl; the real ones are PwDumpEnumerator
// and WpctlGraphControl. Put fakes (sound_graph/testing/fakes.hpp) in their place with
// system_ops::ScopedCurrent<AudioEnumerator> (or <GraphControl>).

#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/current.hpp"
#include "system_ops/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sound_graph::audio {

using system_ops::Result;
using system_ops::Status;

// An output (sink) or input (source) device of the graph.
struct AudioNode {
    std::string node_name;                 // the system name, e.g. "alsa_output.pci-0000_00_1f.3.analog-stereo"
    std::string display_name;              // what users see, e.g. "Built-in Audio Analog Stereo"
    std::optional<std::string> codec;      // Bluetooth codec, e.g. "aac"
    std::uint32_t channels = 0;            // 0 when not reported
    std::uint32_t id = 0;                  // the node id (wpctl's id)
    std::optional<std::uint32_t> device_id;  // the sound card it belongs to
    std::uint32_t routing_number = 0;      // object.serial: names the node as a stream's target
    bool is_default = false;
    // Its level, 0 to 1 on wpctl's (cubic) scale: that of its loudest channel; absent when PipeWire did not say.
    std::optional<float> volume;
    bool muted = false;
    // Each channel's gain as PipeWire keeps it (linear), and each channel's position ("FL", "FR", ...), in order.
    std::vector<float> channel_volumes;
    std::vector<std::string> positions;

    // Whether it has exactly a left and a right channel, whose volumes it reports: then it has a balance.
    [[nodiscard]] bool has_left_and_right() const;
    // Its balance, 0 (left only) to 1 (right only), 0.5 when both are as loud; absent without left and right.
    [[nodiscard]] std::optional<float> balance() const;

    friend bool operator==(const AudioNode&, const AudioNode&) = default;
};

// The linear channel gains of a node with a left and a right channel at `level` (wpctl's scale, that of the louder
// channel) and `balance` (0 left .. 1 right): the side the balance leans to keeps the level, the other is lowered.
// In the node's channel order; empty when the node has no left and right.
[[nodiscard]] std::vector<float> balanced_channel_volumes(const AudioNode& node, float level, float balance);

struct AudioStream {
    std::uint32_t id = 0;
    // The device the stream plays to (playback) or records from (recording): the one it is linked to, else the
    // one it is pinned to.
    std::optional<std::uint32_t> target;
    std::optional<float> volume;  // 0 to 1 on wpctl's (cubic) scale
    bool muted = false;
    bool playback = true;
    std::string application_name;  // "Firefox"
    std::string media_name;        // "AudioStream", a track title, ...
    std::string node_name;

    // "Firefox · Big Buck Bunny", or whichever of the two is known, else the node name, else "Stream {id}".
    [[nodiscard]] std::string label() const;

    friend bool operator==(const AudioStream&, const AudioStream&) = default;
};

struct AudioProfile {
    std::string name;         // "output:analog-stereo"
    std::string description;  // "Analog Stereo Output"
    std::uint32_t index = 0;
    bool available = true;  // PipeWire says "yes" or "unknown" (not "no")

    friend bool operator==(const AudioProfile&, const AudioProfile&) = default;
};

// A sound card (PipeWire device) with its profiles.
struct AudioDevice {
    std::uint32_t id = 0;
    std::string display_name;
    std::vector<AudioProfile> profiles;
    std::optional<std::uint32_t> active_profile;  // index

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct AudioGraph {
    std::vector<AudioNode> sinks;
    std::vector<AudioNode> sources;
    std::vector<AudioStream> playback_streams;
    std::vector<AudioStream> recording_streams;
    std::vector<AudioDevice> devices;

    [[nodiscard]] const AudioNode* sink_by_id(std::uint32_t id) const;
    [[nodiscard]] const AudioNode* source_by_id(std::uint32_t id) const;
    [[nodiscard]] const AudioNode* default_sink() const;
    [[nodiscard]] const AudioNode* default_source() const;
    // A playback or recording stream.
    [[nodiscard]] const AudioStream* stream_by_id(std::uint32_t id) const;
    [[nodiscard]] const AudioDevice* device_by_id(std::uint32_t id) const;
    // Changes when a node, stream or device comes or goes (not when a volume changes).
    [[nodiscard]] std::uint64_t topology_signature() const;

    friend bool operator==(const AudioGraph&, const AudioGraph&) = default;
};
// What the operation runner calls the graph it checks requests against.
using AudioSnapshot = AudioGraph;

// What an enumerator that follows the graph tells while its follower lives. Both run on a thread of the follower and
// should only record what they are told and wake whoever waits for it.
struct GraphNotices {
    // The whole graph: first as it is, then each time it has changed (never twice the same graph in a row).
    std::function<void(AudioGraph)> changed;
    // Once, when following stopped on its own (the monitor ended or printed what cannot be read): why. Nothing is
    // told after it.
    std::function<void(std::string)> ended;
};

// Follows the graph for as long as it lives; dropping it stops following, and nothing is told after that.
class GraphFollower {
public:
    virtual ~GraphFollower() = default;
};

class AudioEnumerator {
public:
    virtual ~AudioEnumerator() = default;
    // A fresh graph, or why it could not be read.
    [[nodiscard]] virtual Result<AudioGraph> try_enumerate() = 0;
    // A fresh graph; an empty one (with a warning in the log) when it could not be read.
    [[nodiscard]] AudioGraph enumerate();
    // Whether follow() can be asked: an enumerator that cannot tells of no change, and is only ever asked.
    [[nodiscard]] virtual bool follows_changes() const { return false; }
    // Starts following the graph (see GraphNotices), or says why it cannot.
    [[nodiscard]] virtual Result<std::unique_ptr<GraphFollower>> follow(GraphNotices notices);
};

class GraphControl {
public:
    virtual ~GraphControl() = default;
    [[nodiscard]] virtual Status set_default_sink(std::uint32_t node_id) = 0;
    [[nodiscard]] virtual Status set_default_source(std::uint32_t node_id) = 0;
    // Pins the stream to the node named by its routing number.
    [[nodiscard]] virtual Status route_stream(std::uint32_t stream_id, std::uint32_t routing_number) = 0;
    // Lets the stream follow the default device again.
    [[nodiscard]] virtual Status unroute_stream(std::uint32_t stream_id) = 0;
    // volume is clamped to 0..1.
    [[nodiscard]] virtual Status set_node_volume(std::uint32_t node_id, float volume) = 0;
    [[nodiscard]] virtual Status set_node_mute(std::uint32_t node_id, bool muted) = 0;
    [[nodiscard]] virtual Status set_device_profile(std::uint32_t device_id, std::uint32_t profile_index) = 0;
};

[[nodiscard]] std::shared_ptr<AudioEnumerator> current_enumerator();
std::shared_ptr<AudioEnumerator> replace_current(std::shared_ptr<AudioEnumerator> enumerator);
[[nodiscard]] std::shared_ptr<GraphControl> current_graph_control();
std::shared_ptr<GraphControl> replace_current(std::shared_ptr<GraphControl> control);

[[nodiscard]] AudioGraph enumerate();
[[nodiscard]] Result<AudioGraph> try_enumerate();

// Why the sound settings cannot work, recognised once from a tool's failure: PipeWire is not running (wpctl's "Could
// not connect to PipeWire", pw-dump's "can't connect: Host is down") or its tools are not installed ("pw-dump not
// found"). None for any other failure.
enum class PipeWireAbsence : std::uint8_t { NotRunning, ToolsMissing };
[[nodiscard]] std::optional<PipeWireAbsence> pipewire_absence(std::string_view failure);
// The one sentence the Sound page says of it, at its top, in words a user can act on (missing_service's).
[[nodiscard]] std::string absence_sentence(PipeWireAbsence absence);
// The same as the reason a change was not made: "PipeWire is not running on this computer".
[[nodiscard]] std::string absence_reason(PipeWireAbsence absence);
// Whether a tool's failure says that one of PipeWire's tools did not answer within its time limit ("wpctl control
// failed: wpctl timed out after 5 s"): the calls after it would wait as long, so a reading stops there.
[[nodiscard]] bool timed_out(std::string_view failure);

// Reads the JSON that `pw-dump` prints.
[[nodiscard]] Result<AudioGraph> parse_pw_dump(std::string_view json);

namespace detail {
class PwDumpObjects;
}

// The graph as `pw-dump --monitor` prints it: an array of every object first, then an array each time objects change
// (each printed whole, but a metadata object with only the entries that changed) or go ({"id": 69, "info": null}).
class MonitoredGraph {
public:
    MonitoredGraph();
    ~MonitoredGraph();
    MonitoredGraph(const MonitoredGraph&) = delete;
    MonitoredGraph& operator=(const MonitoredGraph&) = delete;

    // Takes one printed array and answers the graph after it; an error (and the objects as they were) when the array
    // cannot be read.
    [[nodiscard]] Result<AudioGraph> apply(std::string_view printed);

private:
    std::unique_ptr<detail::PwDumpObjects> objects_;
};

// ---- The real backends ---------------------------------------------------------------------------------------------

class PwDumpEnumerator final : public AudioEnumerator {
public:
    // The most pw-dump may print at once (the whole graph, or one message of the monitor). Each node with its
    // parameters takes some 30 KiB, so this holds several hundred: a graph is read in full. Beyond it the reading is
    // an error (and logged), never a graph with nothing in it.
    static constexpr std::size_t output_limit = std::size_t{32} << 20;

    explicit PwDumpEnumerator(std::shared_ptr<cmd_runner::Runner> runner = cmd_runner::system_runner());
    Result<AudioGraph> try_enumerate() override;
    [[nodiscard]] bool follows_changes() const override { return true; }
    // Follows the graph through `pw-dump --monitor`, run through the runner for as long as the follower lives: its
    // reading thread sleeps until PipeWire tells of a change, and tells `changed` only when the graph this layer reads
    // has changed (not when a node's state or a volume the graph does not carry has). An error when pw-dump does not
    // start; `ended` when it ends (PipeWire went away) or prints what cannot be read. pw-dump prints a change of
    // metadata alone (a default chosen elsewhere) only along with the next change of an object.
    Result<std::unique_ptr<GraphFollower>> follow(GraphNotices notices) override;

private:
    std::shared_ptr<cmd_runner::Runner> runner_;
};

class WpctlGraphControl final : public GraphControl {
public:
    explicit WpctlGraphControl(std::shared_ptr<cmd_runner::Runner> runner = cmd_runner::system_runner());

    Status set_default_sink(std::uint32_t node_id) override;
    Status set_default_source(std::uint32_t node_id) override;
    Status route_stream(std::uint32_t stream_id, std::uint32_t routing_number) override;
    Status unroute_stream(std::uint32_t stream_id) override;
    Status set_node_volume(std::uint32_t node_id, float volume) override;
    Status set_node_mute(std::uint32_t node_id, bool muted) override;
    // Checks first that the id names a sound card: wpctl silently ignores a profile change of any other object.
    Status set_device_profile(std::uint32_t device_id, std::uint32_t profile_index) override;

private:
    std::shared_ptr<cmd_runner::Runner> runner_;
};

}  // namespace sound_graph::audio
