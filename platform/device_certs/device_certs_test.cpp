/*
 * Tests device certificates with real Ed25519 keys. Identity makes a fresh key pair and signs
 * digests, and signed_cert and signed_revocation build records whose signatures match their
 * current fields. The tests check that signed records verify and come back unchanged from JSON and
 * from the file form, that changing any signed field or the signer breaks verification, that
 * decoding refuses malformed JSON with readable errors, and the formats used to display keys.
 */
#include "device_certs/device_certs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace device_certs {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;

// An identity's Ed25519 key pair, made by the test.
struct Identity {
    Identity()
    {
        // libsodium must be initialised before keys are made; EXPECT_GE records a failure instead
        // of aborting the constructor.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key.data(), secret.data());
    }
    Signature sign(const Digest& digest) const
    {
        Signature signature{};
        // Signs the digest rather than the canonical bytes, matching what the code under test
        // verifies.
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret.data());
        return signature;
    }
    Key public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
};

Key key_of(std::uint8_t first)
{
    Key key{};
    // Every byte but the first is 0x11, so key_of(0xa0) has the fingerprint "A0 11 11 11 11 11".
    key.fill(0x11);
    key[0] = first;
    return key;
}

DeviceCert signed_cert(const Identity& identity, std::string label = "Ana's laptop")
{
    DeviceCert cert{.user_public_key = identity.public_key,
                    .device_public_key = key_of(0xa0),
                    .device_label = std::move(label),
                    .capabilities = {true, false, true, false},
                    .issued_at_ns = 1700000000000000000ULL,
                    .expires_at_ns = std::nullopt};
    // Signed after every field is set, so any later change to a field must make verification fail.
    cert.signature = identity.sign(cert_signing_digest(cert));
    return cert;
}

RevocationEntry signed_revocation(const Identity& identity, RevocationReason reason = RevocationReason::Lost)
{
    RevocationEntry entry{.user_public_key = identity.public_key,
                          .revoked_device_public_key = key_of(0xa0),
                          .revoked_at_ns = 1700000001000000000ULL,
                          .reason = reason};
    entry.signature = identity.sign(revocation_signing_digest(entry));
    return entry;
}

TEST(DeviceCerts, SignedRecordsVerifyAndSurviveTheirJson)
{
    const Identity identity;
    const DeviceCert cert = signed_cert(identity);
    EXPECT_TRUE(verify_device_cert(cert).has_value());
    // Goes through text by dumping, strict parsing and decoding, which shows the JSON form loses
    // nothing, including the absent expiry.
    const auto decoded = decode_cert(*parse_json_strictly(encode_cert(cert).dump(2)));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, cert);
    EXPECT_TRUE(verify_device_cert(*decoded).has_value());

    for (const auto reason :
         {RevocationReason::Lost, RevocationReason::Stolen, RevocationReason::Retired, RevocationReason::Compromised}) {
        const RevocationEntry entry = signed_revocation(identity, reason);
        EXPECT_TRUE(verify_revocation_entry(entry).has_value());
        // Revocations are decoded straight from the encoded JSON, without going through text.
        const auto back = decode_revocation(encode_revocation(entry));
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, entry);
        EXPECT_EQ(encode_revocation(entry)["reason"], std::string(reason_name(reason)));
    }
}

TEST(DeviceCerts, ATamperedRecordOrAnotherIdentitysSignatureDoesNotVerify)
{
    const Identity identity;
    const Identity other;
    const struct {
        const char* name;
        std::function<void(DeviceCert&)> change;
    } certs[] = {
        {"a renamed device", [](DeviceCert& c) { c.device_label = "Mallory's laptop"; }},
        {"a wider capability", [](DeviceCert& c) { c.capabilities.can_read_all_workspaces = true; }},
        {"an expiry added", [](DeviceCert& c) { c.expires_at_ns = 1; }},
        {"another device", [](DeviceCert& c) { c.device_public_key[5] ^= 1; }},
        {"a flipped signature bit", [](DeviceCert& c) { c.signature[10] ^= 0x40; }},
        {"signed by another identity", [&](DeviceCert& c) { c.signature = other.sign(cert_signing_digest(c)); }},
        {"claimed by another identity", [&](DeviceCert& c) { c.user_public_key = other.public_key; }},
    };
    // Each change starts from a fresh, validly signed certificate, so exactly one change is tested
    // at a time.
    for (const auto& c : certs) {
        DeviceCert cert = signed_cert(identity);
        c.change(cert);
        EXPECT_FALSE(verify_device_cert(cert).has_value()) << c.name;
    }
    RevocationEntry entry = signed_revocation(identity);
    // Changing only the reason after signing changes the reason byte that was signed.
    entry.reason = RevocationReason::Retired;
    EXPECT_FALSE(verify_revocation_entry(entry).has_value());
    entry = signed_revocation(identity);
    entry.signature = other.sign(revocation_signing_digest(entry));
    // The error names the revoked key's fingerprint, which here comes from key_of(0xa0).
    EXPECT_THAT(verify_revocation_entry(entry).error(), HasSubstr("A0 11 11 11 11 11"));
}

TEST(DeviceCerts, DecodingIsStrict)
{
    const Identity identity;
    const Json good = encode_cert(signed_cert(identity));
    const struct {
        const char* name;
        std::function<void(Json&)> change;
        const char* error;
    } cases[] = {
        {"a missing label", [](Json& j) { j.erase("device_label"); }, "missing field `device_label`"},
        {"an unknown member", [](Json& j) { j["note"] = 1; }, "unknown field `note`"},
        {"a short signature", [](Json& j) { j["signature"].erase(0); }, "expected 64-byte signature, got 63"},
        {"a long key", [](Json& j) { j["device_public_key"].push_back(1); }, "invalid length 33"},
        {"a byte out of range", [](Json& j) { j["user_public_key"][0] = 256; }, "expected a byte (0 to 255)"},
        {"a negative time", [](Json& j) { j["issued_at_ns"] = -1; }, "`issued_at_ns`"},
        {"a missing capability", [](Json& j) { j["capabilities"].erase("can_act_as_host"); },
         "missing field `can_act_as_host`"},
        {"a capability as text", [](Json& j) { j["capabilities"]["can_admit_devices"] = "yes"; },
         "`can_admit_devices`"},
        {"not an object", [](Json& j) { j = 5; }, "invalid type: expected struct DeviceCert"},
        {"an array of the wrong length", [](Json& j) { j = Json::array({1, 2}); }, "with 7 elements"},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy of the good record.
        Json value = good;
        c.change(value);
        const auto decoded = decode_cert(value);
        ASSERT_FALSE(decoded.has_value()) << c.name;
        EXPECT_THAT(decoded.error(), HasSubstr(c.error)) << c.name;
    }

    Json as_array = Json::array();
    // encode_cert writes members in field order, so their values taken in that order make up the
    // array form.
    for (const auto& [key, member] : good.items()) {
        as_array.push_back(member);
    }
    EXPECT_TRUE(decode_cert(as_array).has_value()) << "a record may be the array of its member values";
    Json without_expiry = good;
    // Leaving out expires_at_ns counts the same as null.
    without_expiry.erase("expires_at_ns");
    EXPECT_TRUE(decode_cert(without_expiry).has_value());

    // The repeated "c" inside the nested object is caught, while the same key in sibling objects
    // is allowed.
    EXPECT_EQ(parse_json_strictly(R"({"a": 1, "b": {"c": 1, "c": 2}})").error(), "duplicate field `c`");
    EXPECT_TRUE(parse_json_strictly(R"({"a": {"c": 1}, "b": {"c": 2}})").has_value());
    Json revocation = encode_revocation(signed_revocation(identity));
    // Reason names are case-sensitive.
    revocation["reason"] = "lost";
    EXPECT_THAT(decode_revocation(revocation).error(), HasSubstr("`reason`"));
}

TEST(DeviceCerts, TheCertificateFileCarriesTheSignedCertificate)
{
    const Identity identity;
    // A non-ASCII label, so its length is counted in bytes; an expiry is added and the certificate
    // signed again to cover it.
    DeviceCert cert = signed_cert(identity, "Büro");
    cert.expires_at_ns = 1800000000000000000ULL;
    cert.signature = identity.sign(cert_signing_digest(cert));
    const std::string file = encode_cert_file(cert);
    const auto read = decode_cert_file(file);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, cert);

    std::string tampered = file;
    // The last 64 bytes are the signature and the 8 before them the expiry, so size - 70 is the
    // expiry's third byte. The size still matches, so only the signature check can fail.
    tampered[tampered.size() - 70] ^= 1;  // in the expiry
    EXPECT_FALSE(decode_cert_file(tampered).has_value());
    // A file one byte short fails the exact size check.
    EXPECT_FALSE(decode_cert_file(file.substr(0, file.size() - 1)).has_value());
    EXPECT_FALSE(decode_cert_file("").has_value());
}

TEST(DeviceCerts, FingerprintAndHex)
{
    Key key{};
    const std::array<std::uint8_t, 6> start{0x0a, 0xff, 0x10, 0x00, 0x7f, 0x80};
    std::copy(start.begin(), start.end(), key.begin());
    EXPECT_EQ(fingerprint(key), "0A FF 10 00 7F 80");
    // key_hex uses lower case and covers all 32 bytes, giving 64 digits.
    EXPECT_EQ(key_hex(key).substr(0, 12), "0aff10007f80");
    EXPECT_EQ(key_hex(key).size(), 64U);
}

}  // namespace
}  // namespace device_certs
