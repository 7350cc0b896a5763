/*
 * Tests the command runner end to end with real child processes. Shell scripts written into a
 * scratch folder drive run(), spawn_prepared(), follow() and launch_detached(). The tests check
 * output, exit status and error kind and message, and check that no process or descriptor outlives
 * its call. Scripts report pids through files written by write_pid; a test reads such a file to
 * learn the pid and to know that the script has reached that line. Tests of the program's end run
 * in a death-test child process, since end_all_commands() and being killed cannot be undone.
 */
#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/process.hpp"
#include "cmd_runner/test_support.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

namespace cmd_runner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::process_ends_within;
using testing::read_pid_file;
using testing::write_pid;

using Clock = std::chrono::steady_clock;

// Generous (only a broken runner takes this long): far below the children's own 600 s, far above any scheduling
// delay of a busy machine.
constexpr auto prompt = test_buses::patience;

// Fixture that provides the scratch folder dir_, plus script() to write an executable script and
// path() to name a file in the folder.
class RunTest : public testing::ScriptDir {};

// Splits text at each NUL and drops anything after the last one. For example, "a\0\0b" gives {"a",
// ""}, because "b" has no terminator. The scripts end every argument with a NUL, so an empty
// argument still appears as an empty part.
std::vector<std::string> split_nul(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

// Each argument is something a shell would split, quote, expand, glob or run. The script prints
// them NUL-terminated, so the comparison is exact. The program path itself contains a blank.
TEST_F(RunTest, ArgumentsReachTheChildUnchangedWithoutAShell)
{
    const std::vector<std::string> args = {
        "two words", "'single quoted'", "\"double quoted\"",  "$HOME", "${PATH}",
        "a;b",       "; touch pwned",   "line one\nline two", "",      "*",
        "`id`",      "$(touch pwned)",  "back\\slash",        "-n",    "--",
        "ünïcödé ✓", " padded ",        "a|b&c>d<e",
    };
    // A program path with a blank in it is a path, not two words either.
    const std::string echo_args = script("dir with space/echo args", R"(for a in "$@"; do printf '%s\0' "$a"; done)");

    const auto out = run({.program = echo_args, .args = args});

    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(split_nul(out->stdout_bytes), args);
    // The marker "pwned" must appear neither in the scratch folder nor in the current directory,
    // which shows that no argument was run as a command.
    EXPECT_FALSE(std::filesystem::exists(path("pwned")));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(RunTest, ProgramNamesAreLookedUpInPath)
{
    const auto out = run({.program = "printf", .args = {"%s-%s", "a", "b"}});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, "a-b");
}

// Covers a zero and a non-zero exit code, and death by SIGKILL and SIGTERM, where the script kills
// its own shell ($$). For each case the describe() text and both streams are checked, including
// output printed before the kill.
TEST_F(RunTest, ExitStatusAndBothStreamsAreReported)
{
    struct Case {
        std::string body;
        ExitStatus status;
        std::string out;
        std::string err;
        std::string described;
    };
    const std::vector<Case> cases = {
        {"echo fine", {.code = 0}, "fine\n", "", "exit status 0"},
        {"echo partial; echo 'Error: no such device' >&2; exit 10",
         {.code = 10},
         "partial\n",
         "Error: no such device\n",
         "exit status 10"},
        {"printf 'x'; kill -KILL $$", {.signal = SIGKILL}, "x", "", "terminated by signal 9 (SIGKILL)"},
        {"kill -TERM $$", {.signal = SIGTERM}, "", "", "terminated by signal 15 (SIGTERM)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.body);
        const auto out = run({.program = script("case" + std::to_string(i), c.body)});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        EXPECT_EQ(out->status, c.status);
        // success() holds only for code 0. A signal death has no code, and comparing an empty code
        // with 0 gives false.
        EXPECT_EQ(out->status.success(), c.status.code == 0);
        EXPECT_EQ(out->status.describe(), c.described);
        EXPECT_EQ(out->stdout_bytes, c.out);
        EXPECT_EQ(out->stderr_bytes, c.err);
    }
}

// cat writes back as it reads, so a runner that wrote all of its input before reading would stall
// with both pipes full. NUL and 0xff bytes in every line check that the data passes as raw bytes.
TEST_F(RunTest, StandardInputCarriesTheGivenBytes)
{
    // More than a pipe holds, echoed back while it is written: the loop must read and write at once.
    std::string input;
    for (int i = 0; input.size() < 700 * 1024; ++i) {
        input += "line " + std::to_string(i) + '\0' + "\xff\n";
    }
    const auto out = run({.program = "cat", .input = input});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(out->stdout_bytes.size(), input.size());
    EXPECT_TRUE(out->stdout_bytes == input);
}

// /proc/$$/cmdline holds the script's own argument vector. The first printed line must not contain
// the secret, while the line echoed from `read` shows that the secret did arrive on standard
// input.
TEST_F(RunTest, InputIsOnlyEverInStandardInput)
{
    // A secret handed over as input is not visible in the child's command line.
    const std::string secret = "correct horse battery staple";
    const auto out = run({.program = script("show", "read -r line; cat /proc/$$/cmdline; echo; echo \"$line\""),
                          .args = {"--ask"},
                          .input = secret + "\n"});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const auto lines = out->stdout_text();
    EXPECT_THAT(lines.substr(0, lines.find('\n')), Not(HasSubstr(secret)));
    EXPECT_THAT(lines, HasSubstr("\n" + secret + "\n"));
}

// With no input given, `read` gets end of file at once, so the script prints "eof" instead of
// waiting out its 30 s limit.
TEST_F(RunTest, WithoutInputTheChildReadsEndOfFile)
{
    // A program that asks a question must not sit waiting for an answer until its time is up.
    const auto started = Clock::now();
    const auto out = run({.program = script("ask", "if read -r answer; then echo \"got $answer\"; else echo eof; fi"),
                          .time_limit = 30s});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, "eof\n");
    EXPECT_LT(Clock::now() - started, prompt);
}

// 4 MiB is far more than a pipe holds, so much of the input is still unwritten when the script
// exits and its read end closes. The run must still report the output and exit status 0.
TEST_F(RunTest, InputTheChildDoesNotReadIsDropped)
{
    // The child exits without reading; writing the rest must neither raise SIGPIPE here nor fail the run.
    const auto out = run({.program = script("ignore", "echo done"), .input = std::string(4 * 1024 * 1024, 'x')});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, "done\n");
    EXPECT_TRUE(out->status.success());
}

// The scoped environment adds two variables to this process. The command then sets LC_ALL,
// replaces one variable and adds one whose value contains a blank and a semicolon. A grep count of
// 1 shows that the replaced variable appears once, not once per value.
TEST_F(RunTest, EnvironmentVariablesAreAddedOrReplaced)
{
    const test_buses::ScopedEnvironment env({{"VORN_RUNNER_INHERITED", "kept"}, {"VORN_RUNNER_REPLACED", "old"}});
    const auto out =
        run({.program = script(
                 "env",
                 R"(printf '%s|%s|%s|%s\n' "$LC_ALL" "$VORN_RUNNER_INHERITED" "$VORN_RUNNER_REPLACED" "$VORN_RUNNER_NEW"
env | grep -c '^VORN_RUNNER_REPLACED=')"),
             .env = {{"LC_ALL", "C"}, {"VORN_RUNNER_REPLACED", "new"}, {"VORN_RUNNER_NEW", "a b;c"}}});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, "C|kept|new|a b;c\n1\n");
}

// A missing bare name and a missing absolute path both give NotFound with the same wording. An
// existing file that cannot be executed gives StartFailed, carrying the system's text for the
// failure.
TEST_F(RunTest, ProgramsThatCannotStartGiveAClearError)
{
    const std::string not_executable = (dir_ / "plain-file").string();
    // Created through ofstream with no permission change, so the file has no execute bit.
    std::ofstream(not_executable) << "echo never\n";
    struct Case {
        std::string program;
        ErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"vorn-no-such-program", ErrorKind::NotFound, "vorn-no-such-program not found"},
        {"/usr/bin/vorn-no-such-program", ErrorKind::NotFound, "/usr/bin/vorn-no-such-program not found"},
        {not_executable, ErrorKind::StartFailed, "could not start " + not_executable + ": Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const auto out = run({.program = c.program});
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind, c.kind);
        EXPECT_EQ(out.error().message, c.message);
    }
}

// Each case is one check made before any spawn: an empty program, a NUL inside an argument, a '='
// in a variable name, an empty variable name and a zero time limit. The marker file never
// appearing proves that no case ran the script.
TEST_F(RunTest, InvalidCommandsAreRefusedBeforeStarting)
{
    const std::string marker = (dir_ / "started").string();
    const std::string program = script("touch-marker", "touch '" + marker + "'");
    struct Case {
        Command command;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({Command{.program = ""}, "no program given"});
    // The three-character constructor keeps the embedded NUL, which a C string literal alone would
    // cut off.
    cases.push_back({Command{.program = program, .args = {std::string("a\0b", 3)}},
                     "an argument for " + program + " contains a NUL byte"});
    cases.push_back(
        {Command{.program = program, .env = {{"A=B", "x"}}}, "invalid environment variable for " + program});
    cases.push_back({Command{.program = program, .env = {{"", "x"}}}, "invalid environment variable for " + program});
    cases.push_back(
        {Command{.program = program, .time_limit = 0s}, "the time limit for " + program + " must be positive"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto out = run(c.command);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind, ErrorKind::InvalidCommand);
        EXPECT_EQ(out.error().message, c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The script writes its own pid and the pid of the background sleep, then blocks in a pipeline.
// The result must be TimedOut with the earlier output kept. Both processes must end, which only
// the group-wide SIGKILL after the grace can bring about.
TEST_F(RunTest, TimeLimitStopsTheChildAndEverythingItStarted)
{
    // The child ignores SIGTERM and so do its own children (the disposition is inherited): only the SIGKILL that
    // follows the grace ends them. One grandchild runs in the background, one in a pipeline.
    const auto pids = path("pids");
    const std::string body =
        "trap '' TERM\n"
        "sleep 600 &\n" +
        write_pid("\"$$ $!\"", "'" + pids.string() + "'") +
        "\n"
        "echo started\n"
        "sleep 600 | cat\n";
    const auto started = Clock::now();
    // (The limit leaves the script ample time to write its pids, even on a loaded machine.)
    const auto out = run({.program = script("stubborn", body), .time_limit = 5s});
    const auto elapsed = Clock::now() - started;

    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, ErrorKind::TimedOut);
    EXPECT_THAT(out.error().message, ::testing::EndsWith("stubborn timed out after 5 s"));
    EXPECT_EQ(out.error().stdout_bytes, "started\n");  // what came before the stop is kept
    EXPECT_LT(elapsed, prompt);

    std::ifstream in(pids);
    pid_t child = 0;
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> child >> grandchild);
    EXPECT_TRUE(process_ends_within(child, prompt));
    EXPECT_TRUE(process_ends_within(grandchild, prompt));
    // The direct child was reaped: it is no longer our child at all.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Three ways past the default cap: a single 10 MiB burst, endless output, and output split over
// both streams by a program that then keeps running. In the third case 700000 + 700000 = 1400000
// bytes passes the 1 MiB (1048576) cap only when both streams count together. In each case the
// kept bytes of both streams add up to exactly default_output_limit.
TEST_F(RunTest, OutputIsCutAtTheCap)
{
    struct Case {
        std::string name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"ten-mib", "head -c 10485760 /dev/zero"},
        {"endless", "yes"},
        {"both-streams", "head -c 700000 /dev/zero; head -c 700000 /dev/zero >&2; sleep 600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = Clock::now();
        const auto out = run({.program = script(c.name, c.body), .time_limit = 30s});
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind, ErrorKind::OutputLimit);
        EXPECT_THAT(out.error().message, ::testing::EndsWith(c.name + " printed more than 1 MiB of output"));
        EXPECT_EQ(out.error().stdout_bytes.size() + out.error().stderr_bytes.size(), default_output_limit);
        EXPECT_LT(Clock::now() - started, prompt);
    }
}

// The cap counts both streams. 4096 + 1024 = 5120 = 5 * 1024 is exactly at the cap and comes back
// complete. 5121 bytes on one stream is one byte over, so it is cut to 5120 and reported in
// describe_size's "5 KiB" form.
TEST_F(RunTest, OutputExactlyAtTheCapIsComplete)
{
    const auto out = run(
        {.program = script("exact", "head -c 4096 /dev/zero; head -c 1024 /dev/zero >&2"), .output_limit = 5 * 1024});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->stdout_bytes.size(), 4096u);
    EXPECT_EQ(out->stderr_bytes.size(), 1024u);

    const std::string one_more = script("over", "head -c 5121 /dev/zero");
    const auto over = run({.program = one_more, .output_limit = 5 * 1024});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, one_more + " printed more than 5 KiB of output");
    EXPECT_EQ(over.error().stdout_bytes.size(), 5u * 1024);
}

// A tool that ends at once and leaves a child of its own behind, in its group: the call answers at once with what the
// tool said and how it ended, and then the child is stopped too, whether it holds the tool's output or not, and even
// when it shrugs off SIGTERM. Started with run() and with spawn_prepared().
TEST_F(RunTest, WhatAToolLeavesInItsGroupIsStoppedOnceTheCallHasAnswered)
{
    // The cases vary three things: whether the left child keeps the tool's output pipes open,
    // whether it ignores SIGTERM, and how the tool ends (code 0, code 3 or SIGKILL). The answer
    // must match the tool alone in every case.
    struct Case {
        std::string name;
        std::string child;  // a shell line starting the child in the background
        std::string tool;  // what the tool does after starting it
        ExitStatus status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"holds-output", "sleep 600 &", "echo started", {.code = 0}, "started\n", ""},
        {"holds-output-ignores-term", "(trap '' TERM; exec sleep 600) &", "echo started", {.code = 0}, "started\n", ""},
        {"lets-go-of-output-ignores-term",
         "(trap '' TERM; exec sleep 600) >/dev/null 2>&1 &",
         "echo started",
         {.code = 0},
         "started\n",
         ""},
        {"failing-tool",
         "(trap '' TERM; exec sleep 600) &",
         "echo 'Error: no adapter' >&2; exit 3",
         {.code = 3},
         "",
         "Error: no adapter\n"},
        {"killed-tool", "(trap '' TERM; exec sleep 600) &", "printf x; kill -KILL $$", {.signal = SIGKILL}, "x", ""},
    };
    // Both entry points must behave alike. The spawn_prepared way waits for its handle at once.
    const std::vector<std::pair<std::string, std::function<Result(const Command&)>>> ways = {
        {"run", [](const Command& command) { return run(command); }},
        {"spawn_prepared",
         [](const Command& command) -> Result {
             auto pending = spawn_prepared(command);
             if (!pending) {
                 return std::unexpected(pending.error());
             }
             return pending->wait();
         }},
    };
    for (const auto& [way, call] : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(way + " " + c.name);
            const auto pid_file = path(way + "-" + c.name + ".pid");
            const std::string tool = script(
                way + "-" + c.name, c.child + "\n" + write_pid("$!", "'" + pid_file.string() + "'") + "\n" + c.tool);
            const auto started = Clock::now();
            // The pid file is written right after the background start, so the child's pid is
            // known even when the call returns early.
            const Result out = call({.program = tool, .time_limit = 60s});
            const auto elapsed = Clock::now() - started;
            const pid_t child = read_pid_file(pid_file);

            ASSERT_TRUE(out.has_value()) << out.error().message;
            EXPECT_EQ(out->status, c.status);
            EXPECT_EQ(out->stdout_bytes, c.out);
            EXPECT_EQ(out->stderr_bytes, c.err);
            EXPECT_LT(elapsed, prompt) << "the child must not hold up the answer";
            ASSERT_GT(child, 0);
            EXPECT_TRUE(process_ends_within(child, prompt))
                << "what the tool left in its group must not outlive the call";
            // Kills a child that the runner failed to stop, so that it cannot disturb the cases
            // that follow.
            if (!testing::process_ended(child)) {
                kill(child, SIGKILL);
            }
        }
    }
    // The tools themselves are reaped once their groups have been stopped.
    EXPECT_TRUE(wait_until_idle(prompt));
    // waitpid(-1) returning -1 shows that no child of this process is left unreaped, including the
    // tools, which stay zombies until their groups have been stopped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The stopper thread requests the stop only after the pid file appears, so the stop reaches a
// child that is already sleeping rather than one not yet started.
TEST_F(RunTest, AStopRequestCancelsTheRun)
{
    const auto pids = path("pid");
    std::stop_source stop;
    std::jthread stopper([&] {
        read_pid_file(pids);
        stop.request_stop();
    });
    const auto started = Clock::now();
    const auto out = run({.program = script("waits", write_pid("$$", "'" + pids.string() + "'") + "\nsleep 600"),
                          .time_limit = 60s,
                          .stop = stop.get_token()});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, ErrorKind::Cancelled);
    EXPECT_LT(Clock::now() - started, prompt);
    EXPECT_TRUE(process_ends_within(read_pid_file(pids), prompt));

    // Already stopped: nothing starts.
    const std::string marker = (dir_ / "ran").string();
    // The same source, now already stopped: run() answers Cancelled before spawning, and the
    // marker never appears.
    const auto never = run({.program = script("marker", "touch '" + marker + "'"), .stop = stop.get_token()});
    ASSERT_FALSE(never.has_value());
    EXPECT_EQ(never.error().kind, ErrorKind::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The worker sets a StopScope from the owner's token. Neither command carries a token of its own,
// yet both are cancelled when the owner stops, because run() and spawn_prepared() read the
// thread's scope. spawn_prepared copies the token into its worker thread, so the spawned command
// is cancelled even though it runs elsewhere.
TEST_F(RunTest, AStopScopeCallsOffWhatItsThreadRunsAndStarts)
{
    // A worker deep inside a backend runs a command that knows nothing of the owner's token, and starts another.
    const auto run_pid = path("run-pid");
    const auto spawn_pid = path("spawn-pid");
    std::stop_source owner;
    std::optional<Result> ran;
    std::optional<Result> spawned;
    std::thread worker([&, token = owner.get_token()] {
        const StopScope scope(token);
        auto pending = spawn_prepared(
            {.program = script("spawned", write_pid("$$", "'" + spawn_pid.string() + "'") + "\nsleep 600"),
             .time_limit = 60s});
        ran = run({.program = script("hangs", write_pid("$$", "'" + run_pid.string() + "'") + "\nsleep 600"),
                   .time_limit = 60s});
        if (pending) {
            spawned = pending->wait();
        }
    });
    // Both pids are read before the stop, so both commands are certain to be running when the
    // owner stops.
    const pid_t run_child = read_pid_file(run_pid);
    const pid_t spawn_child = read_pid_file(spawn_pid);
    owner.request_stop();
    worker.join();
    ASSERT_TRUE(ran && spawned);
    ASSERT_FALSE(ran->has_value());
    EXPECT_EQ(ran->error().kind, ErrorKind::Cancelled);
    ASSERT_FALSE(spawned->has_value());
    EXPECT_EQ(spawned->error().kind, ErrorKind::Cancelled);
    EXPECT_TRUE(process_ends_within(run_child, prompt));
    EXPECT_TRUE(process_ends_within(spawn_child, prompt));

    // Within a stopped scope nothing starts; outside every scope the thread runs as before.
    const std::string marker = (dir_ / "ran").string();
    {
        const StopScope scope(owner.get_token());
        const auto never = run({.program = script("marker", "touch '" + marker + "'")});
        ASSERT_FALSE(never.has_value());
        EXPECT_EQ(never.error().kind, ErrorKind::Cancelled);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Once the scope ends, the thread's token is the default again, which can never be stopped, so
    // runs go through as usual.
    EXPECT_FALSE(StopScope::current().stop_possible());
    EXPECT_TRUE(run({.program = script("marker2", "touch '" + marker + "'")}).has_value());
}

// A descriptor opened with plain open() survives exec unless the runner keeps it out. The child's
// listing must not show it. The child's standard input must be /dev/null when no input is given.
TEST_F(RunTest, NoDescriptorLeaksIntoTheChildOrStaysOpenHere)
{
    // A descriptor opened without O_CLOEXEC (as a careless library might) must not reach the child.
    const auto marker = path("leak-marker");
    std::ofstream(marker) << "x";
    const int careless = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(careless, 0);
    const std::string lister = script("fds", "ls -l /proc/$$/fd/");

    // The count of this process's descriptors must be the same after runs that end every way:
    // normally, timed out, over the cap, not found and cancelled before the start.
    const std::size_t before = testing::open_descriptor_count();
    const auto out = run({.program = lister});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_THAT(out->stdout_text(), Not(HasSubstr("leak-marker")));
    EXPECT_THAT(out->stdout_text(), HasSubstr("0 -> /dev/null"));
    // Every way a run ends gives back its descriptors.
    (void)run({.program = "cat", .input = "x"});
    (void)run({.program = script("slow", "sleep 600"), .time_limit = 200ms});
    (void)run({.program = "yes", .output_limit = 1024});
    (void)run({.program = "vorn-no-such-program"});
    std::stop_source stop;
    stop.request_stop();
    (void)run({.program = "true", .stop = stop.get_token()});
    EXPECT_EQ(testing::open_descriptor_count(), before);
    ::close(careless);
}

// 16 threads make 8 runs each, and thread 0's first run times out at 300 ms while the others go
// on. Every other run echoes its own word on both streams and exits with (t + r) % 3. For example,
// t = 4, r = 2 gives word "t4r2" and code 0, so any mix-up between concurrent runs shows as a
// wrong word or code.
TEST_F(RunTest, ManyThreadsRunCommandsAtOnce)
{
    const std::string echo = script("echo", R"(printf '%s' "$1"; printf '%s' "$1" >&2; exit "$2")");
    const std::string slow = script("slow", "sleep 600");
    constexpr int threads = 16;
    constexpr int runs = 8;
    // Each thread writes only its own slot, so the vector needs no lock.
    std::vector<std::string> failures(threads);
    {
        // The jthreads join when this block ends, before the failures are read.
        std::vector<std::jthread> workers;
        workers.reserve(threads);
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int r = 0; r < runs; ++r) {
                    if (t == 0 && r == 0) {
                        // One run hits its time limit while the others go on.
                        const auto timed_out = run({.program = slow, .time_limit = 300ms});
                        // A success, or any error kind other than TimedOut, counts as a failure.
                        if (timed_out || timed_out.error().kind != ErrorKind::TimedOut) {
                            failures[t] += "slow run did not time out; ";
                        }
                        continue;
                    }
                    const std::string word = fmt::format("t{}r{}", t, r);
                    const int code = (t + r) % 3;
                    const auto out = run({.program = echo, .args = {word, std::to_string(code)}, .input = word});
                    if (!out || out->stdout_bytes != word || out->stderr_bytes != word || out->status.code != code) {
                        failures[t] += word + " ";
                    }
                }
            });
        }
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
    // Nothing is left for us to reap once the ended tools' groups have had their grace.
    EXPECT_TRUE(wait_until_idle(prompt));
    // After the graces of the ended tools' groups have passed, no child of this process is left to
    // reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// Starts a ChildProcess directly and throws while it still runs. The destructor, run during
// unwinding, must stop the group and reap the child: the child then gives ECHILD, and the
// background grandchild ends too.
TEST_F(RunTest, AnExceptionNeverLeavesAChildBehind)
{
    const auto pids = path("pids");
    pid_t child_pid = -1;
    try {
        auto child = detail::ChildProcess::start(
            {.program =
                 script("busy", "sleep 600 &\n" + write_pid("\"$$ $!\"", "'" + pids.string() + "'") + "\nsleep 600")});
        ASSERT_TRUE(child.has_value()) << child.error().message;
        child_pid = child->pid();
        // Reading the pid file first makes sure the grandchild exists before the throw.
        read_pid_file(pids);
        throw std::runtime_error("the caller failed halfway");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the caller failed halfway");
    }
    std::ifstream in(pids);
    pid_t child = 0;
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> child >> grandchild);
    EXPECT_EQ(child, child_pid);
    EXPECT_EQ(waitpid(child_pid, nullptr, WNOHANG), -1);  // already reaped
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(process_ends_within(grandchild, prompt));
}

// ---- Commands that run while the caller goes on ------------------------------------------------------------------

class SpawnTest : public testing::ScriptDir {};

// The script loops until the "go" file appears, so try_wait is certain to find the command still
// running. Afterwards the stored answer stays, and a second try_wait returns the same output.
TEST_F(SpawnTest, TryWaitAnswersRunningThenTheResult)
{
    const auto go = path("go");
    auto command =
        spawn_prepared({.program = script("gate", "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\ncat"),
                        .input = R"({"role":"always-on","workspace_ids":[1,2]})",
                        .time_limit = 60s});
    ASSERT_TRUE(command.has_value()) << command.error().message;

    EXPECT_FALSE(command->try_wait().has_value());
    std::ofstream(go) << "";
    const Result result = command->wait();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->stdout_bytes, R"({"role":"always-on","workspace_ids":[1,2]})");
    // The answer stays available.
    const auto again = command->try_wait();
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ((*again)->stdout_bytes, result->stdout_bytes);
}

// Nothing calls wait or try_wait until the process has ended: the 5 s limit is kept by the worker
// thread alone.
TEST_F(SpawnTest, TheTimeLimitHoldsWithoutAnyoneAsking)
{
    const auto pids = path("pid");
    auto command = spawn_prepared(
        {.program = script("slow", write_pid("$$", "'" + pids.string() + "'") + "\nsleep 600"), .time_limit = 5s});
    ASSERT_TRUE(command.has_value()) << command.error().message;
    // Nobody polls: the process still ends at its limit.
    EXPECT_TRUE(process_ends_within(read_pid_file(pids), prompt));
    const Result result = command->wait();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::TimedOut);
}

// Leaving the block destroys the handle. RunningCommand's destructor requests a stop, and the
// worker stops the whole group, grandchild included.
TEST_F(SpawnTest, DroppingARunningHandleStopsTheCommand)
{
    const auto pids = path("pids");
    {
        auto command = spawn_prepared(
            {.program =
                 script("busy", "sleep 600 &\n" + write_pid("\"$$ $!\"", "'" + pids.string() + "'") + "\nsleep 600"),
             .time_limit = 600s});
        ASSERT_TRUE(command.has_value()) << command.error().message;
        read_pid_file(pids);
    }
    std::ifstream in(pids);
    pid_t child = 0;
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> child >> grandchild);
    EXPECT_TRUE(process_ends_within(child, prompt));
    EXPECT_TRUE(process_ends_within(grandchild, prompt));
}

// Output given to on_stdout is passed on in pieces while the script runs and is not collected, so
// stdout_bytes stays empty. stderr has no callback and is collected as usual.
TEST_F(SpawnTest, StreamedOutputArrivesWhileTheCommandRunsAndIsNotCollected)
{
    const auto go = path("go");
    struct Seen {
        std::mutex mutex;
        std::string bytes;
    };
    auto seen = std::make_shared<Seen>();
    auto command = spawn_prepared({.program = script("meter", "printf 'first'\nwhile [ ! -e '" + go.string() +
                                                                  "' ]; do sleep 0.02; done\n"
                                                                  "printf ' second'\necho oops >&2"),
                                   .time_limit = 60s,
                                   .on_stdout = [seen](std::string_view chunk) {
                                       const std::lock_guard lock(seen->mutex);
                                       seen->bytes.append(chunk);
                                   }});
    ASSERT_TRUE(command.has_value()) << command.error().message;
    // The first piece is handed over before the program ends.
    const auto deadline = Clock::now() + prompt;
    // Polls under the lock for up to `prompt`. The "go" file holds the script back, so it is still
    // running when "first" arrives.
    for (;;) {
        {
            const std::lock_guard lock(seen->mutex);
            if (seen->bytes == "first") {
                break;
            }
        }
        ASSERT_LT(Clock::now(), deadline) << "no output while running";
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(command->try_wait().has_value());
    std::ofstream(go) << "";
    const Result result = command->wait();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->stdout_bytes, "");
    EXPECT_EQ(result->stderr_bytes, "oops\n");
    const std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->bytes, "first second");
}

// Only standard error is followed here. Its pieces go to on_stderr and stderr_bytes stays empty,
// while standard output is collected. The '%%' in the printf format prints a single '%'.
TEST_F(RunTest, StandardErrorCanBeFollowedWhileStandardOutputIsCollected)
{
    std::string progress;
    const Result result = run({.program = script("progress",
                                                 "printf 'Writing: 40%%\\n' >&2\necho done\n"
                                                 "printf 'Writing: 90%%\\n' >&2\nexit 3"),
                               .on_stderr = [&progress](std::string_view chunk) { progress.append(chunk); }});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(progress, "Writing: 40%\nWriting: 90%\n");
    EXPECT_EQ(result->stdout_bytes, "done\n");
    EXPECT_EQ(result->stderr_bytes, "");
    EXPECT_EQ(result->status.code, 3);
}

// `yes` writes without pause. The time limit must end the run anyway, and the streamed byte count
// passing default_output_limit shows that the cap does not apply to streamed output.
TEST_F(RunTest, AProgramThatStreamsWithoutPauseStillMeetsItsTimeLimit)
{
    std::atomic<std::size_t> received{0};
    const Result result = run({.program = "yes", .time_limit = 500ms, .on_stdout = [&received](std::string_view chunk) {
                                   received += chunk.size();
                               }});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::TimedOut);
    EXPECT_GT(received.load(), default_output_limit);  // far past the cap, which bounds collected output only
}

// PATH holds a missing folder, an empty entry (the current folder) and the scratch "bin" folder.
// Only the executable regular file is found, by name or by full path. A plain file and a folder
// with matching names are refused.
TEST_F(RunTest, ProgramsAreFoundAsRunWouldFindThem)
{
    const std::string tool = script("bin/vorn-probe-tool", "exit 0");
    std::ofstream(path("bin/vorn-plain-file")) << "not a program";
    std::filesystem::create_directories(path("bin/vorn-folder"));
    const test_buses::ScopedEnvironment env({{"PATH", "/nonexistent::" + path("bin").string()}});
    EXPECT_TRUE(program_available("vorn-probe-tool"));
    EXPECT_TRUE(program_available(tool));
    EXPECT_FALSE(program_available("vorn-plain-file"));  // not executable
    EXPECT_FALSE(program_available("vorn-folder"));
    EXPECT_FALSE(program_available("vorn-missing-tool"));
    EXPECT_FALSE(program_available(""));
    EXPECT_FALSE(program_available(path("bin/vorn-plain-file").string()));
}

// The start outcome comes back through spawn_prepared's promise, so a missing program makes the
// call itself fail rather than the later wait().
TEST_F(SpawnTest, ACommandThatCannotStartIsAnErrorAtOnce)
{
    const auto command = spawn_prepared({.program = "vorn-no-such-helper", .input = "{}"});
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(command.error().message, "vorn-no-such-helper not found");
}

// system_runner() hands out one shared instance. Its run and spawn_prepared pass straight through
// to the free functions.
TEST_F(SpawnTest, TheSystemRunnerForwardsToTheRealRunner)
{
    const std::shared_ptr<Runner> runner = system_runner();
    ASSERT_EQ(runner, system_runner());
    const auto out = runner->run({.program = "cat", .input = "hello"});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->stdout_bytes, "hello");
    auto command = runner->spawn_prepared({.program = "cat", .input = "async"});
    ASSERT_TRUE(command.has_value()) << command.error().message;
    const Result result = command->wait();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->stdout_bytes, "async");
}

// ---- Programs that live on their own -----------------------------------------------------------------------------

// A child dies with the thread that started it (its parent-death signal): a command started from a thread that ends
// at once must run on all the same, and so must a followed one.
TEST_F(SpawnTest, ACommandStartedFromAThreadThatEndsRunsToItsEnd)
{
    // The starting thread is joined before any result is awaited. Each script sleeps 0.5 s before
    // printing, so a child tied to that short-lived thread would be killed before any line
    // arrived.
    std::optional<std::expected<AsyncCommand, Error>> handle;
    std::optional<std::expected<std::unique_ptr<FollowedCommand>, Error>> monitor;
    auto lines = std::make_shared<std::atomic<int>>(0);
    std::thread([&] {
        handle = spawn_prepared({.program = script("late", "sleep 0.5\necho done"), .time_limit = 30s});
        monitor = follow({.program = script("ticks", "sleep 0.5\necho one\necho two\nexec sleep 30"),
                          .on_message = [lines](std::string_view) { lines->fetch_add(1); }});
    }).join();
    ASSERT_TRUE(handle && handle->has_value()) << (handle ? handle->error().message : "");
    const Result result = (*handle)->wait();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->stdout_bytes, "done\n");
    EXPECT_TRUE(result->status.success());
    ASSERT_TRUE(monitor && monitor->has_value()) << (monitor ? monitor->error().message : "");
    // Waits up to 10 s for the monitor's two lines.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines->load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(lines->load(), 2);
}

// Adds read_file, which returns a file's bytes unchanged, including NULs.
class LaunchTest : public testing::ScriptDir {
protected:
    static std::string read_file(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// True once the process is gone altogether within `limit`: ended and reaped (a zombie keeps its /proc entry).
bool reaped_within(pid_t pid, std::chrono::milliseconds limit)
{
    // A zombie keeps its /proc entry, so this waits until the process is reaped, not only until it
    // has ended. It checks every 10 ms.
    const auto deadline = Clock::now() + limit;
    while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Field 6 of /proc/<pid>/stat is the session id (after pid, name, state, parent and group). It
// equals the pid only for a session leader. All three standard streams must read as /dev/null, and
// the ended program must not stay a zombie.
TEST_F(LaunchTest, TheProgramGetsItsArgumentsAndASessionOfItsOwnAndIsReapedWhenItEnds)
{
    const auto out = path("out");
    // The pid file comes last, so once it is there the other answers are complete.
    const std::string tool = script(
        "dir with space/tool", "o='" + out.string() +
                                   "'\n"
                                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$o.args\"\n"
                                   "cut -d' ' -f6 /proc/$$/stat > \"$o.sid\"\n"
                                   // Read before anything is redirected, in a subshell whose own output is the pipe.
                                   "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                   "echo \"$fds\" > \"$o.fds\"\n" +
                                   write_pid("$$", "\"$o.pid\""));
    const std::vector<std::string> args = {"--profile=Office VPN", "two words", "$HOME", "; touch pwned", ""};

    const auto started = launch_detached({.program = tool, .args = args});

    ASSERT_TRUE(started.has_value()) << started.error().message;
    const pid_t pid = read_pid_file(path("out.pid"));
    EXPECT_EQ(pid, *started);
    EXPECT_EQ(split_nul(read_file(path("out.args"))), args);
    EXPECT_EQ(read_file(path("out.sid")), std::to_string(pid) + "\n") << "the program leads a session of its own";
    EXPECT_EQ(read_file(path("out.fds")), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_TRUE(reaped_within(pid, prompt)) << "the ended program must not stay a zombie";
}

// The 50 ms limit is set, yet the program is still running after 200 ms. Killed from here, it must
// still be reaped by the runner and leave no zombie.
TEST_F(LaunchTest, ReturnsWhileTheProgramRunsAndReapsItWhenItIsStoppedLater)
{
    const auto pid_file = path("pid");
    const std::string tool = script("long", write_pid("$$", "'" + pid_file.string() + "'") + "\nexec sleep 600");

    const auto started = launch_detached({.program = tool, .time_limit = 50ms});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    ASSERT_EQ(read_pid_file(pid_file), *started);

    // The command's time limit does not apply to a program that lives on its own.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(testing::process_ended(*started));
    ASSERT_EQ(kill(*started, SIGKILL), 0);
    EXPECT_TRUE(reaped_within(*started, prompt));
}

// A missing program gives the same NotFound message as run(). Input and a NUL inside an argument
// are both refused as InvalidCommand.
TEST_F(LaunchTest, AProgramThatCannotStartIsAClearError)
{
    const auto missing = launch_detached({.program = "vorn-no-such-tool"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "vorn-no-such-tool not found");

    const auto with_input = launch_detached({.program = "cat", .input = "secret"});
    ASSERT_FALSE(with_input.has_value());
    EXPECT_EQ(with_input.error().kind, ErrorKind::InvalidCommand);

    const auto nul = launch_detached({.program = "true", .args = {std::string("a\0b", 3)}});
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind, ErrorKind::InvalidCommand);
}

class EndTest : public testing::ScriptDir {};

// The end of the program: whatever still runs is stopped, whoever still waits is waited for, the user's own programs
// stay. Run in a child process of its own, since there is no way back from it.
TEST_F(EndTest, EveryCommandStillRunningIsStoppedAndWaitedForAndNothingStartsAfterwards)
{
    // The threadsafe style runs the death-test child as a fresh run of the test binary instead of
    // forking a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Inside the child: sets up each kind of work, then calls end_all_commands and checks each
    // outcome with its own exit code, so a failure shows which part went wrong. The kinds are a
    // detached thread running a tool that ignores SIGTERM, a dropped spawn handle, a followed
    // monitor, an ended tool's leftover still in its grace, and a launched program.
    const auto ended = [&] {
        const auto launched_pid = path("launched-pid");
        const auto worker_pid = path("worker-pid");
        const auto dropped_pid = path("dropped-pid");
        // A tool that shrugs off SIGTERM, waited for by a thread left to finish on its own.
        const std::string stubborn =
            script("stubborn", "trap '' TERM\n" + write_pid("$$", "'" + worker_pid.string() + "'") + "\nsleep 600");
        // BackgroundWork counts this thread as background work, so end_all_commands waits for the
        // thread as well as for its child.
        std::thread([mark = BackgroundWork(), stubborn] {
            (void)run({.program = stubborn, .time_limit = 60s});
        }).detach();
        // A tool whose handle is dropped once it runs: stopped and reaped in the background.
        auto handle = spawn_prepared(
            {.program = script("dropped", write_pid("$$", "'" + dropped_pid.string() + "'") + "\nexec sleep 600"),
             .time_limit = 60s});
        // A monitor followed until the end, whose owner never drops it: stopped, and told so.
        const auto followed_pid = path("followed-pid");
        auto told_end = std::make_shared<std::atomic<int>>(-1);
        auto followed = follow(
            {.program = script("followed", write_pid("$$", "'" + followed_pid.string() + "'") + "\nexec sleep 600"),
             .on_end = [told_end](const Result& end) {
                 told_end->store(end ? 0 : static_cast<int>(end.error().kind));
             }});
        // A tool that ended at once and left a child in its group that shrugs off SIGTERM, still in its grace.
        const auto left_pid = path("left-pid");
        const auto ended_tool = run({.program = script("leaves", "(trap '' TERM; exec sleep 600) &\n" +
                                                                     write_pid("$!", "'" + left_pid.string() + "'"))});
        // A program the user opened: not ours to stop.
        const auto launched = launch_detached(
            {.program = script("launched", write_pid("$$", "'" + launched_pid.string() + "'") + "\nexec sleep 600")});
        const pid_t worker = read_pid_file(worker_pid);
        const pid_t dropped = read_pid_file(dropped_pid);
        const pid_t left = read_pid_file(left_pid);
        // Assigning an error destroys the AsyncCommand, which requests its stop. This happens only
        // after its pid was read, so the dropped command was running.
        handle = std::unexpected(Error{});
        const pid_t monitor = read_pid_file(followed_pid);
        if (!launched || read_pid_file(launched_pid) != *launched || worker <= 0 || dropped <= 0 || !followed ||
            monitor <= 0 || !ended_tool || left <= 0) {
            std::fputs("the programs did not start\n", stderr);
            std::exit(2);
        }

        // end_all_commands returns whether everything ended within `prompt`. After it, no child of
        // ours may be running, and the followed command must have been told Cancelled.
        if (!end_all_commands(prompt)) {
            std::fputs("end_all_commands did not see everything end\n", stderr);
            std::exit(3);
        }
        if (running_children() != 0 || !testing::process_ended(worker) || !testing::process_ended(dropped) ||
            !testing::process_ended(monitor)) {
            std::fputs("a child is still running\n", stderr);
            std::exit(4);
        }
        if (!testing::process_ends_within(left, prompt)) {
            std::fputs("what an ended tool left is still running\n", stderr);
            std::exit(8);
        }
        if (told_end->load() != static_cast<int>(ErrorKind::Cancelled)) {
            std::fputs("the followed command's end was not told\n", stderr);
            std::exit(7);
        }
        if (testing::process_ended(*launched)) {
            std::fputs("the user's program was stopped\n", stderr);
            std::exit(5);
        }
        // The program-end token is now stopped, so a new run is refused as Cancelled before
        // anything starts.
        const auto later = run({.program = "true"});
        if (later || later.error().kind != ErrorKind::Cancelled) {
            std::fputs("a command started after the end\n", stderr);
            std::exit(6);
        }
        ::kill(*launched, SIGKILL);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        std::exit(0);  // a normal end: the statics go with nothing of ours still running
    };
    EXPECT_EXIT(ended(), ::testing::ExitedWithCode(0), "");
}

// The folder the test below and its child process share, named after the test's own process (the child is started
// afresh, with a scratch folder of its own).
std::filesystem::path killed_dir(pid_t test_process)
{
    // The death-test child calls this with getppid() and the test with getpid(), so both name the
    // same folder.
    return std::filesystem::temp_directory_path() / ("cmd_runner_killed-" + std::to_string(test_process));
}

// Killed, the program leaves none of its commands behind, even one that shrugs off SIGTERM: each child gets SIGKILL
// when its parent goes (whichever way it was started), while the user's own program stays.
TEST_F(EndTest, TheCommandsDieWithTheProgramWhenItIsKilled)
{
    // Each child runs as a fresh process, hence the threadsafe style here too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Four scripts that ignore SIGTERM, one for each way of starting. Raising SIGKILL gives the
    // program no chance to clean up, so only the parent-death signal can end the first three,
    // while the launched one must live on.
    const auto killed = [] {
        const std::filesystem::path dir = killed_dir(::getppid());
        std::filesystem::create_directories(dir);
        const auto stubborn = [&dir](const std::string& name) {
            const auto file = dir / name;
            std::ofstream(file) << "#!/bin/sh\ntrap '' TERM\n"
                                << write_pid("$$", "'" + (dir / (name + "-pid")).string() + "'") << "\nexec sleep 60\n";
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
            return file.string();
        };
        // This thread outlives the raise, and its run ties the child to the thread.
        std::thread([mark = BackgroundWork(), program = stubborn("run")] {
            (void)run({.program = program, .time_limit = 120s});
        }).detach();
        auto handle = spawn_prepared({.program = stubborn("spawned"), .time_limit = 120s});
        auto followed = follow({.program = stubborn("followed")});
        const auto launched = launch_detached({.program = stubborn("launched")});
        for (const char* name : {"run", "spawned", "followed", "launched"}) {
            if (read_pid_file(dir / (std::string(name) + "-pid")) <= 0) {
                std::exit(2);
            }
        }
        (void)handle;
        (void)followed;
        (void)launched;
        ::raise(SIGKILL);
    };
    // After the child is killed, the test checks the pid files it left: the three commands must
    // end within 10 s, while the launched program must still run. Whatever is still running is
    // killed afterwards.
    EXPECT_EXIT(killed(), ::testing::KilledBySignal(SIGKILL), "");
    const std::filesystem::path dir = killed_dir(::getpid());
    for (const char* name : {"run", "spawned", "followed"}) {
        const pid_t pid = read_pid_file(dir / (std::string(name) + "-pid"));
        EXPECT_TRUE(testing::process_ends_within(pid, 10s)) << name << " " << pid << " outlived the program";
        if (pid > 0 && !testing::process_ended(pid)) {
            ::kill(pid, SIGKILL);
        }
    }
    const pid_t launched = read_pid_file(dir / "launched-pid");
    // The launched program is a session of its own, apart from the killed program.
    EXPECT_FALSE(testing::process_ended(launched)) << "the user's program went with ours";
    if (launched > 0) {
        ::kill(launched, SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A program that ends with exit() without ending its commands first leaves nothing behind either: what a tool that
// ended left in its group, shrugging off SIGTERM, gets SIGKILL as the program goes, even within its grace.
TEST_F(EndTest, WhatAnEndedToolLeftDiesWithAProgramThatExits)
{
    // Run in a child process, since the test ends it with exit().
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The tool exits at once and leaves a child that ignores SIGTERM. The death-test child then
    // calls exit() while that leftover is still in its grace. The child's exit code is 0 only when
    // the tool's output came back intact.
    const auto exits = [] {
        const std::filesystem::path dir = killed_dir(::getppid());
        std::filesystem::create_directories(dir);
        const auto tool = dir / "leaves";
        std::ofstream(tool) << "#!/bin/sh\n(trap '' TERM; exec sleep 600) &\n"
                            << write_pid("$!", "'" + (dir / "left-pid").string() + "'") << "\necho started\n";
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        const auto out = run({.program = tool.string()});
        std::exit(out && out->stdout_bytes == "started\n" ? 0 : 2);
    };
    EXPECT_EXIT(exits(), ::testing::ExitedWithCode(0), "");
    // Back in the test, the leftover whose pid was written to the shared folder must end soon
    // after the child program has exited.
    const std::filesystem::path dir = killed_dir(::getpid());
    const pid_t left = read_pid_file(dir / "left-pid");
    EXPECT_TRUE(testing::process_ends_within(left, prompt)) << left << " outlived the program";
    if (left > 0 && !testing::process_ended(left)) {
        ::kill(left, SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace cmd_runner
