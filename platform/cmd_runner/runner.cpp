/*
 * Implements the runner's entry points on top of the internals in process.hpp. run() checks three
 * stop sources (the command's own token, the thread's StopScope token and the program-end token),
 * creates a CancelSignal eventfd, starts the child and hands both to detail::communicate on the
 * caller's thread. spawn_prepared() does the same on a background thread: a promise carries the
 * start outcome back to the caller, and a shared AsyncState carries the final Result to the
 * handle. Input held for the async path is zeroed with sodium_memzero once it is no longer needed.
 */
#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/process.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <sodium/utils.h>

#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace cmd_runner {
namespace {

// Shared by the worker lambda in spawn_prepared and the RunningCommand handle, so it lives as long
// as the longer-lived of the two. `result` is set once, under `mutex`, and then `done` is
// notified. `stop` is the handle's own source, and the worker's CancelSignal watches it.
struct AsyncState {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
    std::stop_source stop;
};

// Handle for a command whose worker may still be running. Both calls read the one stored result,
// so the answer can be fetched again after it has arrived; each call returns its own copy.
class RunningCommand final : public AsyncCommand::Pending {
public:
    explicit RunningCommand(std::shared_ptr<AsyncState> state) : state_(std::move(state)) {}
    // Dropping the handle of a running command stops it; the worker thread stops its group and reaps it.
    ~RunningCommand() override { state_->stop.request_stop(); }

    std::optional<Result> try_wait() override
    {
        const std::lock_guard lock(state_->mutex);
        return state_->result;
    }

    Result wait() override
    {
        std::unique_lock lock(state_->mutex);
        // The predicate form covers spurious wakeups. It also covers a result stored before this
        // wait began, whose notify would otherwise be missed.
        state_->done.wait(lock, [&] { return state_->result.has_value(); });
        return *state_->result;  // NOLINT(bugprone-unchecked-optional-access): the wait ends only once it is set
    }

private:
    std::shared_ptr<AsyncState> state_;
};

// Handle for a result known up front (AsyncCommand::finished). Both calls answer at once with a
// copy.
class FinishedCommand final : public AsyncCommand::Pending {
public:
    explicit FinishedCommand(Result result) : result_(std::move(result)) {}
    std::optional<Result> try_wait() override { return result_; }
    Result wait() override { return result_; }

private:
    Result result_;
};

// Overwrites the input's bytes before releasing the string, so a secret given as input does not
// stay in memory after the string is freed. An absent or empty string is only reset.
void wipe(std::optional<std::string>& secret)
{
    if (secret && !secret->empty()) {
        sodium_memzero(secret->data(), secret->size());
    }
    secret.reset();
}

// The current StopScope token of this thread. Outside any scope it is default-constructed and can
// never be stopped. StopScope swaps in a new token and restores the old one, so scopes nest.
thread_local std::stop_token scoped_stop;

Error cancelled_before_start(const Command& command)
{
    return Error{.kind = ErrorKind::Cancelled, .message = fmt::format("{} was cancelled", command.program)};
}

}  // namespace

namespace detail {

std::expected<CancelSignal, Error> CancelSignal::create(const std::string& program)
{
    CancelSignal signal;
    // Close-on-exec keeps the eventfd out of the child. Non-blocking keeps the poll loop from
    // blocking on it. errno is read right after the failed call, before anything can change it.
    signal.fd_ = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signal.fd_.valid()) {
        return std::unexpected(
            Error{.kind = ErrorKind::Io,
                  .message = fmt::format("could not run {}: {}", program,
                                         std::error_code(errno, std::generic_category()).message())});
    }
    return signal;
}

void CancelSignal::watch(const std::stop_token& token)
{
    // A token without a stop source, such as scoped_stop outside any scope, can never fire, so no
    // callback is kept for it. std::stop_callback runs Notify inside its constructor when the
    // token is already stopped, which is how watch() signals at once.
    if (token.stop_possible()) {
        callbacks_.emplace_back(std::make_unique<Callback>(token, Notify{fd_.get()}));
    }
}

void CancelSignal::Notify::operator()() const noexcept
{
    // Adds 1 to the eventfd counter, which makes the descriptor readable. Any non-zero count is
    // enough for the wait loop, so a second trigger changes nothing it sees.
    const eventfd_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

}  // namespace detail

// A known exit code takes precedence. Otherwise a signal is named through sigabbrev_np, which
// gives the name without its prefix, so signal 9 reads "terminated by signal 9 (SIGKILL)". An
// unknown signal number gets the bare form.
std::string ExitStatus::describe() const
{
    if (code) {
        return fmt::format("exit status {}", *code);
    }
    if (signal != 0) {
        const char* name = sigabbrev_np(signal);
        return name != nullptr ? fmt::format("terminated by signal {} (SIG{})", signal, name)
                               : fmt::format("terminated by signal {}", signal);
    }
    return "unknown exit status";
}

std::string Output::stdout_text() const { return decode_lossy(stdout_bytes); }

std::string Output::stderr_text() const { return decode_lossy(stderr_bytes); }

StopScope::StopScope(std::stop_token token) : previous_(std::exchange(scoped_stop, std::move(token))) {}

StopScope::~StopScope() { scoped_stop = std::move(previous_); }

std::stop_token StopScope::current() { return scoped_stop; }

Result run(const Command& command)
{
    // All three tokens are checked before anything is created, so a command that is already
    // cancelled opens no descriptor and starts no child.
    const std::stop_token scope = scoped_stop;
    const std::stop_token program_end = detail::program_end_token();
    if (command.stop.stop_requested() || scope.stop_requested() || program_end.stop_requested()) {
        return std::unexpected(cancelled_before_start(command));
    }
    // The eventfd is created before the child, so a failure here leaves no child to stop. A stop
    // requested between the start and the watches below still signals, because a stop_callback
    // fires at once for an already-stopped token.
    VORN_TRY(auto cancel, detail::CancelSignal::create(command.program));
    VORN_TRY(auto child, detail::ChildProcess::start(command));
    cancel.watch(command.stop);
    cancel.watch(scope);
    cancel.watch(program_end);
    // Without input, communicate gets an empty view.
    const std::string_view input = command.input ? std::string_view(*command.input) : std::string_view();
    return detail::communicate(child, command, input, cancel.fd());
}

AsyncCommand::AsyncCommand(std::unique_ptr<Pending> pending) : pending_(std::move(pending)) {}

AsyncCommand AsyncCommand::finished(Result result)
{
    return AsyncCommand(std::make_unique<FinishedCommand>(std::move(result)));
}

AsyncCommand::~AsyncCommand() = default;

std::optional<Result> AsyncCommand::try_wait() { return pending_->try_wait(); }

Result AsyncCommand::wait() { return pending_->wait(); }

// The command is taken by value so that its input can be wiped on every way out, including the
// early returns.
std::expected<AsyncCommand, Error> spawn_prepared(Command command)
{
    const std::stop_token scope = scoped_stop;
    const std::stop_token program_end = detail::program_end_token();
    if (command.stop.stop_requested() || scope.stop_requested() || program_end.stop_requested()) {
        wipe(command.input);
        return std::unexpected(cancelled_before_start(command));
    }
    auto cancel = detail::CancelSignal::create(command.program);
    if (!cancel) {
        wipe(command.input);
        return std::unexpected(std::move(cancel.error()));
    }
    // The handle exists before the thread starts. If the start fails, the handle is destroyed on
    // return; its destructor only requests a stop on a state that no thread is watching.
    auto state = std::make_shared<AsyncState>();
    auto handle = AsyncCommand(std::make_unique<RunningCommand>(state));
    const std::string program = command.program;
    // The child is started and waited for on a thread of its own: the time limit holds even when nobody asks for
    // the result, and the child is tied to a thread that outlives it (not to the caller's, which may end first).
    // This thread waits only for the start. If the thread cannot be created, the lambda is destroyed.
    auto started = std::make_shared<std::promise<std::optional<Error>>>();
    // The future carries only the start outcome: nullopt once the child runs, or the start error.
    // Because of this, NotFound and StartFailed come back from spawn_prepared itself rather than
    // from a later wait().
    auto start_answer = started->get_future();
    // The lambda owns the command, the CancelSignal and copies of both tokens. `state` and
    // `started` are shared with the caller.
    auto work = [state, started, command = std::move(command), cancel = std::move(*cancel), scope,
                 program_end]() mutable {
        // Started on the worker thread, so the child's parent-death signal is tied to a thread
        // that lives until communicate has stopped and reaped the child.
        auto child = detail::ChildProcess::start(command);
        if (!child) {
            wipe(command.input);
            started->set_value(std::move(child.error()));
            return;
        }
        // Set before communicate runs, so spawn_prepared returns while the command is still
        // running.
        started->set_value(std::nullopt);
        // The handle's own stop source is watched too: dropping the RunningCommand requests it.
        cancel.watch(state->stop.get_token());
        cancel.watch(command.stop);
        cancel.watch(scope);
        cancel.watch(program_end);
        const std::string_view input = command.input ? std::string_view(*command.input) : std::string_view();
        // An exception from communicate that derives from std::exception becomes an Io error. A
        // result is then still stored for wait(), instead of the exception escaping the detached
        // thread.
        Result result = [&]() -> Result {
            try {
                return detail::communicate(*child, command, input, cancel.fd());
            } catch (const std::exception& error) {
                return std::unexpected(
                    Error{.kind = ErrorKind::Io,
                          .message = fmt::format("could not run {}: {}", command.program, error.what())});
            }
        }();
        wipe(command.input);
        {
            // The result is stored under the lock and notified after the lock is released.
            // wait()'s predicate sees the result in either order.
            const std::lock_guard lock(state->mutex);
            state->result = std::move(result);
        }
        state->done.notify_all();
    };
    // When no thread can be started, this returns StartFailed and the future is never waited on.
    VORN_TRY_OK(detail::start_background(program, std::move(work)));
    // Blocks only until the worker has tried to start the child, not until the command ends.
    if (std::optional<Error> failed = start_answer.get()) {
        return std::unexpected(std::move(*failed));
    }
    return handle;
}

// Looks a program up the way execvp would. A name containing '/' is checked as a path. Otherwise
// each PATH entry is tried in order, with a fixed fallback list when PATH is unset. Only a regular
// file that this process may execute counts, so folders and plain files do not.
bool program_available(std::string_view program)
{
    const auto executable = [](const std::string& path) {
        struct stat info{};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty()) {
        return false;
    }
    if (program.find('/') != std::string_view::npos) {
        return executable(std::string(program));
    }
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // Using `<=` lets an entry after the final colon be tried. For "/a::/b" the entries are "/a",
    // "" and "/b". find's npos is clamped to the size, and the next start then passes the size and
    // ends the loop.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, end - start);
        // An empty entry is the current folder, as for execvp.
        if (executable(fmt::format("{}/{}", folder.empty() ? "." : folder, program))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

Result SystemRunner::run(const Command& command) { return cmd_runner::run(command); }

std::expected<AsyncCommand, Error> SystemRunner::spawn_prepared(Command command)
{
    return cmd_runner::spawn_prepared(std::move(command));
}

std::shared_ptr<Runner> system_runner()
{
    // A function-local static: one SystemRunner, created on first use and shared by every caller.
    static const auto shared = std::make_shared<SystemRunner>();
    return shared;
}

}  // namespace cmd_runner
