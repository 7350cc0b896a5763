/*
 * Reads and checks the home-peer files under an identity root, and vets ids, codes and labels
 * before they reach a tool. decode_home_peers parses the text through
 * device_certs::parse_json_strictly, then registration_of maps each element, in object or array
 * form, onto eight field slots and throws DecodeError; decode_home_peers catches it, so callers
 * get the message as a string. The load functions read through read_small, which is capped at
 * max_file_size, and turn any failure into an empty result, while save_last_seen writes the health
 * map back through safe_write. valid_node_id decodes hex or base32 into 32 bytes and asks
 * libsodium whether they form an Ed25519 point, and decode_candidate runs pairing output through
 * these same checks.
 */
#include "home_peers/home_peers.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"
#include "text_utf8/text_utf8.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace home_peers {

namespace {

using Json = nlohmann::ordered_json;

// decode_home_peers catches only this type, so any other exception passes through to the caller.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& text) { throw DecodeError(text); }

// This order fixes the positions in the array form and the indices f[0] to f[7] used in
// registration_of.
constexpr std::array<std::string_view, 8> fields{
    "schema_version", "device_node_id",  "relay_service_node_id", "relay_endpoint",
    "label",          "user_public_key", "device_cert",           "relay_workspace_ids"};

// A null pointer means the member was absent; a JSON null is a wrong type here, unlike for the
// optional fields.
std::string text_of(const Json* member, std::string_view name)
{
    if (member == nullptr) {
        fail(fmt::format("missing field `{}`", name));
    }
    if (!member->is_string()) {
        fail(fmt::format("invalid type for `{}`: expected a string", name));
    }
    return member->get<std::string>();
}

HomePeerRegistration registration_of(const Json& value)
{
    // Slots stay null for absent members, which the optional fields accept and the required ones
    // reject.
    std::array<const Json*, fields.size()> f{};
    if (value.is_array()) {
        if (value.size() != fields.size()) {
            fail(fmt::format("invalid length {}, expected struct HomePeerRegistration with 8 elements", value.size()));
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            f[i] = &value[i];
        }
    } else if (value.is_object()) {
        // The relay's tools write this file and may add members a newer version knows: those are passed over, so
        // that one of them does not hide every home server.
        for (const auto& [key, member] : value.items()) {
            // A key that is not among the eight leaves every slot untouched.
            const auto at = std::ranges::find(fields, key);
            if (at != fields.end()) {
                f[static_cast<std::size_t>(at - fields.begin())] = &member;
            }
        }
    } else {
        fail("invalid type: expected struct HomePeerRegistration");
    }
    HomePeerRegistration peer;
    // An absent or null version leaves the optional empty; a negative or fractional number fails.
    if (f[0] != nullptr && !f[0]->is_null()) {
        if (!f[0]->is_number_unsigned()) {
            fail("invalid type for `schema_version`: expected an unsigned integer");
        }
        peer.schema_version = f[0]->get<std::uint64_t>();
    }
    peer.device_node_id = text_of(f[1], fields[1]);
    peer.relay_service_node_id = text_of(f[2], fields[2]);
    if (f[3] != nullptr && !f[3]->is_null()) {
        // Any JSON type is kept as its dumped text, so the string "x" is stored as "\"x\"", quotes
        // included.
        peer.relay_endpoint = f[3]->dump();
    }
    peer.label = text_of(f[4], fields[4]);
    peer.user_public_key = text_of(f[5], fields[5]);
    if (f[6] != nullptr && !f[6]->is_null()) {
        auto cert = device_certs::decode_cert(*f[6]);
        if (!cert) {
            fail(fmt::format("`device_cert`: {}", cert.error()));
        }
        peer.device_cert = std::move(*cert);
    }
    // The list is required and may be empty; a null fails as "not a sequence".
    if (f[7] == nullptr) {
        fail("missing field `relay_workspace_ids`");
    }
    if (!f[7]->is_array()) {
        fail("invalid type for `relay_workspace_ids`: expected a sequence");
    }
    for (const Json& id : *f[7]) {
        if (!id.is_number_unsigned()) {
            fail("invalid value in `relay_workspace_ids`: expected an unsigned integer");
        }
        peer.relay_workspace_ids.push_back(id.get<std::uint64_t>());
    }
    return peer;
}

// value_or folds a read error into the same nullopt as a missing file.
std::optional<std::string> read_small(const std::filesystem::path& path)
{
    // A file that cannot be read holds nothing, as a missing one.
    return safe_write::read_file(path, max_file_size).value_or(std::nullopt);
}

// Decodes the RFC 4648 base32 alphabet in either case, with no padding. Each letter adds 5 bits,
// and whenever 8 or more are buffered the top 8 are emitted, leaving bits below 8.
std::optional<std::array<std::uint8_t, 32>> base32_key(std::string_view text)
{
    std::array<std::uint8_t, 32> out{};
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t at = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a';
        } else if (c >= '2' && c <= '7') {
            value = c - '2' + 26;
        }
        // Padding '=' and the digits 0, 1, 8 and 9 fall here.
        if (value < 0) {
            return std::nullopt;
        }
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            // After 52 letters bits is 4, so a 53rd letter reaches 9 bits and would produce a 33rd
            // byte; that input is rejected here. Shorter input fails the at check below.
            if (at == out.size()) {
                return std::nullopt;
            }
            out[at++] = static_cast<std::uint8_t>((buffer >> bits) & 0xff);
        }
    }
    // 52 letters are 260 bits: 32 bytes and four padding bits, which must be zero.
    if (at != out.size() || (buffer & ((1U << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

// Embeddings and overrides U+202A to U+202E, isolates U+2066 to U+2069, the left-to-right and
// right-to-left marks, and the Arabic letter mark.
bool bidirectional_mark(char32_t cp)
{
    return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200e || cp == 0x200f ||
           cp == 0x061c;
}

}  // namespace

// Only builds the paths; nothing is checked on disk.
HomePeerFiles HomePeerFiles::under(const std::filesystem::path& identity_root)
{
    return {identity_root / "home-peers.json", identity_root / "home-peer-health.json",
            identity_root / "pending-home-peer-decommissions.json"};
}

std::expected<std::vector<HomePeerRegistration>, std::string> decode_home_peers(std::string_view text)
{
    VORN_TRY(auto root, device_certs::parse_json_strictly(text));
    // An empty array is accepted and gives no peers.
    if (!root.is_array()) {
        return std::unexpected(std::string("invalid type: expected a sequence of home peers"));
    }
    // One bad element fails the whole file; no partial list is returned.
    try {
        std::vector<HomePeerRegistration> peers;
        for (const Json& element : root) {
            peers.push_back(registration_of(element));
        }
        return peers;
    } catch (const DecodeError& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::vector<HomePeerRegistration> load_home_peers(const std::filesystem::path& identity_root)
{
    // A failure cannot be told apart from having no registrations.
    const auto text = read_small(HomePeerFiles::under(identity_root).registrations);
    if (!text) {
        return {};
    }
    return decode_home_peers(*text).value_or(std::vector<HomePeerRegistration>{});
}

std::map<std::string, std::uint64_t> load_last_seen(const std::filesystem::path& identity_root)
{
    const auto text = read_small(HomePeerFiles::under(identity_root).health);
    if (!text) {
        return {};
    }
    // With exceptions off, bad text comes back discarded instead of throwing; this parse is not
    // the strict one.
    const Json root = Json::parse(*text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return {};
    }
    std::map<std::string, std::uint64_t> last_seen;
    for (const auto& [id, at] : root.items()) {
        // A single value that is not unsigned drops the whole map, not just that entry.
        if (!at.is_number_unsigned()) {
            return {};
        }
        last_seen[id] = at.get<std::uint64_t>();
    }
    return last_seen;
}

std::expected<void, std::string> save_last_seen(const std::filesystem::path& identity_root,
                                                const std::map<std::string, std::uint64_t>& last_seen)
{
    // std::map iterates in key order, so the file lists ids sorted.
    Json root = Json::object();
    for (const auto& [id, at] : last_seen) {
        root[id] = at;
    }
    // With replace, invalid UTF-8 in an id is written as U+FFFD instead of making dump throw.
    return safe_write::write_file(HomePeerFiles::under(identity_root).health,
                                  root.dump(2, ' ', false, Json::error_handler_t::replace), {.private_file = true});
}

bool removals_pending(const std::filesystem::path& identity_root)
{
    const auto text = read_small(HomePeerFiles::under(identity_root).pending_removals);
    if (!text) {
        return false;
    }
    const Json root = Json::parse(*text, nullptr, false);
    // Anything other than a non-empty array, including "{}" or bad JSON, reads as nothing pending.
    return !root.is_discarded() && root.is_array() && !root.empty();
}

bool valid_node_id(std::string_view id)
{
    std::array<std::uint8_t, 32> key{};
    // Every digit is checked before stoi runs, so stoi never sees a non-hex pair and cannot throw.
    if (id.size() == 64) {
        if (!std::ranges::all_of(id, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
            return false;
        }
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<std::uint8_t>(std::stoi(std::string(id.substr(2 * i, 2)), nullptr, 16));
        }
    } else if (id.size() == 52) {
        const auto decoded = base32_key(id);
        if (!decoded) {
            return false;
        }
        key = *decoded;
    } else {
        return false;
    }
    // sodium_init returns -1 only on failure, 0 on first call and 1 after, so each later call is
    // cheap.
    return sodium_init() >= 0 && crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool valid_verification_code(std::string_view code)
{
    // Compared as ASCII directly, so the locale cannot widen the set of digits.
    return code.size() == 6 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<LabelProblem> home_peer_label_problem(std::string_view label)
{
    // The order of the checks fixes which problem is reported: " -\x01" gives LeadingDash, not
    // ControlOrDirection.
    if (!text_utf8::valid(label)) {
        return LabelProblem::NotUtf8;
    }
    const std::string_view trimmed = text_utf8::trim_white_space(label);
    if (trimmed.empty()) {
        return LabelProblem::Empty;
    }
    if (trimmed.starts_with('-')) {
        return LabelProblem::LeadingDash;
    }
    std::size_t characters = 0;
    // Counts code points, not bytes: 64 copies of "é" are 128 bytes but 64 characters, and they
    // pass.
    for (std::size_t i = 0; i < trimmed.size(); ++characters) {
        const auto [cp, length] = text_utf8::decode(trimmed, i);
        // Tabs and newlines are trimmed from the ends but rejected inside the label.
        if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f) || bidirectional_mark(cp)) {
            return LabelProblem::ControlOrDirection;
        }
        i += length;
    }
    // The length is checked only after the scan, so a 70-character label with a control character
    // reports ControlOrDirection.
    if (characters > max_home_peer_label_chars) {
        return LabelProblem::TooLong;
    }
    return std::nullopt;
}

bool valid_home_peer_label(std::string_view label) { return !home_peer_label_problem(label).has_value(); }

std::optional<PairCandidate> decode_candidate(std::string_view output)
{
    // Repeated members read as the JSON library reads them for the page: the last one given.
    const nlohmann::json value = nlohmann::json::parse(text_utf8::trim_white_space(output), nullptr, false);
    std::array<const nlohmann::json*, 4> members{};
    constexpr std::array<std::string_view, 4> names{"device_node_id", "relay_service_node_id", "label",
                                                    "verification_code"};
    if (value.is_object()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto found = value.find(names[i]);
            members[i] = found == value.end() ? nullptr : &*found;
        }
    } else if (value.is_array() && value.size() == names.size()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            members[i] = &value[i];
        }
    } else {
        return std::nullopt;
    }
    if (std::ranges::any_of(members,
                            [](const nlohmann::json* member) { return member == nullptr || !member->is_string(); })) {
        return std::nullopt;
    }
    PairCandidate candidate{members[0]->get<std::string>(), members[1]->get<std::string>(),
                            cmd_runner::clean_text(members[2]->get<std::string>(), {.max_chars = 64, .trim = true}),
                            members[3]->get<std::string>()};
    if (!valid_node_id(candidate.device_node_id) || !valid_node_id(candidate.relay_service_node_id) ||
        !valid_verification_code(candidate.verification_code) || candidate.label.empty()) {
        return std::nullopt;
    }
    return candidate;
}

}  // namespace home_peers
