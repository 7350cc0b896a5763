// What the enrolment tool prints when it finds a device nearby comes from the air: whatever it prints, reading it
// ends with a candidate or none, never a crash, and a candidate's node ids and code are ones a privileged tool may
// take, and its label is clean, bounded and not empty.
#include "home_peers/home_peers.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using fuzz_checks::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto candidate = home_peers::decode_candidate(text);
    if (!candidate) {
        return 0;
    }
    require(home_peers::valid_node_id(candidate->device_node_id));
    require(home_peers::valid_node_id(candidate->relay_service_node_id));
    require(home_peers::valid_verification_code(candidate->verification_code));
    require(!candidate->label.empty() && cmd_runner::clean_text(candidate->label) == candidate->label);
    return 0;
}
