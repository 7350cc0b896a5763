/*
 * Tests for the Power page model, run against a fake machine, a settings store held in memory and
 * workers that the test starts by hand. The fixture builds a page from the FakeMachine environment
 * and, by default, hands it the application's request and status cells. `settle()` then runs every
 * waiting worker and syncs until none is left. `request()` plays the runner's handover, and
 * `shown()` reads whichever document the page writes. Each test checks what the page answers (the
 * status cell), what it saved (`stored`, `saves`), what its document shows and what the next page
 * of the process starts from (`last`).
 */
#include "panes/power/power_model.hpp"

#include "panes/power/power_cards.hpp"
#include "panes/power/testing/fake_machine.hpp"

#include "operations/testing/page_cells.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "prefs/settings_file.hpp"
#include "system_ops/testing/fake_battery.hpp"
#include "system_ops/testing/fake_dispatcher.hpp"
#include "system_ops/testing/fake_power.hpp"
#include "test_support/temp_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace settings::panes::power {
namespace {

using operations::OperationStatus;
using operations::testing::done;
using operations::testing::failed;
using page_workers::testing::ManualThreads;
using system_ops::testing::FakeBattery;
using system_ops::testing::FakePower;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Op = PowerOperation;

// Worker names from the header's list; `run_next` and `drop_next` take these names to run or drop
// a single reader while the other still waits.
constexpr std::string_view profiles_worker = "vorn-profiles";
constexpr std::string_view battery_worker = "vorn-battery";

// The page with fake backends, a settings file in memory and workers the test runs by hand.
class PowerModelTest : public ::testing::Test, protected FakeMachine {
protected:
    // The page; with the application's cells unless `cells` is false.
    PowerModel& open(bool cells = true)
    {
        // Each call builds a whole new page, so its constructor loads the preferences and queues
        // both readers again on `threads`.
        model = std::make_unique<PowerModel>(environment());
        if (cells) {
            model->share_operation_requests(requests);
            model->share_operation_status(status);
        }
        // This first pass writes the document before any worker has run, so it shows only what
        // LastReadings or the preferences already hold.
        model->sync(doc);
        return *model;
    }

    // Every waiting worker runs, then the page takes the results, until no worker waits (a change of the settings
    // file is saved one at a time, each on a worker).
    void settle()
    {
        // A do-while runs at least once, and a sync can start a new worker (a save, or a change
        // waiting for a reading), so the loop stops only when nothing waits.
        do {
            threads.run_all();
            model->sync(doc);
        } while (!threads.waiting().empty());
    }

    // The runner hands the operation over: Running under its key, the request in the cell; the page syncs.
    void request(const Op& operation)
    {
        // `hand_over` publishes Running under the operation's key and puts the request in the
        // cell; the sync that follows is what takes it into the page's document.
        operations::testing::hand_over(requests, status, operation);
        model->sync(doc);
    }

    // The document the page works on.
    [[nodiscard]] std::optional<std::string> shown(std::string_view key) const
    {
        // While the page shares the request cell it works on its own document, so reading the
        // toolkit document `doc` would miss its values.
        return page_doc::doc_text(model->shares_requests() ? model->document() : doc, key);
    }

    // The cells that `open()` shares with the page; `request()` writes to them and the tests read
    // the page's answer from `status`.
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
    page_doc::Document doc;
    // Held by pointer so a test can close the page with `reset()` and open another over the same
    // fake machine.
    std::unique_ptr<PowerModel> model;
};

// Each row runs on a fresh page over the default preferences, default profiles and the fake laptop
// battery. It checks the whole final status and that exactly the row's `saved` change reached both
// the store and the page. The "already" rows follow from those defaults: blank 10 minutes, Power
// Saver suspend 10 minutes, power key Suspend, automatic suspend on, Balanced active and a 100%
// cap.
TEST_F(PowerModelTest, EveryRequestEndsWithItsSentence)
{
    using P = prefs::PowerPrefs;
    const struct Row {
        Op operation;
        bool ok;
        std::string_view sentence;
        // The default leaves the expected preferences untouched, for rows that answer "already" or
        // fail and so must save nothing.
        std::function<void(P&)> saved = [](P&) {};
    } rows[] = {
        {{Op::SetAutoSuspend{false}},
         true,
         "Automatic suspend preference saved.",
         [](P& p) { p.auto_suspend = false; }},
        {{Op::SetAutoSuspend{true}}, true, "Automatic suspend is already on."},
        {{Op::SetBlankTimeout{"Never"}}, true, "Screen blank timeout saved.", [](P& p) { p.blank_minutes = 0; }},
        {{Op::SetBlankTimeout{"10 minutes"}}, true, "Screen blank timeout is already set to 10 minutes."},
        {{Op::SetBlankTimeout{"2 minutes"}}, false, "unsupported screen blank timeout"},
        {{Op::SetLockTimeout{"1 minute"}}, true, "Automatic lock timeout saved.", [](P& p) { p.lock_minutes = 1; }},
        {{Op::SetLockTimeout{"1 hour"}}, false, "unsupported automatic lock timeout"},
        {{Op::SetSuspendTimeout{"default", "1 hour"}},
         true,
         "Suspend timeout saved.",
         [](P& p) { p.suspend_minutes = 60; }},
        {{Op::SetSuspendTimeout{"saver", "10 minutes"}},
         true,
         "Power Saver suspend timeout is already set to 10 minutes."},
        {{Op::SetSuspendTimeout{"balanced", "45 minutes"}},
         true,
         "Balanced suspend timeout saved.",
         [](P& p) { p.balanced_suspend_minutes = 45; }},
        {{Op::SetSuspendTimeout{"performance", "Never"}},
         true,
         "Performance suspend timeout saved.",
         [](P& p) { p.performance_suspend_minutes = 0; }},
        {{Op::SetSuspendTimeout{"balanced", "2 hours"}}, false, "unsupported suspend timeout"},
        {{Op::SetSuspendTimeout{"turbo", "5 minutes"}}, false, "unsupported power profile timeout"},
        {{Op::SetLidAction{"Lock screen"}},
         true,
         "Lid-close action saved.",
         [](P& p) { p.lid_close_action = PowerAction::Lock; }},
        {{Op::SetPowerKeyAction{"Suspend"}}, true, "Power-key action is already set to Suspend."},
        {{Op::SetCriticalAction{"Do nothing"}},
         true,
         "Critical-battery action saved.",
         [](P& p) { p.critical_action = PowerAction::Ignore; }},
        {{Op::SetCriticalAction{"Hibernate"}}, false, "unsupported power action"},
        {{Op::SetProfile{"Performance"}}, true, "Performance is now active."},
        {{Op::SetProfile{"Balanced"}}, true, "Balanced is already active."},
        {{Op::SetProfile{"Turbo"}}, false, "unsupported power profile"},
        {{Op::SetChargeLimit{80}}, true, "hardware confirmed a 80% charge cap"},
        {{Op::SetChargeLimit{100}}, true, "The charge cap is already 100%."},
        {{Op::SetChargeLimit{85}}, false, "battery charge-cap control is unavailable on this device"},
    };
    // All the fake state is reset at the top of each row, so no row depends on what an earlier row
    // saved or changed.
    for (const auto& row : rows) {
        const std::string key = operations::operation_key(row.operation);
        stored = {};
        power->set_state({});
        battery->set_state(fake_laptop());
        open();
        settle();
        request(row.operation);
        settle();
        // `done` and `failed` compare the whole status, operation included, so a right sentence
        // under another key still fails the check.
        EXPECT_EQ(status.get(), row.ok ? done(row.operation, row.sentence) : failed(row.operation, row.sentence))
            << key;
        prefs::PowerPrefs expected;
        row.saved(expected);
        // Checked twice because the store and what the page holds in force could disagree if a
        // save were only half answered.
        EXPECT_EQ(stored, expected) << key;
        EXPECT_EQ(model->prefs(), expected) << key;
        // Closing the page here runs its destructor before the next row opens a new one.
        model.reset();
    }
}

// A profile change and a cap change each run on a worker. The request stays Running until
// `settle()` lets that worker answer, and the answer then reaches the battery reading, the
// document and the process's last readings.
TEST_F(PowerModelTest, AProfileAndACapChangeTheMachineAndThePage)
{
    open();
    settle();
    request(Op{Op::SetProfile{"Power Saver"}});
    EXPECT_TRUE(model->changing_profile());
    // Only the queued worker can finish this request, and nothing has run it yet.
    EXPECT_EQ(status.get().state, OperationStatus::State::Running) << "answered when the daemon has answered";
    settle();
    EXPECT_EQ(power->state().active, PowerProfile::PowerSaver);
    EXPECT_EQ(model->active_profile(), PowerProfile::PowerSaver);
    EXPECT_EQ(model->profile_notice(), "Power Saver is now active.");

    request(Op{Op::SetChargeLimit{80}});
    settle();
    EXPECT_EQ(status.get(), done(Op{Op::SetChargeLimit{80}}, "hardware confirmed a 80% charge cap"));
    EXPECT_EQ(model->charge_cap_notice(), "Hardware confirmed a 80% charge cap.");
    ASSERT_TRUE(model->battery().has_value());
    EXPECT_TRUE(model->battery()->battery.charge_limited);
    EXPECT_EQ(model->battery()->battery.charge_limit_percent, 80U);
    EXPECT_EQ(model->battery()->capability->current_percent, 80U);
    // The control shows the value read back from the hardware, in its "N%" form.
    EXPECT_EQ(shown(charge_limit_key), "80%");

    // The next page of this process starts from what this one left.
    EXPECT_EQ(last->profiles()->active, PowerProfile::PowerSaver);
    // `last` is shared through the environment, so these values are what the next page would show
    // before its own reading.
    EXPECT_EQ(last->battery()->capability->current_percent, 80U);
}

// A profile missing from the available list is refused on the UI thread: no worker starts, the
// fake daemon gets no call and the document returns to the profile in force. A daemon that refuses
// goes through a worker, and the document returns to Balanced as well.
TEST_F(PowerModelTest, AProfileTheMachineLacksIsRefusedAndTheChoiceReturns)
{
    power->set_state({.available = {PowerProfile::Balanced, PowerProfile::Performance}});
    open();
    settle();
    request(Op{Op::SetProfile{"Power Saver"}});
    EXPECT_EQ(status.get(),
              failed(Op{Op::SetProfile{"Power Saver"}}, "Power profile is not supported by this device."));
    EXPECT_EQ(model->profile_notice(), "Power Saver is not supported by this device.");
    EXPECT_EQ(shown(profile_key), "Balanced");
    EXPECT_THAT(power->state().profiles_set, IsEmpty());
    EXPECT_THAT(threads.waiting(), IsEmpty());

    // A daemon that refuses: the choice returns too, with its reason.
    power->set_state({.available = {PowerProfile::PowerSaver, PowerProfile::Balanced, PowerProfile::Performance}});
    model.reset();
    open();
    settle();
    // The failure is set after the reading, so the page sees a working daemon and offers
    // Performance, and the refusal only comes from the change itself.
    power->set_state({.failure = "Not allowed to change the profile"});
    request(Op{Op::SetProfile{"Performance"}});
    settle();
    EXPECT_EQ(status.get(), failed(Op{Op::SetProfile{"Performance"}},
                                   "Could not change the power profile: Not allowed to change the profile"));
    EXPECT_EQ(shown(profile_key), "Balanced");
    EXPECT_EQ(model->active_profile(), PowerProfile::Balanced);
}

// `profile_state` is checked directly: it merges the two daemon answers, the active profile and
// the available list, into one state and one sentence.
TEST_F(PowerModelTest, TheProfileStateFromTheDaemonsAnswers)
{
    using system_ops::Result;
    const auto state = profile_state(PowerProfile::PowerSaver,
                                     std::vector<PowerProfile>{PowerProfile::Balanced, PowerProfile::Performance});
    // The active profile is put at the front of the list: PowerSaver comes before Balanced and
    // Performance.
    EXPECT_EQ(state.available,
              (std::vector<PowerProfile>{PowerProfile::PowerSaver, PowerProfile::Balanced, PowerProfile::Performance}))
        << "an active profile the list lacks is still offered";
    EXPECT_EQ(state.unavailable, std::nullopt);

    const auto unread = profile_state(Result<PowerProfile>(std::unexpected("boom")),
                                      std::vector<PowerProfile>{PowerProfile::Performance});
    // With the active profile unread, it falls back to the first available profile, and
    // `active_known` stays false so the page does not treat it as confirmed.
    EXPECT_EQ(unread.active, PowerProfile::Performance);
    EXPECT_FALSE(unread.active_known);
    EXPECT_EQ(unread.unavailable, "Power-profile service is unavailable: boom.");

    const auto none = profile_state(Result<PowerProfile>(std::unexpected("boom")),
                                    Result<std::vector<PowerProfile>>(std::unexpected("bang")));
    // With neither answer there is nothing to fall back on, so the profile is Balanced and the
    // list is empty.
    EXPECT_EQ(none.active, PowerProfile::Balanced);
    EXPECT_THAT(none.available, IsEmpty());
    EXPECT_EQ(none.unavailable, "Power-profile service is unavailable: boom; capabilities: bang.");

    // The same failure of both calls is said for each.
    const auto twice = profile_state(Result<PowerProfile>(std::unexpected("boom")),
                                     Result<std::vector<PowerProfile>>(std::unexpected("boom")));
    // Both errors are kept even when the text is the same, joined by "; capabilities: ".
    EXPECT_EQ(twice.unavailable, "Power-profile service is unavailable: boom; capabilities: boom.");

    // A missing daemon is said in the same sentence, in the service's own words: without a system bus both calls fail
    // with GLib's message (the backend has taken GLib's wrapping off).
    const std::string no_bus = "Could not connect: No such file or directory";
    const auto missing = profile_state(Result<PowerProfile>(std::unexpected(no_bus)),
                                       Result<std::vector<PowerProfile>>(std::unexpected(no_bus)));
    EXPECT_EQ(missing.unavailable,
              "Power-profile service is unavailable: Could not connect: No such file or directory; capabilities: Could "
              "not connect: No such file or directory.");

    // A traceback, with its escapes and controls, gives one clean line for each call.
    const std::string traceback =
        "Traceback (most recent call last):\n  File \"powerprofilesctl\"\r\n\x1b[31mServiceUnknown\x1b[0m\u202e\n";
    const auto python = profile_state(Result<PowerProfile>(std::unexpected(traceback)),
                                      Result<std::vector<PowerProfile>>(std::unexpected(traceback)));
    // The expected text shows line breaks turned into spaces and the escape sequences and control
    // characters dropped, giving one line for each error.
    EXPECT_EQ(python.unavailable,
              "Power-profile service is unavailable: Traceback (most recent call last):   File "
              "\"powerprofilesctl\" ServiceUnknown; capabilities: Traceback (most recent call last):   File "
              "\"powerprofilesctl\" ServiceUnknown.");
}

// Sharing only the status cell, the page works on the toolkit document. It carries out only the
// change that equals the running operation's key, value included, and with nothing running it
// writes what is in force back over every other edit.
TEST_F(PowerModelTest, WithTheStatusCellOnlyTheRunningOperationIsCarriedOut)
{
    model = std::make_unique<PowerModel>(environment());
    model->share_operation_status(status);  // the toolkit's document, the application's status
    settle();
    const Op blank{Op::SetBlankTimeout{"5 minutes"}};
    (void)status.publish(OperationStatus::running(operations::operation_key(blank)));
    // Three edits in one pass; only the blank timeout matches the Running key, so lock and Power
    // Saver suspend keep their defaults of 5 and 10.
    doc.put_str(blank_key, "5 minutes");
    doc.put_str(lock_key, "Never");
    doc.put_str(saver_suspend_key, "1 hour");
    settle();
    EXPECT_EQ(status.get(), done(blank, "Screen blank timeout saved."));
    EXPECT_EQ(stored.blank_minutes, 5U);
    EXPECT_EQ(stored.lock_minutes, 5U) << "not the running operation";
    EXPECT_EQ(stored.saver_suspend_minutes, 10U);

    // The same kind and key with another value is another operation.
    const Op saver{Op::SetSuspendTimeout{"saver", "45 minutes"}};
    (void)status.publish(OperationStatus::running(operations::operation_key(saver)));
    // The document still holds "1 hour" for the Power Saver suspend control, which is not the
    // running "45 minutes", so nothing is saved and the status stays Running.
    model->sync(doc);
    EXPECT_EQ(stored.saver_suspend_minutes, 10U);
    EXPECT_EQ(status.get().state, OperationStatus::State::Running);

    // With no operation running, the document shows what is in force again.
    (void)status.publish(OperationStatus::idle());
    // Idle status makes the page overwrite its document with what is in force, which drops the
    // unsaved lock and Power Saver edits.
    model->sync(doc);
    EXPECT_EQ(page_doc::doc_text(doc, lock_key), "5 minutes");
    EXPECT_EQ(page_doc::doc_text(doc, saver_suspend_key), "10 minutes");
    EXPECT_EQ(page_doc::doc_text(doc, blank_key), "5 minutes");
    // Only the blank timeout reached the store, once.
    EXPECT_EQ(saves, 1);
}

// Without cells, every edit of the document is carried out. Opening with a stored value the page
// only shows (7 minutes is written as "10 minutes") counts as no change and saves nothing.
TEST_F(PowerModelTest, WithoutCellsEveryChangeOfTheDocumentIsCarriedOut)
{
    stored.blank_minutes = 7;  // no label names it
    open(false);
    settle();
    EXPECT_EQ(page_doc::doc_text(doc, blank_key), "10 minutes");
    EXPECT_EQ(page_doc::doc_text(doc, profile_key), "Balanced");
    EXPECT_EQ(page_doc::doc_text(doc, charge_limit_key), "100%");
    EXPECT_EQ(saves, 0) << "showing a stored value is no change";

    doc.put_str(blank_key, "Never");
    doc.put_str(suspend_key, "1 hour");
    doc.put_bool(auto_suspend_key, false);
    doc.put_str(critical_key, "Lock screen");
    // Four edits in one sync are saved one at a time, each on its own worker, which is why
    // `settle()` loops.
    settle();
    EXPECT_EQ(stored.blank_minutes, 0U);
    EXPECT_EQ(stored.suspend_minutes, 60U);
    EXPECT_FALSE(stored.auto_suspend);
    EXPECT_EQ(stored.critical_action, PowerAction::Lock);

    // The cap needs its "%" and a percentage the hardware offers.
    doc.put_str(charge_limit_key, "80");
    // "80" lacks its "%" and 85% is not offered by the fake laptop, so neither starts a worker;
    // only "80%" queues the cap worker.
    model->sync(doc);
    doc.put_str(charge_limit_key, "85%");
    model->sync(doc);
    EXPECT_THAT(threads.waiting(), IsEmpty());
    doc.put_str(charge_limit_key, "80%");
    model->sync(doc);
    EXPECT_THAT(threads.waiting(), ElementsAre("vorn-charge-cap"));
    settle();
    EXPECT_EQ(battery->charge_capability()->current_percent, 80U);
}

// A save that failed answers the store's own error, made safe, and says it below the control whose change it was.
TEST_F(PowerModelTest, AFailedSaveSaysTheStoresOwnErrorOnOneLine)
{
    const struct {
        Op operation;
        std::string_view key;
    } changes[] = {
        {{Op::SetAutoSuspend{false}}, auto_suspend_key},
        {{Op::SetBlankTimeout{"Never"}}, blank_key},
        {{Op::SetSuspendTimeout{"saver", "1 hour"}}, saver_suspend_key},
        {{Op::SetCriticalAction{"Do nothing"}}, critical_key},
    };
    const std::pair<std::string, std::string> errors[] = {
        {"could not lock /home/u/.config/vorn/settings.json.lock: Permission denied",
         "could not lock /home/u/.config/vorn/settings.json.lock: Permission denied"},
        {"could not write /home/\x1b[2Ju/settings.json:\n\x1b[31mNo space left\x1b[0m\u202e on device\n",
         "could not write /home/u/settings.json: No space left on device"},
    };
    // Each pair holds the error as the store raises it and the text the page must show for it.
    for (const auto& [raw, shown_error] : errors) {
        for (const auto& change : changes) {
            SCOPED_TRACE(operations::operation_key(change.operation) + " " + shown_error);
            save_failure = raw;
            model.reset();
            open();
            settle();
            const std::optional<std::string> before = shown(change.key);
            request(change.operation);
            settle();
            const std::string sentence = "Power preference was not saved: " + shown_error;
            EXPECT_EQ(status.get(), failed(change.operation, sentence));
            EXPECT_EQ(model->not_saved(), (page_workers::NotSaved{std::string(change.key), sentence}));
            // Only a control that had a value before the request can be checked for showing it
            // again.
            if (before) {
                EXPECT_EQ(shown(change.key), before) << "the control shows what is in force";
            }
        }
    }
}

// A failing save keeps the choice on screen while its worker runs, then puts back the value in
// force and says why below the control. Later syncs do not retry it. Under cells the request fails
// with the same sentence, and the next successful save clears the notice.
TEST_F(PowerModelTest, ASettingThatCannotBeSavedStaysAsItWas)
{
    save_failure = "disk full";
    open(false);
    settle();
    doc.put_str(lock_key, "Never");
    model->sync(doc);
    // Saved on a worker: the page waits for it, showing the choice meanwhile.
    EXPECT_TRUE(model->saving_prefs());
    EXPECT_EQ(model->saving(), lock_key);
    // `saving()` names the control by its document key while the "vorn-power-save" worker waits.
    EXPECT_THAT(threads.waiting(), ElementsAre("vorn-power-save"));
    EXPECT_EQ(page_doc::doc_text(doc, lock_key), "Never");
    settle();
    EXPECT_EQ(model->prefs().lock_minutes, 5U);
    // The failed save puts the document back to the lock value in force, 5 minutes.
    EXPECT_EQ(page_doc::doc_text(doc, lock_key), "5 minutes");
    EXPECT_EQ(model->saving(), std::nullopt);
    EXPECT_EQ(model->not_saved(),
              (page_workers::NotSaved{std::string(lock_key), "Power preference was not saved: disk full"}));
    // A further sync sees a document equal to what is in force, so it starts no second save.
    model->sync(doc);
    EXPECT_EQ(model->prefs().lock_minutes, 5U);

    model.reset();
    open();
    settle();
    const Op lid{Op::SetLidAction{"Do nothing"}};
    request(lid);
    EXPECT_EQ(status.get().state, OperationStatus::State::Running) << "answered when the save has ended";
    settle();
    EXPECT_EQ(status.get(), failed(lid, "Power preference was not saved: disk full"));
    EXPECT_EQ(shown(lid_key), "Suspend");
    EXPECT_EQ(model->prefs().lid_close_action, PowerAction::Suspend);
    EXPECT_EQ(model->not_saved(),
              (page_workers::NotSaved{std::string(lid_key), "Power preference was not saved: disk full"}));

    // With no failure set, the next save succeeds, and that success is what clears `not_saved`.
    save_failure.reset();
    const Op lock{Op::SetLidAction{"Lock screen"}};
    request(lock);
    settle();
    EXPECT_EQ(status.get(), done(lock, "Lid-close action saved."));
    EXPECT_EQ(model->not_saved(), std::nullopt);
}

// A cap the hardware refuses is shown as a notice and the control returns to 100%. Repeated syncs
// start no new write, because the document now equals what is in force. Sent as a request, the
// same refusal fails the operation.
TEST_F(PowerModelTest, AChargeCapTheHardwareRefusesIsNotTriedAgain)
{
    auto refusing = fake_laptop();
    refusing.change_failure = "could not write charge_control_end_threshold: Permission denied";
    battery->set_state(refusing);
    open(false);
    settle();
    doc.put_str(charge_limit_key, "80%");
    model->sync(doc);
    EXPECT_TRUE(model->changing_charge_cap());
    settle();
    EXPECT_EQ(model->charge_cap_notice(),
              "Charge cap was not applied: could not write charge_control_end_threshold: Permission denied");
    EXPECT_EQ(page_doc::doc_text(doc, charge_limit_key), "100%");
    model->sync(doc);
    model->sync(doc);
    EXPECT_THAT(threads.waiting(), IsEmpty()) << "the privileged write is not retried by itself";

    model.reset();
    open();
    settle();
    const Op cap{Op::SetChargeLimit{60}};
    request(cap);
    settle();
    EXPECT_EQ(
        status.get(),
        failed(cap, "Charge cap was not applied: could not write charge_control_end_threshold: Permission denied"));
    EXPECT_EQ(shown(charge_limit_key), "100%");
}

// A profile request taken before the profiles reading stays Running. Once that reader alone has
// run, the next sync starts the change. A timeout request needs no reading and goes straight to
// its save worker.
TEST_F(PowerModelTest, RequestsWaitForTheReadingTheirAnswerNeeds)
{
    open();
    const Op performance{Op::SetProfile{"Performance"}};
    request(performance);
    EXPECT_EQ(status.get().state, OperationStatus::State::Running);
    ASSERT_TRUE(threads.run_next(profiles_worker));
    model->sync(doc);
    EXPECT_TRUE(model->changing_profile());
    EXPECT_EQ(status.get().state, OperationStatus::State::Running);
    settle();
    EXPECT_EQ(status.get(), done(performance, "Performance is now active."));

    // Timeouts need no reading, only their save on a worker.
    model.reset();
    // Starts over with no waiting workers, so only the new page's workers are listed.
    threads = ManualThreads();
    open();
    const Op blank{Op::SetBlankTimeout{"1 minute"}};
    request(blank);
    EXPECT_THAT(threads.waiting(), ::testing::Contains("vorn-power-save"));
    ASSERT_TRUE(threads.run_next("vorn-power-save"));
    model->sync(doc);
    EXPECT_EQ(status.get(), done(blank, "Screen blank timeout saved."));
}

// The first page has no last readings and shows a lone "Loading…" card. A second page opens on the
// first page's battery reading, 64%, before its own arrives. The fake's empty battery state then
// turns the first card into "Power source".
TEST_F(PowerModelTest, ThePageShowsTheLastKnownStateAtOnce)
{
    open();
    EXPECT_FALSE(model->battery().has_value());
    const auto first = power_cards(*model);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), (Card{.title = "", .items = {CaptionItem{"Loading\u2026"}}}));
    settle();
    model.reset();

    // The reset state only matters once the new page's own reader runs.
    battery->set_state(FakeBattery::State{});  // what the next reading will say does not matter yet
    threads = ManualThreads();
    open();
    EXPECT_FALSE(model->battery_read());
    ASSERT_TRUE(model->battery().has_value());
    EXPECT_EQ(model->battery()->battery.percent, 64U);
    EXPECT_EQ(power_cards(*model).front().title, "Battery");
    settle();
    EXPECT_EQ(power_cards(*model).front().title, "Power source");
}

// Closing the page while a profile change waits fails the request with `page_closed_text`. The
// change's worker still runs afterwards and changes the fake daemon, but its answer reaches no
// model.
TEST_F(PowerModelTest, ClosingThePageFailsTheRequestItStillWaitsFor)
{
    open();
    settle();
    const Op performance{Op::SetProfile{"Performance"}};
    request(performance);
    EXPECT_TRUE(model->changing_profile());
    model.reset();
    EXPECT_EQ(status.get(), failed(performance, "The Power page closed before the change was confirmed."));
    threads.run_all();  // the change still runs; its answer reaches nobody
    EXPECT_EQ(power->state().active, PowerProfile::Performance);
}

// A reader dropped without an answer counts as read, with a sentence. A profile request then
// fails, because the profile in force is unknown. A worker that cannot start is reported at once,
// and the profile card says the service is unavailable.
TEST_F(PowerModelTest, ReadersThatEndWithoutAWordOrNeverStart)
{
    open();
    ASSERT_TRUE(threads.drop_next(profiles_worker));
    ASSERT_TRUE(threads.drop_next(battery_worker));
    model->sync(doc);
    EXPECT_TRUE(model->profiles_read());
    EXPECT_EQ(model->profile_notice(), "Power-profile service is unavailable: the reading ended without a result.");
    const Op profile{Op::SetProfile{"Balanced"}};
    request(profile);
    EXPECT_EQ(status.get(),
              failed(profile, "Power-profile service is unavailable: the reading ended without a result."))
        << "what is in force is not known";

    model.reset();
    // From here every thread start is refused with this error.
    threads.refuse_with = "Resource temporarily unavailable";
    open();
    EXPECT_EQ(model->profile_notice(),
              "Power-profile service is unavailable: could not start a worker: Resource temporarily unavailable.");
    const auto cards = power_cards(*model);
    ASSERT_GE(cards.size(), 2U);
    EXPECT_THAT(cards[1].items[0],
                ::testing::VariantWith<ValueItem>(ValueItem{"Profile", "Power-profile service unavailable"}));
}

// Uses the real settings file under a temporary config home, with the environment's default load
// and save functions. Turning automatic suspend off must write only that key of the "power"
// section and keep the blank timeout of 30 already stored.
TEST(PowerSettingsFile, TurningSuspendWhenIdleOffLandsInThePowerSection)
{
    const test_support::ConfigHome home("vorn-power");
    prefs::SettingsFile before;
    before.power.blank_minutes = 30;
    ASSERT_TRUE(prefs::save_settings_file(before));

    ManualThreads threads;
    PowerModel model({.backends = {.profiles = std::make_shared<FakePower>(),
                                   .dispatcher = std::make_shared<system_ops::testing::FakeDispatcher>(),
                                   .battery = std::make_shared<FakeBattery>(),
                                   .history = [] { return std::vector<std::uint32_t>{}; }},
                      .start_thread = threads.starter(),
                      .last_readings = std::make_shared<LastReadings>()});
    page_doc::Document doc;
    // The first sync shows the stored blank timeout of 30 minutes, which proves the file was read.
    model.sync(doc);
    EXPECT_EQ(page_doc::doc_bool(doc, auto_suspend_key), true);
    EXPECT_EQ(page_doc::doc_text(doc, blank_key), "30 minutes");
    doc.put_bool(auto_suspend_key, false);
    model.sync(doc);
    // The save runs on the worker started by the sync above; the next sync takes its answer.
    threads.run_all();
    model.sync(doc);

    const auto after = prefs::load_settings_file();
    EXPECT_FALSE(after.power.auto_suspend);
    EXPECT_EQ(after.power.blank_minutes, 30U);
    const std::string text = test_support::read_file(home.path() / "vorn" / "settings.json");
    EXPECT_NE(text.find("\"auto_suspend\": false"), std::string::npos) << text;
}

}  // namespace
}  // namespace settings::panes::power
