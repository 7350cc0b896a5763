#include "page_workers/unsaved.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::page_workers {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A change counted while a page's scope is set is that page's work until it ends; one that fails is said to
// the page once, and a change counted outside the scope is nobody's.
TEST(PageWorkTest, AChangeCountedInAPagesScopeIsItsWorkUntilItEndsAndItsFailureIsSaidOnce)
{
    const auto work = std::make_shared<PageWork>("Bluetooth");
    std::shared_ptr<UnsavedChange> made;
    std::shared_ptr<UnsavedChange> refused;
    std::optional<UnsavedChange> elsewhere;
    {
        const PageWorkScope scope(work);
        refused = change_queued("forgetting Headset");
        made = change_taken("connecting Headset", 1s);
        const PageWorkScope none(nullptr);
        elsewhere.emplace("a change of no page");
    }
    const UnsavedChange after("counted after the scope");
    EXPECT_TRUE(work->busy());

    made->end();
    EXPECT_TRUE(work->busy()) << "one change is still under way";
    EXPECT_FALSE(work->take_failure());

    refused->fail("org.bluez.Error.Failed");
    refused->end();  // a later end changes nothing
    EXPECT_FALSE(work->busy()) << "the changes counted outside its scope are not its own";
    EXPECT_TRUE(work->take_failure());
    EXPECT_FALSE(work->take_failure()) << "said once";
}

// The end waits for the latest of the changes' own limits, and for a change that only waits behind another at least
// the grace; the names it gives in the log are made safe whatever the machine called a device.
TEST(EndBoundTest, TheEndWaitsForTheLatestLimitAndNamesWhatIsLeftSafely)
{
    const auto began = UnsavedChange::Clock::now();
    const std::size_t before = unsaved_changes();
    ASSERT_EQ(before, 0U) << "another test left a change counted";
    EXPECT_EQ(end_bound(began, 2s), std::nullopt) << "nothing to wait for";

    const UnsavedChange quick("a quick change", 1ms);
    auto bound = end_bound(began, 2s);
    ASSERT_TRUE(bound.has_value());
    EXPECT_GE(*bound, began + 2s) << "at least the grace";

    UnsavedChange waiting = UnsavedChange::waiting("a change behind another");
    waiting.started(1h);
    bound = end_bound(began, 2s);
    ASSERT_TRUE(bound.has_value());
    EXPECT_GE(*bound, began + 1h) << "its own limit from its start";

    const auto work = std::make_shared<PageWork>("Bluetooth");
    const PageWorkScope scope(work);
    // NOLINTNEXTLINE(misc-misleading-bidirectional): the override the log's names must not carry
    const std::string right_to_left_override = "\xE2\x80\xAE";  // U+202E
    const UnsavedChange named("forgetting \x1b[31mEvil\x1b[0m\x07\nHeadset" + right_to_left_override);
    const std::vector<std::string> names = unmade_changes();
    ASSERT_EQ(names.size(), 3U);
    EXPECT_THAT(names[2], StartsWith("Bluetooth: forgetting "));
    EXPECT_THAT(names[2], EndsWith("Headset"));
    for (const std::string_view unsafe : {std::string_view("\x1b"), std::string_view("\x07"), std::string_view("\n"),
                                          std::string_view(right_to_left_override)}) {
        EXPECT_THAT(names[2], Not(HasSubstr(unsafe))) << ::testing::PrintToString(unsafe);
    }
    EXPECT_EQ(unsaved_changes(), before + 3);
}

}  // namespace
}  // namespace settings::page_workers
