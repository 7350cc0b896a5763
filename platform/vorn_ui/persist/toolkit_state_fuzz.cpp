// The toolkit's state file ("toolkit-state.json") may be damaged or written by anything: whatever it holds, reading it
// ends with a state or a sentence, a window size read is one a window may have (both sides or neither), and a state
// read is written back so that it reads again as the same state.
#include "vorn_ui/persist/persist.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = vorn_ui::persist::from_json(text);
    if (!state) {
        require(!state.error().empty());
        return 0;
    }
    require(state->window_width.has_value() == state->window_height.has_value());
    if (state->window_width) {
        require(*state->window_width >= 200 && *state->window_width <= 16384);
        require(*state->window_height >= 200 && *state->window_height <= 16384);
    }
    const auto again = vorn_ui::persist::from_json(vorn_ui::persist::to_json(*state));
    require(again && *again == *state);
    return 0;
}
