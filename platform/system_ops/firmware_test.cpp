/*
 * Tests the fwupdmgr-based firmware code at three levels. Pure parsers are fed fixed fwupdmgr JSON
 * and progress lines. FwupdmgrFirmware is run against a scripted fake fwupdmgr from the FakeTools
 * fixture, whose recorded argument lines (call_lines) pin both what was run and in what order. The
 * real fwupdmgr is run against a fwupd daemon started once per suite on private buses.
 * Installation tests read InstallEvents through drain, which polls until the channel reports it
 * has ended or a time limit passes, then keeps whatever is still queued.
 */
#include "system_ops/firmware.hpp"

#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/test_buses.hpp"
#include "test_buses/environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace system_ops::firmware {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Everything an installation sent, until it ended or `limit` passed.
std::vector<InstallEvent> drain(InstallEvents& events, std::chrono::milliseconds limit = 60s)
{
    std::vector<InstallEvent> seen;
    // The deadline keeps a stuck installation from hanging the test; on timeout the events seen so
    // far are returned, and the caller's expectations then fail on the missing final event.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!events.ended() && std::chrono::steady_clock::now() < deadline) {
        // The queue is emptied before each sleep, so the 10 ms pause only happens when nothing is
        // waiting.
        while (auto event = events.try_next()) {
            seen.push_back(std::move(*event));
        }
        std::this_thread::sleep_for(10ms);
    }
    // When the loop stops at the deadline, events may still be queued, because ended() stays false
    // while one waits; this last pass keeps them so the result shows how far the installation got.
    while (auto event = events.try_next()) {
        seen.push_back(std::move(*event));
    }
    return seen;
}

// What `fwupdmgr get-updates --json` printed for fwupd's test webcam with a local release (fwupd 2.0.20), with a
// problem and a vendor message added as fwupd reports them.
constexpr std::string_view webcam_updates = R"({
  "Devices" : [
    {
      "Name" : "Integrated Webcam\u2122",
      "DeviceId" : "08d460be0f1f9f128413f816022a6439e0078018",
      "Guid" : [ "b585990a-003e-5270-89d5-3705a17f9a43" ],
      "Plugin" : "test",
      "Flags" : [ "updatable", "supported", "can-verify" ],
      "Problems" : [ "require-ac-power", "is-emulated", "lid-is-closed" ],
      "Vendor" : "ACME Corp.",
      "Version" : "1.2.2",
      "Releases" : [
        {
          "AppstreamId" : "com.example.TestWebcam.firmware",
          "Name" : "Integrated Webcam",
          "Description" : "<p>Fixes the colour balance.</p><ul><li>Faster &amp; cooler</li></ul>",
          "Version" : "1.2.4",
          "Flags" : [ "trusted-payload", "trusted-metadata", "is-upgrade" ]
        },
        {
          "Version" : "1.2.3",
          "Flags" : [ "trusted-payload", "is-upgrade" ]
        }
      ]
    },
    {
      "Name" : "\u001b[31mDock\u001b[0m \u202eevil",
      "DeviceId" : "not an id; rm -rf",
      "Version" : "0.9",
      "Releases" : [ { "Version" : "1.0", "UpdateMessage" : "Unplug the dock after the update.\u0007" } ]
    },
    {
      "Name" : "Touchpad",
      "DeviceId" : "4bde70ba4e39b28f9eab1628f9dd6e6244c03027",
      "Version" : "3"
    }
  ]
})";

TEST(FirmwareParseTest, UpdatesNameTheDeviceTheVersionsTheNoteAndWhatToDoFirst)
{
    const auto updates = parse_updates(webcam_updates);
    ASSERT_TRUE(updates.has_value()) << updates.error();
    ASSERT_EQ(updates->size(), 2U);  // the touchpad has no release
    const FirmwareUpdate& webcam = (*updates)[0];
    EXPECT_EQ(webcam.device_id, "08d460be0f1f9f128413f816022a6439e0078018");
    EXPECT_EQ(webcam.device, "Integrated Webcam\u2122");
    EXPECT_EQ(webcam.current_version, "1.2.2");
    // Of the two releases, 1.2.4 is expected rather than 1.2.3, so the release listed first, which
    // here is also the highest, is the one offered.
    EXPECT_EQ(webcam.new_version, "1.2.4");
    // The note is the release's HTML description reduced to text: the paragraph and the list item
    // are joined by one space, and the ampersand entity is decoded.
    EXPECT_EQ(webcam.note, "Fixes the colour balance. Faster & cooler");
    // Of the three reported problems, require-ac-power and lid-is-closed become instructions in
    // list order, while is-emulated gives none, matching problem_phrase returning nullopt for it
    // below.
    EXPECT_THAT(webcam.prerequisites, ElementsAre("connect the AC adapter", "open the lid"));

    const FirmwareUpdate& dock = (*updates)[1];
    EXPECT_EQ(dock.device, "Dock evil");             // escape codes and the direction override removed
    EXPECT_EQ(dock.device_id, "");                   // not an id fwupd gives: nothing can be installed with it
    // The dock's release has no Description, so its UpdateMessage supplies the note, with the
    // trailing bell character removed.
    EXPECT_EQ(dock.note, "Unplug the dock after the update.");
    EXPECT_TRUE(dock.prerequisites.empty());
}

TEST(FirmwareParseTest, HistoryIsNewestFirstWithWhatHappened)
{
    // The shape of `fwupdmgr get-history --json` after installations (fwupd 2.0.20), trimmed.
    constexpr std::string_view json = R"({"Devices":[
      {"Name":"Integrated Webcam","DeviceId":"08d460be0f1f9f128413f816022a6439e0078018","Version":"1.2.2",
       "Modified":1796979766,"UpdateState":2,"Releases":[{"Version":"1.2.4"}]},
      {"Name":"System Firmware","DeviceId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","Version":"0.1.10",
       "Modified":1796990000,"UpdateState":3,"UpdateError":"failed to write: device busy\u001b[0m",
       "Releases":[{"Version":"0.1.11"}]},
      {"Name":"Keyboard","Modified":1700000000,"UpdateState":4},
      {"Name":"Mouse","UpdateState":9}
    ]})";
    const auto history = parse_history(json);
    ASSERT_TRUE(history.has_value()) << history.error();
    ASSERT_EQ(history->size(), 4U);
    // Entries are sorted by Modified, newest first: System Firmware has the larger timestamp
    // although it comes second in the input, and Mouse, which has no Modified, comes last.
    EXPECT_EQ((*history)[0].device, "System Firmware");
    // UpdateState 3 is expected to read as Failed and 2 as Installed, each followed by the day
    // taken from Modified; 4 reads as Waiting for restart, and the unlisted 9 as State not
    // reported.
    EXPECT_EQ((*history)[0].text, "Failed 2026-12-11");
    // The escape sequence at the end of UpdateError is stripped from the reported error.
    EXPECT_EQ((*history)[0].error, "failed to write: device busy");
    EXPECT_EQ((*history)[0].previous_version, "0.1.10");
    EXPECT_EQ((*history)[0].new_version, "0.1.11");
    EXPECT_EQ((*history)[1].device, "Integrated Webcam");
    EXPECT_EQ((*history)[1].text, "Installed 2026-12-11");
    EXPECT_EQ((*history)[1].error, std::nullopt);
    EXPECT_EQ((*history)[2].text, "Waiting for restart");
    // The Keyboard entry has no Releases, so there is no new version to report.
    EXPECT_EQ((*history)[2].new_version, std::nullopt);
    EXPECT_EQ((*history)[3].text, "State not reported");
}

TEST(FirmwareParseTest, ErrorsAndEmptyAnswers)
{
    const std::string no_history = R"({"Error":{"Domain":"FwupdError","Code":9,"Message":"No history"}})";
    // json_error_message takes Error.Message from fwupdmgr's JSON error object. A device list, or
    // plain text that is not JSON, gives nullopt, and parse_history fails with the same message.
    EXPECT_EQ(json_error_message(no_history), "No history");
    EXPECT_EQ(parse_history(no_history).error(), "No history");
    EXPECT_EQ(json_error_message(R"({"Devices":[]})"), std::nullopt);
    EXPECT_EQ(json_error_message("Failed to connect to daemon"), std::nullopt);
    // An empty device list and an object with no Devices key both mean there is nothing to update,
    // not a failure.
    EXPECT_TRUE(parse_updates(R"({"Devices":[]})")->empty());
    EXPECT_TRUE(parse_updates("{}")->empty());
    // A top-level array, although it is valid JSON, is refused with the not-JSON message.
    EXPECT_EQ(parse_updates("[]").error(), "fwupdmgr printed something that is not JSON");
    EXPECT_EQ(parse_updates(R"({"Devices":{}})").error(), "fwupdmgr's device list is not a list");
}

TEST(FirmwareParseTest, ProgressLines)
{
    struct Case {
        std::string_view line;
        std::optional<ProgressLine> expected;
    };
    // A progress line is a non-empty status, a colon and space, then a whole number from 0 to 100
    // followed by a percent sign. The last two cases are other lines fwupdmgr prints that contain
    // colons or numbers but must not be read as progress.
    const std::vector<Case> cases = {
        {"Writing\u2026: 40%", ProgressLine{"Writing\u2026", 40}},
        {"Restarting device\u2026: 100%", ProgressLine{"Restarting device\u2026", 100}},
        {"Idle\u2026: 0%", ProgressLine{"Idle\u2026", 0}},
        {"Writing\u2026: 101%", std::nullopt},
        {"Writing\u2026: %", std::nullopt},
        {"Writing\u2026: 4x%", std::nullopt},
        {": 40%", std::nullopt},
        {"See https://github.com/fwupd/fwupd/wiki/PluginFlag:esp-not-found for more information.", std::nullopt},
        {"device version not updated on success, 1.2.4 != 1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        // The line is streamed into the failure message so that a failing case names itself.
        EXPECT_EQ(parse_progress_line(c.line), c.expected) << c.line;
    }
}

TEST(FirmwareParseTest, DeviceIdsAndProblems)
{
    // The accepted id is 40 lowercase hexadecimal characters. Option-like text, embedded spaces
    // and short strings are refused, so an id read from fwupdmgr's output cannot turn into a
    // command-line option.
    EXPECT_TRUE(is_device_id("08d460be0f1f9f128413f816022a6439e0078018"));
    EXPECT_FALSE(is_device_id("--force"));
    EXPECT_FALSE(is_device_id("08d460be 0f1f9f"));
    EXPECT_FALSE(is_device_id("abc"));
    EXPECT_EQ(problem_phrase("system-power-too-low"), "charge the computer's battery");
    EXPECT_EQ(problem_phrase("is-emulated"), std::nullopt);
    // Known problem names map to a phrase, a problem needing no user action maps to nullopt, and
    // an unknown name passes through unchanged so it is still shown.
    EXPECT_EQ(problem_phrase("some-new-problem"), "some-new-problem");
}

// ---- fwupdmgr on PATH printing what the real one prints ----------------------------------------------------------

class FirmwareToolTest : public testing::FakeTools {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the firmware object's log folder is placed under the
        // fixture's dir_.
        FakeTools::SetUp();
        firmware = FwupdmgrFirmware(cmd_runner::system_runner(), {.log_folder = dir_ / "logs"});
    }

    // Rebuilt in SetUp on the system runner, so fwupdmgr is looked up on PATH and the fake one is
    // found.
    FwupdmgrFirmware firmware;
    static constexpr std::string_view webcam = "08d460be0f1f9f128413f816022a6439e0078018";
    // The full argument line an installation to the webcam is expected to use; tests register it
    // with tool() and compare it with call_lines().
    static constexpr std::string_view install_args =
        "update --assume-yes --no-reboot-check --no-unreported-check --no-metadata-check "
        "08d460be0f1f9f128413f816022a6439e0078018";
};

TEST_F(FirmwareToolTest, QueriesAskForJsonAndNothingToDoIsAnEmptyList)
{
    // get-history is scripted to exit 2 with fwupd's No history error; history() is expected to
    // turn that into an empty list rather than a failure.
    tool("fwupdmgr", {{.args = "get-updates --json", .out = std::string(webcam_updates)},
                      {.args = "get-history --json",
                       .out = R"({"Error":{"Domain":"FwupdError","Code":9,"Message":"No history"}})",
                       .code = 2},
                      {.args = "refresh --force --json", .code = 0}});
    const auto updates = firmware.updates();
    ASSERT_TRUE(updates.has_value()) << updates.error();
    EXPECT_EQ(updates->size(), 2U);
    const auto history = firmware.history();
    ASSERT_TRUE(history.has_value()) << history.error();
    EXPECT_TRUE(history->empty());
    EXPECT_TRUE(firmware.refresh_metadata().has_value());
    // Each query adds --json, refresh also adds --force, and the calls appear in the order the
    // methods were called.
    EXPECT_THAT(call_lines(), ElementsAre("fwupdmgr get-updates --json", "fwupdmgr get-history --json",
                                          "fwupdmgr refresh --force --json"));
}

TEST_F(FirmwareToolTest, FailuresSayWhatFwupdSaid)
{
    tool(
        "fwupdmgr",
        {{.args = "get-updates --json",
          .out =
              R"({"Error":{"Domain":"g-io-error-quark","Code":1,"Message":"Failed to connect to daemon: Could not connect: No such file or directory"}})",
          .code = 1},
         {.args = "get-devices --json", .err = "\x1b[31mWARNING\x1b[0m: something\nPermission denied\n", .code = 1},
         {.args = "refresh --force --json", .code = 1}});
    // When fwupdmgr prints a JSON error, its Message is the failure text, not the exit status.
    EXPECT_EQ(firmware.updates().error(), "Failed to connect to daemon: Could not connect: No such file or directory");
    // Without JSON, the Permission denied line from standard error is expected, not the colored
    // WARNING line before it.
    EXPECT_EQ(firmware.devices().error(), "Permission denied");
    // When nothing was printed, only the exit status is left to report.
    EXPECT_EQ(firmware.refresh_metadata().error(), "fwupdmgr ended with exit status 1");

    // Without the daemon on the bus, fwupdmgr passes on the bus's error with its D-Bus name in front: in its JSON
    // and, without --json, on standard error. The message is said without the name.
    const std::string service_unknown =
        "Failed to connect to daemon: "
        "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
        "org.freedesktop.fwupd was not provided by any .service files";
    tool("fwupdmgr",
         {{.args = "get-updates --json",
           .out = R"({"Error":{"Domain":"g-dbus-error-quark","Code":2,"Message":")" + service_unknown + R"("}})",
           .code = 1},
          {.args = "get-devices --json", .err = service_unknown + "\n", .code = 1}});
    // In both the JSON message and standard error, everything up to and including the GDBus error
    // name is dropped, leaving the bus's own sentence.
    EXPECT_EQ(firmware.updates().error(), "The name org.freedesktop.fwupd was not provided by any .service files");
    EXPECT_EQ(firmware.devices().error(), "The name org.freedesktop.fwupd was not provided by any .service files");
}

TEST_F(FirmwareToolTest, AMissingFwupdmgrIsAFailedCommand)
{
    set_path((dir_ / "bin").string());  // put back by the fixture
    const auto updates = firmware.updates();
    ASSERT_FALSE(updates.has_value());
    // Failing to start the program is reported after the fwupdmgr command failed prefix; the rest
    // of the text varies, so only substrings are checked.
    EXPECT_THAT(updates.error(), HasSubstr("fwupdmgr command failed: "));
    EXPECT_THAT(updates.error(), HasSubstr("fwupdmgr"));
}

TEST_F(FirmwareToolTest, AnInstallationReportsItsProgressAndWhetherARestartIsNeeded)
{
    // Standard error carries progress lines as fwupdmgr prints them, mixed with a colored WARNING
    // line; get-devices is scripted to show needs-reboot on the webcam after the write.
    tool("fwupdmgr",
         {{.args = std::string(install_args),
           .out = "Successfully installed firmware\n",
           .err = "Idle\u2026: 0%\n\x1b[31m\x1b[1mWARNING\x1b[0m: UEFI ESP partition not detected or configured\n"
                  "Decompressing\u2026: 0%\nWriting\u2026: 40%\nWriting\u2026: 0%\nVerifying\u2026: 90%\nIdle\u2026: "
                  "100%\n"},
          {.args = "get-devices --json",
           .out = R"({"Devices":[{"Name":"Integrated Webcam","DeviceId":"08d460be0f1f9f128413f816022a6439e0078018",
                      "Flags":["updatable","needs-reboot"]}]})"}});
    // The second argument is the wake callback; {} passes an empty one.
    auto events = firmware.start_install({FirmwareUpdate{.device_id = std::string(webcam), .device = "Webcam"}}, {});
    ASSERT_TRUE(events.has_value()) << events.error();
    using E = InstallEvent;
    // Expected: Preparing with the device count, then each progress line prefixed with the device
    // name. The WARNING line and both Idle lines, at 0% and at 100%, produce no event, while
    // Decompressing at 0% and the drop from Writing 40% back to 0% are kept. Finished takes
    // restart_required from the needs-reboot flag.
    EXPECT_THAT(drain(*events),
                ElementsAre(E{E::Preparing{1}}, E{E::Progress{"Webcam: Decompressing\u2026", 0}},
                            E{E::Progress{"Webcam: Writing\u2026", 40}}, E{E::Progress{"Webcam: Writing\u2026", 0}},
                            E{E::Progress{"Webcam: Verifying\u2026", 90}}, E{E::Finished{.restart_required = true}}));
    // drain stops either on ended() or at its deadline, so this tells the two apart.
    EXPECT_TRUE(events->ended());
}

TEST_F(FirmwareToolTest, ProgressCoversEveryDeviceAndAFailureStopsTheRest)
{
    const std::string second = "4bde70ba4e39b28f9eab1628f9dd6e6244c03027";
    tool("fwupdmgr",
         {{.args = std::string(install_args), .err = "Writing\u2026: 50%\n"},
          {.args = "update --assume-yes --no-reboot-check --no-unreported-check --no-metadata-check " + second,
           .err = "Writing\u2026: 50%\nSee https://example.org for more information.\n"
                  "device version not updated on success, 1.2.4 != 1.2.3\nIdle\u2026: 100%\n",
           .code = 1}});
    auto events = firmware.start_install({FirmwareUpdate{.device_id = std::string(webcam), .device = "Webcam"},
                                          FirmwareUpdate{.device_id = second, .device = "Dock"},
                                          FirmwareUpdate{.device_id = std::string(webcam), .device = "Again"}},
                                         {});
    ASSERT_TRUE(events.has_value()) << events.error();
    using E = InstallEvent;
    // Percent spans all devices as (index × 100 + percent) / count: Webcam at 50 of 3 devices
    // gives 50 / 3 = 16, Dock at 50 gives (100 + 50) / 3 = 50. The failure takes the error line,
    // prefixed with the device name, names the device, and ends the installation with no Finished.
    EXPECT_THAT(drain(*events),
                ElementsAre(E{E::Preparing{3}}, E{E::Progress{"Webcam: Writing\u2026", 16}},
                            E{E::Progress{"Dock: Writing\u2026", 50}},
                            E{E::Failed{"Dock: device version not updated on success, 1.2.4 != 1.2.3", "Dock"}}));
    EXPECT_EQ(call_lines().size(), 2U);  // the third device was not touched
}

// An installation still going on (here this program's; a later program finds it the same way, by its log) refuses a
// second one on the busy devices, and a page opened meanwhile follows it to its end.
TEST_F(FirmwareToolTest, AnInstallationStillGoingOnIsFollowedAndNoSecondOneStarts)
{
    // The fake fwupdmgr waits until this file exists, which keeps the installation running while
    // the test probes it.
    const std::string go = (dir_ / "go").string();
    // The .err text is printed first; the shell line then waits for go and prints a second Writing
    // line at 100%.
    tool("fwupdmgr",
         {{.args = std::string(install_args),
           .err = "Writing\u2026: 40%\n",
           .shell = "while [ ! -e '" + go + "' ]; do sleep 0.05; done; printf 'Writing\\342\\200\\246: 100%%\\n' >&2"},
          {.args = "get-devices --json", .out = R"({"Devices":[]})"}});
    const std::vector<FirmwareUpdate> updates{FirmwareUpdate{.device_id = std::string(webcam), .device = "Webcam"}};
    auto first = firmware.start_install(updates, {});
    ASSERT_TRUE(first.has_value()) << first.error();
    std::vector<InstallEvent> seen;
    // Polls until Preparing and the first progress event have arrived, so the installation is
    // under way before the second start is tried.
    ASSERT_TRUE(test_buses::wait_until([&] {
        while (auto event = first->try_next()) {
            seen.push_back(std::move(*event));
        }
        return seen.size() >= 2;
    }));
    using E = InstallEvent;
    EXPECT_EQ(seen.back(), (E{E::Progress{"Webcam: Writing\u2026", 40}}));

    // A second start on the same device is refused while the first still runs, and no second
    // update call is made.
    EXPECT_EQ(firmware.start_install(updates, {}).error(), "another installation is still under way");
    // Following the running installation gives events that carry the raw log line as text with
    // percent 0, and it ends with Ended, not Finished.
    auto followed = firmware.follow_running_install({});
    ASSERT_TRUE(followed.has_value());
    // Creating go lets the fake tool finish, which ends both the original and the followed
    // installation.
    std::ofstream(go).put('\n');
    EXPECT_THAT(drain(*followed), ElementsAre(E{E::Progress{"Writing\u2026 40%", 0}},
                                              E{E::Progress{"Writing\u2026 100%", 0}}, E{E::Ended{}}));
    // The original channel still ends with Finished; restart_required is false because get-devices
    // lists no devices.
    EXPECT_EQ(drain(*first).back(), (E{E::Finished{.restart_required = false}}));
    // Once the installation has ended there is nothing left to follow.
    EXPECT_FALSE(firmware.follow_running_install({}).has_value()) << "nothing goes on any more";
    EXPECT_THAT(call_lines(), ElementsAre("fwupdmgr " + std::string(install_args), "fwupdmgr get-devices --json"))
        << "one write only";
}

TEST_F(FirmwareToolTest, WhatCannotBeInstalledIsRefusedBeforeFwupdmgrRuns)
{
    tool("fwupdmgr", {});
    // Both refusals happen before any process starts: an empty list, and a device_id that
    // is_device_id rejects, named by the update's device.
    EXPECT_EQ(firmware.start_install({}, {}).error(), "there are no firmware upgrades to install");
    EXPECT_EQ(firmware.start_install({FirmwareUpdate{.device_id = "--force", .device = "Dock"}}, {}).error(),
              "Dock has no device id fwupd can install to");
    // No recorded call lines shows fwupdmgr was never run.
    EXPECT_TRUE(call_lines().empty());
}

TEST(InstallEventsTest, TheReceiverLearnsWhenTheSenderHasGoneAfterTheLastEvent)
{
    int notified = 0;
    // channel returns the sending and receiving ends; the callback runs once for each sent event
    // and once when the sender is destroyed.
    auto [sender, events] = InstallEvents::channel([&notified] { ++notified; });
    EXPECT_FALSE(events.ended());
    sender.send(InstallEvent{InstallEvent::Preparing{2}});
    {
        // Moving the sender into a scoped local destroys it at the closing brace, which signals
        // the end.
        auto gone = std::move(sender);
    }
    EXPECT_FALSE(events.ended());  // an event still waits
    EXPECT_EQ(events.try_next(), (InstallEvent{InstallEvent::Preparing{2}}));
    // ended() turns true only when the sender is gone and no event is left.
    EXPECT_TRUE(events.ended());
    EXPECT_EQ(notified, 2);  // the event and the end
}

// ---- The real fwupdmgr against fwupd on a private system bus ------------------------------------------------------

// fwupd with its state in a temporary folder, its own configuration (fwupd's test devices on, one remote: a folder
// holding a firmware cabinet for the test webcam, 1.2.2 → 1.2.3), on a private system bus.
class FwupdTest : public ::testing::Test {
protected:
    // Run directly by start() under env; if it is absent the whole suite is skipped.
    static constexpr std::string_view daemon = "/usr/libexec/fwupd/fwupd";

    // Runs once per suite: an empty result means fwupd is up, and any other text becomes the skip
    // reason for every test.
    static void SetUpTestSuite() { skip_reason_ = start(); }

    static void TearDownTestSuite()
    {
        // The daemon is stopped before the buses it uses are torn down, and the folder is removed
        // last; removal errors are ignored so teardown cannot fail the run.
        if (fwupd_) {
            fwupd_->stop();
            fwupd_.reset();
        }
        buses_.reset();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    void SetUp() override
    {
        if (!skip_reason_.empty()) {
            GTEST_SKIP() << skip_reason_;
        }
    }

    static std::string start()
    {
        // A missing program returns a reason instead of failing, so machines without fwupd skip
        // these tests.
        for (const auto* program : {"fwupdmgr", "fwupdtool", "busctl"}) {
            if (!test_buses::have_program(program)) {
                return std::string(program) + " is not installed";
            }
        }
        if (!std::filesystem::exists(daemon)) {
            return "fwupd is not installed (no " + std::string(daemon) + ")";
        }
        auto buses = test_buses::PrivateBuses::start();
        if (!buses) {
            return buses.error();
        }
        // buses_ owns the private buses for the whole suite, and dir_ lies inside their folder.
        buses_ = std::move(*buses);
        dir_ = buses_->dir() / "fwupd";
        for (const auto* sub : {"etc/fwupd/remotes.d", "state", "cache", "run", "lock", "firmware", "build"}) {
            std::filesystem::create_directories(dir_ / sub);
        }
        // TestDevices turns on fwupd's built-in test devices, including the webcam the cabinet
        // targets.
        std::ofstream(dir_ / "etc/fwupd/fwupd.conf") << "[fwupd]\nTestDevices=true\n";
        // A directory remote whose metadata comes from the firmware folder, where the cabinet is
        // built below.
        std::ofstream(dir_ / "etc/fwupd/remotes.d/local.conf")
            << "[fwupd Remote]\nEnabled=true\nTitle=Local test firmware\nKind=directory\nMetadataURI=file://"
            << (dir_ / "firmware").string() << "\n";
        // The payload's contents are not checked by any test.
        std::ofstream(dir_ / "build/firmware.bin") << std::string(64, '\x5a');
        // The metainfo provides the GUID the webcam reports and offers release 1.2.3, with the
        // description the installation test expects as its note.
        std::ofstream(dir_ / "build/firmware.metainfo.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<component type="firmware">
  <id>com.example.TestWebcam.firmware</id>
  <name>Integrated Webcam</name>
  <summary>Firmware for the test webcam</summary>
  <provides><firmware type="flashed">b585990a-003e-5270-89d5-3705a17f9a43</firmware></provides>
  <metadata_license>CC0-1.0</metadata_license>
  <project_license>proprietary</project_license>
  <releases>
    <release urgency="high" version="1.2.3" date="2024-01-01">
      <checksum filename="firmware.bin" target="content"/>
      <description><p>Fixes the colour balance.</p></description>
    </release>
  </releases>
  <custom><value key="LVFS::VersionFormat">triplet</value></custom>
</component>
)";
        const auto built = cmd_runner::run(
            {.program = "fwupdtool",
             .args = {"build-cabinet", (dir_ / "firmware/webcam-1.2.3.cab").string(),
                      (dir_ / "build/firmware.bin").string(), (dir_ / "build/firmware.metainfo.xml").string()},
             .time_limit = 30s});
        // The cabinet file's existence is checked as well as the exit status.
        if (!built || !built->status.success() || !std::filesystem::exists(dir_ / "firmware/webcam-1.2.3.cab")) {
            return "fwupdtool could not build the test cabinet: " +
                   (built ? built->stderr_text() : built.error().text());
        }
        // The daemon's configuration, state, cache, runtime and lock directories are all pointed
        // into dir_ through environment variables, and its output goes to fwupd.log.
        const auto d = [](std::string_view sub) { return (dir_ / sub).string(); };
        auto child = test_buses::Child::start(
            {"env", "FWUPD_SYSCONFDIR=" + d("etc"), "STATE_DIRECTORY=" + d("state"), "CACHE_DIRECTORY=" + d("cache"),
             "RUNTIME_DIRECTORY=" + d("run"), "FWUPD_LOCALSTATEDIR=" + d("state"), "FWUPD_LOCKDIR=" + d("lock"),
             "FWUPD_RUNDIR=" + d("run"), std::string(daemon)},
            dir_ / "fwupd.log");
        if (!child) {
            return child.error();
        }
        fwupd_.emplace(std::move(*child));
        // Polls busctl every 100 ms until fwupd owns its name on the system bus, for at most
        // test_buses::patience.
        const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
        for (;;) {
            const auto status = cmd_runner::run(
                {.program = "busctl", .args = {"--system", "status", "org.freedesktop.fwupd"}, .time_limit = 5s});
            if (status && status->status.success()) {
                return {};
            }
            // If the daemon exited or never registered, the last 600 characters of its log become
            // the skip reason.
            if (!fwupd_->running() || std::chrono::steady_clock::now() >= deadline) {
                std::ifstream log(dir_ / "fwupd.log");
                const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
                return "fwupd did not come up on the private bus: " +
                       text.substr(text.size() > 600 ? text.size() - 600 : 0);
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    // Built for each test after SetUpTestSuite, so dir_ already names the suite's folder.
    FwupdmgrFirmware firmware{cmd_runner::system_runner(), {.log_folder = dir_ / "logs"}};

    // State shared by every test in the suite: set by start() and released in TearDownTestSuite.
    static inline std::string skip_reason_;
    static inline std::unique_ptr<test_buses::PrivateBuses> buses_;
    // Kept in an optional so that teardown stops the daemon only if it was started.
    static inline std::optional<test_buses::Child> fwupd_;
    static inline std::filesystem::path dir_;
};

TEST_F(FwupdTest, DevicesHaveIdsNamesAndFlags)
{
    const auto devices = firmware.devices();
    ASSERT_TRUE(devices.has_value()) << devices.error();
    ASSERT_FALSE(devices->empty());
    for (const auto& device : *devices) {
        // Every listed id must pass is_device_id, so any of them can be handed to an installation.
        EXPECT_TRUE(is_device_id(device.id)) << device.id;
        EXPECT_FALSE(device.name.empty());
    }
    // fwupd's own test device, switched on by the configuration above.
    EXPECT_TRUE(std::any_of(devices->begin(), devices->end(),
                            [](const FirmwareDevice& d) { return d.plugin == "test" && d.has_flag("updatable"); }));
}

TEST_F(FwupdTest, RefreshedMetadataOffersAnUpgradeThatInstallsAndEntersTheHistory)
{
    // Refreshing first makes the local remote's metadata, and with it release 1.2.3, known to
    // fwupd.
    ASSERT_TRUE(firmware.refresh_metadata().has_value());
    const auto history_before = firmware.history();
    ASSERT_TRUE(history_before.has_value()) << history_before.error();
    // The suite's state starts empty, so no history exists before this installation.
    EXPECT_TRUE(history_before->empty());

    const auto updates = firmware.updates();
    ASSERT_TRUE(updates.has_value()) << updates.error();
    ASSERT_EQ(updates->size(), 1U);
    const FirmwareUpdate& update = updates->front();
    EXPECT_TRUE(is_device_id(update.device_id));
    EXPECT_EQ(update.current_version, "1.2.2");
    EXPECT_EQ(update.new_version, "1.2.3");
    EXPECT_EQ(update.note, "Fixes the colour balance.");

    // Called on the installation's thread: once after each event and once when the sender goes, which can be just
    // after ended() turned true here.
    std::atomic<std::size_t> wakes = 0;
    auto events = firmware.start_install(*updates, [&wakes] { ++wakes; });
    ASSERT_TRUE(events.has_value()) << events.error();
    const auto seen = drain(*events);
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen.front(), (InstallEvent{InstallEvent::Preparing{1}}));
    EXPECT_TRUE(std::holds_alternative<InstallEvent::Finished>(seen.back().value))
        << (std::holds_alternative<InstallEvent::Failed>(seen.back().value)
                ? std::get<InstallEvent::Failed>(seen.back().value).message
                : "");
    bool wrote = false;
    for (const auto& event : seen) {
        if (const auto* progress = std::get_if<InstallEvent::Progress>(&event.value)) {
            EXPECT_LE(progress->percent, 100U);
            // Each progress text is prefixed with the update's device name.
            EXPECT_TRUE(progress->text.starts_with(update.device + ": ")) << progress->text;
            wrote = wrote || progress->text.find("Writing") != std::string::npos;
        }
    }
    EXPECT_TRUE(wrote);
    const auto wake_deadline = std::chrono::steady_clock::now() + 60s;
    // The target is seen.size() + 1, one wake per event plus one for the end; the last wake may
    // come after drain returned.
    while (wakes.load() < seen.size() + 1 && std::chrono::steady_clock::now() < wake_deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(wakes.load(), seen.size() + 1) << "a wake for every event and one for the end";

    const auto history = firmware.history();
    ASSERT_TRUE(history.has_value()) << history.error();
    ASSERT_EQ(history->size(), 1U);
    EXPECT_EQ(history->front().device_id, update.device_id);
    EXPECT_EQ(history->front().previous_version, "1.2.2");
    EXPECT_EQ(history->front().new_version, "1.2.3");
    // The text continues with a date after Installed, so only the prefix is checked.
    EXPECT_TRUE(history->front().text.starts_with("Installed ")) << history->front().text;
    const auto after = firmware.updates();
    ASSERT_TRUE(after.has_value()) << after.error();
    // With 1.2.3 installed, the device has no newer release to offer.
    EXPECT_TRUE(after->empty());
}

TEST_F(FwupdTest, WithoutTheDaemonTheErrorIsFwupdmgrsOwn)
{
    const auto updates = [&] {
        // The system bus address points at a socket path that does not exist, so fwupdmgr cannot
        // reach any daemon; the variable is set only inside this lambda.
        const test_buses::ScopedEnvironment no_bus(
            {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()}});
        return firmware.updates();
    }();
    ASSERT_FALSE(updates.has_value());
    EXPECT_THAT(updates.error(), HasSubstr("Failed to connect to daemon"));
}

}  // namespace
}  // namespace system_ops::firmware
