// Following the steps of a command that the program's end leaves to finish: their output as it lands in the log
// (woken by inotify), and the end of each step as the process running them reports it.
#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/process.hpp"

#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

namespace cmd_runner {
namespace {

std::string unattended_errno(int error) { return std::error_code(error, std::generic_category()).message(); }

Error unattended_error(ErrorKind kind, std::string message)
{
    return Error{.kind = kind, .message = std::move(message)};
}

// What has been read of a log and not yet handed over: the bytes from `at` on. The descriptor is the log's own.
struct LogTail {
    int fd = -1;
    std::int64_t at = 0;
    std::string bytes;

    // Reads what the log holds past what was read; false when it cannot be read.
    bool read_more()
    {
        std::array<char, 16384> buffer{};
        for (;;) {
            const ssize_t got = ::pread(fd, buffer.data(), buffer.size(),
                                        static_cast<off_t>(at + static_cast<std::int64_t>(bytes.size())));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            bytes.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

    // Hands the bytes before `end` (all of them without one) to `sink`.
    template <class Sink>
    void hand(std::optional<std::int64_t> end, const Sink& sink)
    {
        std::size_t count = bytes.size();
        if (end) {
            count = *end <= at ? 0 : std::min(count, static_cast<std::size_t>(*end - at));
        }
        if (count > 0) {
            sink(std::string_view(bytes).substr(0, count));
        }
        bytes.erase(0, count);
        at += static_cast<std::int64_t>(count);
    }
};

// An inotify descriptor that wakes when the log grows or a writer lets go of it (the last writer's close is the end of
// its run), or none where inotify cannot be had: the log is then looked at a few times a second. The log is watched
// through its open descriptor, never through its name.
detail::Fd watch_log(int log_fd)
{
    detail::Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const std::string magic = fmt::format("/proc/self/fd/{}", log_fd);
    if (watch.valid() && ::inotify_add_watch(watch.get(), magic.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        watch.reset();
    }
    return watch;
}

void drain_watch(const detail::Fd& watch)
{
    std::array<char, 4096> events{};
    while (::read(watch.get(), events.data(), events.size()) > 0) {
    }
}

}  // namespace

// ---- The log of one run ------------------------------------------------------------------------------------------

std::expected<UnattendedLog, Error> UnattendedLog::create(int folder, const std::string& name)
{
    const auto refused = [&name](int error) {
        return std::unexpected(unattended_error(
            ErrorKind::Io, fmt::format("could not make the log {}: {}", name, unattended_errno(error))));
    };
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return refused(EINVAL);
    }
    const int fd =
        ::openat(folder, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        return refused(errno);
    }
    UnattendedLog log(fd, name);
    log.made_ = true;
    if (::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        (void)::unlinkat(folder, name.c_str(), 0);
        return refused(error);
    }
    return log;
}

std::expected<UnattendedLog, Error> UnattendedLog::open(int folder, const std::string& name)
{
    const auto refused = [&name](std::string_view why) {
        return std::unexpected(
            unattended_error(ErrorKind::Io, fmt::format("could not read the log {}: {}", name, why)));
    };
    if (name.empty() || name.find('/') != std::string::npos) {
        return refused(unattended_errno(EINVAL));
    }
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return refused(unattended_errno(errno));
    }
    UnattendedLog log(fd, name);
    struct stat status{};
    if (::fstat(fd, &status) != 0) {
        return refused(unattended_errno(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return refused("it is not a regular file");
    }
    if (status.st_uid != ::geteuid()) {
        return refused("it belongs to another user");
    }
    return log;
}

UnattendedLog::UnattendedLog(UnattendedLog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), made_(other.made_)
{}

UnattendedLog& UnattendedLog::operator=(UnattendedLog&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        made_ = other.made_;
    }
    return *this;
}

UnattendedLog::~UnattendedLog()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool UnattendedLog::still_written() const
{
    if (made_) {
        return true;  // this program holds the lock until the log is dropped
    }
    if (::flock(fd_, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd_, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

// ---- Running the steps -------------------------------------------------------------------------------------------

std::expected<std::vector<ExitStatus>, Error> run_unattended(const UnattendedCommand& command)
{
    for (const Command& step : command.steps) {
        if (!step.program.empty() && step.program.find('\0') == std::string::npos && !program_available(step.program)) {
            return std::unexpected(unattended_error(ErrorKind::NotFound, fmt::format("{} not found", step.program)));
        }
    }
    const std::string program = command.steps.empty() ? std::string("unattended command") : command.steps[0].program;
    if (!command.log || command.log->fd() < 0) {
        return std::unexpected(
            unattended_error(ErrorKind::InvalidCommand, fmt::format("{} was given no log", program)));
    }
    if (detail::program_end_token().stop_requested()) {
        return std::unexpected(unattended_error(ErrorKind::Cancelled, fmt::format("{} was cancelled", program)));
    }
    const auto io_error = [&program](std::string_view what, int error) {
        return std::unexpected(unattended_error(
            ErrorKind::Io, fmt::format("could not run {}: {}: {}", program, what, unattended_errno(error))));
    };
    const int log_fd = command.log->fd();
    const int mode = ::fcntl(log_fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) != O_RDWR) {
        return std::unexpected(
            unattended_error(ErrorKind::InvalidCommand, fmt::format("{} was given a log it cannot write", program)));
    }
    struct stat status{};
    if (::fstat(log_fd, &status) != 0) {
        return io_error("its log", errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return io_error("its log", EINVAL);
    }
    // Taken already by a log this program made; refused when another run holds it.
    if (::flock(log_fd, LOCK_EX | LOCK_NB) != 0) {
        return io_error("its log", errno == EWOULDBLOCK ? EBUSY : errno);
    }
    if ((mode & O_APPEND) == 0 && ::fcntl(log_fd, F_SETFL, mode | O_APPEND) != 0) {
        return io_error("its log", errno);
    }
    LogTail tail{.fd = log_fd, .at = static_cast<std::int64_t>(status.st_size)};
    detail::Fd watch = watch_log(log_fd);
    VORN_TRY(auto cancel, detail::CancelSignal::create(program));
    cancel.watch(command.stop);
    cancel.watch(StopScope::current());
    cancel.watch(detail::program_end_token());

    VORN_TRY(auto process, detail::start_unattended(command, log_fd));
    const int records_fd = process.records.get();
    if (const int flags = ::fcntl(records_fd, F_GETFL); flags >= 0) {
        ::fcntl(records_fd, F_SETFL, flags | O_NONBLOCK);
    }

    std::vector<ExitStatus> statuses;
    std::string record_bytes;
    bool ended = false;
    while (!ended) {
        std::array<pollfd, 3> fds{pollfd{.fd = records_fd, .events = POLLIN, .revents = 0},
                                  pollfd{.fd = cancel.fd(), .events = POLLIN, .revents = 0},
                                  pollfd{.fd = watch.get(), .events = POLLIN, .revents = 0}};
        const int ready = ::poll(fds.data(), watch.valid() ? 3 : 2, watch.valid() ? -1 : 250);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            detail::reap_in_background(process.pid);
            return io_error("following it", error);
        }
        if ((fds[1].revents & POLLIN) != 0) {
            // The steps go on; the process running them is reaped when it ends (or adopted when we have gone).
            detail::reap_in_background(process.pid);
            return std::unexpected(
                unattended_error(ErrorKind::Cancelled, fmt::format("{} goes on without us", program)));
        }
        if (watch.valid() && (fds[2].revents & POLLIN) != 0) {
            drain_watch(watch);
        }
        // The log first, then the records: a step's record is written before the next step starts, so whatever was
        // read of the log here is told apart by the records read after it. Later bytes wait for the next round.
        (void)tail.read_more();
        const std::int64_t told_apart = tail.at + static_cast<std::int64_t>(tail.bytes.size());
        for (;;) {
            std::array<char, sizeof(detail::StepRecord) * 8> buffer{};
            const ssize_t got = ::read(records_fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got == 0) {
                ended = true;
            }
            if (got <= 0) {
                break;
            }
            record_bytes.append(buffer.data(), static_cast<std::size_t>(got));
        }
        while (record_bytes.size() >= sizeof(detail::StepRecord)) {
            detail::StepRecord record;
            std::memcpy(&record, record_bytes.data(), sizeof record);
            record_bytes.erase(0, sizeof record);
            if (record.log_end > tail.at + static_cast<std::int64_t>(tail.bytes.size())) {
                (void)tail.read_more();  // the step's last words landed after the read above
            }
            tail.hand(record.log_end, [&](std::string_view text) {
                if (command.on_output) {
                    command.on_output(record.step, text);
                }
            });
            statuses.push_back(detail::decode_wait_status(record.wait_status));
            if (command.on_step_end) {
                command.on_step_end(record.step, statuses.back());
            }
        }
        if (!ended) {
            tail.hand(told_apart, [&](std::string_view text) {
                if (command.on_output) {
                    command.on_output(statuses.size(), text);
                }
            });
        }
    }
    int raw = 0;
    while (::waitpid(process.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return statuses;
}

// ---- Following a run that goes on without us -------------------------------------------------------------------

std::expected<void, Error> follow_unattended_log(const UnattendedLog& log,
                                                 const std::function<void(std::string_view)>& on_output,
                                                 std::stop_token stop)
{
    const std::string what = fmt::format("the run writing {}", log.name());
    if (detail::program_end_token().stop_requested()) {
        return std::unexpected(unattended_error(ErrorKind::Cancelled, fmt::format("{} was not followed", what)));
    }
    // Watched before the lock is first tried, so that the run's end cannot slip between the two.
    detail::Fd watch = watch_log(log.fd());
    VORN_TRY(auto cancel, detail::CancelSignal::create(what));
    cancel.watch(stop);
    cancel.watch(StopScope::current());
    cancel.watch(detail::program_end_token());
    LogTail tail{.fd = log.fd(), .at = 0};
    const auto sink = [&on_output](std::string_view text) {
        if (on_output) {
            on_output(text);
        }
    };
    for (;;) {
        // Whether the run has ended, then what it wrote: everything written before its end is read below.
        const bool ended = !log.still_written();
        if (!tail.read_more()) {
            return std::unexpected(unattended_error(
                ErrorKind::Io, fmt::format("could not read the log {}: {}", log.name(), unattended_errno(errno))));
        }
        tail.hand(std::nullopt, sink);
        if (ended) {
            return {};
        }
        std::array<pollfd, 2> fds{pollfd{.fd = cancel.fd(), .events = POLLIN, .revents = 0},
                                  pollfd{.fd = watch.get(), .events = POLLIN, .revents = 0}};
        const int ready = ::poll(fds.data(), watch.valid() ? 2 : 1, watch.valid() ? -1 : 250);
        if (ready < 0 && errno != EINTR) {
            return std::unexpected(
                unattended_error(ErrorKind::Io, fmt::format("could not follow {}: {}", what, unattended_errno(errno))));
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return std::unexpected(unattended_error(ErrorKind::Cancelled, fmt::format("{} goes on", what)));
        }
        if (watch.valid() && (fds[1].revents & POLLIN) != 0) {
            drain_watch(watch);
        }
    }
}

std::expected<std::vector<ExitStatus>, Error> Runner::run_unattended(const UnattendedCommand& command)
{
    return cmd_runner::run_unattended(command);
}

}  // namespace cmd_runner
