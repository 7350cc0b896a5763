// NetworkManager's device and connection lists are read without a crash whatever nmcli prints, and every text the
// readers hand to the pages is clean (cmd_runner::clean_text leaves it as it is) and bounded. The first byte picks
// the reader; the rest is the tool's output.
#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/network.hpp"
#include "system_ops/network_connections.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using fuzz_checks::require;

namespace {

bool shown_safely(std::string_view text, std::size_t max_bytes)
{
    return text.size() <= max_bytes && cmd_runner::clean_text(text) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    namespace net = system_ops::network;
    switch (data[0] % 3) {
    case 0:  // nmcli -t -f DEVICE,TYPE,STATE,CONNECTION device
        if (const auto wired = net::parse_wired_device(text)) {
            require(!wired->interface.empty());
            require(!wired->connection || shown_safely(*wired->connection, 256));
        }
        break;
    case 1:  // nmcli -t -f NAME,UUID,TYPE,AUTOCONNECT connection show
        for (const auto& profile : net::parse_saved_profiles(text)) {
            require(shown_safely(profile.name, 256) && shown_safely(profile.connection_type, 256));
            require(net::check_profile_uuid(profile.uuid).has_value());
        }
        break;
    default:  // nmcli -g IP4.ADDRESS device show IFACE
        if (const auto address = net::parse_first_ipv4_address(text)) {
            require(!address->empty() && shown_safely(*address, 64));
        }
        break;
    }
    return 0;
}
