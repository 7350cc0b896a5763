/*
 * Implements a Runner that starts no process. Every entry point passes its command through
 * answer(), which records a copy in calls_ under the mutex and returns the handler's Result, or
 * exit status 0 with empty output when no handler is set. spawn_prepared wraps that answer in an
 * already finished handle. follow cuts its standard output into messages on the calling thread
 * before on_end runs. run_unattended answers step by step until one step does not go on.
 * set_handler and calls share the mutex with answer, so handlers can be swapped and calls read
 * from other threads.
 */
#include "cmd_runner/testing/fake_runner.hpp"

#include "vorn_try/vorn_try.hpp"

#include <algorithm>
#include <utility>

namespace cmd_runner::testing {

FakeRunner::FakeRunner(Handler handler) : handler_(std::move(handler)) {}

Result FakeRunner::answer(const Command& command)
{
    // A copy taken under the lock, so a set_handler on another thread cannot replace the function
    // while it runs.
    Handler handler;
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(command);
        handler = handler_;
    }
    // The handler runs unlocked, so it may itself look at calls() or run commands.
    return handler ? handler(command) : exited(0);
}

Result FakeRunner::run(const Command& command) { return answer(command); }

std::expected<AsyncCommand, Error> FakeRunner::spawn_prepared(Command command)
{
    return AsyncCommand::finished(answer(command));
}

std::expected<std::unique_ptr<FollowedCommand>, Error> FakeRunner::follow(FollowCommand command)
{
    Result result = answer(Command{.program = command.program, .args = command.args, .env = command.env});
    if (result) {
        std::string_view output = result->stdout_bytes;
        std::string begun;
        while (!output.empty()) {
            const std::optional<std::size_t> end = command.message_end(output);
            // An end past the remaining bytes is capped at them. Without an end, the rest is taken
            // whole and, since no message is delivered, stays in begun as the leftover that
            // becomes stdout_bytes. For example, "[1]\n[2] [3" gives "[1]", then "\n[2]", with "
            // [3" left over.
            const std::size_t take = end ? std::min(*end, output.size()) : output.size();
            begun.append(output.substr(0, take));
            output.remove_prefix(take);
            if (end && command.on_message) {
                command.on_message(std::exchange(begun, {}));
            }
        }
        result->stdout_bytes = std::move(begun);
    }
    if (command.on_end) {
        command.on_end(result);
    }
    return std::make_unique<FollowedCommand>();
}

std::expected<std::vector<ExitStatus>, Error> FakeRunner::run_unattended(const UnattendedCommand& command)
{
    std::vector<ExitStatus> statuses;
    for (std::size_t i = 0; i < command.steps.size(); ++i) {
        VORN_TRY(const auto result, answer(command.steps[i]));
        if (command.on_output) {
            command.on_output(i, result.stdout_bytes + result.stderr_bytes);
        }
        statuses.push_back(result.status);
        if (command.on_step_end) {
            command.on_step_end(i, result.status);
        }
        // The stopping step is still reported and its status kept; a status without a code, or
        // with a code not listed in go_on_codes, ends the loop.
        if (!result.status.code ||
            std::ranges::find(command.go_on_codes, *result.status.code) == command.go_on_codes.end()) {
            break;
        }
    }
    return statuses;
}

void FakeRunner::set_handler(Handler handler)
{
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<Command> FakeRunner::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

Result FakeRunner::exited(int code, std::string stdout_bytes, std::string stderr_bytes)
{
    return Output{.stdout_bytes = std::move(stdout_bytes),
                  .stderr_bytes = std::move(stderr_bytes),
                  .status = ExitStatus{.code = code}};
}

Result FakeRunner::failed(ErrorKind kind, std::string message)
{
    return std::unexpected(Error{.kind = kind, .message = std::move(message)});
}

}  // namespace cmd_runner::testing
