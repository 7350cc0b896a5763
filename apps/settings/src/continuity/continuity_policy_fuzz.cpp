// The settings file's "continuity" section may hold anything another program, a newer version or a hand wrote:
// whatever it holds, reading the policy ends with the policy or a sentence, the log keeps at most its newest 24
// changes, every change reads as a row, and a policy read is written back so that it reads again as the same policy.
#include "continuity/continuity.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

using fuzz_checks::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace continuity = settings::continuity;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto section = config_sections::Json::parse(text, nullptr, false);
    if (section.is_discarded()) {
        return 0;
    }
    const auto policy = continuity::decode_policy(section);
    if (!policy) {
        require(!policy.error().empty());
        return 0;
    }
    require(policy->audit.size() <= continuity::audit_limit);
    for (const auto& entry : policy->audit) {
        require(!continuity::log_row_text(entry).empty());
    }
    for (const auto capability : continuity::all_capabilities) {
        (void)continuity::capability_state(*policy, capability);
    }
    const auto again = continuity::decode_policy(continuity::encode_policy(*policy));
    require(again && *again == *policy);
    return 0;
}
