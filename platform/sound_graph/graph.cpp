/*
 * Reads and changes the PipeWire sound graph through command-line tools. The graph records get id
 * lookups, a left/right balance derived from two channel gains, and a signature of which ids exist
 * in which list. Two process-wide slots hold the current enumerator and graph control. They are
 * built with factories for a pw-dump parser and a wpctl/pw-metadata driver, and replace_current
 * swaps either one. Failure text from the tools is sorted into "tools missing", "not running" or a
 * time-out by matching phrases. A pw-dump --monitor follower passes each changed graph to the
 * caller's notices through shared state until the command ends or a message cannot be read.
 */
#include "sound_graph/audio.hpp"

#include "missing_service/missing_service.hpp"
#include "system_ops/audio.hpp"
#include "system_ops/tool.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <utility>

namespace sound_graph::audio {

namespace {

system_ops::CurrentSlot<AudioEnumerator>& enumerator_slot()
{
    // A function-local static, so the slot is built once on first use and every later call gets
    // the same slot.
    static system_ops::CurrentSlot<AudioEnumerator> instance(
        []() -> std::shared_ptr<AudioEnumerator> { return std::make_shared<PwDumpEnumerator>(); });
    return instance;
}

system_ops::CurrentSlot<GraphControl>& control_slot()
{
    static system_ops::CurrentSlot<GraphControl> instance(
        []() -> std::shared_ptr<GraphControl> { return std::make_shared<WpctlGraphControl>(); });
    return instance;
}

// Linear search using the element's id member as the projection. It returns the first match when
// ids repeat, and the pointer is valid only while the list is unchanged.
template <class T, class List>
const T* find_id(const List& list, std::uint32_t id)
{
    const auto it = std::ranges::find(list, id, &T::id);
    return it == list.end() ? nullptr : &*it;
}

// Returns the first node flagged as default, or null when none is.
const AudioNode* find_default(const std::vector<AudioNode>& nodes)
{
    const auto it = std::ranges::find_if(nodes, &AudioNode::is_default);
    return it == nodes.end() ? nullptr : &*it;
}

// Adapts a tool's text result to the Status that the control methods return.
Status done(const Result<std::string>& out) { return system_ops::detail::done(out); }

}  // namespace

// ---- Records ---------------------------------------------------------------------------------------------------

namespace {

// Gives the index of the first entry equal to position, or nullopt when the node has no such
// position.
std::optional<std::size_t> position_index(const AudioNode& node, std::string_view position)
{
    const auto it = std::ranges::find(node.positions, position);
    return it == node.positions.end() ? std::nullopt
                                      : std::optional(static_cast<std::size_t>(it - node.positions.begin()));
}

// The channels of the left and the right side (in that order), when the node has those two and no other.
std::optional<std::pair<std::size_t, std::size_t>> left_and_right(const AudioNode& node)
{
    // Both sizes must be two, because indices found in positions are then used on channel_volumes.
    // Mono and surround nodes get no balance.
    if (node.positions.size() != 2 || node.channel_volumes.size() != 2) {
        return std::nullopt;
    }
    // Order does not matter: positions {"FR","FL"} give left 1 and right 0.
    const auto left = position_index(node, "FL");
    const auto right = position_index(node, "FR");
    if (!left || !right) {
        return std::nullopt;
    }
    return std::pair{*left, *right};
}

}  // namespace

bool AudioNode::has_left_and_right() const { return left_and_right(*this).has_value(); }

std::optional<float> AudioNode::balance() const
{
    const auto sides = left_and_right(*this);
    if (!sides) {
        return std::nullopt;
    }
    // The cube root undoes the cubing in balanced_channel_volumes, putting both sides back on the
    // level scale. Negative gains count as silence.
    const double left = std::cbrt(std::max(0.0F, channel_volumes[sides->first]));
    const double right = std::cbrt(std::max(0.0F, channel_volumes[sides->second]));
    // Two silent sides read as centred.
    if (left <= 0.0 && right <= 0.0) {
        return 0.5F;
    }
    // The quieter side as a share of the louder: 0.5 * right/left leaning left, 1 - 0.5 * left/right leaning right.
    const double value = right < left ? 0.5 * right / left : 1.0 - 0.5 * left / right;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// The inverse of balance(). A node without exactly FL and FR gets an empty vector.
std::vector<float> balanced_channel_volumes(const AudioNode& node, float level, float balance)
{
    const auto sides = left_and_right(node);
    if (!sides) {
        return {};
    }
    // A non-finite level becomes silence and a non-finite balance becomes centred; both are then
    // clamped to 0..1.
    const double v = std::isfinite(level) ? std::clamp(static_cast<double>(level), 0.0, 1.0) : 0.0;
    const double b = std::isfinite(balance) ? std::clamp(static_cast<double>(balance), 0.0, 1.0) : 0.5;
    // Each side stays at full level until the balance passes centre toward the other side, then
    // fades linearly. Example: level 1 and balance 0.25 give left 1 and right 0.5.
    const double left = v * std::min(1.0, 2.0 * (1.0 - b));
    const double right = v * std::min(1.0, 2.0 * b);
    // Gains are placed in the node's own channel order. Cubing gives 1 and 0.125 for the example
    // above, which balance() reads back as 0.25.
    std::vector<float> gains(2);
    gains[sides->first] = static_cast<float>(left * left * left);
    gains[sides->second] = static_cast<float>(right * right * right);
    return gains;
}

std::string AudioStream::label() const
{
    // When the application and media names are equal, only one is shown; the fallback order is
    // application, media, node name, then the id.
    if (!application_name.empty() && !media_name.empty() && application_name != media_name) {
        return fmt::format("{} · {}", application_name, media_name);
    }
    if (!application_name.empty()) {
        return application_name;
    }
    if (!media_name.empty()) {
        return media_name;
    }
    if (!node_name.empty()) {
        return node_name;
    }
    return fmt::format("Stream {}", id);
}

const AudioNode* AudioGraph::sink_by_id(std::uint32_t id) const { return find_id<AudioNode>(sinks, id); }

const AudioNode* AudioGraph::source_by_id(std::uint32_t id) const { return find_id<AudioNode>(sources, id); }

const AudioNode* AudioGraph::default_sink() const { return find_default(sinks); }

const AudioNode* AudioGraph::default_source() const { return find_default(sources); }

const AudioStream* AudioGraph::stream_by_id(std::uint32_t id) const
{
    // Playback is searched first, so an id present in both lists resolves to the playback stream.
    if (const auto* stream = find_id<AudioStream>(playback_streams, id)) {
        return stream;
    }
    return find_id<AudioStream>(recording_streams, id);
}

const AudioDevice* AudioGraph::device_by_id(std::uint32_t id) const { return find_id<AudioDevice>(devices, id); }

// Only list membership and ids feed the signature; names, volumes and defaults do not. Sorting the
// keys makes it independent of list order.
std::uint64_t AudioGraph::topology_signature() const
{
    std::vector<std::uint64_t> keys;
    // The kind goes in the high 32 bits and the id in the low, so the same id in two lists gives
    // two distinct keys.
    const auto add = [&keys](std::uint64_t kind, std::uint32_t id) { keys.push_back(kind << 32 | id); };
    for (const auto& n : sinks) {
        add(1, n.id);
    }
    for (const auto& n : sources) {
        add(2, n.id);
    }
    for (const auto& s : playback_streams) {
        add(3, s.id);
    }
    for (const auto& s : recording_streams) {
        add(4, s.id);
    }
    for (const auto& d : devices) {
        add(5, d.id);
    }
    std::ranges::sort(keys);
    // FNV-1a over the sorted keys.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint64_t key : keys) {
        // Each key is fed as eight bytes, lowest byte first.
        for (int shift = 0; shift < 64; shift += 8) {
            hash ^= (key >> shift) & 0xFF;
            hash *= 0x100000001b3ULL;
        }
    }
    return hash;
}

// ---- What a failure says ----------------------------------------------------------------------------------------

std::optional<PipeWireAbsence> pipewire_absence(std::string_view failure)
{
    std::string text(failure);
    // Lowercasing makes matches case-insensitive, so "Can't connect: Host is down" matches. The
    // unsigned char parameter keeps tolower's argument in range.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
    // Missing tools are checked first, so a text that also mentions a failed connection still
    // reports ToolsMissing.
    for (const std::string_view tool : {"pw-dump", "wpctl", "pw-cli", "pw-metadata"}) {
        if (has(fmt::format("{} not found", tool))) {
            return PipeWireAbsence::ToolsMissing;
        }
    }
    if (has("could not connect to pipewire") || has("can't connect") || has("host is down") ||
        has("connection refused")) {
        return PipeWireAbsence::NotRunning;
    }
    return std::nullopt;
}

// Matching is case-sensitive, unlike pipewire_absence.
bool timed_out(std::string_view failure)
{
    // The command runner's own sentence, alone or after what the backend puts before it ("wpctl control failed: ").
    for (const std::string_view tool : {"pw-dump", "wpctl", "pw-cli", "pw-metadata"}) {
        const std::string said = fmt::format("{} timed out after ", tool);
        // Requiring ": " before a mid-text match stops a longer word that merely ends in a tool
        // name from matching.
        if (failure.starts_with(said) || failure.find(": " + said) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

namespace {

missing_service::Cause absence_cause(PipeWireAbsence absence)
{
    // Every absence other than ToolsMissing maps to NotRunning.
    return absence == PipeWireAbsence::ToolsMissing ? missing_service::Cause::NoTool
                                                    : missing_service::Cause::NotRunning;
}

}  // namespace

std::string absence_sentence(PipeWireAbsence absence)
{
    return missing_service::sentence(missing_service::Service::PipeWire, absence_cause(absence));
}

std::string absence_reason(PipeWireAbsence absence)
{
    return missing_service::reason(missing_service::Service::PipeWire, absence_cause(absence));
}

// ---- Current implementations -------------------------------------------------------------------------------------

AudioGraph AudioEnumerator::enumerate()
{
    // On failure this logs and returns an empty graph, so the caller cannot tell a failure from an
    // empty system. try_enumerate keeps the error.
    auto graph = try_enumerate();
    if (!graph) {
        VORN_WARN("audio_enumerate", "could not read the sound graph: {}", graph.error());
        return {};
    }
    return std::move(*graph);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface's signature; a follower keeps the notices
Result<std::unique_ptr<GraphFollower>> AudioEnumerator::follow(GraphNotices /*notices*/)
{
    // Enumerators that do not override this give callers an error instead of a follower.
    return std::unexpected(std::string("this sound graph tells of no changes"));
}

// The caller's shared_ptr keeps this enumerator alive even after the slot is replaced.
std::shared_ptr<AudioEnumerator> current_enumerator() { return enumerator_slot().get(); }

std::shared_ptr<AudioEnumerator> replace_current(std::shared_ptr<AudioEnumerator> enumerator)
{
    return enumerator_slot().replace(std::move(enumerator));
}

std::shared_ptr<GraphControl> current_graph_control() { return control_slot().get(); }

std::shared_ptr<GraphControl> replace_current(std::shared_ptr<GraphControl> control)
{
    return control_slot().replace(std::move(control));
}

// The slot is read on each call, so a replacement takes effect from the next call.
AudioGraph enumerate() { return current_enumerator()->enumerate(); }

Result<AudioGraph> try_enumerate() { return current_enumerator()->try_enumerate(); }

// ---- PwDumpEnumerator ------------------------------------------------------------------------------------------

PwDumpEnumerator::PwDumpEnumerator(std::shared_ptr<cmd_runner::Runner> runner) : runner_(std::move(runner)) {}

Result<AudioGraph> PwDumpEnumerator::try_enumerate()
{
    // The run is bounded to five seconds and output_limit bytes. Its text goes to parse_pw_dump
    // only when the tool succeeded.
    const auto out = system_ops::detail::run_tool(*runner_, {.program = "pw-dump",
                                                             .args = {"--no-colors"},
                                                             .time_limit = std::chrono::seconds(5),
                                                             .output_limit = output_limit});
    if (!out) {
        return std::unexpected(fmt::format("could not read the sound graph: {}", out.error()));
    }
    return parse_pw_dump(*out);
}

namespace {

// The monitor's command for as long as the follower lives.
class PwDumpFollower final : public GraphFollower {
public:
    explicit PwDumpFollower(std::unique_ptr<cmd_runner::FollowedCommand> monitor) : monitor_(std::move(monitor)) {}

private:
    std::unique_ptr<cmd_runner::FollowedCommand> monitor_;
};

// What the monitor's thread keeps between its messages.
struct PwDumpFollowing {
    // The caller's callbacks: changed for each new graph, and ended for the single final reason.
    GraphNotices notices;
    // Each message is passed to its apply in turn, which yields the whole graph or an error.
    MonitoredGraph graph;
    // The last graph passed to changed. It starts empty, so the first readable graph is always
    // told.
    std::optional<AudioGraph> told;
    // Once set, further messages are ignored.
    bool ended = false;

    void end(std::string why)
    {
        // The exchange sets ended and returns its old value, so notices.ended runs at most once,
        // even when both a bad message and the command's end try to end the following.
        if (!std::exchange(ended, true)) {
            notices.ended(std::move(why));
        }
    }
};

}  // namespace

Result<std::unique_ptr<GraphFollower>> PwDumpEnumerator::follow(GraphNotices notices)
{
    // Both callbacks hold copies of this shared_ptr, so the state lives as long as the runner
    // keeps them.
    auto following = std::make_shared<PwDumpFollowing>();
    following->notices = std::move(notices);
    auto monitor = runner_->follow({.program = "pw-dump",
                                    .args = {"--monitor", "--no-colors"},
                                    .env = {{"LC_ALL", "C"}},
                                    .message_end = cmd_runner::json_messages(),
                                    .message_limit = output_limit,
                                    .on_message =
                                        [following](std::string_view printed) {
                                            if (following->ended) {
                                                return;
                                            }
                                            auto graph = following->graph.apply(printed);
                                            if (!graph) {
                                                // A change that cannot be read leaves the graph unknown from here on.
                                                following->end(graph.error());
                                                return;
                                            }
                                            // A message that leaves the graph equal to the last
                                            // one told sends no notice.
                                            if (following->told != *graph) {
                                                following->told = *graph;
                                                following->notices.changed(std::move(*graph));
                                            }
                                        },
                                    .on_end =
                                        [following](const cmd_runner::Result& end) {
                                            // Any end is final, including a clean exit.
                                            if (!end) {
                                                following->end(end.error().message);
                                                return;
                                            }
                                            // "pw-dump --monitor ended with exit status 255", or what it said ("can't connect: Host is down").
                                            std::string why = cmd_runner::failure_text(*end, "pw-dump --monitor");
                                            // The reason always names the command. Example: "can't
                                            // connect: Host is down" becomes "pw-dump --monitor:
                                            // can't connect: Host is down", which pipewire_absence
                                            // reads as NotRunning.
                                            following->end(why.starts_with("pw-dump") ? std::move(why)
                                                                                      : "pw-dump --monitor: " + why);
                                        }});
    if (!monitor) {
        return std::unexpected(fmt::format("could not follow the sound graph: {}", monitor.error().message));
    }
    return std::make_unique<PwDumpFollower>(std::move(*monitor));
}

// ---- WpctlGraphControl -----------------------------------------------------------------------------------------

WpctlGraphControl::WpctlGraphControl(std::shared_ptr<cmd_runner::Runner> runner) : runner_(std::move(runner)) {}

Status WpctlGraphControl::set_default_sink(std::uint32_t node_id)
{
    // Sinks and sources use the same wpctl command, and the node id decides which default changes.
    return done(system_ops::audio::run_wpctl(*runner_, {"set-default", std::to_string(node_id)}));
}

Status WpctlGraphControl::set_default_source(std::uint32_t node_id)
{
    return done(system_ops::audio::run_wpctl(*runner_, {"set-default", std::to_string(node_id)}));
}

Status WpctlGraphControl::route_stream(std::uint32_t stream_id, std::uint32_t routing_number)
{
    // Sets the stream's target.object metadata entry to routing_number. It uses the same time
    // limit as the wpctl calls.
    return done(system_ops::detail::run_tool(
        *runner_, {.program = "pw-metadata",
                   .args = {std::to_string(stream_id), "target.object", std::to_string(routing_number)},
                   .time_limit = system_ops::audio::WpctlAudio::time_limit}));
}

Status WpctlGraphControl::unroute_stream(std::uint32_t stream_id)
{
    // The -d form deletes the stream's target.object entry.
    return done(system_ops::detail::run_tool(*runner_, {.program = "pw-metadata",
                                                        .args = {"-d", std::to_string(stream_id), "target.object"},
                                                        .time_limit = system_ops::audio::WpctlAudio::time_limit}));
}

Status WpctlGraphControl::set_node_volume(std::uint32_t node_id, float volume)
{
    // NaN becomes silence, and infinities clamp to 0 or 1, so nothing above full volume is set
    // here. It is sent with three decimals, so 0.5 goes out as "0.500".
    const float level = std::isnan(volume) ? 0.0F : std::clamp(volume, 0.0F, 1.0F);
    return done(
        system_ops::audio::run_wpctl(*runner_, {"set-volume", std::to_string(node_id), fmt::format("{:.3f}", level)}));
}

Status WpctlGraphControl::set_node_mute(std::uint32_t node_id, bool muted)
{
    // wpctl takes the mute state as "1" or "0".
    return done(system_ops::audio::run_wpctl(*runner_, {"set-mute", std::to_string(node_id), muted ? "1" : "0"}));
}

Status WpctlGraphControl::set_device_profile(std::uint32_t device_id, std::uint32_t profile_index)
{
    // "id 41, type PipeWire:Interface:Device"
    VORN_TRY(const auto inspect, system_ops::audio::run_wpctl(*runner_, {"inspect", std::to_string(device_id)}));
    // The first line of the inspect output must name a device. Empty output, or an id now held by
    // another kind of object, is refused before set-profile runs.
    const auto lines = system_ops::detail::split_lines(inspect);
    if (lines.empty() || lines.front().find("PipeWire:Interface:Device") == std::string_view::npos) {
        return std::unexpected(fmt::format("audio device {} no longer exists", device_id));
    }
    return done(system_ops::audio::run_wpctl(
        *runner_, {"set-profile", std::to_string(device_id), std::to_string(profile_index)}));
}

}  // namespace sound_graph::audio
