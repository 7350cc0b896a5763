/*
 * Checks that default_dispatcher hands back a given dispatcher unchanged and that, without one,
 * each call builds its own real dispatcher.
 */
#include "page_helpers/dispatcher.hpp"

#include "system_ops/testing/fake_dispatcher.hpp"

#include <gtest/gtest.h>

namespace settings::page_helpers {
namespace {

TEST(DefaultDispatcher, TheOneGivenElseANewRealOneForEachPage)
{
    const std::shared_ptr<system_ops::Dispatcher> given = std::make_shared<system_ops::testing::FakeDispatcher>();
    EXPECT_EQ(default_dispatcher(given), given);

    const auto first = default_dispatcher();
    const auto second = default_dispatcher(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<system_ops::RealDispatcher*>(first.get()), nullptr);
    // Differing pointers show the two calls built distinct objects.
    EXPECT_NE(first, second) << "each page that asks for none gets its own";
}

}  // namespace
}  // namespace settings::page_helpers
