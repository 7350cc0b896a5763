/*
 * Tests the section catalogue's search, its sidebar grouping and its id and index lookups against
 * fixed expectations. The ids helper turns a section list into its ids, so one EXPECT_EQ compares
 * both membership and order. Each search case is checked twice: once through matching_sections and
 * once through every section's own matches. The two must therefore agree for every section. The
 * normalisation tests pin down what trim_query strips and show that normalize_query lowers only
 * ASCII letters. The sidebar test walks sidebar_groups in order and requires the result to equal
 * sidebar_order and to cover all kCount sections.
 */
#include "sections/section.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace settings {
namespace {

// Keeps the input order, so a list in the wrong order fails just as a wrong member does; an empty
// input gives an empty vector, which is what a query with no matches expects.
std::vector<std::string_view> ids(const std::vector<Section>& sections)
{
    std::vector<std::string_view> out;
    out.reserve(sections.size());
    for (Section s : sections) {
        out.push_back(s.id());
    }
    return out;
}

TEST(SectionSearch, QueriesSelectTheirSectionsInSidebarOrder)
{
    struct Case {
        std::string query;
        std::vector<std::string_view> expected;
    };
    // Each expected list is written in sidebar order, because matching_sections is compared as an
    // ordered list; an empty list means the query must match no section at all.
    const std::vector<Case> cases = {
        {"WIFI", {"network"}},                                   // keyword, ASCII case folded
        {"\xC2\xA0wifi\xE3\x80\x80", {"network"}},               // no-break and ideographic spaces trimmed
        {"  Kernel  ", {"about"}},
        // The query contains the whole keyword "screen reader" (and "screen", a Displays keyword).
        {"screen reader foo", {"displays", "accessibility"}},
        // Two letters inside "Pair", "mail", "email" and the keyword "ai".
        {"ai", {"bluetooth", "default-apps", "external_accounts", "agent_models"}},
        {"Apps", {"default-apps", "storage", "external_accounts"}},  // title, description, description
        {"mic", {"sound", "permissions"}},
        {"sync", {"devices_sync", "storage", "external_accounts"}},
        {"high contrast", {"appearance", "accessibility"}},
        {"&", {"devices_sync", "mouse_keyboard", "default-apps", "time_date", "region_formats", "permissions"}},
        {"zzz", {}},
        {"\xC3\x80UDIO", {}},  // "À" is not lower-cased, so "Àudio" is no keyword
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(matching_sections(c.query)), c.expected);
        // Every section outside the expected list must reject the query, and every listed one must
        // accept it, so the per-section predicate and the list function cannot drift apart.
        for (Section s : all_sections()) {
            const bool listed = std::ranges::find(c.expected, s.id()) != c.expected.end();
            EXPECT_EQ(s.matches(c.query), listed) << s.id();
        }
    }
}

TEST(SectionSearch, EmptyAndBlankQueriesMatchEverySection)
{
    // Each query here trims to nothing, including one made only of a non-ASCII space.
    for (std::string_view query : {"", "   ", "\t\n ", "\xE2\x80\x83"}) {
        // A blank query selects all kCount sections rather than none.
        EXPECT_EQ(matching_sections(query).size(), Section::kCount);
    }
}

TEST(SectionSearch, QueryNormalisation)
{
    // Surrounding whitespace is removed and ASCII capitals are lowered, while the inner space and
    // the tab-free middle stay as written.
    EXPECT_EQ(normalize_query("  Screen READER\t"), "screen reader");
    // Only ASCII letters are lowered; the non-ASCII bytes pass through unchanged.
    EXPECT_EQ(normalize_query("\xC3\x80UDIO"), "\xC3\x80udio");
    // trim_query strips non-ASCII spaces at both ends but keeps the inner space and the original
    // case.
    EXPECT_EQ(trim_query("\xC2\xA0 No Match \xE2\x80\xAF"), "No Match");
    // A multi-byte character that merely ends in a byte of a space sequence is kept.
    EXPECT_EQ(trim_query("x\xC3\xA0"), "x\xC3\xA0");
}

TEST(SectionSearch, KeywordsAreStoredLowerCase)
{
    // Matching compares keywords as stored against a lower-cased query.
    for (Section s : all_sections()) {
        for (std::string_view keyword : s.keywords()) {
            // A stored keyword must come back from normalize_query unchanged, so it has no ASCII
            // capitals and no edge whitespace; a capitalised keyword could never match a
            // normalised query.
            EXPECT_EQ(normalize_query(keyword), keyword) << s.id();
        }
    }
}

TEST(SectionSearch, SearchTextJoinsTitleDescriptionAndKeywords)
{
    // Title, description and keywords are joined by single spaces in that order, and the title and
    // description keep their case.
    EXPECT_EQ(Section(Section::Printers).search_text(),
              "Printers Printers, queues, and recent jobs cups print queue job paper scanner");
}

TEST(SidebarGroups, GroupsInOrderWithTheirSections)
{
    struct Expected {
        SidebarGroup group;
        std::string_view title;
        std::vector<std::string_view> sections;
    };
    const std::vector<Expected> expected = {
        {SidebarGroup::Connectivity, "Connectivity", {"network", "bluetooth"}},
        {SidebarGroup::Devices,
         "Devices",
         {"devices_sync", "sound", "displays", "mouse_keyboard", "keyboard_shortcuts", "printers"}},
        {SidebarGroup::System,
         "System",
         {"appearance", "accessibility", "notifications", "default-apps", "storage", "power", "time_date", "users",
          "region_formats"}},
        {SidebarGroup::AccountsPermissions,
         "Accounts & Permissions",
         {"external_accounts", "agent_models", "permissions"}},
        {SidebarGroup::Maintenance, "Maintenance", {"updates", "about"}},
    };
    // This is an ASSERT because the loop indexes sidebar_groups() up to expected.size(); a shorter
    // list would be read out of range.
    ASSERT_EQ(sidebar_groups().size(), expected.size());
    std::vector<Section> walked;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SidebarGroup group = sidebar_groups()[i];
        EXPECT_EQ(group, expected[i].group);
        EXPECT_EQ(group_title(group), expected[i].title);
        const std::vector<Section> sections = sections_in_group(group);
        EXPECT_EQ(ids(sections), expected[i].sections);
        for (Section s : sections) {
            EXPECT_EQ(s.group(), group);
        }
        // Collects sections in group order, so the walk can be compared with sidebar_order as one
        // sequence.
        walked.insert(walked.end(), sections.begin(), sections.end());
    }
    // Walking the groups gives the order table, which holds every section once.
    EXPECT_EQ(ids(walked), ids({sidebar_order().begin(), sidebar_order().end()}));
    // A set of kCount distinct values means no section is left out of the groups.
    EXPECT_EQ(std::set<Section::Value>(walked.begin(), walked.end()).size(), Section::kCount);
}

TEST(SectionIds, LookupByIdAndIndex)
{
    for (Section s : all_sections()) {
        // from_id and from_index must each invert id() and index() for every section.
        EXPECT_EQ(Section::from_id(s.id()), s);
        EXPECT_EQ(Section::from_index(s.index()), s);
    }
    EXPECT_EQ(Section::from_id("default-apps"), Section::DefaultApps);
    EXPECT_EQ(Section(Section::Permissions).title(), "Device Privacy & Security");
    // from_id needs an exact id: a hyphen/underscore swap, a different case, a trailing space, an
    // empty string or a prefixed form all give nullopt.
    for (std::string_view unknown : {"default_apps", "About", "about ", "", "settings.section:about"}) {
        EXPECT_EQ(Section::from_id(unknown), std::nullopt) << unknown;
    }
    // Indices run from 0 to kCount − 1, so kCount is the first index that is rejected.
    EXPECT_EQ(Section::from_index(Section::kCount), std::nullopt);
}

}  // namespace
}  // namespace settings
