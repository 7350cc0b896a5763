#pragma once
// The bytes of the credential vault file "vault.enc" (vault.hpp has the layout): sealing entries under a key and
// opening a file with it. No file is touched and no key is looked for here: SecretVault does that.
//
//   const std::string file = vault_format::seal(entries, key);
//   if (vault_format::looks_like_vault(file) && vault_format::format_of(file) == vault_format::format_version &&
//       vault_format::sealed_with(file, key)) entries = *vault_format::unseal(file, key);

#include "account_registry/secret.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace account_registry::vault_format {

using Entries = std::map<std::string, SecretString, std::less<>>;

inline constexpr std::uint8_t format_version = 1;
inline constexpr std::size_t key_size = 32;

// Whether the file is long enough to hold a vault's header and a sealed block, and begins with its magic.
[[nodiscard]] bool looks_like_vault(std::string_view file);
// The format byte of a file that looks like a vault.
[[nodiscard]] std::uint8_t format_of(std::string_view file);
// Whether the header of a file that looks like a vault names `key` (a key of key_size bytes).
[[nodiscard]] bool sealed_with(std::string_view file, const SecretBytes& key);

// The entries of a file of this format sealed with `key`; errors (completing "… is damaged: "): "its contents do not
// authenticate", "its entries are cut short", "it has data after its entries". The decrypted bytes are wiped.
// With `secrets` false the entries' secrets are left empty (nothing is put into locked memory per entry): for a list
// of the ids alone.
[[nodiscard]] std::expected<Entries, std::string> unseal(std::string_view file, const SecretBytes& key,
                                                         bool secrets = true);
// The file for these entries under `key`, with a fresh random nonce.
[[nodiscard]] std::string seal(const Entries& entries, const SecretBytes& key);

// The entries inside the sealed block: a count and, per entry, the id and the secret, each with a 32-bit
// little-endian length. A repeated id keeps its last secret.
[[nodiscard]] std::expected<Entries, std::string> decode_entries(std::span<const std::uint8_t> plain,
                                                                 bool secrets = true);
[[nodiscard]] SecretBytes encode_entries(const Entries& entries);

}  // namespace account_registry::vault_format
