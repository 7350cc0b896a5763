#include "sysfs/sysfs.hpp"

#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// What the kernel's attribute files hold, and the value read from each: the first line without the blanks around
// it; nothing for a file that is empty or missing.
TEST(Sysfs, AnAttributeIsItsFirstLineTrimmed)
{
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no such file
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"status", "connected\n", "connected"},
        {"no_line_feed", "enabled", "enabled"},
        {"blanks", "  42 \t\n", "42"},
        {"two_lines", "first\nsecond\n", "first"},
        {"carriage_return", "Charging\r\n", "Charging"},
        {"blank_line", "\n", ""},
        {"empty", "", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    const test_buses::TempDir dir("vorn_sysfs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / c.name;
        if (c.text) {
            test_buses::write_file(file, *c.text);
        }
        EXPECT_EQ(sysfs::attribute(file), c.expected);
    }
}

}  // namespace
