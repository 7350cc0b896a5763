#pragma once
// Where work left to finish on its own keeps its logs (cmd_runner::run_unattended): a folder of this user's own,
// "$XDG_STATE_HOME/vorn", holding one log per run, "<name>-<time>-<n>.log" (firmware-install, model-install), kept
// for the service's own words when something went wrong.
//
// The folder is trusted only when it is a real folder (not a link) that belongs to this user; it is made owner-only.
// Anything else is refused with a sentence, so that nothing is written into, read from or changed in another user's
// folder. Each run's log is made fresh (never a file that was there, never through a link), and the process running
// the steps holds a lock on it for as long as they go on: a page opened meanwhile, by this program or a later one,
// finds the run that still goes on (running()) and follows it instead of starting another on a busy device.
//
//   auto folder = system_ops::UnattendedLogFolder::user();
//   if (!folder) return folder.error();                        // a sentence for the user
//   if (auto going = folder->running("firmware-install")) ...  // follow it: cmd_runner::follow_unattended_log
//   auto log = folder->start_run("firmware-install");          // refused while a run of that name goes on

#include "cmd_runner/cmd_runner.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace system_ops {

class UnattendedLogFolder {
public:
    // How many logs of one name are kept (the newest; the logs of runs still going on are never removed).
    static constexpr std::size_t kept_logs = 5;

    // The user's: "$XDG_STATE_HOME/vorn", made when missing.
    [[nodiscard]] static std::expected<UnattendedLogFolder, std::string> user();
    // `folder` (made when missing; the folder holding it must exist), held to the same rules.
    [[nodiscard]] static std::expected<UnattendedLogFolder, std::string> at(const std::filesystem::path& folder);

    UnattendedLogFolder(UnattendedLogFolder&& other) noexcept;
    UnattendedLogFolder& operator=(UnattendedLogFolder&& other) noexcept;
    UnattendedLogFolder(const UnattendedLogFolder&) = delete;
    UnattendedLogFolder& operator=(const UnattendedLogFolder&) = delete;
    ~UnattendedLogFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // The log of a new run of `name`, made fresh and locked, the oldest logs of that name beyond kept_logs removed.
    // Refused with a sentence while a run of `name` still goes on ("another installation is still under way"), or
    // when the log cannot be made.
    [[nodiscard]] std::expected<std::shared_ptr<const cmd_runner::UnattendedLog>, std::string> start_run(
        std::string_view name) const;
    // The log of the newest run of `name` that still goes on, opened for reading; none when none does.
    [[nodiscard]] std::optional<cmd_runner::UnattendedLog> running(std::string_view name) const;

private:
    UnattendedLogFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    // The names of the logs of `name` in the folder, oldest first.
    [[nodiscard]] std::vector<std::string> logs_of(std::string_view name) const;

    int fd_ = -1;
    std::filesystem::path path_;
};

// Whether a run of `name` left to finish on its own still goes on in the user's folder (false when the folder cannot
// be trusted or read).
[[nodiscard]] bool unattended_run_going(std::string_view name);

// The same rule for any folder the program keeps its own files in (the battery history's): makes `folder` when
// missing (the folder holding it must exist) and answers whether it is a real folder of this user's own, made
// owner-only; the error is the sentence a user reads (the details go to the log).
[[nodiscard]] std::expected<void, std::string> check_own_folder(const std::filesystem::path& folder);

}  // namespace system_ops
