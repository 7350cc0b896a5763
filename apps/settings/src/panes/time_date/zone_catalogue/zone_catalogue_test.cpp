// The zone catalogue: ISO 6709 coordinates, the zone table's lines, the order of the cities, and the machine's own
// tzdata.

#include "panes/time_date/zone_catalogue/zone_catalogue.hpp"
#include "system_ops/time.hpp"
#include "test_support/temp_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace settings::panes::time_date {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reduces the cities to their zone names in order, so that order and membership can be checked
// with ElementsAre.
std::vector<std::string> zones_of(const std::vector<TimeZoneCity>& cities)
{
    std::vector<std::string> zones;
    zones.reserve(cities.size());
    for (const auto& city : cities) {
        zones.push_back(city.zone);
    }
    return zones;
}

// Each case gives the text, whether it is read as a latitude, and the expected signed degrees or
// none when it must be refused.
TEST(Iso6709, ReadsDegreesMinutesAndSecondsAndRefusesEverythingElse)
{
    struct Case {
        std::string text;
        bool latitude;
        std::optional<double> degrees;
    };
    // Traced: "+403026" as a latitude splits into degrees "40", minutes "30" and seconds "26",
    // giving 40.5 + 26/3600. "+9000" and "+18000" sit exactly on the limits and are accepted,
    // while "+9001" passes the degree check but fails on its total.
    const std::vector<Case> cases = {
        {"+4030", true, 40.5},
        {"-07400", false, -74.0},
        {"+403026", true, 40.5 + 26.0 / 3600.0},
        {"-0740023", false, -(74.0 + 23.0 / 3600.0)},
        {"+9000", true, 90.0},
        {"-9000", true, -90.0},
        {"+18000", false, 180.0},
        {"-1800000", false, -180.0},
        {"+0000", true, 0.0},
        {"-0000", true, 0.0},
        {"+9100", true, std::nullopt},     // beyond the pole
        {"+9001", true, std::nullopt},     // 90° and a minute
        {"+900001", true, std::nullopt},   // 90° and a second
        {"+18001", false, std::nullopt},
        {"+4060", true, std::nullopt},     // sixty minutes
        {"+403060", true, std::nullopt},   // sixty seconds
        {"+40300", true, std::nullopt},    // five characters after the sign
        {"+403", true, std::nullopt},
        {"-0740", false, std::nullopt},    // four for a longitude
        {"-074000", false, std::nullopt},  // six for a longitude
        {"4030", true, std::nullopt},      // no sign
        {"", true, std::nullopt},
        {"+", true, std::nullopt},
        {"+4a30", true, std::nullopt},
        {"+1.530", true, std::nullopt},    // a fraction is not ISO 6709's basic form
        {"+inf00", false, std::nullopt},
        {"++030", true, std::nullopt},
        {"+4\xC3\xA9", true, std::nullopt},  // a two-byte character in the degrees
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto degrees = parse_iso6709(c.text, c.latitude);
        // A mismatch in presence stops the whole test, so *degrees is only read when both sides
        // hold a value.
        ASSERT_EQ(degrees.has_value(), c.degrees.has_value());
        if (degrees) {
            EXPECT_DOUBLE_EQ(*degrees, *c.degrees);
        }
    }
}

TEST(ZoneTable, LinesBecomeCitiesOfInstalledZonesOnly)
{
    // Lines covering each way a line is skipped: comments, a whitespace-only line, an empty line,
    // a CRLF ending, a missing longitude sign, only two fields, and a latitude of 95°. The
    // trailing-tab line shows that an empty comment is still accepted.
    const std::string table =
        "# tzdb timezone descriptions\n"
        "#\n"
        "US\t+404251-0740023\tAmerica/New_York\tEastern (most areas)\n"
        "AR\t-3436-05827\tAmerica/Argentina/Buenos_Aires\tBuenos Aires (BA, CF)\n"
        "   \t \n"
        "\n"
        "DE,DK\t+5230+01322\tEurope/Berlin\r\n"        // a line ending of another system
        "XX\t+0000+00000\tNowhere/Missing\n"            // not installed
        "XX\t+0000+00000\tUTC\n"                        // no region and place
        "XX\t+0000\tEtc/NoLongitude\n"                  // no second sign
        "XX\t+4030-07400\n"                             // two fields
        "XX\t+9500+01000\tAsia/Bad_Latitude\n"
        "XX\t+0100+10000\tAsia/Trailing_Tab\t\n"       // an empty comment
        "GB\t+513030-0000731\tEurope/London\n";
    // UTC, Etc/NoLongitude and Asia/Bad_Latitude are installed, so their lines are dropped by the
    // later checks rather than by the installed filter. Nowhere/Missing is left out, so it is
    // dropped by that filter.
    const std::vector<std::string> installed = {"America/New_York",  "America/Argentina/Buenos_Aires",
                                                "Europe/Berlin",     "UTC",
                                                "Etc/NoLongitude",   "Europe/London",
                                                "Asia/Bad_Latitude", "Asia/Trailing_Tab"};
    const auto cities = parse_zone_table(table, installed);

    // West to east.
    EXPECT_THAT(zones_of(cities), ElementsAre("America/New_York", "America/Argentina/Buenos_Aires", "Europe/London",
                                              "Europe/Berlin", "Asia/Trailing_Tab"));
    // Worked numbers: "+404251" is 40 + 42/60 + 51/3600 = 40.7141667°, and "-0740023" is -(74 +
    // 23/3600) = -74.0063889°, both rounded to micro-degrees.
    EXPECT_EQ(cities[0], (TimeZoneCity{.zone = "America/New_York",
                                       .region = "America",
                                       .place = "New York",
                                       .latitude = 40'714'167,     // 40° 42' 51"
                                       .longitude = -74'006'389}));  // 74° 0' 23" west
    EXPECT_EQ(cities[1].region, "America");
    EXPECT_EQ(cities[1].place, "Argentina · Buenos Aires");
    EXPECT_EQ(cities[1].latitude, -34'600'000);
    // Berlin's "+5230+01322" gives 52.5° and 13 + 22/60 = 13.3666667°. It comes after London,
    // whose "-0000731" lies just west of the meridian.
    EXPECT_EQ(cities[3].latitude, 52'500'000);
    EXPECT_EQ(cities[3].longitude, 13'366'667);
}

TEST(ZoneTable, OnlyTheFirstLineOfAZoneCountsEvenWhenItsCoordinatesAreBad)
{
    const std::string table =
        "XX\t+9100+00000\tEurope/Berlin\n"
        "DE\t+5230+01322\tEurope/Berlin\n"
        "FR\t+4852+00220\tEurope/Paris\n"
        "FR\t+0000+00000\tEurope/Paris\n";
    // Berlin's first line has a 91° latitude and is refused, but it has already marked Berlin as
    // taken, so the good second line is ignored. Paris keeps its first line: 48 + 52/60 gives
    // 48866667.
    const auto cities = parse_zone_table(table, {"Europe/Berlin", "Europe/Paris"});
    ASSERT_THAT(zones_of(cities), ElementsAre("Europe/Paris"));
    EXPECT_EQ(cities[0].latitude, 48'866'667);
}

TEST(ZoneTable, SortsByLongitudeThenNorthFirstThenName)
{
    // Three zones share 10° E. North (20° N) comes first, then the two identical points in byte
    // order of their zones, with "Zone/A…" before "Zone/S…".
    const std::string table =
        "A\t+1000+01000\tZone/South_Same_Place\n"
        "A\t+2000+01000\tZone/North\n"
        "A\t+1000+01000\tZone/A_Same_Place\n"
        "A\t+5000-01000\tZone/West\n"
        "A\t+0000+17959\tZone/East\n";
    const auto cities =
        parse_zone_table(table, {"Zone/South_Same_Place", "Zone/North", "Zone/A_Same_Place", "Zone/West", "Zone/East"});
    EXPECT_THAT(zones_of(cities),
                ElementsAre("Zone/West", "Zone/North", "Zone/A_Same_Place", "Zone/South_Same_Place", "Zone/East"));
}

TEST(ZoneTable, Zone1970TabFirstThenZoneTabThenNothing)
{
    // The temporary folder starts empty, so neither table opens and the result is empty.
    test_buses::TempDir root("vorn-zones");
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(root.path() / name, std::ios::binary) << text;
    };
    const std::vector<std::string> installed = {"Europe/Berlin", "Europe/Amsterdam"};

    EXPECT_THAT(parse_zone1970_tab(installed, root.path()), IsEmpty());

    write("zone.tab", "NL\t+5222+00454\tEurope/Amsterdam\n");
    EXPECT_THAT(zones_of(parse_zone1970_tab(installed, root.path())), ElementsAre("Europe/Amsterdam"));

    // A table that is not text is not read; the older table stands in.
    write("zone1970.tab", "DE\t+5230+01322\tEurope/Berlin\n\xFF\xFE\n");
    EXPECT_THAT(zones_of(parse_zone1970_tab(installed, root.path())), ElementsAre("Europe/Amsterdam"));

    // Once zone1970.tab reads, it wins even though zone.tab is still present.
    write("zone1970.tab", "DE\t+5230+01322\tEurope/Berlin\n");
    EXPECT_THAT(zones_of(parse_zone1970_tab(installed, root.path())), ElementsAre("Europe/Berlin"));
}

TEST(ZoneTable, TheMachinesTzdata)
{
    const std::filesystem::path zoneinfo(kZoneinfoRoot);
    // Skipped rather than failed on a machine without tzdata.
    if (!std::filesystem::exists(zoneinfo / "zone1970.tab")) {
        GTEST_SKIP() << "tzdata is not installed (" << zoneinfo << ")";
    }
    const auto installed = system_ops::time::read_zone_list(zoneinfo);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    const auto cities = parse_zone1970_tab(*installed);
    // A lower bound only, so a tzdata update that adds or removes zones does not break the test.
    ASSERT_GT(cities.size(), 200U) << "zone1970.tab places a few hundred zones";

    std::set<std::string> seen;
    for (const auto& city : cities) {
        SCOPED_TRACE(city.zone);
        EXPECT_TRUE(seen.insert(city.zone).second) << "a zone appears once";
        // binary_search only gives a meaningful answer if the installed list is sorted by the same
        // ordering.
        EXPECT_TRUE(std::ranges::binary_search(*installed, city.zone)) << "only installed zones";
        EXPECT_TRUE(std::filesystem::is_regular_file(zoneinfo / city.zone)) << "its compiled zone file exists";
        EXPECT_LE(std::abs(city.latitude), 90'000'000);
        EXPECT_LE(std::abs(city.longitude), 180'000'000);
        EXPECT_FALSE(city.region.empty());
        EXPECT_FALSE(city.place.empty());
        // These follow from zone_region and zone_place replacing '_' and '/' in the parts they
        // build.
        EXPECT_EQ(city.region.find('_'), std::string::npos);
        EXPECT_EQ(city.place.find('/'), std::string::npos);
    }
    // The same key parse_zone_table sorts with.
    EXPECT_TRUE(std::ranges::is_sorted(cities, {}, city_sort_key));
    // Every zone the table names and the machine has is on the map: the table's own rows, counted by hand.
    std::ifstream in(zoneinfo / "zone1970.tab");
    std::set<std::string> listed;
    // A second, simpler reading of the table: skip empty and '#' lines and take the third
    // tab-separated field. It checks neither coordinates nor '/', so equality below also shows
    // that every listed installed zone parsed.
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        // The field runs from after the second tab to the next tab. When there is none, the
        // npos-based count is clamped by substr to the end of the line.
        const auto zone = line.substr(second + 1, line.find('\t', second + 1) - second - 1);
        if (std::ranges::binary_search(*installed, zone)) {
            listed.insert(zone);
        }
    }
    // Both sets hold installed zones only, so the map neither loses nor invents a zone.
    EXPECT_EQ(seen, listed);
    // A three-part identifier checks that the inner '/' becomes " · " in a real entry.
    const auto buenos_aires = std::ranges::find(cities, "America/Argentina/Buenos_Aires", &TimeZoneCity::zone);
    ASSERT_NE(buenos_aires, cities.end());
    EXPECT_EQ(buenos_aires->place, "Argentina · Buenos Aires");
}

}  // namespace
}  // namespace settings::panes::time_date
