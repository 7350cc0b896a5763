#pragma once
// Bounded external commands.
//
// Every external program the settings run (nmcli, wpctl, bluetoothctl, timedatectl, bootc, systemctl, journalctl,
// pkexec with a privileged helper, ...) is started through this runner:
//
//   - without a shell: the program gets exactly the argument texts given, nothing is expanded or split;
//   - in a process group of its own, so that everything it starts can be stopped with it;
//   - with a time limit per call and a cap on the collected output (standard output and standard error together);
//     on time-out or overflow the whole group gets SIGTERM, then SIGKILL after a short grace, and the result says
//     which limit was hit;
//   - when the program ends on its own, what it left in its group (a daemon it started, a child still holding its
//     output) is stopped the same way once the call has answered, without holding up the answer;
//   - standard input is /dev/null unless the call carries input bytes (secrets such as a Wi-Fi password go there,
//     never into the arguments, which every user can read in /proc/<pid>/cmdline);
//   - no descriptor of this program leaks into the child, and the child is always reaped;
//   - the child dies with this program, even when the program is killed: it gets SIGKILL as its parent-death signal,
//     and it is started by the thread that waits for it (the kernel sends that signal when the starting thread ends,
//     not the program), so it never outlives its waiter. (A setuid program such as pkexec drops the signal when run
//     by another user; what the child itself starts is stopped with its group on every other way out.) The one
//     exception is run_unattended(): work that must never be cut short (a firmware write, a model install) is left
//     to finish when this program ends.
//
// A monitor that runs for as long as its owner wants (follow()) has no time limit instead: its output is handed over
// message by message as it comes, each message bounded, and dropping its handle stops its group.
//
// A run that started and ended on its own is an Output, whatever its exit status: callers judge the status.
// Everything else (not started, limit reached, cancelled) is an Error with a short sentence for messages.
//
//   auto out = cmd_runner::run({.program = "wpctl", .args = {"get-volume", "@DEFAULT_AUDIO_SOURCE@"},
//                               .time_limit = std::chrono::seconds(5)});
//   if (!out) return fmt::format("wpctl control failed: {}", out.error().message);
//   if (!out->status.success()) return cmd_runner::failure_text(*out, "wpctl");
//
// All functions are safe to call from any thread at the same time.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cmd_runner {

// The output cap every caller uses: 1 MiB.
inline constexpr std::size_t default_output_limit = 1024 * 1024;
// The time limit of a quick probe.
inline constexpr std::chrono::milliseconds default_time_limit = std::chrono::seconds(10);
// How long a stopped group gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kill_grace = std::chrono::milliseconds(250);

struct EnvVar {
    std::string name;
    std::string value;
};

// One external command and its limits.
struct Command {
    // A program name looked up in PATH, or a path (anything with a "/") used as it is.
    std::string program;
    // The arguments after the program name (argv[1...]).
    std::vector<std::string> args;
    // Variables set for the child on top of this program's environment, e.g. {"LC_ALL", "C"}.
    std::vector<EnvVar> env;
    // Bytes for the child's standard input, which is closed after them. Without input it reads /dev/null.
    // spawn_prepared() wipes its copy once the command has ended; with run() the caller owns (and wipes) it.
    std::optional<std::string> input;
    std::chrono::milliseconds time_limit = default_time_limit;
    // Cap on standard output and standard error together; what is collected never exceeds it.
    std::size_t output_limit = default_output_limit;
    // A stop request ends the run early (the group is stopped like on a time-out); the result is Cancelled.
    std::stop_token stop;
    // When set, standard output is handed to this function piece by piece as it arrives (on the thread that waits
    // for the command) instead of being collected: a level meter reading a recorder's samples, say. Nothing of it
    // is kept, so the output cap then bounds standard error alone; the time limit still ends the run.
    std::function<void(std::string_view)> on_stdout;
    // The same for standard error: a tool that reports its progress there (fwupdmgr's "Writing…: 40%" lines) is
    // followed while it runs. Nothing of it is kept; the cap then bounds what is collected of standard output.
    std::function<void(std::string_view)> on_stderr;
};

// How the program ended.
struct ExitStatus {
    std::optional<int> code;  // the exit status, when it exited
    int signal = 0;           // the signal that terminated it otherwise

    [[nodiscard]] bool success() const { return code == 0; }
    // "exit status 3" or "terminated by signal 9 (Killed)".
    [[nodiscard]] std::string describe() const;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A program that ran and ended on its own. The output members hold raw bytes; decode them with stdout_text().
struct Output {
    std::string stdout_bytes;
    std::string stderr_bytes;
    ExitStatus status;

    // The bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
    [[nodiscard]] std::string stdout_text() const;
    [[nodiscard]] std::string stderr_text() const;
};

enum class ErrorKind {
    InvalidCommand,  // empty program name, a NUL byte in an argument or variable, a limit of zero
    NotFound,        // no such program
    StartFailed,     // the program exists but could not be started (not executable, no resources, ...)
    TimedOut,        // the time limit was reached; the group was stopped
    OutputLimit,     // more output than the cap; the group was stopped
    Cancelled,       // the stop token was triggered or the running handle was dropped
    Io,              // the runner itself failed while the program ran
};

struct Error {
    ErrorKind kind = ErrorKind::Io;
    // A short sentence for messages: "nmcli not found", "bootc timed out after 10 s".
    std::string message;
    // What was collected before the run was stopped (TimedOut, OutputLimit, Cancelled), within the cap.
    std::string stdout_bytes;
    std::string stderr_bytes;

    [[nodiscard]] const std::string& text() const { return message; }
};

using Result = std::expected<Output, Error>;

// Runs the command and waits for it on the calling thread.
[[nodiscard]] Result run(const Command& command);

// The answer handle of a command started with spawn_prepared(). Dropping a handle whose command still runs stops
// the command's process group (SIGTERM, SIGKILL after the grace) and reaps it in the background, without blocking.
// A moved-from handle must not be asked.
class AsyncCommand {
public:
    // What a pending command looks like from the inside; tests of callers can supply their own.
    class Pending {
    public:
        virtual ~Pending() = default;
        // Never blocks: no value while the command runs.
        virtual std::optional<Result> try_wait() = 0;
        // Blocks until the command has ended.
        virtual Result wait() = 0;
    };

    explicit AsyncCommand(std::unique_ptr<Pending> pending);
    // A handle whose command has already ended with this result (for fakes).
    static AsyncCommand finished(Result result);

    AsyncCommand(AsyncCommand&&) noexcept = default;
    AsyncCommand& operator=(AsyncCommand&&) noexcept = default;
    ~AsyncCommand();

    // Never blocks: no value while the command runs, then its result (the same result on every later call).
    [[nodiscard]] std::optional<Result> try_wait();
    // Blocks until the command has ended and returns its result.
    [[nodiscard]] Result wait();

private:
    std::unique_ptr<Pending> pending_;
};

// Starts the command and returns at once. An error here means it did not start (or the command is invalid).
// The time limit runs from the start, whether or not anyone asks for the result.
[[nodiscard]] std::expected<AsyncCommand, Error> spawn_prepared(Command command);

// While a StopScope lives on a thread, every command that thread runs or starts (run(), spawn_prepared()) also
// stops when `token` is triggered, as if the command carried it: the owner of a worker calls off the tool the worker
// waits for deep inside a backend, and can then join the worker within the kill grace. Scopes nest; the innermost
// counts.
//
//   std::jthread worker([](std::stop_token stop) { cmd_runner::StopScope scope(stop); backend.read(); });
class StopScope {
public:
    explicit StopScope(std::stop_token token);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

    // The token of the innermost scope of the calling thread (none outside every scope).
    [[nodiscard]] static std::stop_token current();

private:
    std::stop_token previous_;
};

// Starts a program that lives on its own, such as a tool window the user asked for, and returns at once with its
// process id. The program gets a session of its own (no controlling terminal; signals to this program's group do not
// reach it), standard streams on /dev/null and a clean signal state; nothing is collected, no time limit applies and
// the stop token is not watched. It is reaped in the background when it ends, so it never stays a zombie. An error
// means it did not start: NotFound ("vorn-disks not found"), StartFailed, InvalidCommand (also for a command with
// input) or Io.
//
//   auto pid = cmd_runner::launch_detached({.program = "vorn-disks"});
[[nodiscard]] std::expected<pid_t, Error> launch_detached(const Command& command);

// ---- Work the program's end leaves to finish ----------------------------------------------------------------------

// The log of one unattended run: a regular file made fresh for that run and held open, for reading and appending. The
// run's steps append their output to it, and the process running them holds an exclusive lock on it (flock) until the
// last step has ended, so that whoever opens the log anew can tell whether the run still goes on (still_written()),
// whichever program started it. Logs are reached through an open folder only, never through a link.
class UnattendedLog {
public:
    // Makes the log `name` in the folder open as `folder`: owner-only, with O_CREAT | O_EXCL | O_NOFOLLOW (never a
    // file that was there, never through a link), and locked from now on. The error (Io) names what failed: "could
    // not make the log firmware-install-1.log: File exists".
    [[nodiscard]] static std::expected<UnattendedLog, Error> create(int folder, const std::string& name);
    // Opens the log `name` of a run that may still go on, for reading only: never through a link and without
    // blocking. What is not a regular file of this user (a FIFO, a device, another user's file) is refused.
    [[nodiscard]] static std::expected<UnattendedLog, Error> open(int folder, const std::string& name);

    UnattendedLog(UnattendedLog&& other) noexcept;
    UnattendedLog& operator=(UnattendedLog&& other) noexcept;
    UnattendedLog(const UnattendedLog&) = delete;
    UnattendedLog& operator=(const UnattendedLog&) = delete;
    ~UnattendedLog();

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& name() const { return name_; }
    // Whether a run still writes the log (its process holds the lock). Asked of a log opened with open(); a log this
    // program made holds the lock itself until it is dropped.
    [[nodiscard]] bool still_written() const;

private:
    UnattendedLog(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_ = -1;
    std::string name_;
    bool made_ = false;  // made here: this program holds its lock
};

// Commands run one after the other that must never be stopped halfway, such as a firmware write or a model's
// installation: the service they ask does the work, and the program's end (or its being killed) leaves them to finish.
// A small process of ours (a copy of this one that only runs the steps, named "vorn-unattended") starts each step and
// waits for it; it has a session of its own, no parent-death signal and is not one of the children the program's end
// stops. Each step gets standard input on /dev/null, a clean signal state and its standard output and error appended
// to the run's own log, never a pipe of ours that would break when we go. No time limit applies.
struct UnattendedCommand {
    // The program, arguments and variables of each step; input is refused and the limits do not apply.
    std::vector<Command> steps;
    // Where the steps' output goes: a log made for this run (UnattendedLog::create), which the caller keeps until the
    // call returns. The process running the steps keeps it open, and locked, until the last step has ended.
    std::shared_ptr<const UnattendedLog> log;
    // The exit codes after which the next step runs; any other end leaves the rest unstarted.
    std::vector<int> go_on_codes = {0};
    // While the caller waits: the output the steps add to the log, as it lands, with the step it came from.
    std::function<void(std::size_t step, std::string_view output)> on_output;
    // While the caller waits: each step's end, after all of its output.
    std::function<void(std::size_t step, const ExitStatus& status)> on_step_end;
    // Ends the waiting, never the steps: run_unattended() then answers Cancelled while they go on.
    std::stop_token stop;
};

// Starts the steps and follows them until the last has ended; answers the exit status of each step that ran. The
// wait, not the work, ends early when `stop`, the calling thread's stop scope or the program's end is triggered
// (Cancelled: "<program> goes on without us"). An error also when nothing started: InvalidCommand (no log, or one not
// open for writing), NotFound for a step whose program is not there (checked before anything runs), Io for the log
// (another run holds it) or the process.
[[nodiscard]] std::expected<std::vector<ExitStatus>, Error> run_unattended(const UnattendedCommand& command);

// Follows the log of a run that this program, or an earlier one, left to finish (opened with UnattendedLog::open):
// hands over what the log holds and what lands in it, piece by piece, and returns once the run has ended (its process
// let go of the lock). How its steps ended is not known here: it tells in the log, or in what the service reports.
// Ends early (Cancelled) when `stop`, the calling thread's stop scope or the program's end is triggered; Io when the
// log cannot be read.
[[nodiscard]] std::expected<void, Error> follow_unattended_log(const UnattendedLog& log,
                                                               const std::function<void(std::string_view)>& on_output,
                                                               std::stop_token stop = {});

// ---- Commands followed for as long as their owner wants -------------------------------------------------------------

// Where the messages of a followed command's output end. It is handed the output piece by piece as it arrives and
// answers how many bytes of the piece end the current message (the rest begins the next one, and is handed over
// again), or nothing while the message goes on past the piece. It keeps what it needs of earlier pieces itself.
using MessageEnd = std::function<std::optional<std::size_t>(std::string_view piece)>;

// One message per line, the line feed included.
[[nodiscard]] MessageEnd line_messages();
// One message per JSON array or object, as tools that stream JSON print them one after another: from the end of the
// previous message to the bracket that closes the first one opened (brackets and quotes inside strings do not count).
[[nodiscard]] MessageEnd json_messages();

// A command that runs until its owner drops it, such as a monitor that prints what changes as it changes. There is no
// time limit; the output is handed over message by message as it comes, each message bounded.
struct FollowCommand {
    std::string program;
    std::vector<std::string> args;
    std::vector<EnvVar> env;
    MessageEnd message_end = line_messages();
    // The longest message of standard output: one that grows past it stops the command (OutputLimit). As much of
    // standard error is kept for on_end; what comes after it is dropped.
    std::size_t message_limit = default_output_limit;
    // Each message of standard output, whole (at most message_limit bytes), on the command's thread.
    std::function<void(std::string_view message)> on_message;
    // Once, on the command's thread, when the command has ended unless its handle was dropped first: an Output when it
    // exited on its own (its exit status, standard error, and in stdout_bytes what ended no message), else why it was
    // stopped (OutputLimit, Cancelled by `stop` or the program's end, Io).
    std::function<void(const Result&)> on_end;
    // A stop request ends the command as dropping its handle does, but on_end is still told.
    std::stop_token stop;
};

// The handle of a command started with follow(). Dropping it stops the command's process group (SIGTERM, SIGKILL
// after the kill grace, reaped on the command's thread, which the program's end waits for) and returns once no
// callback runs and none will, without waiting for the group to go. A callback must not drop its own handle.
class FollowedCommand {
public:
    virtual ~FollowedCommand() = default;
};

// Starts the command in a process group of its own, standard input on /dev/null, and returns at once. A thread of its
// own (named after the program) reads the output: it sleeps until output comes, the command ends or it is stopped, so
// an idle command costs no wakeups. An error when it did not start (NotFound, StartFailed, InvalidCommand, Io, or
// Cancelled once the program's end has begun). The stop scope of the calling thread does not reach it: it lives as
// long as its handle.
//
//   auto monitor = cmd_runner::follow({.program = "pw-dump", .args = {"--monitor"},
//                                      .message_end = cmd_runner::json_messages(),
//                                      .on_message = [](std::string_view json) { ... },
//                                      .on_end = [](const cmd_runner::Result& why) { ... }});
[[nodiscard]] std::expected<std::unique_ptr<FollowedCommand>, Error> follow(FollowCommand command);

// ---- The end of the program ------------------------------------------------------------------------------------

// A thread that is left to finish on its own (detached) holds one of these for as long as it runs, so that
// end_all_commands() waits for it before the program ends underneath it. Take it on the starting thread and move it
// into the thread's work:
//
//   std::thread([mark = cmd_runner::BackgroundWork(), work = std::move(work)] { work(); }).detach();
class BackgroundWork {
public:
    BackgroundWork();
    BackgroundWork(BackgroundWork&& other) noexcept;
    BackgroundWork& operator=(BackgroundWork&&) = delete;
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
    ~BackgroundWork();

private:
    bool counted_ = true;
};

// The end of the program's background work, once its window has gone: every command still running on any thread
// is stopped (its process group gets SIGTERM, then SIGKILL after the kill grace), what ended commands left in their
// groups gets SIGKILL at once, and every later command is refused as cancelled; then it waits up to `bound` until
// every child has been reaped and every BackgroundWork has ended. Answers whether all of them did, in which case no
// process and no thread of ours is left and the program can end normally. Programs started with launch_detached()
// are the user's and are left alone. There is no way back: call it once, at the end.
[[nodiscard]] bool end_all_commands(std::chrono::milliseconds bound);

// Waits up to `bound` until no child of ours runs and no BackgroundWork lives, stopping nothing; answers whether
// that came. Tests call it before they change the environment, which a thread starting a command reads.
[[nodiscard]] bool wait_until_idle(std::chrono::milliseconds bound);

// How many children are running (started, not yet reaped), for tests.
[[nodiscard]] std::size_t running_children();

// Whether run() would find the program: a name (without "/") that names an executable file in one of PATH's
// folders, or a path to an executable file. Reads PATH at each call.
[[nodiscard]] bool program_available(std::string_view program);

// What the system backends depend on, so that their tests can put a fake in its place (see testing/fake_runner.hpp).
class Runner {
public:
    virtual ~Runner() = default;
    [[nodiscard]] virtual Result run(const Command& command) = 0;
    [[nodiscard]] virtual std::expected<AsyncCommand, Error> spawn_prepared(Command command) = 0;
    // The real follow() unless a runner has its own.
    [[nodiscard]] virtual std::expected<std::unique_ptr<FollowedCommand>, Error> follow(FollowCommand command);
    // The real run_unattended() unless a runner has its own.
    [[nodiscard]] virtual std::expected<std::vector<ExitStatus>, Error> run_unattended(
        const UnattendedCommand& command);
};

// The real runner: forwards to cmd_runner::run, cmd_runner::spawn_prepared and cmd_runner::follow.
class SystemRunner final : public Runner {
public:
    [[nodiscard]] Result run(const Command& command) override;
    [[nodiscard]] std::expected<AsyncCommand, Error> spawn_prepared(Command command) override;
};

// One shared SystemRunner for backends that are given none.
[[nodiscard]] std::shared_ptr<Runner> system_runner();

// ---- Text for messages -------------------------------------------------------------------------------------------

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

struct CleanOptions {
    bool keep_newline = false;  // keep line breaks, each as a line feed (otherwise each becomes a space)
    bool keep_tab = false;  // keep tabs (otherwise each becomes a space)
    // Most characters (code points) kept after cleaning; npos keeps everything.
    std::size_t max_chars = std::string_view::npos;
    // Most bytes of the result, cut on a character boundary (an SSID: 32); npos keeps everything.
    std::size_t max_bytes = std::string_view::npos;
    bool trim = false;  // remove white space at both ends
};

// Command output made safe for a message: decoded leniently, ANSI escape sequences (colours, cursor movement,
// window titles) removed, and every other control character removed: U+0000 to U+001F, U+007F to U+009F and the
// bidirectional overrides, isolates and marks (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C) that
// could reorder a message or a name on screen. This is the one rule for all text from outside the program: tool
// output, and names from the air or the network (SSIDs, device and printer names) before they are shown or kept:
//
//   auto ssid = cmd_runner::clean_text(raw, {.max_bytes = 32, .trim = true});
// A line break (line feed, vertical tab, form feed, U+0085 next line, U+2028 line separator, U+2029 paragraph
// separator) is kept as a line feed when asked and a tab is kept when asked; otherwise each becomes a space so words
// stay apart and the text stays on one line. A carriage return is dropped.
[[nodiscard]] std::string clean_text(std::string_view bytes, const CleanOptions& options = {});

// An error as a sentence quotes it ("Could not configure {}: {}"): made safe by clean_text, on one line (a line break
// becomes a blank, so a traceback reads as one line), trimmed, at most error_line_chars characters. Every error a
// page shows inside its own sentence goes through this.
inline constexpr std::size_t error_line_chars = 512;
[[nodiscard]] std::string error_line(std::string_view error);

// A one-line message for a run that ended with a non-zero status: the standard error as error_line gives it, or,
// when that is empty, "{program} ended with exit status 2" /
// "{program} ended: terminated by signal 9 (Killed)".
[[nodiscard]] std::string failure_text(const Output& output, std::string_view program);

}  // namespace cmd_runner
