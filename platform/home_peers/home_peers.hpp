#pragma once
// The home peers of this user's device mesh: home servers (or NAS) paired with the user's identity, which keep the
// user's workspaces available around the clock. The pairing and relay tools write their records under the identity
// root; Devices & Sync reads them and keeps when it last heard from each.
//
//   <root>/home-peers.json                         [HomePeerRegistration, ...]       written by the tools
//   <root>/home-peer-health.json                   {"<device node id>": <last seen, ms since the Unix epoch>}
//   <root>/pending-home-peer-decommissions.json    [...]: removals the tools still have to finish
//
// A registration is a strict JSON object (or the array of its member values in order):
//
//   {"schema_version": 1, "device_node_id": "<node id>", "relay_service_node_id": "<node id>",
//    "relay_endpoint": <the tools' own value>, "label": "Home NAS", "user_public_key": "<the tools' own text>",
//    "device_cert": <a DeviceCert, device_certs.hpp>, "relay_workspace_ids": [4, 6]}
//
// "schema_version", "relay_endpoint" and "device_cert" may be left out; any other member, or one given twice,
// makes the file unreadable, and every unreadable file (or one over 1 MiB) reads as having no entries.
//
// Node ids are Ed25519 public keys written as 64 hexadecimal digits or 52 base32 letters (RFC 4648, no padding).
// Anything from these files, the air or the network is checked with valid_node_id, valid_verification_code and
// valid_home_peer_label before it reaches a tool's arguments.

#include "device_certs/device_certs.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace home_peers {

inline constexpr std::size_t max_file_size = std::size_t{1} << 20;

struct HomePeerRegistration {
    std::optional<std::uint64_t> schema_version;
    std::string device_node_id;
    std::string relay_service_node_id;
    std::optional<std::string> relay_endpoint;  // the member's JSON text, kept as it was
    std::string label;
    std::string user_public_key;
    std::optional<device_certs::DeviceCert> device_cert;
    std::vector<std::uint64_t> relay_workspace_ids;
    friend bool operator==(const HomePeerRegistration&, const HomePeerRegistration&) = default;
};

struct HomePeerFiles {
    std::filesystem::path registrations;        // "home-peers.json"
    std::filesystem::path health;               // "home-peer-health.json"
    std::filesystem::path pending_removals;     // "pending-home-peer-decommissions.json"

    [[nodiscard]] static HomePeerFiles under(const std::filesystem::path& identity_root);
};

[[nodiscard]] std::expected<std::vector<HomePeerRegistration>, std::string> decode_home_peers(std::string_view text);

// The registrations under the root; none when the file is missing, unreadable, too large or undecodable.
[[nodiscard]] std::vector<HomePeerRegistration> load_home_peers(const std::filesystem::path& identity_root);

// When each home peer was last heard from; empty when the file is missing, unreadable, too large or not an object
// of unsigned integers.
[[nodiscard]] std::map<std::string, std::uint64_t> load_last_seen(const std::filesystem::path& identity_root);
// Writes the map whole (two-space JSON, mode 0600).
[[nodiscard]] std::expected<void, std::string> save_last_seen(const std::filesystem::path& identity_root,
                                                              const std::map<std::string, std::uint64_t>& last_seen);

// Whether the pending-removals file is a JSON array with at least one element.
[[nodiscard]] bool removals_pending(const std::filesystem::path& identity_root);

// ---- Checks ----------------------------------------------------------------------------------------------------

// 64 hexadecimal digits or 52 base32 letters that decode to a valid Ed25519 point.
[[nodiscard]] bool valid_node_id(std::string_view id);
// Six ASCII digits.
[[nodiscard]] bool valid_verification_code(std::string_view code);
// A name the user may give a home server: 1 to 64 characters once white space at the ends is trimmed, valid UTF-8,
// no control characters (U+0000 to U+001F, U+007F to U+009F) or bidirectional marks, and not starting with "-".
[[nodiscard]] bool valid_home_peer_label(std::string_view label);
// The longest name a home server may have, in characters.
inline constexpr std::size_t max_home_peer_label_chars = 64;
// Why a name is not one a home server may have, the first that holds in this order.
enum class LabelProblem : std::uint8_t {
    NotUtf8,             // not valid UTF-8
    Empty,               // nothing left once white space at the ends is trimmed
    LeadingDash,         // starts with "-", which a tool would take for an option
    ControlOrDirection,  // holds a control character or a bidirectional mark
    TooLong,             // more than max_home_peer_label_chars characters
};
// What valid_home_peer_label finds wrong with the label; none when it passes.
[[nodiscard]] std::optional<LabelProblem> home_peer_label_problem(std::string_view label);

// ---- Pairing discovery -----------------------------------------------------------------------------------------

// The device the enrolment tool found nearby, waiting for approval; its ids and code checked, its label cleaned.
struct PairCandidate {
    std::string device_node_id;
    std::string relay_service_node_id;
    std::string label;
    std::string verification_code;
    friend bool operator==(const PairCandidate&, const PairCandidate&) = default;
};

// What the enrolment tool printed: a JSON object with the four members as texts (others ignored), or an array of
// the four texts in order. None when it is not that, or when a node id, the code (six digits) or the label (nothing
// left once cleaned of control and bidirectional characters and cut to 64 characters) does not pass.
[[nodiscard]] std::optional<PairCandidate> decode_candidate(std::string_view output);

}  // namespace home_peers
