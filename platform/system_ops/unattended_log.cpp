/*
 * Keeps each unattended run's log in a folder that must be a real, owner-only folder of this user,
 * held open as a descriptor so that every later step works relative to that descriptor rather than
 * to the path. at() and user() check the folder once and return an UnattendedLogFolder that owns
 * the descriptor. logs_of() lists the "<name>-<digits and dashes>.log" entries, and running()
 * picks the newest of them that is still written. start_run() takes a per-name lock file, refuses
 * if a run is going on, makes a fresh log and prunes old ones, releasing the lock when it returns.
 */
#include "system_ops/unattended_log.hpp"

#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

namespace system_ops {

namespace {

constexpr std::string_view log_tag = "unattended_log";

// Sentences shown to the user; the path and the errno text of each failure go only to the warning
// log.
constexpr std::string_view untrusted_folder =
    "the folder for the installation's log is a link, or not a folder of your own";
constexpr std::string_view folder_not_made = "the folder for the installation's log could not be made";
constexpr std::string_view log_not_made = "the installation's log could not be made";
constexpr std::string_view already_under_way = "another installation is still under way";

std::string errno_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// Closes a descriptor when it goes.
struct ClosedAtEnd {
    explicit ClosedAtEnd(int descriptor) : fd(descriptor) {}
    int fd = -1;
    // Copies are deleted so that each descriptor is closed exactly once; -1 means there is nothing
    // to close.
    ClosedAtEnd(const ClosedAtEnd&) = delete;
    ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;
    ~ClosedAtEnd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Opens `leaf` in the folder open as `parent` as a folder of this user's own, made owner-only (when missing it is
// made so): never through a link, never another user's folder, whatever its mode lets others do.
std::expected<int, std::string> open_own_folder(int parent, const std::filesystem::path& path)
{
    // Only the last component is made and opened relative to `parent`, so the checks below look at
    // exactly that entry; EEXIST passes because an existing entry is checked next.
    const std::string leaf = path.filename().string();
    if (::mkdirat(parent, leaf.c_str(), 0700) != 0 && errno != EEXIST) {
        VORN_WARN(log_tag, "could not make {}: {}", path.string(), errno_message(errno));
        return std::unexpected(std::string(folder_not_made));
    }
    // O_NOFOLLOW makes openat fail on a symbolic link and O_DIRECTORY on anything that is not a
    // folder; both count as untrusted.
    const int fd = ::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        VORN_WARN(log_tag, "{} is not a folder to keep logs in: {}", path.string(), errno_message(errno));
        return std::unexpected(std::string(untrusted_folder));
    }
    struct stat status{};
    // The owner must be the effective user, and this is checked before any mode change is tried.
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        VORN_WARN(log_tag, "{} belongs to user {}, not to this one", path.string(), status.st_uid);
        ::close(fd);
        return std::unexpected(std::string(untrusted_folder));
    }
    // Any group or other bit (for example 0777 or 01777 & 077 = 077) leads to fchmod to 0700
    // through the descriptor, so the change lands on the folder just checked; a folder already at
    // 0700 is left alone.
    if ((status.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        VORN_WARN(log_tag, "could not make {} owner-only: {}", path.string(), errno_message(errno));
        ::close(fd);
        return std::unexpected(std::string(untrusted_folder));
    }
    return fd;
}

// Whether `entry` names a log of `name`: "<name>-<digits and dashes>.log".
bool is_log_of(std::string_view entry, std::string_view name)
{
    // For name "firmware-install", "firmware-install-000000000042-00.log" passes with middle
    // "000000000042-00"; "firmware-install.lock" fails, and so does "firmware-install-.log",
    // because the size check needs at least one middle character.
    constexpr std::string_view suffix = ".log";
    if (!entry.starts_with(name) || entry.size() <= name.size() + 1 + suffix.size() || entry[name.size()] != '-' ||
        !entry.ends_with(suffix)) {
        return false;
    }
    const std::string_view middle = entry.substr(name.size() + 1, entry.size() - name.size() - 1 - suffix.size());
    return std::ranges::all_of(middle, [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

std::expected<UnattendedLogFolder, std::string> UnattendedLogFolder::user()
{
    const auto state = user_dirs::state_dir();
    if (!state) {
        return std::unexpected(std::string("there is no home folder to keep the installation's log in"));
    }
    std::error_code error;
    // The parents are made with the default mode; only the "vorn" folder inside them is held to
    // the owner-only rule, by at().
    std::filesystem::create_directories(*state, error);
    if (error) {
        VORN_WARN(log_tag, "could not make {}: {}", state->string(), error.message());
        return std::unexpected(std::string(folder_not_made));
    }
    return at(*state / "vorn");
}

std::expected<UnattendedLogFolder, std::string> UnattendedLogFolder::at(const std::filesystem::path& folder)
{
    // A bare name such as "logs" has no parent path, so it is looked up in the working folder.
    const std::filesystem::path parent = folder.has_parent_path() ? folder.parent_path() : ".";
    // The parent is opened as usual, links included; ClosedAtEnd closes it on every return path.
    const ClosedAtEnd parent_fd{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (parent_fd.fd < 0) {
        VORN_WARN(log_tag, "could not open {}: {}", parent.string(), errno_message(errno));
        return std::unexpected(std::string(folder_not_made));
    }
    auto fd = open_own_folder(parent_fd.fd, folder);
    if (!fd) {
        return std::unexpected(std::move(fd.error()));
    }
    return UnattendedLogFolder(*fd, folder);
}

UnattendedLogFolder::UnattendedLogFolder(UnattendedLogFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{}

// The descriptor held so far is closed before the other one is taken; the self check keeps a
// self-move from closing the descriptor it would then keep.
UnattendedLogFolder& UnattendedLogFolder::operator=(UnattendedLogFolder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

UnattendedLogFolder::~UnattendedLogFolder()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<std::string> UnattendedLogFolder::logs_of(std::string_view name) const
{
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given, so it gets a duplicate and fd_ stays open
    // for later calls.
    const int listing = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) {
        return names;
    }
    // The duplicate shares its read position with fd_, so the stream is rewound first; otherwise a
    // second listing could start where an earlier one stopped.
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): the stream is this call's own
        if (is_log_of(entry->d_name, name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    // The time in a name is zero-padded: names sort as the runs started.
    std::ranges::sort(names);
    return names;
}

std::optional<cmd_runner::UnattendedLog> UnattendedLogFolder::running(std::string_view name) const
{
    // Newest first, so when several logs are still written, the latest run's log is returned; a
    // log that cannot be opened is skipped.
    const auto names = logs_of(name);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        auto log = cmd_runner::UnattendedLog::open(fd_, *it);
        if (log && log->still_written()) {
            return std::move(*log);
        }
    }
    return std::nullopt;
}

std::expected<std::shared_ptr<const cmd_runner::UnattendedLog>, std::string> UnattendedLogFolder::start_run(
    std::string_view name) const
{
    // One start of a run of this name at a time, here or in another program: held while the runs going on are looked
    // for and the new log is made (and locked), never longer.
    const std::string lock_name = fmt::format("{}.lock", name);
    // O_NONBLOCK keeps the open from hanging on a FIFO standing at the lock's name and O_NOFOLLOW
    // refuses a link; the stat check then accepts only a regular file of this user.
    const ClosedAtEnd lock{
        ::openat(fd_, lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600)};
    struct stat status{};
    if (lock.fd < 0 || ::fstat(lock.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        VORN_WARN(log_tag, "could not use {}: {}", (path_ / lock_name).string(),
                  lock.fd < 0 ? errno_message(errno) : std::string("not a regular file of this user"));
        return std::unexpected(std::string(log_not_made));
    }
    // LOCK_NB makes a second starter fail at once instead of waiting; the lock is released when
    // `lock` closes the descriptor at return.
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(std::string(already_under_way));
    }
    // This check runs under the lock, so two starters cannot both see no run and both make a log.
    if (auto going = running(name)) {
        VORN_INFO(log_tag, "a run still writes {}", (path_ / going->name()).string());
        return std::unexpected(std::string(already_under_way));
    }
    // Seconds since the epoch, padded to 12 digits: for "model-install" at second 42 the first
    // candidate is "model-install-000000000042-00.log", then "-01", and so on.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::optional<cmd_runner::UnattendedLog> made;
    for (int n = 0; !made; ++n) {
        const std::string candidate = fmt::format("{}-{:012}-{:02}.log", name, seconds, n);
        auto log = cmd_runner::UnattendedLog::create(fd_, candidate);
        if (log) {
            made.emplace(std::move(*log));
            continue;
        }
        // Something stands there already (a log of a run started in the same second, or what another put there,
        // which is left as it is): the next name.
        struct stat there{};
        // If fstatat fails, nothing stands at that name, so the creation failed for another reason
        // and a new name would not help; the try with n == 99 also gives up.
        if (n == 99 || ::fstatat(fd_, candidate.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            VORN_WARN(log_tag, "in {}: {}", path_.string(), log.error().message);
            return std::unexpected(std::string(log_not_made));
        }
    }
    // The oldest logs go, but never one a run still writes.
    auto names = logs_of(name);
    std::erase(names, made->name());
    // With the new log left out, the first size - kept_logs + 1 names are removal candidates: with
    // 7 older logs and kept_logs 5, i takes 0, 1 and 2, leaving 4 older logs plus the new one.
    for (std::size_t i = 0; i + kept_logs <= names.size(); ++i) {
        auto old = cmd_runner::UnattendedLog::open(fd_, names[i]);
        if (old && !old->still_written()) {
            (void)::unlinkat(fd_, names[i].c_str(), 0);
        }
    }
    // Shared, so whoever runs the steps keeps the log, and its lock, for as long as any copy of
    // the pointer lives.
    return std::make_shared<const cmd_runner::UnattendedLog>(std::move(*made));
}

std::expected<void, std::string> check_own_folder(const std::filesystem::path& folder)
{
    // The descriptor is dropped on return; only the check and the mode change remain.
    auto checked = UnattendedLogFolder::at(folder);
    if (!checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return {};
}

bool unattended_run_going(std::string_view name)
{
    const auto folder = UnattendedLogFolder::user();
    // A folder that cannot be trusted or opened reads as no run going on.
    return folder && folder->running(name).has_value();
}

}  // namespace system_ops
