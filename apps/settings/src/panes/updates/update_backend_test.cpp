/*
 * Tests the update backend in four layers: the pure readers of the policy file, bootc's status and
 * the timer state; SystemUpdateBackend running fake systemctl and bootc programs that FakeTools
 * places on PATH; a FakeRunner that records each command's time limit, output cap and input; and
 * ReadingScope's rules for stopping a reading. The tool tests script each fake program's answers
 * by argument string, then check call_lines() for what actually ran and in what order. The last
 * test drives the firmware refresh through a fake firmware service installed as the current one.
 */
#include "panes/updates/update_backend.hpp"

#include "panes/updates/testing/bootc_samples.hpp"

#include "cmd_runner/testing/fake_runner.hpp"
#include "page_workers/testing/environment.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "system_ops/testing/fake_firmware.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace settings::panes::updates {
namespace {

using cmd_runner::testing::FakeRunner;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(UpdatePolicyTest, LinesSplitAtTheFirstEqualsSignAndTheLastWins)
{
    struct Case {
        std::string_view text;
        std::string schedule;
        bool metered;
    };
    // Each case goes straight to parse_update_policy. The schedule must match a value exactly,
    // else it is "System schedule". Metered is true only when the last metered line says allow:
    // "metered=avoid\nmetered=allow" ends true because the later line replaces the earlier.
    const std::vector<Case> cases = {
        {"", "System schedule", false},
        {"schedule=daily\nmetered=allow\n", "Daily", true},
        {"  schedule  =  weekly  \n", "Weekly", false},
        {"schedule=Weekly\n", "System schedule", false},            // values compare exactly
        {"schedule=weekly\r\nmetered=allow\r\n", "Weekly", true},   // a carriage return before the line feed
        {"metered=allow\nmetered=avoid\n", "System schedule", false},
        {"metered=avoid\nmetered=allow", "System schedule", true},  // no line feed after the last line
        {"# schedule=daily\nschedule weekly\n", "System schedule", false},  // no comments; no "=" is no pair
        {"schedule=daily=weekly\n", "System schedule", false},     // the value is "daily=weekly"
        {"schedule=\n", "System schedule", false},
    };
    for (const auto& c : cases) {
        const UpdatePolicy policy = parse_update_policy(c.text);
        EXPECT_EQ(schedule_label_of(policy), c.schedule) << c.text;
        EXPECT_EQ(metered_allowed_by(policy), c.metered) << c.text;
    }
    // Keys and values are kept as written. A "#" line becomes the key "# schedule", and only the
    // first "=" splits, so the rest stays in the value.
    EXPECT_EQ(parse_update_policy("# schedule=daily\n").at("# schedule"), "daily");
    EXPECT_EQ(parse_update_policy("schedule=daily=weekly").at("schedule"), "daily=weekly");
}

TEST(UpdatePolicyTest, ScheduleLabelsMapToTheirPolicyActions)
{
    // Labels map case-sensitively, so "weekly" has no action. An unmatched label gives nullopt,
    // which set_update_schedule turns into "unknown update schedule" without running anything.
    EXPECT_EQ(policy_action_for("System schedule"), "schedule-system");
    EXPECT_EQ(policy_action_for("Daily"), "schedule-daily");
    EXPECT_EQ(policy_action_for("Weekly"), "schedule-weekly");
    EXPECT_EQ(policy_action_for("weekly"), std::nullopt);
    EXPECT_EQ(policy_action_for("Monthly"), std::nullopt);
}

TEST(BootcStatusTest, ThePreviousImageAsBootcDescribesIt)
{
    struct Case {
        std::string_view name;
        std::string json;
        RollbackStatus expected;
    };
    // The previous image is named by its image reference, else by its version, else by the phrase
    // "the previous image" when the rollback object has neither. A missing or null rollback, or no
    // status at all, means no previous image. Text that is not JSON is an error, not an absence.
    const std::vector<Case> cases = {
        {"rollback with an image reference", testing::bootc_status(testing::BootcImages{.rollback = true}),
         std::optional<std::string>("quay.io/vorn/os:41")},
        {"no rollback member", testing::bootc_status({}), std::optional<std::string>()},
        {"rollback null", R"({"status":{"rollback":null}})", std::optional<std::string>()},
        {"no status", R"({"apiVersion":"org.containers.bootc/v1"})", std::optional<std::string>()},
        {"only a version", R"({"status":{"rollback":{"image":{"version":"41.20261101.0"}}}})",
         std::optional<std::string>("41.20261101.0")},
        {"an object without image data", R"({"status":{"rollback":{"ostree":{"checksum":"ab"}}}})",
         std::optional<std::string>("the previous image")},
        {"not JSON", "status: rollback", std::unexpected(std::string("bootc printed a status that is not JSON"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rollback_image_of(c.json), c.expected) << c.name;
    }
}

TEST(CommandRulesTest, EnabledStateIgnoresTheExitStatus)
{
    // enabled_state sees only the text, so the exit status 1 that the tool test scripts for
    // "enabled-runtime" cannot change the answer. "masked" and empty output give none.
    EXPECT_EQ(enabled_state("enabled\n"), true);
    EXPECT_EQ(enabled_state("enabled-runtime\n"), true);
    EXPECT_EQ(enabled_state("disabled\n"), false);
    EXPECT_EQ(enabled_state("masked\n"), std::nullopt);
    EXPECT_EQ(enabled_state(""), std::nullopt);
}

// ---- The real backend against fake systemctl and bootc on PATH ----------------------------------------------------

class UpdateBackendToolTest : public system_ops::testing::FakeTools {
protected:
    // FakeTools::SetUp must run first because it provides dir_. The policy file under it does not
    // exist until a test writes it. The real system runner is used so that the fake programs on
    // PATH are what runs.
    void SetUp() override
    {
        FakeTools::SetUp();
        policy_file_ = dir_ / "update-policy";
        backend.emplace(cmd_runner::system_runner(), policy_file_);
    }

    std::filesystem::path policy_file_;
    // Held in an optional so it can be built in SetUp, once the policy path under dir_ is known.
    std::optional<SystemUpdateBackend> backend;
};

TEST_F(UpdateBackendToolTest, TheAutomaticUpdateTimerIsAskedAndChanged)
{
    // is-enabled exits with 1 yet still reads as enabled. The colored standard error of the
    // refused disable comes back as the bare message, without its escape sequences.
    tool("systemctl", {{.args = "is-enabled bootc-fetch-apply-updates.timer", .out = "enabled-runtime\n", .code = 1},
                       {.args = "enable --now bootc-fetch-apply-updates.timer"},
                       {.args = "disable --now bootc-fetch-apply-updates.timer",
                        .err = "\x1b[31mFailed to disable unit: Access denied\x1b[0m\n",
                        .code = 1}});
    EXPECT_EQ(backend->automatic_updates_enabled(), true);
    EXPECT_TRUE(backend->set_automatic_updates(true).has_value());
    EXPECT_EQ(backend->set_automatic_updates(false).error(), "Failed to disable unit: Access denied");
    EXPECT_THAT(call_lines(), ElementsAre("systemctl is-enabled bootc-fetch-apply-updates.timer",
                                          "systemctl enable --now bootc-fetch-apply-updates.timer",
                                          "systemctl disable --now bootc-fetch-apply-updates.timer"));
}

TEST_F(UpdateBackendToolTest, QueriesFallBackWhenTheSystemDoesNotSay)
{
    // What systemd 252 prints on this Debian machine, which has no such timer.
    tool("systemctl", {{.args = "is-enabled bootc-fetch-apply-updates.timer",
                        .err = "Failed to get unit file state for bootc-fetch-apply-updates.timer: No such file or "
                               "directory\n",
                        .code = 1}});
    EXPECT_EQ(backend->automatic_updates_enabled(), std::nullopt);
    EXPECT_EQ(backend->update_schedule(), "System schedule");  // no policy file
    EXPECT_FALSE(backend->metered_updates_allowed());
    // Writing the file between reads shows that each query reads the policy file again instead of
    // keeping the first answer. The spaces around "=" are trimmed.
    std::ofstream(policy_file_) << "schedule = weekly\nmetered=allow\n";
    EXPECT_EQ(backend->update_schedule(), "Weekly");
    EXPECT_TRUE(backend->metered_updates_allowed());
}

TEST_F(UpdateBackendToolTest, FailedUnitsGiveTheirErrorOrTheirOwnSentence)
{
    // Only the metered-avoid unit prints an error, so every other failure gives its operation's
    // own sentence. The rollback's whitespace-only standard error is empty once trimmed, so it
    // falls back too.
    tool("systemctl", {{.args = "enable --now bootc-fetch-apply-updates.timer", .code = 1},
                       {.args = "start --wait vorn-deployment-rollback.service", .err = "  \n", .code = 1},
                       {.args = "start --wait vorn-deployment-update.service", .code = 3},
                       {.args = "start --wait vorn-update-policy@schedule-weekly.service", .code = 1},
                       {.args = "start --wait vorn-update-policy@metered-avoid.service",
                        .err = "Job for vorn-update-policy@metered-avoid.service failed.\n",
                        .code = 1},
                       {.args = "start --wait vorn-update-policy@metered-allow.service"}});
    EXPECT_EQ(backend->set_automatic_updates(true).error(), "systemctl enable bootc-fetch-apply-updates.timer failed");
    EXPECT_EQ(backend->rollback().error(),
              "vorn-deployment-rollback.service failed; see journalctl -u vorn-deployment-rollback.service");
    EXPECT_EQ(backend->start_update().error(), "update service failed; see its system journal");
    EXPECT_EQ(backend->set_update_schedule("Weekly").error(), "vorn-update-policy@schedule-weekly.service failed");
    EXPECT_EQ(backend->set_metered_updates(false).error(), "Job for vorn-update-policy@metered-avoid.service failed.");
    EXPECT_TRUE(backend->set_metered_updates(true).has_value());
}

TEST_F(UpdateBackendToolTest, AnUnknownScheduleRunsNothing)
{
    // No answers are scripted, so an empty call_lines() proves that neither unknown label reached
    // systemctl. "schedule-weekly; reboot" is rejected because it is not one of the five actions,
    // before any command is built.
    tool("systemctl", {});
    EXPECT_EQ(backend->set_update_schedule("Monthly").error(), "unknown update schedule");
    EXPECT_EQ(backend->set_update_schedule("weekly").error(), "unknown update schedule");
    auto runner = cmd_runner::system_runner();
    EXPECT_EQ(run_update_policy_action(*runner, "schedule-weekly; reboot").error(), "invalid update policy action");
    EXPECT_TRUE(call_lines().empty());
}

TEST_F(UpdateBackendToolTest, BootcStatusWithAndWithoutAPreviousImage)
{
    // bootc is scripted again between calls. Outside a ReadingScope each rollback_status asks
    // bootc afresh, so the second call sees the second answer.
    tool("bootc", {{.args = "status --format json", .out = testing::bootc_status({.staged = true, .rollback = true})}});
    EXPECT_EQ(backend->rollback_status(), RollbackStatus(std::optional<std::string>("quay.io/vorn/os:41")));
    tool("bootc", {{.args = "status --format json", .out = testing::bootc_status({})}});
    EXPECT_EQ(backend->rollback_status(), RollbackStatus(std::optional<std::string>()));
}

TEST_F(UpdateBackendToolTest, ABootcThatCannotBeReadIsNotTakenForNoPreviousImage)
{
    // Stock bootc refuses its status to a user without administrator rights.
    tool("bootc",
         {{.args = "status --format json", .err = "error: This command requires root privileges\n", .code = 1}});
    // A refusal must stay an error rather than read as "no previous image". When bootc prints
    // nothing, the message names the exit status instead.
    EXPECT_EQ(backend->rollback_status(),
              RollbackStatus(std::unexpected("error: This command requires root privileges")));
    tool("bootc", {{.args = "status --format json", .code = 1}});
    EXPECT_EQ(backend->rollback_status(), RollbackStatus(std::unexpected("bootc status ended with exit status 1")));

    // This Debian machine has no bootc at all.
    std::filesystem::remove(dir_ / "bin" / "bootc");
    // The lambda narrows PATH to the fake bin directory for this one call, so the removed fake
    // cannot be found elsewhere. The runner's failure then arrives prefixed with the program name.
    const auto missing = [&] {
        const page_workers::testing::ScopedEnvironment path({{"PATH", (dir_ / "bin").string()}});
        return backend->rollback_status();
    }();
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error(), ::testing::StartsWith("bootc command failed: "));
}

TEST_F(UpdateBackendToolTest, ARefusedRestartKeepsItsEmptyError)
{
    // restart passes the cleaned standard error through even when it is empty, with no fallback
    // sentence, so the expected error is an empty string.
    tool("systemctl", {{.args = "reboot", .code = 1}});
    SystemRebootControl reboot;
    EXPECT_EQ(reboot.restart(), Status(std::unexpected(std::string())));
    tool("systemctl", {{.args = "reboot"}});
    EXPECT_TRUE(reboot.restart().has_value());
}

TEST(UpdateBackendLimitsTest, EachCommandHasItsTimeLimitAndOutputCap)
{
    // The fake's answers are ignored; only the recorded commands count.
    // "/nonexistent/update-policy" keeps the policy reads off the machine's own file.
    auto runner = std::make_shared<FakeRunner>();
    SystemUpdateBackend backend(runner, "/nonexistent/update-policy");
    SystemRebootControl reboot(runner);
    (void)backend.automatic_updates_enabled();
    (void)backend.set_automatic_updates(true);
    (void)backend.rollback_status();
    (void)backend.rollback();
    (void)backend.set_update_schedule("Daily");
    (void)backend.set_metered_updates(true);
    (void)backend.start_update();
    (void)reboot.restart();
    // Each call is keyed by program and first argument. For example, the rollback appears as
    // "systemctl start" at 300 s, the schedule and metered changes as 30 s starts, and the image
    // update as a 1,800 s start.
    std::vector<std::pair<std::string, std::chrono::milliseconds>> seen;
    for (const auto& call : runner->calls()) {
        EXPECT_EQ(call.output_limit, 1024U * 1024U);
        EXPECT_FALSE(call.input.has_value());
        seen.emplace_back(call.program + " " + call.args.front(), call.time_limit);
    }
    EXPECT_THAT(
        seen, ElementsAre(
                  std::pair{std::string("systemctl is-enabled"), 10s}, std::pair{std::string("systemctl enable"), 30s},
                  std::pair{std::string("bootc status"), 10s}, std::pair{std::string("systemctl start"), 300s},
                  std::pair{std::string("systemctl start"), 30s}, std::pair{std::string("systemctl start"), 30s},
                  std::pair{std::string("systemctl start"), 1800s}, std::pair{std::string("systemctl reboot"), 30s}));
}

TEST(UpdateBackendLimitsTest, ARunnerErrorNamesTheProgram)
{
    // Every command times out. The runner's message gains the "systemctl command failed: " prefix,
    // and since no ReadingScope is open, nothing is stopped.
    auto runner = std::make_shared<FakeRunner>([](const cmd_runner::Command&) {
        return FakeRunner::failed(cmd_runner::ErrorKind::TimedOut, "systemctl timed out after 300 s");
    });
    SystemUpdateBackend backend(runner, "/nonexistent/update-policy");
    EXPECT_EQ(backend.rollback().error(), "systemctl command failed: systemctl timed out after 300 s");
}

// A reading stops at its first command that does not answer in time: the commands after it are never started and
// fail at once with its error. Nothing else stops it, and nothing stops outside a reading.
TEST(ReadingScopeTest, AReadingStopsAtItsFirstTimeOutOnly)
{
    const std::string timed_out = "bootc command failed: bootc timed out after 10 s";
    struct Case {
        std::string_view name;
        cmd_runner::ErrorKind kind;
        std::string_view message;
        bool in_a_reading;
        bool stops;
    };
    // Only a time-out inside a scope stops the reading. A missing program, too much output, or a
    // time-out with no scope let the next two commands run, so three calls are recorded instead of
    // one.
    const std::vector<Case> cases = {
        {"a time-out in a reading", cmd_runner::ErrorKind::TimedOut, "bootc timed out after 10 s", true, true},
        {"a missing program", cmd_runner::ErrorKind::NotFound, "bootc not found", true, false},
        {"too much output", cmd_runner::ErrorKind::OutputLimit, "bootc printed more than 1048576 bytes", true, false},
        {"a time-out outside any reading", cmd_runner::ErrorKind::TimedOut, "bootc timed out after 10 s", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<FakeRunner>([&](const cmd_runner::Command& command) {
            if (command.program == "bootc") {
                return FakeRunner::failed(c.kind, std::string(c.message));
            }
            return FakeRunner::exited(0, "enabled\n");
        });
        SystemUpdateBackend backend(runner, "/nonexistent/update-policy");
        // Optional so that the scope exists only in the in_a_reading cases and can be ended
        // mid-case with reset().
        std::optional<ReadingScope> reading;
        if (c.in_a_reading) {
            reading.emplace();
        }
        const std::string error = fmt::format("bootc command failed: {}", c.message);
        EXPECT_EQ(backend.rollback_status(), RollbackStatus(std::unexpected(error)));
        EXPECT_EQ(reading_stopped(), c.stops);
        const auto timer = backend.automatic_updates_enabled();
        // Called directly to show that the stop covers every command run through
        // run_system_command on this thread, not only the backend's. In the stopping case it
        // returns bootc's error rather than an error of its own.
        const auto journal = run_system_command(*runner, "journalctl", {"-n", "6"}, 10s);
        if (c.stops) {
            EXPECT_EQ(timer, std::nullopt);
            ASSERT_FALSE(journal.has_value());
            EXPECT_EQ(journal.error(), timed_out) << "the error of the command that did not answer";
            EXPECT_EQ(reading->stopped(), timed_out);
            // Only bootc's call reached the runner; the timer query and journalctl failed without
            // starting.
            EXPECT_EQ(runner->calls().size(), 1U) << "nothing ran after the time-out";
        } else {
            EXPECT_EQ(timer, true);
            EXPECT_TRUE(journal.has_value());
            EXPECT_EQ(runner->calls().size(), 3U);
            if (reading) {
                EXPECT_EQ(reading->stopped(), std::nullopt);
            }
        }
        // Ending the scope removes it as this thread's innermost reading, so reading_stopped is
        // false again and the next timer query reaches the runner.
        reading.reset();
        EXPECT_FALSE(reading_stopped()) << "the reading has ended";
        EXPECT_EQ(backend.automatic_updates_enabled(), true) << "a command after the reading runs";
    }
}

// The backend is shared by the page's workers: a reading that stopped on one thread stops nothing on another, and a
// reading nested in it has its own time-outs.
TEST(ReadingScopeTest, AStoppedReadingHoldsOnlyItsOwnThreadAndScope)
{
    auto runner = std::make_shared<FakeRunner>([](const cmd_runner::Command& command) {
        if (command.program == "bootc") {
            return FakeRunner::failed(cmd_runner::ErrorKind::TimedOut, "bootc timed out after 10 s");
        }
        return FakeRunner::exited(0, "disabled\n");
    });
    SystemUpdateBackend backend(runner, "/nonexistent/update-policy");
    const ReadingScope outer;
    {
        // The inner scope stops at bootc's time-out and fails the timer query at once. The outer
        // scope is untouched, so once the inner one ends, the timer query runs and answers false.
        const ReadingScope inner;
        EXPECT_FALSE(backend.rollback_status().has_value());
        EXPECT_TRUE(inner.stopped().has_value());
        EXPECT_EQ(backend.automatic_updates_enabled(), std::nullopt);
    }
    EXPECT_EQ(outer.stopped(), std::nullopt);
    EXPECT_EQ(backend.automatic_updates_enabled(), false);
    // The outer scope keeps its own bootc answer, separate from the inner one's, so bootc is asked
    // again. Its time-out now stops the outer reading.
    EXPECT_FALSE(backend.rollback_status().has_value());
    ASSERT_TRUE(outer.stopped().has_value());
    std::optional<bool> elsewhere;
    // A new thread has no scope, so its query runs even though this thread's reading has stopped.
    // This thread's next query still fails at once.
    std::thread([&] { elsewhere = backend.automatic_updates_enabled(); }).join();
    EXPECT_EQ(elsewhere, false) << "another thread's command runs";
    EXPECT_EQ(backend.automatic_updates_enabled(), std::nullopt);
    // Four calls reached the runner: bootc in the inner scope, the timer query in the outer one,
    // bootc again in the outer one, and the other thread's timer query.
    EXPECT_EQ(runner->calls().size(), 4U);
}

TEST(UpdateBackendFirmwareTest, RefreshReadsBothListsAndStopsAtTheFirstError)
{
    auto firmware = std::make_shared<system_ops::testing::FakeFirmware>();
    // Installs the fake as the current firmware service. The backend reaches firmware through it,
    // not through its runner, which is a bare FakeRunner here.
    system_ops::ScopedCurrent<system_ops::firmware::FirmwareService> guard(firmware);
    firmware->change([](auto& s) {
        s.updates = std::vector{system_ops::firmware::FirmwareUpdate{.device_id = "0123456789", .device = "Dock"}};
    });
    SystemUpdateBackend backend(std::make_shared<FakeRunner>());
    const auto lists = backend.refresh_firmware();
    ASSERT_TRUE(lists.has_value()) << lists.error();
    EXPECT_EQ(lists->updates.size(), 1U);
    EXPECT_THAT(firmware->calls(), ElementsAre("refresh", "updates", "history"));

    firmware->change([](auto& s) { s.refresh = std::unexpected(std::string("Failed to download metadata")); });
    EXPECT_EQ(backend.refresh_firmware().error(), "Failed to download metadata");
    // The failed refresh adds exactly one call to the three before it, so neither list is read
    // afterwards, and the refresh's message is returned unchanged.
    EXPECT_EQ(firmware->calls().size(), 4U);  // nothing read after the failed refresh
}

}  // namespace
}  // namespace settings::panes::updates
