// The Updates page in the headless window over the fake backend, the fake firmware service and workers run by hand:
// the view in each state of the machine (pictures by their texts, accessibility lines), the values that change in
// place, the rollback review and confirmation handed over by the runner, a firmware installation's progress, and the
// keyboard focus across a change.
#include "panes/updates/updates_pane.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"
#include "panes/updates/updates_text.hpp"

#include "app/test_support.hpp"
#include "config_sections/config_sections.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/updates/testing/fake_update_backend.hpp"
#include "system_ops/testing/fake_firmware.hpp"
#include "test_support/held_lock.hpp"
#include "test_support/temp_home.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>

namespace settings::panes::updates {
namespace {

using operations::OperationStatus;
using system_ops::firmware::InstallEvent;
using ::testing::Contains;
using ::testing::StartsWith;
using Op = UpdateOperation;

// bootc's refusal when run without root. The "bootc cannot be read" case uses it as the image
// reading's error and the rollback reading's error, and then checks that this raw text never
// appears as a label.
constexpr std::string_view bootc_needs_root = "error: This command requires root privileges";

// A single firmware upgrade that carries a note and one prerequisite. The card must then show the
// note line and a "Before installing:" line beside the device and its version change.
FirmwareUpdate webcam_update_with_note()
{
    return FirmwareUpdate{.device_id = "08d460be0f1f9f128413f816022a6439e0078018",
                          .device = "Integrated Webcam",
                          .current_version = "1.2.2",
                          .new_version = "1.2.3",
                          .note = "Fixes the white balance in low light.",
                          .prerequisites = {"Connect the power adapter"}};
}

// A history longer than the card lists. The long-history case expects rows for Device 0 through
// Device 7, and none for Device 8 or Device 9.
std::vector<FirmwareHistoryEntry> ten_history_entries()
{
    std::vector<FirmwareHistoryEntry> entries;
    entries.reserve(10);
    for (int i = 0; i < 10; ++i) {
        // "{:040}" pads the index with zeros to forty digits, so each entry gets its own
        // forty-character device id. Entry i goes from 1.0 to 1.(i+1), so entry 0 reads "1.0 → 1.1
        // · Installed".
        entries.push_back(FirmwareHistoryEntry{.device_id = fmt::format("{:040}", i),
                                               .device = fmt::format("Device {}", i),
                                               .text = "Installed",
                                               .previous_version = "1.0",
                                               .new_version = fmt::format("1.{}", i + 1)});
    }
    // One failed entry, so the history must also show fwupd's error line for it ("fwupd error: the
    // device went away").
    entries[1].error = "the device went away";
    return entries;
}

// The base fixture provides the window, the pane, show() and the text and accessibility-line
// queries used below. This fixture adds the fake machine, the fake firmware service and the
// application's two operation cells.
class UpdatesPaneTest : public panes::testing::PaneWindowTest<UpdatesPane> {
protected:
    // The page in a window tall enough for every card, with the application's cells, its first reading taken.
    void open(bool settle_now = true, std::optional<UpdatesEnvironment> environment = std::nullopt)
    {
        // Uses the fake's environment unless a test passes its own. The lock test passes the
        // fake's environment with the system's save_prefs swapped in.
        auto page = std::make_unique<UpdatesPane>(environment ? std::move(*environment) : fake.environment());
        // Makes the page read the same request and status cells that perform() publishes to.
        // Without this, operations published by a test would not reach the page.
        page->share_operation_cells(requests, status);
        // 3200 pixels tall, so every card is laid out at once and find_text_bounds can compare
        // where cards sit relative to each other.
        show(std::move(page), {1280, 3200});
        if (settle_now) {
            // With settle_now false, the workers stay queued so a test can run them one by one, as
            // the loading test does.
            settle();
        }
    }

    // The workers run and the page takes their answers, and those of the saves they lead to.
    void settle()
    {
        // A round can queue more work: a change leads to a save, and a finished installation leads
        // to the firmware lists being read again. So the rounds repeat until no worker waits, and
        // at least one round runs even when nothing is queued.
        do {
            fake.threads.run_all();
            window->frame();
            window->frame();
        } while (!fake.threads.waiting().empty());
    }

    // What the application's runner does for an operation a control started; the page then performs it.
    OperationStatus perform(const UpdateOperation& operation)
    {
        (void)status.publish(OperationStatus::running(operations::operation_key(operation)));
        (void)requests.publish(operations::PendingOperation{operation});
        // One frame lets the page take the pending operation from the cell and start its worker;
        // settle() then runs that worker and any it leads to.
        window->frame();
        settle();
        // The answer the page published for the operation, which is the value a runner would see.
        return status.get();
    }

    // Its workers are queued in fake.threads and run only when a test runs them.
    testing::FakeEnvironment fake;
    std::shared_ptr<system_ops::testing::FakeFirmware> firmware = std::make_shared<system_ops::testing::FakeFirmware>();
    // Makes the fake the current firmware service for the fixture's lifetime. Declared after
    // firmware, so it is destroyed first, while the fake it points at still exists.
    system_ops::ScopedCurrent<system_ops::firmware::FirmwareService> firmware_guard{firmware};
    // No operation is pending and the status is idle until a test publishes one.
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
};

TEST_F(UpdatesPaneTest, ThePageSaysLoadingUntilTheSystemIsReadThenShowsEveryCard)
{
    // The workers are not run, so nothing of the system has been read yet.
    open(false);
    EXPECT_TRUE(shows(loading_text));
    EXPECT_FALSE(shows("Update overview"));
    EXPECT_TRUE(pane->needs_redraw());

    // The image's status is in, fwupd's lists are not: only the firmware card still says "Loading…".
    ASSERT_TRUE(fake.threads.run_next("vorn-updates-load"));
    window->frame();
    EXPECT_TRUE(has_line("label Vorn 41"));
    EXPECT_TRUE(has_line("label No staged update"));
    EXPECT_TRUE(has_line("heading Device firmware"));
    // Exactly one "Loading…" label is left, the one in the firmware card; the page-wide one has
    // gone.
    EXPECT_EQ(std::ranges::count(lines(), "label " + std::string(loading_text)), 1);
    const auto loading = window->find_text_bounds(loading_text);
    const auto firmware_card = window->find_text_bounds("Device firmware");
    const auto details = window->find_text_bounds("Details");
    ASSERT_TRUE(loading && firmware_card && details);
    // Placed below the firmware card's title and above the next card, "Details", so it sits inside
    // the firmware card.
    EXPECT_GT(loading->y0, firmware_card->y1);
    EXPECT_LT(loading->y1, details->y0) << "in the firmware card";
    // Neither a success line nor a failure control can show before fwupd has answered.
    for (const std::string_view unread : {"label Up to date", "button Check firmware", "button Try again"}) {
        EXPECT_FALSE(has_line(unread)) << unread << ": nothing of the firmware was read";
    }
    // Still drawing while fwupd's read is outstanding.
    EXPECT_TRUE(pane->needs_redraw());

    settle();
    EXPECT_FALSE(shows(loading_text));
    for (const std::string_view title :
         {"Update overview", "Software updates", "Device firmware", "Details", "History & recovery health",
          "Go back to the previous image", "How updates work"}) {
        EXPECT_TRUE(shows(title)) << title;
    }
    // The fake firmware starts with no history, so the "Firmware history" card is absent rather
    // than empty.
    EXPECT_FALSE(shows("Firmware history")) << "an empty history has no card";
    EXPECT_FALSE(shows("That did not work"));
    // Accessibility lines read "<role> <text>", or "<role> <label> = <value>" for controls; each
    // is matched by its start.
    const auto access = lines();
    for (const std::string_view line :
         {"label No staged update", "label Up to date", "label Your system is up to date.",
          "label Device firmware is up to date", "button Check firmware", "label Vorn 41", "label Never",
          "label Managed by the installed bootc image reference", "toggle Automatic updates = on",
          "combo_box Download schedule = System schedule", "toggle Download on metered connections = off",
          "button Check for updates", "label Rollback health", "label https://docs.vorn.example/releases/41",
          "label 2026-12-11T09:00:00+0000 host bootc[1]: No changes in image",
          "label Previous image: quay.io/vorn/os:41.20261201", "button Roll back\u2026",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one sentence, split over two lines
          "label Vorn updates are atomic: a new image is staged and applied on restart, so an update never "
          "half-installs."}) {
        EXPECT_THAT(access, Contains(StartsWith(std::string(line)))) << line;
    }
    // The restart button appears only when an image is staged.
    EXPECT_FALSE(has_line("button Restart & update")) << "nothing is staged";
    // Once everything is read and nothing runs, the model no longer asks for frames.
    EXPECT_FALSE(pane->model().needs_redraw());
}

// Each case sets up a machine from the same plain start (Vorn 41, default backend, empty
// firmware), opens a fresh page, and checks which lines start the accessibility list and which are
// absent.
TEST_F(UpdatesPaneTest, TheViewFollowsWhatTheMachineHas)
{
    struct Case {
        std::string_view name;
        std::function<void(testing::FakeEnvironment&, system_ops::testing::FakeFirmware&)> machine;
        std::vector<std::string_view> shown;  // accessibility lines, by their start
        std::vector<std::string_view> absent;
    };
    const std::vector<Case> cases{
        {"bootc cannot be read",
         []([[maybe_unused]] testing::FakeEnvironment& env, [[maybe_unused]] system_ops::testing::FakeFirmware& fw) {
             *env.os_info =
                 OsInfo{.name = "Debian GNU/Linux 12 (bookworm)", .image_error = std::string(bootc_needs_root)};
             // An unexpected value makes the rollback state unknown. This differs from the "no
             // previous image" case below, where the reading succeeds and holds no image.
             env.backend->change([](auto& s) { s.rollback = std::unexpected(std::string(bootc_needs_root)); });
         },
         {"label Image status could not be read", "label The image status could not be read: bootc did not report it.",
          "label Whether an update is staged is not known.",
          "label Whether this machine keeps a previous image is not known here",
          "label Debian GNU/Linux 12 (bookworm)"},
         {"label There is no previous image", "label No staged update", "label Your system is up to date.",
          "button Roll back", "button Restart & update", "label error: This command requires root privileges"}},
        {"an update is staged",
         []([[maybe_unused]] testing::FakeEnvironment& env, [[maybe_unused]] system_ops::testing::FakeFirmware& fw) {
             env.os_info->staged = "quay.io/vorn/os:42.20261210";
         },
         {"label Update staged \u00b7 restart required", "label Update ready: quay.io/vorn/os:42.20261210",
          "label Restart to apply the staged image.", "button Restart & update"},
         {"label Your system is up to date."}},
        {"no previous image",
         []([[maybe_unused]] testing::FakeEnvironment& env, [[maybe_unused]] system_ops::testing::FakeFirmware& fw) {
             // An empty optional means bootc answered that there is no previous image, so the page
             // says so and offers no rollback.
             env.backend->change([](auto& s) { s.rollback = std::optional<std::string>(); });
         },
         {"label There is no previous image on this machine yet.", "label One appears after the first update."},
         {"button Roll back"}},
        {"firmware upgrades and a long history",
         []([[maybe_unused]] testing::FakeEnvironment& env, [[maybe_unused]] system_ops::testing::FakeFirmware& fw) {
             fw.change([](auto& s) {
                 s.updates = std::vector{webcam_update_with_note()};
                 s.history = ten_history_entries();
             });
         },
         {"label Updates available", "label Integrated Webcam", "label 1.2.2 \u2192 1.2.3",
          "label Fixes the white balance in low light.", "label Before installing: Connect the power adapter",
          "label Firmware is verified and installed by fwupd.", "button Install firmware upgrades",
          "heading Firmware history", "label Device 0", "label 1.0 \u2192 1.1 \u00b7 Installed",
          "label fwupd error: the device went away", "label Device 7"},
         {"label Device 8", "label Device 9", "button Check firmware"}},
        {"the firmware query fails",  // (the card keeps its title; the overview has no "Device firmware" row)
         []([[maybe_unused]] testing::FakeEnvironment& env, [[maybe_unused]] system_ops::testing::FakeFirmware& fw) {
             // The query fails, so the card shows fwupd's error and a "Try again" button in place
             // of "Up to date" and "Check firmware".
             fw.change([](auto& s) { s.updates = std::unexpected(std::string("Failed to connect to daemon")); });
         },
         {"label Firmware inventory could not be queried", "label fwupd reported: Failed to connect to daemon",
          "button Try again"},
         {"label Up to date", "button Check firmware"}},
        {"no policy service",
         []([[maybe_unused]] testing::FakeEnvironment& env, [[maybe_unused]] system_ops::testing::FakeFirmware& fw) {
             // Without the timer, the automatic-updates switch is replaced by a label saying the
             // setting is unavailable.
             env.backend->change([](auto& s) { s.timer.reset(); });
         },
         {"label Automatic updates", "label unavailable on this machine"},
         {"toggle Automatic updates"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window goes before the pane it was shown, and both are rebuilt by open() after the
        // machine is reset. This keeps one case's state out of the next.
        window.reset();
        pane.reset();
        *fake.os_info = OsInfo{.name = "Vorn 41"};
        fake.backend->change([](auto& s) { s = {}; });
        firmware->change([](auto& s) { s = {}; });
        c.machine(fake, *firmware);
        open();
        const auto access = lines();
        for (const std::string_view line : c.shown) {
            EXPECT_THAT(access, Contains(StartsWith(std::string(line)))) << line;
        }
        for (const std::string_view line : c.absent) {
            EXPECT_THAT(access, ::testing::Not(Contains(StartsWith(std::string(line))))) << line;
        }
    }
}

TEST_F(UpdatesPaneTest, TheRollbackIsReviewedThenConfirmedThroughTheRunner)
{
    open();
    // Build count taken before the review, to show that the review's new button forces the view to
    // be built anew.
    const auto builds = pane->view_builds();
    EXPECT_EQ(perform(Op{Op::ReviewRollback{}}),
              OperationStatus::done(operations::operation_key(Op{Op::ReviewRollback{}}), "rollback details opened"));
    EXPECT_GT(pane->view_builds(), builds) << "the review brings its own button";
    EXPECT_TRUE(has_line("label Roll back to quay.io/vorn/os:41.20261201?"));
    EXPECT_TRUE(has_line("label Your files and app data do NOT revert."));
    EXPECT_TRUE(has_line("button Roll back and restart later"));
    EXPECT_FALSE(has_line("button Roll back\u2026"));

    // The confirmation, handed over through the runner as the review was.
    const auto confirmed = perform(Op{Op::Rollback{}});
    EXPECT_EQ(confirmed.state, OperationStatus::State::Done) << confirmed.message;
    // The fake backend records each call by name; "rollback" shows the backend was asked.
    EXPECT_THAT(fake.backend->changes(), Contains("rollback"));
    EXPECT_TRUE(has_line("label Done. The previous image is what this machine will boot next."));
    EXPECT_TRUE(has_line("heading Done"));
    EXPECT_FALSE(has_line("heading That did not work")) << "not a failure";
    // The success sentence is in the status card above "Update overview", under the heading "Done"
    // and not under the failure heading.
    const auto said = window->find_text_bounds("Done. The previous image is what this machine will boot next.");
    const auto overview = window->find_text_bounds("Update overview");
    ASSERT_TRUE(said && overview);
    EXPECT_LT(said->y1, overview->y0) << "in the status card at the page's top";
    // Once the rollback is done, the review's confirm button is gone.
    EXPECT_FALSE(has_line("button Roll back and restart later"));
}

// Every failed action: the backend's error, made one safe line, in the action's sentence, in the card "That did not
// work" at the page's top and in the operation's answer; a control shows the value in force.
TEST_F(UpdatesPaneTest, AFailedActionSaysTheBackendsErrorAtThePagesTopAndInItsAnswer)
{
    using Machine = std::function<void(testing::FakeEnvironment&, system_ops::testing::FakeFirmware&)>;
    // Builds a machine whose backend fails the named call with the given error. The table below
    // then checks the sentence built from that error.
    const auto fails = [](std::string operation, std::string error) -> Machine {
        return [operation = std::move(operation), error = std::move(error)](testing::FakeEnvironment& env,
                                                                            system_ops::testing::FakeFirmware&) {
            env.backend->change([&](auto& s) { s.failures[operation] = error; });
        };
    };
    // An error spread over lines, with colour escapes, a right-to-left override, a tab and a CRLF
    // ending.
    const std::string traceback =
        "Traceback (most recent call last):\n  File \"/usr/libexec/vorn-update\", line 7, in <module>\n"
        "\x1b[1;31mOSError:\x1b[0m \u202e[Errno 5] Input/output\terror\r\n";
    // The same error as one line. Each newline becomes a space, so "):\n  File" reads "):   File".
    // The escapes and the override are dropped, the tab becomes a space, and the trailing CRLF is
    // removed.
    const std::string traceback_line =
        "Traceback (most recent call last):   File \"/usr/libexec/vorn-update\", line 7, in <module> OSError: [Errno "
        "5] "
        "Input/output error";
    struct Case {
        std::string name;
        Machine machine;
        Op operation;
        std::string sentence;
        // "then" is for cases that fail only after the operation has started (through firmware
        // events). "in_force" is the control's line expected after the failure.
        std::function<void(system_ops::testing::FakeFirmware&)> then = {};
        std::string in_force = {};  // the control's line afterwards
    };
    const std::vector<Case> cases = {
        {"check, a traceback", fails("start_update", traceback), Op{Op::Check{}},
         "Updates could not be checked: " + traceback_line},
        {"restart",
         [](testing::FakeEnvironment& env, system_ops::testing::FakeFirmware&) {
             // The reboot's error ends in a newline, which the sentence drops.
             env.reboot->answer = std::unexpected(std::string("Failed to reboot: Access denied\n"));
         },
         Op{Op::Restart{}}, "Restarting into the staged update failed: Failed to reboot: Access denied"},
        {"automatic updates",
         fails("set_automatic_updates", "Failed to disable unit: Access denied"),
         Op{Op::SetAutomatic{false}},
         "Automatic updates could not be changed: Failed to disable unit: Access denied",
         {},
         "toggle Automatic updates = on"},
        {"download schedule",
         fails("set_update_schedule", "systemctl command failed: systemctl timed out after 30 s"),
         Op{Op::SetSchedule{"Weekly"}},
         "Download schedule could not be changed: systemctl command failed: systemctl timed out after 30 s",
         {},
         "combo_box Download schedule = System schedule"},
        {"metered policy",
         fails("set_metered_updates", "vorn-update-policy@metered-allow.service failed"),
         Op{Op::SetMetered{true}},
         "Metered-network policy could not be changed: vorn-update-policy@metered-allow.service failed",
         {},
         "toggle Download on metered connections = off"},
        {"rollback", fails("rollback", traceback), Op{Op::Rollback{}}, "Rolling back failed: " + traceback_line},
        {"firmware refresh",
         fails("refresh_firmware",
               "Failed to download https://cdn.fwupd.org/downloads/firmware.xml.zst: Could not "
               "resolve hostname"),
         Op{Op::RefreshFirmware{}},
         "Firmware metadata could not be refreshed: Failed to download "
         "https://cdn.fwupd.org/downloads/firmware.xml.zst: Could not resolve hostname"},
        {"firmware install after a failed query",
         [&](testing::FakeEnvironment&, system_ops::testing::FakeFirmware& fw) {
             // Captures traceback by reference; the machine function runs inside the loop below,
             // while traceback is still alive.
             fw.change([&](auto& s) { s.updates = std::unexpected(traceback); });
         },
         Op{Op::InstallFirmware{}}, "Firmware upgrades could not be installed: " + traceback_line},
        {"firmware install refused",
         [](testing::FakeEnvironment&, system_ops::testing::FakeFirmware& fw) {
             fw.change([](auto& s) {
                 s.updates = std::vector{webcam_update_with_note()};
                 s.install_failure = "the folder for the installation's log is a link";
             });
         },
         Op{Op::InstallFirmware{}},
         "Firmware upgrades could not be installed: the folder for the installation's log is a link"},
        {"firmware installation failed",
         [](testing::FakeEnvironment&, system_ops::testing::FakeFirmware& fw) {
             fw.change([](auto& s) { s.updates = std::vector{webcam_update_with_note()}; });
         },
         Op{Op::InstallFirmware{}}, "Firmware installation failed: Integrated Webcam: Failed to write: device busy",
         [](system_ops::testing::FakeFirmware& fw) {
             // The installation has started; a Failed event and the end of the install stream make
             // it fail. The answer is read again after settle().
             fw.send(InstallEvent{
                 InstallEvent::Failed{"Integrated Webcam: Failed to write: device busy", "Integrated Webcam"}});
             fw.end_install();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        pane.reset();
        // A whole new fake environment, so one case's failures and reboot answer do not carry into
        // the next.
        fake = testing::FakeEnvironment{};
        firmware->change([](auto& s) { s = {}; });
        c.machine(fake, *firmware);
        open();
        // For most cases this is already the failure. Firmware installs still report Running here
        // until "then" ends them.
        auto answer = perform(c.operation);
        if (c.then) {
            c.then(*firmware);
            settle();
            answer = status.get();
        }
        // The sentence the page shows is also the operation's failure message.
        EXPECT_EQ(answer, OperationStatus::failed(operations::operation_key(c.operation), c.sentence));
        // One failure card, even though the page may have built its view again.
        EXPECT_EQ(std::ranges::count(lines(), std::string("heading That did not work")), 1)
            << ::testing::PrintToString(lines());
        EXPECT_TRUE(has_line("label " + c.sentence));
        const auto title = window->find_text_bounds("That did not work");
        // Found by its first 24 characters, for example "Updates could not be che" for the check
        // case.
        const auto said = window->find_text_bounds(c.sentence.substr(0, 24));
        const auto overview = window->find_text_bounds("Update overview");
        ASSERT_TRUE(title && said && overview);
        // Below the failure heading and above "Update overview", so it is in the status card at
        // the top.
        EXPECT_GT(said->y0, title->y1);
        EXPECT_LT(said->y1, overview->y0) << "at the page's top, above every other card";
        // Switches and choices show the value still in force, not the value that was requested.
        if (!c.in_force.empty()) {
            EXPECT_TRUE(has_line(c.in_force)) << ::testing::PrintToString(lines());
        }
    }
}

// The check is published by hand, so the running state can be seen before its worker runs.
TEST_F(UpdatesPaneTest, TheCheckButtonSaysWhileACheckRunsAndLastCheckedChangesInPlace)
{
    open();
    (void)status.publish(OperationStatus::running(operations::operation_key(Op{Op::Check{}})));
    (void)requests.publish(operations::PendingOperation{Op{Op::Check{}}});
    window->frame();
    // The button's label shows the check is running, and the page keeps drawing meanwhile.
    EXPECT_TRUE(has_line("button Checking for updates\u2026"));
    EXPECT_TRUE(pane->needs_redraw());
    const auto builds = pane->view_builds();
    settle();
    EXPECT_EQ(status.get().state, OperationStatus::State::Done);
    EXPECT_TRUE(has_line("button Check for updates"));
    // The fake backend's check sets the last-checked time, which now replaces "Never".
    EXPECT_TRUE(has_line("label 2026-12-11 09:30"));
    // The label changes in place; the view is not built again.
    EXPECT_EQ(pane->view_builds(), builds) << "values change in place";
}

TEST_F(UpdatesPaneTest, AFirmwareInstallationShowsItsProgressAndAskForARestart)
{
    // Set before open(), so the first reading already lists one upgrade to install.
    firmware->change([](auto& s) { s.updates = std::vector{webcam_update_with_note()}; });
    open();
    (void)status.publish(OperationStatus::running(operations::operation_key(Op{Op::InstallFirmware{}})));
    (void)requests.publish(operations::PendingOperation{Op{Op::InstallFirmware{}}});
    window->frame();
    // 40 percent, shown on the bar as a fraction of 0.4.
    firmware->send(InstallEvent{InstallEvent::Progress{"Integrated Webcam: Writing\u2026", 40}});
    window->frame();
    EXPECT_TRUE(has_line("label Installing"));
    EXPECT_TRUE(has_line("label Integrated Webcam: Writing\u2026"));
    EXPECT_FALSE(has_line("button Install firmware upgrades"));
    const auto* bar = dynamic_cast<const vorn_ui::ProgressBar*>(
        app::testing::find_widget(window->root(), [](const auto& w) { return w.widget_name() == "ProgressBar"; }));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->fraction(), std::optional(0.4));
    const auto builds = pane->view_builds();
    // 0 and 30 are both below the 40 already reached, so the bar must stay at 0.4 while the text
    // changes.
    for (const unsigned percent : {0U, 30U}) {
        firmware->send(InstallEvent{InstallEvent::Progress{"Integrated Webcam: Verifying\u2026", percent}});
        window->frame();
    }
    EXPECT_EQ(bar->fraction(), std::optional(0.4)) << "progress never goes back";
    EXPECT_TRUE(has_line("label Integrated Webcam: Verifying\u2026"));
    // Progress text and fraction change in place, with no new build.
    EXPECT_EQ(pane->view_builds(), builds);

    // The lists are emptied before the install finishes, so the reading that follows it shows the
    // firmware is up to date.
    firmware->change([](auto& s) { s.updates = std::vector<FirmwareUpdate>{}; });
    firmware->send(InstallEvent{InstallEvent::Finished{.restart_required = true}});
    firmware->end_install();
    window->frame();
    // The finished installation queues the lists to be read again; settle() runs that read.
    settle();  // the lists, read again on a worker
    EXPECT_EQ(status.get().state, OperationStatus::State::Done);
    EXPECT_TRUE(has_line("label Firmware installation finished. Restart to activate the update."));
    EXPECT_TRUE(has_line("label Device firmware is up to date"));
    // restart_required leads to an "Activation" row with a "Restart now" button.
    EXPECT_TRUE(has_line("label Activation"));
    EXPECT_TRUE(has_line("button Restart now"));
}

// Another program holds the settings file's lock: the automatic-update timer was changed, but its flag cannot be
// saved, so the change is undone (the timer, the switch, the flag), the page says why right below the switch and the
// operation fails only once the save has ended.
TEST_F(UpdatesPaneTest, ASaveThatCannotBeMadeShowsTheValueInForceAndWhyBesideTheSwitch)
{
    // A temporary config home, so the settings file and its lock belong to this test only.
    const test_support::ConfigHome home("vorn-updates");
    const auto settings = config_sections::settings_path();
    ASSERT_TRUE(settings);
    test_support::write_file(*settings, "{}");
    // Holds the settings file's lock the way another program would.
    test_support::HeldLock held(*settings, home.path());
    // Skipped when this system cannot hold such a lock, with the reason.
    if (!held.available()) {
        GTEST_SKIP() << held.why();
    }
    ASSERT_TRUE(held.holding()) << held.why();
    auto environment = fake.environment();
    // Only the save is the system's own, so it meets the held lock; every other call still goes to
    // the fakes.
    environment.save_prefs = UpdatesEnvironment::system().save_prefs;
    open(true, std::move(environment));

    const Op off{Op::SetAutomatic{false}};
    (void)status.publish(OperationStatus::running(operations::operation_key(off)));
    (void)requests.publish(operations::PendingOperation{off});
    window->frame();
    // Runs only the timer change, named "vorn-update-change". The save it leads to has not run
    // yet.
    ASSERT_TRUE(fake.threads.run_next("vorn-update-change"));  // the timer changes
    window->frame();
    // The model reports the automatic-updates key as being saved.
    EXPECT_EQ(pane->model().saving(), std::string(auto_key));
    // The operation stays running until the save has ended; it is not answered when the timer
    // changes.
    EXPECT_TRUE(status.get().is_running(operations::operation_key(off))) << "answered before the save ended";
    // The save waits for the held lock, gives up, and the change is undone.
    settle();  // the save waits for the lock, then gives up

    const std::string sentence = "Your change was not saved: another program is using the settings file.";
    // The operation fails with the save's reason, not with a backend error.
    EXPECT_EQ(status.get(), OperationStatus::failed(operations::operation_key(off), sentence));
    EXPECT_TRUE(has_line("toggle Automatic updates = on")) << ::testing::PrintToString(lines());
    const auto toggle = window->find_text_bounds("Automatic updates");
    const auto note = window->find_text_bounds(sentence);
    ASSERT_TRUE(toggle && note) << ::testing::PrintToString(lines());
    // The note sits below the switch and starts less than 48 pixels under it.
    EXPECT_GT(note->y0, toggle->y0);
    EXPECT_LT(note->y0 - toggle->y1, 48.0);
    // The timer was switched off and then back on, which undoes the change.
    EXPECT_EQ(fake.backend->changes(),
              (std::vector<std::string>{"set_automatic_updates false", "set_automatic_updates true"}));
    // The settings file keeps its content; the flag was never written.
    EXPECT_EQ(test_support::read_file(*settings), "{}");
}

TEST_F(UpdatesPaneTest, FocusSurvivesAChange)
{
    open();
    // The automatic-updates switch is focused, and the schedule list comes next in focus order.
    ASSERT_TRUE(panes::testing::focus_control(*window, auto_key));
    EXPECT_EQ(panes::testing::next_in_focus_order(*window, auto_key), schedule_dropdown_id);

    // Space flips the switch; its action reaches the page through the runner, as it does in the application.
    window->key(vorn_ui::Key::Space);
    // The frame hands the switch's action on; the page itself changes nothing until perform()
    // carries the operation out.
    window->frame();
    const auto builds = pane->view_builds();
    // The next change fails, so the status card appears and the view is built anew.
    fake.backend->change([](auto& s) { s.failures["set_automatic_updates"] = "Access denied"; });
    EXPECT_EQ(perform(Op{Op::SetAutomatic{false}}).state, OperationStatus::State::Failed);
    EXPECT_GT(pane->view_builds(), builds) << "the status card is new";
    // Focus stays on the switch across the rebuild.
    EXPECT_EQ(panes::testing::focused_id(*window), auto_key);
    EXPECT_TRUE(has_line("toggle Automatic updates = on")) << "the value in force";

    fake.backend->change([](auto& s) { s.failures.clear(); });
    // With the failure cleared, the same change succeeds and the switch reads off.
    EXPECT_EQ(perform(Op{Op::SetAutomatic{false}}).state, OperationStatus::State::Done);
    EXPECT_EQ(panes::testing::focused_id(*window), auto_key);
    EXPECT_TRUE(has_line("toggle Automatic updates = off"));
    // Tab still moves from the switch to the schedule list after the rebuilds.
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), schedule_dropdown_id);

    // A choice from the list, carried out the same way.
    window->key(vorn_ui::Key::Space);
    // Down and Enter pick an entry from the opened list. The operation carried out is the one
    // perform() publishes.
    window->key(vorn_ui::Key::Down);
    window->key(vorn_ui::Key::Enter);
    window->frame();
    // "Daily" reaches the backend as set_update_schedule and is shown as the list's value.
    EXPECT_EQ(perform(Op{Op::SetSchedule{"Daily"}}).state, OperationStatus::State::Done);
    EXPECT_THAT(fake.backend->changes(), Contains("set_update_schedule Daily"));
    EXPECT_EQ(panes::testing::focused_id(*window), schedule_dropdown_id);
    EXPECT_TRUE(has_line("combo_box Download schedule = Daily"));
    // From the schedule list, Tab reaches the metered-connections switch.
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), metered_key);
}

}  // namespace
}  // namespace settings::panes::updates
