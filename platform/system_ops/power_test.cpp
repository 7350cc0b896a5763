/*
 * Checks the powerprofilesctl backend against scripted tool runs: the commands it issues, how it
 * reads get and list output, and the errors it reports when the tool fails or prints something
 * unknown. parse_profile_list is also fed raw text directly, and FakePower is checked through the
 * free functions while it is installed as the current service.
 */
#include "system_ops/power.hpp"
#include "system_ops/testing/fake_power.hpp"
#include "system_ops/testing/fake_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace system_ops::power {
namespace {

using system_ops::testing::FakePower;
using ::testing::ElementsAre;

// What power-profiles-daemon 0.12's powerprofilesctl prints.
constexpr const char* profile_list =
    "  performance:\n"
    "    CpuDriver:\tintel_pstate\n"
    "    PlatformDriver:\tplatform_profile\n"
    "    Degraded:   no\n"
    "\n"
    "* balanced:\n"
    "    CpuDriver:\tintel_pstate\n"
    "    PlatformDriver:\tplatform_profile\n"
    "\n"
    "  power-saver:\n"
    "    CpuDriver:\tintel_pstate\n"
    "    PlatformDriver:\tplatform_profile\n";

// The tests script the tool's replies with tool() and read the commands that ran back, in order,
// with call_lines().
class PowerprofilesctlTest : public system_ops::testing::FakeTools {
protected:
    PowerprofilesctlPower power{cmd_runner::system_runner()};
};

TEST_F(PowerprofilesctlTest, ProfilesAreReadAndSetByTheDaemonsNames)
{
    tool("powerprofilesctl",
         {{.args = "get", .out = "balanced\n"}, {.args = "list", .out = profile_list}, {.args = "set power-saver"}});
    EXPECT_EQ(power.get_power_profile(), PowerProfile::Balanced);
    // The tool prints performance, balanced, power-saver, yet the result is in enum order because
    // the parser sorts.
    EXPECT_EQ(power.available_power_profiles(),
              (std::vector<PowerProfile>{PowerProfile::PowerSaver, PowerProfile::Balanced, PowerProfile::Performance}));
    EXPECT_TRUE(power.set_power_profile(PowerProfile::PowerSaver).has_value());
    // Each public method runs exactly one command, and set passes the daemon's name "power-saver",
    // not the enum's.
    EXPECT_THAT(call_lines(),
                ElementsAre("powerprofilesctl get", "powerprofilesctl list", "powerprofilesctl set power-saver"));
}

TEST_F(PowerprofilesctlTest, AMachineWithoutPerformanceAndAnAbsentDaemon)
{
    // Without a platform driver there is no performance profile.
    EXPECT_EQ(
        parse_profile_list("* balanced:\n    CpuDriver:\tamd_pstate\n\n  power-saver:\n    CpuDriver:\tamd_pstate\n"),
        (ProfileList{.profiles = {PowerProfile::PowerSaver, PowerProfile::Balanced},
                     .active = PowerProfile::Balanced}));
    // Every line is dropped: "    balanced:" has a space in the third column, "rubbish" lacks the
    // marker, and "* turbo:" has the right shape but names no known profile, so nothing is listed
    // and nothing is active.
    EXPECT_EQ(parse_profile_list("    balanced:\nrubbish\n* turbo:\n"), ProfileList{});

    // The "*" entry answers the get call below; only the traceback's last line carries the
    // message.
    tool("powerprofilesctl",
         {{.args = "*",
           .err =
               "Traceback (most recent call last):\n"
               "  File \"/usr/bin/powerprofilesctl\", line 302, in <module>\n"
               "    main()\n"
               "gi.repository.GLib.GError: g-dbus-error-quark: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "
               "The name net.hadess.PowerProfiles was not provided by any .service files (2)\n",
           .code = 1}});
    // The expected error is the D-Bus message alone: the exception, quark and error names before
    // it and the "(2)" after it are gone.
    EXPECT_EQ(power.get_power_profile().error(),
              "The name net.hadess.PowerProfiles was not provided by any .service files");
    // powerprofilesctl 0.12 catches the D-Bus error and prints one line.
    tool("powerprofilesctl",
         {{.args = "get",
           .err = "Failed to communicate with power-profiles-daemon: g-dbus-error-quark: "
                  "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name net.hadess.PowerProfiles was not "
                  "provided by any .service files (2)\n",
           .code = 1},
          {.args = "set performance",
           .err = "Failed to communicate with power-profiles-daemon: g-dbus-error-quark: "
                  "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: Not allowed to change the profile (9)\n",
           .code = 1},
          {.args = "list",
           .err = "Failed to communicate with power-profiles-daemon: g-io-error-quark: Could not connect: No such file "
                  "or directory (1)\n",
           .code = 1}});
    EXPECT_EQ(power.get_power_profile().error(),
              "The name net.hadess.PowerProfiles was not provided by any .service files");
    // An AccessDenied refusal and a socket failure with no D-Bus error name come back the same
    // way, as the bare message.
    EXPECT_EQ(power.set_power_profile(PowerProfile::Performance).error(), "Not allowed to change the profile");
    EXPECT_EQ(power.available_power_profiles().error(), "Could not connect: No such file or directory");
    // "turbo" is a well-formed line but no known name, and a list of only a blank line yields no
    // profiles; both become errors of the backend itself, not of the tool.
    tool("powerprofilesctl", {{.args = "get", .out = "turbo\n"}, {.args = "list", .out = "\n"}});
    EXPECT_EQ(power.get_power_profile().error(), "powerprofilesctl reported an unknown power profile \"turbo\"");
    EXPECT_EQ(power.available_power_profiles().error(), "powerprofilesctl listed no power profiles");
}

TEST(FakePowerTest, RefusesProfilesTheMachineLacks)
{
    auto fake =
        std::make_shared<FakePower>(FakePower::State{.available = {PowerProfile::PowerSaver, PowerProfile::Balanced}});
    // While guard lives, the free functions reach fake, so these calls exercise FakePower rather
    // than the real tool.
    const ScopedCurrent<PowerService> guard(fake);
    EXPECT_TRUE(set_power_profile(PowerProfile::PowerSaver).has_value());
    EXPECT_EQ(get_power_profile(), PowerProfile::PowerSaver);
    // Performance is not in the fake's available list, so the set fails and the active profile
    // stays PowerSaver.
    EXPECT_FALSE(set_power_profile(PowerProfile::Performance).has_value());
    EXPECT_EQ(get_power_profile(), PowerProfile::PowerSaver);
}

}  // namespace
}  // namespace system_ops::power
