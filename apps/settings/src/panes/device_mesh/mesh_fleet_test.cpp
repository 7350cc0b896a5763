// The trusted devices of the Devices & Sync page: listed from a fleet of fixtures signed by the test, revoked
// through the page's buttons.
#include "panes/device_mesh/mesh_model.hpp"
#include "panes/device_mesh/mesh_test_support.hpp"
#include "panes/device_mesh/mesh_text.hpp"

#include "device_fleet/fleet_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace settings::panes::device_mesh {
namespace {

using device_fleet::testing::FleetFixture;

// Tests that the page lists the trusted devices of a fleet file that FleetFixture writes and
// signs, and that the page revokes them through document keys. Each test writes certificates and
// revocations, calls open(), then drives the model as the view would: it puts a value under a
// device's document key and runs one sync() pass. It then checks the rows, the error, the open
// confirmations and the fleet file itself. A revocation takes a first press, a reason in the
// document, and a second press. The worker's answer only shows on a later pass.
class MeshFleet : public testing::MeshFixture {
protected:
    // Presses a button of a trusted device, as the view's button does.
    void press(const device_fleet::Key& key, std::string_view word)
    {
        // The document key joins the device's hex key and the button word, so "revoke", "cancel"
        // and "reason" of one device are separate keys.
        doc.put_bool(personal_device_key(device_certs::key_hex(key), word), true);
        // One pass takes the flag; the model writes it back to false before acting, as the last
        // test checks.
        model->sync(doc);
    }

    // Built on MeshFixture's identity folder and root, so the model that open() builds reads the
    // file this fixture writes.
    FleetFixture fleet{identity_dir(), identity_root()};
    // Keys of other devices; fleet.this_device is the fixture's own.
    device_fleet::Key laptop = FleetFixture::new_key();
    device_fleet::Key server = FleetFixture::new_key();
    device_fleet::Key phone = FleetFixture::new_key();
};

TEST_F(MeshFleet, ListsTheFleetWhenThePageOpens)
{
    // Rows come back in certificate order: this device, a host (the third argument true), and the
    // phone, which the revocation entry marks revoked.
    fleet.write({fleet.cert(fleet.this_device, "This laptop"), fleet.cert(server, "Home NAS", true),
                 fleet.cert(phone, "Old phone")},
                {fleet.revocation(phone)});
    open();
    ASSERT_EQ(model->fleet_rows().size(), 3U);
    EXPECT_TRUE(model->fleet_rows()[0].this_device);
    EXPECT_TRUE(model->fleet_rows()[1].host);
    EXPECT_TRUE(model->fleet_rows()[2].revoked);
    EXPECT_FALSE(model->fleet_error().has_value());
    EXPECT_FALSE(model->fleet_loading());
    // The revoked phone's reason is written into its document key as the text "Retired".
    EXPECT_EQ(page_doc::doc_text(doc, personal_device_key(device_certs::key_hex(phone), "reason")), "Retired");
}

TEST_F(MeshFleet, AMissingFleetListsNothingAndABrokenOneSaysWhy)
{
    // Nothing written yet: the missing fleet is an empty list, not an error.
    open();
    EXPECT_TRUE(model->fleet_rows().empty());
    EXPECT_FALSE(model->fleet_error().has_value()) << "no trusted devices yet";

    // One certificate signed by fleet.other, another identity, makes the whole fleet refused: no
    // rows at all.
    fleet.write({fleet.cert(fleet.this_device, "This"), fleet.cert(laptop, "Theirs", false, &fleet.other)}, {});
    open();
    EXPECT_TRUE(model->fleet_rows().empty());
    EXPECT_EQ(model->fleet_error(), "device fleet contains another identity");
}

TEST_F(MeshFleet, RevokingTakesTwoPressesAndWritesASignedRevocation)
{
    fleet.write({fleet.cert(fleet.this_device, "This laptop"), fleet.cert(laptop, "Old laptop")}, {});
    open();
    // The first press only opens the confirmation; the fleet file gains no revocation.
    press(laptop, "revoke");
    EXPECT_TRUE(model->confirming_revocation(laptop)) << "the first press opens the reason chooser";
    EXPECT_TRUE(fleet.read().revocations.empty());

    // The reason is taken from the document when the second press acts.
    doc.put_str(personal_device_key(device_certs::key_hex(laptop), "reason"), "Stolen");
    press(laptop, "revoke");
    EXPECT_FALSE(model->confirming_revocation(laptop));
    // The second press hands the signing to the worker. sync() takes finished fleet answers before
    // anything else, so this extra pass collects it.
    model->sync(doc);  // the worker's answer is taken by the next pass
    const auto revocations = fleet.read().revocations;
    ASSERT_EQ(revocations.size(), 1U);
    EXPECT_EQ(revocations[0].revoked_device_public_key, laptop);
    EXPECT_EQ(revocations[0].reason, device_certs::RevocationReason::Stolen);
    EXPECT_EQ(revocations[0].revoked_at_ns, 1700000000000000000ULL);
    EXPECT_TRUE(device_certs::verify_revocation_entry(revocations[0]).has_value());
    EXPECT_EQ(model->status(), "Old laptop can no longer access your workspaces");
    EXPECT_TRUE(model->fleet_rows()[1].revoked);
    EXPECT_EQ(page_doc::doc_bool(doc, personal_device_key(device_certs::key_hex(laptop), "revoke")), false)
        << "a press acts once";
}

TEST_F(MeshFleet, NoRevocationIsOfferedForThisDeviceOrARevokedOneAndCancelCloses)
{
    fleet.write(
        {fleet.cert(fleet.this_device, "This laptop"), fleet.cert(phone, "Phone"), fleet.cert(laptop, "Laptop")},
        {fleet.revocation(phone)});
    open();
    // A snapshot of the file, so the test proves that neither press below wrote anything.
    const std::string before = test_buses::read_file(fleet.file());
    // This device and an already revoked one: a press never opens a confirmation. The second press
    // checks that it writes nothing either.
    for (const auto& key : {fleet.this_device, phone}) {
        press(key, "revoke");
        EXPECT_FALSE(model->confirming_revocation(key));
        press(key, "revoke");
    }
    EXPECT_EQ(test_buses::read_file(fleet.file()), before);

    press(laptop, "revoke");
    ASSERT_TRUE(model->confirming_revocation(laptop));
    // Cancel closes the open confirmation without signing.
    press(laptop, "cancel");
    EXPECT_FALSE(model->confirming_revocation(laptop));
    EXPECT_EQ(test_buses::read_file(fleet.file()), before);
}

TEST_F(MeshFleet, AFailedRevocationShowsWhyInPlaceOfTheList)
{
    fleet.write({fleet.cert(fleet.this_device, "This laptop"), fleet.cert(laptop, "Old laptop")}, {});
    open();
    press(laptop, "revoke");
    // The identity changed its fleet's schema meanwhile.
    test_buses::write_file(fleet.file(), R"({"schema_version": 2, "identity_id": ")" + fleet.id +
                                             R"(", "certificates": [], "revocations": []})");
    // The file now holds schema 2 with no certificates. The revocation fails on it, and the error
    // takes the place of the list.
    press(laptop, "revoke");
    // The failed answer arrives on this later pass.
    model->sync(doc);
    EXPECT_EQ(model->fleet_error(), "device fleet identity/schema mismatch");
}

}  // namespace
}  // namespace settings::panes::device_mesh
