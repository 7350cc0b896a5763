/*
 * Starts a private Xorg server on the dummy video driver for tests and drives it with xrandr.
 * start writes a config into a fresh temporary folder, spawns Xorg in its own process group with a
 * pipe on fd 3, and waits up to test_buses::patience for the display number Xorg writes there. The
 * destructor ends the process and removes the folder. xorg_dummy_missing lets tests skip when the
 * tools are absent, and output_geometry reads one output's placement out of xrandr's query text.
 */
#include "display_service/testing/xorg_server.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "test_buses/patience.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace display_service::testing {

namespace {

constexpr const char* kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// Input hotplugging and VT switching are turned off so the server needs no input devices or
// console; Virtual sets the screen area that xrandr can lay outputs over.
constexpr std::string_view kXorgConf = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "m0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "s0"
  Device "dummy"
  Monitor "m0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 2160
  EndSubSection
EndSection
)";

std::filesystem::path make_temp_dir(const char* prefix)
{
    // mkdtemp replaces the six X's in place, so it needs a writable buffer rather than a
    // temporary.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    // An unset PATH is treated as empty, so no program is found.
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // An empty PATH entry gives an empty dir, so the bare program name is checked relative to
        // the current folder.
        const std::filesystem::path dir(rest.substr(0, colon));
        if (::access((dir / program).c_str(), X_OK) == 0) {
            return true;
        }
        // npos means this was the last entry, which ends the loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

}  // namespace

std::optional<std::string> xorg_dummy_missing()
{
    if (!on_path("Xorg") || !std::filesystem::exists(kDummyDriver) || !on_path("xrandr")) {
        return "needs Xorg, the dummy video driver and xrandr (xserver-xorg-core, xserver-xorg-video-dummy, "
               "x11-xserver-utils)";
    }
    return std::nullopt;
}

std::expected<std::unique_ptr<Xorg>, std::string> Xorg::start()
{
    auto server = std::unique_ptr<Xorg>(new Xorg);
    server->dir_ = make_temp_dir("vorn-xorg");
    std::ofstream(server->dir_ / "xorg.conf") << kXorgConf;

    // Both ends are close-on-exec, so the read end never reaches Xorg and only the copy on fd 3
    // survives the exec.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("pipe failed"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec on fd 3
    // Standard input comes from /dev/null, while standard output goes to xorg.out and standard
    // error is duplicated onto it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto log = (server->dir_ / "xorg.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of 0 puts Xorg in a new group of its own, so signals sent to the test's
    // terminal group do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string config = (server->dir_ / "xorg.conf").string();
    const std::string logfile = (server->dir_ / "xorg.log").string();
    // -displayfd 3 has Xorg pick a free display and write its number to fd 3, and -noreset keeps
    // it running when its last client disconnects.
    std::vector<std::string> args = {"Xorg",  "-displayfd", "3",         "-config", config,        "-logfile",
                                     logfile, "-noreset",   "-nolisten", "tcp",     "-novtswitch", "-sharevts"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&server->pid_, "Xorg", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        server->pid_ = 0;
        return std::unexpected(std::string("Xorg did not start"));
    }

    // Xorg writes its display number to fd 3 once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
    // Each poll waits at most 200 ms, so the deadline is checked again even while Xorg stays
    // silent.
    while (std::chrono::steady_clock::now() < deadline && !number.ends_with('\n')) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0) {
            continue;
        }
        char buffer[16];
        const auto n = ::read(fds[0], buffer, sizeof buffer);
        // Zero means fd 3 was closed before a full line arrived, and an error also ends the wait.
        if (n <= 0) {
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // On failure only the first 2000 characters of xorg.log are returned, and dropping server on
    // return stops a still-running Xorg through the destructor.
    if (!number.ends_with('\n')) {
        std::ifstream in(server->dir_ / "xorg.log");
        std::stringstream text;
        text << in.rdbuf();
        return std::unexpected("Xorg did not come up: " + text.str().substr(0, 2000));
    }
    // Strips the newline, so "12\n" becomes the display ":12".
    number.pop_back();
    server->display_ = ":" + number;
    return server;
}

Xorg::~Xorg()
{
    // pid_ is 0 after a failed spawn, so no signal is sent.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Checks every 20 ms for up to 10 s for the exit, then sends SIGKILL and waits without a
        // timeout so no zombie is left.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the folder cannot be
    // removed.
    std::filesystem::remove_all(dir_, ec);
}

std::expected<std::string, std::string> xrandr(const std::string& display, std::vector<std::string> args)
{
    // --display goes before the caller's arguments.
    args.insert(args.begin(), {"--display", display});
    // An error here means xrandr could not be run at all, while a nonzero exit is reported with
    // its standard error.
    auto out = cmd_runner::run({.program = "xrandr", .args = args, .time_limit = test_buses::patience});
    if (!out) {
        return std::unexpected(out.error().message);
    }
    if (!out->status.success()) {
        return std::unexpected("xrandr failed: " + out->stderr_text());
    }
    return out->stdout_text();
}

std::string output_geometry(const std::string& query, const std::string& output)
{
    // (^|\n) anchors the name at a line start, since ^ alone matches only the start of the text;
    // group 5 holds the geometry, for example "1920x1080+0+0" from "DUMMY0 connected primary
    // 1920x1080+0+0 (...", and it is empty for a listed output with no mode.
    const std::regex line("(^|\n)" + output + " (dis)?connected( primary)?( ([0-9]+x[0-9]+\\+[0-9]+\\+[0-9]+))?");
    std::smatch match;
    if (!std::regex_search(query, match, line)) {
        return "absent";
    }
    return match[5].str();
}

}  // namespace display_service::testing
