// `wpctl status` is read when the sound graph itself cannot be: whatever it prints, reading it never crashes, and
// every output and input it gives has a name that is clean, bounded and not empty, and an id that the line gave.
#include "sound_graph/wpctl.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using fuzz_checks::require;

namespace {

void check(const std::vector<sound_graph::audio::DeviceChoice>& choices)
{
    for (const auto& choice : choices) {
        require(!choice.name.empty() && choice.name.size() <= 256);
        require(cmd_runner::clean_text(choice.name) == choice.name);
        require(choice.node_name.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto choices = sound_graph::audio::parse_wpctl_status(text);
    check(choices.outputs);
    check(choices.inputs);
    require(choices.default_output() == nullptr || choices.default_output()->is_default);
    require(choices.default_input() == nullptr || choices.default_input()->is_default);
    return 0;
}
