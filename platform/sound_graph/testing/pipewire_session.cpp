/*
 * Builds a throwaway PipeWire session. start() checks the tools and makes a temporary folder with
 * run, home, configuration, state and data subfolders. It writes a configuration declaring the
 * requested nodes, points the process environment at that folder, then starts pipewire and
 * wireplumber and waits until both are usable. Every graph query (node_id, count_nodes, linked_to)
 * reads a fresh pw-dump through run(), so nothing about the graph is kept between calls.
 * wait_until is the one polling loop that start, node_id, restore_defaults and play all rely on,
 * and the destructor undoes start in reverse order.
 */
#include "sound_graph/testing/pipewire_session.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_try/vorn_try.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

namespace sound_graph::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// All eight are cleared before five are set again in start(), so PIPEWIRE_REMOTE,
// PIPEWIRE_RUNTIME_DIR and PULSE_SERVER stay unset while the session lives and cannot steer a tool
// to another server.
constexpr const char* redirected_variables[] = {"XDG_RUNTIME_DIR",      "HOME",          "XDG_CONFIG_HOME",
                                                "XDG_STATE_HOME",       "XDG_DATA_HOME", "PIPEWIRE_REMOTE",
                                                "PIPEWIRE_RUNTIME_DIR", "PULSE_SERVER"};

// Truncates and writes in binary mode; the stream state is checked after the write, so the answer
// is false when either opening or writing failed.
bool write_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Each plain node becomes a null-audio-sink adapter in context.objects. Each node with monitor_of
// becomes a loopback module in context.modules: its capture side records the named sink's monitor
// (stream.capture.sink) and its playback side is the source tests see. With standard_nodes() that
// is four objects and one module. Doubled braces are literal braces for fmt, and the loopback uses
// numbered fields because node_name and description each appear twice.
std::string node_config(const std::vector<TestNode>& nodes)
{
    std::string config = "context.objects = [\n";
    std::string loops;
    for (const auto& node : nodes) {
        if (!node.monitor_of.empty()) {
            loops += fmt::format(
                "  {{ name = libpipewire-module-loopback\n"
                "    args = {{ node.description = \"{1}\"\n"
                "             capture.props = {{ node.name = \"{0}_capture\" target.object = \"{5}\"\n"
                "                               stream.capture.sink = true node.dont-reconnect = true\n"
                "                               audio.position = [ {3} ] }}\n"
                "             playback.props = {{ node.name = \"{0}\" node.description = \"{1}\"\n"
                "                                media.class = \"{2}\" audio.position = [ {3} ]\n"
                "                                priority.session = {4} }} }} }}\n",
                node.node_name, node.description, node.media_class, node.positions, node.priority, node.monitor_of);
            continue;
        }
        config += fmt::format(
            "  {{ factory = adapter\n"
            "    args = {{ factory.name = support.null-audio-sink node.name = \"{}\" node.description = \"{}\"\n"
            "             media.class = \"{}\" audio.position = [ {} ] monitor.channel-volumes = true\n"
            "             object.linger = true priority.session = {} priority.driver = {} }} }}\n",
            node.node_name, node.description, node.media_class, node.positions, node.priority, node.priority);
    }
    config += "]\n";
    // context.modules is written only when some node has monitor_of, so a list without loopbacks
    // gives objects alone.
    if (!loops.empty()) {
        config += "context.modules = [\n" + loops + "]\n";
    }
    return config;
}

// Answers every PipeWire object pw-dump reports as a JSON array, or none when the tool fails or
// prints anything that is not an array; parsing with exceptions off turns bad JSON into a
// discarded value instead of a throw.
std::optional<Json> dump(const PipeWireSession& session)
{
    const auto out = session.run({"pw-dump", "--no-colors"});
    if (!out) {
        return std::nullopt;
    }
    Json objects = Json::parse(*out, nullptr, false);
    if (objects.is_discarded() || !objects.is_array()) {
        return std::nullopt;
    }
    return objects;
}

// Reads object.info.props[key] as text; any missing level, or a value that is not a string, gives
// an empty string rather than an error.
std::string props_text(const Json& object, const char* key)
{
    const auto info = object.find("info");
    if (info == object.end() || !info->is_object()) {
        return {};
    }
    const auto props = info->find("props");
    if (props == info->end() || !props->is_object()) {
        return {};
    }
    const auto value = props->find(key);
    return value != props->end() && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

std::vector<TestNode> standard_nodes()
{
    return {
        {.node_name = "test_sink_a",
         .description = "Test Sink A",
         .media_class = "Audio/Sink",
         .positions = "FL FR",
         .priority = 3000},
        {.node_name = "test_sink_b",
         .description = "Test Sink B",
         .media_class = "Audio/Sink",
         .positions = "FL FR",
         .priority = 2000},
        {.node_name = "test_mono",
         .description = "Mono Sink",
         .media_class = "Audio/Sink",
         .positions = "MONO",
         .priority = 1000},
        {.node_name = "test_source",
         .description = "Test Mic",
         .media_class = "Audio/Source/Virtual",
         .positions = "MONO",
         .priority = 3000},
        {.node_name = "test_loop_mic",
         .description = "Loop Mic",
         .media_class = "Audio/Source",
         .positions = "MONO",
         .priority = 1000,
         .monitor_of = "test_sink_b"},
    };
}

// Each needed program is checked before anything touches the file system, so a machine without
// PipeWire fails at once with a sentence naming the missing tool.
std::expected<std::unique_ptr<PipeWireSession>, std::string> PipeWireSession::start(std::vector<TestNode> nodes)
{
    for (const char* program : {"pipewire", "wireplumber", "wpctl", "pw-dump"}) {
        if (!cmd_runner::program_available(program)) {
            return std::unexpected(fmt::format("{} is not installed", program));
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder's path; TMPDIR
    // is used unless it is unset or empty.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vorn-pipewire.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(fmt::format("no temporary folder for PipeWire: {}", std::strerror(errno)));
    }
    // From here on every early return hands the session back to unique_ptr, so the destructor
    // still stops any daemon already started, restores the environment and removes the folder.
    std::unique_ptr<PipeWireSession> session(new PipeWireSession());
    session->dir_ = pattern;
    // The node list is kept because restore_defaults picks the defaults from it.
    session->nodes_ = nodes;
    const auto& dir = session->dir_;
    std::error_code error;
    for (const char* sub : {"run", "home", "config/pipewire/pipewire.conf.d", "state", "data"}) {
        std::filesystem::create_directories(dir / sub, error);
    }
    ::chmod((dir / "run").c_str(), 0700);
    // The fragment sits in pipewire.conf.d under the redirected XDG_CONFIG_HOME, where pipewire
    // reads drop-in configuration.
    if (!write_file(dir / "config/pipewire/pipewire.conf.d/50-test-nodes.conf", node_config(nodes))) {
        return std::unexpected(std::string("could not write the PipeWire configuration"));
    }

    // The private buses are running before either daemon is started.
    VORN_TRY(auto buses, test_buses::PrivateBuses::start());
    session->buses_ = std::move(buses);
    const std::vector<std::pair<const char*, std::filesystem::path>> redirect = {
        {"XDG_RUNTIME_DIR", dir / "run"},  {"HOME", dir / "home"},          {"XDG_CONFIG_HOME", dir / "config"},
        {"XDG_STATE_HOME", dir / "state"}, {"XDG_DATA_HOME", dir / "data"},
    };
    for (const char* name : redirected_variables) {
        session->env_.unset(name);
    }
    for (const auto& [name, path] : redirect) {
        session->env_.set(name, path.string());
    }

    // pipewire's output goes to pipewire.log in the session folder, which is removed with the
    // session.
    VORN_TRY(auto pipewire, test_buses::Child::start({"pipewire"}, dir / "pipewire.log"));
    session->daemons_.push_back(std::move(pipewire));
    // pipewire-0 is the socket pipewire creates under XDG_RUNTIME_DIR once it accepts clients;
    // wireplumber is started only after it exists, so it finds a server to connect to.
    if (!session->wait_until([&] { return std::filesystem::exists(dir / "run/pipewire-0"); })) {
        return std::unexpected(std::string("pipewire did not come up"));
    }
    VORN_TRY(auto wireplumber, test_buses::Child::start({"wireplumber"}, dir / "wireplumber.log"));
    session->daemons_.push_back(std::move(wireplumber));

    // A default is awaited only for the kinds present: a sink must be exactly Audio/Sink, while
    // Audio/Source and Audio/Source/Virtual both count as sources.
    const bool has_sink = std::ranges::any_of(nodes, [](const TestNode& n) { return n.media_class == "Audio/Sink"; });
    const bool has_source =
        std::ranges::any_of(nodes, [](const TestNode& n) { return n.media_class.starts_with("Audio/Source"); });
    // wpctl get-volume on a default name prints a line starting with Volume: only once wireplumber
    // has chosen that default; run() forces LC_ALL=C, so the word is not translated.
    const auto has_default = [&](const char* which) {
        const auto out = session->run({"wpctl", "get-volume", which});
        return out && out->starts_with("Volume:");
    };
    if (!session->wait_until([&] {
            return (!has_sink || has_default("@DEFAULT_AUDIO_SINK@")) &&
                   (!has_source || has_default("@DEFAULT_AUDIO_SOURCE@"));
        })) {
        return std::unexpected(std::string("wireplumber chose no default devices"));
    }
    return session;
}

PipeWireSession::~PipeWireSession()
{
    // WirePlumber first, so that it never sees PipeWire go away; then the buses.
    while (!daemons_.empty()) {
        daemons_.back().stop();
        daemons_.pop_back();
    }
    buses_.reset();
    env_.restore();
    std::error_code ignored;
    // Errors are ignored: a destructor has no way to report them.
    std::filesystem::remove_all(dir_, ignored);
}

// argv must not be empty: its first word is the program and the rest are its arguments. LC_ALL=C
// keeps the tools' messages untranslated, which start() and restore_defaults() match on. A failure
// to run, a non-zero exit and the 10 s limit all come back as error text.
std::expected<std::string, std::string> PipeWireSession::run(const std::vector<std::string>& argv) const
{
    cmd_runner::Command command{.program = argv.front(), .env = {{"LC_ALL", "C"}}, .time_limit = 10s};
    command.args.assign(argv.begin() + 1, argv.end());
    const auto out = cmd_runner::run(command);
    if (!out) {
        return std::unexpected(out.error().message);
    }
    if (!out->status.success()) {
        return std::unexpected(cmd_runner::failure_text(*out, argv.front()));
    }
    return out->stdout_text();
}

// Rereads the whole pw-dump on every poll until a Node object has this node.name and an unsigned
// id; with several such nodes the first in dump order wins. When the wait runs out, found stays
// empty and the error names the node.
std::expected<std::uint32_t, std::string> PipeWireSession::node_id(std::string_view node_name) const
{
    std::optional<std::uint32_t> found;
    wait_until([&] {
        const auto objects = dump(*this);
        if (!objects) {
            return false;
        }
        for (const Json& object : *objects) {
            if (object.value("type", "") == "PipeWire:Interface:Node" && props_text(object, "node.name") == node_name &&
                object.contains("id") && object["id"].is_number_unsigned()) {
                found = object["id"].get<std::uint32_t>();
                return true;
            }
        }
        return false;
    });
    if (!found) {
        return std::unexpected(fmt::format("no node named {} appeared", node_name));
    }
    return *found;
}

// A single read with no wait: a failed pw-dump counts as 0, the same as no such node.
std::size_t PipeWireSession::count_nodes(std::string_view node_name) const
{
    const auto objects = dump(*this);
    if (!objects) {
        return 0;
    }
    return static_cast<std::size_t>(std::ranges::count_if(*objects, [&](const Json& object) {
        return object.value("type", "") == "PipeWire:Interface:Node" && props_text(object, "node.name") == node_name;
    }));
}

// Scans the Link objects whose output-node-id is this node and collects each input-node-id once,
// in dump order, so a stereo stream with two links to one sink gives that sink once.
std::vector<std::uint32_t> PipeWireSession::linked_to(std::uint32_t node_id) const
{
    std::vector<std::uint32_t> peers;
    const auto objects = dump(*this);
    if (!objects) {
        return peers;
    }
    for (const Json& object : *objects) {
        if (object.value("type", "") != "PipeWire:Interface:Link" || !object.contains("info")) {
            continue;
        }
        const Json& info = object["info"];
        if (info.value("output-node-id", 0U) == node_id) {
            const auto peer = info.value("input-node-id", 0U);
            if (std::ranges::find(peers, peer) == peers.end()) {
                peers.push_back(peer);
            }
        }
    }
    return peers;
}

// Makes two passes: first over the nodes that are exactly Audio/Sink, then over every other node.
// In each pass the strictly higher priority wins, so on a tie the earlier node stays. With
// standard_nodes() that gives test_sink_a (3000), and test_source (3000 beats test_loop_mic at
// 1000). The choice is written to the default metadata as the configured default, then awaited
// until wpctl inspect shows its node.name.
std::expected<void, std::string> PipeWireSession::restore_defaults() const
{
    for (const bool sink : {true, false}) {
        const TestNode* first = nullptr;
        for (const auto& node : nodes_) {
            if ((node.media_class == "Audio/Sink") == sink && (first == nullptr || node.priority > first->priority)) {
                first = &node;
            }
        }
        // A pass with no node of its kind leaves that default alone.
        if (first == nullptr) {
            continue;
        }
        const std::string key = sink ? "default.configured.audio.sink" : "default.configured.audio.source";
        VORN_TRY_OK(run({"pw-metadata", "-n", "default", "0", key,
                         fmt::format("{{ \"name\": \"{}\" }}", first->node_name), "Spa:String:JSON"}));
        const std::string wanted = fmt::format("node.name = \"{}\"", first->node_name);
        const char* which = sink ? "@DEFAULT_AUDIO_SINK@" : "@DEFAULT_AUDIO_SOURCE@";
        if (!wait_until(
                [&] { return run({"wpctl", "inspect", which}).value_or("").find(wanted) != std::string::npos; })) {
            return std::unexpected(fmt::format("{} did not become the default again", first->node_name));
        }
    }
    return {};
}

// ready is tried before the deadline is checked, so it runs at least once even with a zero limit
// and once more after the last sleep.
bool PipeWireSession::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(25ms);
    }
}

// Builds a 16-bit little-endian stereo PCM WAV in memory. Rate 8000 for 60 s gives 480000 frames
// of 4 bytes (two channels of two bytes), so the data chunk is 1920000 bytes, and the RIFF size is
// 36 more to cover the rest of the header. The fmt fields are chunk size 16, format 1 (PCM), 2
// channels, the rate, 32000 bytes a second, block 4 and 16 bits.
std::filesystem::path PipeWireSession::write_tone(double amplitude) const
{
    // A minute of a 440 Hz sine on both channels at 8 kHz: small enough to write quickly, long enough to outlast
    // any test.
    static std::atomic<int> counter{0};
    constexpr std::uint32_t rate = 8000;
    constexpr std::uint32_t frames = rate * 60;
    constexpr std::uint32_t block = 4;
    std::string wav = "RIFF";
    // Writes the low `bytes` bytes of value, least significant first, as WAV stores its numbers.
    const auto put = [&wav](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    put(36 + frames * block, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(rate, 4);
    put(rate * block, 4);
    put(block, 2);
    put(16, 2);
    wav += "data";
    put(frames * block, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * i / rate);
        // Rounding and casting through int16 to uint16 keeps a negative sample's two's complement
        // bits for put; with amplitude 0.1 the peak is lround(3276.7) = 3277.
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767.0)));
        put(sample, 2);
        put(sample, 2);
    }
    // The counter gives each tone its own file in the session folder, so successive players, even
    // ones started from several threads, do not share a file.
    const auto path = dir_ / fmt::format("tone-{}.wav", counter++);
    write_file(path, wav);
    return path;
}

// The tone file is written before pw-play starts. node_id then waits for the stream's node under
// stream_name, and linked_to is polled until the stream has a peer; only then are its volume and
// mute reset. On any error after the start, the player goes out of scope on return.
std::expected<std::pair<test_buses::Child, std::uint32_t>, std::string> PipeWireSession::play(
    std::string_view target, std::string_view stream_name, double amplitude) const
{
    VORN_TRY(auto player, test_buses::Child::start(
                              {"pw-play", "--target", std::string(target), "-P",
                               fmt::format("{{ node.name = \"{}\" }}", stream_name), write_tone(amplitude).string()},
                              dir_ / "pw-play.log"));
    VORN_TRY(const auto id, node_id(stream_name));
    if (!wait_until([&] { return !linked_to(id).empty(); })) {
        return std::unexpected(fmt::format("the stream {} was never linked", stream_name));
    }
    // WirePlumber gives a new stream the volume and mute the last one of the same program had.
    for (const auto& command : {std::vector<std::string>{"wpctl", "set-volume", std::to_string(id), "1"},
                                std::vector<std::string>{"wpctl", "set-mute", std::to_string(id), "0"}}) {
        VORN_TRY_OK(run(command));
    }
    return std::pair{std::move(player), id};
}

}  // namespace sound_graph::testing
