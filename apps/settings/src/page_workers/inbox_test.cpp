#include "page_workers/inbox.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

namespace settings::page_workers {
namespace {

TEST(InboxTest, AnswersWakeTheLoopAndAreTakenInOrderOnce)
{
    auto hub = std::make_shared<vorn_ui::WakeHub>();
    Inbox<std::string> inbox{vorn_ui::WakeHandle(hub)};

    EXPECT_EQ(inbox.put("first"), std::nullopt);
    EXPECT_TRUE(hub->take_pending());
    EXPECT_EQ(inbox.put("second"), std::nullopt);
    EXPECT_TRUE(hub->take_pending());

    EXPECT_EQ(inbox.take(), (std::deque<std::string>{"first", "second"}));
    EXPECT_TRUE(inbox.take().empty());
}

// A page that goes gets back what it did not take; a worker answering later gets its answer back: either can still
// end the operation an answer carries.
TEST(InboxTest, ClosingHandsBackWhatWasNotTakenAndLaterAnswersGoBackToTheirWorkers)
{
    auto hub = std::make_shared<vorn_ui::WakeHub>();
    Inbox<std::string> inbox{vorn_ui::WakeHandle(hub)};
    EXPECT_EQ(inbox.put("not taken"), std::nullopt);
    (void)hub->take_pending();

    EXPECT_EQ(inbox.close(), (std::deque<std::string>{"not taken"}));
    EXPECT_EQ(inbox.put("late"), "late");
    EXPECT_FALSE(hub->take_pending());
    EXPECT_TRUE(inbox.take().empty());
}

}  // namespace
}  // namespace settings::page_workers
