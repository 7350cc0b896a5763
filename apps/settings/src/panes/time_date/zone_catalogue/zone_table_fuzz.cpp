// tzdata's zone table ("zone1970.tab") and the ISO 6709 coordinates in it come from a package anyone may rebuild:
// whatever the table holds, reading it never crashes, and every city on the map is an installed zone, listed once, at
// a place on the globe, in the catalogue's order. The first byte picks the reader (the table, or one coordinate as a
// latitude or a longitude); the rest is the text.
#include "panes/time_date/zone_catalogue/zone_catalogue.hpp"

#include "system_ops/time.hpp"
#include "fuzz_checks/fuzz_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using fuzz_checks::require;

namespace {

// The zones the table names that have the form of a zone name: the table's own zones, all taken as installed.
std::vector<std::string> zones_named_in(std::string_view table)
{
    std::vector<std::string> zones;
    while (!table.empty()) {
        const auto end = table.find('\n');
        if (const auto line = system_ops::time::split_zone_table_line(table.substr(0, end))) {
            if (system_ops::time::is_zone_name(line->zone)) {
                zones.emplace_back(line->zone);
            }
        }
        table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    }
    return zones;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    namespace time_date = settings::panes::time_date;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {  // zone1970.tab
        const auto installed = zones_named_in(text);
        const std::set<std::string_view> known(installed.begin(), installed.end());
        const auto cities = time_date::parse_zone_table(text, installed);
        std::set<std::string_view> listed;
        for (const auto& city : cities) {
            require(known.contains(city.zone) && listed.insert(city.zone).second);
            require(std::abs(city.latitude) <= 90'000'000 && std::abs(city.longitude) <= 180'000'000);
            require(!city.region.empty() && !city.place.empty());
        }
        require(std::ranges::is_sorted(cities, {}, [](const auto& city) { return time_date::city_sort_key(city); }));
        break;
    }
    default: {  // one coordinate: "+5230" (a latitude), "+01322" (a longitude), with seconds "+403026"
        const bool latitude = data[0] % 3 == 1;
        if (const auto degrees = time_date::parse_iso6709(text, latitude)) {
            require(std::isfinite(*degrees) && std::abs(*degrees) <= (latitude ? 90.0 : 180.0));
        }
        break;
    }
    }
    return 0;
}
