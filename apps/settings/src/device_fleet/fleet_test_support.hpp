#pragma once
// Test support of the device fleet's tests and of the pages that list it (included by tests only): an identity
// folder with an active signing identity and a second one, this device's public key under an identity root, and
// certificates and revocations signed by the test with libsodium.
//
//   FleetFixture fleet(dir / "identities", dir / "identity-root");
//   fleet.write({fleet.cert(fleet.this_device, "This laptop"), fleet.cert(other, "Old phone")}, {});

#include "device_fleet/device_fleet.hpp"

#include "device_identity/identity_root.hpp"
#include "test_buses/no_session_bus.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

namespace settings::device_fleet::testing {

class FleetFixture {
public:
    // Identities in `identity_dir`, this device's key under `identity_root`.
    FleetFixture(std::filesystem::path identities, std::filesystem::path root)
        : identity_dir(std::move(identities)), identity_root(std::move(root))
    {
        EXPECT_GE(sodium_init(), 0);
        const auto active_id =
            signing_ids::unix::create_identity(identity_dir, {.display_name = "Ana", .activate = true});
        EXPECT_TRUE(active_id.has_value()) << active_id.error();
        const auto other_id = signing_ids::unix::create_identity(identity_dir, {.display_name = "Someone else"});
        EXPECT_TRUE(other_id.has_value()) << other_id.error();
        id = active_id.value_or("");
        active = *signing_ids::unix::load_from_path(identity_dir / id);
        other = *signing_ids::unix::load_from_path(identity_dir / other_id.value_or(""));
        this_device = new_key();
        test_buses::write_file(device_identity::IdentityFiles::under(identity_root).device_public_key,
                               std::string(this_device.begin(), this_device.end()));
    }

    [[nodiscard]] FleetSources sources() const
    {
        return {
            .identity_dir = [dir = identity_dir]() -> std::expected<std::filesystem::path, std::string> { return dir; },
            .identity_root = identity_root};
    }
    [[nodiscard]] std::filesystem::path file() const { return fleet_path(identity_dir, id); }

    // A fresh device key.
    [[nodiscard]] static Key new_key()
    {
        Key key{};
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
        crypto_sign_keypair(key.data(), secret.data());
        return key;
    }

    // A certificate of `device` signed by `by` (the active identity unless said otherwise).
    [[nodiscard]] DeviceCert cert(const Key& device, std::string label, bool host = false,
                                  const signing_ids::SigningIdentity* by = nullptr) const
    {
        const auto& signer = by != nullptr ? *by : active;
        DeviceCert cert{.user_public_key = signer.public_key,
                        .device_public_key = device,
                        .device_label = std::move(label),
                        .capabilities = {true, !host, host, !host},
                        .issued_at_ns = 1700000000000000000ULL};
        cert.signature = *signer.sign(device_certs::cert_signing_digest(cert));
        return cert;
    }
    [[nodiscard]] RevocationEntry revocation(const Key& device, RevocationReason reason = RevocationReason::Lost,
                                             const signing_ids::SigningIdentity* by = nullptr) const
    {
        const auto& signer = by != nullptr ? *by : active;
        RevocationEntry entry{.user_public_key = signer.public_key,
                              .revoked_device_public_key = device,
                              .revoked_at_ns = 1700000100000000000ULL,
                              .reason = reason};
        entry.signature = *signer.sign(device_certs::revocation_signing_digest(entry));
        return entry;
    }

    void write(std::vector<DeviceCert> certificates, std::vector<RevocationEntry> revocations) const
    {
        test_buses::write_file(file(), encode_fleet({.schema_version = 1,
                                                     .identity_id = id,
                                                     .certificates = std::move(certificates),
                                                     .revocations = std::move(revocations)}));
    }
    [[nodiscard]] StoredFleet read() const { return *decode_fleet(test_buses::read_file(file())); }

    test_buses::NoSessionBus no_keyring;  // keys go to owner-only files, never to the user's keyring
    std::filesystem::path identity_dir;
    std::filesystem::path identity_root;
    std::string id;
    signing_ids::SigningIdentity active;
    signing_ids::SigningIdentity other;
    Key this_device{};
};

}  // namespace settings::device_fleet::testing
