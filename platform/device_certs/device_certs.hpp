#pragma once
// Device certificates and revocations: how the user's signing identity vouches for each of the user's devices, and
// how it takes that back.
//
// A DeviceCert names a device by its Ed25519 public key, with a label and what the device may do; the identity signs
// it. A RevocationEntry names a device that lost access, when and why; the identity signs it too. Both are stored as
// JSON objects whose keys are arrays of integers (0-255):
//
//   {"user_public_key": [32 integers], "device_public_key": [32 integers], "device_label": "Ana's laptop",
//    "capabilities": {"can_own_workspaces": true, "can_admit_devices": true, "can_act_as_host": false,
//                     "can_read_all_workspaces": true},
//    "issued_at_ns": 1700000000000000000, "expires_at_ns": null, "signature": [64 integers]}
//
//   {"user_public_key": [...], "revoked_device_public_key": [...], "revoked_at_ns": ..., "reason": "Lost",
//    "signature": [64 integers]}
//
// Decoding is strict: every member is required ("expires_at_ns" may be null or left out), none other is allowed,
// none may repeat; a record may also be an array of its member values in order. Errors read like "missing field
// `device_label`", "expected 64-byte signature, got 63".
//
// Signatures are Ed25519 (libsodium) over a 32-byte BLAKE2b digest of the record's canonical bytes:
//
//   certificate: "vorn-device-cert-v1" | user key | device key | label length (u32 LE) | label |
//                four capability bytes (0 or 1) | issued_at_ns (u64 LE) | expiry present (u8) | expires_at_ns (u64 LE)
//   revocation:  "vorn-revocation-v1" | user key | revoked key | revoked_at_ns (u64 LE) | reason (u8: Lost 0,
//                Stolen 1, Retired 2, Compromised 3)
//
// The device's own certificate file ("device/cert.bin" under the identity root) holds the certificate's canonical
// bytes followed by its 64-byte signature.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace device_certs {

using Key = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Digest = std::array<std::uint8_t, 32>;

struct DeviceCapabilities {
    bool can_own_workspaces = false;
    bool can_admit_devices = false;
    bool can_act_as_host = false;
    bool can_read_all_workspaces = false;
    friend bool operator==(const DeviceCapabilities&, const DeviceCapabilities&) = default;
};

struct DeviceCert {
    Key user_public_key{};
    Key device_public_key{};
    std::string device_label;
    DeviceCapabilities capabilities;
    std::uint64_t issued_at_ns = 0;
    std::optional<std::uint64_t> expires_at_ns;
    Signature signature{};
    friend bool operator==(const DeviceCert&, const DeviceCert&) = default;
};

enum class RevocationReason : std::uint8_t { Lost, Stolen, Retired, Compromised };
// "Lost", "Stolen", "Retired", "Compromised".
[[nodiscard]] std::string_view reason_name(RevocationReason reason);
[[nodiscard]] std::optional<RevocationReason> reason_from_name(std::string_view name);

struct RevocationEntry {
    Key user_public_key{};
    Key revoked_device_public_key{};
    std::uint64_t revoked_at_ns = 0;
    RevocationReason reason = RevocationReason::Retired;
    Signature signature{};
    friend bool operator==(const RevocationEntry&, const RevocationEntry&) = default;
};

// ---- JSON ------------------------------------------------------------------------------------------------------

// JSON text parsed with every object checked for repeated members ("duplicate field `x`").
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> parse_json_strictly(std::string_view text);

[[nodiscard]] std::expected<DeviceCert, std::string> decode_cert(const nlohmann::ordered_json& value);
[[nodiscard]] std::expected<RevocationEntry, std::string> decode_revocation(const nlohmann::ordered_json& value);
[[nodiscard]] nlohmann::ordered_json encode_cert(const DeviceCert& cert);
[[nodiscard]] nlohmann::ordered_json encode_revocation(const RevocationEntry& entry);

// ---- Signing and checking --------------------------------------------------------------------------------------

[[nodiscard]] std::string cert_signing_bytes(const DeviceCert& cert);
[[nodiscard]] Digest cert_signing_digest(const DeviceCert& cert);
[[nodiscard]] Digest revocation_signing_digest(const RevocationEntry& entry);

// Whether the signature is the user key's over the record's digest; the error says which record failed.
[[nodiscard]] std::expected<void, std::string> verify_device_cert(const DeviceCert& cert);
[[nodiscard]] std::expected<void, std::string> verify_revocation_entry(const RevocationEntry& entry);

// ---- The device's own certificate file -------------------------------------------------------------------------

[[nodiscard]] std::string encode_cert_file(const DeviceCert& cert);
// The certificate in a certificate file's bytes, its signature checked.
[[nodiscard]] std::expected<DeviceCert, std::string> decode_cert_file(std::string_view bytes);

// "0A FF 10 00 7F 80": the first 6 bytes of a key in upper-case hexadecimal, separated by single spaces.
[[nodiscard]] std::string fingerprint(const Key& key);
// The key as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string key_hex(const Key& key);

}  // namespace device_certs
