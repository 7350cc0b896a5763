/*
 * Tests how the identity root is chosen and where this device's public key is read from. A table
 * drives identity_root_from with folders built in a temporary directory, and identity_root is
 * checked against the process environment. DeviceKeys makes a real device key pair and a
 * certificate signed by a second identity key. The key tests write these into the identity files
 * one at a time, showing the order of the sources and the errors for malformed files.
 */
#include "device_identity/identity_root.hpp"

#include "test_buses/temp_dir.hpp"
#include "test_buses/environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace device_identity {
namespace {

namespace fs = std::filesystem;

TEST(IdentityRoot, IsChosenByTheVariableThenTheSystemFolderThenTheDataFolder)
{
    test_buses::TempDir dir("identity_root");
    const fs::path set_up = dir.path() / "set-up";      // holds a "device" folder
    const fs::path file_only = dir.path() / "file";     // "device" is a regular file
    const fs::path bare = dir.path() / "bare";          // no "device" at all
    fs::create_directories(set_up / "device");
    test_buses::write_file(file_only / "device", "not a folder");
    fs::create_directories(bare);
    // The data folder is never created, since it is only joined with "vorn" and never tested.
    const fs::path data = dir.path() / "data";

    struct Case {
        const char* name;
        std::optional<std::string_view> variable;
        fs::path system;
        std::optional<fs::path> data_dir;
        fs::path expected;
    };
    const Case cases[] = {
        {"an absolute variable", "/srv/identity", set_up, data, "/srv/identity"},
        {"a relative variable stays relative", "rel/identity", set_up, data, "rel/identity"},
        {"one that would read as an option starts with ./", "--help", set_up, data, "./--help"},
        {"an empty variable counts as unset", "", set_up, data, set_up},
        {"the system folder when it holds a device folder", std::nullopt, set_up, data, set_up},
        {"a regular file named device does not count", std::nullopt, file_only, data, data / "vorn"},
        {"the data folder otherwise", std::nullopt, bare, data, data / "vorn"},
        {"without a data folder, relative to the working directory", std::nullopt, bare, std::nullopt,
         fs::path(".local/share/vorn")},
        {"an empty variable and no data folder", "", bare, std::nullopt, fs::path(".local/share/vorn")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identity_root_from({.variable = c.variable, .system_root = c.system, .data_dir = c.data_dir}),
                  c.expected)
            << c.name;
    }
}

TEST(IdentityRoot, ReadsTheVariableOfThisProcess)
{
    test_buses::ScopedEnvironment env({{"VORN_IDENTITY_ROOT", "/tmp/some-identity-root"}});
    EXPECT_EQ(identity_root(), fs::path("/tmp/some-identity-root"));
    env.set("VORN_IDENTITY_ROOT", "");
    // With the variable empty, the root falls back to this machine's system or data folder, which
    // varies, so the test only rules out an empty path.
    EXPECT_NE(identity_root(), fs::path(""));
}

// A device's key pair as the enrolment tools keep it (seed, then public key) and its certificate from an identity.
struct DeviceKeys {
    DeviceKeys()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key.data(), secret.data());
        crypto_sign_keypair(identity_public.data(), identity_secret.data());
    }
    [[nodiscard]] std::string pair_file() const
    {
        // A libsodium secret key is the 32-byte seed followed by the public key, the layout
        // public_half expects.
        return std::string(reinterpret_cast<const char*>(secret.data()), secret.size());  // seed || public key
    }
    [[nodiscard]] std::string certificate_file(bool tampered = false) const
    {
        device_certs::DeviceCert cert{.user_public_key = identity_public,
                                      .device_public_key = public_key,
                                      .device_label = "This laptop",
                                      .issued_at_ns = 5};
        const auto digest = device_certs::cert_signing_digest(cert);
        crypto_sign_detached(cert.signature.data(), nullptr, digest.data(), digest.size(), identity_secret.data());
        // The label changes after signing, so the signature no longer matches the certificate's
        // digest.
        if (tampered) {
            cert.device_label = "That laptop";
        }
        return device_certs::encode_cert_file(cert);
    }
    device_certs::Key public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    device_certs::Key identity_public{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> identity_secret{};
};

TEST(DeviceKey, ComesFromTheCertificateThenThePublicFileThenTheKeyPair)
{
    test_buses::TempDir dir("device_key");
    const DeviceKeys keys;
    const auto files = IdentityFiles::under(dir.path());

    // An empty root has none of the three sources.
    EXPECT_THAT(load_device_key(dir.path()).error(), ::testing::HasSubstr("this device has no identity yet"));

    test_buses::write_file(files.device_key_pair, keys.pair_file());
    EXPECT_EQ(load_device_key(dir.path()), keys.public_key) << "a device set up before its certificate existed";

    // The key pair file is still present, so getting the 7-filled key back shows the public file
    // is read first.
    device_certs::Key other{};
    other.fill(7);
    test_buses::write_file(files.device_public_key, std::string(other.begin(), other.end()));
    EXPECT_EQ(load_device_key(dir.path()), other) << "the public file comes before the key pair";

    // With a certificate the key pair is never read, even when it could not be.
    fs::remove(files.device_key_pair);
    // A folder now stands where the key pair file was, so any attempt to read it as a key pair
    // would fail.
    fs::create_directories(files.device_key_pair);
    test_buses::write_file(files.device_certificate, keys.certificate_file());
    EXPECT_EQ(load_device_key(dir.path()), keys.public_key);

    // The signature check rejects the changed label, and the call does not fall back to the public
    // file or the key pair.
    test_buses::write_file(files.device_certificate, keys.certificate_file(/*tampered=*/true));
    EXPECT_THAT(load_device_key(dir.path()).error(), ::testing::HasSubstr("does not carry a valid signature"));
}

TEST(DeviceKey, RefusesAKeyPairWhosePublicHalfDoesNotMatchItsSeed)
{
    test_buses::TempDir dir("device_key");
    const DeviceKeys keys;
    const auto files = IdentityFiles::under(dir.path());
    std::string pair = keys.pair_file();
    // Byte 40 lies in the stored public half (bytes 32 to 63), so the key derived from the seed no
    // longer matches it.
    pair[40] ^= 1;
    test_buses::write_file(files.device_key_pair, pair);
    EXPECT_EQ(load_device_key(dir.path()).error(), "the device key file is malformed");
    // 63 bytes, one short of a key pair.
    test_buses::write_file(files.device_key_pair, keys.pair_file().substr(0, 63));
    EXPECT_EQ(load_device_key(dir.path()).error(), "the device key file is malformed");
    // The public file is read before the key pair, so its 5 bytes give the public-file error even
    // though the key pair is also bad.
    test_buses::write_file(files.device_public_key, "short");
    EXPECT_EQ(load_device_key(dir.path()).error(), "the device's public key file is malformed");
}

}  // namespace
}  // namespace device_identity
