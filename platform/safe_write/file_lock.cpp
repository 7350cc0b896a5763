/*
 * Takes exclusive flock locks on lock files with a bounded wait, reads whole regular files without
 * blocking on FIFOs or devices, and keeps copies of damaged files beside them. acquire polls a
 * non-blocking flock every 2 ms until a deadline from LockWaitBound::current(), which a
 * thread-local value narrows while a bound lives. read_file goes through open_regular, which
 * checks type and size and hands over the open descriptor, then read_to_end, which reads and
 * closes it. keep_corrupt_copy and keep_copy_once both go through hold_bytes_as, which hard-links
 * the file under a new name or else copies its bytes through read_file.
 */
#include "safe_write/file_lock.hpp"

#include "safe_write/open_regular.hpp"
#include "safe_write/write_all.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace safe_write {
namespace {

// Turns an errno value into the system's message, the "<reason>" part of every error string here.
std::string errno_text(int error) { return std::system_category().message(error); }

// The bound of the innermost LockWaitBound alive on this thread.
thread_local std::optional<std::chrono::milliseconds> thread_lock_wait;

}  // namespace

// Saves the bound in force now so the destructor can put it back; this is what makes bounds nest,
// the inner one holding until it goes.
LockWaitBound::LockWaitBound(std::chrono::milliseconds limit) : previous_(thread_lock_wait)
{
    thread_lock_wait = limit;
}

// Restores the outer bound (or none), so bounds must end in reverse order of creation, as scoped
// locals do.
LockWaitBound::~LockWaitBound() { thread_lock_wait = previous_; }

std::chrono::milliseconds LockWaitBound::current()
{
    // A bound can only shorten the wait: a 50 ms bound gives 50 ms, a 30 s bound still gives the
    // 10 s wait_limit.
    const std::chrono::milliseconds full = FileLock::wait_limit;
    return thread_lock_wait ? std::min(*thread_lock_wait, full) : full;
}

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& lock_path, std::string busy_message)
{
    // O_CREAT makes the lock file on first use; the lock belongs to this descriptor, which the
    // returned object owns.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(
            fmt::format("could not open the lock file {}: {}", lock_path.string(), errno_text(errno)));
    }
    // The deadline is fixed once before the first try, so retries after EINTR do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + LockWaitBound::current();
    // LOCK_NB never blocks; each failed try sleeps 2 ms, so a 50 ms bound gives roughly 25 tries
    // before the busy message.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // Only contention and an interrupted call are retried; any other error closes the
        // descriptor and fails at once.
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            return std::unexpected(fmt::format("could not lock {}: {}", lock_path.string(), errno_text(error)));
        }
        // Checked only after a failed try, so even a zero bound makes one attempt.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return std::unexpected(std::move(busy_message));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return FileLock(fd);
}

std::expected<FileLock, std::string> FileLock::acquire_for(const std::filesystem::path& file)
{
    return acquire(file.string() + ".lock",
                   fmt::format("{} is still locked by another writer; try again", file.string()));
}

// Leaves -1 behind so the moved-from object's destructor closes nothing.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock()
{
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

namespace detail {

std::expected<std::optional<OpenRegular>, std::string> open_regular(const std::filesystem::path& path,
                                                                    std::size_t max_size, bool follow_link)
{
    // Never blocking in open() or read(): a FIFO or a device in the file's place is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // A missing file is no error: the empty optional makes read_file answer none.
        if (errno == ENOENT) {
            return std::optional<OpenRegular>();
        }
        // O_NOFOLLOW makes open fail with ELOOP when the last component is a symlink; only then is
        // the link named in the error.
        if (errno == ELOOP && !follow_link) {
            return std::unexpected(fmt::format("could not read {}: it is a link, not a regular file", path.string()));
        }
        return std::unexpected(fmt::format("could not read {}: {}", path.string(), errno_text(errno)));
    }
    struct stat st{};
    // Type and size come from the open descriptor, so they describe the file actually opened, not
    // whatever the path names later.
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format("could not read {}: {}", path.string(), errno_text(error)));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(fmt::format("could not read {}: it is not a regular file", path.string()));
    }
    // A size equal to max_size passes; only a larger one is refused here, and read_to_end checks
    // again as bytes arrive.
    if (static_cast<std::uintmax_t>(st.st_size) > max_size) {
        ::close(fd);
        return std::unexpected(fmt::format("could not read {}: it is larger than {} bytes", path.string(), max_size));
    }
    // The descriptor stays open and passes to the caller, who must close it.
    return OpenRegular{.fd = fd, .size = static_cast<std::size_t>(st.st_size)};
}

std::expected<void, std::string> read_to_end(int fd, const std::filesystem::path& path, std::size_t max_size,
                                             std::string& text)
{
    std::array<char, 16384> buf;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // An interrupted read is retried with the descriptor still open.
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            return std::unexpected(fmt::format("could not read {}: {}", path.string(), errno_text(error)));
        }
        if (n == 0) {
            break;
        }
        text.append(buf.data(), static_cast<std::size_t>(n));
        // Checked after each append, so a file that grew past max_size after fstat still fails.
        if (text.size() > max_size) {
            ::close(fd);
            return std::unexpected(
                fmt::format("could not read {}: it is larger than {} bytes", path.string(), max_size));
        }
    }
    ::close(fd);
    return {};
}

}  // namespace detail

std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path,
                                                                 std::size_t max_size, bool follow_link)
{
    VORN_TRY(const auto opened, detail::open_regular(path, max_size, follow_link));
    if (!opened) {
        return std::optional<std::string>();
    }
    std::string text;
    // Reserving the fstat size avoids regrowth when the file did not change; one that grew still
    // reads whole.
    text.reserve(opened->size);
    // read_to_end closes the descriptor on success and on failure, so nothing is closed here.
    VORN_TRY_OK(detail::read_to_end(opened->fd, path, max_size, text));
    return std::optional<std::string>(std::move(text));
}

namespace {

// Makes `aside` hold the bytes the file `path` holds now, a link followed to its final target: a hard link of that
// file where one can be made (it keeps the damaged bytes when a write replaces the file), else a copy of them, mode
// 0600. Answers false, with nothing made, when `aside` is already there.
std::expected<bool, std::string> hold_bytes_as(const std::filesystem::path& path, const std::filesystem::path& aside)
{
    const auto refused = [&](std::string_view why) {
        return std::unexpected(fmt::format("could not keep a copy of the damaged file {}: {}", path.string(), why));
    };
    struct stat st{};
    // stat follows links, so the type checked is that of the final target.
    if (::stat(path.c_str(), &st) != 0) {
        return refused(errno_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return refused("it is not a regular file");
    }
    // AT_SYMLINK_FOLLOW: a plain link() of a symlink links the symlink itself, whose target the next write replaces.
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        // A hard link shares the inode, so the copy keeps the bytes once write_file renames a new
        // file over the name.
        return true;
    }
    // The name is taken: false makes keep_corrupt_copy try the next suffix and keep_copy_once
    // report an existing copy.
    if (errno == EEXIST) {
        return false;
    }
    // Another file system (a link into a dotfile repository elsewhere), or one without hard links: a copy.
    auto bytes = read_file(path);
    if (!bytes) {
        return refused(bytes.error());
    }
    const auto& held = *bytes;
    // The file vanished between stat and the read.
    if (!held) {
        return refused(errno_text(ENOENT));
    }
    // O_EXCL with O_NOFOLLOW never overwrites or writes through an existing name; losing that race
    // answers false like linkat's EEXIST.
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        return refused(errno_text(errno));
    }
    // The copy is flushed before it counts as made; on failure the partial copy is removed.
    if (!detail::write_all(fd, *held) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(aside.c_str());
        return refused(errno_text(error));
    }
    // close can report a write error the earlier calls did not.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(aside.c_str());
        return refused(errno_text(error));
    }
    return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> keep_corrupt_copy(const std::filesystem::path& path)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string base = fmt::format("{}.corrupt-{}", path.string(), now);
    // Names run base, base-2 up to base-999; only a taken name moves on, and any other error stops
    // the loop through VORN_TRY.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::filesystem::path aside = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
        VORN_TRY(auto made, hold_bytes_as(path, aside));
        if (made) {
            return aside;
        }
    }
    return std::unexpected(fmt::format("could not keep a copy of the damaged file {}", path.string()));
}

std::expected<std::optional<std::filesystem::path>, std::string> keep_copy_once(const std::filesystem::path& path,
                                                                                std::string_view tag)
{
    // The name is fixed by the tag, so a second call for the same tag finds the copy and answers
    // none.
    std::filesystem::path aside = fmt::format("{}.corrupt-{}", path.string(), tag);
    VORN_TRY(auto made, hold_bytes_as(path, aside));
    if (!made) {
        return std::nullopt;
    }
    return aside;
}

}  // namespace safe_write
