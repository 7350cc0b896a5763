#pragma once
// Test support (header only): the real runner, noting each command it is asked to run, for a test that must know what
// was asked even of a tool that its time limit stopped before the tool could record its own call.
//
//   auto asked = std::make_shared<cmd_runner::testing::NotingRunner>();
//   ... the backend runs its tools through `asked` ...
//   EXPECT_EQ(asked->programs(), std::vector<std::string>{"busctl"});

#include "cmd_runner/cmd_runner.hpp"

#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cmd_runner::testing {

class NotingRunner final : public Runner {
public:
    Result run(const Command& command) override
    {
        note(command);
        return cmd_runner::run(command);
    }
    std::expected<AsyncCommand, Error> spawn_prepared(Command command) override
    {
        note(command);
        return cmd_runner::spawn_prepared(std::move(command));
    }

    // The command lines asked for, in order: the program, then its arguments.
    [[nodiscard]] std::vector<std::vector<std::string>> command_lines() const
    {
        const std::lock_guard lock(mutex_);
        return command_lines_;
    }
    // The programs asked for, in order.
    [[nodiscard]] std::vector<std::string> programs() const
    {
        std::vector<std::string> programs;
        for (const std::vector<std::string>& line : command_lines()) {
            programs.push_back(line.front());
        }
        return programs;
    }

private:
    void note(const Command& command)
    {
        std::vector<std::string> line{command.program};
        line.insert(line.end(), command.args.begin(), command.args.end());
        const std::lock_guard lock(mutex_);
        command_lines_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> command_lines_;
};

}  // namespace cmd_runner::testing
