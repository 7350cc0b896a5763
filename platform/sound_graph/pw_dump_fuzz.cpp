// pw-dump output is read as untrusted JSON: any text gives a graph or an error, never a crash, and every stream's
// volume stays within 0 to 1; so does the same text read as a monitor prints it, message by message.
#include "sound_graph/audio.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_graph(const sound_graph::audio::Result<sound_graph::audio::AudioGraph>& graph)
{
    if (graph) {
        for (const auto* streams : {&graph->playback_streams, &graph->recording_streams}) {
            for (const auto& stream : *streams) {
                if (stream.volume && !(*stream.volume >= 0.0F && *stream.volume <= 1.0F)) {
                    std::abort();
                }
                (void)stream.label();
            }
        }
        (void)graph->topology_signature();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_graph(sound_graph::audio::parse_pw_dump(text));

    sound_graph::audio::MonitoredGraph monitored;
    const cmd_runner::MessageEnd end = cmd_runner::json_messages();
    std::string message;
    for (std::string_view rest = text; !rest.empty();) {
        const auto taken = end(rest);
        const std::size_t take = taken.value_or(rest.size());
        message.append(rest.substr(0, take));
        rest.remove_prefix(take);
        if (taken) {
            check_graph(monitored.apply(message));
            message.clear();
        }
    }
    return 0;
}
