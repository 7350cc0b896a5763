#include "config_sections/config_sections.hpp"

#include "test_buses/patience.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <string_view>

namespace config_sections {
namespace {

constexpr std::int64_t second_ns = 1'000'000'000;

TEST(FileLookSettles, OnlyOnceBothTimesAreTwoSecondsOld)
{
    struct Case {
        std::int64_t modified_ago_ns;
        std::int64_t changed_ago_ns;
        bool settled;
    };
    const std::int64_t now = 1'800'000'000 * second_ns;
    for (const Case c : std::array{Case{3 * second_ns, 3 * second_ns, true}, Case{1 * second_ns, 3 * second_ns, false},
                                   Case{3 * second_ns, 1 * second_ns, false}, Case{2 * second_ns, 2 * second_ns, false},
                                   Case{0, 0, false}}) {
        const FileLook look{.modified_ns = now - c.modified_ago_ns, .changed_ns = now - c.changed_ago_ns};
        EXPECT_EQ(look.settled_at(now), c.settled) << c.modified_ago_ns << " " << c.changed_ago_ns;
    }
}

class KeptMembers : public ::testing::Test {
protected:
    void write(std::string_view text) const { std::ofstream(path, std::ios::trunc) << text; }
    // Waits until the file's times tell any later change apart (two seconds after it was written).
    [[nodiscard]] bool settled() const
    {
        return test_buses::wait_until([&] {
            const auto look = look_at(path);
            return look && look->settled_at(now_ns());
        });
    }

    test_buses::TempDir dir;
    std::filesystem::path path = dir.path() / "settings.json";
};

TEST_F(KeptMembers, AMemberRememberedFromAWholeReadIsAnsweredUntilTheFileChanges)
{
    write(R"({"text_assistance": {"check_spelling": false}, "notifications": {"per_app": []}})");
    ASSERT_TRUE(settled());
    const auto look = look_at(path);
    ASSERT_TRUE(look);

    // What the whole read found is answered as it was handed over, without reading the file (which says otherwise).
    static constexpr std::string_view names[] = {"text_assistance", "shortcuts"};
    remember_members(path, *look, "", Json::parse(R"({"text_assistance": {"check_spelling": true}})"), names);
    EXPECT_EQ(read_json_member(path, "text_assistance"), Json::parse(R"({"check_spelling": true})"));
    EXPECT_EQ(read_json_member(path, "shortcuts"), std::nullopt);  // remembered as missing
    // A member that was not handed over is read from the file.
    EXPECT_EQ(read_json_member(path, "notifications"), Json::parse(R"({"per_app": []})"));

    // Written again (the same size, in place): the file is read again (its field that does not read is left out).
    write(R"({"text_assistance": {"check_spelling": fals_}, "notifications": {"per_app": []}})");
    EXPECT_EQ(read_json_member(path, "text_assistance"), Json::object());
    write(R"({"text_assistance": {"check_spelling": false}, "notifications": {"per_app": []}})");
    EXPECT_EQ(read_json_member(path, "text_assistance"), Json::parse(R"({"check_spelling": false})"));
    std::filesystem::remove(path);
    EXPECT_EQ(read_json_member(path, "text_assistance"), std::nullopt);
}

TEST_F(KeptMembers, NothingIsKeptForALookTheFileNoLongerHas)
{
    write(R"({"shortcuts": {"a": 1}})");
    ASSERT_TRUE(settled());
    static constexpr std::string_view names[] = {"shortcuts"};
    // A look from before the file changed: what was read then is not kept for the file as it is now.
    FileLook older = *look_at(path);
    older.size -= 1;
    remember_members(path, older, "", Json::parse(R"({"shortcuts": {"a": 3}})"), names);
    EXPECT_EQ(read_json_member(path, "shortcuts"), Json::parse(R"({"a": 1})"));
}

// Within two seconds of a write, a later write may keep the file's times and size: members handed over then are
// answered only once the times are older and a reading found the text they were read from.
TEST_F(KeptMembers, MembersKeptWhileTheFileWasRecentHoldOnceItsTextIsFoundTheSame)
{
    static constexpr std::string_view names[] = {"shortcuts", "continuity"};
    const std::string text = R"({"shortcuts": {"a": 1}, "continuity": {"b": 1}})";
    // Handed over as other than the file says, to tell which is answered. Remembered while the file is recent (made
    // again on a machine so slow that two seconds went by first).
    const auto remember_while_recent = [&](std::string_view read_text, std::string_view handed) {
        for (;;) {
            write(text);
            const auto look = look_at(path);
            remember_members(path, *look, read_text, Json::parse(handed), names);
            if (!look->settled_at(now_ns())) {
                return;
            }
        }
    };

    remember_while_recent(text, R"({"shortcuts": {"a": 2}, "continuity": {"b": 2}})");
    EXPECT_EQ(read_json_member(path, "shortcuts"), Json::parse(R"({"a": 1})")) << "read from the file";
    ASSERT_TRUE(settled());
    // The same text: what was handed over holds (and what the reading while recent found beside it).
    EXPECT_EQ(read_json_member(path, "continuity"), Json::parse(R"({"b": 2})"));
    EXPECT_EQ(read_json_member(path, "shortcuts"), Json::parse(R"({"a": 1})"));

    // Handed over from another text than the file holds now: the file is read.
    remember_while_recent(R"({"shortcuts": {"a": 1}, "continuity": {"b": 0}})",
                          R"({"shortcuts": {"a": 3}, "continuity": {"b": 3}})");
    ASSERT_TRUE(settled());
    EXPECT_EQ(read_json_member(path, "continuity"), Json::parse(R"({"b": 1})"));
    EXPECT_EQ(read_json_member(path, "shortcuts"), Json::parse(R"({"a": 1})"));
}

}  // namespace
}  // namespace config_sections
