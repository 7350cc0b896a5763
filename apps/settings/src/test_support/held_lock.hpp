#pragma once
// A test helper (header only): another program holds a file's lock, as a second Settings window or a settings sync
// would. util-linux's flock runs in a process of its own, takes "<file>.lock" and keeps it until the object goes
// (the command is then stopped), or until `hold_for` has passed, when it lets go by itself.
//
//   test_support::HeldLock held(home.settings_file(), home.root());
//   if (!held.available()) GTEST_SKIP() << held.why();
//   ASSERT_TRUE(held.holding()) << held.why();
//   ... a save of the file now waits for the lock and then gives up ...

#include "cmd_runner/cmd_runner.hpp"
#include "test_buses/patience.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace settings::test_support {

class HeldLock {
public:
    // Takes the lock of `file` from another process for `hold_for`; `scratch` is a folder the helper may write a
    // marker into.
    HeldLock(const std::filesystem::path& file, const std::filesystem::path& scratch,
             std::chrono::seconds hold_for = std::chrono::seconds(120))
    {
        if (!cmd_runner::program_available("flock")) {
            why_ = "flock (util-linux) is not installed";
            return;
        }
        available_ = true;
        const auto held = scratch / ".lock-held";
        std::filesystem::create_directories(file.parent_path());
        auto started = cmd_runner::spawn_prepared(
            {.program = "flock",
             .args = {file.string() + ".lock", "sh", "-c",
                      "touch '" + held.string() + "'; exec sleep " + std::to_string(hold_for.count())},
             .time_limit = hold_for + std::chrono::seconds(60)});
        if (!started) {
            why_ = started.error().message;
            return;
        }
        holder_.emplace(std::move(*started));
        holding_ = test_buses::wait_until([&] { return std::filesystem::exists(held); });
        if (!holding_) {
            why_ = "flock did not take the lock";
        }
    }

    [[nodiscard]] bool available() const { return available_; }
    [[nodiscard]] bool holding() const { return holding_; }
    [[nodiscard]] const std::string& why() const { return why_; }
    // Lets the lock go (the holder is stopped).
    void release() { holder_.reset(); }

private:
    bool available_ = false;
    bool holding_ = false;
    std::string why_;
    std::optional<cmd_runner::AsyncCommand> holder_;
};

}  // namespace settings::test_support
