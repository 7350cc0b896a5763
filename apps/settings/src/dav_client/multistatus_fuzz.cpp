// A DAV server's answer is untrusted: whatever bytes it sends, the multistatus reader answers resources or an error
// within its limits, never a crash, and every resource it answers has an address the reader's rule allows.
#include "dav_client/multistatus.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const settings::dav_client::MultistatusLimits limits{
        .max_bytes = std::size_t{1} << 20, .max_nodes = 5'000, .max_depth = 32, .max_resources = 100};
    const auto answer = settings::dav_client::read_multistatus(body, limits);
    if (!answer) {
        if (answer.error().text().empty()) {
            std::abort();
        }
        return 0;
    }
    if (answer->resources.size() > limits.max_resources) {
        std::abort();
    }
    for (const auto& resource : answer->resources) {
        const std::string_view href = resource.href;
        if (href.empty() || href.find_first_of(" \t\r\n") != std::string_view::npos ||
            (href.front() != '/' && href.front() != 'h' && href.front() != 'H')) {
            std::abort();
        }
        if (resource.status && (*resource.status < 0 || *resource.status > 999)) {
            std::abort();
        }
    }
    return 0;
}
