#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/test_support.hpp"

#include "test_buses/patience.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace cmd_runner {
namespace {

using ::testing::ElementsAre;
using testing::process_ended;
using testing::read_pid_file;

class UnattendedTest : public testing::ScriptDir {
protected:
    [[nodiscard]] std::string log() const { return path("steps.log").string(); }

    [[nodiscard]] std::string log_text() const
    {
        std::ifstream in(path("steps.log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(UnattendedTest, StepsRunInTurnAndTheirOutputReachesTheLogAndTheCallerStepByStep)
{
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
    EXPECT_EQ(output[0], "one\nerr-one\n");
    EXPECT_EQ(output[1], "two\nthe second\n");
    EXPECT_THAT(ended, ElementsAre(0U, 1U));
    EXPECT_EQ(log_text(), "one\nerr-one\ntwo\nthe second\n");
    EXPECT_EQ(std::filesystem::status(path("steps.log")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UnattendedTest, AStepThatDoesNotGoOnLeavesTheRestUnstartedAndAMissingProgramStartsNothing)
{
    const auto marker = path("third-ran").string();
    const auto failing = script("failing", "echo broken >&2; exit 1");
    const auto third = script("third", "touch '" + marker + "'");
    const auto statuses = run_unattended({.steps = {{.program = failing}, {.program = third}}, .log = log()});
    ASSERT_TRUE(statuses.has_value()) << statuses.error().message;
    EXPECT_THAT(*statuses, ElementsAre(ExitStatus{.code = 1}));
    EXPECT_FALSE(std::filesystem::exists(marker));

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
    const auto steps_log = log();
    const auto writer_pid_file = path("writer.pid");
    EXPECT_EXIT(
        {
            auto following = std::async(std::launch::async, [&] {
                return run_unattended({.steps = {{.program = writer}, {.program = after}}, .log = steps_log});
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
    EXPECT_FALSE(process_ended(writer_pid)) << "the step outlived the program that started it";
    EXPECT_NE(::getsid(writer_pid), ::getsid(0)) << "in a session of its own";
    std::ofstream(go).put('\n');
    ASSERT_TRUE(test_buses::wait_until([&] { return std::filesystem::exists(done); }));
    ASSERT_TRUE(test_buses::wait_until([&] { return log_text().ends_with("after\n"); }));
    EXPECT_EQ(log_text(), "writing: 40%\nwritten\nafter\n");
}

}  // namespace
}  // namespace cmd_runner
