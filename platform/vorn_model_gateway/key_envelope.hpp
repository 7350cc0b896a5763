#pragma once
// The API key store's file "api-keys.enc" (vorn_model_gateway.hpp): the JSON envelope around the sealed key list,
// sealed and opened under the store's own key. No file is touched here: ApiKeyStore does that.
//
//   { "version": 1, "cipher": "xchacha20poly1305-ietf", "nonce": <base64>, "ciphertext": <base64> }
//
// Inside the ciphertext: a count and then, per entry, the provider id and the key, each a 32-bit little-endian length
// and its bytes; entries sorted by provider id, each id once. Kept in this simple form so that keys never pass
// through buffers we cannot wipe.

#include "vorn_model_gateway/secret_text.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vorn_model_gateway::key_envelope {

inline constexpr std::size_t store_key_size = 32;

struct Entry {
    std::string provider_id;
    SecretText key;
};

// The envelope of these entries (sorted by provider id) under `store_key` (store_key_size bytes), with a fresh nonce.
[[nodiscard]] std::string seal(const std::vector<Entry>& entries, const SecretText& store_key);
// The entries of an envelope, or why it cannot be opened (completing "… is damaged: ").
[[nodiscard]] std::expected<std::vector<Entry>, std::string> open(const SecretText& text, const SecretText& store_key);

// The key list inside the ciphertext; none when it is malformed (cut short, ids out of order or repeated, data after
// the last entry).
[[nodiscard]] SecretText encode_entries(const std::vector<Entry>& entries);
[[nodiscard]] std::optional<std::vector<Entry>> decode_entries(const SecretText& plain);

}  // namespace vorn_model_gateway::key_envelope
