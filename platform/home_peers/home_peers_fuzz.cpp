// The home-peer registrations come from a file the pairing and relay tools write, and their ids and labels come
// from the network: whatever the file holds, reading it ends with the registrations or a sentence, and what the
// checks let through to a tool's arguments has the shape they promise.
#include "home_peers/home_peers.hpp"

#include "device_certs/device_certs.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

using fuzz_checks::require;

namespace {

// What valid_node_id lets through: 64 hexadecimal digits or 52 base32 letters.
void check_node_id(std::string_view id)
{
    if (!home_peers::valid_node_id(id)) {
        return;
    }
    const bool hex = id.size() == 64 && std::ranges::all_of(id, [](char c) { return std::isxdigit(c) != 0; });
    const bool base32 = id.size() == 52 && std::ranges::all_of(id, [](char c) {
                            return std::isalpha(static_cast<unsigned char>(c)) != 0 || (c >= '2' && c <= '7');
                        });
    require(hex || base32);
}

void check_label(std::string_view label)
{
    if (home_peers::valid_home_peer_label(label)) {
        require(!label.empty() && label.front() != '-');
        // Only the white space trimmed from its ends may be a control character.
        require(std::ranges::none_of(label, [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && (byte < 0x09 || byte > 0x0d)) || byte == 0x7f;
        }));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The bytes as a verification code, a node id and a label typed or received.
    if (home_peers::valid_verification_code(text)) {
        require(text.size() == 6 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }));
    }
    check_node_id(text);
    check_label(text);

    // The bytes as "home-peers.json".
    const auto peers = home_peers::decode_home_peers(text);
    if (!peers) {
        return 0;
    }
    for (const auto& peer : *peers) {
        check_node_id(peer.device_node_id);
        check_node_id(peer.relay_service_node_id);
        check_label(peer.label);
        if (peer.relay_endpoint) {
            // The endpoint is kept as the JSON text it was, for the tools to read again.
            require(nlohmann::json::accept(*peer.relay_endpoint));
        }
        if (peer.device_cert) {
            (void)device_certs::verify_device_cert(*peer.device_cert);
        }
    }
    return 0;
}
