// A page's serial executor on the threads of its own starter: changes run one after another, in the order handed
// over, each once the one before it has ended; a change no thread could start for goes unrun and says so.
#include "page_workers/serial_on_threads.hpp"

#include "page_workers/inbox.hpp"
#include "page_workers/testing/manual_threads.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace settings::page_workers {
namespace {

TEST(SerialOnThreadsTest, AChangeHandedOverWhileOneRunsRunsAfterItInOrder)
{
    testing::ManualThreads threads;
    auto hub = std::make_shared<vorn_ui::WakeHub>();
    auto inbox = std::make_shared<Inbox<int>>(vorn_ui::WakeHandle(hub));
    const Executor changes = serial_executor_on(threads.starter(), "vorn-test-change");
    const auto change = [&](int n) { changes([inbox, n] { (void)inbox->put(n); }); };

    change(1);
    change(2);
    change(3);
    EXPECT_EQ(threads.waiting(), std::vector<std::string>{"vorn-test-change"}) << "one at a time";
    ASSERT_TRUE(threads.run_next());
    EXPECT_EQ(inbox->take(), std::deque<int>{1});
    EXPECT_TRUE(hub->take_pending());
    EXPECT_EQ(threads.waiting(), std::vector<std::string>{"vorn-test-change"}) << "the next, once the first ended";

    change(4);  // while 2 waits for its thread to run
    threads.run_all();
    EXPECT_EQ(inbox->take(), (std::deque<int>{2, 3, 4}));
    EXPECT_TRUE(threads.waiting().empty());

    // After the queue ran dry, a new change starts a thread again.
    change(5);
    EXPECT_EQ(threads.waiting(), std::vector<std::string>{"vorn-test-change"});
    threads.run_all();
    EXPECT_EQ(inbox->take(), std::deque<int>{5});
}

// What a change owns goes with it when no thread starts for it, which lets the change answer all the same; the
// changes after it are tried in turn.
TEST(SerialOnThreadsTest, AChangeNoThreadStartsForGoesUnrunWithWhatItOwns)
{
    testing::ManualThreads threads;
    std::vector<std::string> said;
    const Executor changes = serial_executor_on(threads.starter(), "vorn-test-change");
    // Says "ran" when run, else "dropped" when it goes.
    const auto change = [&](const std::string& name) {
        auto answer = std::shared_ptr<bool>(new bool(false), [&said, name](const bool* ran) {
            said.push_back(name + (*ran ? " ran" : " dropped"));
            delete ran;
        });
        changes([answer] { *answer = true; });
    };

    threads.refuse_with = "Resource temporarily unavailable";
    change("first");
    EXPECT_EQ(said, std::vector<std::string>{"first dropped"}) << "said at once, in the page's own pass";
    EXPECT_TRUE(threads.waiting().empty());

    threads.refuse_with.reset();
    change("second");
    change("third");
    threads.run_all();
    EXPECT_EQ(said, (std::vector<std::string>{"first dropped", "second ran", "third ran"}));
}

}  // namespace
}  // namespace settings::page_workers
