/*
 * Exercises DisplayModel, which turns edits in a page document and device-local operations into
 * staged layouts, display transactions, brightness writes and saved display preferences, and
 * answers each operation with an Outcome. Runner plays the application: it feeds every sync the
 * key of the operation it has open and, on the first sync only, the operation itself, then sorts
 * the outcomes into those that answer it and those that answer nothing it has open. The fixture
 * builds a World backend, a fake display hardware snapshot handed to hw::ScopedDisplayHardware,
 * and a fake compositor that is stepped by hand and reads the world's clock, so transaction
 * deadlines move only with world_.advance. Models made without workers get their brightness probe
 * answer set up front; models with workers are polled with sync_until until their threads report.
 */
#include "panes/display/display_model.hpp"
#include "panes/display/testing/display_world.hpp"

#include "actions/payloads/codec.hpp"
#include "config_sections/testing/fake_display_hardware.hpp"
#include "display_service/testing/fake_compositor.hpp"
#include "safe_write/file_lock.hpp"
#include "page_workers/testing/environment.hpp"
#include "page_workers/testing/joined_workers.hpp"
#include "test_buses/patience.hpp"
#include "user_dirs/user_dirs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace settings::panes::display {
namespace {

namespace hw = config_sections::hardware;
using actions::DisplayOperation;
using config_sections::testing::FakeDisplayHardware;
using Op = DisplayOperation;
using display_service::testing::FakeCompositor;
using namespace testing;

// The application's side: runs one operation at a time like the device-local runner, and keeps what the page
// publishes for it.
struct Runner {
    // The model under test; the Runner does not own it, so it must outlive the Runner.
    DisplayModel& model;
    // The page document every sync reads and writes; tests read control values back from it.
    page_doc::Document& doc;
    // Key of the operation the runner has open; set before the operation's first sync and reset as
    // soon as an outcome with that key arrives.
    std::optional<std::string> running;
    // Outcomes that answered the open operation, in arrival order; run() reports the newest one.
    std::vector<Outcome> published;
    // Outcomes whose key matched no open operation: empty-key notices such as a restore at the
    // deadline, and answers that came after the runner gave up on their operation.
    std::vector<Outcome> dropped;

    // `taken` is passed only on the sync that starts an operation; later syncs pass nullopt with
    // the same running key, which is how the model tells a new request from one it is already
    // carrying out.
    void sync(std::optional<DisplayOperation> taken = std::nullopt)
    {
        for (auto& outcome : model.sync(doc, {.attached = true, .running_key = running, .taken = std::move(taken)})) {
            // Only the first matching outcome is published, because `running` is reset right after
            // it; a second outcome with the same key in the same batch lands in `dropped`.
            if (running && outcome.key == *running) {
                published.push_back(std::move(outcome));
                running.reset();
            } else {
                dropped.push_back(std::move(outcome));
            }
        }
    }
    // Syncs until `done` holds, giving the worker threads time between syncs (at most test_buses::patience).
    bool sync_until(const std::function<bool()>& done)
    {
        // The predicate is checked before each sync, so a condition that already holds costs no
        // sync at all; the result says whether it held before the patience ran out, polling every
        // 5 ms.
        return test_buses::wait_until(
            [&] {
                if (done()) {
                    return true;
                }
                sync();
                return false;
            },
            test_buses::patience, std::chrono::milliseconds(5));
    }
    // Starts the operation and syncs until it is answered (at most `syncs` times).
    std::optional<Outcome> run(const DisplayOperation& op, int syncs = 5)
    {
        // Set before the first sync so an answer given within that very sync is matched and
        // published.
        running = key_of(op);
        const std::size_t before = published.size();
        // Only this first sync carries the operation; the later ones just let the model finish it.
        sync(op);
        // `syncs` counts the first sync too: with the default 5, one sync with the operation and
        // at most four more without it, stopping early once it is answered.
        for (int i = 1; i < syncs && running; ++i) {
            sync();
        }
        // Nothing published in this run gives nullopt, which is what the Apply and worker tests
        // expect while an answer still waits on the compositor, a lock or a gate.
        if (published.size() == before) {
            return std::nullopt;
        }
        return published.back();
    }
};

class DisplayModelTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so world_ exists before compositor_'s clock lambda
    // copies world_.state; the fake compositor and the hardware start from the same snapshot, and
    // scoped_ is built from hardware_ only after hardware_ is set.
    explicit DisplayModelTest(const DisplayHardwareSnapshot& snapshot = laptop_and_monitor())
        : snapshot_(snapshot),
          hardware_(std::make_shared<FakeDisplayHardware>(snapshot)),
          compositor_(std::make_unique<FakeCompositor>(
              snapshot, side_by_side(),
              FakeCompositor::Options{.clock = [s = world_.state] { return s->unix_ms.load(); }}))
    {}

    // Without workers nothing would ever probe the backlight, so the probe's answer is set here
    // with a 62% level; tests that need the probe on a worker pass true and wait for it.
    DisplayModel make(bool workers = false)
    {
        auto model = DisplayModel::create(world_.backend(), workers);
        if (!workers) {
            model.set_probe_answer(0.62F, true);
        }
        return model;
    }

    // DP-1 at 1280 × 720, staged through its operation.
    static void stage_smaller_mode(Runner& runner)
    {
        // The first sync fills the document from the layout in force, so the operation below is
        // measured against it.
        runner.sync();
        // ASSERT inside a helper only leaves the helper; callers go on even if staging failed.
        ASSERT_TRUE(runner.run({Op::SetModeLabel{"DP-1", k720.label()}}));
        ASSERT_TRUE(runner.model.staged());
    }

    const page_workers::testing::JoinedWorkers joined_;  // goes last: the models' workers are joined
    // Declared before compositor_, whose clock reads world_.state.
    World world_;
    RuntimeFolder runtime_;
    DisplayHardwareSnapshot snapshot_;
    std::shared_ptr<FakeDisplayHardware> hardware_;
    hw::ScopedDisplayHardware scoped_{hardware_};
    std::unique_ptr<FakeCompositor> compositor_;
    // The document shared by tests that use the fixture's own; others build a local one per case.
    page_doc::Document doc_;
};

TEST_F(DisplayModelTest, RowsPutBuiltInPanelsFirstAndTheOthersInByteOrder)
{
    DisplayHardwareSnapshot snapshot;
    // Three outputs given out of order; eDP-1 is the built-in one and has no name, so its row is
    // labelled "Built-in display" and comes first.
    snapshot.outputs = {output("HDMI-A-1", "beamer", false, {k720}), output("DP-2", "Zeta", false, {k720}),
                        output("eDP-1", "", true, {kPanel})};
    const auto rows = output_rows(snapshot);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].label, "Built-in display");
    // Byte order, not case-folded order: 'Z' is 0x5A and 'b' is 0x62, so "Zeta" sorts before
    // "beamer".
    EXPECT_EQ(rows[1].label, "Zeta");  // upper case before lower case
    EXPECT_EQ(rows[2].label, "beamer");
    // Control ids are "display.output.<output>.<field>", the form every document key in these
    // tests uses.
    EXPECT_EQ(output_control_id("DP-2", "mode"), "display.output.DP-2.mode");
}

TEST_F(DisplayModelTest, StagingTable)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::variant<bool, std::string>>> writes;
        std::function<void(const DisplayConfig&)> check;  // none: nothing is staged
    };
    // Each case gives the control writes to make against the default two-output layout and either
    // a check of the staged config or null when nothing may be staged.
    const Case cases[] = {
        {"nothing differs", {}, nullptr},
        {"left of the panel",
         {{"display.output.DP-1.position", std::string("Left of Built-in display")}},
         [](const DisplayConfig& c) {
             EXPECT_EQ(c.outputs.at("DP-1").x, -2560);
             EXPECT_EQ(c.outputs.at("DP-1").y, 0);
         }},
        {"below the panel",
         {{"display.output.DP-1.position", std::string("Below of Built-in display")}},
         [](const DisplayConfig& c) {
             EXPECT_EQ(c.outputs.at("DP-1").x, 0);
             EXPECT_EQ(c.outputs.at("DP-1").y, 1440);
         }},
        {"above the monitor",
         {{"display.output.eDP-1.position", std::string("Above of DELL U2720Q")}},
         [](const DisplayConfig& c) { EXPECT_EQ(c.outputs.at("eDP-1").y, -1440); }},
        {"a position relative to itself is ignored",
         {{"display.output.DP-1.position", std::string("Left of DELL U2720Q")}},
         nullptr},
        {"mirroring picks the largest shared size, each at its fastest rate",
         {{"display.output.DP-1.mirror", std::string("Mirror Built-in display")}},
         [](const DisplayConfig& c) {
             EXPECT_EQ(c.outputs.at("DP-1").mirror, "eDP-1");
             EXPECT_EQ(c.outputs.at("DP-1").mode, k1080at144);
             EXPECT_EQ(c.outputs.at("eDP-1").mode, k1080at60);
         }},
        {"a mirror of itself is ignored", {{"display.output.DP-1.mirror", std::string("Mirror DELL U2720Q")}}, nullptr},
        {"turning the primary off moves primary to the first remaining output",
         {{"display.output.eDP-1.enabled", false}},
         [](const DisplayConfig& c) {
             EXPECT_FALSE(c.outputs.at("eDP-1").enabled);
             EXPECT_FALSE(c.outputs.at("eDP-1").primary);
             EXPECT_TRUE(c.outputs.at("DP-1").primary);
         }},
        {"a new primary takes it from the other",
         {{"display.output.DP-1.primary", true}},
         [](const DisplayConfig& c) {
             EXPECT_TRUE(c.outputs.at("DP-1").primary);
             EXPECT_FALSE(c.outputs.at("eDP-1").primary);
         }},
        {"a mode by its label",
         {{"display.output.DP-1.mode", k720.label()}},
         [](const DisplayConfig& c) { EXPECT_EQ(c.outputs.at("DP-1").mode, k720); }},
        {"an unknown mode, scale or rotation text changes nothing",
         {{"display.output.DP-1.mode", std::string("640 × 480")},
          {"display.output.DP-1.scale", std::string("130%")},
          {"display.output.DP-1.transform", std::string("Sideways")}},
         nullptr},
        {"HDR on an output without support is not read", {{"display.output.DP-1.hdr", true}}, nullptr},
    };
    // Every case gets a fresh model and document, so no staged layout or write carries over from
    // an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = make();
        page_doc::Document doc;
        (void)model.sync(doc, {});
        ASSERT_FALSE(model.staged());
        for (const auto& [key, value] : c.writes) {
            // The variant picks the document call: bool values go through put_bool, text through
            // put_str.
            if (std::holds_alternative<bool>(value)) {
                doc.put_bool(key, std::get<bool>(value));
            } else {
                doc.put_str(key, std::get<std::string>(value));
            }
        }
        // This second sync is where the model reads the writes and stages, or refuses to stage, a
        // layout.
        const auto outcomes = model.sync(doc, {});
        if (!c.check) {
            EXPECT_FALSE(model.staged());
        } else {
            ASSERT_TRUE(model.staged());
            c.check(*model.staged());
        }
        // Staging from control edits alone produces outcomes with empty keys; an outcome carrying
        // a key would be a wrongly answered operation.
        for (const auto& o : outcomes) {
            EXPECT_TRUE(o.key.empty()) << "a control change answers no operation: " << o.sentence;
        }
    }
}

TEST_F(DisplayModelTest, EveryOperationEndsAlsoWhenNothingChanges)
{
    // kWide is the mode DP-1 already runs, so asking for it stages nothing.
    const auto mode_label = kWide.label();
    // The sentences give the starting state: brightness 62%, Night Light off, warmth Warm · 3700
    // K, scale 100%, automatic brightness off, no staged layout and no transaction.
    const struct {
        DisplayOperation op;
        bool failed;
        std::string sentence;
    } cases[] = {
        {{Op::SetBrightness{0.62}}, false, "Brightness is already 62%."},
        {{Op::SetNightLight{false}}, false, "Night Light is already off."},
        {{Op::SetNightLight{true}}, false, "Night Light turned on."},
        {{Op::SetNightLightTemperature{"Warm \u00B7 3700 K"}}, false, "Night Light warmth is already Warm · 3700 K."},
        {{Op::SetNightLightTemperature{"Subtle \u00B7 4500 K"}}, false, "Night Light warmth set to Subtle · 4500 K."},
        {{Op::SetScale{"100%"}}, false, "Display scale is already 100%."},
        {{Op::SetScale{"150%"}}, false, "Display scale set to 150%."},
        {{Op::SetAutoBrightness{false}}, false, "Automatic brightness is already off."},
        {{Op::SetAutoBrightness{true}}, false, "Automatic brightness enabled."},
        {{Op::SetModeLabel{"DP-1", mode_label}}, false, "No display changes to stage."},
        {{Op::SetPosition{"DP-1", "Automatic"}}, false, "No display changes to stage."},
        {{Op::SetModeLabel{"DP-1", k720.label()}},
         false,
         "Display change staged. Apply it to preview the new configuration."},
        {{Op::SetEnabled{"eDP-1", false}}, false, "Display change staged. Apply it to preview the new configuration."},
        {{Op::Apply{}}, true, "There are no staged display changes to apply."},
        {{Op::Confirm{}}, true, "There is no display transaction to keep."},
        {{Op::Revert{}}, true, "There is no display transaction to revert."},
    };
    // Each case runs on a fresh model, so every operation meets the same starting state and none
    // sees another's effect.
    for (const auto& c : cases) {
        SCOPED_TRACE(key_of(c.op));
        auto model = make();
        page_doc::Document doc;
        Runner runner{model, doc};
        // A sync before the operation lets the model publish its controls first, as the
        // application would.
        runner.sync();
        const auto outcome = runner.run(c.op);
        ASSERT_TRUE(outcome) << "the operation never ended";
        EXPECT_EQ(outcome->failed, c.failed);
        EXPECT_EQ(outcome->sentence, c.sentence);
        // The answer must carry its own operation's key, or the Runner would have dropped it
        // instead of publishing it.
        EXPECT_EQ(outcome->key, key_of(c.op));
    }
}

// Between operations the output controls show the staged layout, not the one in force: a later change adds to it,
// and setting everything back drops it.
TEST_F(DisplayModelTest, AStagedLayoutStaysInTheControlsUntilItIsDropped)
{
    auto model = make();
    Runner runner{model, doc_};
    stage_smaller_mode(runner);
    // Two plain syncs without any operation: the controls must keep the staged mode rather than
    // fall back to the mode in force.
    runner.sync();
    runner.sync();
    EXPECT_EQ(page_doc::doc_text(doc_, "display.output.DP-1.mode"), k720.label());

    // A change to another output adds to the staged layout instead of replacing it, so DP-1's 720
    // mode stays staged.
    ASSERT_TRUE(runner.run({Op::SetOutputScale{"eDP-1", "125%"}}));
    ASSERT_TRUE(model.staged());
    EXPECT_EQ(model.staged()->outputs.at("DP-1").mode, k720);
    EXPECT_EQ(model.staged()->outputs.at("eDP-1").scale, 1.25);

    // Putting the scale and then the mode back to their values in force makes the staged layout
    // equal the active one, so the last operation drops it.
    ASSERT_TRUE(runner.run({Op::SetOutputScale{"eDP-1", "100%"}}));
    const auto last = runner.run({Op::SetModeLabel{"DP-1", kWide.label()}});
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (Outcome{key_of({Op::SetModeLabel{"DP-1", kWide.label()}}), false,
                              "Staged display changes dropped; the layout in force stays."}));
    EXPECT_FALSE(model.staged());
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Idle);
}

TEST_F(DisplayModelTest, InvalidLayoutIsRefusedWithItsReason)
{
    // The only output of a machine cannot be turned off.
    DisplayHardwareSnapshot single{.outputs = {output("eDP-1", "", true, {kPanel})}};
    // A single-output machine, so turning its only output off would leave no display on.
    hardware_->set_snapshot(single);
    compositor_.reset();
    auto model = make();
    page_doc::Document doc;
    Runner runner{model, doc};
    runner.sync();
    const auto outcome = runner.run({Op::SetEnabled{"eDP-1", false}});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->failed);
    EXPECT_EQ(outcome->sentence, "Display configuration is not valid: at least one display must stay on");
    // A refused layout is not kept as staged.
    EXPECT_FALSE(model.staged());
}

// With its workers the model watches the display service's snapshot file (its folder need not exist yet): a change
// of the outputs shows at the next sync after the file changed, though the model's clock stands still — nothing
// looks at the file on a timer.
TEST_F(DisplayModelTest, AChangedSnapshotFileShowsWithoutATimer)
{
    // Without the compositor nothing writes the snapshot file, so only the test's write below can
    // change it.
    compositor_.reset();  // nothing else writes the file
    auto model = make(true);
    ASSERT_FALSE(model.looks_at_snapshot_on_a_timer());
    Runner runner{model, doc_};
    runner.sync();
    // Two rows from the default laptop-and-monitor snapshot.
    ASSERT_EQ(model.rows().size(), 2U);

    // The hardware now reports one output, but the model must learn of it only through the
    // snapshot file changing.
    hardware_->set_snapshot(DisplayHardwareSnapshot{.outputs = {output("eDP-1", "", true, {kPanel})}});
    const auto file = *hw::display_snapshot_path();
    // The folder may not exist yet, so it is made before the file is written.
    std::filesystem::create_directories(file.parent_path());
    // The content is only "{}"; the row count that follows comes from the fake hardware, the file
    // being just the signal to read again.
    std::ofstream(file) << "{}";
    EXPECT_TRUE(runner.sync_until([&] { return model.rows().size() == 1; }));
}

TEST_F(DisplayModelTest, AppliedLayoutCountsDownAndIsKept)
{
    auto model = make();
    Runner runner{model, doc_};
    stage_smaller_mode(runner);
    ASSERT_TRUE(model.staged());
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Staged);

    // Apply runs over many syncs: one transaction is requested, however often the running operation is written.
    const DisplayOperation apply{Op::Apply{}};
    // Ten syncs and still no answer: Apply is answered only after the compositor has run the
    // layout.
    EXPECT_FALSE(runner.run(apply, 10));
    const auto requested = DisplayTransaction::load();
    ASSERT_TRUE(requested);
    EXPECT_EQ(requested->state, 0);
    // One service start despite ten syncs carrying the same running key.
    EXPECT_EQ(world_.state->services_started, 1);
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Applying);

    // step() reports whether the fake compositor acted on a pending request; true here means it
    // applied the staged layout.
    EXPECT_TRUE(compositor_->step());
    runner.sync();
    // Apply ends once the layout runs, so that Keep can be asked for.
    ASSERT_FALSE(runner.running);
    EXPECT_EQ(runner.published.back(),
              (Outcome{key_of(apply), false,
                       "Display changes applied. Keep them, or the previous layout comes back in 15 seconds."}));
    auto card = model.card();
    EXPECT_EQ(card.kind, TransactionCard::Kind::Confirm);
    EXPECT_EQ(card.seconds, 15U);
    // 15,000 − 13,800 leaves 1,200 ms, shown as 2 seconds: the countdown rounds up, as
    // seconds_left(2'200, 1'000) == 2 shows.
    world_.advance(std::chrono::milliseconds(13'800));
    EXPECT_EQ(model.card().seconds, 2U);
    EXPECT_EQ(model.card().caption,
              "Every display should be visible. Restoring the previous layout in 2 seconds unless you keep this one.");
    ASSERT_EQ(compositor_->applied().size(), 1U);
    // Still the transaction that Apply requested: no new one was made while counting down.
    EXPECT_EQ(DisplayTransaction::load()->id, requested->id);

    // Keep is the next operation and gets the answer.
    const DisplayOperation keep{Op::Confirm{}};
    // Keep is started by hand rather than with run(), so the test can check that the first sync
    // does not answer it.
    runner.running = key_of(keep);
    runner.sync(keep);
    // Not answered yet: the compositor has not taken the keep request.
    EXPECT_TRUE(runner.running);
    EXPECT_FALSE(compositor_->step());
    // The sync after the compositor's step publishes Keep's answer.
    runner.sync();
    ASSERT_FALSE(runner.running);
    EXPECT_EQ(runner.published.back(), (Outcome{key_of(keep), false, "Display changes kept."}));
    EXPECT_FALSE(model.staged());
    // The kept layout is now the active one, and the controls show it.
    EXPECT_EQ(model.active().outputs.at("DP-1").mode, k720);
    EXPECT_EQ(page_doc::doc_text(doc_, "display.output.DP-1.mode"), k720.label());
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Idle);
}

TEST_F(DisplayModelTest, LayoutNotKeptComesBackAtTheDeadline)
{
    auto model = make();
    Runner runner{model, doc_};
    stage_smaller_mode(runner);
    const DisplayOperation apply{Op::Apply{}};
    EXPECT_FALSE(runner.run(apply));
    EXPECT_TRUE(compositor_->step());
    runner.sync();
    ASSERT_FALSE(runner.running);
    // The full 15,000 ms have passed, so the countdown is at zero and the deadline is reached.
    world_.advance(std::chrono::milliseconds(15'000));
    EXPECT_EQ(model.card().seconds, 0U);
    EXPECT_FALSE(compositor_->step());
    // This sync carries the restore; it answers no operation, so the Runner files it under
    // dropped.
    runner.sync();
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Idle);
    ASSERT_FALSE(runner.dropped.empty());
    EXPECT_EQ(runner.dropped.back(), (Outcome{"", false, "Display changes reverted."}))
        << "the restore at the deadline answers no operation";
    EXPECT_EQ(compositor_->layout().outputs.at("DP-1").mode, kWide);
    EXPECT_EQ(page_doc::doc_text(doc_, "display.output.DP-1.mode"), kWide.label());

    // The same change again: Apply has the same key as before, and is carried out again.
    const auto first = DisplayTransaction::load()->id;
    // Staging and applying the same change again reuses Apply's key, yet a new request with a
    // different id and a fresh state 0 is written.
    stage_smaller_mode(runner);
    EXPECT_FALSE(runner.run(apply));
    ASSERT_TRUE(DisplayTransaction::load());
    EXPECT_NE(DisplayTransaction::load()->id, first);
    EXPECT_EQ(DisplayTransaction::load()->state, 0);
}

TEST_F(DisplayModelTest, RejectedLayoutFailsWithTheCompositorsReason)
{
    auto model = make();
    Runner runner{model, doc_};
    stage_smaller_mode(runner);
    // The fake compositor will refuse the next request with this reason, which the page repeats
    // with a trailing period.
    compositor_->refuse_next("DP-1 cannot be rotated by this X server");
    EXPECT_FALSE(runner.run({Op::Apply{}}));
    // step() returns false for a refused request; the following sync reports the refusal.
    EXPECT_FALSE(compositor_->step());
    runner.sync();
    ASSERT_FALSE(runner.running);
    EXPECT_TRUE(runner.published.back().failed);
    EXPECT_EQ(runner.published.back().sentence,
              "The display layout was refused: DP-1 cannot be rotated by this X server.");
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Rejected);
    EXPECT_EQ(model.card().caption, "The display layout was refused: DP-1 cannot be rotated by this X server.");
}

TEST_F(DisplayModelTest, NoDisplayServiceAnswersTheRequestIsWithdrawn)
{
    auto model = make();
    Runner runner{model, doc_};
    stage_smaller_mode(runner);
    const DisplayOperation apply{Op::Apply{}};
    EXPECT_FALSE(runner.run(apply));
    // 4,900 ms after the request nothing has answered, and Apply is still waiting.
    world_.advance(std::chrono::milliseconds(4'900));
    runner.sync();
    EXPECT_TRUE(runner.running);
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Applying);
    // 100 ms more makes 5,000 ms, the point where the unanswered request is withdrawn and Apply
    // fails.
    world_.advance(std::chrono::milliseconds(100));
    runner.sync();
    ASSERT_FALSE(runner.running);
    EXPECT_EQ(runner.published.back(),
              (Outcome{key_of(apply), true, "No display service answered; the display layout was not changed."}));
    EXPECT_EQ(DisplayTransaction::load()->state, 7);
    // The staged layout is dropped too; the controls show the mode in force, kWide.
    EXPECT_FALSE(model.staged());
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Rejected) << "the page says why nothing changed";
    EXPECT_EQ(model.card().caption, kNoServiceSentence);
    // No try-again offer on this card, unlike a compositor refusal in TransactionCardTexts.
    EXPECT_FALSE(model.card().try_again);
    EXPECT_EQ(page_doc::doc_text(doc_, "display.output.DP-1.mode"), kWide.label());
    // A compositor that comes late finds nothing to do.
    EXPECT_FALSE(compositor_->step());
    EXPECT_TRUE(compositor_->applied().empty());
}

// Settings closed while its request waited for a display service that never came: the next page takes it back
// rather than show it as being applied.
TEST_F(DisplayModelTest, ARequestAnEarlierPageLeftUnansweredIsWithdrawn)
{
    // Written directly, as a page that has since closed would have left it, with no model yet.
    auto requested = DisplayTransaction::request(side_by_side());
    ASSERT_TRUE(requested);
    // Backdated by 4,000 ms, so 1,000 ms remain of the 5,000 ms answer time.
    ASSERT_TRUE(hw::update_display_transaction(
        [&](std::optional<DisplayTransaction>& tx) { tx->requested_unix_ms = world_.state->unix_ms.load() - 4'000; }));
    auto model = make();
    Runner runner{model, doc_};
    runner.sync();
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Applying) << "still within the answer time";
    // 4,000 + 1,000 = 5,000 ms since the request, so this sync withdraws it.
    world_.advance(std::chrono::milliseconds(1'000));
    runner.sync();
    EXPECT_EQ(DisplayTransaction::load()->state, 7);
    EXPECT_EQ(model.card().caption, kNoServiceSentence);
    EXPECT_TRUE(runner.published.empty());
}

// The display service holds the transaction file's lock while Keep is asked for: the page's syncs go on, the
// request waits on a worker with its button saying so, and the operation is answered once the compositor kept it.
TEST_F(DisplayModelTest, KeepIsWrittenOnAWorkerWhileTheDisplayServiceHoldsTheTransactionFile)
{
    auto model = make(true);
    Runner runner{model, doc_};
    // With workers the probe runs on a thread; staging waits until it has answered.
    ASSERT_TRUE(runner.sync_until([&] { return !model.probe_pending(); }));
    stage_smaller_mode(runner);
    const DisplayOperation apply{Op::Apply{}};
    runner.running = key_of(apply);
    runner.sync(apply);
    // The request is written on a worker, so the test polls for the transaction file rather than
    // expecting it after one sync.
    ASSERT_TRUE(runner.sync_until([&] { return DisplayTransaction::load().has_value(); }));
    EXPECT_TRUE(compositor_->step());
    ASSERT_TRUE(runner.sync_until([&] { return !runner.running; }));
    ASSERT_EQ(model.card().kind, TransactionCard::Kind::Confirm);

    // Holding the transaction file's lock as the display service would; the optional lets reset()
    // release it mid-test.
    auto held = std::optional(safe_write::FileLock::acquire_for(*hw::display_transaction_path()));
    ASSERT_TRUE(*held);
    const DisplayOperation keep{Op::Confirm{}};
    runner.running = key_of(keep);
    runner.sync(keep);
    // A second sync with the lock still held, to show the page keeps syncing while the write
    // waits.
    runner.sync();
    EXPECT_TRUE(runner.running) << "no answer while the request waits for the lock";
    // While the write waits, the model names the Keep button as the one saving.
    EXPECT_EQ(model.transaction_saving(), std::string(kKeepButtonId));
    EXPECT_EQ(model.unanswered_operation(), key_of(keep));
    // Nothing reached the file while the lock was held.
    EXPECT_FALSE(DisplayTransaction::load()->keep_requested);

    // Releasing the lock lets the waiting worker write keep_requested.
    held.reset();
    ASSERT_TRUE(runner.sync_until([&] { return !model.transaction_saving(); }));
    EXPECT_TRUE(DisplayTransaction::load()->keep_requested);
    // Written, but Keep is answered only after the compositor has acted on it.
    EXPECT_TRUE(runner.running) << "answered once the compositor has kept it";
    EXPECT_FALSE(compositor_->step());
    ASSERT_TRUE(runner.sync_until([&] { return !runner.running; }));
    EXPECT_EQ(runner.published.back(), (Outcome{key_of(keep), false, "Display changes kept."}));
}

// A request that cannot be written is refused with the store's own error, made safe (one line, no control
// characters), said below the button it came from.
TEST_F(DisplayModelTest, ARequestThatCannotBeWrittenSaysTheStoresErrorBelowItsButton)
{
    // The runtime folder in force for the fixture; the expected sentences are built from it.
    const std::filesystem::path runtime = *user_dirs::runtime_dir();
    // Replaces the lock file with a folder of the same name, so opening it fails with "Is a
    // directory".
    const auto lock_is_a_folder = [] {
        const std::filesystem::path lock = hw::display_transaction_path()->string() + ".lock";
        std::filesystem::remove(lock);
        std::filesystem::create_directories(lock);
    };
    const struct {
        const char* name;
        std::string runtime_folder;  // XDG_RUNTIME_DIR for the case; empty: the test's own
        std::function<void()> prepare;
        DisplayOperation op;
        std::string sentence;
        std::string_view control;
    } cases[] = {
        {"the lock file cannot be opened",
         "",
         lock_is_a_folder,
         {Op::Confirm{}},
         fmt::format("Display configuration could not be kept: could not open the lock file "
                     "{}/vorn/display/transaction.json.lock: Is a directory",
                     runtime.string()),
         kKeepButtonId},
        {"the lock file's path holds a line break, an escape and a bidi override",
         (runtime / "line\nbreak\x1b[31m\u202e here\u202c").string(),
         lock_is_a_folder,
         {Op::Apply{}},
         fmt::format("Display configuration could not be staged: could not open the lock file "
                     "{}/line break here/vorn/display/transaction.json.lock: Is a directory",
                     runtime.string()),
         kApplyButtonId},
        {"the change has ended meanwhile",
         "",
         [] {
             // Moves the transaction to state 4 behind the model's back, so Revert finds the
             // change already over.
             ASSERT_TRUE(hw::update_display_transaction([](std::optional<DisplayTransaction>& tx) { tx->state = 4; }));
         },
         {Op::Revert{}},
         "Display configuration could not be reverted: the display change has already ended",
         kRevertButtonId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built for every case, but only applied when the case names its own runtime folder.
        const page_workers::testing::ScopedEnvironment::Change folder{"XDG_RUNTIME_DIR", c.runtime_folder};
        std::optional<page_workers::testing::ScopedEnvironment> env;
        if (!c.runtime_folder.empty()) {
            // The environment change holds for this iteration only, so the transaction, the model
            // and the cleanup below all use the case's folder.
            env.emplace(std::span(&folder, 1));
        }
        // A transaction must exist for Keep and Revert to act on; it is written under the case's
        // folder.
        ASSERT_TRUE(DisplayTransaction::request(side_by_side()));
        auto model = make();
        page_doc::Document doc;
        Runner runner{model, doc};
        // Apply needs a staged layout, so that case stages one before the lock is damaged.
        if (std::holds_alternative<Op::Apply>(c.op.value)) {
            stage_smaller_mode(runner);
        }
        // The damage comes after the model and any staging, so only the operation's own write
        // meets it.
        c.prepare();
        runner.sync();
        const auto outcome = runner.run(c.op);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, (Outcome{key_of(c.op), true, c.sentence, std::string(c.control)}));
        // Removes the lock folder and the transaction file while the case's folder is still in
        // force, so the next case starts from neither.
        std::filesystem::remove_all(hw::display_transaction_path()->string() + ".lock");
        std::filesystem::remove(*hw::display_transaction_path());
    }
}

// The transaction file is read again only when it changed: one that was not replaced is not read at every sync.
TEST_F(DisplayModelTest, AnUnchangedTransactionFileIsNotReadAgain)
{
    // A transaction the compositor has applied, so a fresh model reads it as waiting for Keep.
    ASSERT_TRUE(DisplayTransaction::request(side_by_side()));
    EXPECT_TRUE(compositor_->step());
    auto model = make();
    Runner runner{model, doc_};
    runner.sync();
    ASSERT_EQ(model.card().kind, TransactionCard::Kind::Confirm);

    // The same bytes count, place and time of change, other contents: what was read stays.
    const auto file = *hw::display_transaction_path();
    // Size and times are recorded so the rewrite below can leave both as they were.
    struct stat before{};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // Blanks of the same byte count; opening with in | out overwrites in place without truncating,
    // so the size stays.
    const std::string damaged(static_cast<std::size_t>(before.st_size), ' ');
    std::fstream(file, std::ios::in | std::ios::out | std::ios::binary)
        .write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    // Puts back the recorded access and change times, so the file looks untouched though its
    // contents differ.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    runner.sync();
    runner.sync();
    // Still Confirm: the model kept what it had read rather than reading the blanked file.
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Confirm);

    // A change the file's time tells is read.
    const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    runner.sync();
    EXPECT_EQ(model.card().kind, TransactionCard::Kind::Idle) << "the blank file reads as no transaction";
}

TEST_F(DisplayModelTest, TransactionCardTexts)
{
    // seconds_left rounds the time left up to whole seconds: 1,200 ms gives 2, exactly 1,000 ms
    // gives 1, and a deadline already passed gives 0.
    EXPECT_EQ(seconds_left(2'200, 1'000), 2U);
    EXPECT_EQ(seconds_left(2'000, 1'000), 1U);
    EXPECT_EQ(seconds_left(900, 1'000), 0U);
    // No deadline at all also counts as zero seconds.
    EXPECT_EQ(seconds_left(std::nullopt, 1'000), 0U);
    DisplayTransaction tx;
    tx.state = 2;
    EXPECT_EQ(transaction_card(tx, false, 0).caption,
              "The compositor is validating and applying the output plan\u2026");
    tx.state = 6;
    const auto rejected = transaction_card(tx, true, 0);
    EXPECT_EQ(rejected.caption, "The compositor rejected this output plan.");
    EXPECT_TRUE(rejected.try_again);
    tx.state = 7;
    EXPECT_EQ(transaction_card(tx, true, 0).title, "Apply display changes");
    // Without any transaction the card says there is nothing unapplied.
    EXPECT_EQ(transaction_card(std::nullopt, false, 0).caption, "No unapplied display changes.");
}

TEST_F(DisplayModelTest, BrightnessIsClampedAndFailuresPutTheLevelBack)
{
    auto model = make();
    page_doc::Document doc;
    (void)model.sync(doc, {});
    // 1.4 is above the top of the 0–1 range the slider uses.
    doc.put_f64(kBrightnessKey, 1.4);
    (void)model.sync(doc, {});
    // One write at 100%: the level is clamped to 1.0 before it is sent.
    EXPECT_EQ(world_.state->percents, std::vector<float>{100.0F});
    EXPECT_FLOAT_EQ(model.shown_level(), 1.0F);
    // The clamped level is written back into the document, so the slider shows what was applied.
    EXPECT_EQ(page_doc::doc_f64(doc, kBrightnessKey), 1.0);
    (void)model.sync(doc, {});
    EXPECT_EQ(world_.state->percents.size(), 1U) << "the stored level is the one applied: nothing is sent again";

    // From now on the backend refuses every brightness change with this reason.
    world_.state->brightness_failure = "no backlight";
    Runner runner{model, doc};
    const auto failed = runner.run({Op::SetBrightness{0.3}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->sentence, "Brightness could not be changed: no backlight");
    // After the failure the slider goes back to the level last applied, not the 30% asked for.
    EXPECT_EQ(page_doc::doc_f64(doc, kBrightnessKey), 1.0);
}

TEST_F(DisplayModelTest, LateBrightnessAnswerBelongsToItsOwnOperation)
{
    // The gate holds the brightness write on its worker until set_value() below.
    std::promise<void> release;
    world_.state->apply_gate = release.get_future().share();
    auto model = make(true);
    page_doc::Document doc;
    Runner runner{model, doc};
    // The worker's probe must report the 62% level before a brightness operation is started.
    ASSERT_TRUE(runner.sync_until([&] { return std::abs(model.shown_level() - 0.62F) < 1e-6F; }))
        << "the probe answers";

    const DisplayOperation first{Op::SetBrightness{0.3}};
    // Not answered within five syncs because the write is held at the gate.
    EXPECT_FALSE(runner.run(first));
    EXPECT_TRUE(model.brightness_in_flight());
    // The runner gave up on it; another operation runs when the answer comes.
    const DisplayOperation second{Op::SetNightLight{true}};
    // The runner stops waiting for the first operation, so its later answer no longer matches the
    // running key.
    runner.running.reset();
    (void)runner.run(second);
    // Night Light is saved on its own worker, so it is answered while the brightness write is
    // still held.
    ASSERT_TRUE(runner.sync_until([&] { return !runner.running; })) << "saved on a worker of its own";
    release.set_value();
    ASSERT_TRUE(runner.sync_until([&] { return !model.brightness_in_flight(); }));
    // Exactly one dropped outcome: the late brightness answer, still under its own operation's
    // key.
    ASSERT_EQ(runner.dropped.size(), 1U);
    EXPECT_EQ(runner.dropped[0], (Outcome{key_of(first), false, "Brightness set to 30%."}));
    EXPECT_EQ(runner.published.back().key, key_of(second));
}

TEST_F(DisplayModelTest, AutomaticBrightnessWaitsForTheSensorProbe)
{
    std::promise<void> release;
    // The gate holds the sensor probe, so it cannot report whether a light sensor exists.
    world_.state->probe_gate = release.get_future().share();
    auto model = make(true);
    page_doc::Document doc;
    Runner runner{model, doc};
    const DisplayOperation on{Op::SetAutoBrightness{true}};
    // Twenty syncs without an answer while the probe is held.
    EXPECT_FALSE(runner.run(on, 20)) << "no answer before the sensor is known";
    release.set_value();
    ASSERT_TRUE(runner.sync_until([&] { return !runner.running; }));
    EXPECT_EQ(runner.published.back(), (Outcome{key_of(on), false, "Automatic brightness enabled."}));
    EXPECT_TRUE(world_.state->prefs.auto_brightness);
}

// A save that failed says the store's own error, made safe, and leaves the preference as it was.
TEST_F(DisplayModelTest, FailedSavesLeaveEveryPreferenceAsItWas)
{
    // Each pair is a raw store error and the one-line text the page must show for it.
    const std::pair<std::string, std::string> errors[] = {
        {"disk full", "disk full"},
        {"could not write /home/\x1b[2Jx/settings.json:\n\x1b[31mNo space left\x1b[0m\u202e on device\n",
         "could not write /home/x/settings.json: No space left on device"},
    };
    const struct {
        DisplayOperation op;
        std::string_view key;
    } cases[] = {
        {{Op::SetNightLight{true}}, kNightLightKey},
        {{Op::SetNightLightTemperature{"Subtle \u00B7 4500 K"}}, kWarmthKey},
        {{Op::SetAutoBrightness{true}}, kAutoBrightnessKey},
        {{Op::SetScale{"200%"}}, kScaleKey},
    };
    // Every error is tried with every preference, each on a fresh model and document.
    for (const auto& [raw, shown] : errors) {
        world_.state->save_failure = raw;
        for (const auto& c : cases) {
            SCOPED_TRACE(key_of(c.op) + " " + shown);
            auto model = make();
            page_doc::Document doc;
            Runner runner{model, doc};
            runner.sync();
            // What was in force before the failed save, for comparison afterwards.
            const auto before = model.applied_prefs();
            const auto outcome = runner.run(c.op);
            ASSERT_TRUE(outcome);
            EXPECT_TRUE(outcome->failed);
            EXPECT_EQ(outcome->sentence, "Display preference could not be saved: " + shown);
            EXPECT_EQ(outcome->control, c.key) << "said beside its control";
            EXPECT_EQ(model.applied_prefs(), before);
            // A further sync must not try the save again nor send any other outcome.
            runner.sync();  // nothing is tried again
            EXPECT_TRUE(runner.dropped.empty());
            // The controls go back to what was in force: Night Light off and warmth Warm · 3700 K.
            if (c.key == kNightLightKey) {
                EXPECT_EQ(page_doc::doc_bool(doc, kNightLightKey), false);
            } else if (c.key == kWarmthKey) {
                EXPECT_EQ(page_doc::doc_text(doc, kWarmthKey), "Warm \u00B7 3700 K");
            }
        }
    }
}

// With workers a save of the settings file never holds up the page: the switch shows the change while the save
// waits, the operation is answered when it ends, and a failure puts the switch back.
TEST_F(DisplayModelTest, ASaveThatWaitsHoldsUpNothingAndAFailurePutsTheSwitchBack)
{
    std::promise<void> release;
    // The settings save is held at the gate and then fails once released.
    world_.state->save_gate = release.get_future().share();
    world_.state->save_failure = "another program is using the settings file";
    auto model = make(true);
    page_doc::Document doc;
    Runner runner{model, doc};
    ASSERT_TRUE(runner.sync_until([&] { return !model.probe_pending(); }));

    const DisplayOperation on{Op::SetNightLight{true}};
    // Twenty syncs without an answer while the save waits, yet the switch already shows on.
    EXPECT_FALSE(runner.run(on, 20)) << "no answer while the save waits";
    EXPECT_EQ(page_doc::doc_bool(doc, kNightLightKey), true);
    // The model reports which operation it still owes an answer.
    EXPECT_EQ(model.unanswered_operation(), key_of(on));
    release.set_value();
    ASSERT_TRUE(runner.sync_until([&] { return !runner.running; }));
    EXPECT_EQ(
        runner.published.back(),
        (Outcome{key_of(on), true, "Display preference could not be saved: another program is using the settings file",
                 std::string(kNightLightKey)}))
        << "said beside the switch";
    // After the failure the switch goes back to off and the preference stays off.
    EXPECT_EQ(page_doc::doc_bool(doc, kNightLightKey), false);
    EXPECT_FALSE(model.applied_prefs().night_light);
}

// A click on Night Light writes the switch before its operation reaches the page (the runner checks it first): the
// page starts nothing for the switch alone, and answers the operation from what is in force once its save has ended.
TEST_F(DisplayModelTest, ASwitchIsAnsweredFromItsOwnSaveNeverFromAnEarlierSync)
{
    // Both ways through: once with the save succeeding and once with it failing.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "the save fails" : "the save succeeds");
        std::promise<void> release;
        world_.state->save_gate = release.get_future().share();
        world_.state->save_failure =
            failing ? std::optional<std::string>("another program is using the settings file") : std::nullopt;
        // world_ is shared by both iterations, so its saved preferences are reset before each.
        world_.state->prefs = {};
        auto model = make(true);
        page_doc::Document doc;
        Runner runner{model, doc};
        ASSERT_TRUE(runner.sync_until([&] { return !model.probe_pending(); }));

        doc.put_bool(kNightLightKey, true);  // the switch, clicked; its operation is being checked
        // Two syncs with the switch written but no operation open: nothing may be saved or
        // answered for the switch alone.
        runner.sync();
        runner.sync();
        EXPECT_TRUE(runner.dropped.empty());
        EXPECT_EQ(page_doc::doc_bool(doc, kNightLightKey), false)
            << "between operations the switch shows what is in force";

        const DisplayOperation on{Op::SetNightLight{true}};
        EXPECT_FALSE(runner.run(on, 20)) << "answered before its save ended";
        release.set_value();
        // Released; the answer comes only from this save's result.
        ASSERT_TRUE(runner.sync_until([&] { return !runner.running; }));
        ASSERT_FALSE(runner.published.empty());
        if (failing) {
            EXPECT_TRUE(runner.published.back().failed);
            EXPECT_EQ(runner.published.back().control, kNightLightKey);
            EXPECT_EQ(page_doc::doc_bool(doc, kNightLightKey), false);
        } else {
            EXPECT_EQ(runner.published.back(), (Outcome{key_of(on), false, "Night Light turned on."}));
            EXPECT_TRUE(model.applied_prefs().night_light);
        }
        // The backend's stored preference follows the save's result: on only when it succeeded.
        EXPECT_EQ(world_.state->prefs.night_light, !failing);
        EXPECT_TRUE(runner.dropped.empty());
    }
}

// Without a panel brightness to read, no level is shown or set: none is made up.
TEST_F(DisplayModelTest, NoBrightnessReadMeansNoneShownAndNoneSet)
{
    // The backend has no backlight device, so the probe finds no level to read.
    world_.state->no_backlight = "no backlight device";
    auto model = make(true);
    page_doc::Document doc;
    Runner runner{model, doc};
    // No level before the probe answers.
    EXPECT_EQ(model.brightness(), std::nullopt);
    ASSERT_TRUE(runner.sync_until([&] { return !model.probe_pending(); }));
    runner.sync();
    EXPECT_EQ(model.brightness(), std::nullopt);
    // No level after it either, and no brightness entry is written into the document.
    EXPECT_EQ(page_doc::doc_f64(doc, kBrightnessKey), std::nullopt);
    const auto outcome = runner.run({Op::SetBrightness{0.3}});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->failed);
    EXPECT_EQ(outcome->sentence, kNoBrightnessSentence);
    // The failed operation sent no level to the backend.
    EXPECT_TRUE(world_.state->percents.empty());
}

TEST_F(DisplayModelTest, FixtureShowsOnePanel)
{
    // A model built for display only, with one built-in panel and a 62% level given directly.
    auto model = DisplayModel::fixture(world_.backend(), 0.62F);
    ASSERT_EQ(model.rows().size(), 1U);
    EXPECT_EQ(model.rows()[0].label, "Built-in display");
    EXPECT_EQ(model.rows()[0].output.modes, std::vector<OutputMode>{k1080at60});
    EXPECT_TRUE(model.ambient_light_sensor());
    page_doc::Document doc;
    (void)model.sync(doc, {});
    EXPECT_EQ(page_doc::doc_text(doc, "display.output.eDP-1.mode"), std::nullopt);  // no entry, no mode written
    // The one output is written as primary.
    EXPECT_EQ(page_doc::doc_bool(doc, "display.output.eDP-1.primary"), true);
    // The float level is widened to double when written, so it is compared with the same
    // conversion.
    EXPECT_EQ(page_doc::doc_f64(doc, kBrightnessKey), static_cast<double>(0.62F));
}

}  // namespace
}  // namespace settings::panes::display
