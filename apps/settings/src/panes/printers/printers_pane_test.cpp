// The Printers page's view in the headless window, over the fake printing backend with workers the test runs by
// hand: what each card shows, presses by pointer and keys, and the focus across changes of the lists.
#include "panes/printers/printers_pane.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"
#include "panes/printers/printers_text.hpp"

#include "page_helpers/layout.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "panes/printers/testing/fake_printing_backend.hpp"
#include "panes/printers/testing/view_probes.hpp"

#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets/button.hpp"
#include "vorn_ui/widgets/lazy_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace settings::panes::printers {
namespace {

using actions::PrinterOperation;
using operations::OperationStatus;
using testing::access_node;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakePrintingBackend;
using testing::has_state;
using ::testing::IsEmpty;
using testing::ManualClock;
using testing::ManualThreads;
using testing::node_centre;

// Two queues and one job that between them reach most queue and job lines: Office is the default,
// with live details and two supplies, Cyan's level left empty; Lab is paused, with a reason and a
// message but no live details; job 12 prints on Office, 3 of 10 impressions, 2,400,000 bytes
// (shown as "2.4 MB").
FakePrintingBackend::State office_with_supplies()
{
    return {
        .queues = std::vector<PrintQueue>{{.name = "Office",
                                           .supplies = std::vector<PrinterSupply>{{"Black Toner", 75}, {"Cyan", {}}},
                                           .live_details = true,
                                           .is_default = true,
                                           .accepting_jobs = true},
                                          {.name = "Lab",
                                           .state_reasons = {"paused"},
                                           .state_message = "Out of paper",
                                           .accepting_jobs = true,
                                           .state = QueueState::Paused}},
        .jobs = std::vector<PrintJob>{{.id = "12",
                                       .title = "Report",
                                       .owner = "ada",
                                       .printer = "Office",
                                       .impressions_completed = 3,
                                       .impressions_total = 10,
                                       .size = 2'400'000,
                                       .state = JobState::Printing}},
    };
}

// The page over the fake backend in a window tall enough for every card.
class PrintersPaneTest : public panes::testing::PaneWindowTest<PrintersPane> {
protected:
    // Each call makes a new backend and a new page over it. The model's workers and time come from
    // threads_ and clock_, so no read runs and no periodic refresh falls due until the test runs
    // the workers or advances the clock. The window is 1100 by 1400.
    void open(FakePrintingBackend::State state = office_with_supplies())
    {
        backend_ = std::make_shared<FakePrintingBackend>(std::move(state));
        show(std::make_unique<PrintersPane>(PrintersModel::Environment{
                 .backend = backend_, .start_thread = threads_.starter(), .clock = clock_.clock()}),
             {1100, 1400});
    }

    void TearDown() override
    {
        PaneWindowTest::TearDown();
        threads_.run_all();  // workers of the closed page, whose results go nowhere
    }

    // Runs the workers started so far (and those they lead to), a frame after each round.
    void settle()
    {
        // The first frame syncs the page, which consumes any press made since and starts that
        // press's worker (a read, a change or a search). Without this frame, a press just made
        // would start nothing for the loop below to run.
        window->frame();
        // A finished worker can start another, such as the read after a change, so the rounds
        // repeat. The limit of 20 bounds a chain that never ends, which the assertion below then
        // reports.
        for (int pass = 0; pass < 20 && !threads_.waiting().empty(); ++pass) {
            threads_.run_all();
            window->frame();
        }
        // An ASSERT in a void helper ends only settle: the failure is recorded and the calling
        // test goes on.
        ASSERT_THAT(threads_.waiting(), IsEmpty());
    }

    [[nodiscard]] bool shows(std::string_view text) const
    {
        // Matches a drawn text whole, not a part of it, so each expected string must be one
        // complete label or line.
        return std::ranges::any_of(window->drawn_texts(), [&](const auto& drawn) { return drawn.text == text; });
    }

    [[nodiscard]] std::optional<nlohmann::ordered_json> control(std::string_view id) const
    {
        // Empty when no control has that id, which is how the tests check that a button is not
        // offered.
        return access_node(window->accessibility_json(), id);
    }

    void click_control(std::string_view id)
    {
        const auto node = control(id);
        ASSERT_TRUE(node.has_value()) << id;
        // A node with no centre fails the test here instead of clicking somewhere else.
        const auto centre = node_centre(*node);
        ASSERT_TRUE(centre.has_value()) << id;
        window->click(centre->x, centre->y);
    }

    // Each of these lists tells assistive tools of all `count` entries while it holds only those in view.
    void expect_only_entries_in_view(std::initializer_list<std::string_view> ids, int count) const
    {
        for (const std::string_view id : ids) {
            const auto list = control(id);
            ASSERT_TRUE(list.has_value()) << id;
            // The list's "items" counts every entry, and reads as 0 when the node has no such
            // value.
            EXPECT_EQ(list->value("items", 0), count) << id;
            const auto* lazy = panes::testing::find_control<vorn_ui::LazyList>(*pane, id);
            ASSERT_NE(lazy, nullptr) << id;
            // With the 200 entries these tests give, fewer than 100 built means the list did not
            // build them all.
            EXPECT_LT(lazy->built_count(), 100U) << id << ": the entries out of view are not built";
        }
    }
    [[nodiscard]] std::string focused_id() const
    {
        // Only buttons count: a focused list entry or any other widget gives an empty id.
        const auto* button = dynamic_cast<const vorn_ui::Button*>(window->focused());
        return button != nullptr ? button->id() : std::string();
    }

    // The share of the text's box drawn in the tone's colour.
    [[nodiscard]] double tone_share(std::string_view text, vorn_ui::Tone tone) const
    {
        const auto bounds = window->find_text_bounds(text);
        // Gives 0 when the text is not drawn, so a missing badge fails the greater-than checks.
        return bounds ? window->coverage(*bounds, window->theme().tone(tone), 40) : 0.0;
    }

    // Workers the page starts wait here until run_all. The clock moves only on advance, which is
    // how FocusSurvivesAChange makes the periodic read fall due.
    ManualThreads threads_;
    ManualClock clock_;
    // Shared with the page's model, so the test can change what the next read returns and read
    // back the changes the page made.
    std::shared_ptr<FakePrintingBackend> backend_;
};

TEST_F(PrintersPaneTest, WithNothingConfiguredEveryCardSaysSo)
{
    // An empty State: once it is read, each list is empty and nothing fails, so every card shows
    // its empty text.
    open({});
    EXPECT_TRUE(shows("Refreshing…"));  // the first read runs
    // Nothing is known yet: no claim that nothing is configured.
    EXPECT_TRUE(shows("Reading printers…"));
    EXPECT_FALSE(
        shows("No configured printers. Use Find printers to discover secure driverless IPP devices on this "
              "network."));
    // Runs the first read; the button's "Refreshing…" turns back into "Refresh".
    settle();
    EXPECT_FALSE(shows("Reading printers…"));
    EXPECT_TRUE(shows("Refresh"));
    for (const std::string_view text :
         {"Printers", "Nearby", "Current activity", "Scanners",
          "No configured printers. Use Find printers to discover secure driverless IPP devices on this network.",
          "Only driverless IPP printers are offered automatically; legacy drivers are never downloaded silently.",
          "No active print jobs.",
          "No SANE-compatible scanners found. Network eSCL/WSD scanners appear here through sane-airscan."}) {
        EXPECT_TRUE(window->find_text_bounds(text).has_value()) << text;
    }
    // Nothing failed, so there is no attention card.
    EXPECT_FALSE(window->find_text_bounds("Printer needs attention").has_value());
    // The cards come in their order, one below the other.
    const auto printers = window->find_text_bounds("Printers");
    const auto nearby = window->find_text_bounds("Nearby");
    const auto activity = window->find_text_bounds("Current activity");
    const auto scanners = window->find_text_bounds("Scanners");
    ASSERT_TRUE(printers && nearby && activity && scanners);
    // y0 is a box's top and y1 its bottom, so each title ends above where the next one starts.
    EXPECT_LT(printers->y1, nearby->y0);
    EXPECT_LT(nearby->y1, activity->y0);
    EXPECT_LT(activity->y1, scanners->y0);
}

TEST_F(PrintersPaneTest, QueuesShowStateSummarySuppliesAndTheirButtons)
{
    open();
    settle();
    // Office has live details, so it shows its summary and its supplies, with the level left empty
    // read as not reported. Lab has no live details, so it says so, and its state message follows
    // "Configured".
    for (const std::string_view text :
         {"Office", "Default · accepting jobs", "Supplies: Black Toner 75% · Cyan — level not reported", "Lab",
          "Configured · Out of paper", "Live IPP details unavailable"}) {
        EXPECT_TRUE(shows(text)) << text;
    }
    // The default queue has no "Make default"; the paused one offers "Resume".
    EXPECT_FALSE(control("settings.printers.default.office").has_value());
    ASSERT_TRUE(control("settings.printers.default.lab").has_value());
    // Every "Make default" button has the same caption, so its description names the queue for
    // assistive tools.
    EXPECT_EQ(control("settings.printers.default.lab")->value("description", ""), "Lab");
    EXPECT_EQ(control("settings.printers.enabled.office")->value("label", ""), "Pause");
    EXPECT_EQ(control("settings.printers.enabled.lab")->value("label", ""), "Resume");
    EXPECT_EQ(control("settings.printers.remove.lab")->value("label", ""), "Remove…");

    // Badges: Ready in the positive tone, Paused muted.
    EXPECT_GT(tone_share("Ready", vorn_ui::Tone::Success), 0.05);
    EXPECT_GT(tone_share("Paused", vorn_ui::Tone::Neutral), 0.05);
    EXPECT_LT(tone_share("Paused", vorn_ui::Tone::Success), 0.01);
    // The badge and the buttons sit on the queue's name line, to its right.
    const auto name = window->find_text_bounds("Office");
    const auto badge = window->find_text_bounds("Ready");
    ASSERT_TRUE(name && badge);
    EXPECT_GT(badge->x0, name->x1);
    // Centres within 3 units of each other vertically count as one line.
    EXPECT_NEAR((badge->y0 + badge->y1) / 2, (name->y0 + name->y1) / 2, 3.0);

    // A supply running out and a state changing show in place.
    backend_->change([](auto& s) {
        (*s.queues)[0].supplies = std::vector<PrinterSupply>{{"Black Toner", 5}};
        (*s.queues)[0].state = QueueState::Printing;
    });
    // A change in the backend is seen only at the next read; pressing Refresh starts that read
    // without advancing the clock.
    click_control(refresh_key);
    settle();
    EXPECT_TRUE(shows("Supplies: Black Toner 5%"));
    EXPECT_TRUE(shows("Printing"));
}

TEST_F(PrintersPaneTest, JobsShowProgressAndTheButtonsTheirStateAllows)
{
    // Which buttons each job state offers: cancel while the job can still print, when it stopped,
    // or when its state is not reported; retry once it stopped, was cancelled or failed; neither
    // once it completed.
    const struct {
        std::optional<JobState> state;
        bool retry;
        bool cancel;
    } cases[] = {
        {JobState::Waiting, false, true},    {JobState::Held, false, true},     {JobState::Printing, false, true},
        {JobState::Stopped, true, true},     {JobState::Canceled, true, false}, {JobState::Failed, true, false},
        {JobState::Completed, false, false}, {std::nullopt, false, true},
    };
    FakePrintingBackend::State state;
    std::vector<PrintJob> jobs;
    jobs.reserve(std::size(cases));
    // Job i gets the id 20 + i, so case 3 (Stopped) is job 23, the one with both buttons.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        jobs.push_back({.id = std::to_string(20 + i),
                        .title = "Doc",
                        .owner = "ada",
                        .printer = "Office",
                        .state = cases[i].state});
    }
    // Job 20 has impressions done but a total of 0, so it shows only the count done. Job 21's 3 of
    // 10 also shows 30%.
    jobs[0].impressions_completed = 3;
    jobs[0].impressions_total = 0;
    jobs[1].impressions_completed = 3;
    jobs[1].impressions_total = 10;
    // Job 22's 1,500,000 bytes read as 1.5 MB, and job 23's detail ends its state line.
    jobs[2].size = 1'500'000;
    jobs[3].state_detail = "media-jam";
    state.jobs = jobs;
    open(state);
    settle();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = std::to_string(20 + i);
        SCOPED_TRACE(id);
        // Every job's first line is its id, an arrow and its printer.
        EXPECT_TRUE(shows(fmt::format("{} → Office", id)));
        EXPECT_EQ(control(print_job_action_id("retry", id)).has_value(), cases[i].retry);
        EXPECT_EQ(control(print_job_action_id("cancel", id)).has_value(), cases[i].cancel);
    }
    EXPECT_TRUE(shows("Waiting · 3 impressions completed"));
    EXPECT_TRUE(shows("Held · 3 of 10 impressions · 30%"));
    EXPECT_TRUE(shows("Doc · 1.5 MB · ada"));
    EXPECT_TRUE(shows("Stopped · Page progress not reported · media-jam"));
    // Job 27, with no state and no impressions, says that both are not reported.
    EXPECT_TRUE(shows("State not reported · Page progress not reported"));
    // Retry comes before Cancel.
    const auto retry = node_centre(*control(print_job_action_id("retry", "23")));
    const auto cancel = node_centre(*control(print_job_action_id("cancel", "23")));
    EXPECT_LT(retry->x, cancel->x);

    // Two presses come before one settle: both are consumed, and the backend records them in the
    // order they were pressed.
    click_control(print_job_action_id("retry", "23"));
    click_control(print_job_action_id("cancel", "20"));
    settle();
    EXPECT_THAT(backend_->changes(), ElementsAre("retry_job 23", "cancel_job 20"));
}

TEST_F(PrintersPaneTest, PrintersFoundNearbyAreAddedAndScannersListed)
{
    // Nearby printers are identified by their IPP URIs; only Annex carries a detail.
    FakePrintingBackend::State state;
    state.nearby = std::vector<DriverlessPrinter>{
        {.id = "ipps://hall.local.:631/ipp/print", .name = "Hall"},
        {.id = "ipps://annex.local.:631/ipp/print", .name = "Annex", .detail = "HP LaserJet M28w"}};
    state.scanners = std::vector<ScannerEntry>{{"Noname frontend-tester virtual device", "test:0"}};
    open(state);
    settle();
    EXPECT_TRUE(shows("Noname frontend-tester virtual device"));
    EXPECT_TRUE(shows("test:0"));
    EXPECT_FALSE(shows("Hall"));  // nothing searched yet

    click_control(discover_key);
    // This is still the frame of the press: the search has started but its worker has not run, so
    // the button and the notice say it is searching.
    EXPECT_TRUE(shows("Searching…"));
    EXPECT_TRUE(shows("Looking for AirPrint/Mopria-compatible IPP printers…"));
    settle();
    // Once the search ends, the button reads "Find printers" again.
    EXPECT_TRUE(shows("Find printers"));
    EXPECT_TRUE(shows("Hall"));
    EXPECT_TRUE(shows("Driverless IPP"));
    EXPECT_TRUE(shows("HP LaserJet M28w"));

    click_control(add_printer_id("ipps___annex_local__631_ipp_print"));
    settle();
    // Adding passes the backend the URI and the name shown.
    EXPECT_THAT(backend_->changes(), ElementsAre("add_driverless ipps://annex.local.:631/ipp/print Annex"));

    // The scanner goes: its card says none is found.
    backend_->change([](auto& s) { s.scanners = std::vector<ScannerEntry>{}; });
    // A new read takes in the empty scanner list.
    click_control(refresh_key);
    settle();
    EXPECT_FALSE(shows("test:0"));
    EXPECT_TRUE(
        shows("No SANE-compatible scanners found. Network eSCL/WSD scanners appear here through sane-airscan."));
}

TEST_F(PrintersPaneTest, FocusSurvivesAChange)
{
    open();
    settle();
    // view_builds counts how often the whole view was built; comparing it later shows whether a
    // change was made in place.
    const std::uint64_t builds = pane->view_builds();
    click_control("settings.printers.enabled.office");
    // A pointer press gives the button the focus before its change runs.
    EXPECT_EQ(focused_id(), "settings.printers.enabled.office");
    settle();
    // Office was accepting jobs, so its button pauses it.
    EXPECT_THAT(backend_->changes(), ElementsAre("set_enabled Office false"));
    const auto button = control("settings.printers.enabled.office");
    EXPECT_EQ(button->value("label", ""), "Resume");
    EXPECT_TRUE(has_state(*button, "focused"));
    EXPECT_EQ(focused_id(), "settings.printers.enabled.office");
    EXPECT_EQ(pane->view_builds(), builds);  // pausing changed values in place

    // A queue appears: the rows are built anew and the focus stays on the same control.
    const vorn_ui::Widget* before = window->focused();
    backend_->change([](auto& s) { s.queues->push_back({.name = "Annex", .accepting_jobs = true}); });
    // Advancing by the refresh interval makes the periodic read due, and the next settle runs it.
    clock_.advance(PrintersModel::refresh_interval);
    settle();
    ASSERT_TRUE(shows("Annex"));
    // A different widget object now holds the focus: the entry was rebuilt and the focus was found
    // again by its id.
    EXPECT_NE(window->focused(), before);
    EXPECT_EQ(focused_id(), "settings.printers.enabled.office");

    // Space on the focused button resumes the queue.
    window->key(vorn_ui::Key::Space);
    settle();
    // Space presses the focused button again, which resumes the queue.
    EXPECT_THAT(backend_->changes(), ElementsAre("set_enabled Office false", "set_enabled Office true"));
    EXPECT_EQ(control("settings.printers.enabled.office")->value("label", ""), "Pause");
    EXPECT_EQ(focused_id(), "settings.printers.enabled.office");
}

// Printers and jobs are lists that hold only the entries in view, however many there are: the accessibility tree
// says each list's whole count, and the keyboard reaches the last printer from the first and presses its button.
TEST_F(PrintersPaneTest, ManyPrintersAndJobsAreListsThatHoldOnlyTheEntriesInView)
{
    // Every entry gets a distinct zero-padded three-digit name, and the test expects "Queue 199"
    // to be the list's last entry.
    FakePrintingBackend::State state{.queues = std::vector<PrintQueue>{}, .jobs = std::vector<PrintJob>{}};
    for (int i = 0; i < 200; ++i) {
        state.queues->push_back({.name = fmt::format("Queue {:03}", i), .accepting_jobs = true});
        state.jobs->push_back({.id = std::to_string(100 + i),
                               .title = fmt::format("Document {:03}", i),
                               .owner = "ada",
                               .printer = "Queue 000",
                               .state = JobState::Waiting});
    }
    open(std::move(state));
    settle();
    expect_only_entries_in_view({"printers.queues", "printers.jobs"}, 200);

    // The ids come from the model, since these queue names contain a space and their ids are not
    // written out by hand.
    const std::string& first = pane->model().queue_id("Queue 000");
    const std::string& last = pane->model().queue_id("Queue 199");
    // No queue is the default, so the first one offers "Make default" to start from. End then
    // moves the focus to the list's last entry itself, a ListItem whose id is the queue's control
    // id.
    ASSERT_TRUE(panes::testing::focus_control(*window, printer_action_id("default", first)));
    window->key(vorn_ui::Key::End);
    window->frame();
    const auto* item = dynamic_cast<const vorn_ui::ListItem*>(window->focused());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id(), last);
    // From the entry, the first Tab reaches its "Make default" and the second its Pause button.
    window->tab();
    window->tab();
    ASSERT_EQ(focused_id(), printer_action_id("enabled", last));
    window->key(vorn_ui::Key::Space);
    settle();
    // The name passed to the backend is the queue's own, space included.
    EXPECT_THAT(backend_->changes(), ElementsAre("set_enabled Queue 199 false"));
    EXPECT_EQ(control(printer_action_id("enabled", last))->value("label", ""), "Resume");
    // Pausing the last queue changes its label in place and keeps its focus.
    EXPECT_EQ(focused_id(), printer_action_id("enabled", last));
}

// So are the printers found nearby and the scanners: the keyboard reaches the last printer found and adds it.
TEST_F(PrintersPaneTest, ManyPrintersFoundNearbyAndScannersAreListsThatHoldOnlyTheEntriesInView)
{
    // Only nearby printers and scanners are given. Nearby printers appear only after a search,
    // hence the press of Find printers below.
    FakePrintingBackend::State state{.nearby = std::vector<DriverlessPrinter>{},
                                     .scanners = std::vector<ScannerEntry>{}};
    for (int i = 0; i < 200; ++i) {
        state.nearby->push_back(
            {.id = fmt::format("ipps://printer{:03}.local.:631/ipp/print", i), .name = fmt::format("Nearby {:03}", i)});
        state.scanners->push_back({fmt::format("Scanner {:03}", i), fmt::format("escl:printer{:03}", i)});
    }
    open(std::move(state));
    settle();
    click_control(discover_key);
    settle();
    expect_only_entries_in_view({"printers.nearby", "printers.scanners"}, 200);

    // first is an add button's id and last is an entry id, both built from the model's ids for the
    // first and last URIs.
    const std::string first = add_printer_id(pane->model().printer_id("ipps://printer000.local.:631/ipp/print"));
    const std::string& last = pane->model().printer_id("ipps://printer199.local.:631/ipp/print");
    ASSERT_TRUE(panes::testing::focus_control(*window, first));
    window->key(vorn_ui::Key::End);
    window->frame();
    const auto* item = dynamic_cast<const vorn_ui::ListItem*>(window->focused());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id(), last);
    window->tab();
    // An entry found nearby has a single button, so one Tab reaches it.
    ASSERT_EQ(focused_id(), add_printer_id(last));
    window->key(vorn_ui::Key::Space);
    settle();
    EXPECT_THAT(backend_->changes(), ElementsAre("add_driverless ipps://printer199.local.:631/ipp/print Nearby 199"));
}

TEST_F(PrintersPaneTest, RemovalAsksFirstAndTheConfirmationTakesTheFocus)
{
    open();
    settle();
    // The press only asks for confirmation: the backend gets no change yet.
    click_control("settings.printers.remove.lab");
    settle();
    EXPECT_THAT(backend_->changes(), IsEmpty());
    const auto confirm = control("settings.printers.confirm_remove.lab");
    ASSERT_TRUE(confirm.has_value());
    EXPECT_EQ(confirm->value("label", ""), "Remove printer");
    // "Remove…" gives way to the confirmation, which takes the focus from it.
    EXPECT_FALSE(control("settings.printers.remove.lab").has_value());
    EXPECT_EQ(focused_id(), "settings.printers.confirm_remove.lab");

    // Enter presses the focused confirmation, and the read that follows no longer lists Lab.
    window->key(vorn_ui::Key::Enter);
    settle();
    EXPECT_THAT(backend_->changes(), ElementsAre("remove_queue Lab"));
    EXPECT_FALSE(shows("Lab"));
    EXPECT_TRUE(shows("Office"));
}

// What needs attention is the card "Printer needs attention", the first on the page, with the status text as its
// caption: a change's or a search's error alone, a list that could not be read as "Jobs: {}" or "Scanners: {}", each
// error made one safe line; assistive tools have it too. A change from automation is answered with the same text.
TEST_F(PrintersPaneTest, WhatNeedsAttentionIsTheFirstCard)
{
    // Each case makes something fail, then sets it off by a press or by an operation from
    // automation, and gives the sentence the card is expected to show.
    struct Case {
        std::string name;
        std::string control;  // pressed, unless the operation comes from automation
        std::optional<PrinterOperation> operation;
        std::function<void(FakePrintingBackend::State&)> failure;
        std::string sentence;
    };
    // A multi-line error with control characters at its end. one_line is what the card shows: the
    // line break becomes a space and the trailing characters are gone.
    const std::string traceback =
        "Traceback (most recent call last):\n  File \"/usr/lib/cups/x\", line 1\x1b[0m\x07\r\n";
    const std::string one_line = "Traceback (most recent call last):   File \"/usr/lib/cups/x\", line 1";
    // The two list failures are set off by Refresh and the search by Find printers; only the job
    // case comes from automation.
    const std::vector<Case> cases = {
        {"a change of a queue", "settings.printers.default.lab", std::nullopt,
         [](auto& s) { s.change_failure = "client-error-forbidden"; }, "client-error-forbidden"},
        {"a change of a job, from automation",
         {},
         PrinterOperation::CancelJob{"12"},
         [&](auto& s) { s.change_failure = traceback; },
         one_line},
        {"a search", std::string(discover_key), std::nullopt,
         [](auto& s) {
             // A failed search is carried as the nearby list's error.
             s.nearby = std::unexpected(
                 std::string("could not search for printers: Unable to use Bonjour: Daemon not running"));
         },
         "could not search for printers: Unable to use Bonjour: Daemon not running"},
        {"a read of the jobs", std::string(refresh_key), std::nullopt,
         [](auto& s) { s.jobs = std::unexpected(std::string("IPP status 0x0500: server-error-internal-error")); },
         "Jobs: IPP status 0x0500: server-error-internal-error"},
        {"a look for scanners", std::string(refresh_key), std::nullopt,
         [](auto& s) {
             s.scanners = std::unexpected(std::string("scanner support (SANE's scanimage) is not installed"));
         },
         "Scanners: scanner support (SANE's scanimage) is not installed"},
    };
    // Each case opens its own page with its own cells and closes it at the end, so no failure
    // carries over to the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        operations::OperationRequestCell requests{std::nullopt};
        operations::OperationStatusCell status{OperationStatus::idle()};
        open();
        pane->share_operation_cells(requests, status);
        settle();
        EXPECT_FALSE(shows(text::attention_title)) << "nothing needs attention yet";
        backend_->change(c.failure);
        std::string key;
        // As the application does, the status is marked running under the operation's key before
        // the request is published; the page answers in the same status cell.
        if (c.operation) {
            key = operations::operation_key(*c.operation);
            (void)status.publish(OperationStatus::running(key));
            (void)requests.publish(operations::PaneOperationRequest{*c.operation});
        } else {
            click_control(c.control);
        }
        settle();
        const auto title = window->find_text_bounds(text::attention_title);
        const auto said = window->find_text_bounds(c.sentence);
        const auto printers = window->find_text_bounds(text::printers_title);
        ASSERT_TRUE(title && said && printers);
        EXPECT_LT(title->y1, said->y0) << "the card's caption";
        EXPECT_LT(said->y1, printers->y0) << "the first card, above Printers";
        EXPECT_THAT(panes::testing::access_lines(window->accessibility_json()),
                    Contains(::testing::HasSubstr(c.sentence)))
            << "assistive tools have it too";
        if (c.operation) {
            // The answer to automation carries the same one-line sentence as the card.
            EXPECT_EQ(status.get(), OperationStatus::failed(key, c.sentence));
        }
        close();
        // Runs the workers the closed page left behind, so the next case starts with none waiting.
        threads_.run_all();
    }
}

// A failed change stays through the read that follows it and until a change succeeds; a list that was never read
// makes no claim that it is empty.
TEST_F(PrintersPaneTest, AFailedChangeStaysUntilAChangeSucceeds)
{
    open();
    settle();
    // Every change fails from now on.
    backend_->change([](auto& s) { s.change_failure = "Forbidden"; });
    click_control("settings.printers.default.lab");
    settle();
    EXPECT_TRUE(shows(text::attention_title));
    EXPECT_TRUE(shows("Forbidden"));

    backend_->change([](auto& s) { s.change_failure.reset(); });
    // The same press, now succeeding, clears the failure.
    click_control("settings.printers.default.lab");
    settle();
    EXPECT_FALSE(shows("Forbidden"));
    EXPECT_FALSE(shows(text::attention_title));
    EXPECT_FALSE(control("settings.printers.default.lab").has_value());  // Lab is the default now
    EXPECT_TRUE(control("settings.printers.default.office").has_value());

    close();
    threads_.run_all();
    // A new page where the queue list reads as empty while the jobs and the scanners fail. The
    // status text joins their errors with " · ", jobs first.
    open({.queues = std::vector<PrintQueue>{},
          .jobs = std::unexpected(std::string("server-error-busy")),
          .scanners = std::unexpected(std::string("scanimage: I/O error"))});
    settle();
    EXPECT_TRUE(shows("Jobs: server-error-busy · Scanners: scanimage: I/O error"));
    EXPECT_TRUE(shows(text::no_printers));  // read: there are none
    // The failed lists were never read, so no empty text appears for them.
    EXPECT_FALSE(shows(text::no_jobs));
    EXPECT_FALSE(shows(text::no_scanners));
}

// A scheduler that cannot be reached is a failed read of both lists: the card "Printer needs attention" says it in
// the backend's words, and nothing is said above the page; no claim that no printer is configured or that the lists
// are still being read. The card goes once the scheduler answers.
TEST_F(PrintersPaneTest, AMissingSchedulerIsSaidInTheAttentionCard)
{
    // The backend's own text for an unreachable scheduler, given as the error of both lists.
    const std::string unreachable(system_ops::printing::service_unreachable);
    open({.queues = std::unexpected(unreachable), .jobs = std::unexpected(unreachable)});
    settle();
    EXPECT_TRUE(pane->model().service_missing());
    // {0} is used twice: the same error, once under each list.
    const std::string said = fmt::format("Printers: {0} · Jobs: {0}", unreachable);
    EXPECT_EQ(pane->model().status_text(), said);
    const auto title = window->find_text_bounds(text::attention_title);
    const auto problems = window->find_text_bounds(said);
    // The Refresh button stands for the printers card here.
    const auto printers = window->find_text_bounds("Refresh");
    ASSERT_TRUE(title && problems && printers) << ::testing::PrintToString(lines());
    EXPECT_LT(title->y1, problems->y0);
    EXPECT_LT(problems->y1, printers->y0) << "the first card";
    EXPECT_FALSE(node(page_helpers::kServiceNoticeId).has_value()) << "nothing above the page";
    for (const std::string_view gone :
         {std::string_view("Printing needs CUPS, which is not running on this computer."),
          std::string_view("No configured printers. Use Find printers to discover secure driverless IPP devices on "
                           "this network."),
          std::string_view("No active print jobs."), std::string_view("Reading printers…")}) {
        EXPECT_FALSE(window->find_text_bounds(gone).has_value()) << gone;
    }

    // The whole state is replaced by the two-queue office, which the next read finds.
    backend_->change([](auto& s) { s = office_with_supplies(); });
    click_control(std::string(refresh_key));
    settle();
    EXPECT_FALSE(shows(text::attention_title));
    EXPECT_TRUE(shows("Office"));
}

TEST_F(PrintersPaneTest, AnOperationFromAutomationIsAnsweredAndShown)
{
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
    open();
    pane->share_operation_cells(requests, status);
    settle();

    // Pausing Office from automation: the status becomes done, with the model's completion
    // message.
    const PrinterOperation operation{PrinterOperation::SetEnabled{"Office", false}};
    const std::string key = operations::operation_key(operation);
    (void)status.publish(OperationStatus::running(key));
    (void)requests.publish(operations::PaneOperationRequest{operation});
    settle();
    EXPECT_EQ(status.get(), OperationStatus::done(key, std::string(PrintersModel::completed_message)));
    EXPECT_EQ(control("settings.printers.enabled.office")->value("label", ""), "Resume");

    // With the application's cells the presses go to the page's own document.
    click_control("settings.printers.enabled.office");
    settle();
    EXPECT_THAT(backend_->changes(), ElementsAre("set_enabled Office false", "set_enabled Office true"));
    // doc is the fixture's document. The press is not written there, yet the backend got the
    // change, so the press went through the page's own document.
    EXPECT_THAT(doc.keys(), ::testing::Not(Contains("settings.printers.enabled.office")));
}

TEST_F(PrintersPaneTest, AccessibilityTreeNamesEveryControl)
{
    open();
    settle();
    // Each line is a role followed by a name; StartsWith lets a line carry more after them.
    const auto lines = panes::testing::access_lines(window->accessibility_json());
    for (const std::string_view expected :
         {"button Refresh", "button Find printers", "button Pause", "button Remove…", "button Make default",
          "button Resume", "button Cancel", "label 12 → Office", "label Report · 2.4 MB · ada",
          "label Printing · 3 of 10 impressions · 30%"}) {
        EXPECT_THAT(lines, Contains(::testing::StartsWith(std::string(expected)))) << expected;
    }
    // The name given by VORN_WIDGET_IDENTITY.
    EXPECT_EQ(pane->widget_name(), "PrintersPane");
}

}  // namespace
}  // namespace settings::panes::printers
