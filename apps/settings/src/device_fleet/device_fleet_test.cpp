/*
 * Tests load_device_fleet, revoke_device and reason_from_text against real files in a temporary
 * folder, which FleetFixture fills with an active identity, a second identity and this device's
 * public key. Each test writes a fleet file through the fixture, loads it as rows, and checks
 * either the rows, the error, or the file left on disk afterwards. The last two tests hold the
 * fleet file's lock themselves to act as another writer: one shows that a revocation waits for the
 * lock, the other that leftover temporaries survive while the lock is held.
 */
#include "device_fleet/device_fleet.hpp"
#include "device_fleet/fleet_test_support.hpp"

#include "safe_write/file_lock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <future>
#include <thread>

namespace settings::device_fleet {
namespace {

using testing::FleetFixture;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

class DeviceFleet : public ::testing::Test {
protected:
    // Each test gets its own folder, so fleet files and locks never leak between tests.
    test_buses::TempDir dir{"device_fleet"};
    FleetFixture fleet{dir.path() / "identities", dir.path() / "identity-root"};
    Key laptop = FleetFixture::new_key();
    Key server = FleetFixture::new_key();
    Key phone = FleetFixture::new_key();
    // 1700000500 s after the epoch; the revocation test expects exactly this instant as
    // 1700000500000000000 ns in the new entry.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1700000500)};
};

TEST_F(DeviceFleet, ListsTheCertifiedDevicesWithThisDeviceAndTheRevokedOnesMarked)
{
    fleet.write({fleet.cert(fleet.this_device, "This laptop"), fleet.cert(server, "Home NAS", /*host=*/true),
                 fleet.cert(phone, "Old phone")},
                {fleet.revocation(phone)});
    // Rows follow certificate order. Only the first row's key equals the key under identity_root,
    // so only it has this_device set; only the phone has a revocation, so only it is revoked; only
    // the NAS certificate was made with host=true.
    const auto rows = load_device_fleet(fleet.sources());
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_EQ(rows->size(), 3U);
    EXPECT_EQ((*rows)[0], (FleetDeviceRow{"This laptop", device_certs::fingerprint(fleet.this_device),
                                          fleet.this_device, true, false, false}));
    EXPECT_EQ((*rows)[1], (FleetDeviceRow{"Home NAS", device_certs::fingerprint(server), server, false, false, true}));
    EXPECT_EQ((*rows)[2], (FleetDeviceRow{"Old phone", device_certs::fingerprint(phone), phone, false, true, false}));
}

// Every case overwrites the same fleet file before loading it, so no case depends on what an
// earlier case wrote.
TEST_F(DeviceFleet, RefusesAFleetItCannotTrustAsAWhole)
{
    const struct {
        const char* name;
        std::function<void()> write;
        const char* error;
    } cases[] = {
        {"a tampered signature",
         [&] {
             auto cert = fleet.cert(laptop, "Laptop");
             // Flipping one bit of the signature must make the whole load fail, not just drop that
             // one certificate.
             cert.signature[3] ^= 1;
             fleet.write({fleet.cert(fleet.this_device, "This"), cert}, {});
         },
         "does not carry a valid signature"},
        {"a renamed device",
         [&] {
             auto cert = fleet.cert(laptop, "Laptop");
             // Changing the label after signing is expected to fail the signature check, the same
             // as a flipped signature bit.
             cert.device_label = "Mallory";
             fleet.write({cert}, {});
         },
         "does not carry a valid signature"},
        {"a certificate of another identity",
         [&] {
             // Signed correctly but by the other identity; the file itself still names the active
             // identity's id, so the decode succeeds and the load's identity check must refuse it.
             fleet.write({fleet.cert(fleet.this_device, "This"), fleet.cert(laptop, "Theirs", false, &fleet.other)},
                         {});
         },
         "device fleet contains another identity"},
        {"a revocation of another identity",
         [&] {
             fleet.write({fleet.cert(laptop, "Laptop")},
                         {fleet.revocation(laptop, RevocationReason::Lost, &fleet.other)});
         },
         "device fleet contains another identity"},
        {"another schema",
         [&] {
             Json j = Json::parse(encode_fleet({.identity_id = fleet.id}));
             j["schema_version"] = 2;
             test_buses::write_file(fleet.file(), j.dump());
         },
         "device fleet identity/schema mismatch"},
        {"another identity's id",
         [&] { test_buses::write_file(fleet.file(), encode_fleet({.identity_id = "someone-else"})); },
         "device fleet identity/schema mismatch"},
        {"a 63-byte signature",
         [&] {
             Json j = Json::parse(encode_fleet({.identity_id = fleet.id, .certificates = {fleet.cert(laptop, "L")}}));
             // Removes the signature's first element, so the decode should fail on the signature's
             // length (63) before any signature is checked.
             j["certificates"][0]["signature"].erase(0);
             test_buses::write_file(fleet.file(), j.dump());
         },
         "expected 64-byte signature, got 63"},
        {"an unknown member",
         [&] {
             Json j = Json::parse(encode_fleet({.identity_id = fleet.id}));
             j["note"] = "x";
             test_buses::write_file(fleet.file(), j.dump());
         },
         "unknown field `note`"},
    };
    for (const auto& c : cases) {
        c.write();
        const auto rows = load_device_fleet(fleet.sources());
        ASSERT_FALSE(rows.has_value()) << c.name;
        // None of these cases may look like "nothing there yet": the file exists but cannot be
        // trusted.
        EXPECT_FALSE(rows.error().not_found) << c.name;
        EXPECT_THAT(rows.error().message, HasSubstr(c.error)) << c.name;
    }
}

TEST_F(DeviceFleet, NoFleetFileOrNoActiveIdentityIsNotFound)
{
    // The fixture creates an active identity but writes no fleet file, so this load reaches the
    // file read and finds nothing.
    const auto missing = load_device_fleet(fleet.sources());
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().not_found);

    // This folder is never created, so no active identity can be found, and the load must stop
    // before it looks for any fleet file.
    const FleetSources nobody{
        .identity_dir = [&]() -> std::expected<std::filesystem::path, std::string> { return dir.path() / "empty"; },
        .identity_root = fleet.identity_root};
    const auto none = load_device_fleet(nobody);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().not_found);
    EXPECT_EQ(none.error().message, "no active identity");
}

TEST_F(DeviceFleet, RevokingAnotherDeviceAppendsASignedRevocationWrittenOwnerOnly)
{
    fleet.write(
        {fleet.cert(fleet.this_device, "This laptop"), fleet.cert(laptop, "Old laptop"), fleet.cert(phone, "Phone")},
        {fleet.revocation(phone)});
    const auto before = fleet.read();
    const auto rows = *load_device_fleet(fleet.sources());
    // rows[1] is the "Old laptop"; "Stolen" goes through the chooser text. The phone's existing
    // revocation must stay first, and the new one must be appended after it.
    ASSERT_TRUE(revoke_device(fleet.sources(), rows[1], reason_from_text("Stolen"), now).has_value());

    const auto after = fleet.read();
    EXPECT_EQ(after.certificates, before.certificates);
    ASSERT_EQ(after.revocations.size(), 2U);
    EXPECT_EQ(after.revocations[0], before.revocations[0]);
    const auto& entry = after.revocations[1];
    EXPECT_EQ(entry.revoked_device_public_key, laptop);
    EXPECT_EQ(entry.user_public_key, fleet.active.public_key);
    EXPECT_EQ(entry.reason, RevocationReason::Stolen);
    EXPECT_EQ(entry.revoked_at_ns, 1700000500000000000ULL);
    EXPECT_TRUE(device_certs::verify_revocation_entry(entry).has_value());
    struct stat st{};
    ASSERT_EQ(::stat(fleet.file().c_str(), &st), 0);
    // The new file must be owner-only (0600), whatever mode the fixture's write gave it.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_TRUE((*load_device_fleet(fleet.sources()))[1].revoked);
}

TEST_F(DeviceFleet, RefusesToRevokeThisDeviceOrAStrangerAndRevokesNothingTwice)
{
    fleet.write({fleet.cert(fleet.this_device, "This laptop"), fleet.cert(phone, "Phone")}, {fleet.revocation(phone)});
    const auto rows = *load_device_fleet(fleet.sources());
    const std::string text = test_buses::read_file(fleet.file());

    // rows[0] carries this device's key, so the revocation is refused.
    EXPECT_EQ(revoke_device(fleet.sources(), rows[0], RevocationReason::Lost, now).error(),
              "use another trusted device to revoke the device you are using");
    // The phone already has a revocation, so the call succeeds and writes nothing.
    EXPECT_TRUE(revoke_device(fleet.sources(), rows[1], RevocationReason::Lost, now).has_value())
        << "an already revoked device is done";
    // This row copies the phone's row but carries the laptop's key, which no certificate in this
    // fleet names.
    FleetDeviceRow stranger = rows[1];
    stranger.device_key = laptop;
    EXPECT_EQ(revoke_device(fleet.sources(), stranger, RevocationReason::Lost, now).error(), "device is not enrolled");
    // All three calls together must leave the file byte-for-byte unchanged.
    EXPECT_EQ(test_buses::read_file(fleet.file()), text) << "nothing was written";
}

TEST_F(DeviceFleet, ReasonsComeFromTheChoosersTextAndAnythingElseIsRetired)
{
    EXPECT_EQ(reason_from_text("Lost"), RevocationReason::Lost);
    EXPECT_EQ(reason_from_text("Stolen"), RevocationReason::Stolen);
    EXPECT_EQ(reason_from_text("Compromised"), RevocationReason::Compromised);
    EXPECT_EQ(reason_from_text("lost"), RevocationReason::Retired);
    EXPECT_EQ(reason_from_text(""), RevocationReason::Retired);
}

// The enrolment tools append certificates under the fleet file's lock: a revocation started while they hold it
// waits, and keeps what they wrote.
TEST_F(DeviceFleet, ARevocationNeverLosesACertificateWrittenMeanwhile)
{
    fleet.write({fleet.cert(fleet.this_device, "This laptop"), fleet.cert(laptop, "Old laptop")}, {});
    const auto rows = *load_device_fleet(fleet.sources());
    // The test holds the lock itself, acting as an enrolment tool.
    auto held = safe_write::FileLock::acquire_for(fleet.file());
    ASSERT_TRUE(held.has_value()) << held.error();

    auto revoked = std::async(std::launch::async,
                              [&] { return revoke_device(fleet.sources(), rows[1], RevocationReason::Retired, now); });
    // The enrolment writes its new certificate while the revocation waits for the lock.
    EXPECT_EQ(revoked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    auto enrolled = fleet.read();
    enrolled.certificates.push_back(fleet.cert(phone, "New phone"));
    test_buses::write_file(fleet.file(), encode_fleet(enrolled));
    // Replacing the expected value drops the held lock, which lets the revocation go on; it must
    // then read the file as the enrolment left it.
    held = std::unexpected(std::string("released"));

    ASSERT_TRUE(revoked.get().has_value());
    const auto after = fleet.read();
    // Three certificates: the two written before and the phone the enrolment added while holding
    // the lock.
    ASSERT_EQ(after.certificates.size(), 3U);
    EXPECT_EQ(after.certificates[2].device_label, "New phone");
    ASSERT_EQ(after.revocations.size(), 1U);
    EXPECT_EQ(after.revocations[0].revoked_device_public_key, laptop);
}

// A revocation cut short (the program killed while it wrote) leaves its temporary beside the fleet file: reading the
// fleet removes it, unless a writer holds the file at that moment (the temporary may then be its own).
TEST_F(DeviceFleet, TemporariesOfAnInterruptedWriteAreRemovedWhenNobodyWrites)
{
    fleet.write({fleet.cert(fleet.this_device, "This laptop")}, {});
    // Named like a writer's temporary: a dot, the fleet file's name, then ".tmp-" and a suffix.
    const auto temporary = fleet.file().parent_path() / ("." + fleet.file().filename().string() + ".tmp-x1Y2z3");
    test_buses::write_file(temporary, "half a fleet");
    {
        auto held = safe_write::FileLock::acquire_for(fleet.file());
        ASSERT_TRUE(held.has_value()) << held.error();
        // The load itself succeeds while another writer holds the lock; it only skips removing
        // temporaries.
        ASSERT_TRUE(load_device_fleet(fleet.sources()).has_value());
        EXPECT_TRUE(std::filesystem::exists(temporary)) << "a writer holds the file";
    }
    // The lock from the block above has been released, so this load removes the leftover
    // temporary.
    ASSERT_TRUE(load_device_fleet(fleet.sources()).has_value());
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

}  // namespace
}  // namespace settings::device_fleet
