#pragma once
// Inner parts of the command runner: a started child process that can never be left behind, and the loop that
// feeds and drains it. Not for callers outside cmd_runner (its own tests use it).

#include "cmd_runner/cmd_runner.hpp"

#include <fmt/format.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace cmd_runner::detail {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// A child started in a process group of its own, with pipes to its standard streams. Whatever happens to the
// caller (an early return, an exception), the destructor stops the group and reaps the child if that has not
// happened yet, so no child is left running past its time and none is left as a zombie. A child that exited on its
// own stays unreaped until its group has been stopped: what it started may still run there (see stop_group()).
class ChildProcess {
public:
    // Spawns the command (no shell). The error is NotFound, StartFailed, InvalidCommand or Io. The child gets SIGKILL
    // when the calling thread ends (the kernel ties the parent-death signal to the thread that started a child, not
    // to the program): call it on the thread that waits for the child, which outlives it. So the child also dies when
    // this program is killed.
    static std::expected<ChildProcess, Error> start(const Command& command);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    Fd& stdin_pipe() { return stdin_; }  // not valid when the command has no input
    Fd& stdout_pipe() { return stdout_; }
    Fd& stderr_pipe() { return stderr_; }
    // Readable once the child has exited; -1 when the kernel offers no pidfd (then poll_exit() must be polled).
    [[nodiscard]] int exit_fd() const { return pidfd_.get(); }

    // The exit status once the child has exited; never blocks. The child is not reaped here: as a zombie it keeps
    // its pid, which is its group's id, from being reused until stop_group() has stopped what is left of the group.
    std::optional<ExitStatus> poll_exit();
    // Whether the child has exited (or was reaped).
    [[nodiscard]] bool exited() const { return state_ != State::Running; }

    // Stops the whole group. While the child runs: SIGTERM, up to `grace` for the child to go, then SIGKILL, then
    // reaps the child; a child that cannot be signalled (a setuid program such as pkexec) or that does not go away
    // is handed to a background reaper instead of blocking the caller. Once the child has exited on its own, what it
    // left in its group gets SIGTERM at once and SIGKILL after `grace` from the shared reaper (stop_leftovers()),
    // which then reaps the child: the caller is not held up. Does nothing once the child is reaped.
    void stop_group(std::chrono::milliseconds grace = kill_grace);

private:
    // Running: not exited. Exited: a zombie, its status known. Reaped: not ours to wait for or signal any more.
    enum class State { Running, Exited, Reaped };

    ChildProcess() = default;
    bool wait_exited(std::chrono::milliseconds limit);
    void hand_to_reaper();
    // The child is reaped (or no longer ours to wait for): it leaves the census.
    void mark_reaped();

    pid_t pid_ = -1;
    State state_ = State::Reaped;
    std::optional<ExitStatus> status_;
    Fd pidfd_;
    Fd stdin_;
    Fd stdout_;
    Fd stderr_;
};

// An eventfd that becomes readable when any of the stop tokens it watches is triggered; the wait loops poll it.
class CancelSignal {
public:
    static std::expected<CancelSignal, Error> create(const std::string& program);

    [[nodiscard]] int fd() const { return fd_.get(); }
    // Signals now if the token is already stopped, and later when it is.
    void watch(const std::stop_token& token);

private:
    struct Notify {
        int fd;
        void operator()() const noexcept;
    };
    using Callback = std::stop_callback<Notify>;

    CancelSignal() = default;

    // Callbacks are deregistered before the descriptor closes (members are destroyed in reverse order).
    Fd fd_;
    std::vector<std::unique_ptr<Callback>> callbacks_;
};

// Runs `work` on a thread of its own, counted as background work until everything it holds is gone, so that the
// program's end waits for it. When no thread can be started, `work` (and with it what it holds, a child that is
// then stopped) is destroyed at once, and the error is StartFailed ("could not start <program>: …").
template <class Work>
std::expected<void, Error> start_background(std::string_view program, Work work)
{
    try {
        std::thread([mark = BackgroundWork(), work = std::move(work)]() mutable {
            // The work is destroyed before `mark` is, at the end of this call.
            auto body = std::move(work);
            body();
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(Error{.kind = ErrorKind::StartFailed,
                                     .message = fmt::format("could not start {}: {}", program, error.what())});
    }
    return {};
}

// The process that runs the steps of an unattended command (run_unattended), once started: a child of ours until it
// ends, in a session of its own. It writes one StepRecord to `records` as each step ends; the pipe's end of file
// means it has ended (and must be reaped).
struct StepRecord {
    std::uint32_t step = 0;
    std::int32_t wait_status = 0;  // as waitpid() gives it
    std::int64_t log_end = 0;  // the log's size once the step had ended
};
struct UnattendedProcess {
    pid_t pid = -1;
    Fd records;
};
// Starts it with the steps' output going to `log_fd` (opened for appending). Errors: InvalidCommand, Io.
std::expected<UnattendedProcess, Error> start_unattended(const UnattendedCommand& command, int log_fd);
ExitStatus decode_wait_status(int raw);
// Reaps the child on a thread of its own once it ends, waiting for nothing.
void reap_in_background(pid_t pid);

// What a tool that exited on its own left in its process group (a daemon it started, a child holding its output) is
// stopped after its call has answered: the group gets SIGTERM now and SIGKILL once `grace` has passed, at once when
// the program's end has begun (end_all_commands(), or exit() without it), and then `leader` is reaped and counted out
// of the census. `leader` is the tool: a child of ours that has exited and is not reaped yet, and still counted.
// Never blocks; a single thread serves every group in its grace and ends when none is left.
void stop_leftovers(pid_t leader, std::chrono::milliseconds grace);

// The census of the program's children and background work (ending.cpp): every child is counted from its start
// until it is reaped (or handed to the background reaper), and end_all_commands() triggers the stop token that
// every command watches.
void child_started();
void child_reaped();
[[nodiscard]] std::stop_token program_end_token();

// Feeds `input` to the child, collects its output within the command's cap and waits for it to end, the time limit,
// or `cancel_fd` (an eventfd, or -1) to become readable. Stops the group on every way out but a normal exit.
Result communicate(ChildProcess& child, const Command& command, std::string_view input, int cancel_fd);

// The parts of an error sentence.
std::string describe_seconds(std::chrono::milliseconds limit);  // "10", "0.5"
std::string describe_size(std::size_t bytes);  // "1 MiB", "64 KiB", "1000 bytes"

}  // namespace cmd_runner::detail
