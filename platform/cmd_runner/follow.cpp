// Commands followed for as long as their owner wants: the output read on a thread that sleeps until something comes,
// handed over message by message.
#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/process.hpp"

#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace cmd_runner {
namespace {

using FollowClock = std::chrono::steady_clock;

// How long to keep reading once the program has exited while something it started still holds its output open.
constexpr std::chrono::milliseconds follow_drain_grace{250};
constexpr std::size_t follow_chunk = 64 * 1024;

// What the handle and the reading thread share.
struct FollowShared {
    std::mutex calling;  // held while a callback runs
    bool dropped = false;
    std::atomic<std::thread::id> reader;
    std::stop_source stop;
};

class FollowHandle final : public FollowedCommand {
public:
    explicit FollowHandle(std::shared_ptr<FollowShared> shared) : shared_(std::move(shared)) {}
    // Marked dropped before the stop is asked for: the reading thread, woken by the stop, must find it dropped and
    // tell nothing (not even the end the stop brings).
    ~FollowHandle() override
    {
        if (std::this_thread::get_id() == shared_->reader.load()) {
            shared_->dropped = true;  // dropped by its own callback, which holds the lock
        } else {
            const std::lock_guard lock(shared_->calling);
            shared_->dropped = true;
        }
        shared_->stop.request_stop();
    }
    FollowHandle(const FollowHandle&) = delete;
    FollowHandle& operator=(const FollowHandle&) = delete;

private:
    std::shared_ptr<FollowShared> shared_;
};

// The reading loop of one followed command.
class FollowSession {
public:
    FollowSession(detail::ChildProcess& child, FollowCommand& command, FollowShared& shared, int cancel_fd)
        : child_(child), command_(command), shared_(shared), cancel_fd_(cancel_fd)
    {}

    Result run()
    {
        std::optional<FollowClock::time_point> drain_until;
        for (;;) {
            const bool output_open = child_.stdout_pipe().valid() || child_.stderr_pipe().valid();
            if (!output_open && (child_.exited() || child_.exit_fd() < 0)) {
                break;
            }
            const auto now = FollowClock::now();
            if (drain_until && now >= *drain_until) {
                break;  // exited; something it started keeps the pipes open
            }
            std::array<pollfd, 4> fds{};
            std::size_t count = 0;
            const std::size_t none = fds.size();
            const auto watch = [&](int fd) {
                fds[count] = pollfd{.fd = fd, .events = POLLIN, .revents = 0};
                return count++;
            };
            const std::size_t out_i = child_.stdout_pipe().valid() ? watch(child_.stdout_pipe().get()) : none;
            const std::size_t err_i = child_.stderr_pipe().valid() ? watch(child_.stderr_pipe().get()) : none;
            const std::size_t exit_i = !child_.exited() && child_.exit_fd() >= 0 ? watch(child_.exit_fd()) : none;
            const std::size_t cancel_i = watch(cancel_fd_);
            // No time limit while the program runs: the thread sleeps until there is something to do.
            int timeout = -1;
            if (drain_until) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*drain_until - now).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
            }
            const int ready = ::poll(fds.data(), count, timeout);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return stop(ErrorKind::Io, fmt::format("could not follow {}: {}", command_.program,
                                                       std::error_code(errno, std::generic_category()).message()));
            }
            if (fds[cancel_i].revents != 0) {
                return stop(ErrorKind::Cancelled, fmt::format("{} was stopped", command_.program));
            }
            if (out_i != none && fds[out_i].revents != 0) {
                if (auto failed = read_output()) {
                    return std::unexpected(std::move(*failed));
                }
            }
            if (err_i != none && fds[err_i].revents != 0) {
                read_errors();
            }
            if (exit_i != none && fds[exit_i].revents != 0 && child_.poll_exit()) {
                drain_until = FollowClock::now() + follow_drain_grace;
            }
        }
        child_.stdout_pipe().reset();
        child_.stderr_pipe().reset();
        // Without a pidfd the end of the output is the sign that the program is done: it is stopped and collected.
        // Once it exited on its own, what it left in its group (a child still holding the output) is stopped in the
        // background.
        child_.stop_group();
        return Output{.stdout_bytes = std::move(pending_),
                      .stderr_bytes = std::move(errors_),
                      .status = child_.poll_exit().value_or(ExitStatus{})};
    }

private:
    // Reads what standard output holds and hands every message it completes over. An error when a message grows past
    // the limit or reading fails.
    std::optional<Error> read_output()
    {
        std::array<char, follow_chunk> buffer;
        for (;;) {
            const ssize_t n = ::read(child_.stdout_pipe().get(), buffer.data(), buffer.size());
            if (n == 0) {
                child_.stdout_pipe().reset();
                return std::nullopt;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return std::nullopt;
                }
                return stop(ErrorKind::Io, fmt::format("could not follow {}: {}", command_.program,
                                                       std::error_code(errno, std::generic_category()).message()))
                    .error();
            }
            std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
            while (!piece.empty()) {
                const std::optional<std::size_t> end = command_.message_end(piece);
                const std::size_t take = end ? std::min(*end, piece.size()) : piece.size();
                if (pending_.size() + take > command_.message_limit) {
                    return stop(ErrorKind::OutputLimit,
                                fmt::format("{} printed a message longer than {}", command_.program,
                                            detail::describe_size(command_.message_limit)))
                        .error();
                }
                pending_.append(piece.substr(0, take));
                piece.remove_prefix(take);
                if (end) {
                    deliver(std::exchange(pending_, {}));
                }
            }
            if (static_cast<std::size_t>(n) < buffer.size()) {
                return std::nullopt;  // the pipe is drained for now
            }
        }
    }

    void read_errors()
    {
        std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t n = ::read(child_.stderr_pipe().get(), buffer.data(), buffer.size());
            if (n > 0) {
                const std::size_t room = command_.message_limit - std::min(command_.message_limit, errors_.size());
                errors_.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                child_.stderr_pipe().reset();
            }
            return;
        }
    }

    void deliver(const std::string& message)
    {
        const std::lock_guard lock(shared_.calling);
        if (!shared_.dropped && command_.on_message) {
            command_.on_message(message);
        }
    }

    std::unexpected<Error> stop(ErrorKind kind, std::string message)
    {
        child_.stdout_pipe().reset();
        child_.stderr_pipe().reset();
        child_.stop_group();
        if (kind != ErrorKind::Cancelled) {
            VORN_INFO("cmd_runner", "stopped {}: {}", command_.program, message);
        }
        return std::unexpected(Error{.kind = kind,
                                     .message = std::move(message),
                                     .stdout_bytes = std::move(pending_),
                                     .stderr_bytes = std::move(errors_)});
    }

    detail::ChildProcess& child_;
    FollowCommand& command_;
    FollowShared& shared_;
    int cancel_fd_;
    std::string pending_;  // the message begun
    std::string errors_;
};

}  // namespace

MessageEnd line_messages()
{
    return [](std::string_view piece) -> std::optional<std::size_t> {
        const auto end = piece.find('\n');
        return end == std::string_view::npos ? std::nullopt : std::optional(end + 1);
    };
}

MessageEnd json_messages()
{
    struct Scan {
        std::size_t depth = 0;
        bool in_string = false;
        bool escaped = false;
        bool begun = false;
    };
    return [scan = Scan{}](std::string_view piece) mutable -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const char c = piece[i];
            if (scan.in_string) {
                if (scan.escaped) {
                    scan.escaped = false;
                } else if (c == '\\') {
                    scan.escaped = true;
                } else if (c == '"') {
                    scan.in_string = false;
                }
                continue;
            }
            if (c == '"') {
                scan.in_string = true;
                scan.begun = true;
            } else if (c == '[' || c == '{') {
                ++scan.depth;
                scan.begun = true;
            } else if (c == ']' || c == '}') {
                scan.depth -= scan.depth > 0 ? 1 : 0;
                if (scan.depth == 0) {
                    scan = Scan{};
                    return i + 1;
                }
            } else if (std::isspace(static_cast<unsigned char>(c)) == 0) {
                scan.begun = true;  // not JSON between messages: it goes with the next one, which then fails to read
            }
        }
        return std::nullopt;
    };
}

std::expected<std::unique_ptr<FollowedCommand>, Error> follow(FollowCommand command)
{
    const std::stop_token program_end = detail::program_end_token();
    if (command.stop.stop_requested() || program_end.stop_requested()) {
        return std::unexpected(
            Error{.kind = ErrorKind::Cancelled, .message = fmt::format("{} was cancelled", command.program)});
    }
    if (!command.message_end || command.message_limit == 0) {
        return std::unexpected(Error{.kind = ErrorKind::InvalidCommand,
                                     .message = fmt::format("no message bound for {}", command.program)});
    }
    VORN_TRY(auto cancel, detail::CancelSignal::create(command.program));
    auto shared = std::make_shared<FollowShared>();
    const std::string program = command.program;
    // The child is started on the reading thread, which outlives it (the child is tied to the thread that started
    // it); this thread waits only for the start. If the thread cannot be created, the lambda is destroyed.
    auto started = std::make_shared<std::promise<std::optional<Error>>>();
    auto start_answer = started->get_future();
    auto work = [shared, started, command = std::move(command), cancel = std::move(cancel), program_end]() mutable {
        auto child =
            detail::ChildProcess::start(Command{.program = command.program, .args = command.args, .env = command.env});
        if (!child) {
            started->set_value(std::move(child.error()));
            return;
        }
        started->set_value(std::nullopt);
        shared->reader.store(std::this_thread::get_id());
        const std::string name = command.program.substr(command.program.rfind('/') + 1).substr(0, 15);
        ::pthread_setname_np(::pthread_self(), name.c_str());
        cancel.watch(shared->stop.get_token());
        cancel.watch(command.stop);
        cancel.watch(program_end);
        Result result = [&]() -> Result {
            try {
                return FollowSession(*child, command, *shared, cancel.fd()).run();
            } catch (const std::exception& error) {
                child->stop_group();
                return std::unexpected(
                    Error{.kind = ErrorKind::Io,
                          .message = fmt::format("could not follow {}: {}", command.program, error.what())});
            }
        }();
        const std::lock_guard lock(shared->calling);
        if (!shared->dropped && command.on_end) {
            command.on_end(result);
        }
    };
    auto handle = std::make_unique<FollowHandle>(shared);
    VORN_TRY_OK(detail::start_background(program, std::move(work)));
    if (std::optional<Error> failed = start_answer.get()) {
        return std::unexpected(std::move(*failed));
    }
    return handle;
}

std::expected<std::unique_ptr<FollowedCommand>, Error> Runner::follow(FollowCommand command)
{
    return cmd_runner::follow(std::move(command));
}

}  // namespace cmd_runner
