/*
 * Tests the keyboard layout list against the installed system rules file and against small inline
 * and on-disk rules documents. They check labels, ordering, duplicate handling, the refusal of
 * malformed input, and the order in which files are tried.
 */
#include "keyboard_layouts/keyboard_layouts.hpp"

#include "test_buses/source_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace settings::keyboard_layouts {

// Lets gtest print an entry as its id and quoted label in failure messages.
void PrintTo(const KeyboardLayout& entry, std::ostream* os) { *os << entry.id << " \"" << entry.label << '"'; }

namespace {

std::filesystem::path testdata(const char* name)
{
    // The test rules files sit in the source tree next to this code, under testdata.
    return test_buses::source_dir() / "apps/settings/src/keyboard_layouts/testdata" / name;
}

std::vector<KeyboardLayout> parse_or_empty(std::string_view xml)
{
    // A refused document compares as an empty list, so tests can compare whole vectors.
    return parse_rules(xml).value_or(std::vector<KeyboardLayout>{});
}

std::string rules(std::string_view layouts)
{
    // Wraps the given layout elements in the registry and layout list elements the reader walks
    // through.
    return std::string(R"(<?xml version="1.0"?><xkbConfigRegistry><layoutList>)") + std::string(layouts) +
           "</layoutList></xkbConfigRegistry>";
}

TEST(KeyboardLayouts, SystemRulesFileListsWellKnownLayouts)
{
    const std::filesystem::path evdev(system_rules_files[0]);
    ASSERT_TRUE(std::filesystem::exists(evdev)) << "xkb-data is installed by scripts/install-deps";
    // Only the first system file is passed, so passing shows that this file parsed and the
    // fallback was not used.
    const auto catalog = load_catalog(std::span(&evdev, 1));
    ASSERT_GT(catalog.size(), 400u);
    EXPECT_NE(catalog, fallback_catalog());

    const struct {
        const char* id;
        const char* label;
    } known[] = {
        {"us", "English (US)"},
        {"gb", "English (UK)"},
        {"de", "German"},
        {"us:colemak", "English (US) — English (Colemak)"},
        {"de:neo", "German — German (Neo 2)"},
        {"fr:bepo", "French — French (BEPO)"},
        {"cz:bksl", "Czech — Czech (with <\\|> key)"},
        {"lv:ergonomic", "Latvian — Latvian (ergonomic, ŪGJRMV)"},
        {"us:alt-intl", "English (US) — English (US, alt. intl.)"},
        {"in:tam_tamilnet_TAB", "Indian — Tamil (TamilNet '99, TAB encoding)"},
    };
    // Each known entry must be found by id with its exact label, and looking up that label must
    // return the same entry, which needs labels to be unique.
    for (const auto& k : known) {
        const KeyboardLayout* entry = find_by_id(catalog, k.id);
        ASSERT_NE(entry, nullptr) << k.id;
        EXPECT_EQ(entry->label, k.label);
        EXPECT_EQ(find_by_label(catalog, k.label), entry);
    }
    // Only layout elements make entries, so a model name from the same file is absent.
    EXPECT_EQ(find_by_id(catalog, "pc105"), nullptr) << "models are not layouts";

    std::set<std::string> ids;
    std::set<std::string> labels;
    for (const auto& entry : catalog) {
        EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
        EXPECT_TRUE(labels.insert(entry.label).second) << entry.label;
    }
    // Sorted by label regardless of case: "Latvian — Latvian (ergonomic, ŪGJRMV)" sorts among lower-case letters.
    for (std::size_t i = 1; i < catalog.size(); ++i) {
        // Compares the first byte of neighbouring labels with the 0x20 bit set, so ASCII initials
        // compare without regard to case.
        EXPECT_LE(catalog[i - 1].label.front() | 0x20, catalog[i].label.front() | 0x20) << catalog[i].label;
    }
    // The cached list has the same address on every call.
    EXPECT_EQ(&keyboard_layout_catalog(), &keyboard_layout_catalog()) << "parsed once";
}

TEST(KeyboardLayouts, LayoutsVariantsAndLabels)
{
    const auto catalog = parse_or_empty(rules(R"(
        <layout><configItem><name>b</name><description>Beta</description></configItem>
          <variantList>
            <variant><configItem><name>x</name><description>Beta X</description></configItem></variant>
            <variant><configItem><name>noname</name><description></description></configItem></variant>
            <variant><configItem><name></name><description>Ignored</description></configItem></variant>
          </variantList></layout>
        <layout><configItem><name>a</name><description>  alpha &amp; more &#x263A;  </description></configItem></layout>
        <layout><configItem><name>q</name><description>   </description></configItem></layout>
        <layout><configItem><name>bad/name</name><description>Dropped</description></configItem></layout>
        <layout><configItem><name>r</name><description>&#x202E;Rho&#1;&#x1B;[31m tab&#9;end</description></configItem></layout>)"));
    // Sorted by lower-cased label. For a, the entities and the character reference are resolved
    // and the outer spaces trimmed; noname falls back to its variant name; the empty variant name
    // and "bad/name" give nothing; the blank description of q falls back to its id.
    EXPECT_EQ(catalog, (std::vector<KeyboardLayout>{
                           {"a", "alpha & more ☺"},
                           {"b", "Beta"},
                           {"b:x", "Beta — Beta X"},
                           {"b:noname", "Beta — noname"},
                           {"q", "q"},
                           {"r", "Rho tab end"},  // control and bidirectional characters never reach the screen
                       }));
}

TEST(KeyboardLayouts, DuplicateIdsAndLabels)
{
    const auto catalog = parse_or_empty(rules(R"(
        <layout><configItem><name>aa</name><description>Same</description></configItem></layout>
        <layout><configItem><name>bb</name><description>Same</description></configItem></layout>
        <layout><configItem><name>aa</name><description>Second aa</description></configItem></layout>
        <xkb:layout xmlns:xkb="urn:x"><xkb:configItem><xkb:name>cc</xkb:name>
          <xkb:description>Prefixed</xkb:description></xkb:configItem></xkb:layout>)"));
    // The second aa is dropped as a repeated id, and the prefixed elements are read through
    // local_name. "prefixed" sorts before "same", and the two Same labels are marked with their
    // ids.
    EXPECT_EQ(catalog, (std::vector<KeyboardLayout>{
                           {"cc", "Prefixed"},
                           {"aa", "Same · aa"},
                           {"bb", "Same · bb"},
                       }));
}

TEST(KeyboardLayouts, MalformedRulesAreRefused)
{
    // An empty text, an unclosed document and invalid UTF-8 each give none.
    EXPECT_EQ(parse_rules(""), std::nullopt);
    EXPECT_EQ(parse_rules("<xkbConfigRegistry><layoutList><layout>"), std::nullopt);
    EXPECT_EQ(parse_rules(rules("<layout><configItem><name>us</name><description>\xff</description>"
                                "</configItem></layout>")),
              std::nullopt);
    // Entities of a DTD are never expanded.
    const auto catalog = parse_or_empty(
        R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY big "BIG"><!ENTITY ext SYSTEM "file:///etc/passwd">]>)"
        R"(<r><layoutList><layout><configItem><name>us</name><description>&big;&ext;</description>)"
        R"(</configItem></layout></layoutList></r>)");
    // The DOCTYPE is skipped, so the document still yields its one layout, and neither declared
    // entity's text appears in the label.
    ASSERT_EQ(catalog.size(), 1u);
    EXPECT_EQ(catalog[0].label.find("root:"), std::string::npos);
    EXPECT_EQ(catalog[0].label.find("BIG"), std::string::npos);
}

TEST(KeyboardLayouts, FilesAreTriedInOrderThenTheBuiltInList)
{
    const std::vector<std::filesystem::path> broken = {testdata("missing.xml"), testdata("malformed.xml"),
                                                       testdata("empty.xml"), testdata("no_layouts.xml")};
    // Every listed file either fails to read or yields nothing, so the fixed list of 16 comes back
    // in its declared order.
    const auto fallback = load_catalog(broken);
    ASSERT_EQ(fallback.size(), 16u);
    EXPECT_EQ(fallback, fallback_catalog());
    EXPECT_EQ(fallback.front(), (KeyboardLayout{"us", "English (US)"}));
    EXPECT_EQ(fallback[2], (KeyboardLayout{"us:colemak", "English (US) — Colemak"}));
    EXPECT_EQ(fallback.back(), (KeyboardLayout{"dk", "Danish"}));

    auto with_small = broken;
    with_small.push_back(testdata("small.xml"));
    // A readable file after the broken ones makes its entries the result.
    EXPECT_EQ(load_catalog(with_small),
              (std::vector<KeyboardLayout>{{"zz", "Zeta"}, {"zz:alt", "Zeta — Zeta (alternative)"}}));
}

}  // namespace
}  // namespace settings::keyboard_layouts
