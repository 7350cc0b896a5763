/*
 * Tests FakeRunner the way a backend's tests would use it, through RadioBackend, which reads the
 * Wi-Fi power with nmcli through a shared Runner. Answers are swapped with set_handler between
 * calls, and the recorded calls are checked afterwards. Further tests check that spawn_prepared
 * gives an already finished handle that kept the command's input, and that follow delivers
 * complete messages before on_end receives the leftover output.
 */
#include "cmd_runner/testing/fake_runner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cmd_runner {
namespace {

using testing::FakeRunner;

// What a backend written against Runner looks like to its tests.
class RadioBackend {
public:
    explicit RadioBackend(std::shared_ptr<Runner> runner) : runner_(std::move(runner)) {}

    std::expected<bool, std::string> wifi_enabled()
    {
        const auto out = runner_->run({.program = "nmcli", .args = {"-t", "radio", "wifi"}, .env = {{"LC_ALL", "C"}}});
        if (!out) {
            return std::unexpected("Could not read Wi-Fi power: " + out.error().message);
        }
        if (!out->status.success()) {
            return std::unexpected("Could not read Wi-Fi power: " + failure_text(*out, "nmcli"));
        }
        return out->stdout_text() == "enabled\n";
    }

private:
    std::shared_ptr<Runner> runner_;
};

TEST(FakeRunner, RecordsCommandsAndAnswersFromItsHandler)
{
    auto runner = std::make_shared<FakeRunner>([](const Command& command) {
        return command.args.back() == "wifi" ? FakeRunner::exited(0, "enabled\n") : FakeRunner::exited(1);
    });
    RadioBackend backend(runner);

    EXPECT_EQ(backend.wifi_enabled(), true);
    runner->set_handler(
        [](const Command&) { return FakeRunner::exited(8, "", "Error: NetworkManager is not running.\n"); });
    // failure_text takes the standard error cleaned and trimmed, so the line feed at the end of
    // the handler's text does not appear.
    EXPECT_EQ(backend.wifi_enabled(),
              std::unexpected(std::string("Could not read Wi-Fi power: Error: NetworkManager is not running.")));
    runner->set_handler([](const Command&) { return FakeRunner::failed(ErrorKind::NotFound, "nmcli not found"); });
    // The message of an error answer reaches the backend unchanged through its first branch.
    EXPECT_EQ(backend.wifi_enabled(), std::unexpected(std::string("Could not read Wi-Fi power: nmcli not found")));

    const auto calls = runner->calls();
    // Three calls, because answer records a command before asking the handler, including the one
    // answered with an error.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].program, "nmcli");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-t", "radio", "wifi"}));
    ASSERT_EQ(calls[0].env.size(), 1u);
    EXPECT_EQ(calls[0].env[0].name, "LC_ALL");
}

TEST(FakeRunner, SpawnedCommandsAreFinishedAtOnce)
{
    // With no handler, every command exits with status 0 and no output.
    FakeRunner runner;
    auto command =
        runner.spawn_prepared({.program = "pkexec", .args = {"/usr/libexec/helper", "apply"}, .input = "{}"});
    ASSERT_TRUE(command.has_value());
    // The handle finished before spawn_prepared returned, so try_wait gives the answer at once.
    const auto result = command->try_wait();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE((*result)->status.success());
    EXPECT_EQ(runner.calls().at(0).input, "{}");
}

TEST(FakeRunner, AFollowedCommandPlaysItsAnswerMessageByMessageThenItsEnd)
{
    FakeRunner runner([](const Command&) { return FakeRunner::exited(1, "[1]\n[2] [3", "gone\n"); });
    std::vector<std::string> messages;
    std::optional<Result> end;
    auto followed = runner.follow({.program = "pw-dump",
                                   .args = {"--monitor"},
                                   .message_end = json_messages(),
                                   .on_message = [&](std::string_view m) { messages.emplace_back(m); },
                                   .on_end = [&](const Result& r) { end = r; }});
    ASSERT_TRUE(followed.has_value());
    // json_messages ends the first message after "[1]" and the next after "\n[2]", so the line
    // feed goes with the second.
    EXPECT_EQ(messages, (std::vector<std::string>{"[1]", "\n[2]"}));
    ASSERT_TRUE(end.has_value() && end->has_value());
    // " [3" ended no message, so it is left in stdout_bytes.
    EXPECT_EQ((*end)->stdout_bytes, " [3");
    EXPECT_EQ((*end)->stderr_bytes, "gone\n");
    EXPECT_EQ(runner.calls().at(0).args, std::vector<std::string>{"--monitor"});
}

}  // namespace
}  // namespace cmd_runner
