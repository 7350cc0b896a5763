#pragma once
// Why the settings file could not be saved, in words a user understands. The store's own error ("could not open
// the lock file /home/…/settings.json.lock: Permission denied") names paths and system calls: it goes to the log,
// and what the page shows beside the control is the sentence of the problem found on the machine.
//
//   if (auto saved = save_settings_file(file); !saved)
//       show(change_not_saved_text(saved.error()));   // "Your change was not saved: another program is using …"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings::prefs {

enum class SaveProblem {
    NoHome,        // no configuration folder: neither XDG_CONFIG_HOME nor HOME is set
    Busy,          // another writer holds the file's lock
    NoPermission,  // the folder, the file or its lock cannot be written by this user
    ReadOnly,      // the folder is on a read-only file system
    DiskFull,      // no space left on the folder's file system
    NotAFile,      // a folder, a device or a FIFO stands where the file should be
    TooLarge,      // the file is larger than the store reads
    TooMuch,       // the change would make the file larger than the store reads
    Other,
};

// The sentence for a problem (lower case, no full stop: it follows "… could not be saved: ").
[[nodiscard]] std::string_view save_problem_text(SaveProblem problem);

// A save's error as a page without a sentence of its own says it: the store's "no config dir"
// (user_dirs::no_config_dir_text) as the problem's plain words ("there is no home folder to keep settings in"); any
// other error as it is (the saves that answer in plain words have given those already).
[[nodiscard]] std::string_view plain_save_error(std::string_view error);

// What a page shows beside the control whose change was not saved, from the save's error (plain_save_error):
// "Your change was not saved: another program is using the settings file."
[[nodiscard]] std::string change_not_saved_text(std::string_view error);

// What kept the file at `path` from being saved, found by looking at the file, its lock and its folder now;
// `error` is the store's own error text (a lock that timed out is known by it even when released since).
[[nodiscard]] SaveProblem diagnose_save_failure(const std::filesystem::path& path, std::string_view error);

// A save of the settings file at `path` as a user reads it: a failure becomes the sentence of its problem, and the
// store's own error goes to the log under `what` ("settings_file", "locale_store").
[[nodiscard]] std::expected<std::filesystem::path, std::string> in_plain_words(
    std::string_view what, const std::filesystem::path& path, std::expected<std::filesystem::path, std::string> saved);

// The same save for the pages whose sentence quotes the store's error ("Display preference could not be saved: {}"):
// a failure is that error made safe (cmd_runner::error_line), and goes to the log whole under `what` as well.
[[nodiscard]] std::expected<std::filesystem::path, std::string> quoting_store_error(
    std::string_view what, const std::filesystem::path& path, std::expected<std::filesystem::path, std::string> saved);

// The same for a write of the settings file that failed with the store's error `store_error`: the file is `path`, or
// the user's own when none is given (without a home folder, that is the problem said).
[[nodiscard]] std::string save_failure_sentence(std::string_view what, std::string store_error,
                                                const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace settings::prefs
