// Reading the sound graph from the JSON that `pw-dump` prints: an array of PipeWire objects (nodes, devices,
// links, metadata), each with its id, type and info.

#include "sound_graph/audio.hpp"

#include "system_ops/tool.hpp"
#include "vorn_try/vorn_try.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sound_graph::audio {

namespace {

using Json = nlohmann::json;

// Deeper text is rejected before nlohmann parses it, so the parser never nests past this.
constexpr std::size_t max_depth = 64;

// Whether arrays and objects nest deeper than max_depth (the graph never does; a broken tool might).
bool too_deep(std::string_view text)
{
    // Counts brackets outside strings only; "[[1]]" peaks at 2. A closer at depth 0 is ignored
    // rather than driving the count below zero.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // A backslash skips the next character, so an escaped quote such as \" does not
                // end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// pw-dump prints one array of objects, but objects removed while it runs are announced in arrays of their own
// ([{"id": 69, "info": null}]) before or after it. The top-level values of the text, in order; a value that never
// closes runs to the end (and then fails to parse).
std::vector<std::string_view> top_level_values(std::string_view text)
{
    // For the text [{"id":1}] [{"id":69,"info":null}] the result is two views, one per array, in
    // the order printed; whitespace between them is skipped.
    std::vector<std::string_view> values;
    std::size_t depth = 0;
    std::size_t start = std::string_view::npos;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (start == std::string_view::npos) {
            if (std::isspace(static_cast<unsigned char>(c)) != 0) {
                continue;
            }
            // A value starts at its first non-space character, and the scan below counts that
            // character too.
            start = i;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        // A value ends only when a closing bracket brings the depth back to 0; brackets inside
        // strings never count.
        if (depth == 0 && (c == ']' || c == '}')) {
            values.push_back(text.substr(start, i + 1 - start));
            start = std::string_view::npos;
        }
    }
    // An unclosed tail is still returned so that parsing it reports the error instead of dropping
    // it silently.
    if (start != std::string_view::npos) {
        values.push_back(text.substr(start));
    }
    return values;
}

// Null for a non-object or a missing key, so callers can chain lookups through a null without
// checking the type first.
const Json* member(const Json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Numbers and numeric strings within 0..4294967295 pass: 42 and "42" give 42, while -1 and
// 4294967296 give none, as does any other JSON type.
std::optional<std::uint32_t> as_u32(const Json* value)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        return v <= std::numeric_limits<std::uint32_t>::max() ? std::optional(static_cast<std::uint32_t>(v))
                                                              : std::nullopt;
    }
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max() ? std::optional(static_cast<std::uint32_t>(v))
                                                                        : std::nullopt;
    }
    if (value->is_string()) {
        const auto v = system_ops::detail::parse_int(value->get_ref<const std::string&>());
        return v && *v >= 0 && *v <= std::numeric_limits<std::uint32_t>::max()
                   ? std::optional(static_cast<std::uint32_t>(*v))
                   : std::nullopt;
    }
    return std::nullopt;
}

// A missing or non-string value reads as empty; strings are cleaned with a 256-byte limit and
// trimming.
std::string as_text(const Json* value)
{
    if (value == nullptr || !value->is_string()) {
        return {};
    }
    return cmd_runner::clean_text(value->get_ref<const std::string&>(), {.max_bytes = 256, .trim = true});
}

// A value that is empty after cleaning counts as absent, so a blank "node.description" falls
// through to "node.nick".
std::string first_text(const Json& props, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        if (auto text = as_text(member(props, key)); !text.empty()) {
            return text;
        }
    }
    return {};
}

// The first object of a parameter list: info.params.<name>[0].
const Json* first_param(const Json& info, const char* name)
{
    // Null when params, the named list or its first entry is missing, or when that entry is not an
    // object.
    const Json* params = member(info, "params");
    const Json* list = params != nullptr ? member(*params, name) : nullptr;
    if (list == nullptr || !list->is_array() || list->empty() || !(*list)[0].is_object()) {
        return nullptr;
    }
    return &(*list)[0];
}

// A metadata value may be given as JSON or as a string holding JSON.
Json metadata_value(const Json* value)
{
    // A string such as "{\"name\":\"test_sink_b\"}" becomes the object it holds; "alsa_output" is
    // not JSON and stays a string. "42" parses to the number 42, so target_ref then reads it as a
    // number.
    if (value != nullptr && value->is_string()) {
        Json parsed = Json::parse(value->get_ref<const std::string&>(), nullptr, false);
        return parsed.is_discarded() ? *value : parsed;
    }
    return value != nullptr ? *value : Json();
}

// How a stream names the device it is pinned to.
struct TargetRef {
    // Empty when the stream names its device by name only.
    std::optional<std::uint32_t> serial_or_id;  // a number: a serial (target.object) or an id (target.node)
    bool is_id = false;
    std::string name;  // a node name
};

// Numbers, including numeric strings that as_u32 accepts, win over names; an empty string or any
// other value names no target.
std::optional<TargetRef> target_ref(const Json& value, bool is_id)
{
    if (const auto number = as_u32(&value)) {
        return TargetRef{.serial_or_id = number, .is_id = is_id};
    }
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
        return TargetRef{.name = value.get<std::string>()};
    }
    return std::nullopt;
}

// Tried in order: audio.channels above 0, the words of audio.position ("[ FL FR ]" gives 2), then
// the channels of the Format or EnumFormat parameter. 0 when none of them tell.
std::uint32_t channel_count(const Json& props, const Json& info)
{
    if (const auto channels = as_u32(member(props, "audio.channels")); channels && *channels > 0) {
        return *channels;
    }
    // "FL,FR" or "[ FL FR ]"
    if (const std::string position = as_text(member(props, "audio.position")); !position.empty()) {
        std::uint32_t count = 0;
        bool in_word = false;
        for (const char c : position) {
            const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
            count += word && !in_word ? 1 : 0;
            in_word = word;
        }
        // A non-empty position string is final, even when it holds no words and so counts 0.
        return count;
    }
    for (const char* param : {"Format", "EnumFormat"}) {
        if (const Json* format = first_param(info, param)) {
            if (const auto channels = as_u32(member(*format, "channels")); channels && *channels > 0) {
                return *channels;
            }
        }
    }
    return 0;
}

// What a node's Props parameter says of its level: each channel's linear gain, their positions and the mute.
struct NodeControls {
    std::vector<float> channel_volumes;
    std::vector<std::string> positions;
    std::optional<bool> muted;
};

NodeControls node_controls(const Json& info)
{
    NodeControls controls;
    const Json* props = first_param(info, "Props");
    if (props == nullptr) {
        return controls;
    }
    if (const Json* volumes = member(*props, "channelVolumes"); volumes != nullptr && volumes->is_array()) {
        for (const Json& v : *volumes) {
            // A single non-number or non-finite gain empties the whole list, so the volumes are
            // either all present or absent.
            if (!v.is_number() || !std::isfinite(v.get<double>())) {
                controls.channel_volumes.clear();
                break;
            }
            // A negative gain is taken as 0.
            controls.channel_volumes.push_back(static_cast<float>(std::max(0.0, v.get<double>())));
        }
    }
    if (const Json* map = member(*props, "channelMap"); map != nullptr && map->is_array()) {
        for (const Json& position : *map) {
            // A position that is not a string is kept as "", so the list stays one entry per
            // channel.
            controls.positions.push_back(as_text(&position));
        }
    }
    if (const Json* mute = member(*props, "mute"); mute != nullptr && mute->is_boolean()) {
        controls.muted = mute->get<bool>();
    }
    return controls;
}

// "FL,FR" or "[ FL FR ]" as its positions.
std::vector<std::string> positions_of(std::string_view text)
{
    // "[ FL FR ]" gives {"FL", "FR"}; any run of non-alphanumeric characters separates two
    // positions.
    std::vector<std::string> positions;
    std::string word;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            word += c;
        } else if (!word.empty()) {
            positions.push_back(std::exchange(word, {}));
        }
    }
    if (!word.empty()) {
        positions.push_back(std::move(word));
    }
    return positions;
}

}  // namespace

namespace {

bool is_metadata(const Json& object) { return as_text(member(object, "type")) == "PipeWire:Interface:Metadata"; }

}  // namespace

// The objects printed so far, in the order first printed, as the graph is read from them.
class detail::PwDumpObjects {
public:
    // Takes one printed array: an object replaces the earlier one of its id, except that the entries of a metadata
    // object are merged into those printed before (a monitor prints only the entries that changed; one whose value is
    // null is gone); a removal notice ({"id": 69, "info": null}) takes the object out, and the metadata entries about
    // it with it. An error when the array cannot be read; nothing is taken then.
    Status apply(std::string_view printed)
    {
        // The whole array is parsed before anything changes, so a failed parse leaves the earlier
        // objects as they were.
        Json list = Json::parse(printed, nullptr, false);
        if (list.is_discarded()) {
            return std::unexpected(std::string("pw-dump printed unreadable JSON"));
        }
        if (!list.is_array()) {
            return std::unexpected(std::string("pw-dump printed no list of objects"));
        }
        for (Json& object : list) {
            // An object without a readable id is appended every time it is printed, since no later
            // print can find it again.
            const auto id = object.is_object() ? as_u32(member(object, "id")) : std::nullopt;
            const Json* info = object.is_object() ? member(object, "info") : nullptr;
            // A full object whose info is null but which has a type is stored, not removed.
            const bool removal = info != nullptr && info->is_null() && member(object, "type") == nullptr;
            const auto known = id ? position_.find(*id) : position_.end();
            if (removal) {
                if (known != position_.end()) {
                    // remove() indexes the objects anew, which lets `known` go: its id is taken first.
                    const std::uint32_t gone = known->first;
                    remove(known->second);
                    forget_subject(gone);
                }
                continue;
            }
            // A new id keeps the place of its first print at the end of the list, which keeps the
            // order objects() reports.
            if (known == position_.end()) {
                if (id) {
                    position_.emplace(*id, objects_.size());
                }
                objects_.push_back(std::move(object));
                continue;
            }
            Json& earlier = objects_[known->second];
            // Only metadata replacing metadata is merged; any other pairing replaces the object
            // whole.
            if (is_metadata(earlier) && is_metadata(object)) {
                merge_metadata(earlier, object);
            } else {
                earlier = std::move(object);
            }
        }
        return {};
    }

    [[nodiscard]] const std::vector<Json>& objects() const { return objects_; }

private:
    // Erasing shifts every later index, so the id map is rebuilt from scratch rather than
    // adjusted.
    void remove(std::size_t index)
    {
        objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index));
        position_.clear();
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            if (const auto id = as_u32(member(objects_[i], "id"))) {
                position_.emplace(*id, i);
            }
        }
    }

    // A null key matches every entry of the subject, which is how a whole subject is cleared.
    static bool same_entry(const Json& entry, const Json& subject, const Json& key)
    {
        const Json* entry_subject = member(entry, "subject");
        const Json* entry_key = member(entry, "key");
        return entry_subject != nullptr && *entry_subject == subject &&
               (key.is_null() || (entry_key && *entry_key == key));
    }

    static void merge_metadata(Json& earlier, Json& update)
    {
        // Copied rather than moved, because `earlier` is overwritten with the update below.
        Json entries =
            earlier.contains("metadata") && earlier["metadata"].is_array() ? earlier["metadata"] : Json::array();
        if (const Json* changed = member(update, "metadata"); changed != nullptr && changed->is_array()) {
            for (const Json& entry : *changed) {
                const Json* subject = member(entry, "subject");
                const Json* key = member(entry, "key");
                // An entry without a subject cannot be matched to anything and is skipped.
                if (subject == nullptr) {
                    continue;
                }
                const Json no_key;
                const Json& wanted = key != nullptr ? *key : no_key;
                // A null key clears the subject; a null value removes the entry.
                const Json* value = member(entry, "value");
                // For example, a print of {subject 0, key "default.audio.sink", value null}
                // removes that entry, while one with a value replaces the stored entry or is
                // appended.
                const bool erase = wanted.is_null() || value == nullptr || value->is_null();
                auto it = std::find_if(entries.begin(), entries.end(),
                                       [&](const Json& e) { return same_entry(e, *subject, wanted); });
                if (erase) {
                    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                                 [&](const Json& e) { return same_entry(e, *subject, wanted); }),
                                  entries.end());
                } else if (it != entries.end()) {
                    *it = entry;
                } else {
                    entries.push_back(entry);
                }
            }
        }
        // The update's other fields, such as props, replace the earlier ones; only the entry list
        // is merged.
        update["metadata"] = std::move(entries);
        earlier = std::move(update);
    }

    // The metadata entries about an object that went (a stream's pinned device).
    void forget_subject(std::uint32_t id)
    {
        for (Json& object : objects_) {
            if (!is_metadata(object) || !object.contains("metadata") || !object["metadata"].is_array()) {
                continue;
            }
            Json& entries = object["metadata"];
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const Json& e) { return as_u32(member(e, "subject")) == id; }),
                          entries.end());
        }
    }

    std::vector<Json> objects_;
    std::map<std::uint32_t, std::size_t> position_;  // id → index in objects_
};

namespace {

AudioGraph graph_from(const std::vector<Json>& objects);

}  // namespace

Result<AudioGraph> parse_pw_dump(std::string_view text)
{
    // Checked over the whole text before it is split, so no value reaches the parser nested deeper
    // than max_depth.
    if (too_deep(text)) {
        return std::unexpected(std::string("pw-dump printed JSON nested too deeply"));
    }
    const auto values = top_level_values(text);
    // Empty or whitespace-only output has no values.
    if (values.empty()) {
        return std::unexpected(std::string("pw-dump printed unreadable JSON"));
    }
    // The arrays in the order printed.
    detail::PwDumpObjects objects;
    // Applied in order, so a removal printed after the main array takes its object out of the
    // graph; a value that fails stops the parse with that value's error.
    for (const std::string_view value : values) {
        VORN_TRY_OK(objects.apply(value));
    }
    return graph_from(objects.objects());
}

// The objects live across calls to apply, so each chunk the monitor prints updates what earlier
// chunks left.
MonitoredGraph::MonitoredGraph() : objects_(std::make_unique<detail::PwDumpObjects>()) {}

MonitoredGraph::~MonitoredGraph() = default;

Result<AudioGraph> MonitoredGraph::apply(std::string_view printed)
{
    if (too_deep(printed)) {
        return std::unexpected(std::string("pw-dump printed JSON nested too deeply"));
    }
    // `printed` is taken as a single array, not split into top-level values.
    VORN_TRY_OK(objects_->apply(printed));
    // The whole graph is rebuilt from every object kept so far, not just the changed ones.
    return graph_from(objects_->objects());
}

namespace {

// A sound card with its profiles.
AudioDevice device_from(std::uint32_t id, const Json& props, const Json& info)
{
    AudioDevice device{.id = id,
                       .display_name = first_text(props, {"device.description", "device.nick", "device.name"})};
    if (const Json* params = member(info, "params")) {
        if (const Json* list = member(*params, "EnumProfile"); list != nullptr && list->is_array()) {
            for (const Json& profile : *list) {
                const auto index = as_u32(member(profile, "index"));
                // A profile without a usable index cannot be selected and is left out.
                if (!index) {
                    continue;
                }
                // Only "no" marks a profile unavailable; a missing or other value counts as
                // available.
                device.profiles.push_back({.name = as_text(member(profile, "name")),
                                           .description = as_text(member(profile, "description")),
                                           .index = *index,
                                           .available = as_text(member(profile, "available")) != "no"});
            }
        }
    }
    if (const Json* active = first_param(info, "Profile")) {
        device.active_profile = as_u32(member(*active, "index"));
    }
    return device;
}

// An output or input (a sink, a source or both), without whether it is the default.
AudioNode node_from(std::uint32_t id, const Json& props, const Json& info)
{
    // Without object.serial the id stands in as the routing number.
    AudioNode node{.node_name = as_text(member(props, "node.name")),
                   .display_name = first_text(props, {"node.description", "node.nick", "node.name"}),
                   .channels = channel_count(props, info),
                   .id = id,
                   .device_id = as_u32(member(props, "device.id")),
                   .routing_number = as_u32(member(props, "object.serial")).value_or(id)};
    if (auto codec = as_text(member(props, "api.bluez5.codec")); !codec.empty()) {
        node.codec = std::move(codec);
    }
    NodeControls controls = node_controls(info);
    node.channel_volumes = std::move(controls.channel_volumes);
    node.muted = controls.muted.value_or(false);
    // Positions come from Props channelMap when there is one per gain, else from audio.position;
    // any mismatch left after that clears them, so they are either empty or one per channel
    // volume.
    node.positions = controls.positions.size() == node.channel_volumes.size()
                         ? std::move(controls.positions)
                         : positions_of(as_text(member(props, "audio.position")));
    if (node.positions.size() != node.channel_volumes.size()) {
        node.positions.clear();
    }
    // With gains {0.216, 0.027} the loudest is 0.216, and its cube root gives a level of 0.6.
    if (!node.channel_volumes.empty()) {
        // PipeWire keeps linear gains; wpctl and the sliders use their cube root. The level is the loudest
        // channel's, so that a balance leaning to one side keeps it.
        node.volume = static_cast<float>(
            std::clamp(std::cbrt(static_cast<double>(std::ranges::max(node.channel_volumes))), 0.0, 1.0));
    }
    if (node.display_name.empty()) {
        // A node with no name of any kind is shown as, for example, "Device 42".
        node.display_name = fmt::format("Device {}", id);
    }
    return node;
}

// A stream's level and mute, from its controls when it tells them.
void take_stream_controls(const Json& info, AudioStream& stream)
{
    if (const Json* controls = first_param(info, "Props")) {
        if (const Json* volumes = member(*controls, "channelVolumes");
            volumes != nullptr && volumes->is_array() && !volumes->empty()) {
            // Unlike nodes, a stream's level is the cube root of the mean gain, and unusable
            // entries are skipped rather than clearing everything. Gains {0.027, 0.027} give 0.3.
            double sum = 0;
            std::size_t count = 0;
            for (const Json& v : *volumes) {
                if (v.is_number() && std::isfinite(v.get<double>())) {
                    sum += std::max(0.0, v.get<double>());
                    ++count;
                }
            }
            // With no usable gain the stream keeps the volume it already had.
            if (count > 0) {
                // PipeWire keeps linear gains; wpctl and the sliders use their cube root.
                stream.volume = static_cast<float>(std::clamp(std::cbrt(sum / static_cast<double>(count)), 0.0, 1.0));
            }
        }
        if (const Json* mute = member(*controls, "mute"); mute != nullptr && mute->is_boolean()) {
            stream.muted = mute->get<bool>();
        }
    }
}

// The first pass reads defaults, pins and links from all objects, so metadata printed after the
// nodes it names still applies; the second pass builds devices, nodes and streams.
AudioGraph graph_from(const std::vector<Json>& objects)
{
    std::string default_sink_name;
    std::string default_source_name;
    std::map<std::uint32_t, TargetRef> pinned;  // stream id → target from metadata
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;  // output node → input node
    for (const Json& object : objects) {
        const std::string type = as_text(member(object, "type"));
        if (type == "PipeWire:Interface:Metadata") {
            const Json* props = member(object, "props");
            // Only the metadata object named "default" is read; other metadata objects are
            // skipped.
            if (props == nullptr || as_text(member(*props, "metadata.name")) != "default") {
                continue;
            }
            const Json* entries = member(object, "metadata");
            if (entries == nullptr || !entries->is_array()) {
                continue;
            }
            for (const Json& entry : *entries) {
                const std::string key = as_text(member(entry, "key"));
                const Json value = metadata_value(member(entry, "value"));
                const auto subject = as_u32(member(entry, "subject"));
                if (key == "default.audio.sink") {
                    default_sink_name = as_text(member(value, "name"));
                } else if (key == "default.audio.source") {
                    default_source_name = as_text(member(value, "name"));
                } else if ((key == "target.object" || key == "target.node") && subject) {
                    if (auto ref = target_ref(value, key == "target.node")) {
                        // When several entries pin the same stream, the one read last wins.
                        pinned.insert_or_assign(*subject, std::move(*ref));
                    }
                }
            }
        } else if (type == "PipeWire:Interface:Link") {
            const Json* info = member(object, "info");
            const auto out = info != nullptr ? as_u32(member(*info, "output-node-id")) : std::nullopt;
            const auto in = info != nullptr ? as_u32(member(*info, "input-node-id")) : std::nullopt;
            // Links missing either node id are dropped.
            if (out && in) {
                links.emplace_back(*out, *in);
            }
        }
    }

    AudioGraph graph;
    std::map<std::uint32_t, std::optional<TargetRef>> stream_props_target;
    for (const Json& object : objects) {
        const auto id = as_u32(member(object, "id"));
        const std::string type = as_text(member(object, "type"));
        const Json* info = member(object, "info");
        const Json* props = info != nullptr ? member(*info, "props") : nullptr;
        if (!id || props == nullptr || !props->is_object()) {
            continue;  // removed objects have no info
        }
        const std::string media_class = as_text(member(*props, "media.class"));

        if (type == "PipeWire:Interface:Device") {
            if (media_class != "Audio/Device") {
                continue;
            }
            graph.devices.push_back(device_from(*id, *props, *info));
            continue;
        }
        if (type != "PipeWire:Interface:Node") {
            continue;
        }

        // A duplex node is both, and goes into both lists, each copy with its own default flag.
        const bool sink = media_class == "Audio/Sink" || media_class == "Audio/Duplex";
        const bool source =
            media_class == "Audio/Source" || media_class == "Audio/Source/Virtual" || media_class == "Audio/Duplex";
        if (sink || source) {
            AudioNode node = node_from(*id, *props, *info);
            if (sink) {
                // An empty default name marks no node, even one whose own name is empty.
                node.is_default = !default_sink_name.empty() && node.node_name == default_sink_name;
                // Copied, because a duplex node is still needed for the sources list below.
                graph.sinks.push_back(node);
            }
            if (source) {
                node.is_default = !default_source_name.empty() && node.node_name == default_source_name;
                graph.sources.push_back(std::move(node));
            }
            continue;
        }

        const bool playback = media_class == "Stream/Output/Audio";
        if (!playback && media_class != "Stream/Input/Audio") {
            continue;
        }
        // Level meters of mixer applications are streams of their own; they are not the user's audio. Neither are
        // test tones and level tests (media role "Test"), such as the Sound page's own speaker test and meter.
        if (const Json* monitor = member(*props, "stream.monitor");
            monitor != nullptr && monitor->is_boolean() && monitor->get<bool>()) {
            continue;
        }
        if (as_text(member(*props, "media.role")) == "Test") {
            continue;
        }
        AudioStream stream{.id = *id,
                           .playback = playback,
                           .application_name = first_text(*props, {"application.name", "application.process.binary"}),
                           .media_name = as_text(member(*props, "media.name")),
                           .node_name = as_text(member(*props, "node.name"))};
        take_stream_controls(*info, stream);
        std::optional<TargetRef> prop_target;
        // target.object is preferred to node.target when a stream's props have both.
        if (const Json* target = member(*props, "target.object")) {
            prop_target = target_ref(*target, false);
        } else if (const Json* node_target = member(*props, "node.target")) {
            prop_target = target_ref(*node_target, true);
        }
        // Every kept stream gets an entry here, even an empty one, so the lookup in assign_targets
        // finds it.
        stream_props_target.insert_or_assign(*id, std::move(prop_target));
        (playback ? graph.playback_streams : graph.recording_streams).push_back(std::move(stream));
    }

    // Where each stream goes: the device it is linked to, else the one it is pinned to.
    const auto resolve = [&](const TargetRef& ref,
                             const std::vector<AudioNode>& nodes) -> std::optional<std::uint32_t> {
        for (const auto& node : nodes) {
            // A numeric reference is compared with the node id when it came from target.node or
            // node.target, and with the serial otherwise; without a number the node name is
            // compared.
            const bool match =
                ref.serial_or_id ? (ref.is_id ? node.id == *ref.serial_or_id : node.routing_number == *ref.serial_or_id)
                                 : node.node_name == ref.name;
            if (match) {
                return node.id;
            }
        }
        return std::nullopt;
    };
    const auto assign_targets = [&](std::vector<AudioStream>& streams, const std::vector<AudioNode>& nodes,
                                    bool playback) {
        for (auto& stream : streams) {
            for (const auto& [out, in] : links) {
                const std::uint32_t peer = playback ? in : out;
                // A playback stream counts as linked when it is the output side and a sink is the
                // input; a recording stream is the reverse. Links to other nodes, such as filters,
                // are ignored.
                if ((playback ? out : in) == stream.id &&
                    std::ranges::any_of(nodes, [&](const AudioNode& n) { return n.id == peer; })) {
                    stream.target = peer;
                    break;
                }
            }
            if (stream.target) {
                continue;
            }
            // Not linked yet: a pin from the metadata comes next, then the stream's own props.
            if (const auto it = pinned.find(stream.id); it != pinned.end()) {
                stream.target = resolve(it->second, nodes);
            }
            if (!stream.target) {
                if (const auto& prop = stream_props_target[stream.id]) {
                    stream.target = resolve(*prop, nodes);
                }
            }
        }
    };
    assign_targets(graph.playback_streams, graph.sinks, true);
    assign_targets(graph.recording_streams, graph.sources, false);
    return graph;
}

}  // namespace

}  // namespace sound_graph::audio
