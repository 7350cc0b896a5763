/*
 * Tests the updates page model against fakes: a fake environment whose worker threads run only
 * when the test says so, a fake update backend, a fake firmware service held for the whole test,
 * and two shared cells that carry operation requests and their status. The model's constructor
 * queues its readings on workers. Each later `sync` takes a waiting request, collects the answers
 * of finished workers and publishes a status. Tests therefore share the cells first, then run
 * workers, then sync again so the answers land. Assertions check the published status, what the
 * page and its document show, the commands the fakes recorded and which workers still wait.
 */
#include "panes/updates/updates_model.hpp"

#include "panes/updates/testing/fake_update_backend.hpp"

#include "cmd_runner/testing/fake_runner.hpp"
#include "operations/left_to_finish.hpp"

#include "system_ops/testing/fake_firmware.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace settings::panes::updates {
namespace {

using operations::OperationStatus;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Op = UpdateOperation;
using system_ops::firmware::InstallEvent;

// One pending firmware upgrade. It is the firmware fake's default list and the expected element in
// list comparisons, and its device id is the argument of the install call recorded in the install
// tests.
FirmwareUpdate webcam_update()
{
    return FirmwareUpdate{.device_id = "08d460be0f1f9f128413f816022a6439e0078018",
                          .device = "Integrated Webcam",
                          .current_version = "1.2.2",
                          .new_version = "1.2.3"};
}

// Members are destroyed in reverse order, so `model` goes first. Its destructor can still publish
// its closing answers into `status` and reach the fakes, which are all declared before it.
class UpdatesModelTest : public ::testing::Test {
protected:
    // Every test starts with a firmware list of exactly one update, which is what the size checks
    // of 1 rely on unless a test changes the list.
    void SetUp() override
    {
        firmware->change([](auto& s) { s.updates = std::vector{webcam_update()}; });
    }

    // Opens the page as the pane factory does and lets its first reading finish.
    void open()
    {
        model = std::make_unique<UpdatesModel>(fake.environment());
        // The cells are shared before the first `sync`, because `sync` is where a waiting request
        // is read and a status is written.
        model->share_operation_requests(requests);
        model->share_operation_status(status);
        // Runs the workers the constructor queued: the update-status reading and the two firmware
        // readings. The `sync` after it takes their answers, so `loading()` is false once `open`
        // returns.
        fake.threads.run_all();
        model->sync();
    }

    // Runs the workers, and the saves their answers start, until none waits.
    void settle()
    {
        // A loop and not one pass, because an answer can queue a new worker. A check's answer
        // queues a save, and an installation's end queues a second reading of the lists. Stops
        // only when nothing waits.
        do {
            fake.threads.run_all();
            model->sync();
        } while (!fake.threads.waiting().empty());
    }

    // What the application's runner does for an operation it accepted.
    void request(const UpdateOperation& operation)
    {
        (void)status.publish(OperationStatus::running(operations::operation_key(operation)));
        (void)requests.publish(operations::PendingOperation{operation});
    }

    // One operation from the request to its last answer: the page takes it, its workers run, the page takes their
    // answers.
    OperationStatus perform(const UpdateOperation& operation)
    {
        // `request` publishes the running status before the request, so the model finds its own
        // key running when `sync` takes the request.
        request(operation);
        model->sync();
        settle();
        // After `settle` the cell holds the last status written, which is the operation's final
        // answer unless a later one replaced it.
        return status.get();
    }

    // Builds the expected status from the operation's own key, so a comparison checks both which
    // operation was answered and the message.
    static OperationStatus done(const UpdateOperation& operation, std::string message)
    {
        return OperationStatus::done(operations::operation_key(operation), std::move(message));
    }
    static OperationStatus failed(const UpdateOperation& operation, std::string message)
    {
        return OperationStatus::failed(operations::operation_key(operation), std::move(message));
    }

    // Holds the fake threads, backend, saved preferences, save counter, OS info, reboot and
    // save-failure hooks. The table tests reassign it per case so no backend state carries over.
    testing::FakeEnvironment fake;
    std::shared_ptr<system_ops::testing::FakeFirmware> firmware = std::make_shared<system_ops::testing::FakeFirmware>();
    // Keeps the firmware fake as the current firmware service for the fixture's life. The calls
    // recorded on `firmware` show the model reaches the service through it.
    system_ops::ScopedCurrent<system_ops::firmware::FirmwareService> firmware_guard{firmware};
    // Empty means no request waits. The cell holds at most one request at a time.
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
    std::unique_ptr<UpdatesModel> model;
};

// ---- Opening the page ----------------------------------------------------------------------------------------------

TEST_F(UpdatesModelTest, TheSystemIsReadOnAWorkerAndOperationsWaitForIt)
{
    // The stored preference is set to off so the check below can show that the timer's reported
    // state wins over it.
    fake.saved->auto_update = false;
    fake.saved->last_checked = "Yesterday";
    model = std::make_unique<UpdatesModel>(fake.environment());
    model->share_operation_requests(requests);
    model->share_operation_status(status);
    // Still loading, because no worker has run yet.
    EXPECT_TRUE(model->loading());
    // All three readings are queued as separate workers, in this order: the update status, the
    // firmware list and the firmware history.
    EXPECT_THAT(fake.threads.waiting(),
                ElementsAre("vorn-updates-load", "vorn-firmware-load", "vorn-firmware-history"));
    EXPECT_THAT(fake.backend->calls(), IsEmpty());  // nothing on the UI thread

    // A request that arrives before the state is known must not be acted on yet.
    request(Op{Op::ReviewRollback{}});
    model->sync();
    EXPECT_TRUE(requests.get().has_value());  // waits in its cell
    // A waiting request still asks for a redraw.
    EXPECT_TRUE(model->needs_redraw());

    fake.threads.run_all();
    // The update reading asks the backend these four things in this order: timer, rollback,
    // schedule, metered policy.
    EXPECT_THAT(fake.backend->calls(), ElementsAre("automatic_updates_enabled", "rollback_status", "update_schedule",
                                                   "metered_updates_allowed"));
    // The firmware service is first followed, to learn of installations, and then read for updates
    // and history.
    EXPECT_THAT(firmware->calls(), ElementsAre("follow", "updates", "history"));
    model->sync();
    EXPECT_FALSE(model->loading());
    EXPECT_FALSE(model->firmware_loading());
    // The OS name comes from the fake environment's OS info, read by the update worker.
    EXPECT_EQ(model->os_info().name, "Vorn 41");
    EXPECT_TRUE(model->prefs().auto_update);  // the timer's answer overrides the stored preference
    EXPECT_EQ(model->prefs().last_checked, "Yesterday");
    EXPECT_EQ(model->schedule(), "System schedule");
    // `metered_allowed` is optional, so this checks a known `false` and not an unknown value.
    EXPECT_EQ(model->metered_allowed(), false);
    EXPECT_EQ(model->rollback_image(), RollbackStatus(std::optional<std::string>("quay.io/vorn/os:41.20261201")));
    EXPECT_EQ(model->firmware_updates()->size(), 1U);
    EXPECT_EQ(page_doc::doc_bool(model->document(), auto_key), true);
    EXPECT_EQ(page_doc::doc_text(model->document(), schedule_key), "System schedule");
    EXPECT_EQ(page_doc::doc_bool(model->document(), metered_key), false);
    // The waiting operation was taken once the state was known.
    EXPECT_EQ(status.get(), done(Op{Op::ReviewRollback{}}, "rollback details opened"));
    EXPECT_TRUE(model->review_open());
}

TEST_F(UpdatesModelTest, AReadingThatCannotBeMadeShowsWhatIsNotKnown)
{
    // Every worker start is refused, so the constructor queues nothing and a single `sync` already
    // holds the failed readings.
    fake.threads.refuse_with = "Resource temporarily unavailable";
    model = std::make_unique<UpdatesModel>(fake.environment());
    model->share_operation_requests(requests);
    model->share_operation_status(status);
    model->sync();
    EXPECT_FALSE(model->loading());
    // The reading's failure becomes the page's status line, prefixed with what could not be read.
    EXPECT_EQ(model->status_line(), "The update status could not be read: worker could not start");
    EXPECT_FALSE(model->firmware_loading());
    // The firmware list shows the same start failure as its error instead of an empty list.
    EXPECT_EQ(model->firmware_updates(),
              Result<std::vector<FirmwareUpdate>>(std::unexpected("worker could not start")));
    // Values that could not be read stay unknown (`nullopt`) instead of taking a default.
    EXPECT_EQ(model->schedule(), std::nullopt);
    EXPECT_EQ(model->metered_allowed(), std::nullopt);
    EXPECT_FALSE(model->rollback_image().has_value());
    // Worker starts are allowed again, so the failures below come from the unknown settings and
    // not from a refused worker.
    fake.threads.refuse_with.reset();
    // Every operation still ends.
    EXPECT_EQ(perform(Op{Op::SetSchedule{"Daily"}}),
              failed(Op{Op::SetSchedule{"Daily"}}, "the download schedule is not available on this machine"));
    // With the metered policy unknown, the change is answered failed, naming the setting as
    // unavailable.
    EXPECT_EQ(perform(Op{Op::SetMetered{true}}),
              failed(Op{Op::SetMetered{true}}, "the metered-network policy is not available on this machine"));
}

// The image's status never waits for fwupd: a firmware read still under way holds only the firmware and its
// operations, which wait in their cell until the lists are in.
TEST_F(UpdatesModelTest, TheImageStatusDoesNotWaitForTheFirmware)
{
    model = std::make_unique<UpdatesModel>(fake.environment());
    model->share_operation_requests(requests);
    model->share_operation_status(status);
    // Runs only the named worker, so the firmware readings stay pending while the image status
    // arrives.
    ASSERT_TRUE(fake.threads.run_next("vorn-updates-load"));
    model->sync();
    EXPECT_FALSE(model->loading());
    EXPECT_TRUE(model->firmware_loading());
    EXPECT_TRUE(model->history_loading());
    // No firmware call at all yet, not even `follow`: the firmware workers have not run.
    EXPECT_THAT(firmware->calls(), IsEmpty());

    request(Op{Op::RefreshFirmware{}});
    model->sync();
    EXPECT_TRUE(requests.get().has_value()) << "waits for the firmware lists";
    (void)requests.publish(std::nullopt);
    request(Op{Op::SetMetered{true}});
    model->sync();
    // The metered change runs on its own worker and is answered while the firmware readings are
    // still pending.
    ASSERT_TRUE(fake.threads.run_next("vorn-update-change"));
    model->sync();
    EXPECT_EQ(status.get(), done(Op{Op::SetMetered{true}}, "metered-network policy changed"));

    request(Op{Op::RefreshFirmware{}});
    model->sync();
    // History arrives first. The refresh still needs the list of upgrades, so it keeps waiting.
    ASSERT_TRUE(fake.threads.run_next("vorn-firmware-history"));
    model->sync();
    EXPECT_FALSE(model->history_loading());
    EXPECT_TRUE(requests.get().has_value()) << "still waits for the list of upgrades";
    ASSERT_TRUE(fake.threads.run_next("vorn-firmware-load"));
    model->sync();
    EXPECT_FALSE(model->firmware_loading());
    EXPECT_EQ(model->firmware_updates()->size(), 1U);
    EXPECT_FALSE(requests.get().has_value()) << "taken once the lists are in";
    // Runs the refresh worker that taking the request started.
    settle();
    EXPECT_EQ(status.get(), done(Op{Op::RefreshFirmware{}}, "firmware metadata refreshed"));
}

// A firmware read that cannot answer is a failed read, said as such: the page never stays loading for it.
TEST_F(UpdatesModelTest, AFirmwareReadThatEndsWithoutAnAnswerIsAFailedRead)
{
    model = std::make_unique<UpdatesModel>(fake.environment());
    model->share_operation_requests(requests);
    model->share_operation_status(status);
    // Drops the worker so it ends without an answer. The model must turn that into a failed
    // reading.
    ASSERT_TRUE(fake.threads.drop_next("vorn-firmware-load"));
    ASSERT_TRUE(fake.threads.drop_next("vorn-firmware-history"));
    model->sync();
    EXPECT_FALSE(model->firmware_loading());
    EXPECT_FALSE(model->history_loading());
    EXPECT_EQ(model->firmware_updates(),
              Result<std::vector<FirmwareUpdate>>(std::unexpected("firmware worker stopped")));
    EXPECT_EQ(model->firmware_history(),
              Result<std::vector<FirmwareHistoryEntry>>(std::unexpected("firmware worker stopped")));
    // Only the firmware readings ended. The update-status worker was never run, so the page as a
    // whole is still loading.
    EXPECT_TRUE(model->loading()) << "the image's status is read on its own";
}

TEST_F(UpdatesModelTest, ControlsActOnlyThroughOperationsAndARequestForAnotherPageStays)
{
    open();
    // Writes into the page's document as a control would, without any operation.
    model->document().put_bool(auto_key, false);
    model->document().put_str(schedule_key, "Weekly");
    model->document().put_bool(check_key, true);
    // This `sync` and the workers after it must not act on the edits.
    model->sync();
    fake.threads.run_all();
    // Each edited value is put back to what the system reported, and the backend recorded no
    // change.
    EXPECT_EQ(page_doc::doc_bool(model->document(), auto_key), true);
    EXPECT_EQ(page_doc::doc_text(model->document(), schedule_key), "System schedule");
    EXPECT_EQ(page_doc::doc_bool(model->document(), check_key), false);
    EXPECT_THAT(fake.backend->changes(), IsEmpty());

    // An operation meant for another page, which this page must leave untouched.
    const operations::PendingOperation other{actions::PowerOperation{actions::PowerOperation::SetProfile{"Balanced"}}};
    (void)requests.publish(other);
    model->sync();
    // The request is still in the cell for its own page to take.
    EXPECT_EQ(requests.get(), other);
}

TEST_F(UpdatesModelTest, ARunningOperationThePageDidNotTakeIsPerformedWhenThePageIsIdle)
{
    open();
    // The request was taken by a page that closed before it acted.
    (void)status.publish(OperationStatus::running(operations::operation_key(Op{Op::SetMetered{true}})));
    model->sync();
    fake.threads.run_all();
    model->sync();
    EXPECT_EQ(status.get(), done(Op{Op::SetMetered{true}}, "metered-network policy changed"));
    // The backend recorded the change, so the operation was carried out and not just answered.
    EXPECT_THAT(fake.backend->changes(), ElementsAre("set_metered_updates true"));
}

// ---- The update check ----------------------------------------------------------------------------------------------

TEST_F(UpdatesModelTest, ACheckStartsOneWorkerAndIsAnsweredOnceWhenItsResultArrives)
{
    open();
    *fake.os_info = OsInfo{.name = "Vorn 41", .staged = "quay.io/vorn/os:42"};
    request(Op{Op::Check{}});
    // Three syncs in a row still leave a single check worker: a running check is not started
    // again.
    model->sync();
    model->sync();
    model->sync();
    EXPECT_THAT(fake.threads.waiting(), ElementsAre("vorn-update-check"));
    EXPECT_TRUE(model->check_running());
    EXPECT_TRUE(status.get().is_running(operations::operation_key(Op{Op::Check{}})));

    fake.threads.run_all();
    // The check's answer saves the time of the check on a new worker before the operation is
    // answered.
    model->sync();
    // The time of the check is saved first; the operation is answered once the save has ended.
    EXPECT_THAT(fake.threads.waiting(), ElementsAre("vorn-page-save"));
    EXPECT_TRUE(status.get().is_running(operations::operation_key(Op{Op::Check{}})));
    fake.threads.run_all();
    model->sync();
    EXPECT_EQ(status.get(), done(Op{Op::Check{}}, "update check finished"));
    // A further `sync` with nothing new must not publish again, and the cell's version proves it.
    const auto version = status.version();
    model->sync();
    EXPECT_EQ(status.version(), version);
    EXPECT_THAT(fake.threads.waiting(), IsEmpty());
    EXPECT_THAT(fake.backend->changes(), ElementsAre("start_update"));
    EXPECT_FALSE(model->check_running());
    // After the check the OS info was read again, so the staged image now shows.
    EXPECT_EQ(model->os_info().staged, "quay.io/vorn/os:42");
    EXPECT_EQ(model->prefs().last_checked, "2026-12-11 09:30");
    // Both the shown and the applied preferences carry the time the fake environment gives, and so
    // does the stored copy.
    EXPECT_EQ(model->applied_prefs().last_checked, "2026-12-11 09:30");
    EXPECT_EQ(fake.saved->last_checked, "2026-12-11 09:30");
    EXPECT_EQ(model->status_line(), std::nullopt);
}

TEST_F(UpdatesModelTest, ASecondCheckWhileOneRunsFailsAndStartsNothing)
{
    open();
    request(Op{Op::Check{}});
    model->sync();
    // The second request for the same operation replaces the cell's running status with its own
    // failure.
    request(Op{Op::Check{}});
    model->sync();
    EXPECT_EQ(status.get(), failed(Op{Op::Check{}}, "an update check is already running"));
    EXPECT_THAT(fake.threads.waiting(), ElementsAre("vorn-update-check"));
    // The first check's result still updates the page; its operation was already answered.
    fake.threads.run_all();
    model->sync();
    EXPECT_EQ(status.get(), failed(Op{Op::Check{}}, "an update check is already running"));
    EXPECT_EQ(model->prefs().last_checked, "2026-12-11 09:30");
    EXPECT_THAT(fake.backend->changes(), ElementsAre("start_update"));
}

TEST_F(UpdatesModelTest, CheckFailures)
{
    open();
    // The backend fails the start of the update, with a multi-line service error as its message.
    fake.backend->change([](auto& s) {
        s.failures["start_update"] =
            "Job for vorn-deployment-update.service failed because the control process exited with error code.";
    });
    const std::string sentence =
        "Updates could not be checked: Job for vorn-deployment-update.service failed because the control process "
        "exited with error code.";
    EXPECT_EQ(perform(Op{Op::Check{}}), failed(Op{Op::Check{}}, sentence));
    EXPECT_EQ(model->status_line(), sentence);
    // A failed check saves no time: the stored value keeps its initial "Never".
    EXPECT_EQ(fake.saved->last_checked, "Never");

    request(Op{Op::Check{}});
    model->sync();
    // Without a name, drops the next waiting worker, here the check worker.
    ASSERT_TRUE(fake.threads.drop_next());  // the worker died without an answer
    model->sync();
    // The operation's message names the worker, while the status line keeps the page's own prefix.
    EXPECT_EQ(status.get(), failed(Op{Op::Check{}}, "update check worker stopped"));
    EXPECT_EQ(model->status_line(), "Updates could not be checked: worker stopped");

    // With every worker start refused, the check is answered at once with a start failure.
    fake.threads.refuse_with = "Resource temporarily unavailable";
    EXPECT_EQ(perform(Op{Op::Check{}}), failed(Op{Op::Check{}}, "update check worker could not start"));
    EXPECT_EQ(model->status_line(), "Updates could not be checked: worker could not start");
}

// bootc does not answer, behind the program's own probe: the reading when the page opens, or the one after a check,
// stops there instead of waiting on every command in turn; the page says why at its top, the runner's error made one
// safe line (also the check's answer), and claims nothing of what it did not read.
TEST_F(UpdatesModelTest, AReadingThatStopsAtATimeOutSaysWhyAtThePagesTop)
{
    using cmd_runner::testing::FakeRunner;
    // Matches the runner's message with its line break turned into a space, and with the terminal
    // colour sequences and direction marks dropped.
    const std::string sentence =
        "The update status could not be read: bootc command failed: bootc timed out after 10 s the group was stopped";
    // The same time-out is tested on the page's opening reading and on the reading that follows a
    // check.
    for (const bool after_a_check : {false, true}) {
        SCOPED_TRACE(after_a_check ? "after a check" : "when the page opens");
        // Captured by reference into the runner. It lets bootc answer while the page opens when
        // the check case needs a working page first, and it is switched off at 355 so only the
        // later reading times out.
        bool bootc_answers = after_a_check;
        auto runner = std::make_shared<FakeRunner>([&](const cmd_runner::Command& command) {
            // Every other program succeeds with "enabled", so the only failure is bootc's.
            if (command.program != "bootc") {
                return FakeRunner::exited(0, "enabled\n");
            }
            if (bootc_answers) {
                return FakeRunner::exited(0, R"({"status":{"staged":null,"rollback":null}})");
            }
            return FakeRunner::failed(cmd_runner::ErrorKind::TimedOut,
                                      "bootc timed out after 10 s\n\x1b[31mthe group was \u202estopped\u202c\x1b[0m");
        });
        // The probe runs commands through the fake runner and reads the OS release from a path
        // where no file is found.
        const auto probe = std::make_shared<StatusProbe>(runner, "/nonexistent/os-release");
        UpdatesEnvironment environment = fake.environment();
        // Replaces the fake environment's sources with the probe, so the model's readings go
        // through real command handling.
        environment.os_info_source = [probe] { return probe->os_pretty_name(); };
        environment.status_source = [probe](const RollbackStatus& rollback) {
            return probe->update_service_status(rollback);
        };
        model = std::make_unique<UpdatesModel>(std::move(environment));
        model->share_operation_requests(requests);
        model->share_operation_status(status);
        settle();
        ASSERT_FALSE(model->loading());
        if (after_a_check) {
            EXPECT_EQ(model->status_line(), std::nullopt);
            bootc_answers = false;
            // Counts the runner's calls before the check, so the check's reading can be shown to
            // make exactly one.
            const std::size_t asked = runner->calls().size();
            EXPECT_EQ(perform(Op{Op::Check{}}), failed(Op{Op::Check{}}, sentence));
            EXPECT_EQ(runner->calls().size(), asked + 1) << "bootc once, then nothing";
            // The check itself succeeded through the backend, so its time was saved even though
            // the reading after it failed.
            EXPECT_EQ(fake.saved->last_checked, "2026-12-11 09:30") << "the update service did run";
            EXPECT_FALSE(model->check_running());
        } else {
            // On opening, the reading also stopped after its first bootc call.
            EXPECT_EQ(runner->calls().size(), 1U) << "bootc once, then nothing";
        }
        EXPECT_EQ(model->status_line(), sentence);
        EXPECT_TRUE(model->status_failed());
        // The image error is recorded, and the staged image stays unknown instead of being shown
        // as absent.
        EXPECT_TRUE(model->os_info().image_error.has_value());
        EXPECT_EQ(model->os_info().staged, std::nullopt);
        EXPECT_FALSE(model->service_status().release_notes_read);
        EXPECT_FALSE(model->service_status().journal_read);
        // The previous image comes from the fake backend, which runs no command; the confirmation timer was not asked.
        EXPECT_EQ(model->service_status().protection,
                  "Fallback available (quay.io/vorn/os:41.20261201); automatic confirmation not reported");
        // Destroys the model, and with it the probe and runner its sources hold, before
        // `bootc_answers`, which the runner's lambda refers to, goes out of scope at the end of
        // the iteration.
        model.reset();
    }
}

TEST_F(UpdatesModelTest, AFailedSaveAfterACheckChangesNothingElse)
{
    open();
    *fake.save_failure = "disk full";
    // A failed save does not fail the check: the operation is still answered done.
    EXPECT_EQ(perform(Op{Op::Check{}}), done(Op{Op::Check{}}, "update check finished"));
    EXPECT_EQ(model->prefs().last_checked, "2026-12-11 09:30");
    // The page shows the new time while the stored copy keeps "Never".
    EXPECT_EQ(fake.saved->last_checked, "Never");
}

// ---- Restart, automatic updates, schedule, metered policy --------------------------------------------------------

TEST_F(UpdatesModelTest, ASecondRestartOnTheSamePageFailsWithoutACommand)
{
    open();
    // The first restart reaches the reboot fake. The second is refused by the page itself.
    EXPECT_EQ(perform(Op{Op::Restart{}}), done(Op{Op::Restart{}}, "restart command accepted by the system"));
    EXPECT_EQ(perform(Op{Op::Restart{}}),
              failed(Op{Op::Restart{}}, "a restart was already attempted; restart from the system menu"));
    // One call in total: the refused second restart ran no command.
    EXPECT_EQ(fake.reboot->restarts(), 1);
    EXPECT_TRUE(model->restart_attempted());
}

TEST_F(UpdatesModelTest, ARefusedRestartSaysWhy)
{
    open();
    // The reboot fake refuses, and its message is quoted after the page's prefix.
    fake.reboot->answer = std::unexpected(std::string("Access denied"));
    EXPECT_EQ(perform(Op{Op::Restart{}}),
              failed(Op{Op::Restart{}}, "Restarting into the staged update failed: Access denied"));
    EXPECT_EQ(model->status_line(), "Restarting into the staged update failed: Access denied");
    EXPECT_TRUE(model->status_failed());
}

TEST_F(UpdatesModelTest, AutomaticUpdates)
{
    // One case per way the timer can answer. `saved` tells whether the preferences were written,
    // judged by the save counter growing.
    struct Case {
        std::string_view name;
        bool timer_before;
        std::function<void(testing::FakeUpdateBackend::State&)> system;
        bool wanted;
        OperationStatus outcome;
        std::optional<std::string> status_line;
        bool prefs_after;
        std::vector<std::string> changes;
        bool saved;
    };
    // A case that changes nothing in the backend's state.
    const auto none = [](auto&) {};
    const std::vector<Case> cases = {
        {"already selected",
         true,
         none,
         true,
         done(Op{Op::SetAutomatic{true}}, "automatic-update timer was already selected"),
         std::nullopt,
         true,
         {},
         false},
        {"accepted",
         true,
         none,
         false,
         done(Op{Op::SetAutomatic{false}}, "automatic-update timer changed"),
         std::nullopt,
         false,
         {"set_automatic_updates false"},
         true},
        {"accepted by the command, not by the timer",
         true,
         [](auto& s) { s.timer_ignores_changes = true; },
         false,
         failed(Op{Op::SetAutomatic{false}}, "the system did not accept the automatic-update timer change"),
         "Automatic updates are still on. The system did not accept the change.",
         true,
         {"set_automatic_updates false"},
         true},
        {"refused",
         false,
         [](auto& s) { s.failures["set_automatic_updates"] = "Access denied"; },
         true,
         failed(Op{Op::SetAutomatic{true}}, "Automatic updates could not be changed: Access denied"),
         "Automatic updates could not be changed: Access denied",
         false,
         {"set_automatic_updates true"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // Each case gets a new environment, so earlier failures, changes and saves do not carry
        // over. The firmware fake stays the fixture's.
        fake = testing::FakeEnvironment{};
        // Sets the timer's state before the page opens, then applies the case's extra backend
        // behaviour.
        fake.backend->change([&](auto& s) {
            s.timer = c.timer_before;
            c.system(s);
        });
        open();
        // Saves made while opening are counted first, so only the operation's saves are compared.
        const int saves_before = *fake.saves;
        EXPECT_EQ(perform(Op{Op::SetAutomatic{c.wanted}}), c.outcome);
        EXPECT_EQ(model->status_line(), c.status_line);
        EXPECT_EQ(model->prefs().auto_update, c.prefs_after);
        EXPECT_EQ(model->applied_prefs().auto_update, c.prefs_after);
        EXPECT_EQ(page_doc::doc_bool(model->document(), auto_key), c.prefs_after);
        EXPECT_EQ(fake.backend->changes(), c.changes);
        // Only whether the counter grew is checked, not by how much.
        EXPECT_EQ(*fake.saves > saves_before, c.saved);
    }
}

TEST_F(UpdatesModelTest, ASettingTheSystemDidNotTakeIsTriedAgainWhenAskedAgain)
{
    // The command succeeds but the timer keeps reporting on, so the first attempt fails.
    fake.backend->change([](auto& s) { s.timer_ignores_changes = true; });
    open();
    (void)perform(Op{Op::SetAutomatic{false}});
    fake.backend->change([](auto& s) { s.timer_ignores_changes = false; });
    // The second request is not answered "already selected", because the timer still reported on.
    // The command runs again, and the backend records it twice.
    EXPECT_EQ(perform(Op{Op::SetAutomatic{false}}),
              done(Op{Op::SetAutomatic{false}}, "automatic-update timer changed"));
    EXPECT_THAT(fake.backend->changes(), ElementsAre("set_automatic_updates false", "set_automatic_updates false"));
}

TEST_F(UpdatesModelTest, DownloadSchedule)
{
    struct Case {
        std::string_view name;
        std::function<void(testing::FakeUpdateBackend::State&)> system;
        std::string wanted;
        OperationStatus outcome;
        std::optional<std::string> status_line;
        std::string shown;  // the schedule and the drop-down afterwards
        std::vector<std::string> changes;
    };
    const auto none = [](auto&) {};
    const std::vector<Case> cases = {
        {"already selected",
         none,
         "System schedule",
         done(Op{Op::SetSchedule{"System schedule"}}, "update schedule was already selected"),
         std::nullopt,
         "System schedule",
         {}},
        {"outside the three",
         none,
         "Monthly",
         failed(Op{Op::SetSchedule{"Monthly"}}, "unsupported update schedule"),
         std::nullopt,
         "System schedule",
         {}},
        {"changed",
         none,
         "Weekly",
         done(Op{Op::SetSchedule{"Weekly"}}, "update schedule changed"),
         std::nullopt,
         "Weekly",
         {"set_update_schedule Weekly"}},
        {"refused",
         [](auto& s) { s.failures["set_update_schedule"] = "vorn-update-policy@schedule-daily.service failed"; },
         "Daily",
         failed(Op{Op::SetSchedule{"Daily"}},
                "Download schedule could not be changed: vorn-update-policy@schedule-daily.service failed"),
         "Download schedule could not be changed: vorn-update-policy@schedule-daily.service failed",
         "System schedule",
         {"set_update_schedule Daily"}},
        {"timed out after it took effect: the page shows what the system says",
         [](auto& s) {
             // The fake applies the change although the command reports a time-out. The page then
             // shows the schedule the system reports, "Daily", next to the failure.
             s.failures["set_update_schedule"] = "systemctl command failed: systemctl timed out after 30 s";
             s.failed_changes_apply = true;
         },
         "Daily",
         failed(Op{Op::SetSchedule{"Daily"}},
                "Download schedule could not be changed: systemctl command failed: systemctl timed out after 30 s"),
         "Download schedule could not be changed: systemctl command failed: systemctl timed out after 30 s",
         "Daily",
         {"set_update_schedule Daily"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        fake = testing::FakeEnvironment{};
        // Applies the case's backend behaviour to a new environment before the page opens.
        fake.backend->change(c.system);
        open();
        EXPECT_EQ(perform(Op{Op::SetSchedule{c.wanted}}), c.outcome);
        EXPECT_EQ(model->status_line(), c.status_line);
        // The model's value and the document's drop-down must agree after every outcome.
        EXPECT_EQ(model->schedule(), c.shown);
        EXPECT_EQ(page_doc::doc_text(model->document(), schedule_key), c.shown);
        EXPECT_EQ(fake.backend->changes(), c.changes);
    }
}

TEST_F(UpdatesModelTest, MeteredNetworkPolicy)
{
    struct Case {
        std::string_view name;
        std::function<void(testing::FakeUpdateBackend::State&)> system;
        bool wanted;
        OperationStatus outcome;
        std::optional<std::string> status_line;
        bool shown;
    };
    const auto none = [](auto&) {};
    const std::vector<Case> cases = {
        {"already selected", none, false,
         done(Op{Op::SetMetered{false}}, "metered-network policy was already selected"), std::nullopt, false},
        {"changed", none, true, done(Op{Op::SetMetered{true}}, "metered-network policy changed"), std::nullopt, true},
        {"refused", [](auto& s) { s.failures["set_metered_updates"] = "Access denied"; }, true,
         failed(Op{Op::SetMetered{true}}, "Metered-network policy could not be changed: Access denied"),
         "Metered-network policy could not be changed: Access denied", false},
        {"without systemd",
         [](auto& s) {
             // A multi-line error. The expected message joins its lines with spaces and drops the
             // trailing line break.
             s.failures["set_metered_updates"] =
                 "System has not been booted with systemd as init system (PID 1). Can't operate.\nFailed to connect "
                 "to bus: Host is down\n";
         },
         true,
         failed(Op{Op::SetMetered{true}},
                "Metered-network policy could not be changed: System has not been booted with systemd as init system "
                "(PID 1). Can't operate. Failed to connect to bus: Host is down"),
         "Metered-network policy could not be changed: System has not been booted with systemd as init system (PID "
         "1). Can't operate. Failed to connect to bus: Host is down",
         false},
        {"timed out after it took effect",
         [](auto& s) {
             // As with the schedule, the fake applies the change despite the time-out, so the
             // shown value follows the system and becomes true.
             s.failures["set_metered_updates"] = "systemctl command failed: systemctl timed out after 30 s";
             s.failed_changes_apply = true;
         },
         true,
         failed(
             Op{Op::SetMetered{true}},
             "Metered-network policy could not be changed: systemctl command failed: systemctl timed out after 30 s"),
         "Metered-network policy could not be changed: systemctl command failed: systemctl timed out after 30 s", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        fake = testing::FakeEnvironment{};
        fake.backend->change(c.system);
        open();
        EXPECT_EQ(perform(Op{Op::SetMetered{c.wanted}}), c.outcome);
        EXPECT_EQ(model->status_line(), c.status_line);
        // The metered setting starts as false in the backend, as the "already selected" case
        // shows.
        EXPECT_EQ(model->metered_allowed(), c.shown);
        EXPECT_EQ(page_doc::doc_bool(model->document(), metered_key), c.shown);
    }
}

TEST_F(UpdatesModelTest, PolicyCommandsRunOnAWorker)
{
    open();
    request(Op{Op::SetSchedule{"Weekly"}});
    model->sync();
    // Taking the request only queues the change worker. The backend has recorded nothing yet.
    EXPECT_THAT(fake.threads.waiting(), ElementsAre("vorn-update-change"));
    EXPECT_THAT(fake.backend->changes(), IsEmpty());
    // While the worker runs, the page reports a change in progress and asks for a redraw.
    EXPECT_TRUE(model->changing());
    EXPECT_TRUE(model->needs_redraw());
    model->sync();  // the page does not perform the running operation a second time while its change runs
    EXPECT_THAT(fake.threads.waiting(), ElementsAre("vorn-update-change"));
    fake.threads.run_all();
    model->sync();
    EXPECT_EQ(status.get(), done(Op{Op::SetSchedule{"Weekly"}}, "update schedule changed"));
    // The page is no longer changing once the worker's answer is taken.
    EXPECT_FALSE(model->changing());
}

TEST_F(UpdatesModelTest, AChangeWhoseWorkerCannotStartOrDiesIsAnswered)
{
    open();
    // The change worker cannot start, so the operation is answered at once with a start failure.
    fake.threads.refuse_with = "Resource temporarily unavailable";
    EXPECT_EQ(perform(Op{Op::SetMetered{true}}),
              failed(Op{Op::SetMetered{true}}, "update change worker could not start"));
    fake.threads.refuse_with.reset();
    // A rollback uses the same change worker, so its dropped worker gets the same "update change
    // worker stopped" answer.
    request(Op{Op::Rollback{}});
    model->sync();
    ASSERT_TRUE(fake.threads.drop_next());
    model->sync();
    EXPECT_EQ(status.get(), failed(Op{Op::Rollback{}}, "update change worker stopped"));
}

// ---- Rollback ------------------------------------------------------------------------------------------------------

TEST_F(UpdatesModelTest, RollbackReviewThenConfirm)
{
    open();
    // Opening the review runs no command: it only opens the page's details.
    EXPECT_EQ(perform(Op{Op::ReviewRollback{}}), done(Op{Op::ReviewRollback{}}, "rollback details opened"));
    EXPECT_TRUE(model->review_open());
    EXPECT_THAT(fake.backend->changes(), IsEmpty());

    request(Op{Op::Rollback{}});
    model->sync();
    EXPECT_THAT(fake.backend->changes(), IsEmpty());  // the 300-second command is on a worker
    fake.threads.run_all();
    model->sync();
    EXPECT_EQ(status.get(), done(Op{Op::Rollback{}}, "previous system image selected for next boot"));
    // A successful rollback closes the review and shows a status line that is not marked failed.
    EXPECT_FALSE(model->review_open());
    EXPECT_EQ(model->status_line(),
              "Done. The previous image is what this machine will boot next. Restart when you are ready \u2014 "
              "nothing has been removed, so this is reversible.");
    EXPECT_FALSE(model->status_failed());
    // The rollback image is read again after the rollback, so it shows what the backend now
    // reports.
    EXPECT_EQ(model->rollback_image(), RollbackStatus(std::optional<std::string>("quay.io/vorn/os:41.20261210")));
}

TEST_F(UpdatesModelTest, AFailedRollbackKeepsTheReviewOpen)
{
    open();
    (void)perform(Op{Op::ReviewRollback{}});
    // The rollback's service fails, and its message is quoted after the page's prefix.
    fake.backend->change([](auto& s) {
        s.failures["rollback"] =
            "vorn-deployment-rollback.service failed; see journalctl -u vorn-deployment-rollback.service";
    });
    EXPECT_EQ(perform(Op{Op::Rollback{}}),
              failed(Op{Op::Rollback{}},
                     "Rolling back failed: vorn-deployment-rollback.service failed; see journalctl -u "
                     "vorn-deployment-rollback.service"));
    // The review stays open after the failure, so it can be tried again.
    EXPECT_TRUE(model->review_open());
    EXPECT_TRUE(model->status_failed());
}

// ---- Firmware ------------------------------------------------------------------------------------------------------

TEST_F(UpdatesModelTest, FirmwareRefresh)
{
    open();
    // After a refresh, the lists come from the backend's answer: two updates and one history
    // entry. The firmware fake still lists one update.
    fake.backend->change([](auto& s) {
        s.firmware.updates = {webcam_update(), webcam_update()};
        s.firmware.history = {FirmwareHistoryEntry{.device = "Dock", .text = "Installed 2026-12-01"}};
    });
    request(Op{Op::RefreshFirmware{}});
    model->sync();
    // The refresh runs on its own worker, and `refresh_running` is true until its answer is taken.
    EXPECT_THAT(fake.threads.waiting(), ElementsAre("vorn-firmware-refresh"));
    EXPECT_TRUE(model->refresh_running());
    fake.threads.run_all();
    model->sync();
    EXPECT_EQ(status.get(), done(Op{Op::RefreshFirmware{}}, "firmware metadata refreshed"));
    EXPECT_EQ(model->firmware_updates()->size(), 2U);
    EXPECT_EQ(model->firmware_history()->size(), 1U);

    // A refresh that fails (here: no network) leaves what fwupd lists, read again, and says why.
    fake.backend->change(
        [](auto& s) { s.failures["refresh_firmware"] = "Failed to download metadata: Host is unreachable"; });
    EXPECT_EQ(perform(Op{Op::RefreshFirmware{}}),
              failed(Op{Op::RefreshFirmware{}},
                     "Firmware metadata could not be refreshed: Failed to download metadata: Host is unreachable"));
    // After a failed refresh the lists are read again from the firmware service, which still lists
    // the single webcam update.
    EXPECT_THAT(*model->firmware_updates(), ElementsAre(webcam_update()));
    // Without the daemon, the lists cannot be read either.
    const std::string no_daemon = "Failed to connect to daemon: Could not connect: No such file or directory";
    fake.backend->change([&](auto& s) { s.failures["refresh_firmware"] = no_daemon; });
    // With the firmware service failing too, the lists carry its error instead of a list.
    firmware->change([&](auto& s) {
        s.updates = std::unexpected(no_daemon);
        s.history = std::unexpected(no_daemon);
    });
    EXPECT_EQ(perform(Op{Op::RefreshFirmware{}}),
              failed(Op{Op::RefreshFirmware{}}, "Firmware metadata could not be refreshed: " + no_daemon));
    EXPECT_EQ(model->firmware_updates().error(), no_daemon);
    EXPECT_EQ(model->firmware_history().error(), no_daemon);

    request(Op{Op::RefreshFirmware{}});
    model->sync();
    // A refresh worker dropped without an answer is reported through the same prefix as other
    // refresh failures.
    ASSERT_TRUE(fake.threads.drop_next());
    model->sync();
    EXPECT_EQ(status.get(), failed(Op{Op::RefreshFirmware{}},
                                   "Firmware metadata could not be refreshed: firmware refresh worker stopped"));
}

TEST_F(UpdatesModelTest, InstallProgressNeverGoesBackAndTheListsAreReadAgain)
{
    open();
    // An installation starts on the UI thread's `sync`: the install call with the device id is
    // recorded without running any worker.
    request(Op{Op::InstallFirmware{}});
    model->sync();
    EXPECT_THAT(firmware->calls(),
                ElementsAre("follow", "updates", "history", "install 08d460be0f1f9f128413f816022a6439e0078018"));
    EXPECT_EQ(model->install_progress(),
              (FirmwareInstallProgress{FirmwareInstallProgress::Progress{"Preparing firmware transaction\u2026", 0}}));

    // A refresh while it installs starts nothing.
    EXPECT_EQ(perform(Op{Op::RefreshFirmware{}}),
              failed(Op{Op::RefreshFirmware{}}, "firmware work is already in progress"));
    EXPECT_THAT(fake.backend->changes(), IsEmpty());

    (void)status.publish(OperationStatus::running(operations::operation_key(Op{Op::InstallFirmware{}})));
    firmware->send(InstallEvent{InstallEvent::Preparing{1}});
    model->sync();
    EXPECT_EQ(model->install_progress(),
              (FirmwareInstallProgress{FirmwareInstallProgress::Progress{"Preparing 1 update(s)\u2026", 0}}));
    std::vector<unsigned> shown;
    // Progress is fed as 40, then 0, then 30. The shown percent stays at 40 because it never goes
    // down.
    for (const unsigned percent : {40U, 0U, 30U}) {
        firmware->send(InstallEvent{InstallEvent::Progress{"Integrated Webcam: Writing\u2026", percent}});
        model->sync();
        shown.push_back(std::get<FirmwareInstallProgress::Progress>(model->install_progress().value).percent);
    }
    EXPECT_THAT(shown, ElementsAre(40U, 40U, 40U));
    EXPECT_TRUE(model->needs_redraw());

    // The firmware list is emptied, so the reading after the end finds no updates left.
    firmware->change([](auto& s) { s.updates = std::vector<FirmwareUpdate>{}; });
    firmware->send(InstallEvent{InstallEvent::Finished{.restart_required = true}});
    model->sync();
    EXPECT_EQ(status.get(), done(Op{Op::InstallFirmware{}}, "firmware installation finished"));
    EXPECT_EQ(model->status_line(), "Firmware installation finished. Restart to activate the update.");
    EXPECT_FALSE(model->status_failed());
    EXPECT_EQ(model->install_progress(), (FirmwareInstallProgress{FirmwareInstallProgress::Finished{true}}));
    // The finished event is answered at once and queues a second reading of the lists on a worker.
    EXPECT_THAT(fake.threads.waiting(), ElementsAre("vorn-firmware-refresh"));  // the lists, read on a worker
    fake.threads.run_all();
    model->sync();
    EXPECT_TRUE(model->firmware_updates()->empty());
    // Closes the event stream. With nothing left to show, the page no longer asks for a redraw.
    firmware->end_install();
    model->sync();
    EXPECT_FALSE(model->needs_redraw());
}

TEST_F(UpdatesModelTest, InstallFailures)
{
    open();
    // The install call itself fails, so no installation starts.
    firmware->change([](auto& s) { s.install_failure = "there are no firmware upgrades to install"; });
    EXPECT_EQ(perform(Op{Op::InstallFirmware{}}),
              failed(Op{Op::InstallFirmware{}},
                     "Firmware upgrades could not be installed: there are no firmware upgrades to install"));
    firmware->change([](auto& s) { s.install_failure.reset(); });

    request(Op{Op::InstallFirmware{}});
    model->sync();
    // A failure event answers the operation and resets the progress to its default.
    firmware->send(InstallEvent{InstallEvent::Failed{"Integrated Webcam: device busy", "Integrated Webcam"}});
    model->sync();
    EXPECT_EQ(status.get(),
              failed(Op{Op::InstallFirmware{}}, "Firmware installation failed: Integrated Webcam: device busy"));
    EXPECT_EQ(model->install_progress(), FirmwareInstallProgress{});
    settle();  // the lists, read again

    // A stream that closes without saying how the installation ended.
    request(Op{Op::InstallFirmware{}});
    model->sync();
    firmware->send(InstallEvent{InstallEvent::Progress{"Writing\u2026", 50}});
    // The stream closes after only a progress event, with no finish or failure. The page must
    // still answer the operation and leave the installing state.
    firmware->end_install();
    model->sync();
    EXPECT_EQ(status.get(), failed(Op{Op::InstallFirmware{}},
                                   "Firmware installation failed: firmware installation ended without a result"));
    EXPECT_FALSE(model->installing());
    settle();
    // Firmware work is possible again.
    EXPECT_EQ(perform(Op{Op::RefreshFirmware{}}), done(Op{Op::RefreshFirmware{}}, "firmware metadata refreshed"));
}

TEST_F(UpdatesModelTest, AnInstallAfterAFailedQueryReportsThatQuerysError)
{
    // The updates query fails when the page opens. An installation request must report that error.
    firmware->change([](auto& s) { s.updates = std::unexpected(std::string("Failed to connect to daemon")); });
    open();
    EXPECT_EQ(
        perform(Op{Op::InstallFirmware{}}),
        failed(Op{Op::InstallFirmware{}}, "Firmware upgrades could not be installed: Failed to connect to daemon"));
    EXPECT_THAT(firmware->calls(), ElementsAre("follow", "updates", "history"));  // no installation started
}

TEST_F(UpdatesModelTest, AnInstallDuringARefreshIsRefused)
{
    // The refresh is left running, with its worker not run, so the install request arrives while
    // firmware work is in progress.
    open();
    request(Op{Op::RefreshFirmware{}});
    model->sync();
    request(Op{Op::InstallFirmware{}});
    model->sync();
    EXPECT_EQ(status.get(), failed(Op{Op::InstallFirmware{}}, "firmware work is already in progress"));
    // The status line uses a capitalised form of the operation's failure message.
    EXPECT_EQ(model->status_line(), "Firmware work is already in progress");
}

// A page opened while an installation started earlier still goes on (the program's end left it to finish, or
// another page started it) shows it as installing, starts no second one on the busy devices, and reads the lists
// again once it has ended.
TEST_F(UpdatesModelTest, AnInstallationStartedEarlierIsFollowedUntilItEnds)
{
    // The firmware fake reports an installation already running before the page opens, so `open`
    // finds it through `follow`.
    firmware->change([](auto& s) { s.running_install = true; });
    open();
    EXPECT_TRUE(model->installing());
    EXPECT_TRUE(model->following_install());
    EXPECT_EQ(model->install_progress(), (FirmwareInstallProgress{FirmwareInstallProgress::Progress{
                                             "An installation started earlier is still under way\u2026", 0}}));
    EXPECT_EQ(perform(Op{Op::InstallFirmware{}}),
              failed(Op{Op::InstallFirmware{}}, "firmware work is already in progress"));
    EXPECT_EQ(perform(Op{Op::RefreshFirmware{}}),
              failed(Op{Op::RefreshFirmware{}}, "firmware work is already in progress"));
    EXPECT_THAT(firmware->calls(), ElementsAre("follow", "updates", "history"));

    // A progress event's text is shown as sent, even with a percent of 0.
    firmware->send(InstallEvent{InstallEvent::Progress{"Writing\u2026 40%", 0}});
    model->sync();
    EXPECT_EQ(std::get<FirmwareInstallProgress::Progress>(model->install_progress().value).text, "Writing\u2026 40%");

    // The lists the page reads after the end: no updates, and one history entry.
    firmware->change([](auto& s) {
        s.running_install = false;
        s.updates = std::vector<FirmwareUpdate>{};
        s.history = std::vector{FirmwareHistoryEntry{.device = "Integrated Webcam", .text = "Installed 2026-12-11"}};
    });
    // An `Ended` event, unlike `Finished`, carries no outcome. It only clears the installing state
    // and the progress.
    firmware->send(InstallEvent{InstallEvent::Ended{}});
    model->sync();
    EXPECT_FALSE(model->installing());
    EXPECT_EQ(model->install_progress(), FirmwareInstallProgress{});
    EXPECT_EQ(model->status_line(), "Firmware work is already in progress")
        << "the end claims no outcome: how it ended is what the lists say";
    // Runs the second reading of the lists that the end queued.
    settle();
    EXPECT_TRUE(model->firmware_updates()->empty());
    EXPECT_EQ(model->firmware_history()->size(), 1U);
}

// One started by another program after the page opened: the page's own start is refused, and it follows that one.
TEST_F(UpdatesModelTest, AnInstallationStartedMeanwhileElsewhereIsFollowedInsteadOfASecondOne)
{
    open();
    // The installation starts after the page opened, so the page learns of it only when it tries
    // its own.
    firmware->change([](auto& s) { s.running_install = true; });
    EXPECT_EQ(perform(Op{Op::InstallFirmware{}}),
              failed(Op{Op::InstallFirmware{}},
                     "Firmware upgrades could not be installed: another installation is still under way"));
    EXPECT_TRUE(model->following_install());
}

// ---- Closing the page ------------------------------------------------------------------------------------------------

// Failed, but for a firmware installation: it is never stopped halfway and goes on by itself.
TEST_F(UpdatesModelTest, AnOperationUnderWayWhenThePageClosesIsAnsweredFailed)
{
    // Five operations that each leave work under way. Firmware installation is the only one whose
    // closing answer is done.
    for (const auto& operation : {Op{Op::Check{}}, Op{Op::RefreshFirmware{}}, Op{Op::InstallFirmware{}},
                                  Op{Op::Rollback{}}, Op{Op::SetSchedule{"Daily"}}}) {
        const std::string key = operations::operation_key(operation);
        SCOPED_TRACE(key);
        // A new environment and a new model per operation, so no worker from the previous
        // iteration is left waiting.
        fake = testing::FakeEnvironment{};
        open();
        request(operation);
        model->sync();
        ASSERT_TRUE(status.get().is_running(key));
        // Destroying the model while the operation runs answers it from the destructor.
        model.reset();
        const OperationStatus answer = std::holds_alternative<Op::InstallFirmware>(operation.value)
                                           ? OperationStatus::done(key, std::string(operations::firmware_goes_on))
                                           : OperationStatus::failed(key, std::string(UpdatesModel::closed_message));
        EXPECT_EQ(status.get(), answer);
        fake.threads.run_all();  // a worker that ends later answers nobody
        EXPECT_EQ(status.get(), answer);
        // The firmware fake outlives the iterations, so an installation started in this one is
        // ended before the next one opens.
        firmware->end_install();
    }
}

// Commands run one after another in the order asked; one still waiting for its turn when the page closes never runs.
TEST_F(UpdatesModelTest, ACommandAskedWhileOneRunsWaitsForItAndNotForAClosedPage)
{
    open();
    request(Op{Op::SetSchedule{"Weekly"}});
    model->sync();
    // The second command arrives while the first one's worker is still waiting to run.
    request(Op{Op::SetMetered{true}});
    model->sync();
    EXPECT_THAT(fake.threads.waiting(), ElementsAre("vorn-update-change")) << "one command at a time";
    // Without a name, runs the first waiting worker, which is the schedule change.
    ASSERT_TRUE(fake.threads.run_next());
    EXPECT_THAT(fake.backend->changes(), ElementsAre("set_update_schedule Weekly"));
    // Taking the first answer is what queues the second command's worker.
    model->sync();
    EXPECT_THAT(fake.threads.waiting(), ElementsAre("vorn-update-change")) << "the second, once the first ended";
    settle();
    EXPECT_EQ(status.get(), done(Op{Op::SetMetered{true}}, "metered-network policy changed"));
    EXPECT_THAT(fake.backend->changes(), ElementsAre("set_update_schedule Weekly", "set_metered_updates true"));

    request(Op{Op::SetSchedule{"Daily"}});
    model->sync();
    request(Op{Op::SetMetered{false}});
    model->sync();
    // The schedule command has a worker queued, and the metered command waits behind it, when the
    // page closes.
    model.reset();  // while the metered command waits for the schedule's
    // The waiting command is answered with the closing message, since the page will never start
    // it.
    EXPECT_EQ(status.get(), failed(Op{Op::SetMetered{false}}, std::string(UpdatesModel::closed_message)));
    fake.threads.run_all();
    EXPECT_THAT(fake.backend->changes(),
                ElementsAre("set_update_schedule Weekly", "set_metered_updates true", "set_update_schedule Daily"))
        << "the command that had started runs to its end; the waiting one never runs";
}

TEST_F(UpdatesModelTest, AnAnswerForAnOperationNoLongerRunningIsDropped)
{
    open();
    request(Op{Op::SetMetered{true}});
    model->sync();
    (void)status.publish(OperationStatus::failed(operations::operation_key(Op{Op::SetMetered{true}}), "timed out"));
    fake.threads.run_all();
    model->sync();
    // The worker's later answer does not overwrite a status that is no longer running.
    EXPECT_EQ(status.get().message, "timed out");
    // The page still shows the change the worker made, since the system did take it.
    EXPECT_EQ(model->metered_allowed(), true);  // the change itself is still shown
}

}  // namespace
}  // namespace settings::panes::updates
