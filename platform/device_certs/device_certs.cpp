/*
 * Reads, writes, signs and checks device certificates and revocation entries. JSON decoding goes
 * through fields_of, which maps an object's members or an array's elements onto fixed field slots,
 * and through small checkers that throw DecodeError; decoding catches that error and turns it into
 * an error string, so only the public decode functions return std::expected. Signing serialises a
 * record into little-endian canonical bytes after a prefix specific to its kind and hashes them
 * with crypto_generichash into a 32-byte digest. Ed25519 signatures over that digest are checked
 * against the user key the record itself carries. The certificate file reuses the canonical bytes
 * with the signature appended, and decode_cert_file parses them back and verifies the signature
 * before returning.
 */
#include "device_certs/device_certs.hpp"

#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

namespace device_certs {

namespace {

using Json = nlohmann::ordered_json;

// A separate type lets decoding catch only format errors. A sodium_init failure or any other
// exception still reaches the caller.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& text) { throw DecodeError(text); }

// The two prefixes differ at their sixth character and neither begins the other, so a
// certificate's signed bytes never equal a revocation's. decode_cert_file also uses this prefix to
// recognise a file.
constexpr std::string_view cert_context = "vorn-device-cert-v1";
constexpr std::string_view revocation_context = "vorn-revocation-v1";
// The position equals the enum value: reason_name indexes by it, reason_from_name returns the
// position, and a revocation's signed reason byte is the same number.
constexpr std::array<std::string_view, 4> reason_names{"Lost", "Stolen", "Retired", "Compromised"};

// Order matters here. The array form is read by position, cert_of reads slot i as field i, and
// encode_cert writes members in this order, so an object's values form a valid array.
constexpr std::array<std::string_view, 7> cert_fields{"user_public_key", "device_public_key", "device_label",
                                                      "capabilities",    "issued_at_ns",      "expires_at_ns",
                                                      "signature"};
constexpr std::array<std::string_view, 4> capability_fields{"can_own_workspaces", "can_admit_devices",
                                                            "can_act_as_host", "can_read_all_workspaces"};
constexpr std::array<std::string_view, 5> revocation_fields{"user_public_key", "revoked_device_public_key",
                                                            "revoked_at_ns", "reason", "signature"};

void ensure_sodium()
{
    // sodium_init returns 1 when libsodium is already initialised, which passes this check, so
    // calling it before every hash or check is harmless.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

// The members of a record given as an object or as an array of its member values, by field; absent ones are null
// pointers. Unknown members are refused.
template <std::size_t N>
std::array<const Json*, N> fields_of(const Json& value, std::string_view type,
                                     const std::array<std::string_view, N>& names)
{
    // Value-initialised to null pointers, so members the object lacks stay null for required to
    // report.
    std::array<const Json*, N> found{};
    if (value.is_array()) {
        // In the array form elements are taken by position and carry no names to check, so only
        // the count is verified.
        if (value.size() != N) {
            fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), type, N));
        }
        for (std::size_t i = 0; i < N; ++i) {
            found[i] = &value[i];
        }
        return found;
    }
    if (!value.is_object()) {
        fail(fmt::format("invalid type: expected struct {}", type));
    }
    // Repeated keys cannot arrive here because the object keeps one value per key;
    // parse_json_strictly refuses them in text.
    for (const auto& [key, member] : value.items()) {
        const auto at = std::ranges::find(names, key);
        if (at == names.end()) {
            std::string expected;
            for (const auto name : names) {
                // Builds "`a`, `b`, ..." with a comma only before the names after the first.
                expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
            }
            fail(fmt::format("unknown field `{}`, expected one of {}", key, expected));
        }
        // A member's slot is its name's index in names; for example "capabilities" in cert_fields
        // lands in found[3].
        found[static_cast<std::size_t>(at - names.begin())] = &member;
    }
    return found;
}

const Json& required(const Json* member, std::string_view name)
{
    // Turns an absent slot into the "missing field" error that names the field.
    if (member == nullptr) {
        fail(fmt::format("missing field `{}`", name));
    }
    return *member;
}

template <std::size_t N>
std::array<std::uint8_t, N> bytes_of(const Json& value, std::string_view name)
{
    if (!value.is_array()) {
        fail(fmt::format("invalid type for `{}`: expected an array of bytes", name));
    }
    if (value.size() != N) {
        // Only signatures are 64 bytes here, so this wording belongs to them. Keys get the general
        // message, for example "invalid length 33 for `device_public_key`".
        if (N == 64) {
            fail(fmt::format("expected 64-byte signature, got {}", value.size()));
        }
        fail(fmt::format("invalid length {} for `{}`, expected {} bytes", value.size(), name, N));
    }
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const Json& byte = value[i];
        // Only numbers of unsigned type pass. Parsed non-negative integers are unsigned, while
        // negative numbers, floats and strings are refused, and so is any value above 255.
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
            fail(fmt::format("invalid value in `{}`: expected a byte (0 to 255)", name));
        }
        out[i] = static_cast<std::uint8_t>(byte.get<std::uint64_t>());
    }
    return out;
}

std::uint64_t unsigned_of(const Json& value, std::string_view name)
{
    // A negative time such as -1 is a signed integer and fails here rather than wrapping around.
    if (!value.is_number_unsigned()) {
        fail(fmt::format("invalid type for `{}`: expected an unsigned integer", name));
    }
    return value.get<std::uint64_t>();
}

bool bool_of(const Json& value, std::string_view name)
{
    if (!value.is_boolean()) {
        fail(fmt::format("invalid type for `{}`: expected a boolean", name));
    }
    return value.get<bool>();
}

template <std::size_t N>
Json byte_array(const std::array<std::uint8_t, N>& bytes)
{
    // Each byte is stored as an unsigned number, so bytes_of accepts what this writes.
    Json out = Json::array();
    for (const auto byte : bytes) {
        out.push_back(byte);
    }
    return out;
}

void append_u64(std::string& out, std::uint64_t value)
{
    // Little-endian, lowest byte first: 0x0102 appends 02 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

void append_u32(std::string& out, std::uint32_t value)
{
    // Same layout in four bytes; used for the label length.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

template <std::size_t N>
void append_bytes(std::string& out, const std::array<std::uint8_t, N>& bytes)
{
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Digest digest_of(std::string_view bytes)
{
    ensure_sodium();
    Digest digest{};
    // An unkeyed hash whose output length is the 32-byte Digest size.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    return digest;
}

bool signature_holds(const Signature& signature, const Digest& digest, const Key& key)
{
    ensure_sodium();
    // The signature covers the 32-byte digest, not the canonical bytes themselves; libsodium
    // returns 0 only for a valid signature.
    return crypto_sign_verify_detached(signature.data(), digest.data(), digest.size(), key.data()) == 0;
}

template <class T, class F>
std::expected<T, std::string> decoding(F&& decode)
{
    // Any DecodeError thrown during the decode becomes the error value, keeping its message.
    try {
        return decode();
    } catch (const DecodeError& error) {
        return std::unexpected(std::string(error.what()));
    }
}

DeviceCert cert_of(const Json& value)
{
    // Fields are read in record order, so when several are wrong, the first field's error is the
    // one reported.
    const auto f = fields_of(value, "DeviceCert", cert_fields);
    DeviceCert cert;
    cert.user_public_key = bytes_of<32>(required(f[0], cert_fields[0]), cert_fields[0]);
    cert.device_public_key = bytes_of<32>(required(f[1], cert_fields[1]), cert_fields[1]);
    const Json& label = required(f[2], cert_fields[2]);
    if (!label.is_string()) {
        fail("invalid type for `device_label`: expected a string");
    }
    cert.device_label = label.get<std::string>();
    // The capabilities member is a nested record under the same rules: an object or a 4-element
    // array, with no unknown or missing member.
    const auto c = fields_of(required(f[3], cert_fields[3]), "DeviceCapabilities", capability_fields);
    cert.capabilities = {bool_of(required(c[0], capability_fields[0]), capability_fields[0]),
                         bool_of(required(c[1], capability_fields[1]), capability_fields[1]),
                         bool_of(required(c[2], capability_fields[2]), capability_fields[2]),
                         bool_of(required(c[3], capability_fields[3]), capability_fields[3])};
    cert.issued_at_ns = unsigned_of(required(f[4], cert_fields[4]), cert_fields[4]);
    // An absent or null expiry leaves expires_at_ns empty; any other value must be an unsigned
    // integer.
    if (f[5] != nullptr && !f[5]->is_null()) {
        cert.expires_at_ns = unsigned_of(*f[5], cert_fields[5]);
    }
    cert.signature = bytes_of<64>(required(f[6], cert_fields[6]), cert_fields[6]);
    return cert;
}

RevocationEntry revocation_of(const Json& value)
{
    const auto f = fields_of(value, "RevocationEntry", revocation_fields);
    RevocationEntry entry;
    entry.user_public_key = bytes_of<32>(required(f[0], revocation_fields[0]), revocation_fields[0]);
    entry.revoked_device_public_key = bytes_of<32>(required(f[1], revocation_fields[1]), revocation_fields[1]);
    entry.revoked_at_ns = unsigned_of(required(f[2], revocation_fields[2]), revocation_fields[2]);
    const Json& reason = required(f[3], revocation_fields[3]);
    // Names must match exactly, so "lost" or a number gives the unknown-variant error.
    const auto named = reason.is_string() ? reason_from_name(reason.get<std::string>()) : std::nullopt;
    if (!named) {
        fail("unknown variant of `reason`, expected one of `Lost`, `Stolen`, `Retired`, `Compromised`");
    }
    entry.reason = *named;
    entry.signature = bytes_of<64>(required(f[4], revocation_fields[4]), revocation_fields[4]);
    return entry;
}

}  // namespace

std::string_view reason_name(RevocationReason reason) { return reason_names[static_cast<std::size_t>(reason)]; }

std::optional<RevocationReason> reason_from_name(std::string_view name)
{
    const auto found = std::ranges::find(reason_names, name);
    if (found == reason_names.end()) {
        return std::nullopt;
    }
    // The position becomes the enum value: "Retired" at index 2 gives RevocationReason::Retired.
    return static_cast<RevocationReason>(found - reason_names.begin());
}

std::expected<Json, std::string> parse_json_strictly(std::string_view text)
{
    // Keeps one set of seen keys per open object, innermost last. Equal keys in sibling or nested
    // objects therefore do not clash, while a repeat within one object does.
    std::vector<std::set<std::string>> keys;
    std::optional<std::string> duplicate;
    Json::parser_callback_t check = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: keys.emplace_back(); break;
        case Json::parse_event_t::object_end:
            if (!keys.empty()) {
                keys.pop_back();
            }
            break;
        case Json::parse_event_t::key:
            // Only the first duplicate is recorded, and parsing still runs to the end.
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && !duplicate) {
                duplicate = parsed.get<std::string>();
            }
            break;
        default: break;
        }
        // Returning true keeps every value, so the callback only observes.
        return true;
    };
    // With exceptions turned off, a syntax error yields a discarded value instead of throwing.
    Json value = Json::parse(text, check, false);
    if (value.is_discarded()) {
        return std::unexpected(std::string("the text is not JSON"));
    }
    // Syntax errors are reported ahead of duplicates.
    if (duplicate) {
        return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
    }
    return value;
}

std::expected<DeviceCert, std::string> decode_cert(const Json& value)
{
    return decoding<DeviceCert>([&] { return cert_of(value); });
}

std::expected<RevocationEntry, std::string> decode_revocation(const Json& value)
{
    return decoding<RevocationEntry>([&] { return revocation_of(value); });
}

Json encode_cert(const DeviceCert& cert)
{
    // ordered_json keeps insertion order, so members come out in cert_fields order.
    Json out = Json::object();
    out["user_public_key"] = byte_array(cert.user_public_key);
    out["device_public_key"] = byte_array(cert.device_public_key);
    out["device_label"] = cert.device_label;
    Json capabilities = Json::object();
    capabilities["can_own_workspaces"] = cert.capabilities.can_own_workspaces;
    capabilities["can_admit_devices"] = cert.capabilities.can_admit_devices;
    capabilities["can_act_as_host"] = cert.capabilities.can_act_as_host;
    capabilities["can_read_all_workspaces"] = cert.capabilities.can_read_all_workspaces;
    out["capabilities"] = std::move(capabilities);
    out["issued_at_ns"] = cert.issued_at_ns;
    // An absent expiry is written as null, which cert_of reads back as absent.
    out["expires_at_ns"] = cert.expires_at_ns ? Json(*cert.expires_at_ns) : Json(nullptr);
    out["signature"] = byte_array(cert.signature);
    return out;
}

Json encode_revocation(const RevocationEntry& entry)
{
    Json out = Json::object();
    out["user_public_key"] = byte_array(entry.user_public_key);
    out["revoked_device_public_key"] = byte_array(entry.revoked_device_public_key);
    out["revoked_at_ns"] = entry.revoked_at_ns;
    // The reason is written by name, the only form revocation_of accepts.
    out["reason"] = std::string(reason_name(entry.reason));
    out["signature"] = byte_array(entry.signature);
    return out;
}

std::string cert_signing_bytes(const DeviceCert& cert)
{
    // Each part has a fixed size or a length in front of it, so certificates with different fields
    // give different bytes.
    std::string bytes(cert_context);
    append_bytes(bytes, cert.user_public_key);
    append_bytes(bytes, cert.device_public_key);
    // The length prefix fixes where the label ends; without it a label's end and the capability
    // bytes after it could not be told apart.
    append_u32(bytes, static_cast<std::uint32_t>(cert.device_label.size()));
    bytes += cert.device_label;
    for (const bool flag : {cert.capabilities.can_own_workspaces, cert.capabilities.can_admit_devices,
                            cert.capabilities.can_act_as_host, cert.capabilities.can_read_all_workspaces}) {
        bytes.push_back(flag ? '\1' : '\0');
    }
    append_u64(bytes, cert.issued_at_ns);
    // The presence byte keeps "no expiry" apart from an expiry of 0, since both write 0 as the
    // value.
    bytes.push_back(cert.expires_at_ns ? '\1' : '\0');
    append_u64(bytes, cert.expires_at_ns.value_or(0));
    return bytes;
}

Digest cert_signing_digest(const DeviceCert& cert) { return digest_of(cert_signing_bytes(cert)); }

Digest revocation_signing_digest(const RevocationEntry& entry)
{
    std::string bytes(revocation_context);
    append_bytes(bytes, entry.user_public_key);
    append_bytes(bytes, entry.revoked_device_public_key);
    append_u64(bytes, entry.revoked_at_ns);
    // The enum value as one byte, from 0 to 3.
    bytes.push_back(static_cast<char>(entry.reason));
    return digest_of(bytes);
}

std::expected<void, std::string> verify_device_cert(const DeviceCert& cert)
{
    // The key checked against is the one the certificate itself names. This shows that key signed
    // it, not that it is the identity the caller expects.
    if (!signature_holds(cert.signature, cert_signing_digest(cert), cert.user_public_key)) {
        return std::unexpected(fmt::format("the certificate of \"{}\" does not carry a valid signature of its identity",
                                           cert.device_label));
    }
    return {};
}

std::expected<void, std::string> verify_revocation_entry(const RevocationEntry& entry)
{
    // The error names the revoked device by its fingerprint because a revocation carries no label.
    if (!signature_holds(entry.signature, revocation_signing_digest(entry), entry.user_public_key)) {
        return std::unexpected(
            fmt::format("the revocation of device {} does not carry a valid signature of its "
                        "identity",
                        fingerprint(entry.revoked_device_public_key)));
    }
    return {};
}

std::string encode_cert_file(const DeviceCert& cert)
{
    // The 64 signature bytes follow the canonical bytes directly.
    std::string bytes = cert_signing_bytes(cert);
    append_bytes(bytes, cert.signature);
    return bytes;
}

std::expected<DeviceCert, std::string> decode_cert_file(std::string_view bytes)
{
    // The 19-byte prefix, two 32-byte keys and the 4-byte label length make 87 bytes.
    constexpr std::size_t head = cert_context.size() + 32 + 32 + 4;
    // Four capability bytes, the issue time, the presence byte, the expiry and the signature make
    // 85 bytes, so a certificate with an empty label is a 172-byte file.
    constexpr std::size_t tail = 4 + 8 + 1 + 8 + 64;
    const auto malformed = [] { return std::unexpected(std::string("the device certificate file is malformed")); };
    // Checking the minimum size first keeps every fixed-offset read up to the label length in
    // bounds.
    if (bytes.size() < head + tail || !bytes.starts_with(cert_context)) {
        return malformed();
    }
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const auto u64_at = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            value |= static_cast<std::uint64_t>(byte(at + i)) << (8 * i);
        }
        return value;
    };
    DeviceCert cert;
    std::size_t at = cert_context.size();
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, cert.user_public_key.begin());
    at += 32;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, cert.device_public_key.begin());
    at += 32;
    const std::uint32_t label_size =
        static_cast<std::uint32_t>(byte(at)) | (static_cast<std::uint32_t>(byte(at + 1)) << 8) |
        (static_cast<std::uint32_t>(byte(at + 2)) << 16) | (static_cast<std::uint32_t>(byte(at + 3)) << 24);
    at += 4;
    // The size must match exactly, so a 5-byte label requires 177 bytes; this also bounds every
    // later read.
    if (bytes.size() != head + label_size + tail) {
        return malformed();
    }
    cert.device_label = std::string(bytes.substr(at, label_size));
    at += label_size;
    bool* flags[] = {&cert.capabilities.can_own_workspaces, &cert.capabilities.can_admit_devices,
                     &cert.capabilities.can_act_as_host, &cert.capabilities.can_read_all_workspaces};
    for (bool* flag : flags) {
        // Only 0 and 1 are accepted, so re-encoding the result reproduces the same bytes.
        if (byte(at) > 1) {
            return malformed();
        }
        *flag = byte(at++) == 1;
    }
    cert.issued_at_ns = u64_at(at);
    at += 8;
    const std::uint8_t expires = byte(at++);
    const std::uint64_t expiry = u64_at(at);
    at += 8;
    // An absent expiry must carry a zero value for the same reason: each certificate has exactly
    // one byte form.
    if (expires > 1 || (expires == 0 && expiry != 0)) {
        return malformed();
    }
    if (expires == 1) {
        cert.expires_at_ns = expiry;
    }
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 64, cert.signature.begin());
    // The signature is checked last, over the fields just decoded.
    VORN_TRY_OK(verify_device_cert(cert));
    return cert;
}

std::string fingerprint(const Key& key)
{
    std::string out;
    // Takes only the first 6 of the 32 bytes, as a short tag for people to read.
    for (std::size_t i = 0; i < 6; ++i) {
        out += fmt::format("{}{:02X}", i == 0 ? "" : " ", key[i]);
    }
    return out;
}

std::string key_hex(const Key& key)
{
    std::string out;
    // Covers all 32 bytes at two digits each.
    for (const auto byte : key) {
        out += fmt::format("{:02x}", byte);
    }
    return out;
}

}  // namespace device_certs
