// The program's launch configuration, run headless: the application hook, the first window and the root.
#include "launch/launch.hpp"

#include "actions/catalogue/platform.hpp"
#include "app/platform_snapshot.hpp"
#include "app/test_support.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "page_workers/worker_threads.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace settings::launch {
namespace {

TEST(SettingsLaunch, ConfigurationAndFirstWindow)
{
    // The application reads the account store and the settings of the home: a private one, put back (and the pages'
    // workers joined) when the test ends.
    const app::testing::PrivateHome home;

    const vorn_ui::launch::LaunchConfig config = launch_config();
    EXPECT_EQ(config.application_id, "so.vorn.settings");
    EXPECT_EQ(config.further_callback(), 1U);
    EXPECT_EQ((std::tuple{config.flag_a, config.flag_b, config.flag_c, config.flag_d}),
              (std::tuple{true, false, true, true}));

    vorn_ui::launch::Runtime runtime(config);
    EXPECT_TRUE(runtime.app().action_registry().contains("settings.action"));
    EXPECT_TRUE(runtime.app().runs_control_invocations);
    EXPECT_TRUE(runtime.app().refreshes_control_availability);

    EXPECT_TRUE(runtime.step().drew);
    EXPECT_EQ(runtime.window().size().width, 1280.0);
    EXPECT_EQ(runtime.window().size().height, 800.0);
    // The application object: the sidebar with its first group and the Network page's header.
    EXPECT_TRUE(runtime.window().find_text_bounds("CONNECTIVITY").has_value());
    EXPECT_TRUE(runtime.window().find_text_bounds("Wi-Fi, wired connections, and VPN").has_value());
}

// The program reads the machine (the snapshot's system tools) only once its first frame is drawn, and then at once.
TEST(SettingsLaunch, TheMachineIsReadOnceTheFirstFrameIsDrawn)
{
    const app::testing::PrivateHome home;
    vorn_ui::launch::Runtime runtime(launch_config());
    auto* snapshot = dynamic_cast<app::SnapshotPlatform*>(actions::catalogue::current_platform().get());
    ASSERT_NE(snapshot, nullptr);
    const std::uint64_t reading = snapshot->request_reading();
    EXPECT_FALSE(snapshot->has_read(reading));
    EXPECT_TRUE(runtime.step().drew);
    EXPECT_TRUE(test_buses::wait_until([&] { return snapshot->has_read(reading); }));
}

// Without a session bus none is autolaunched: the address says so. A bus that exists is left to be found.
TEST(SettingsLaunch, NoSessionBusIsAutolaunched)
{
    std::string dir = (std::filesystem::temp_directory_path() / "vorn-bus-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string with_bus = dir + "/with-bus";
    std::filesystem::create_directory(with_bus);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = with_bus + "/bus";
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    struct Case {
        const char* address;  // DBUS_SESSION_BUS_ADDRESS before, null: unset
        std::string runtime;  // XDG_RUNTIME_DIR, empty: unset
        const char* after;  // null: still unset
    };
    const Case cases[] = {
        {nullptr, "", "disabled:"},
        {"", dir, "disabled:"},  // a runtime folder without a bus
        {nullptr, with_bus, nullptr},
        {"unix:path=/run/user/1000/bus", "", "unix:path=/run/user/1000/bus"},
    };
    test_buses::ScopedEnvironment env;  // both put back after the cases
    for (const Case& c : cases) {
        env.set("DBUS_SESSION_BUS_ADDRESS", c.address ? std::optional<std::string>(c.address) : std::nullopt);
        env.set("XDG_RUNTIME_DIR", c.runtime.empty() ? std::nullopt : std::optional(c.runtime));
        keep_session_bus_from_autolaunching();
        const char* after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.after == nullptr) {
            EXPECT_EQ(after, nullptr) << c.runtime;
        } else {
            ASSERT_NE(after, nullptr) << c.runtime;
            EXPECT_STREQ(after, c.after) << c.runtime;
        }
    }
    ::close(fd);
    std::filesystem::remove_all(dir);
}

// The processes the hanging tools of the test below recorded (the tool's shell and its sleep).
std::vector<pid_t> recorded_pids(const std::filesystem::path& file)
{
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (pid_t pid = 0; in >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

// Gone, or a zombie that only waits for whoever reaps it.
bool process_gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z';
}

// Whether the process has ended. A tool's own child killed with its group dies a moment after the tool was reaped
// (the kernel finishes its exit asynchronously, once it runs again): it is given time for that.
bool process_ended(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
    while (!process_gone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The folder of the hanging tools of one run of the test below, named after the test process.
std::filesystem::path hanging_tools_dir(pid_t test_process)
{
    return std::filesystem::temp_directory_path() / ("vorn-end-" + std::to_string(test_process));
}

// The program's end asks the page workers to stop before it waits for them: a worker that reads without end and
// runs no tool, looking at its stop scope's token as it goes (as a reading of a long list does), ends then, and
// the end comes within its bound.
TEST(SettingsLaunch, TheEndAsksThePageWorkersToStopBeforeItWaitsForThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run_and_end = [] {
        const auto started = page_workers::start_worker_thread("vorn-long-read", [] {
            std::mutex mutex;
            std::condition_variable_any called_off;
            std::unique_lock lock(mutex);
            (void)called_off.wait(lock, cmd_runner::StopScope::current(), [] { return false; });
        });
        if (!started) {
            std::fputs("no worker\n", stderr);
            std::exit(2);
        }
        if (!end_background_work()) {
            // The worker still runs: the statics must not go underneath it.
            std::fputs("the work left did not end within the bound\n", stderr);
            std::fflush(stderr);
            std::_Exit(3);
        }
        std::exit(0);
    };
    EXPECT_EXIT(run_and_end(), ::testing::ExitedWithCode(0), "");
}

// The window closes while the system tools its pages and the resource tree's snapshot wait for hang (they shrug
// off SIGTERM): the program's end stops them, joins every worker and ends with exit(), its statics and all, with no
// process of its own left. Under the sanitizers a worker still running while the statics go is a failure.
TEST(SettingsLaunch, AWindowClosedWhileToolsHangEndsNormallyWithNothingLeftBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run_and_end = [] {
        const std::filesystem::path dir = hanging_tools_dir(::getppid());
        const std::filesystem::path started = dir / "started";
        std::filesystem::create_directories(dir / "bin");
        for (const char* tool :
             {"nmcli", "bluetoothctl", "busctl", "timedatectl", "wpctl", "pw-dump", "powerprofilesctl", "lpstat"}) {
            const std::filesystem::path file = dir / "bin" / tool;
            std::ofstream(file) << "#!/bin/sh\ntrap '' TERM\necho $$ >> '" << started.string()
                                << "'\nsleep 60 &\necho $! >> '" << started.string() << "'\nwait\n";
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        }
        ::setenv("PATH", ((dir / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        keep_session_bus_from_autolaunching();
        {
            vorn_ui::launch::Runtime runtime(launch_config());
            (void)runtime.step();
            const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
            while (recorded_pids(started).size() < 2 && std::chrono::steady_clock::now() < deadline) {
                (void)runtime.wait(std::chrono::milliseconds(20));
                (void)runtime.step();
            }
            if (recorded_pids(started).size() < 2) {
                std::fputs("no tool was started\n", stderr);
                std::exit(2);
            }
        }  // the window closes: the application object goes with its pages
        if (!end_background_work()) {
            std::fputs("the background work did not end\n", stderr);
            std::exit(3);
        }
        for (const pid_t pid : recorded_pids(started)) {
            if (!process_ended(pid)) {
                std::fprintf(stderr, "process %d is still running\n", static_cast<int>(pid));
                std::exit(4);
            }
        }
        std::exit(0);
    };
    EXPECT_EXIT(run_and_end(), ::testing::ExitedWithCode(0), "");

    const std::filesystem::path dir = hanging_tools_dir(::getpid());
    const std::vector<pid_t> pids = recorded_pids(dir / "started");
    EXPECT_FALSE(pids.empty());
    for (const pid_t pid : pids) {
        EXPECT_TRUE(process_ended(pid)) << pid;
        if (!process_ended(pid)) {
            ::kill(pid, SIGKILL);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace settings::launch
