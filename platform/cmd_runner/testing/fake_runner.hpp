#pragma once
// A Runner for the tests of system backends (test support: linked by tests only): it records every command and
// answers from a handler, without starting anything.
//
//   using cmd_runner::testing::FakeRunner;
//   auto runner = std::make_shared<FakeRunner>([](const cmd_runner::Command& c) {
//       if (c.args == std::vector<std::string>{"-t", "-f", "WIFI", "radio"}) return FakeRunner::exited(0, "enabled\n");
//       return FakeRunner::exited(10, "", "Error: unknown\n");
//   });
//   NmcliWifi backend(runner);
//   ...
//   EXPECT_EQ(runner->calls().at(0).program, "nmcli");

#include "cmd_runner/cmd_runner.hpp"

#include <functional>
#include <mutex>
#include <vector>

namespace cmd_runner::testing {

class FakeRunner final : public Runner {
public:
    using Handler = std::function<Result(const Command&)>;

    // Without a handler every command exits with status 0 and no output.
    explicit FakeRunner(Handler handler = {});

    Result run(const Command& command) override;
    // Records the command and returns a handle that has already finished with the handler's answer.
    std::expected<AsyncCommand, Error> spawn_prepared(Command command) override;
    // Records the command (as a Command with its program, arguments and variables) and plays the handler's answer
    // before it returns, on the calling thread: the standard output of an Output message by message, then on_end
    // with the answer (what ended no message in stdout_bytes). The handle it returns does nothing.
    std::expected<std::unique_ptr<FollowedCommand>, Error> follow(FollowCommand command) override;

    // Records each step and plays the handler's answer as its end, on the calling thread: its standard output and
    // error as the step's output, then its status; the steps after one that does not go on are not recorded. An
    // error answer is the call's.
    std::expected<std::vector<ExitStatus>, Error> run_unattended(const UnattendedCommand& command) override;
    void set_handler(Handler handler);
    // Every command received so far, in order (copies; safe while other threads run commands).
    [[nodiscard]] std::vector<Command> calls() const;

    // Answers for handlers.
    static Result exited(int code, std::string stdout_bytes = {}, std::string stderr_bytes = {});
    static Result failed(ErrorKind kind, std::string message);

private:
    Result answer(const Command& command);

    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Command> calls_;
};

}  // namespace cmd_runner::testing
