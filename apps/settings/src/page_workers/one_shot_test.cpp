/*
 * Tests start_one_shot and try_receive through the receive helper below. Most tests use
 * ManualThreads, a starter that holds each worker until the test runs or drops it, to check that
 * no answer shows before the worker ran, that a throwing or dropped worker closes the channel so
 * the page reads "ended", and that a refused start returns the starter's error with nothing held.
 * One test uses the real detached thread to check the name it carries, and joins it.
 */
#include "page_workers/one_shot.hpp"

#include "page_workers/testing/manual_threads.hpp"
#include "page_workers/worker_threads.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace settings::page_workers {
namespace {

using testing::ManualThreads;

// What the page reads from a channel: the worker's text, "ended" when it went without one, none before either.
std::optional<std::string> receive(const std::shared_ptr<Channel<std::string>>& channel)
{
    // The lambda is called only once the channel is closed without a message; a null channel gives
    // none.
    return try_receive(channel, [] { return std::string("ended"); });
}

TEST(OneShotTest, TheAnswerArrivesOnlyOnceTheWorkerHasRun)
{
    ManualThreads threads;
    auto started = start_one_shot<std::string>(threads.starter(), "vorn-test-read", vorn_ui::WakeHandle::create(),
                                               [] { return std::string("answer"); });
    ASSERT_TRUE(started);
    EXPECT_EQ(threads.waiting(), std::vector<std::string>{"vorn-test-read"});
    EXPECT_EQ(receive(*started), std::nullopt);
    // Covers try_receive's null check: a page with no channel reads nothing.
    EXPECT_EQ(receive(nullptr), std::nullopt);

    ASSERT_TRUE(threads.run_next());
    EXPECT_EQ(receive(*started), "answer");
}

TEST(OneShotTest, AWorkerThatThrowsOrNeverRunsEndsWithoutAnAnswer)
{
    ManualThreads threads;
    const auto wake = vorn_ui::WakeHandle::create();
    auto throwing = start_one_shot<std::string>(threads.starter(), "vorn-test-throw", wake,
                                                []() -> std::string { throw std::runtime_error("tool vanished"); });
    auto dropped =
        start_one_shot<std::string>(threads.starter(), "vorn-test-drop", wake, [] { return std::string("never"); });
    ASSERT_TRUE(throwing);
    ASSERT_TRUE(dropped);

    ASSERT_TRUE(threads.run_next("vorn-test-throw"));  // the exception does not leave the worker
    // start_one_shot's catch logs the exception and then resets the sender, which closes the
    // channel with no message.
    EXPECT_EQ(receive(*throwing), "ended");

    EXPECT_EQ(receive(*dropped), std::nullopt);
    // Dropping the held work destroys its lambda and with it the last Sender, whose destructor
    // closes the channel.
    ASSERT_TRUE(threads.drop_next());
    EXPECT_EQ(receive(*dropped), "ended");
}

TEST(OneShotTest, AThreadThatCannotStartIsReportedAndNothingWaits)
{
    ManualThreads threads;
    threads.refuse_with = "Resource temporarily unavailable";
    auto started = start_one_shot<std::string>(threads.starter(), "vorn-test-read", vorn_ui::WakeHandle::create(),
                                               [] { return std::string("answer"); });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Resource temporarily unavailable");
    EXPECT_TRUE(threads.waiting().empty());
}

TEST(OneShotTest, TheRealThreadCarriesItsNameCutToWhatLinuxKeeps)
{
    auto started = start_one_shot<std::string>(start_detached_thread, "vorn-a-rather-long-worker-name",
                                               vorn_ui::WakeHandle::create(), [] {
                                                   std::array<char, 32> name{};
                                                   ::pthread_getname_np(::pthread_self(), name.data(), name.size());
                                                   return std::string(name.data());
                                               });
    ASSERT_TRUE(started);
    std::optional<std::string> answer;
    // The real thread gives no other signal, so this spins until the channel holds the name.
    while (!(answer = receive(*started))) {
        std::this_thread::yield();
    }
    // Linux keeps 16 bytes with the terminator, so 15 characters of the name remain.
    EXPECT_EQ(*answer, "vorn-a-rather-l");
    join_all();  // the thread is ours to join: none is left running when the test program ends
}

}  // namespace
}  // namespace settings::page_workers
