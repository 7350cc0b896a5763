/*
 * Turns a map of entries into the bytes of vault.enc and back. seal() encodes the entries into a
 * length-prefixed plain block in locked memory. It encrypts that block with XChaCha20-Poly1305
 * behind a header of magic, format byte, key id and random nonce, and passes the header as
 * associated data. Reading must follow a fixed order: looks_like_vault() checks length and magic,
 * then format_of() and sealed_with() read the header at fixed offsets, and finally unseal()
 * authenticates, decrypts and hands the block to decode_entries().
 */
#include "account_registry/vault_format.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <new>

namespace account_registry::vault_format {
namespace {

constexpr std::string_view magic = "VORNVLT1";
constexpr std::size_t key_id_size = 16;
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// 8 bytes of magic, 1 format byte, 16 of key id and 24 of nonce make a 49-byte header; the 16-byte
// tag follows the encrypted entries.
constexpr std::size_t header_size = magic.size() + 1 + key_id_size + nonce_size;
constexpr std::string_view key_id_context = "vorn-vault-key-id";
static_assert(key_size == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

void ensure_sodium()
{
    if (sodium_init() < 0) {
        throw std::bad_alloc();  // as SecretBytes does: nothing secret can be handled without it
    }
}

// BLAKE2b keyed with the vault key over a fixed context string: the id changes with the key while
// the key itself never enters the header.
std::array<std::uint8_t, key_id_size> key_id_of(const SecretBytes& key)
{
    std::array<std::uint8_t, key_id_size> id{};
    crypto_generichash(id.data(), id.size(), reinterpret_cast<const unsigned char*>(key_id_context.data()),
                       key_id_context.size(), key.data(), key.size());
    return id;
}

// Writes the value little-endian, e.g. 46 becomes 2E 00 00 00. The caller has sized `out`
// beforehand, so no bounds are checked here.
void put_u32(SecretBytes& out, std::size_t& at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.data()[at++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool get_u32(std::span<const std::uint8_t> in, std::size_t& at, std::uint32_t& value)
{
    // at never passes in.size(), because every advance is checked first, so this subtraction
    // cannot wrap; fewer than 4 bytes left fails.
    if (in.size() - at < 4) {
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(in[at++]) << (8 * i);
    }
    return true;
}

const std::uint8_t* bytes_of(std::string_view file) { return reinterpret_cast<const std::uint8_t*>(file.data()); }

}  // namespace

bool looks_like_vault(std::string_view file)
{
    // With a 49-byte header and a 16-byte tag, anything under 65 bytes is refused; a vault of zero
    // entries (a 4-byte count) is 69 bytes.
    return file.size() >= header_size + crypto_aead_xchacha20poly1305_ietf_ABYTES && file.starts_with(magic);
}

std::uint8_t format_of(std::string_view file) { return bytes_of(file)[magic.size()]; }

bool sealed_with(std::string_view file, const SecretBytes& key)
{
    ensure_sodium();
    const auto key_id = key_id_of(key);
    // Compares the 16 bytes after the format byte with the id of `key`; equal ids only choose the
    // key, and unseal() still authenticates.
    return std::memcmp(bytes_of(file) + magic.size() + 1, key_id.data(), key_id.size()) == 0;
}

std::expected<Entries, std::string> unseal(std::string_view file, const SecretBytes& key, bool secrets)
{
    ensure_sodium();
    const std::uint8_t* bytes = bytes_of(file);
    const std::uint8_t* nonce = bytes + magic.size() + 1 + key_id_size;
    // looks_like_vault() guarantees at least a tag's worth of bytes after the header, so the plain
    // size below cannot wrap.
    const std::size_t sealed_size = file.size() - header_size;
    SecretBytes plain(sealed_size - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long plain_size = 0;
    // The header is the associated data, so a changed magic, format, key id or nonce fails
    // authentication just as a changed ciphertext does.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_size, nullptr, bytes + header_size, sealed_size,
                                                   bytes, header_size, nonce, key.data()) != 0) {
        return std::unexpected(std::string("its contents do not authenticate"));
    }
    // plain is SecretBytes and is wiped when it leaves scope, after decode_entries() has copied
    // out what it keeps.
    return decode_entries(plain.bytes().first(static_cast<std::size_t>(plain_size)), secrets);
}

std::string seal(const Entries& entries, const SecretBytes& key)
{
    ensure_sodium();
    const SecretBytes plain = encode_entries(entries);
    // Sized for header, plain block and tag: one entry "mail-1" with a 28-byte secret gives
    // 4+8+6+28 = 46 plain bytes and a 111-byte file.
    std::string sealed(header_size + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(sealed.data());
    std::memcpy(out, magic.data(), magic.size());
    out[magic.size()] = format_version;
    const auto key_id = key_id_of(key);
    std::memcpy(out + magic.size() + 1, key_id.data(), key_id.size());
    std::uint8_t* nonce = out + magic.size() + 1 + key_id_size;
    // A fresh random 24-byte nonce on every save; its size makes random nonces usable under a key
    // that is kept for the vault's life.
    randombytes_buf(nonce, nonce_size);
    unsigned long long sealed_size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + header_size, &sealed_size, plain.data(), plain.size(), out,
                                               header_size, nullptr, nonce, key.data());
    sealed.resize(header_size + static_cast<std::size_t>(sealed_size));
    return sealed;
}

std::expected<Entries, std::string> decode_entries(std::span<const std::uint8_t> in, bool secrets)
{
    // Each length is checked against the bytes left before it is used, so a count or length larger
    // than the block ends as "cut short" instead of reading past it.
    const auto cut_short = [] { return std::unexpected(std::string("its entries are cut short")); };
    std::size_t at = 0;
    std::uint32_t count = 0;
    if (!get_u32(in, at, count)) {
        return cut_short();
    }
    Entries entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t id_size = 0;
        if (!get_u32(in, at, id_size) || in.size() - at < id_size) {
            return cut_short();
        }
        std::string id(reinterpret_cast<const char*>(in.data() + at), id_size);
        at += id_size;
        std::uint32_t secret_size = 0;
        if (!get_u32(in, at, secret_size) || in.size() - at < secret_size) {
            return cut_short();
        }
        // With secrets false no locked block is made per entry, but the secret's bytes are still
        // skipped.
        SecretString secret = secrets ? SecretString(SecretBytes(in.subspan(at, secret_size))) : SecretString();
        at += secret_size;
        entries.insert_or_assign(std::move(id), std::move(secret));
    }
    // Every byte must be used: a block with trailing data is refused.
    if (at != in.size()) {
        return std::unexpected(std::string("it has data after its entries"));
    }
    return entries;
}

SecretBytes encode_entries(const Entries& entries)
{
    // 4 bytes for the count, plus, per entry, 8 for its two lengths and the bytes of its id and
    // secret: exactly what the loop below writes.
    std::size_t plain_size = 4;
    for (const auto& [id, secret] : entries) {
        plain_size += 8 + id.size() + secret.size();
    }
    SecretBytes plain(plain_size);
    std::size_t at = 0;
    put_u32(plain, at, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [id, secret] : entries) {
        put_u32(plain, at, static_cast<std::uint32_t>(id.size()));
        std::memcpy(plain.data() + at, id.data(), id.size());
        at += id.size();
        put_u32(plain, at, static_cast<std::uint32_t>(secret.size()));
        // An empty secret may have no block at all, so its bytes are not copied.
        if (!secret.empty()) {
            std::memcpy(plain.data() + at, secret.bytes().data(), secret.size());
        }
        at += secret.size();
    }
    return plain;
}

}  // namespace account_registry::vault_format
