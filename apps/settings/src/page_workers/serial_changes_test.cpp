// A page's changes on its serial executor: one at a time in the order handed over, each answered once, also when
// it does not run.
#include "page_workers/serial_changes.hpp"

#include "page_workers/testing/manual_threads.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace settings::page_workers {
namespace {

class SerialChangesTest : public ::testing::Test {
protected:
    // Hands over a change that records that it ran and answers with its name.
    void change(const std::string& name)
    {
        changes.hand_over(
            [this, name] {
                ran.push_back(name);
                return name;
            },
            [name](std::string_view why) { return name + ": " + std::string(why); });
    }

    testing::ManualThreads threads;
    std::shared_ptr<vorn_ui::WakeHub> hub = std::make_shared<vorn_ui::WakeHub>();
    SerialChanges<std::string> changes{threads.starter(), "vorn-test-change", vorn_ui::WakeHandle(hub)};
    std::vector<std::string> ran;
};

TEST_F(SerialChangesTest, ChangesRunOneAtATimeAndAnswerInTheOrderHandedOver)
{
    change("first");
    change("second");
    EXPECT_TRUE(changes.busy());
    EXPECT_EQ(threads.waiting(), std::vector<std::string>{"vorn-test-change"}) << "one at a time, under its name";

    ASSERT_TRUE(threads.run_next());
    EXPECT_TRUE(hub->take_pending()) << "an answer wakes the loop";
    EXPECT_EQ(changes.take(), std::deque<std::string>{"first"});
    EXPECT_TRUE(changes.busy()) << "the second still waits";

    change("third");  // while the second waits for its thread
    threads.run_all();
    EXPECT_EQ(changes.take(), (std::deque<std::string>{"second", "third"}));
    EXPECT_FALSE(changes.busy());
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(SerialChangesTest, AChangeThatDoesNotRunIsAnsweredWithWhyAndTheNextOnesRun)
{
    threads.refuse_with = "Resource temporarily unavailable";
    change("refused");
    EXPECT_EQ(changes.take(), std::deque<std::string>{"refused: no worker thread could start"})
        << "answered in the page's own pass";
    EXPECT_FALSE(changes.busy());

    threads.refuse_with.reset();
    changes.hand_over([]() -> std::string { throw std::runtime_error("lost its way"); },
                      [](std::string_view why) { return "threw: " + std::string(why); });
    change("after");
    threads.run_all();
    EXPECT_EQ(changes.take(), (std::deque<std::string>{"threw: the change ended without an answer", "after"}));
    EXPECT_FALSE(changes.busy());

    change("dropped");
    ASSERT_TRUE(threads.drop_next());  // its thread ended without running it
    EXPECT_EQ(changes.take(), std::deque<std::string>{"dropped: the change ended without an answer"});
    EXPECT_FALSE(changes.busy());
}

// The page closes while its first change runs: that one runs to its end and its answer reaches nobody; the one that
// came before and was not taken is handed back, and those waiting their turn never run and are answered as given up.
TEST_F(SerialChangesTest, ClosingGivesUpTheChangesThatHaveNotStarted)
{
    change("taken late");
    ASSERT_TRUE(threads.run_next());
    std::deque<std::string> at_close;
    changes.hand_over(
        [&] {
            at_close = changes.close("the page closed");
            ran.emplace_back("running");
            return std::string("running");
        },
        [](std::string_view why) { return "running: " + std::string(why); });
    change("waiting");
    change("also waiting");

    ASSERT_TRUE(threads.run_next());
    EXPECT_EQ(at_close,
              (std::deque<std::string>{"taken late", "waiting: the page closed", "also waiting: the page closed"}));
    threads.run_all();
    EXPECT_EQ(ran, (std::vector<std::string>{"taken late", "running"}));
    EXPECT_TRUE(changes.take().empty()) << "an answer after the close reaches nobody";
    EXPECT_FALSE(changes.busy());
}

// A change handed to a thread that has not run yet when the page closes is the one that runs: it is not given up.
TEST_F(SerialChangesTest, TheChangeWhoseThreadHasStartedRunsAfterThePageClosed)
{
    change("started");
    change("behind it");
    EXPECT_EQ(changes.close("the page closed"), std::deque<std::string>{"behind it: the page closed"});
    threads.run_all();
    EXPECT_EQ(ran, std::vector<std::string>{"started"});
}

}  // namespace
}  // namespace settings::page_workers
