/*
 * Converts the API key list to and from its stored form. encode_entries lays the entries out as
 * length-prefixed little-endian records. seal encrypts that block with XChaCha20-Poly1305 under
 * the store key and a random nonce, and wraps the nonce and ciphertext as base64 in a JSON object.
 * open undoes each step in reverse: it checks the JSON members, the version and the cipher name,
 * decrypts, and calls decode_entries last. Plain key bytes stay in SecretText buffers; only the
 * envelope text is an ordinary string.
 */
#include "vorn_model_gateway/key_envelope.hpp"

#include "json_text/json_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace vorn_model_gateway::key_envelope {
namespace {

using json_text::Json;

// open compares the envelope's "version" and "cipher" with these two values and refuses any other,
// so a change to the record layout needs a new version.
constexpr std::uint64_t format_version = 1;
constexpr std::string_view cipher_name = "xchacha20poly1305-ietf";
// Binds the ciphertext to this file format, so that it cannot be passed off as another file of ours.
constexpr std::string_view associated_data = "vorn-model-gateway/api-keys/v1";
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// seal and open pass store_key.data() straight to libsodium, which reads exactly this many bytes.
static_assert(store_key_size == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// Stores the value least significant byte first, so 0x01020304 becomes 04 03 02 01.
void put_u32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The inverse of put_u32: bytes 04 03 02 01 give back 0x01020304.
std::uint32_t get_u32(const unsigned char* at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    }
    return value;
}

}  // namespace

SecretText encode_entries(const std::vector<Entry>& entries)
{
    // The exact size is worked out first: 4 bytes for the count, then two 4-byte length prefixes
    // plus the bytes of each entry. One entry with id "ab" and a 3-byte key needs 4 + 8 + 2 + 3 =
    // 17 bytes.
    std::size_t size = 4;
    for (const auto& entry : entries) {
        size += 8 + entry.provider_id.size() + entry.key.size();
    }
    SecretText plain(size);
    unsigned char* at = plain.data();
    put_u32(at, static_cast<std::uint32_t>(entries.size()));
    at += 4;
    for (const auto& entry : entries) {
        put_u32(at, static_cast<std::uint32_t>(entry.provider_id.size()));
        at += 4;
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a length-prefixed field of a binary record
        std::memcpy(at, entry.provider_id.data(), entry.provider_id.size());
        at += entry.provider_id.size();
        put_u32(at, static_cast<std::uint32_t>(entry.key.size()));
        at += 4;
        // An empty SecretText owns no block, so its data() can be null and is not handed to
        // memcpy.
        if (!entry.key.empty()) {
            std::memcpy(at, entry.key.data(), entry.key.size());
        }
        at += entry.key.size();
    }
    return plain;
}

std::optional<std::vector<Entry>> decode_entries(const SecretText& plain)
{
    const unsigned char* at = plain.data();
    std::size_t left = plain.size();
    // Reads one 4-byte length and moves past it. It returns none when fewer than 4 bytes remain,
    // so a record cut short inside a prefix is refused.
    const auto take_length = [&]() -> std::optional<std::size_t> {
        if (left < 4) {
            return std::nullopt;
        }
        const std::size_t n = get_u32(at);
        at += 4;
        left -= 4;
        return n;
    };
    const auto count = take_length();
    // Every entry needs at least its two 8 bytes of prefixes. A count above left / 8 can never be
    // met, and it is refused before reserve, so a forged count cannot force a huge allocation.
    // With 20 bytes left, at most 2 entries fit.
    if (!count || *count > left / 8) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    entries.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        const auto id_size = take_length();
        // Each length is checked against the bytes that remain before anything is copied, so a
        // read never runs past the end of plain.
        if (!id_size || *id_size > left) {
            return std::nullopt;
        }
        std::string id(reinterpret_cast<const char*>(at), *id_size);
        at += *id_size;
        left -= *id_size;
        const auto key_size = take_length();
        if (!key_size || *key_size > left) {
            return std::nullopt;
        }
        SecretText key = SecretText::copy_of({reinterpret_cast<const char*>(at), *key_size});
        at += *key_size;
        left -= *key_size;
        // Ids must rise strictly in std::string byte order, which refuses both disorder and
        // repeats: "b" after "a" passes, while "a" after "a" or after "b" fails.
        if (!entries.empty() && entries.back().provider_id >= id) {
            return std::nullopt;
        }
        entries.push_back(Entry{.provider_id = std::move(id), .key = std::move(key)});
    }
    // Trailing bytes are refused, so any input that decodes is exactly what encode_entries writes
    // for the result.
    if (left != 0) {
        return std::nullopt;
    }
    return entries;
}

namespace {

std::string to_base64(const unsigned char* bytes, std::size_t size)
{
    // The encoded length includes the terminating NUL. The resize that follows drops it.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<std::vector<unsigned char>> from_base64(const std::string& text)
{
    // Every 4 base64 characters decode to at most 3 bytes, so this bounds the output. For 8
    // characters it gives 9 bytes of room, of which at most 6 are used.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t size = 0;
    const char* end = nullptr;
    // No characters are ignored, and end must reach the end of the text, so white space or
    // trailing junk makes the decoding fail.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace

std::string seal(const std::vector<Entry>& entries, const SecretText& store_key)
{
    const SecretText plain = encode_entries(entries);
    // A fresh random nonce on every call means that sealing the same entries twice gives different
    // ciphertexts.
    std::array<unsigned char, nonce_size> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    // The ciphertext is the plain text followed by the authentication tag of ABYTES bytes.
    std::vector<unsigned char> sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long sealed_size = 0;
    // The associated data is not stored in the envelope but is authenticated. Opening with any
    // other string fails like a wrong key.
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_size, plain.data(), plain.size(),
                                               reinterpret_cast<const unsigned char*>(associated_data.data()),
                                               associated_data.size(), nullptr, nonce.data(), store_key.data());
    sealed.resize(static_cast<std::size_t>(sealed_size));

    Json envelope = Json::object();
    envelope["version"] = format_version;
    envelope["cipher"] = cipher_name;
    envelope["nonce"] = to_base64(nonce.data(), nonce.size());
    envelope["ciphertext"] = to_base64(sealed.data(), sealed.size());
    return json_text::pretty(envelope);
}

std::expected<std::vector<Entry>, std::string> open(const SecretText& text, const SecretText& store_key)
{
    // Only a parse failure reaches the message with the parser's own reason. Every later check
    // gives a fixed sentence.
    auto envelope = json_text::parse(text.view());
    if (!envelope) {
        return std::unexpected(fmt::format("it is not an API key store ({})", envelope.error()));
    }
    // Returns null both for a missing member and for a document that is not an object, so the
    // single test below covers both cases.
    const auto member = [&](const char* name) -> const Json* {
        if (!envelope->is_object()) {
            return nullptr;
        }
        const auto it = envelope->find(name);
        return it == envelope->end() ? nullptr : &*it;
    };
    const Json* version = member("version");
    const Json* cipher = member("cipher");
    const Json* nonce_text = member("nonce");
    const Json* sealed_text = member("ciphertext");
    if (version == nullptr || !version->is_number_unsigned() || cipher == nullptr || !cipher->is_string() ||
        nonce_text == nullptr || !nonce_text->is_string() || sealed_text == nullptr || !sealed_text->is_string()) {
        return std::unexpected("it is not an API key store (a member is missing or has the wrong type)");
    }
    // Version and cipher are checked before any base64 is decoded, so a file in another format
    // reports its version rather than a decoding failure.
    if (version->get<std::uint64_t>() != format_version || cipher->get<std::string>() != cipher_name) {
        return std::unexpected(fmt::format("it was written in a format this program does not read (version {}, {})",
                                           version->get<std::uint64_t>(), cipher->get<std::string>()));
    }
    const auto nonce = from_base64(nonce_text->get<std::string>());
    const auto sealed = from_base64(sealed_text->get<std::string>());
    // The nonce must have exactly the cipher's size. The ciphertext must hold at least a tag,
    // which keeps the subtraction below from wrapping.
    if (!nonce || nonce->size() != nonce_size || !sealed ||
        sealed->size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) {
        return std::unexpected("it is not an API key store (bad nonce or ciphertext)");
    }
    SecretText plain(sealed->size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long plain_size = 0;
    // Decryption checks the tag first. A wrong key and an altered nonce or ciphertext fail in the
    // same way, which is why the message blames either file.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_size, nullptr, sealed->data(), sealed->size(),
                                                   reinterpret_cast<const unsigned char*>(associated_data.data()),
                                                   associated_data.size(), nonce->data(), store_key.data()) != 0) {
        return std::unexpected("it cannot be decrypted with its key file (one of the two was changed or replaced)");
    }
    // The record is parsed only after it has been authenticated.
    auto entries = decode_entries(plain);
    if (!entries) {
        return std::unexpected("its key list is malformed");
    }
    return std::move(*entries);
}

}  // namespace vorn_model_gateway::key_envelope
