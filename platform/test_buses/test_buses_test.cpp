/*
 * Tests the test fixtures themselves. ScopedEnvironment must put back every variable it touched,
 * and TempDir must remove folders whose permissions were taken away. PrivateBuses with a DbusMock
 * must answer a real client tool and leave no process and no changed bus address behind.
 * systemd_booted_prefix must make a systemd check pass inside its namespace while the host stays
 * unchanged. Tests that need a tool, root or a mock template the machine lacks skip instead of
 * failing.
 */
#include "test_buses/test_buses.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "test_buses/environment.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace test_buses {
namespace {

// Runs a tool and waits for its answer: powerprofilesctl, a Python program, takes seconds to start on a busy machine.
cmd_runner::Result run(std::vector<std::string> argv)
{
    // argv.front() is the program and the rest are its arguments, so argv must hold at least one
    // element: front() on an empty vector is undefined.
    cmd_runner::Command command{.program = argv.front()};
    command.args.assign(argv.begin() + 1, argv.end());
    command.time_limit = patience;
    return cmd_runner::run(command);
}

// The value of an environment variable, none when it is unset.
std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    // getenv gives null only for an unset variable, so a variable set to an empty string comes
    // back as a value, distinct from nullopt.
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Each variable a scope set, unset or set twice is back as it was before the scope: set, unset, or never there.
TEST(ScopedEnvironment, PutsBackEveryVariableItChanged)
{
    // before is the state set up ahead of the scope, first the value given to the constructor;
    // nullopt in either means unset.
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::optional<std::string> first;
        std::optional<std::string> second;  // a later change through set(); none: no second change
        // second is applied only when this is true, so a second of nullopt with this true unsets
        // the variable through set().
        bool changed_twice = false;
    };
    const Case cases[] = {
        {.name = "VORN_TEST_SET", .before = "machine", .first = "scoped"},
        {.name = "VORN_TEST_ADDED", .before = std::nullopt, .first = "scoped"},
        {.name = "VORN_TEST_UNSET", .before = "machine", .first = std::nullopt},
        {.name = "VORN_TEST_TWICE", .before = "machine", .first = "one", .second = "two", .changed_twice = true},
        {.name = "VORN_TEST_UNSET_THEN_SET",
         .before = std::nullopt,
         .first = std::nullopt,
         .second = "late",
         .changed_twice = true},
    };
    // Puts known machine state in place first, so restoring is checked against these values rather
    // than whatever the test runner inherited.
    for (const auto& c : cases) {
        if (c.before) {
            ::setenv(c.name, c.before->c_str(), 1);
        } else {
            ::unsetenv(c.name);
        }
    }
    {
        ScopedEnvironment::Changes changes;
        for (const auto& c : cases) {
            changes.emplace_back(c.name, c.first);
        }
        // The constructor applies every change at once; the loop after it checks each one is
        // visible right away.
        ScopedEnvironment env(changes);
        for (const auto& c : cases) {
            EXPECT_EQ(variable(c.name), c.first) << c.name;
        }
        for (const auto& c : cases) {
            if (c.changed_twice) {
                // A second change through set() must still be undone to the value from before the
                // constructor, not to the value first set.
                env.set(c.name, c.second);
                EXPECT_EQ(variable(c.name), c.second) << c.name;
            }
        }
        // A variable the constructor never named; after the scope it must be unset again, as the
        // last check shows.
        env.set("VORN_TEST_LATE", "late");
    }
    for (const auto& c : cases) {
        // The scope has ended, so the destructor has run; unsetenv afterwards keeps these names
        // from reaching later tests.
        EXPECT_EQ(variable(c.name), c.before) << c.name;
        ::unsetenv(c.name);
    }
    EXPECT_EQ(variable("VORN_TEST_LATE"), std::nullopt) << "a variable first set through set() goes again";
}

// A folder a test took every permission away from, and a folder and file inside it, go with the TempDir.
TEST(TempDir, RemovesFoldersATestLockedItsOwnerOutOf)
{
    std::filesystem::path root;
    {
        const TempDir dir("vorn_locked");
        root = dir.path();
        ASSERT_FALSE(root.empty());
        write_file(root / "outer" / "inner" / "file", "text");
        // Permissions are taken away innermost first, because once a folder has mode 0 a non-root
        // user can no longer reach the paths inside it to chmod them.
        ASSERT_EQ(::chmod((root / "outer" / "inner").c_str(), 0), 0);
        ASSERT_EQ(::chmod((root / "outer").c_str(), 0), 0);
        ASSERT_EQ(::chmod(root.c_str(), 0), 0);
    }
    // The error_code overload of exists reports a failure instead of throwing, so the test cannot
    // abort with an exception here.
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(root, ec)) << root;
}

// The buses export their addresses through the environment, the mock takes its name on them, and
// powerprofilesctl, a separate process, finds the mock only through those addresses.
TEST(PrivateBuses, MockedServiceAnswersTheRealToolAndNothingOutlivesTheFixture)
{
    // Copied into a string, with "<unset>" for none, because the pointer getenv returns may not
    // stay valid once the fixture changes the variable.
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string system_before = before != nullptr ? before : "<unset>";
    // These stay -1 until they are read inside the scope, and they are declared outside it so they
    // can be checked after the fixture is destroyed.
    pid_t system_bus_pid = -1;
    pid_t session_bus_pid = -1;
    pid_t mock_pid = -1;
    {
        auto buses = PrivateBuses::start();
        if (!buses) {
            GTEST_SKIP() << buses.error();
        }
        EXPECT_EQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), (*buses)->address(Bus::system));
        EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), (*buses)->address(Bus::session));
        auto ppd = DbusMock::start(**buses,
                                   {.template_name = "power_profiles_daemon", .bus_name = "net.hadess.PowerProfiles"});
        // Only a missing mock template skips the test; any other failure to start fails at the
        // ASSERT below.
        if (!ppd && ppd.error().find("not installed") != std::string::npos) {
            GTEST_SKIP() << ppd.error();
        }
        ASSERT_TRUE(ppd) << ppd.error();
        if (!have_program("powerprofilesctl")) {
            GTEST_SKIP() << "powerprofilesctl is not installed";
        }
        const auto get = run({"powerprofilesctl", "get"});
        ASSERT_TRUE(get) << get.error().message;
        EXPECT_EQ(get->stdout_text(), "balanced\n");
        // The set must change what the next get reads, which shows the tool's write reached the
        // mock.
        const auto set = run({"powerprofilesctl", "set", "power-saver"});
        ASSERT_TRUE(set) << set.error().message;
        const auto changed = run({"powerprofilesctl", "get"});
        ASSERT_TRUE(changed) << changed.error().message;
        EXPECT_EQ(changed->stdout_text(), "power-saver\n");

        // The property is read back through the mock itself, and the mock's log must show the
        // write, so the change is confirmed on the service side and not only by the tool.
        const auto reply = (*ppd)->call("/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties.Get",
                                        {"net.hadess.PowerProfiles", "ActiveProfile"});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_NE(reply->find("power-saver"), std::string::npos);
        EXPECT_NE((*ppd)->log().find("power-saver"), std::string::npos) << (*ppd)->log();
        // A method the interface lacks must come back as an error, which shows call() tells D-Bus
        // errors apart from replies.
        const auto bad = (*ppd)->call("/net/hadess/PowerProfiles", "org.freedesktop.DBus.NoSuch.Method", {});
        EXPECT_FALSE(bad);

        // The fixture's own processes, not looked up by name: tests beside this one run buses and mocks of their own.
        system_bus_pid = (*buses)->pid(Bus::system);
        session_bus_pid = (*buses)->pid(Bus::session);
        mock_pid = (*ppd)->pid();
        ASSERT_GT(system_bus_pid, 0);
        ASSERT_GT(session_bus_pid, 0);
        ASSERT_GT(mock_pid, 0);
        // kill with signal 0 sends nothing; it returns 0 only while the process exists and can be
        // signalled.
        ASSERT_EQ(kill(system_bus_pid, 0), 0) << "the system bus daemon runs while its fixture lives";
        ASSERT_EQ(kill(session_bus_pid, 0), 0) << "the session bus daemon runs while its fixture lives";
    }
    // A nonzero result after the scope means the fixture ended the process.
    EXPECT_NE(kill(system_bus_pid, 0), 0) << "the system bus daemon outlived its fixture";
    EXPECT_NE(kill(session_bus_pid, 0), 0) << "the session bus daemon outlived its fixture";
    EXPECT_NE(kill(mock_pid, 0), 0) << "the mock outlived its fixture";
    const char* after = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(after != nullptr ? after : "<unset>", system_before) << "the machine's bus address is put back";
}

TEST(SystemdBootedPrefix, LetsTimedatectlRunWithoutTouchingTheHost)
{
    // An empty prefix means no private mount namespace can be made here.
    const auto prefix = systemd_booted_prefix();
    if (prefix.empty()) {
        GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    }
    std::vector<std::string> argv = prefix;
    // /run/systemd/system is the folder whose existence marks a system booted with systemd, so it
    // must exist for commands run through the prefix.
    argv.insert(argv.end(), {"test", "-d", "/run/systemd/system"});
    const auto inside = run(argv);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside->status.success());
    // This check runs on the host after the command has ended, so the folder must have existed
    // only inside the namespace.
    EXPECT_FALSE(std::filesystem::exists("/run/systemd/system")) << "the host must never look booted with systemd";
}

}  // namespace
}  // namespace test_buses
