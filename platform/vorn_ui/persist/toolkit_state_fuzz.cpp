// The toolkit's state file ("toolkit-state.json") may be damaged or written by anything: whatever it holds, reading it
// ends with a state or a sentence, a window size read is one a window may have (both sides or neither), and a state
// read is written back so that it reads again as the same state.
#include "vorn_ui/persist/persist.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using fuzz_checks::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = vorn_ui::persist::from_json(text);
    if (!state) {
        require(!state.error().empty());
        return 0;
    }
    const auto& width = state->window_width;
    const auto& height = state->window_height;
    require(width.has_value() == height.has_value());
    if (width && height) {
        require(*width >= 200 && *width <= 16384);
        require(*height >= 200 && *height <= 16384);
    }
    const auto again = vorn_ui::persist::from_json(vorn_ui::persist::to_json(*state));
    require(again && *again == *state);
    return 0;
}
