/*
 * Tests of follow() and the message-end functions, run against shell scripts written into a
 * temporary directory. A Told object records the messages and the end that the reading thread
 * reports through the callbacks, and tests block on it for at most follow_prompt. Scripts write
 * their pids to files, so a test can check that a process, or a process it started, is gone. One
 * test feeds the end functions every piece size directly, and another reads /proc to see how the
 * reading thread sleeps.
 */
#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/test_support.hpp"
#include "test_buses/patience.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace cmd_runner {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::process_ends_within;
using testing::read_pid_file;
using testing::write_pid;

// The bound on every wait in these tests, both for callbacks and for processes to end.
constexpr auto follow_prompt = test_buses::patience;

// What a followed command has told so far.
class Told {
public:
    // Runs on the reading thread while it holds the shared calling lock. The text is copied
    // because the string it views is discarded once delivery returns.
    void message(std::string_view text)
    {
        const std::lock_guard lock(mutex_);
        messages_.emplace_back(text);
        changed_.notify_all();
    }
    void end(const Result& result)
    {
        const std::lock_guard lock(mutex_);
        end_ = result;
        changed_.notify_all();
    }
    // The callbacks capture this, so the Told must outlive the followed command. Each test
    // declares told before the handle, so the handle is destroyed first, and no callback runs
    // after its destructor returns.
    FollowCommand command(std::string program)
    {
        return {.program = std::move(program),
                .on_message = [this](std::string_view text) { message(text); },
                .on_end = [this](const Result& result) { end(result); }};
    }
    // Waits up to the prompt for `ready` to hold; whether it did.
    bool wait(const std::function<bool(const std::vector<std::string>&, const std::optional<Result>&)>& ready)
    {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate returns the predicate's value when it stops, so the result is
        // false only when the prompt ran out first.
        return changed_.wait_for(lock, follow_prompt, [&] { return ready(messages_, end_); });
    }
    std::vector<std::string> messages()
    {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    std::optional<Result> ended()
    {
        const std::lock_guard lock(mutex_);
        return end_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    std::optional<Result> end_;
};

// A wait predicate that holds once on_end has reported a result, whether success or error.
bool has_ended(const std::vector<std::string>&, const std::optional<Result>& end) { return end.has_value(); }

// Whether the thread sleeps in poll or ppoll with no time limit (what /proc tells of its system call).
bool polls_without_time_limit(const std::filesystem::path& task)
{
    std::ifstream file(task / "syscall");
    std::string line;
    std::getline(file, line);
    std::istringstream fields(line);
    long number = -1;
    fields >> number;
    std::vector<unsigned long long> args;
    for (std::string arg; args.size() < 3 && fields >> arg;) {
        // Base 16 also accepts the 0x prefix the file uses.
        args.push_back(std::stoull(arg, nullptr, 16));
    }
    if (args.size() < 3) {
        return false;
    }
    // A poll timeout of -1 may be read back as 0xffffffffffffffff; the cast to int keeps the low
    // 32 bits, giving -1. The third ppoll argument is the timespec pointer, and zero there means
    // it has no limit.
    return (number == SYS_poll && static_cast<int>(args[2]) < 0) || (number == SYS_ppoll && args[2] == 0);
}

class FollowTest : public testing::ScriptDir {};

TEST_F(FollowTest, MessagesArriveWholeWhileTheCommandRunsAndItsEndIsTold)
{
    const auto go = path("go");
    Told told;
    // Prints "one\ntw", waits until the go file exists, then prints "o\nthree" on stdout and "why"
    // on stderr, and exits with 3.
    auto command = told.command(script("monitor", "printf 'one\\ntw'\nwhile [ ! -e '" + go.string() +
                                                      "' ]; do sleep 0.02; done\n"
                                                      "printf 'o\\nthree'\necho why >&2\nexit 3"));
    auto followed = follow(std::move(command));
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    ASSERT_TRUE(told.wait([](const auto& messages, const auto&) { return !messages.empty(); }));
    EXPECT_THAT(told.messages(), ElementsAre("one\n")) << "the begun line waits for its end";
    EXPECT_FALSE(told.ended().has_value());

    // Creating the file releases the script's loop.
    std::ofstream(go) << "";
    ASSERT_TRUE(told.wait(has_ended));
    EXPECT_THAT(told.messages(), ElementsAre("one\n", "two\n"));
    const Result end = *told.ended();
    ASSERT_TRUE(end.has_value()) << end.error().message;
    EXPECT_EQ(end->status, ExitStatus{.code = 3});
    // "three" never gets its newline, so it stays pending and comes back as the leftover stdout
    // bytes of the Output.
    EXPECT_EQ(end->stdout_bytes, "three");
    EXPECT_EQ(end->stderr_bytes, "why\n");
}

// Where the messages end, whatever pieces the output arrives in.
TEST(MessageEnds, MessagesEndWhereTheyCloseWhateverPiecesTheyArriveIn)
{
    // rest is what is still pending after the last piece, the part that read_output would return
    // as stdout_bytes.
    struct Case {
        std::string_view name;
        std::function<MessageEnd()> make;
        std::string_view output;
        std::vector<std::string> messages;
        std::string rest;  // begun, not ended
    };
    const std::vector<Case> cases = {
        {"lines", line_messages, "a\n\nbc\nd", {"a\n", "\n", "bc\n"}, "d"},
        {"arrays one after another", json_messages, "[1,[2]]\n[3]\n", {"[1,[2]]", "\n[3]"}, "\n"},
        {"objects and arrays", json_messages, "{\"a\":[{}]}{\"b\":1}[", {"{\"a\":[{}]}", "{\"b\":1}"}, "["},
        {"brackets and quotes in strings",
         json_messages,
         R"([{"a":"]}"},"\"]","\\"][])",
         {R"([{"a":"]}"},"\"]","\\"])", "[]"},
         ""},
        {"what is not JSON goes with the next message", json_messages, "oops [1] x", {"oops [1]"}, " x"},
        {"a stray closing bracket ends a message", json_messages, "]\n[2]", {"]", "\n[2]"}, ""},
    };
    for (const Case& c : cases) {
        // Each piece size from 1 to the whole output must split the messages the same way. This
        // checks that the JSON scanner keeps its state across calls.
        for (std::size_t size = 1; size <= c.output.size(); ++size) {
            SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << size);
            // A fresh end function for each size, since json_messages carries its scan state from
            // one call to the next.
            const MessageEnd end = c.make();
            std::vector<std::string> messages;
            std::string begun;
            for (std::size_t at = 0; at < c.output.size(); at += size) {
                std::string_view piece = c.output.substr(at, size);
                while (!piece.empty()) {
                    const auto taken = end(piece);
                    // With no end found, the whole piece joins the begun message, just as
                    // read_output does.
                    const std::size_t take = taken.value_or(piece.size());
                    begun.append(piece.substr(0, take));
                    piece.remove_prefix(take);
                    if (taken) {
                        messages.push_back(std::exchange(begun, {}));
                    }
                }
            }
            EXPECT_EQ(messages, c.messages);
            EXPECT_EQ(begun, c.rest);
        }
    }
}

TEST_F(FollowTest, AMessageLongerThanItsBoundStopsTheCommand)
{
    const auto pids = path("pids");
    Told told;
    // Prints "[1][", then endless runs of zeros. "[1]" closes as a message, the next "[" opens one
    // that never closes, and it passes 1000 bytes.
    const std::string endless = script(
        "endless", write_pid("$$", "'" + pids.string() + "'") + "\nprintf '[1]['\nwhile :; do printf '%0100d' 0; done");
    auto command = told.command(endless);
    command.message_end = json_messages();
    command.message_limit = 1000;
    auto followed = follow(std::move(command));
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    const pid_t pid = read_pid_file(pids);
    ASSERT_TRUE(told.wait(has_ended));
    EXPECT_THAT(told.messages(), ElementsAre("[1]"));
    const Result end = *told.ended();
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().kind, ErrorKind::OutputLimit);
    EXPECT_EQ(end.error().message, endless + " printed a message longer than 1000 bytes");
    // The OutputLimit stop also stops the script's group, so the endless loop must end.
    EXPECT_TRUE(process_ends_within(pid, follow_prompt));
}

TEST_F(FollowTest, DroppingTheHandleStopsTheGroupAndNothingIsToldAfterwards)
{
    const auto pids = path("pids");
    Told told;
    auto followed =
        follow(told.command(script("chatty", "sleep 600 &\n" + write_pid("\"$$ $!\"", "'" + pids.string() + "'") +
                                                 "\nwhile :; do echo tick; sleep 0.01; done")));
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    ASSERT_TRUE(told.wait([](const auto& messages, const auto&) { return messages.size() >= 3; }));
    // Resets the unique_ptr, which runs the handle's destructor. That sets dropped under the
    // calling lock and then asks the thread to stop, so no callback can start after this returns.
    followed->reset();
    // Counted after the reset. Any message still being delivered finished before the destructor
    // got the lock.
    const std::size_t seen = told.messages().size();
    std::ifstream in(pids);
    pid_t child = 0;
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> child >> grandchild);
    EXPECT_TRUE(process_ends_within(child, follow_prompt));
    EXPECT_TRUE(process_ends_within(grandchild, follow_prompt));
    EXPECT_EQ(told.messages().size(), seen);
    EXPECT_FALSE(told.ended().has_value()) << "a dropped command tells no end";
    // The background count drops only when the reading thread's work ends, and the child count
    // drops once its children are reaped.
    EXPECT_TRUE(wait_until_idle(follow_prompt)) << "its thread ends once the group is reaped";
}

// A monitor that ends on its own and leaves a child behind in its group (holding its output and shrugging off
// SIGTERM): its end is told with how it ended, and then the child is stopped too.
TEST_F(FollowTest, WhatAMonitorLeavesInItsGroupIsStoppedOnceItsEndIsTold)
{
    const auto pids = path("pid");
    Told told;
    auto followed = follow(
        told.command(script("short-lived", "(trap '' TERM; exec sleep 600) &\n" +
                                               write_pid("$!", "'" + pids.string() + "'") + "\necho one\nexit 4")));
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    ASSERT_TRUE(told.wait(has_ended));
    EXPECT_THAT(told.messages(), ElementsAre("one\n"));
    const Result end = *told.ended();
    ASSERT_TRUE(end.has_value()) << end.error().message;
    EXPECT_EQ(end->status, ExitStatus{.code = 4});
    const pid_t child = read_pid_file(pids);
    ASSERT_GT(child, 0);
    // Stopping the group must reach a process that ignores SIGTERM.
    EXPECT_TRUE(process_ends_within(child, follow_prompt)) << "what the monitor left must not outlive it";
    if (!testing::process_ended(child)) {
        // Cleanup, so the sleep does not outlive the test when the check above failed.
        kill(child, SIGKILL);
    }
    EXPECT_TRUE(wait_until_idle(follow_prompt));
}

TEST_F(FollowTest, AStopRequestEndsTheCommandAndItsEndIsTold)
{
    Told told;
    std::stop_source stop;
    auto command = told.command(script("waiting", "echo ready\nexec sleep 600"));
    command.stop = stop.get_token();
    auto followed = follow(std::move(command));
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    ASSERT_TRUE(told.wait([](const auto& messages, const auto&) { return !messages.empty(); }));
    // The token is watched by the cancel signal, whose fd wakes the poll. The command then ends as
    // Cancelled, and on_end still reports it because the handle is kept.
    stop.request_stop();
    ASSERT_TRUE(told.wait(has_ended));
    ASSERT_FALSE(told.ended()->has_value());
    EXPECT_EQ(told.ended()->error().kind, ErrorKind::Cancelled);
}

// An idle command costs no wakeups: its reading thread sleeps in poll with no time limit until output comes.
TEST_F(FollowTest, TheReadingThreadSleepsWithoutATimeLimitUntilOutputComes)
{
    Told told;
    auto followed = follow(told.command(script("idle-follower", "echo ready\nexec sleep 600")));
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    ASSERT_TRUE(told.wait([](const auto& messages, const auto&) { return !messages.empty(); }));
    std::optional<std::filesystem::path> reader;
    // The reading thread names itself after the program's last path component cut to 15
    // characters; "idle-follower" fits in 13.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm_file(task.path() / "comm");
        std::string comm;
        std::getline(comm_file, comm);
        if (comm == "idle-follower") {
            reader = task.path();
        }
    }
    ASSERT_TRUE(reader.has_value()) << "the reading thread is named after the program";
    // It may still be on its way back from the message.
    EXPECT_TRUE(test_buses::wait_until([&] { return polls_without_time_limit(*reader); }));
}

TEST_F(FollowTest, ACommandThatCannotStartIsAnErrorAtOnce)
{
    Told told;
    // The child fails to start on the reading thread, which passes the error back through the
    // promise. follow returns that error before any handle exists, and on_end is never called.
    auto followed = follow(told.command(path("missing").string()));
    ASSERT_FALSE(followed.has_value());
    EXPECT_EQ(followed.error().kind, ErrorKind::NotFound);
    EXPECT_FALSE(told.ended().has_value());
}

}  // namespace
}  // namespace cmd_runner
