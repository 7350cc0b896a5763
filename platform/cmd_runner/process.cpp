#include "cmd_runner/process.hpp"

#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace cmd_runner::detail {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Error make_error(ErrorKind kind, std::string message) { return Error{.kind = kind, .message = std::move(message)}; }

// posix_spawn_* calls return the error number instead of setting errno.
class SpawnSetup {
public:
    SpawnSetup()
    {
        if (const int rc = posix_spawn_file_actions_init(&actions_); rc != 0) {
            throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_init");
        }
        if (const int rc = posix_spawnattr_init(&attr_); rc != 0) {
            posix_spawn_file_actions_destroy(&actions_);
            throw std::system_error(rc, std::generic_category(), "posix_spawnattr_init");
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attr_);
        posix_spawn_file_actions_destroy(&actions_);
    }

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attr() { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<Error> validate(const Command& command)
{
    if (command.program.empty()) {
        return make_error(ErrorKind::InvalidCommand, "no program given");
    }
    const std::string& program = command.program;
    if (has_nul(program)) {
        return make_error(ErrorKind::InvalidCommand, "the program name contains a NUL byte");
    }
    for (const std::string& arg : command.args) {
        if (has_nul(arg)) {
            return make_error(ErrorKind::InvalidCommand,
                              fmt::format("an argument for {} contains a NUL byte", program));
        }
    }
    for (const EnvVar& var : command.env) {
        if (var.name.empty() || var.name.find('=') != std::string::npos || has_nul(var.name) || has_nul(var.value)) {
            return make_error(ErrorKind::InvalidCommand, fmt::format("invalid environment variable for {}", program));
        }
    }
    if (command.time_limit <= std::chrono::milliseconds::zero()) {
        return make_error(ErrorKind::InvalidCommand, fmt::format("the time limit for {} must be positive", program));
    }
    return std::nullopt;
}

// This program's environment with the command's variables set on top.
std::vector<std::string> child_environment(const std::vector<EnvVar>& overrides)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const EnvVar& var : overrides) {
            replaced = replaced || var.name == name;
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const EnvVar& var : overrides) {
        bool seen = false;  // the last of repeated names wins
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (std::string_view(*it).substr(0, it->find('=')) == var.name) {
                *it = var.name + "=" + var.value;
                seen = true;
            }
        }
        if (!seen) {
            entries.push_back(var.name + "=" + var.value);
        }
    }
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// The argument and environment vectors a child is started with: the program's name and its arguments, and this
// process's environment with the command's changes (this process's own when it changes nothing). The pointers point
// into the texts held here, so it is neither copied nor moved.
class ChildArguments {
public:
    explicit ChildArguments(const Command& command)
    {
        argv_texts_.reserve(command.args.size() + 1);
        argv_texts_.push_back(command.program);
        argv_texts_.insert(argv_texts_.end(), command.args.begin(), command.args.end());
        argv_ = pointers(argv_texts_);
        if (!command.env.empty()) {
            env_texts_ = child_environment(command.env);
            envp_ = pointers(env_texts_);
        }
    }
    ChildArguments(const ChildArguments&) = delete;
    ChildArguments& operator=(const ChildArguments&) = delete;

    [[nodiscard]] char* const* argv() const { return argv_.data(); }
    [[nodiscard]] char* const* envp() const { return envp_.empty() ? environ : envp_.data(); }

private:
    std::vector<std::string> argv_texts_;
    std::vector<char*> argv_;
    std::vector<std::string> env_texts_;
    std::vector<char*> envp_;
};

struct Pipe {
    Fd read;
    Fd write;
};

std::optional<Pipe> make_pipe(int& error)
{
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        return std::nullopt;
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The process group or session flag, and a clean signal state: this program may ignore SIGPIPE or block signals
// on its worker threads, which a child would otherwise inherit. Returns 0 or an error number.
int set_spawn_attributes(SpawnSetup& setup, short group_flag)
{
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    int rc = posix_spawnattr_setflags(setup.attr(),
                                      static_cast<short>(group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (rc == 0 && (group_flag & POSIX_SPAWN_SETPGROUP) != 0) {
        rc = posix_spawnattr_setpgroup(setup.attr(), 0);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(setup.attr(), &empty);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(setup.attr(), &all);
    }
    return rc;
}

// Starts a program that lives on its own (launch_detached) with the prepared file actions and attributes (no shell).
std::expected<pid_t, Error> spawn(const Command& command, SpawnSetup& setup)
{
    const std::string& program = command.program;
    const ChildArguments arguments(command);

    pid_t pid = -1;
    // posix_spawnp looks the name up in PATH and takes a name with a "/" as a path; it never runs a shell.
    const int rc =
        posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), arguments.argv(), arguments.envp());
    if (rc == ENOENT) {
        return std::unexpected(make_error(ErrorKind::NotFound, fmt::format("{} not found", program)));
    }
    if (rc != 0) {
        return std::unexpected(
            make_error(ErrorKind::StartFailed, fmt::format("could not start {}: {}", program, errno_text(rc))));
    }
    return pid;
}

Error start_error(const std::string& program, int error)
{
    if (error == ENOENT) {
        return make_error(ErrorKind::NotFound, fmt::format("{} not found", program));
    }
    return make_error(ErrorKind::StartFailed, fmt::format("could not start {}: {}", program, errno_text(error)));
}

// The files to try for a program: the name itself when it holds a "/", else the name in each folder of PATH in
// turn (an empty entry is the current folder), as posix_spawnp and execvp look it up.
std::vector<std::string> program_candidates(const std::string& program)
{
    if (program.find('/') != std::string::npos) {
        return {program};
    }
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, end - start);
        candidates.push_back(fmt::format("{}/{}", folder.empty() ? "." : folder, program));
        start = end + 1;
    }
    return candidates;
}

// What a child does between vfork() and exec, prepared by the parent: the child itself only makes system calls (it
// shares the parent's memory until it execs, and other threads of the parent may hold any lock).
struct ChildPlan {
    int stdin_fd = -1;  // -1: /dev/null
    int stdout_fd = -1;
    int stderr_fd = -1;
    int report_fd = -1;  // a close-on-exec pipe: the child writes its errno there when it cannot exec
    pid_t parent = 0;
    int open_max = 1024;  // where closing descriptors one by one stops, on kernels without close_range
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* const* paths = nullptr;  // the candidates to exec, ending with a null pointer
};

// The child tells its parent why it could not become the command, and ends.
[[noreturn]] void child_failed(int report_fd, int error) noexcept
{
    [[maybe_unused]] const ssize_t written = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

// The child's side. Nothing of the plan is written: its memory is the parent's.
[[noreturn]] void become_command(const ChildPlan& plan) noexcept
{
    int report = plan.report_fd;
    const auto fail = [&report](int error) { child_failed(report, error); };
    // A group of its own, so that a time-out reaches everything the program starts.
    if (::setpgid(0, 0) != 0) {
        fail(errno);
    }
    // A clean signal state: this program ignores or blocks signals the child must not inherit, and no handler of
    // ours may ever run in the child.
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &default_action, nullptr);  // the C library's own signals refuse, harmlessly
        }
    }
    // The standard streams. A descriptor of ours that already sits where another stream goes is moved up first.
    std::array<int, 3> streams{plan.stdin_fd, plan.stdout_fd, plan.stderr_fd};
    if (streams[0] < 0) {
        streams[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (streams[0] < 0) {
            fail(errno);
        }
    }
    if (report < 3) {
        report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i] < 3 && streams[i] != static_cast<int>(i)) {
            streams[i] = ::fcntl(streams[i], F_DUPFD_CLOEXEC, 3);
            if (streams[i] < 0) {
                fail(errno);
            }
        }
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const int target = static_cast<int>(i);
        const int moved = streams[i] == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(streams[i], target);
        if (moved < 0) {
            fail(errno);
        }
    }
    // Nothing else of ours reaches the program (our descriptors are close-on-exec, but a library's may not be).
    // The report pipe goes at exec.
    const auto close_from_to = [](int first, int last) {
        if (first > last) {
            return true;
        }
        return ::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0U) == 0;
    };
    if (!close_from_to(3, report - 1) || !close_from_to(report + 1, INT_MAX)) {
        for (int fd = 3; fd < plan.open_max; ++fd) {
            if (fd != report) {
                ::close(fd);
            }
        }
    }
    // The child dies with the thread that started it, which is the one that waits for it (and, when this program
    // is killed, with the program): nothing of ours outlives it. Should that thread be gone already, so is the
    // child.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        fail(errno);
    }
    if (::getppid() != plan.parent) {
        ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // As execvp: a file that is not there goes on to the next folder, one that may not be run too but is what is
    // reported when nothing ran; any other failure ends the search.
    bool denied = false;
    for (const char* const* path = plan.paths; *path != nullptr; ++path) {
        ::execve(*path, plan.argv, plan.envp);
        const int error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
            fail(error);
        }
    }
    child_failed(report, denied ? EACCES : ENOENT);
}

// Starts the command with its standard streams on the given descriptors (no shell), in a process group of its
// own, with a clean signal state, no other descriptor of ours, and the parent-death signal SIGKILL: the child dies
// with the thread that calls this, so call it on the thread that waits for the child.
std::expected<pid_t, Error> spawn_tied(const Command& command, int stdin_fd, int stdout_fd, int stderr_fd)
{
    const std::string& program = command.program;
    const ChildArguments arguments(command);
    const std::vector<std::string> candidates = program_candidates(program);
    std::vector<const char*> paths;
    paths.reserve(candidates.size() + 1);
    for (const std::string& candidate : candidates) {
        paths.push_back(candidate.c_str());
    }
    paths.push_back(nullptr);

    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return std::unexpected(
            make_error(ErrorKind::Io, fmt::format("could not run {}: {}", program, errno_text(errno))));
    }
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const ChildPlan plan{.stdin_fd = stdin_fd,
                         .stdout_fd = stdout_fd,
                         .stderr_fd = stderr_fd,
                         .report_fd = report[1],
                         .parent = ::getpid(),
                         .open_max = static_cast<int>(std::clamp<long>(open_max, 1024, 65536)),
                         .argv = arguments.argv(),
                         .envp = arguments.envp(),
                         .paths = paths.data()};
    // Every signal is blocked while the child shares this thread's memory: a handler of ours must not run in it.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // NOLINTNEXTLINE(bugprone-unsafe-functions): the child only sets itself up and execs, with every signal blocked
    const pid_t pid = ::vfork();
    if (pid == 0) {
        become_command(plan);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(start_error(program, fork_error));
    }
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(start_error(program, child_error));
    }
    return pid;
}

// Collects the child's exit status on a thread of its own once it ends, so it never stays a zombie.
void reap_later(pid_t pid)
{
    try {
        std::thread([pid] {
            int raw = 0;
            while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child stays a zombie until this program ends. Nothing better can be done.
        VORN_WARN("cmd_runner", "no thread to reap process {}", pid);
    }
}

ExitStatus decode_status(int raw)
{
    if (WIFEXITED(raw)) {
        return ExitStatus{.code = WEXITSTATUS(raw)};
    }
    if (WIFSIGNALED(raw)) {
        return ExitStatus{.signal = WTERMSIG(raw)};
    }
    return ExitStatus{};
}

// The same from what waitid() tells of an exited child.
ExitStatus decode_exit_info(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED) {
        return ExitStatus{.code = info.si_status};
    }
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        return ExitStatus{.signal = info.si_status};
    }
    return ExitStatus{};
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Fd::reset()
{
    if (fd_ >= 0) {
        ::close(fd_);  // on Linux the descriptor is gone even when close reports EINTR
        fd_ = -1;
    }
}

std::expected<ChildProcess, Error> ChildProcess::start(const Command& command)
{
    if (auto invalid = validate(command)) {
        return std::unexpected(std::move(*invalid));
    }
    const std::string& program = command.program;
    auto io_error = [&](int error) {
        return std::unexpected(
            make_error(ErrorKind::Io, fmt::format("could not run {}: {}", program, errno_text(error))));
    };

    int error = 0;
    std::optional<Pipe> in;
    if (command.input) {
        in = make_pipe(error);
        if (!in) {
            return io_error(error);
        }
    }
    std::optional<Pipe> out = make_pipe(error);
    if (!out) {
        return io_error(error);
    }
    std::optional<Pipe> err = make_pipe(error);
    if (!err) {
        return io_error(error);
    }

    // Standard input: the input pipe, or /dev/null so that a program that asks a question gets end-of-file
    // instead of waiting for an answer until its time is up.
    VORN_TRY(auto spawned, spawn_tied(command, in ? in->read.get() : -1, out->write.get(), err->write.get()));
    const pid_t pid = spawned;

    ChildProcess child;
    child.pid_ = pid;
    child.state_ = State::Running;
    child_started();
    // A pidfd makes the child's exit pollable together with its pipes. Without one (old kernels), the wait loop
    // polls with a short timeout instead.
    // (Through syscall(): the C++ declaration in glibc 2.36's <sys/pidfd.h> lacks C linkage.)
    child.pidfd_ = Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    child.stdout_ = std::move(out->read);
    child.stderr_ = std::move(err->read);
    if (in) {
        child.stdin_ = std::move(in->write);
    }
    // The child's ends are closed here (they leave scope), so end-of-file arrives when the child is done.
    for (Fd* fd : {&child.stdout_, &child.stderr_, &child.stdin_}) {
        if (fd->valid() && !set_nonblocking(fd->get())) {
            const int saved = errno;
            child.stop_group(std::chrono::milliseconds::zero());
            return io_error(saved);
        }
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      state_(std::exchange(other.state_, State::Reaped)),
      status_(other.status_),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_))
{}

ChildProcess::~ChildProcess()
{
    // Closing the pipes first lets a child blocked on writing see EPIPE.
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    stop_group();
}

std::optional<ExitStatus> ChildProcess::poll_exit()
{
    if (exited()) {
        return status_;
    }
    // WNOWAIT: the status is read and the child left as it is, a zombie, until its group has been stopped.
    siginfo_t info{};
    int rc = 0;
    do {
        rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0 && info.si_pid == pid_) {
        status_ = decode_exit_info(info);
        state_ = State::Exited;
    } else if (rc < 0) {
        // ECHILD: someone else reaped it (SIGCHLD set to SIG_IGN); the status is lost, and so is the group, whose id
        // is no longer ours to signal.
        status_ = ExitStatus{};
        mark_reaped();
    }
    return exited() ? status_ : std::nullopt;
}

// Waits up to `limit` for the child to exit, without reaping it (its pid must stay ours while its group is
// signalled).
bool ChildProcess::wait_exited(std::chrono::milliseconds limit)
{
    if (state_ == State::Exited) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pidfd_.valid()) {
            pollfd pfd{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int rc = poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (rc > 0) {
                return true;
            }
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            if (rc < 0) {
                pidfd_.reset();  // fall back to polling below
                continue;
            }
            return false;
        }
        siginfo_t info{};
        const int rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0 && info.si_pid == pid_) {
            return true;
        }
        if (rc < 0 && errno == ECHILD) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::stop_group(std::chrono::milliseconds grace)
{
    if (state_ == State::Reaped) {
        return;
    }
    if (state_ == State::Exited) {
        // It ended on its own; what it started may still run in its group. The reaper stops that and then reaps the
        // child (which stays counted until then), without holding up the caller.
        state_ = State::Reaped;
        stop_leftovers(pid_, grace);
        return;
    }
    // The child is not reaped yet, so its pid (the group id) cannot have been reused: signalling the group is safe.
    bool signalled = false;
    if (grace > std::chrono::milliseconds::zero()) {
        signalled = kill(-pid_, SIGTERM) == 0;
        if (signalled) {
            wait_exited(grace);
        }
    }
    // SIGKILL even when the child went on SIGTERM: its own children may still be running.
    signalled = (kill(-pid_, SIGKILL) == 0) || signalled;
    if (!signalled) {
        // EPERM: a setuid program (pkexec) we may not signal. Stop waiting for it; its pipes are closed by
        // the caller, so it fails on its next write.
        VORN_WARN("cmd_runner", "could not stop process {}: {}", pid_, errno_text(errno));
        hand_to_reaper();
        return;
    }
    if (wait_exited(std::chrono::seconds(2))) {
        int raw = 0;
        pid_t rc = 0;
        do {
            rc = waitpid(pid_, &raw, 0);
        } while (rc < 0 && errno == EINTR);
        status_ = rc == pid_ ? decode_status(raw) : ExitStatus{};
        mark_reaped();
        return;
    }
    // Killed but still there (stuck in the kernel, e.g. on a dead network mount).
    VORN_WARN("cmd_runner", "process {} did not end after SIGKILL", pid_);
    hand_to_reaper();
}

void ChildProcess::hand_to_reaper()
{
    status_ = ExitStatus{};
    mark_reaped();
    reap_later(pid_);
}

void ChildProcess::mark_reaped()
{
    state_ = State::Reaped;
    child_reaped();
}

std::string describe_seconds(std::chrono::milliseconds limit)
{
    return fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0);
}

std::string describe_size(std::size_t bytes)
{
    constexpr std::size_t kib = 1024;
    constexpr std::size_t mib = kib * kib;
    if (bytes >= mib && bytes % mib == 0) {
        return fmt::format("{} MiB", bytes / mib);
    }
    if (bytes >= kib && bytes % kib == 0) {
        return fmt::format("{} KiB", bytes / kib);
    }
    return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
}

namespace {

// What the process running an unattended command does, prepared by its parent: after fork() it may only make
// system calls (other threads of the parent may have held any lock), so nothing here is allocated or written.
struct StepPlan {
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* const* paths = nullptr;  // the candidates to exec, ending with a null pointer
};

struct StepsPlan {
    const StepPlan* steps = nullptr;
    std::size_t count = 0;
    const int* go_on_codes = nullptr;
    std::size_t go_on_count = 0;
    int log_fd = -1;
    int null_fd = -1;
    int record_fd = -1;
    int open_max = 1024;
};

// Closes every descriptor from 3 on but the kept ones.
void close_all_but(std::array<int, 3> keep, int open_max) noexcept
{
    for (std::size_t i = 0; i < keep.size(); ++i) {
        for (std::size_t j = i + 1; j < keep.size(); ++j) {
            if (keep[j] < keep[i]) {
                std::swap(keep[i], keep[j]);
            }
        }
    }
    bool ranges = true;
    int from = 3;
    for (const int fd : keep) {
        if (fd >= from) {
            if (fd > from) {
                ranges = ranges && ::syscall(SYS_close_range, static_cast<unsigned>(from),
                                             static_cast<unsigned>(fd - 1), 0U) == 0;
            }
            from = fd + 1;
        }
    }
    ranges = ranges && ::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(INT_MAX), 0U) == 0;
    if (!ranges) {
        for (int fd = 3; fd < open_max; ++fd) {
            if (fd != keep[0] && fd != keep[1] && fd != keep[2]) {
                ::close(fd);
            }
        }
    }
}

// The process's side: a session of its own, then each step in turn, started with vfork() and waited for; after each
// step one record to the parent, whom a closed pipe (the parent gone) does not concern.
[[noreturn]] void run_steps(const StepsPlan& plan) noexcept
{
    ::setsid();
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &default_action, nullptr);
        }
    }
    struct sigaction ignore_action = default_action;
    ignore_action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_NAME, "vorn-unattended");
    close_all_but({plan.log_fd, plan.null_fd, plan.record_fd}, plan.open_max);

    for (std::size_t i = 0; i < plan.count; ++i) {
        const StepPlan& step = plan.steps[i];
        // NOLINTNEXTLINE(bugprone-unsafe-functions): the child only sets itself up and execs
        const pid_t pid = ::vfork();
        if (pid == 0) {
            if (::dup2(plan.null_fd, STDIN_FILENO) < 0 || ::dup2(plan.log_fd, STDOUT_FILENO) < 0 ||
                ::dup2(plan.log_fd, STDERR_FILENO) < 0) {
                ::_exit(127);
            }
            ::sigaction(SIGPIPE, &default_action, nullptr);  // an ignored signal would stay ignored across exec
            for (const char* const* path = step.paths; *path != nullptr; ++path) {
                ::execve(*path, step.argv, step.envp);
            }
            ::_exit(127);
        }
        int raw = 127 << 8;  // exit status 127: it could not start
        if (pid > 0) {
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }
        const StepRecord record{.step = static_cast<std::uint32_t>(i),
                                .wait_status = raw,
                                .log_end = static_cast<std::int64_t>(::lseek(plan.log_fd, 0, SEEK_END))};
        [[maybe_unused]] const ssize_t written = ::write(plan.record_fd, &record, sizeof record);
        bool go_on = false;
        if (WIFEXITED(raw)) {
            for (std::size_t c = 0; c < plan.go_on_count; ++c) {
                go_on = go_on || plan.go_on_codes[c] == WEXITSTATUS(raw);
            }
        }
        if (!go_on) {
            break;
        }
    }
    ::_exit(0);
}

}  // namespace

std::expected<UnattendedProcess, Error> start_unattended(const UnattendedCommand& command, int log_fd)
{
    if (command.steps.empty()) {
        return std::unexpected(make_error(ErrorKind::InvalidCommand, "no step given"));
    }
    for (const Command& step : command.steps) {
        if (auto invalid = validate(step)) {
            return std::unexpected(std::move(*invalid));
        }
        if (step.input) {
            return std::unexpected(make_error(
                ErrorKind::InvalidCommand, fmt::format("{} runs on its own and cannot be given input", step.program)));
        }
    }
    const std::string& first = command.steps.front().program;
    std::vector<std::unique_ptr<ChildArguments>> arguments;
    std::vector<std::vector<std::string>> candidates;
    std::vector<std::vector<const char*>> paths;
    std::vector<StepPlan> steps;
    for (const Command& step : command.steps) {
        arguments.push_back(std::make_unique<ChildArguments>(step));
        candidates.push_back(program_candidates(step.program));
    }
    for (std::size_t i = 0; i < command.steps.size(); ++i) {
        auto& list = paths.emplace_back();
        for (const std::string& candidate : candidates[i]) {
            list.push_back(candidate.c_str());
        }
        list.push_back(nullptr);
    }
    steps.reserve(command.steps.size());
    for (std::size_t i = 0; i < command.steps.size(); ++i) {
        steps.push_back(StepPlan{.argv = arguments[i]->argv(), .envp = arguments[i]->envp(), .paths = paths[i].data()});
    }
    const auto io_error = [&first](int error) {
        return std::unexpected(
            make_error(ErrorKind::Io, fmt::format("could not run {}: {}", first, errno_text(error))));
    };
    const Fd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_fd.valid()) {
        return io_error(errno);
    }
    int error = 0;
    std::optional<Pipe> records = make_pipe(error);
    if (!records) {
        return io_error(error);
    }
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const StepsPlan plan{.steps = steps.data(),
                         .count = steps.size(),
                         .go_on_codes = command.go_on_codes.data(),
                         .go_on_count = command.go_on_codes.size(),
                         .log_fd = log_fd,
                         .null_fd = null_fd.get(),
                         .record_fd = records->write.get(),
                         .open_max = static_cast<int>(std::clamp<long>(open_max, 1024, 65536))};
    // No handler of ours may run in the new process before it has put every signal back to its default.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        run_steps(plan);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return std::unexpected(start_error(first, fork_error));
    }
    return UnattendedProcess{.pid = pid, .records = std::move(records->read)};
}

ExitStatus decode_wait_status(int raw) { return decode_status(raw); }

void reap_in_background(pid_t pid) { reap_later(pid); }

}  // namespace cmd_runner::detail

namespace cmd_runner {

std::expected<pid_t, Error> launch_detached(const Command& command)
{
    if (auto invalid = detail::validate(command)) {
        return std::unexpected(std::move(*invalid));
    }
    if (command.input) {
        return std::unexpected(detail::make_error(
            ErrorKind::InvalidCommand, fmt::format("{} runs on its own and cannot be given input", command.program)));
    }
    detail::SpawnSetup setup;
    // Standard streams on /dev/null: the program outlives any pipe of ours, and a pipe it held open would keep
    // whoever reads our output waiting. Everything else of ours is closed.
    int rc = 0;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (rc == 0) {
            rc = posix_spawn_file_actions_addopen(setup.actions(), fd, "/dev/null",
                                                  fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        }
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
    }
    // A session of its own: no controlling terminal, and a signal to our group (Ctrl+C in a terminal, a stopped
    // session of ours) does not reach it.
    if (rc == 0) {
        rc = detail::set_spawn_attributes(setup, POSIX_SPAWN_SETSID);
    }
    if (rc != 0) {
        return std::unexpected(detail::make_error(
            ErrorKind::Io, fmt::format("could not run {}: {}", command.program, detail::errno_text(rc))));
    }
    auto pid = detail::spawn(command, setup);
    if (pid) {
        detail::reap_later(*pid);
    }
    return pid;
}

}  // namespace cmd_runner
