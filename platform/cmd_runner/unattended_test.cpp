/*
 * Runs real shell scripts as unattended steps, using the script directory that ScriptDir provides.
 * The fixture opens that directory as a descriptor, so that UnattendedLog::create and ::open work
 * relative to it the way the runner does. log() makes a fresh log for each run. The tests cover
 * step order, output split by step, stopping on an exit code outside go_on_codes, and refusals
 * made before anything starts. They also check steps that outlive the program that started them,
 * followed later through the log, and logs that are never made or read through a link, a FIFO or
 * an existing file.
 */
#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/test_support.hpp"

#include "test_buses/patience.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cmd_runner {
namespace {

using ::testing::ElementsAre;
using testing::process_ended;
using testing::read_pid_file;

class UnattendedTest : public testing::ScriptDir {
protected:
    void SetUp() override
    {
        ScriptDir::SetUp();
        // O_DIRECTORY makes the open fail unless the path is a directory; the descriptor stays
        // open until TearDown.
        folder_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_, 0);
    }
    void TearDown() override
    {
        ::close(folder_);
        // The folder descriptor is closed first, before the base class tears down the directory it
        // refers to.
        ScriptDir::TearDown();
    }

    // The run's own log, "steps.log", made fresh (a second call makes "steps-<n>.log").
    [[nodiscard]] std::shared_ptr<const UnattendedLog> log()
    {
        // The first call gives "steps.log", the second "steps-1.log", the third "steps-2.log".
        // create uses O_EXCL, so a name may never be made twice.
        const std::string name = made_ == 0 ? "steps.log" : "steps-" + std::to_string(made_) + ".log";
        ++made_;
        auto made = UnattendedLog::create(folder_, name);
        // EXPECT, not ASSERT, because gtest's ASSERT cannot be used in a function that returns a
        // value. The streamed message is only evaluated when the check fails, so error() is read
        // only then. A failure yields nullptr, which run_unattended refuses as "no log".
        EXPECT_TRUE(made.has_value()) << made.error().message;
        return made ? std::make_shared<const UnattendedLog>(std::move(*made)) : nullptr;
    }

    [[nodiscard]] static std::string log_text_of(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Always the first log made by log(); logs made by later calls in the same test are not read
    // by it.
    [[nodiscard]] std::string log_text() const { return log_text_of(path("steps.log")); }

    int folder_ = -1;
    int made_ = 0;
};

TEST_F(UnattendedTest, StepsRunInTurnAndTheirOutputReachesTheLogAndTheCallerStepByStep)
{
    // Unless standard input is a terminal, the read waits for a line or end of input, so the test
    // finishing shows that a step is not left waiting on its input. The exit code 2 is in
    // go_on_codes, so the second step still runs.
    const auto first = script("first", "echo one; echo err-one >&2; test -t 0 || read -r nothing; exit 2");
    const auto second = script("second", "echo two; echo \"$STEP_NAME\"");
    std::map<std::size_t, std::string> output;
    std::vector<std::size_t> ended;
    const auto statuses = run_unattended({
        .steps = {{.program = first}, {.program = second, .env = {{"STEP_NAME", "the second"}}}},
        .log = log(),
        .go_on_codes = {0, 2},
        .on_output = [&](std::size_t step, std::string_view text) { output[step] += text; },
        .on_step_end = [&](std::size_t step, const ExitStatus&) { ended.push_back(step); },
    });
    ASSERT_TRUE(statuses.has_value()) << statuses.error().message;
    EXPECT_THAT(*statuses, ElementsAre(ExitStatus{.code = 2}, ExitStatus{.code = 0}));
    // Standard error reaches the caller under the step that wrote it, in the order written, along
    // with standard output.
    EXPECT_EQ(output[0], "one\nerr-one\n");
    EXPECT_EQ(output[1], "two\nthe second\n");
    EXPECT_THAT(ended, ElementsAre(0U, 1U));
    EXPECT_EQ(log_text(), "one\nerr-one\ntwo\nthe second\n");
    // create makes the log 0600 and fchmods it again, so the umask cannot widen it.
    EXPECT_EQ(std::filesystem::status(path("steps.log")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UnattendedTest, AStepThatDoesNotGoOnLeavesTheRestUnstartedAndAMissingProgramStartsNothing)
{
    const auto marker = path("third-ran").string();
    const auto failing = script("failing", "echo broken >&2; exit 1");
    const auto third = script("third", "touch '" + marker + "'");
    // Without go_on_codes, exit code 1 stops the run: one status only, and the third step never
    // makes its marker.
    const auto statuses = run_unattended({.steps = {{.program = failing}, {.program = third}}, .log = log()});
    ASSERT_TRUE(statuses.has_value()) << statuses.error().message;
    EXPECT_THAT(*statuses, ElementsAre(ExitStatus{.code = 1}));
    EXPECT_FALSE(std::filesystem::exists(marker));

    // Every step's program is looked up before any starts. The missing second program therefore
    // keeps the first from running, and the marker is still absent.
    const auto missing =
        run_unattended({.steps = {{.program = third}, {.program = path("no-such-tool").string()}}, .log = log()});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "nothing ran";
    const auto with_input =
        run_unattended({.steps = {{.program = third, .input = std::string("secret")}}, .log = log()});
    ASSERT_FALSE(with_input.has_value());
    EXPECT_EQ(with_input.error().kind, ErrorKind::InvalidCommand);
}

// The program ends (its background work ended as at the window's close, then the process exits) while the first of
// two steps still writes: both steps finish afterwards, with their output in the log.
TEST_F(UnattendedTest, TheProgramsEndLeavesTheStepsToFinish)
{
    const auto go = path("go").string();
    const auto done = path("done").string();
    const auto writer =
        script("writer", testing::write_pid("$$", "'" + path("writer.pid").string() + "'") + "\necho writing: 40%\n" +
                             "while [ ! -e '" + go + "' ]; do sleep 0.05; done\necho written");
    const auto after = script("after", "echo after; touch '" + done + "'");
    const auto writer_pid_file = path("writer.pid");
    // The block runs in a child process. std::_Exit ends it without destructors or exit handlers,
    // so the child reports only whether the program's end stopped the following with Cancelled
    // while leaving the steps running.
    EXPECT_EXIT(
        {
            auto following = std::async(std::launch::async, [&] {
                return run_unattended({.steps = {{.program = writer}, {.program = after}}, .log = log()});
            });
            (void)read_pid_file(writer_pid_file);
            const bool ended = end_all_commands(test_buses::patience);
            const auto result = following.get();
            const bool left = !result && result.error().kind == ErrorKind::Cancelled;
            std::_Exit(ended && left ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const pid_t writer_pid = read_pid_file(writer_pid_file);
    ASSERT_GT(writer_pid, 0);
    // The parent checks that the writer step survived the child process's exit, and that it runs
    // in a separate session.
    EXPECT_FALSE(process_ended(writer_pid)) << "the step outlived the program that started it";
    EXPECT_NE(::getsid(writer_pid), ::getsid(0)) << "in a session of its own";

    // A later program finds the run still writing its log and follows it to its end.
    auto running = UnattendedLog::open(folder_, "steps.log");
    ASSERT_TRUE(running.has_value()) << running.error().message;
    // open does not mark the log as made here, so still_written asks the file lock. The run's
    // process still holds that lock exclusively, so the answer is true.
    EXPECT_TRUE(running->still_written());
    std::string followed;
    auto following = std::async(std::launch::async, [&] {
        return follow_unattended_log(*running, [&](std::string_view text) { followed += text; });
    });
    // Creating the go file only after the first line is in the log keeps the writer mid-step while
    // the following starts. The follow reads from offset 0, so it also gets what came before it
    // started.
    ASSERT_TRUE(test_buses::wait_until([&] { return log_text() == "writing: 40%\n"; }));
    std::ofstream(go).put('\n');
    const auto ended = following.get();
    ASSERT_TRUE(ended.has_value()) << ended.error().message;
    EXPECT_TRUE(std::filesystem::exists(done)) << "the follow ended with the run";
    EXPECT_EQ(followed, "writing: 40%\nwritten\nafter\n");
    EXPECT_EQ(log_text(), followed);
    // Once the last step ends the lock is released, which is both why the follow returned and why
    // still_written is now false.
    EXPECT_FALSE(running->still_written());
}

// A run's log is made fresh in its folder: never a file that was there, never through a link, never a FIFO waited on;
// and a log another run still writes is not taken over. What stood there is left as it was.
TEST_F(UnattendedTest, ALogIsMadeFreshAndNeverThroughWhatStandsInItsPlace)
{
    const auto elsewhere = path("someone-else.log");
    std::ofstream(elsewhere) << "their words\n";
    std::filesystem::create_symlink(elsewhere, path("linked.log"));
    ASSERT_EQ(::mkfifo(path("fifo.log").c_str(), 0600), 0);
    std::ofstream(path("there.log")) << "old\n";
    // create uses O_EXCL and O_NOFOLLOW, so the link, the FIFO and the existing file all fail at
    // openat. The name containing "/" is refused before any open.
    for (const std::string name : {"linked.log", "fifo.log", "there.log", "../escape.log"}) {
        const auto made = UnattendedLog::create(folder_, name);
        ASSERT_FALSE(made.has_value()) << name;
        EXPECT_EQ(made.error().kind, ErrorKind::Io) << name;
        EXPECT_THAT(made.error().message, ::testing::StartsWith("could not make the log " + name + ": ")) << name;
    }
    EXPECT_EQ(log_text_of(elsewhere), "their words\n");
    EXPECT_EQ(log_text_of(path("there.log")), "old\n");
    EXPECT_TRUE(std::filesystem::is_symlink(path("linked.log")));
    EXPECT_TRUE(std::filesystem::is_fifo(path("fifo.log")));
    // Reading one: never through the link, never waiting on the FIFO.
    for (const std::string name : {"linked.log", "fifo.log"}) {
        // open uses O_NOFOLLOW against the link. O_NONBLOCK lets the FIFO open without waiting,
        // and it is then refused as not a regular file.
        EXPECT_FALSE(UnattendedLog::open(folder_, name).has_value()) << name;
    }

    // A log held by this program's run is refused to a second run; the same file opened anew is not writable.
    const auto held = log();
    const auto reader = UnattendedLog::open(folder_, "steps.log");
    ASSERT_TRUE(reader.has_value());
    EXPECT_TRUE(reader->still_written());
    const auto step = script("step", "echo ran");
    // The second open is read-only, so run_unattended refuses it as InvalidCommand when it checks
    // the access mode, before it tries the lock.
    const auto refused =
        run_unattended({.steps = {{.program = step}},
                        .log = std::make_shared<const UnattendedLog>(*UnattendedLog::open(folder_, "steps.log"))});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidCommand);
    EXPECT_FALSE(run_unattended({.steps = {{.program = step}}}).has_value()) << "no log";
    // No refused run wrote anything, so the held log is still empty.
    EXPECT_EQ(log_text(), "");
}

}  // namespace
}  // namespace cmd_runner
