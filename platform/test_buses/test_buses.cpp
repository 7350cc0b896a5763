/*
 * Starts helper processes as Child objects, each the leader of its own process group with its
 * output appended to a log file, and stops them through that group. PrivateBuses writes two bus
 * configurations into a fresh temporary folder, starts a dbus-daemon for each and waits until each
 * log shows its address. Only then does it export both addresses with a ScopedEnvironment.
 * DbusMock starts python3-dbusmock on one of those buses and polls gdbus until the wanted name has
 * an owner, and call() runs gdbus against it. A mock's log lies in the buses' folder, so log()
 * reads nothing once the buses are gone.
 */
#include "test_buses/test_buses.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "test_buses/patience.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

// posix_spawnp is given the current environment, so children see the bus addresses that
// PrivateBuses set with setenv.
extern char** environ;

namespace test_buses {
namespace {

using namespace std::chrono_literals;

// The interval for the start-up waits here, coarser than wait_until's default step of 10 ms.
constexpr auto poll_interval = 25ms;

// Copies the value, because a later setenv or unsetenv may change what getenv pointed to.
std::optional<std::string> env_value(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Returns false when the file cannot be opened or written; the folder must already exist.
bool write_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Empty when the file cannot be read.
std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A bus configuration without <servicedir>: nothing is activated behind the test's back.
std::string bus_config(std::string_view type, const std::filesystem::path& socket)
{
    // The policy lets any user connect, own any name, send and receive, so a mock can own a
    // service name such as org.freedesktop.NetworkManager on the system-like bus.
    return "<busconfig><type>" + std::string(type) + "</type><listen>unix:path=" + socket.string() +
           "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_type=\"method_call\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
}

// gdbus and dbusmock pick the bus with this flag and reach it through the address variables that
// PrivateBuses exports.
const char* bus_flag(Bus bus) { return bus == Bus::system ? "--system" : "--session"; }

// argv must not be empty: its first element is the program. The time limit makes a hung tool fail
// instead of hanging the test.
cmd_runner::Result run_quick(std::vector<std::string> argv)
{
    cmd_runner::Command command{.program = argv.front()};
    command.args.assign(argv.begin() + 1, argv.end());
    command.time_limit = patience;
    return cmd_runner::run(command);
}

}  // namespace

// ---- Child

std::expected<Child, std::string> Child::start(const std::vector<std::string>& argv, const std::filesystem::path& log)
{
    // Checked first, because args[0] is handed to posix_spawnp.
    if (argv.empty()) {
        return std::unexpected("no program to start");
    }
    // The pointers point into argv's strings and stay valid through posix_spawnp; the list ends
    // with the null that exec needs.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child never waits for input. The log is opened as
    // fd 1 before fd 2 is made a copy of it; this order puts both streams in one file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 makes the child the leader of a new group whose id is its pid, which is why
    // kill(-pid_) reaches it and its descendants. The empty mask and default dispositions keep
    // signals that the test runner blocked or ignored from shielding the child from SIGTERM.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t pid = -1;
    // rc is the error number itself; errno is not used.
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return std::unexpected(argv[0] + " could not be started: " + std::strerror(rc));
    }
    return Child(pid);
}

// The moved-from object keeps -1, so its destructor stops nothing.
Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        // The process this object held is stopped before the other's is taken over.
        stop();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

Child::~Child() { stop(); }

bool Child::running()
{
    // pid_ is -1 after a move, after stop or after the process was reaped here.
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // WNOHANG returns the pid only when the child has ended, and reaps it. A return of 0 (still
    // running) or -1 counts as running.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);  // whatever it left in its group
        pid_ = -1;
        return false;
    }
    return true;
}

// Polls every 10 ms; with the default grace of 2000 ms that is about 200 looks before SIGKILL and
// a blocking wait. The loop also ends when waitpid returns -1.
void Child::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(-pid_, SIGKILL);  // children of the group that outlived their leader
    pid_ = -1;
}

// ---- PrivateBuses

std::expected<std::unique_ptr<PrivateBuses>, std::string> PrivateBuses::start()
{
    // Checked before any folder is made, so a missing daemon leaves nothing behind.
    if (!have_program("dbus-daemon")) {
        return std::unexpected("dbus-daemon is not installed");
    }
    // mkdtemp replaces the XXXXXX in place and makes the folder mode 0700, hence the chmod below.
    const std::string base = env_value("TMPDIR").value_or("/tmp");
    std::string pattern = base + "/vorn-buses.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("no temporary folder for the buses: " + std::string(std::strerror(errno)));
    }
    // From here on, an early return destroys the object, which stops any daemons started so far
    // and removes the folder.
    std::unique_ptr<PrivateBuses> buses(new PrivateBuses());
    buses->dir_ = pattern;
    // Daemons that drop privileges must be able to enter the folder.
    chmod(buses->dir_.c_str(), 0755);

    const std::filesystem::path system_socket = buses->dir_ / "system_bus_socket";
    const std::filesystem::path session_socket = buses->dir_ / "session_bus_socket";
    if (!write_file(buses->dir_ / "system.conf", bus_config("system", system_socket)) ||
        !write_file(buses->dir_ / "session.conf", bus_config("session", session_socket))) {
        return std::unexpected("could not write the bus configurations");
    }
    buses->system_address_ = "unix:path=" + system_socket.string();
    buses->session_address_ = "unix:path=" + session_socket.string();
    // A daemon prints its address once it listens on the socket; the socket's file appears a moment before that
    // (at bind), when a client that connects is still refused.
    for (const char* kind : {"system", "session"}) {
        VORN_TRY(auto daemon,
                 Child::start({"dbus-daemon", "--config-file=" + (buses->dir_ / (std::string(kind) + ".conf")).string(),
                               "--nofork", "--nopidfile", "--print-address=1"},
                              buses->dir_ / (std::string(kind) + "-bus.log")));
        // System first, then session: pid() relies on index 0 for the system bus and index 1 for
        // the session bus.
        buses->daemons_.push_back(std::move(daemon));
    }
    const auto listens = [&](std::string_view kind, const std::string& address) {
        return read_text(buses->dir_ / (std::string(kind) + "-bus.log")).find(address + ",") != std::string::npos;
    };
    // Both daemons must show their address, followed by a comma in the printed line, within
    // patience, looked at every 25 ms.
    if (!wait_until(
            [&] { return listens("system", buses->system_address_) && listens("session", buses->session_address_); },
            patience, poll_interval)) {
        return std::unexpected("the private buses did not come up");
    }
    // Exported only once both buses listen, so no client is sent to a socket that still refuses
    // it.
    buses->env_.set("DBUS_SYSTEM_BUS_ADDRESS", buses->system_address_);
    buses->env_.set("DBUS_SESSION_BUS_ADDRESS", buses->session_address_);
    return buses;
}

PrivateBuses::~PrivateBuses()
{
    // The daemons stop while their sockets and logs still exist; only then are the addresses
    // restored and the folder removed.
    daemons_.clear();  // stops both daemons
    env_.restore();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

const std::string& PrivateBuses::address(Bus bus) const
{
    return bus == Bus::system ? system_address_ : session_address_;
}

pid_t PrivateBuses::pid(Bus bus) const { return daemons_.at(bus == Bus::system ? 0 : 1).pid(); }

bool name_has_owner(Bus bus, std::string_view name)
{
    // False when gdbus could not be run; otherwise true when its printed reply contains "true".
    const auto owner =
        run_quick({"gdbus", "call", bus_flag(bus), "--dest", "org.freedesktop.DBus", "--object-path",
                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", std::string(name)});
    return owner && owner->stdout_text().find("true") != std::string::npos;
}

// ---- DbusMock

std::expected<std::unique_ptr<DbusMock>, std::string> DbusMock::start(const PrivateBuses& buses, MockSpec spec)
{
    // A fixed interpreter path; the import proves the module is there before anything is started.
    const std::string python = "/usr/bin/python3";
    if (!have_program(python) ||
        !run_quick({python, "-c", "import dbusmock"}).value_or(cmd_runner::Output{}).status.success()) {
        return std::unexpected("python3-dbusmock is not installed");
    }
    std::unique_ptr<DbusMock> mock(new DbusMock());
    mock->address_ = buses.address(spec.bus);
    if (spec.template_name.empty()) {
        // A plain mock object has no template, so its interface names it instead.
        spec.template_name = spec.interface;  // names the mock in its log and messages
    }
    // The test's pid and the mock's address make the name unique, so two mocks of the same
    // template in one folder write separate logs.
    mock->log_ = buses.dir() / (spec.template_name + "-" + std::to_string(getpid()) + "-" +
                                std::to_string(reinterpret_cast<std::uintptr_t>(mock.get())) + ".log");
    std::vector<std::string> argv{python, "-m", "dbusmock", bus_flag(spec.bus)};
    // An empty object_path selects a template with -t; otherwise bus name, path and interface are
    // passed as positional arguments.
    if (spec.object_path.empty()) {
        argv.insert(argv.end(), {"-t", spec.template_name});
    } else {
        argv.insert(argv.end(), {spec.bus_name, spec.object_path, spec.interface});
    }
    if (!spec.parameters.empty()) {
        argv.push_back("-p");
        argv.push_back(spec.parameters);
    }
    VORN_TRY(auto process, Child::start(argv, mock->log_));
    // Held by the mock, so any return below stops the process when the mock is destroyed.
    Child& child = mock->process_.emplace(std::move(process));
    mock->spec_ = std::move(spec);
    // The wait ends as soon as the name is owned or the process ends. wait_until's result is
    // ignored because owned and running() tell the three outcomes apart. For example, a template
    // that exits on bad parameters yields an error carrying its log.
    bool owned = false;
    (void)wait_until(
        [&] {
            owned = name_has_owner(mock->spec_.bus, mock->spec_.bus_name);
            return owned || !child.running();
        },
        patience, poll_interval);
    if (owned) {
        return mock;
    }
    if (!child.running()) {
        return std::unexpected("dbusmock " + mock->spec_.template_name + " ended: " + mock->log());
    }
    return std::unexpected("dbusmock " + mock->spec_.template_name + " did not take " + mock->spec_.bus_name);
}

// Destroying process_ stops and reaps the mock's process group.
DbusMock::~DbusMock() = default;

std::expected<std::string, std::string> DbusMock::call(std::string_view object_path, std::string_view method,
                                                       const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{"gdbus",
                                  "call",
                                  bus_flag(spec_.bus),
                                  "--dest",
                                  spec_.bus_name,
                                  "--object-path",
                                  std::string(object_path),
                                  "--method",
                                  std::string(method)};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto out = run_quick(std::move(argv));
    if (!out) {
        return std::unexpected(out.error().message);
    }
    if (!out->status.success()) {
        return std::unexpected(cmd_runner::failure_text(*out, "gdbus"));
    }
    return out->stdout_text();
}

std::string DbusMock::log() const
{
    std::ifstream in(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- Free functions

bool have_program(std::string_view program)
{
    // A name with a slash is checked as a path, as exec itself would treat it.
    if (program.find('/') != std::string_view::npos) {
        return access(std::string(program).c_str(), X_OK) == 0;
    }
    // PATH "/usr/bin:/bin" tries /usr/bin/prog, then /bin/prog (the last end is 13, the size), and
    // start becomes 14, which ends the loop. An empty entry, as in "a::b", yields the bare name,
    // which is relative to the current folder.
    const std::string path = env_value("PATH").value_or("/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::vector<std::string> systemd_booted_prefix()
{
    // Making a mount namespace and mounting tmpfs needs root.
    if (geteuid() != 0 || !have_program("unshare")) {
        return {};
    }
    // Tried once per process; the static is initialised once even when threads call this at the
    // same time.
    static const bool works = [] {
        const auto out = run_quick({"unshare", "-m", "true"});
        return out && out->status.success();
    }();
    if (!works) {
        return {};
    }
    // sh -c takes the trailing "sh" as $0, so the argv appended by the caller becomes "$@" and is
    // exec'd. Private propagation keeps the tmpfs mount out of the host's /run.
    return {"unshare", "-m", "--propagation", "private", "sh", "-c",
            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one shell script, split over two lines
            "mkdir -p /run/systemd && mount -t tmpfs -o size=1m,mode=755 tmpfs /run/systemd && "
            "mkdir /run/systemd/system && exec \"$@\"",
            "sh"};
}

}  // namespace test_buses
