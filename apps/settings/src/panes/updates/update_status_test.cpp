/*
 * Tests the update status helpers and StatusProbe at three levels. The first level is the pure
 * parsers, fed literal texts. The second is the probe against fake bootc, journalctl and systemctl
 * programs from the FakeTools fixture. The third is the probe through a FakeRunner inside a
 * ReadingScope: these tests check that a command which does not answer stops every later command
 * and marks what it would have supplied as unread. A last test runs the machine's own journalctl
 * and systemctl and checks only that their answers are bounded and clean.
 */
#include "panes/updates/update_status.hpp"

#include "panes/updates/testing/bootc_samples.hpp"

#include "cmd_runner/testing/fake_runner.hpp"
#include "json_text/json_text.hpp"
#include "system_ops/testing/fake_time.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "system_ops/time.hpp"
#include "test_buses/test_buses.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace settings::panes::updates {
namespace {

using ::testing::ElementsAre;

TEST(OsReleaseTest, TheFirstPrettyNameWithAValue)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> name;
    };
    // The cases trace strip_all and clean_text. "'" loses its double quotes and then its single
    // quote, so it is empty and gives no name. "'Quoted twice'" loses both layers. In the last
    // case the escape sequence is removed, leaving one space between the words.
    const std::vector<Case> cases = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"  PRETTY_NAME='Vorn 42'  \n", "Vorn 42"},
        {"PRETTY_NAME=\"\"\"\nPRETTY_NAME=Fedora Linux 41\n", "Fedora Linux 41"},  // only quotes: skipped
        {"PRETTY_NAME=\"'\"\n", std::nullopt},
        {"PRETTY_NAME=\"'Quoted twice'\"\n", "Quoted twice"},
        {"NAME=Vorn\n", std::nullopt},
        {"", std::nullopt},
        {"PRETTY_NAME=\"Vorn\x1b[2J 42\"\n", "Vorn 42"},
    };
    for (const auto& c : cases) {
        // The case's text is streamed on failure so the failing input is visible.
        EXPECT_EQ(pretty_name_of(c.text), c.name) << c.text;
    }
}

TEST(BootcStagedTest, WhatIsStagedForTheNextBoot)
{
    // As these cases show, the staged entry's image name is preferred, then its version, then a
    // fixed sentence. A status without a staged entry is a successful empty answer; only text that
    // is not JSON is an error.
    EXPECT_EQ(staged_image_of(testing::bootc_status({.staged = true})).value(),
              std::optional<std::string>("quay.io/vorn/os:42"));
    EXPECT_EQ(staged_image_of(testing::bootc_status({})).value(), std::nullopt);
    EXPECT_EQ(staged_image_of(R"({"status":{"staged":{"version":"42.1"}}})").value(), "42.1");
    EXPECT_EQ(staged_image_of(R"({"status":{"staged":{"ostree":{}}}})").value(), "Update staged for next boot");
    EXPECT_EQ(staged_image_of(R"({"status":{}})").value(), std::nullopt);
    EXPECT_FALSE(staged_image_of("not json").has_value());
}

TEST(ReleaseNotesTest, TheFirstHttpsAddressByMemberOrderThenDocumentOrder)
{
    const std::string long_address = "https://docs.example/" + std::string(513 - 21, 'a');
    ASSERT_EQ(long_address.size(), 513U);
    struct Case {
        std::string_view name;
        std::string json;
        std::optional<std::string> expected;
    };
    // Member names are ranked first (documentation before url), and document order decides only
    // after that. Only a lowercase https scheme at the very start qualifies. A top-level member
    // whose value does not qualify does not stop the search from going deeper.
    const std::vector<Case> cases = {
        {"documentation wins over url",
         R"({"org.opencontainers.image.url":"https://u.example","org.opencontainers.image.documentation":"https://d.example"})",
         "https://d.example"},
        {"capital scheme is ignored", R"({"documentation":"HTTPS://d.example","releaseNotes":"https://r.example"})",
         "https://r.example"},
        {"plain http is ignored", R"({"documentation":"http://d.example"})", std::nullopt},
        {"no scheme", R"({"documentation":"docs.example/https://x"})", std::nullopt},
        {"513 bytes is too long", R"({"documentation":")" + long_address + R"("})", std::nullopt},
        {"512 bytes is fine", R"({"documentation":")" + long_address.substr(0, 512) + R"("})",
         long_address.substr(0, 512)},
        {"a top-level member that does not qualify loses to a deeper one",
         R"({"documentation":"http://top.example","labels":{"releaseNotes":"https://deep.example"}})",
         "https://deep.example"},
        {"depth first in document order",
         R"({"a":{"b":{"documentation":"https://first.example"}},"c":{"documentation":"https://second.example"}})",
         "https://first.example"},
        {"arrays in order", R"([{"x":1},[{"source":"no"},{"org.opencontainers.image.source":"https://src.example"}]])",
         "https://src.example"},
        {"control characters disqualify",
         R"({"documentation":"https://d.example/\u001b[2J","releaseNotes":"https://r.example"})", "https://r.example"},
        {"real bootc status has none", testing::bootc_status({.staged = true, .rollback = true}), std::nullopt},
    };
    for (const auto& c : cases) {
        // Every case's JSON must parse: a parse failure stops that case rather than testing the
        // finder with nothing.
        const auto document = json_text::parse(c.json);
        ASSERT_TRUE(document.has_value()) << c.name;
        EXPECT_EQ(find_release_notes_url(*document), c.expected) << c.name;
    }
}

TEST(JournalTest, LinesAreCleanedCutAndTheNoEntriesMarkerDropped)
{
    // A journal with nothing to show gives an empty list, not the marker line.
    EXPECT_TRUE(journal_lines_of("-- No entries --\n").empty());
    const std::string long_line(300, 'x');
    // In order, the input has: escape sequences that must be removed, a line of only whitespace
    // that is dropped, stray control bytes inside the second entry, a 300-character line that is
    // cut to 220, and five short lines of which only 1, 2 and 3 fit under the six-line cap.
    const auto lines = journal_lines_of(
        "2026-12-11T09:00:00+0000 host bootc[1]: Fetching \x1b[1mquay.io/vorn/os:42\x1b[0m\n"
        "   \t \n"
        "2026-12-11T09:01:00+0000 host bootc[1]: \x07Staged\x7f update\xc2\x9b\n" +
        long_line + "\n1\n2\n3\n4\n5\n");
    EXPECT_THAT(lines, ElementsAre("2026-12-11T09:00:00+0000 host bootc[1]: Fetching quay.io/vorn/os:42",
                                   "2026-12-11T09:01:00+0000 host bootc[1]: Staged update", std::string(220, 'x'), "1",
                                   "2", "3"));
}

TEST(ProtectionTest, TheSentenceForTheTimerAndThePreviousImage)
{
    // RollbackStatus holds either an optional previous image or an error. These three values cover
    // an empty answer, a named image and an unreadable status.
    const RollbackStatus none = std::optional<std::string>();
    const RollbackStatus image = std::optional<std::string>("the previous image");
    const RollbackStatus unreadable = std::unexpected(std::string("bootc command failed: bootc not found"));
    EXPECT_EQ(protection_sentence(true, none), "Boot confirmation active \u00b7 no previous image retained yet");
    EXPECT_EQ(protection_sentence(true, image), "Protected \u00b7 fallback available: the previous image");
    EXPECT_EQ(protection_sentence(false, none), "Rollback protection state is not reported");
    EXPECT_EQ(protection_sentence(false, image),
              "Fallback available (the previous image); automatic confirmation not reported");
    // What cannot be read is not reported as "no previous image".
    EXPECT_EQ(protection_sentence(true, unreadable),
              "Boot confirmation active \u00b7 the previous image could not be read");
    EXPECT_EQ(protection_sentence(false, unreadable), "Rollback protection state is not reported");
}

TEST(ClockTextTest, DateAndTwentyFourHourClock)
{
    auto time = std::make_shared<system_ops::testing::FakeTime>();
    // The fake time service is current while the guard lives. Once the date is unreadable,
    // clock_text trims the leading space left by the empty date.
    system_ops::ScopedCurrent<system_ops::time::TimeService> guard(time);
    time->change([](auto& s) {
        s.date = std::string("Friday, 11 December 2026");
        s.clock = std::string("09:30");
    });
    EXPECT_EQ(clock_text(), "Friday, 11 December 2026 09:30");
    time->change([](auto& s) { s.date = std::unexpected(std::string("no clock")); });
    EXPECT_EQ(clock_text(), "09:30");
}

// ---- The probe against fake bootc, journalctl and systemctl on PATH ---------------------------------------------

class StatusProbeTest : public system_ops::testing::FakeTools {
protected:
    // A path inside the fixture's directory; each test either writes the file or leaves it absent.
    std::filesystem::path os_release() const { return dir_ / "os-release"; }
};

TEST_F(StatusProbeTest, TheNameAndTheStagedImage)
{
    // NAME comes before PRETTY_NAME, so the parser must skip lines rather than take the first one.
    std::ofstream(os_release()) << "NAME=Vorn\nPRETTY_NAME=\"Vorn 42 (Ridge)\"\n";
    tool("bootc", {{.args = "status --format json", .out = testing::bootc_status({.staged = true})}});
    const StatusProbe probe(cmd_runner::system_runner(), os_release());
    EXPECT_EQ(probe.os_pretty_name(), (OsInfo{.name = "Vorn 42 (Ridge)", .staged = "quay.io/vorn/os:42"}));
}

TEST_F(StatusProbeTest, WithoutTheFileAndWithoutBootcRights)
{
    // bootc refuses with exit code 1 and a message on stderr. The probe gives that message,
    // without its newline, as image_error and still uses the fallback name.
    tool("bootc",
         {{.args = "status --format json", .err = "error: This command requires root privileges\n", .code = 1}});
    const StatusProbe probe(cmd_runner::system_runner(), dir_ / "missing");
    EXPECT_EQ(probe.os_pretty_name(), (OsInfo{.name = "Vorn (Fedora bootc)",
                                              .staged = std::nullopt,
                                              .image_error = "error: This command requires root privileges"}));
}

TEST_F(StatusProbeTest, TheServiceStatusReadsBootcTheJournalAndTheTimerInThisOrder)
{
    // The documentation label sits deep inside booted.image.labels, so the finder must search the
    // whole status.
    const std::string labelled =
        R"({"status":{"booted":{"image":{"labels":{"org.opencontainers.image.documentation":"https://docs.vorn.example/42"}}}}})";
    tool("bootc", {{.args = "status --format json", .out = labelled}});
    tool("journalctl", {{.args = "-u bootc-fetch-apply-updates.service -n 6 --output=short-iso --no-pager",
                         .out = "2026-12-11T09:00:00+0000 host bootc[7]: \x1b[32mQueued\x1b[0m for next boot\n"}});
    tool("systemctl", {{.args = "is-enabled vorn-rollback-confirm.timer", .out = "enabled\n"}});
    const StatusProbe probe(cmd_runner::system_runner(), os_release());
    const auto status = probe.update_service_status(std::optional<std::string>("quay.io/vorn/os:41"));
    EXPECT_EQ(status, (UpdateServiceStatus{
                          .journal_lines = {"2026-12-11T09:00:00+0000 host bootc[7]: Queued for next boot"},
                          .release_notes = "https://docs.vorn.example/42",
                          .protection = "Protected \u00b7 fallback available: quay.io/vorn/os:41",
                      }));
    // call_lines records each fake program's invocation. The order bootc, journalctl, systemctl is
    // part of what is asserted.
    EXPECT_THAT(call_lines(),
                ElementsAre("bootc status --format json",
                            "journalctl -u bootc-fetch-apply-updates.service -n 6 --output=short-iso --no-pager",
                            "systemctl is-enabled vorn-rollback-confirm.timer"));
}

TEST_F(StatusProbeTest, FailingCommandsGiveNoLinkNoLinesAndNoProtection)
{
    // Every tool exits with code 1. journalctl's printed line is not shown because its status
    // failed. systemctl's "masked" with a failure counts as not enabled, so with no previous image
    // the sentence falls back.
    tool("bootc", {{.args = "status --format json", .code = 1}});
    tool("journalctl", {{.args = "*", .out = "should not be shown\n", .code = 1}});
    tool("systemctl", {{.args = "is-enabled vorn-rollback-confirm.timer", .out = "masked\n", .code = 1}});
    const StatusProbe probe(cmd_runner::system_runner(), os_release());
    EXPECT_EQ(probe.update_service_status(std::optional<std::string>()),
              (UpdateServiceStatus{.protection = "Rollback protection state is not reported"}));
}

// In a reading that stops at a command that does not answer, what that command and those after it would have said is
// not known: never a link or a journal said to be missing, and the confirmation timer is not taken as asked.
TEST(StatusProbeReadingTest, WhatAStoppedReadingDidNotReadIsSaidUnread)
{
    struct Case {
        std::string_view name;
        std::string_view hangs;  // the program that does not answer
        bool release_notes_read;
        bool journal_read;
        // The programs the runner was asked to run, the one that hangs included.
        std::vector<std::string> asked;
    };
    // Each case hangs one program. The flags for what that program and the later ones supply
    // become false, while the commands before it keep theirs.
    const std::vector<Case> cases = {
        {"bootc", "bootc", false, false, {"bootc"}},
        {"journalctl", "journalctl", true, false, {"bootc", "journalctl"}},
        {"systemctl", "systemctl", true, true, {"bootc", "journalctl", "systemctl"}},
    };
    const std::string labelled =
        R"({"status":{"booted":{"image":{"labels":{"documentation":"https://docs.vorn.example/42"}}}}})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hanging program gets a TimedOut failure. Otherwise bootc answers with a labelled
        // status, journalctl with only the no-entries marker, and systemctl with enabled.
        auto runner = std::make_shared<cmd_runner::testing::FakeRunner>([&](const cmd_runner::Command& command) {
            if (command.program == c.hangs) {
                return cmd_runner::testing::FakeRunner::failed(cmd_runner::ErrorKind::TimedOut,
                                                               command.program + " timed out after 10 s");
            }
            if (command.program == "bootc") {
                return cmd_runner::testing::FakeRunner::exited(0, labelled);
            }
            if (command.program == "journalctl") {
                return cmd_runner::testing::FakeRunner::exited(0, "-- No entries --\n");
            }
            return cmd_runner::testing::FakeRunner::exited(0, "enabled\n");
        });
        const StatusProbe probe(runner, "/nonexistent/os-release");
        // The scope exists before the probe runs, so the timeout stops this reading, and
        // reading.stopped() then holds the message of the first failure.
        const ReadingScope reading;
        const auto status = probe.update_service_status(std::optional<std::string>("quay.io/vorn/os:41"));
        EXPECT_EQ(status.release_notes_read, c.release_notes_read);
        EXPECT_EQ(status.journal_read, c.journal_read);
        // Release notes are found exactly when bootc answered, because labelled carries a
        // documentation address.
        EXPECT_EQ(status.release_notes.has_value(), c.release_notes_read);
        // The journal is empty in every case: either it was not read, or its only line is the
        // marker.
        EXPECT_TRUE(status.journal_lines.empty());
        // The timer never counts as enabled here. Where systemctl would say enabled, it either was
        // never asked or timed out.
        EXPECT_EQ(status.protection, "Fallback available (quay.io/vorn/os:41); automatic confirmation not reported");
        std::vector<std::string> asked;
        for (const auto& call : runner->calls()) {
            asked.push_back(call.program);
        }
        EXPECT_EQ(asked, c.asked) << "nothing is asked after the command that did not answer";
        EXPECT_EQ(reading.stopped(), fmt::format("{} command failed: {} timed out after 10 s", c.hangs, c.hangs));
    }
    // A command that answers with a refusal leaves the reading going, and its fallback stands.
    auto refusing = std::make_shared<cmd_runner::testing::FakeRunner>(
        [](const cmd_runner::Command&) { return cmd_runner::testing::FakeRunner::exited(1, "", "Access denied\n"); });
    const ReadingScope reading;
    const auto status = StatusProbe(refusing, "/nonexistent/os-release").update_service_status(std::nullopt);
    EXPECT_TRUE(status.release_notes_read);
    EXPECT_TRUE(status.journal_read);
    EXPECT_EQ(refusing->calls().size(), 3U);
}

// The real journalctl and systemctl of this machine: whatever they say, the probe gives bounded, clean text and one
// of its sentences.
TEST(StatusProbeRealTest, TheMachinesOwnToolsGiveCleanBoundedAnswers)
{
    // Skipped on machines without these tools, since the test asks the real ones.
    if (!test_buses::have_program("journalctl") || !test_buses::have_program("systemctl")) {
        GTEST_SKIP() << "journalctl or systemctl is not installed";
    }
    // Uses the default system runner and /etc/os-release.
    const StatusProbe probe;
    const auto status = probe.update_service_status(std::optional<std::string>());
    EXPECT_LE(status.journal_lines.size(), max_journal_lines);
    for (const auto& line : status.journal_lines) {
        EXPECT_EQ(cmd_runner::clean_text(line), line);
        EXPECT_NE(line.find_first_not_of(' '), std::string::npos);
    }
    // With no previous image only these two sentences are possible, whatever the timer answers.
    EXPECT_THAT(status.protection, ::testing::AnyOf("Boot confirmation active \u00b7 no previous image retained yet",
                                                    "Rollback protection state is not reported"));
    const OsInfo info = probe.os_pretty_name();
    EXPECT_FALSE(info.name.empty());
    if (!test_buses::have_program("bootc")) {
        EXPECT_TRUE(info.image_error.has_value());  // never "nothing staged" when bootc could not be asked
    }
}

}  // namespace
}  // namespace settings::panes::updates
