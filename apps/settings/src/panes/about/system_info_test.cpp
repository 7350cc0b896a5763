/*
 * Checks the About pane's parsers and reader: how they turn os-release, /proc/uptime,
 * /proc/cpuinfo and /proc/meminfo text into display strings, and which fallbacks they give for
 * missing or malformed input. Parser tests feed literal text or files under testdata. Reader tests
 * point `read_system_info` at a fixture root through `SystemPaths::under`, and one compares
 * against the running machine's uname and sysinfo. Identity tests show that `apply_identity` alone
 * fills the identity fields and that a failed load clears them. `load_system_info` is run under a
 * private home so no real keyring or session bus is reached.
 */
#include "panes/about/system_info.hpp"

#include "signing_ids/signing_ids.hpp"
#include "test_buses/environment.hpp"
#include "test_buses/no_session_bus.hpp"
#include "test_buses/source_dir.hpp"
#include "test_buses/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace settings::panes::about {
namespace {

// Fixtures are found from the source tree, not the working directory, so the tests run from any
// build folder.
std::filesystem::path testdata() { return test_buses::source_dir() / "apps/settings/src/panes/about/testdata"; }

// Reads the whole file unchanged; binary mode keeps carriage returns and control bytes as they are
// in the fixture.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(AboutParsers, OsName)
{
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // Each case pairs raw os-release text with the expected name; only a non-empty PRETTY_NAME
    // counts, and nullopt means the caller falls back.
    const std::vector<Case> cases = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'", "Fedora Linux 40 (Workstation Edition)"},
        {"PRETTY_NAME=Arch", "Arch"},
        {"  PRETTY_NAME=\"Indented\"  \r\n", "Indented"},                       // trimmed lines, CRLF ends
        {"PRETTY_NAME=\"\"\nPRETTY_NAME=\"Second\"", "Second"},                // empty value: keep looking
        {"PRETTY_NAME=''\nPRETTY_NAME=\"\"\"\"", std::nullopt},
        {"PRETTY_NAME=\"Vorn \\\"Edge\\\" \\$HOME\"", "Vorn \"Edge\" $HOME"},   // backslash escapes in double quotes
        {"PRETTY_NAME='It\\'s'", "It\\'s"},                                     // not well-formed: stray quotes go
        {"PRETTY_NAME=\"Mismatched'", "Mismatched"},
        {"PRETTY_NAME=\"Tab\tand \x1b[31mcolour\x1b[0m\"", "Tab and colour"},   // no control characters on screen
        {"NAME=Debian\nVERSION=12\n", std::nullopt},
        {"# PRETTY_NAME=\"Commented\"\nXPRETTY_NAME=\"Other key\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // Streaming the input text names the failing case in the gtest message.
        EXPECT_EQ(parse_os_name(c.text), c.name) << c.text;
    }
}

TEST(AboutParsers, Uptime)
{
    struct Case {
        std::string text;
        std::optional<std::uint64_t> seconds;
        std::string shown;  // for a parsed value
    };
    // Seconds are truncated, not rounded, and the shown text drops seconds: 90061 = 86400 + 3600 +
    // 60 + 1 gives "1d 1h 1m". A negative value clamps to 0. 1e30 saturates to the uint64 maximum,
    // which is 213503982334601 days with 25215 seconds left, shown as 7h 0m.
    const std::vector<Case> cases = {
        {"59.9 120.00\n", 59, "0m"},
        {"60.0 1.0", 60, "1m"},
        {"3600", 3600, "1h 0m"},
        {"90061.52 351243.10\n", 90061, "1d 1h 1m"},  // a day, an hour, a minute and a second
        {"86399.99", 86399, "23h 59m"},
        {"  +61 9", 61, "1m"},
        {"1e3", 1000, "16m"},
        {"-5.0 3", 0, "0m"},
        {"1e30", std::numeric_limits<std::uint64_t>::max(), "213503982334601d 7h 0m"},
        {"abc 12", std::nullopt, ""},
        {"12abc", std::nullopt, ""},
        {"nan", std::nullopt, ""},
        {"inf", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE labels both expectations below with the input, including the format check
        // that runs only for parsed values.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_uptime_seconds(c.text), c.seconds);
        // Formatting is checked only where parsing gave a value; the empty `shown` of the failing
        // cases is never used.
        if (c.seconds) {
            EXPECT_EQ(format_uptime(*c.seconds), c.shown);
        }
    }
}

TEST(AboutParsers, ProcessorAcrossArchitectures)
{
    struct Case {
        std::string fixture;
        std::optional<std::string> processor;
    };
    // Each fixture is a cpuinfo file from that architecture; s390x has no field the parser reads,
    // so it gives nullopt.
    const std::vector<Case> cases = {
        {"x86_64", "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz"},
        {"armv7", "ARMv7 Processor rev 4 (v7l)"},
        {"aarch64-raspberry-pi-4", "ARM Cortex-A72"},  // no "model name": implementer and part
        {"aarch64-apple-m1", "Apple processor"},
        {"riscv64", "sifive,u74-mc"},
        {"ppc64le", "POWER9 (architected), altivec supported"},
        {"s390x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_processor(file_text(testdata() / "cpuinfo" / c.fixture)), c.processor) << c.fixture;
    }
    EXPECT_EQ(parse_processor("model name\t:\nmodel name\t: Second\n"), "Second");  // an empty value is skipped
    EXPECT_EQ(parse_processor("processor : 0\nBogoMIPS : 50.00\n"), std::nullopt);
    // A known implementer with an unknown part still gives a generic name for the implementer.
    EXPECT_EQ(parse_processor("CPU implementer : 0x41\nCPU part : 0x999\n"), "ARM processor");
    // An unknown implementer gives no name, even for a part number that is known elsewhere.
    EXPECT_EQ(parse_processor("CPU implementer : 0xee\nCPU part : 0xd08\n"), std::nullopt);
}

TEST(AboutParsers, MemTotal)
{
    struct Case {
        std::string text;
        std::optional<std::uint64_t> bytes;
    };
    // The kB figure is multiplied by 1024, so 8 kB gives 8192. A value that overflows in the
    // multiplication saturates, but one too large for 64 bits at all is rejected.
    const std::vector<Case> cases = {
        {"MemTotal:       16315412 kB\nMemFree: 1 kB\n", 16315412ull * 1024},
        {"MemFree: 5 kB\nMemTotal: 8 kB\n", 8192},
        {"MemTotal: lots kB\nMemTotal: 1024 kB\n", std::nullopt},  // only the first MemTotal line counts
        {"MemTotal:\n", std::nullopt},
        {"MemTotal: 18446744073709551615 kB", std::numeric_limits<std::uint64_t>::max()},  // saturates
        {"MemTotal: 99999999999999999999 kB", std::nullopt},                              // not a 64-bit number
        {" MemTotal: 8 kB", std::nullopt},  // the line must start with the key
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_mem_total_bytes(c.text), c.bytes) << c.text;
    }
}

TEST(AboutReader, FixtureRoot)
{
    // `SystemPaths::under` reroots every path the reader opens, so the whole reader runs on
    // fixture files.
    const SystemInfo info = read_system_info(SystemPaths::under(testdata() / "root"));
    EXPECT_EQ(info.os_name, "Vorn OS 1.4 (Fjord)");
    EXPECT_EQ(info.kernel, "6.8.9-300.fc40.aarch64");
    EXPECT_EQ(info.uptime, "1d 1h 1m");
    EXPECT_EQ(info.hostname, "studio-laptop");
    EXPECT_EQ(info.processor, "ARM Cortex-A72");
    EXPECT_EQ(info.memory, "7.6 GiB");
    // Reading the system never sets the identity; only `apply_identity` does.
    EXPECT_FALSE(info.identity_key.has_value());
    EXPECT_EQ(hardware_rows(info), (std::vector<ValueRow>{{"Processor", "ARM Cortex-A72"}, {"Memory", "7.6 GiB"}}));
}

TEST(AboutReader, MissingFilesGiveFallbacks)
{
    const SystemInfo info = read_system_info(SystemPaths::under(testdata() / "no-such-root"));
    // The architecture does not come from the missing files, so it is compared with itself and
    // only checked as non-empty below.
    EXPECT_EQ(
        system_rows(info),
        (std::vector<ValueRow>{
            {"OS", "unknown"}, {"Kernel", "unknown"}, {"Architecture", info.architecture}, {"Uptime", "unknown"}}));
    EXPECT_EQ(info.hostname, "this-device");
    EXPECT_EQ(info.processor, "unknown");
    EXPECT_EQ(info.memory, "unknown");
    EXPECT_FALSE(info.architecture.empty());

    // Without /etc/os-release the name comes from /usr/lib/os-release.
    EXPECT_EQ(read_system_info(SystemPaths::under(testdata() / "root-usr-lib")).os_name, "Vorn OS (image)");
}

TEST(AboutReader, ThisMachine)
{
    // With no paths given, the reader uses the real files, so every expectation compares against
    // independent system calls.
    const SystemInfo info = read_system_info();
    utsname uts{};
    ASSERT_EQ(uname(&uts), 0);
    EXPECT_EQ(info.kernel, uts.release);
    EXPECT_EQ(info.hostname, uts.nodename);
    EXPECT_NE(info.os_name, "unknown");
    EXPECT_NE(info.uptime, "unknown");

    struct sysinfo si{};
    ASSERT_EQ(sysinfo(&si), 0);
    const auto total = parse_mem_total_bytes(file_text("/proc/meminfo"));
    ASSERT_TRUE(total.has_value());
    // meminfo counts whole kB while sysinfo counts bytes times mem_unit; equality assumes both
    // report the same total.
    EXPECT_EQ(*total, static_cast<std::uint64_t>(si.totalram) * si.mem_unit);
    const auto uptime = parse_uptime_seconds(file_text("/proc/uptime"));
    ASSERT_TRUE(uptime.has_value());
    // Uptime is read twice at different moments, so a 5-second tolerance absorbs the time between
    // the two reads.
    EXPECT_NEAR(static_cast<double>(*uptime), static_cast<double>(si.uptime), 5.0);
    // Only machines whose cpuinfo has "model name" must give a processor; other architectures may
    // fall back.
    if (file_text("/proc/cpuinfo").find("model name") != std::string::npos) {
        EXPECT_NE(info.processor, "unknown");
    }
}

TEST(AboutIdentity, FingerprintOnlyFromARealKey)
{
    SystemInfo info;
    info.hostname = "studio-laptop";
    // The error text is not shown; any failure reads as no identity.
    apply_identity(info, std::unexpected(std::string("no identity")));
    // Without an identity nothing looks like a fingerprint, whatever the host name.
    EXPECT_EQ(identity_fingerprint(info), std::nullopt);
    EXPECT_EQ(identity_rows(info), (std::vector<ValueRow>{{"Person", "Not connected"}, {"Identity", "Not set up"}}));

    signing_ids::SigningIdentity identity;
    // The name is trimmed before it is shown; a name of only whitespace counts as no person.
    identity.name = "  Ada Lovelace \n";
    identity.public_key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xff};
    apply_identity(info, identity);
    EXPECT_EQ(identity_rows(info),
              (std::vector<ValueRow>{{"Person", "Ada Lovelace"}, {"Identity", "0123\u00B74567\u00B789ab\u00B7cdef"}}));

    // A nameless identity still has its key's fingerprint.
    identity.name = " \t";
    identity.public_key = {};
    apply_identity(info, identity);
    EXPECT_EQ(person_text(info), "Not connected");
    EXPECT_EQ(identity_text(info), "0000\u00B70000\u00B70000\u00B70000");

    // A failed load clears what was there.
    apply_identity(info, std::unexpected(std::string("gone")));
    EXPECT_FALSE(info.identity_key.has_value());
    EXPECT_FALSE(info.identity_name.has_value());
}

TEST(AboutIdentity, LoadedSystemInfoHasNoIdentityYet)
{
    // A home of the test's own, whatever identity the home it runs in has; no keyring is asked.
    const test_buses::TempDir home("vorn-about-home");
    const test_buses::NoSessionBus no_session_bus;
    const test_buses::ScopedEnvironment env(
        {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}});
    const SystemInfo info = load_system_info();
    EXPECT_EQ(identity_text(info), "Not set up");
    EXPECT_EQ(person_text(info), "Not connected");

    // Once that home has an active identity, it is the one shown.
    const auto dir = signing_ids::unix::identity_dir_from_env();
    ASSERT_TRUE(dir) << dir.error();
    // `activate` makes it the active identity, which is the only one the loader shows.
    const auto made = signing_ids::unix::create_identity(*dir, {.display_name = "Ada", .activate = true});
    ASSERT_TRUE(made) << made.error();
    const SystemInfo with_identity = load_system_info();
    EXPECT_EQ(person_text(with_identity), "Ada");
    EXPECT_NE(identity_text(with_identity), "Not set up");
}

}  // namespace
}  // namespace settings::panes::about
