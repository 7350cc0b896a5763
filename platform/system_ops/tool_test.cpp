#include "system_ops/tool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace system_ops::detail {
namespace {

// What GLib-built tools print for an error, and the message kept of it.
TEST(GlibErrorMessage, GLibsWrappingGoesAndTheMessageStays)
{
    const struct {
        std::string printed;
        std::string message;
    } cases[] = {
        // A GError as Python prints it: its domain before, its code after.
        {"g-io-error-quark: Could not connect: No such file or directory (1)",
         "Could not connect: No such file or directory"},
        {"fwupd-error-quark: No upgrades for ThinkPad (-3)", "No upgrades for ThinkPad"},
        // An error the D-Bus service sent back, as GLib passes it on.
        {"GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.fwupd was not provided by "
         "any .service files",
         "The name org.freedesktop.fwupd was not provided by any .service files"},
        // Both, as powerprofilesctl prints them after its own words, and as a traceback's last line.
        {"Failed to communicate with power-profiles-daemon: g-dbus-error-quark: "
         "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: Not allowed to change the profile (9)",
         "Not allowed to change the profile"},
        {"Traceback (most recent call last):   File \"/usr/bin/powerprofilesctl\", line 302, in <module>     main() "
         "gi.repository.GLib.GError: g-dbus-error-quark: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The "
         "name net.hadess.PowerProfiles was not provided by any .service files (2)",
         "The name net.hadess.PowerProfiles was not provided by any .service files"},
        // fwupd puts its own words before the service's error.
        {"Failed to connect to daemon: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
         "org.freedesktop.fwupd was not provided by any .service files",
         "The name org.freedesktop.fwupd was not provided by any .service files"},
        // Plain messages stay as they are, their numbers in brackets too.
        {"Failed to connect to daemon: Could not connect: No such file or directory",
         "Failed to connect to daemon: Could not connect: No such file or directory"},
        {"Not allowed to change the profile (9)", "Not allowed to change the profile (9)"},
        {"powerprofilesctl not found", "powerprofilesctl not found"},
        // Text that only has "quark" or "GDBus.Error" in it is not GLib's form.
        {"quark: the smallest part (3)", "quark: the smallest part (3)"},
        {"the charm-quark:strange (2)", "the charm-quark:strange (2)"},
        {"Up-Quark: top (1)", "Up-Quark: top (1)"},
        {"GDBus.Error:org.example.Failed", "GDBus.Error:org.example.Failed"},
        {"see GDBus.Error:has spaces: no", "see GDBus.Error:has spaces: no"},
        // Nothing would be left: the text is kept.
        {"g-io-error-quark:  (1)", "g-io-error-quark:  (1)"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glib_error_message(c.printed), c.message) << c.printed;
    }
}

}  // namespace
}  // namespace system_ops::detail
