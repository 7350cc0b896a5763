// Which section Return in the search field opens: the result whose title matches the query best, while the list
// keeps the sidebar's order.
#include "app/search.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace settings::app {
namespace {

TEST(SectionForReturn, TheTitleThatMatchesBestWinsOverTheFirstResult)
{
    struct Case {
        std::string_view query;
        std::optional<Section> opened;
        std::optional<Section> listed_first;  // what the list shows first (the catalogue's order)
    };
    const Case cases[] = {
        // A keyword of Devices & Sync ("realtime sessions") lists it first; the title that begins with it wins.
        {"time", Section::TimeDate, Section::DevicesSync},
        {"  TIME ", Section::TimeDate, Section::DevicesSync},
        // A title that begins with the query wins over one listed earlier that only contains it (Mouse & Keyboard), and
        // over the first result, found by a keyword (Bluetooth: "keyboard").
        {"key", Section::KeyboardShortcuts, Section::Bluetooth},
        // Without a title that begins with it, the first title that contains it.
        {"board", Section::MouseKeyboard, Section::Bluetooth},
        {"date", Section::TimeDate, Section::TimeDate},
        // No title holds it: the first result.
        {"wifi", Section::Network, Section::Network},
        // Nothing matches, or no query: nothing opens.
        {"zzz", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Section> opened = section_for_return(c.query);
        EXPECT_EQ(opened.has_value(), c.opened.has_value()) << '"' << c.query << '"';
        if (opened && c.opened) {
            EXPECT_EQ(opened->id(), c.opened->id()) << '"' << c.query << '"';
        }
        if (c.listed_first) {
            const auto listed = matching_sections(c.query);
            ASSERT_FALSE(listed.empty()) << c.query;
            EXPECT_EQ(listed.front().id(), c.listed_first->id())
                << '"' << c.query << "\" is listed in the sidebar's order";
        }
    }
}

}  // namespace
}  // namespace settings::app
