/*
 * Turns a failed save of the settings file into a sentence a user can act on, while the store's
 * own error goes to the log. diagnose_save_failure sorts a failure into a SaveProblem: first by
 * the store's error text, then by looking at the file, its folder's file system, permissions and
 * the lock file. save_problem_text gives each problem its sentence. in_plain_words and
 * save_failure_sentence answer with that sentence, while quoting_store_error answers with the
 * store's error passed through cmd_runner::error_line.
 */
#include "prefs/save_failure.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/config_sections.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace settings::prefs {

namespace {

bool not_writable(const std::filesystem::path& path)
{
    // Only EACCES and EPERM count, so a path that fails for another reason, such as ENOENT, is not
    // taken as a lack of permission.
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

// Whether another open file holds the lock now (the lock file is opened, never created, and let go at once).
bool lock_held(const std::filesystem::path& lock)
{
    // A lock file that is missing, or that is a link (O_NOFOLLOW), fails to open and reads as not
    // held.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // LOCK_NB keeps the test from waiting, and closing fd frees a lock taken here. Only
    // EWOULDBLOCK counts as held; any other flock error reads as free.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

std::string_view save_problem_text(SaveProblem problem)
{
    switch (problem) {
    case SaveProblem::NoHome: return "there is no home folder to keep settings in";
    case SaveProblem::Busy: return "another program is using the settings file";
    case SaveProblem::NoPermission: return "you do not have permission to change the settings file";
    case SaveProblem::ReadOnly: return "the settings folder is on a disk that cannot be written";
    case SaveProblem::DiskFull: return "the disk is full";
    case SaveProblem::NotAFile: return "something that is not a file is in the settings file's place";
    case SaveProblem::TooLarge: return "the settings file is too large to be read";
    case SaveProblem::TooMuch: return "there are too many settings to keep in the settings file";
    case SaveProblem::Other: break;
    }
    // Other, and any value outside the enum, get this general sentence.
    return "the settings file could not be written";
}

std::expected<std::filesystem::path, std::string> in_plain_words(
    std::string_view what, const std::filesystem::path& path, std::expected<std::filesystem::path, std::string> saved)
{
    // A success passes through untouched, without looking at the machine.
    if (saved) {
        return saved;
    }
    // The store's words (paths, system calls) are for the log; the page shows what the user can act on.
    const SaveProblem problem = diagnose_save_failure(path, saved.error());
    VORN_WARN(what, "saving {} failed: {}", path.string(), saved.error());
    return std::unexpected(std::string(save_problem_text(problem)));
}

std::expected<std::filesystem::path, std::string> quoting_store_error(
    std::string_view what, const std::filesystem::path& path, std::expected<std::filesystem::path, std::string> saved)
{
    if (saved) {
        return saved;
    }
    VORN_WARN(what, "saving {} failed: {}", path.string(), saved.error());
    return std::unexpected(cmd_runner::error_line(saved.error()));
}

std::string save_failure_sentence(std::string_view what, std::string store_error,
                                  const std::optional<std::filesystem::path>& path)
{
    // A given path wins; otherwise the user's path is used, and having neither is the NoHome case.
    const auto file = path ? path : config_sections::settings_path();
    if (!file) {
        VORN_WARN(what, "saving the settings file failed: {}", store_error);
        return std::string(save_problem_text(SaveProblem::NoHome));
    }
    // Wrapped as a failed save so that in_plain_words diagnoses and logs it; error() is always
    // present here.
    return in_plain_words(what, *file, std::unexpected(std::move(store_error))).error();
}

std::string_view plain_save_error(std::string_view error)
{
    // Only an exact match is replaced. The returned view points into `error` or into static text,
    // so it must not outlive `error`.
    return error == user_dirs::no_config_dir_text ? save_problem_text(SaveProblem::NoHome) : error;
}

std::string change_not_saved_text(std::string_view error)
{
    std::string text = "Your change was not saved: ";
    text += plain_save_error(error);
    // For example, "the disk is full" becomes "Your change was not saved: the disk is full.", and
    // text already ending in a full stop gets no second one.
    if (!text.ends_with('.')) {
        text += '.';
    }
    return text;
}

SaveProblem diagnose_save_failure(const std::filesystem::path& path, std::string_view error)
{
    // The text tests come first because they hold even after the lock was released or while the
    // file is unchanged.
    if (error.ends_with("is still locked by another writer; try again")) {
        return SaveProblem::Busy;
    }
    if (error.ends_with(config_sections::larger_than_read_error_end)) {
        return SaveProblem::TooMuch;
    }
    struct stat st{};
    // stat follows links, so a link to a folder also reads as NotAFile.
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return SaveProblem::NotAFile;
        }
        // For example, a file of max_file_size + 1 bytes is TooLarge.
        if (static_cast<std::uintmax_t>(st.st_size) > config_sections::max_file_size) {
            return SaveProblem::TooLarge;
        }
    } else if (::lstat(path.c_str(), &st) == 0) {
        return SaveProblem::NotAFile;  // a link that leads nowhere
    }
    const std::filesystem::path folder = path.parent_path();
    struct statvfs fs{};
    // A bare file name has an empty parent, so its file system is not checked. f_bavail counts the
    // blocks left to unprivileged users.
    if (!folder.empty() && ::statvfs(folder.c_str(), &fs) == 0) {
        if ((fs.f_flag & ST_RDONLY) != 0) {
            return SaveProblem::ReadOnly;
        }
        if (fs.f_bavail == 0) {
            return SaveProblem::DiskFull;
        }
    }
    const std::filesystem::path lock = path.string() + ".lock";
    std::error_code ec;
    // Each path is checked for permission only if it exists. `ec` keeps exists from throwing, and
    // an error reads as not existing.
    if ((!folder.empty() && std::filesystem::exists(folder, ec) && not_writable(folder)) ||
        (std::filesystem::exists(path, ec) && not_writable(path)) ||
        (std::filesystem::exists(lock, ec) && not_writable(lock))) {
        return SaveProblem::NoPermission;
    }
    // The lock is tested after the permission checks, since a lock file that cannot be opened
    // reads as free.
    if (lock_held(lock)) {
        return SaveProblem::Busy;
    }
    return SaveProblem::Other;
}

}  // namespace settings::prefs
