// Following the steps of a command that the program's end leaves to finish: their output as it lands in the log
// (woken by inotify), and the end of each step as the process running them reports it.
#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/process.hpp"

#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace cmd_runner {
namespace {

std::string unattended_errno(int error) { return std::error_code(error, std::generic_category()).message(); }

Error unattended_error(ErrorKind kind, std::string message)
{
    return Error{.kind = kind, .message = std::move(message)};
}

// What has been read of the log and not yet handed over: the bytes from `at` on.
struct LogTail {
    detail::Fd fd;
    std::int64_t at = 0;
    std::string bytes;

    // Reads what the log holds past what was read.
    void read_more()
    {
        std::array<char, 16384> buffer{};
        for (;;) {
            const ssize_t got = ::pread(fd.get(), buffer.data(), buffer.size(),
                                        static_cast<off_t>(at + static_cast<std::int64_t>(bytes.size())));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return;
            }
            bytes.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

    // Hands the bytes before `end` (all of them without one) to the step.
    void hand(std::optional<std::int64_t> end, std::size_t step, const UnattendedCommand& command)
    {
        std::size_t count = bytes.size();
        if (end) {
            count = *end <= at ? 0 : std::min(count, static_cast<std::size_t>(*end - at));
        }
        if (count > 0 && command.on_output) {
            command.on_output(step, std::string_view(bytes).substr(0, count));
        }
        bytes.erase(0, count);
        at += static_cast<std::int64_t>(count);
    }
};

}  // namespace

std::expected<std::vector<ExitStatus>, Error> run_unattended(const UnattendedCommand& command)
{
    for (const Command& step : command.steps) {
        if (!step.program.empty() && step.program.find('\0') == std::string::npos && !program_available(step.program)) {
            return std::unexpected(unattended_error(ErrorKind::NotFound, fmt::format("{} not found", step.program)));
        }
    }
    const std::string program = command.steps.empty() ? std::string("unattended command") : command.steps[0].program;
    if (detail::program_end_token().stop_requested()) {
        return std::unexpected(unattended_error(ErrorKind::Cancelled, fmt::format("{} was cancelled", program)));
    }
    const auto io_error = [&program](std::string_view what, int error) {
        return std::unexpected(unattended_error(
            ErrorKind::Io, fmt::format("could not run {}: {}: {}", program, what, unattended_errno(error))));
    };
    detail::Fd log(::open(command.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!log.valid()) {
        return io_error("its log", errno);
    }
    struct stat status{};
    if (::fstat(log.get(), &status) != 0) {
        return io_error("its log", errno);
    }
    LogTail tail{.fd = detail::Fd(::open(command.log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)),
                 .at = static_cast<std::int64_t>(status.st_size)};
    if (!tail.fd.valid()) {
        return io_error("its log", errno);
    }
    // Woken when the log grows; without inotify the log is looked at a few times a second instead.
    detail::Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.valid() && ::inotify_add_watch(watch.get(), command.log.c_str(), IN_MODIFY) < 0) {
        watch.reset();
    }
    VORN_TRY(auto cancel, detail::CancelSignal::create(program));
    cancel.watch(command.stop);
    cancel.watch(StopScope::current());
    cancel.watch(detail::program_end_token());

    VORN_TRY(auto process, detail::start_unattended(command, log.get()));
    log.reset();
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
            std::array<char, 4096> events{};
            while (::read(watch.get(), events.data(), events.size()) > 0) {
            }
        }
        // The log first, then the records: a step's record is written before the next step starts, so whatever was
        // read of the log here is told apart by the records read after it. Later bytes wait for the next round.
        tail.read_more();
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
                tail.read_more();  // the step's last words landed after the read above
            }
            tail.hand(record.log_end, record.step, command);
            statuses.push_back(detail::decode_wait_status(record.wait_status));
            if (command.on_step_end) {
                command.on_step_end(record.step, statuses.back());
            }
        }
        if (!ended) {
            tail.hand(told_apart, statuses.size(), command);
        }
    }
    int raw = 0;
    while (::waitpid(process.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return statuses;
}

std::expected<std::vector<ExitStatus>, Error> Runner::run_unattended(const UnattendedCommand& command)
{
    return cmd_runner::run_unattended(command);
}

}  // namespace cmd_runner
