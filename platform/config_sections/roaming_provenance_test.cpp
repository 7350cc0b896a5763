/*
 * Checks RoamingProvenance::decode on a full record and on each kind of unreadable record,
 * matching the exact message. It also checks load_at on a file that is not there.
 */
#include "config_sections/roaming_provenance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace config_sections::roaming_provenance {
namespace {

TEST(RoamingProvenance, DecodesSettingsAndWifiProfilesWithTheirDecisions)
{
    // The extra "written_by" member is ignored. The "Clock" setting has no "differing" member, so
    // it decodes with an empty list.
    const auto record = RoamingProvenance::decode(R"({"format": 1,
        "settings": [{"name": "Appearance theme", "winner": {"source": "Laptop", "revision": 12},
                      "differing": [{"source": "Desktop", "revision": 11}]},
                     {"name": "Clock", "winner": {"source": "Desktop", "revision": 2}}],
        "wifi_profiles": [{"name": "HomeNet", "kind": "WPA3 Personal",
                           "winner": {"source": "Laptop", "revision": 3}, "differing": []}],
        "written_by": "a newer sync service"})");
    ASSERT_TRUE(record.has_value()) << record.error();
    const RoamingProvenance expected{
        .settings = {{"Appearance theme", {{"Laptop", 12}, {{"Desktop", 11}}}}, {"Clock", {{"Desktop", 2}, {}}}},
        .wifi_profiles = {{"HomeNet", "WPA3 Personal", {{"Laptop", 3}, {}}}},
    };
    EXPECT_EQ(*record, expected);
    // A record holding only its format has no rows, so empty() is true.
    EXPECT_TRUE(RoamingProvenance::decode(R"({"format": 1})")->empty());
}

// The cases follow decode's order of checks. For example, "settings" alone reports the missing
// format, and a setting's name is read before its winner so that the message can name "Clock".
TEST(RoamingProvenance, SaysWhatMakesARecordUnreadable)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"nope", "the record is not JSON"},
        {"[]", "the record is not an object"},
        {R"({"settings": []})", "the record has no \"format\""},
        {R"({"format": 2})", "the record's format is not 1"},
        {R"({"format": 1, "settings": {}})", "\"settings\" of the record is not an array"},
        {R"({"format": 1, "settings": [{"winner": {"source": "a", "revision": 1}}]})", "a setting has no \"name\""},
        {R"({"format": 1, "settings": [{"name": "Clock"}]})", "setting \"Clock\" has no \"winner\""},
        {R"({"format": 1, "settings": [{"name": "Clock", "winner": {"source": "a", "revision": -1}}]})",
         "\"revision\" of the winner of setting \"Clock\" is not an unsigned number"},
        {R"({"format": 1, "wifi_profiles": [{"name": "Home", "winner": {"source": "a", "revision": 1}}]})",
         "Wi-Fi profile \"Home\" has no \"kind\""},
        {R"({"format": 1, "wifi_profiles": [{"name": "Home", "kind": "Open", "winner": {"source": "a",
            "revision": 1}, "differing": [{"source": 3, "revision": 1}]}]})",
         "\"source\" of a differing revision of Wi-Fi profile \"Home\" is not a text"},
    };
    // Each message is compared whole, so any change of wording in decode has to be matched here.
    for (const auto& c : cases) {
        const auto record = RoamingProvenance::decode(c.text);
        ASSERT_FALSE(record.has_value()) << c.text;
        EXPECT_EQ(record.error(), c.error) << c.text;
    }
}

TEST(RoamingProvenance, AMissingFileIsAnError)
{
    // The message starts with the file name, so only the "does not exist" part of load_at's
    // message is checked.
    EXPECT_THAT(RoamingProvenance::load_at("/nonexistent/roaming-provenance.json").error(),
                ::testing::HasSubstr("does not exist"));
}

}  // namespace
}  // namespace config_sections::roaming_provenance
