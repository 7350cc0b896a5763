/*
 * Makes Ed25519 keys whose 64-byte secret key lives in a locked SecretBuffer, and keeps each key's
 * 32-byte seed as 64 hex digits in the Secret Service. Each SecretKey is built in a zeroed locked
 * block that libsodium fills, then handed out as a shared const object. KeyringKeys turns the seed
 * into hex text stored under the identity id, and its lookup goes back through from_seed_hex. A
 * mutex-guarded static slot holds the current SecretServiceKeys, which is created on first use and
 * can be swapped.
 */
#include "signing_ids/secret_service.hpp"

#include "account_registry/secret_service.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <mutex>

namespace signing_ids {

namespace {

std::expected<secret_memory::SecretBuffer, std::string> locked_block()
{
    // The block has room for the whole 64-byte secret key, not only the seed.
    auto bytes = secret_memory::SecretBuffer::try_zeroed(SecretKey::size);
    if (!bytes) {
        return std::unexpected("no locked memory is left for a signing key");
    }
    return std::move(*bytes);
}

std::mutex& slot_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SecretServiceKeys>& slot()
{
    // The slot starts empty and is read or written only while slot_mutex is held.
    static std::shared_ptr<SecretServiceKeys> keys;
    return keys;
}

}  // namespace

// ---- SecretKey -------------------------------------------------------------------------------------------------------

std::expected<std::shared_ptr<const SecretKey>, std::string> SecretKey::from_seed(
    std::span<const std::uint8_t, seed_size> seed)
{
    VORN_TRY(auto bytes, locked_block());
    std::array<std::uint8_t, 32> public_key{};
    // libsodium writes the secret key (seed, then public key) into the locked block; the separate
    // public key copy is dropped, because public_key() reads it back from the secret key.
    crypto_sign_seed_keypair(public_key.data(), bytes.data(), seed.data());
    return std::shared_ptr<const SecretKey>(new SecretKey(std::move(bytes)));
}

std::expected<std::shared_ptr<const SecretKey>, std::string> SecretKey::from_seed_hex(std::string_view hex)
{
    // White space around the digits, such as a stored newline, is dropped before the length check.
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) {
        hex.remove_suffix(1);
    }
    while (!hex.empty() && (hex.front() == ' ' || hex.front() == '\n')) {
        hex.remove_prefix(1);
    }
    // The seed is decoded into locked memory too, and it is wiped when this function returns.
    VORN_TRY(auto seed, locked_block());
    std::size_t length = 0;
    // The input is accepted only when it has exactly 64 digits and 32 bytes decode; any failure
    // gives the same error.
    const bool decoded =
        hex.size() == 2 * seed_size &&
        sodium_hex2bin(seed.data(), seed_size, hex.data(), hex.size(), nullptr, &length, nullptr) == 0 &&
        length == seed_size;
    std::expected<std::shared_ptr<const SecretKey>, std::string> key =
        decoded ? from_seed(std::span<const std::uint8_t, seed_size>(seed.data(), seed_size))
                : std::unexpected(std::string("the kept key is not a signing key"));
    return key;
}

std::expected<std::shared_ptr<const SecretKey>, std::string> SecretKey::generate()
{
    VORN_TRY(auto bytes, locked_block());
    std::array<std::uint8_t, 32> public_key{};
    crypto_sign_keypair(public_key.data(), bytes.data());
    return std::shared_ptr<const SecretKey>(new SecretKey(std::move(bytes)));
}

std::array<std::uint8_t, 32> SecretKey::public_key() const
{
    std::array<std::uint8_t, 32> key{};
    crypto_sign_ed25519_sk_to_pk(key.data(), bytes_.data());
    return key;
}

// ---- KeyringKeys ---------------------------------------------------------------------------------------------------------

namespace keyring = account_registry::secret_service;

bool KeyringKeys::available()
{
    // Asking for an item no identity has answers "nothing stored" exactly when the service runs and is unlocked.
    return keyring::lookup(schema, {{std::string(attribute), ""}}, limit_).has_value();
}

std::expected<void, std::string> KeyringKeys::store(std::string_view id, std::string_view label, const SecretKey& key)
{
    // sodium_bin2hex needs 65 bytes: 64 digits and a NUL. The next line stores only the 64 digits.
    account_registry::SecretBytes hex(2 * SecretKey::seed_size + 1);
    sodium_bin2hex(reinterpret_cast<char*>(hex.data()), hex.size(), key.seed().data(), key.seed().size());
    const account_registry::SecretBytes text(hex.bytes().first(2 * SecretKey::seed_size));
    if (auto stored = keyring::store(schema, {{std::string(attribute), std::string(id)}}, label, text, limit_);
        !stored) {
        return std::unexpected(fmt::format("could not keep the key in the Secret Service: {}", stored.error()));
    }
    return {};
}

std::expected<std::shared_ptr<const SecretKey>, std::string> KeyringKeys::lookup(std::string_view id)
{
    // An error means the service could not be asked; an empty result means nothing is stored for
    // this id.
    const auto found = keyring::lookup(schema, {{std::string(attribute), std::string(id)}}, limit_);
    if (!found) {
        return std::unexpected(fmt::format("could not read the key from the Secret Service: {}", found.error()));
    }
    const auto& held = *found;
    if (!held) {
        return std::unexpected("the Secret Service holds no key for this identity");
    }
    const auto bytes = held->bytes();
    return SecretKey::from_seed_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<void, std::string> KeyringKeys::clear(std::string_view id)
{
    if (auto cleared = keyring::clear(schema, {{std::string(attribute), std::string(id)}}, limit_); !cleared) {
        return std::unexpected(fmt::format("could not remove the key from the Secret Service: {}", cleared.error()));
    }
    return {};
}

// ---- The current one -------------------------------------------------------------------------------------------------

std::shared_ptr<SecretServiceKeys> secret_service()
{
    const std::lock_guard lock(slot_mutex());
    if (!slot()) {
        // A KeyringKeys is made on first use, and again after replace_secret_service(nullptr) has
        // emptied the slot.
        slot() = std::make_shared<KeyringKeys>();
    }
    return slot();
}

std::shared_ptr<SecretServiceKeys> replace_secret_service(std::shared_ptr<SecretServiceKeys> keys)
{
    const std::lock_guard lock(slot_mutex());
    // After the swap, keys holds the previous one, which is returned so that ScopedSecretService
    // can put it back.
    std::swap(slot(), keys);
    return keys;
}

}  // namespace signing_ids
