// What the tools and libraries say when a service is missing, and the sentence a page shows for it.
#include "missing_service/missing_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace missing_service {
namespace {

// One row: the service a page asks about, the failure text a backend passed on, and the exact
// sentence recognise must return.
struct Case {
    Service service;
    std::string_view failure;
    std::string_view shown;
};

TEST(MissingService, EachFailureBecomesItsServicesSentence)
{
    // Each text is matched by the first sign that fits. The systemd case also holds "Failed to
    // connect to bus", a NoBus sign, but its NotRunning sign comes earlier in the table and wins;
    // both causes read as not running anyway.
    const Case cases[] = {
        {Service::NetworkManager, "Could not create NMClient object: Could not connect: No such file or directory",
         "Network settings need NetworkManager, which is not running on this computer."},
        {Service::TimeService,
         "System has not been booted with systemd as init system (PID 1). Can't operate. Failed to connect to bus: "
         "Host is down",
         "Setting the time and time zone needs systemd's time service, which is not running on this computer."},
        {Service::PipeWire, "could not read the sound graph: pw-dump failed: can't connect: Host is down",
         "Sound settings need PipeWire, which is not running on this computer."},
        {Service::PipeWire, "pw-dump not found",
         "Sound settings need PipeWire, which is not installed on this computer."},
        {Service::NetworkManager, "Error: NetworkManager is not running.",
         "Network settings need NetworkManager, which is not running on this computer."},
        {Service::TimeService, "Failed to connect to bus: No such file or directory",
         "Setting the time and time zone needs systemd's time service, which is not running on this computer."},
        {Service::ImageUpdates, "bootc command failed: bootc not found",
         "Image updates need bootc, which is not installed on this computer."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recognise(c.service, c.failure), std::optional<std::string>(c.shown)) << c.failure;
    }
}

TEST(MissingService, OtherFailuresAreLeftToTheControlThatCausedThem)
{
    // These are near misses of the not-found rule. "Device 'wlan0' not found." ends in a full
    // stop, and in "connection HomeNet not found" the part before " not found" holds a space, so
    // neither names a program. The empty text matches no sign.
    for (const std::string_view failure : {
             "Not authorized to perform operation",
             "powerprofilesctl reported an unknown power profile \"turbo\"",
             "nmcli took longer than 10 s",
             "Secrets were required, but not provided",
             "Error: Device 'wlan0' not found.",
             "connection HomeNet not found",
             "",
         }) {
        EXPECT_EQ(cause_of(failure), std::nullopt) << failure;
        EXPECT_EQ(recognise(Service::NetworkManager, failure), std::nullopt) << failure;
    }
}

TEST(MissingService, HowItIsMissingIsTold)
{
    EXPECT_EQ(cause_of("Could not create NMClient object: Could not connect: No such file or directory"), Cause::NoBus);
    // After the last ": " the text is "Connection refused", not a program name. The sign "could
    // not connect to /" is found first, and both of its signs are NoSocket.
    EXPECT_EQ(cause_of("could not connect to /run/vorn/fs-storage.sock: Connection refused"), Cause::NoSocket);
    EXPECT_EQ(cause_of("bootc command failed: bootc not found"), Cause::NoTool);
    EXPECT_EQ(cause_of("Unable to use Bonjour: Daemon not running"), Cause::NotRunning);
    // Signs are found anywhere in the text and without regard to case, so the error domain in
    // front and the code after do not hide the sign.
    EXPECT_EQ(cause_of("g-io-error-quark: Could not connect: No such file or directory (1)"), Cause::NoBus);
    EXPECT_EQ(cause_of("the power profile service is not answering: The name net.hadess.PowerProfiles was not "
                       "provided by any .service files"),
              Cause::NotRunning);
    // The socket's path decides the cause: "could not connect to /" is a NoSocket sign. The NoBus
    // sign needs "Could not connect:" directly before "No such file or directory".
    EXPECT_EQ(cause_of("could not connect to /run/vorn/fs-storage.sock: No such file or directory"), Cause::NoSocket);
    EXPECT_EQ(cause_of("Error accessing /usr/libexec/vorn-home-peer-control"), Cause::NoTool);
    EXPECT_EQ(cause_of("scanner support (SANE's scanimage) is not installed"), Cause::NoTool);
    // A program name alone: there is no ": " to cut after, and "vorn-model-manager" holds only
    // letters and allowed marks.
    EXPECT_EQ(cause_of("vorn-model-manager not found"), Cause::NoTool);
    EXPECT_EQ(cause_of("the Bluetooth service is not running"), Cause::NotRunning);
}

// A backend's own error for a missing tool, where a page quotes the error itself.
TEST(MissingService, TheBackendsErrorSaysWhatIsMissing)
{
    // The first letter of "Printer discovery" is lowered, and neither "on this computer" nor the
    // full stop is added.
    EXPECT_EQ(backend_error(Service::PrinterDiscovery, Cause::NoTool),
              "printer discovery needs ippfind (package cups-ipp-utils), which is not installed");
}

// The reason beside a control whose change was not made names what is missing the way the page's sentence does.
TEST(MissingService, TheReasonBesideAControlNamesWhatIsMissing)
{
    struct Case {
        Service service;
        Cause cause;
        std::string_view reason;
    };
    // NoBus reads as not running, because only NoTool changes the words.
    const Case cases[] = {
        {Service::PipeWire, Cause::NotRunning, "PipeWire is not running on this computer"},
        {Service::PipeWire, Cause::NoTool, "PipeWire is not installed on this computer"},
        {Service::NetworkManager, Cause::NoBus, "NetworkManager is not running on this computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(reason(c.service, c.cause), c.reason);
    }
}

}  // namespace
}  // namespace missing_service
