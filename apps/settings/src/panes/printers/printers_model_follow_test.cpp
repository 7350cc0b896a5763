// The Printers page's model over a printing system that tells of its changes: read again when it tells, never on a
// timer; when its notices cannot start or stop, read again every 3 s, on request and after the page's own changes;
// without a scheduler, wait for its start to be told.
#include "panes/printers/printers_model.hpp"

#include "panes/printers/testing/fake_printing_backend.hpp"
#include "system_ops/testing/fake_telling_printing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace settings::panes::printers {
namespace {

using namespace std::chrono_literals;
using system_ops::testing::FakeTellingPrinting;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

FakeTellingPrinting::State two_queues()
{
    return {.queues = std::vector<PrintQueue>{{.name = "Office", .is_default = true, .accepting_jobs = true},
                                              {.name = "Lab", .accepting_jobs = true}},
            .scanners = std::vector<ScannerEntry>{{"Noname frontend-tester virtual device", "test:0"}}};
}

class TellingPrintersTest : public ::testing::Test {
protected:
    void open()
    {
        model_.reset();
        threads_.run_all();
        model_ = std::make_unique<PrintersModel>(
            PrintersModel::Environment{.backend = std::make_shared<SystemPrintingBackend>(),
                                       .start_thread = threads_.starter(),
                                       .clock = clock_.clock()});
    }
    // Runs every worker started so far (and those they lead to) and takes their results in.
    void settle()
    {
        model_->sync(document_);
        for (int pass = 0; pass < 20 && !threads_.waiting().empty(); ++pass) {
            threads_.run_all();
            model_->sync(document_);
        }
        ASSERT_THAT(threads_.waiting(), IsEmpty());
    }
    // A minute passes: a page that looks on a timer would start a read.
    void wait_a_minute()
    {
        clock_.advance(60s);
        model_->sync(document_);
    }
    [[nodiscard]] std::optional<QueueState> state_of(std::string_view name) const
    {
        for (const auto& queue : model_->queues()) {
            if (queue.name == name) {
                return queue.state;
            }
        }
        return std::nullopt;
    }

    std::shared_ptr<FakeTellingPrinting> printing_ = std::make_shared<FakeTellingPrinting>(two_queues());
    system_ops::ScopedCurrent<system_ops::printing::PrintingService> printing_guard_{printing_};
    testing::ManualThreads threads_;
    testing::ManualClock clock_;
    page_doc::Document document_;
    std::unique_ptr<PrintersModel> model_;
};

TEST_F(TellingPrintersTest, AChangeTheSystemTellsOfIsReadAndNothingIsReadOnATimer)
{
    open();
    EXPECT_THAT(threads_.waiting(), ElementsAre("vorn-printer-status", "vorn-printer-watch"))
        << "the watch is set up beside the first read";
    settle();
    EXPECT_EQ(model_->queue_updates(), QueueUpdates::Followed);
    EXPECT_EQ(printing_->watches(), 1U);
    EXPECT_EQ(model_->queues().size(), 2U);
    EXPECT_EQ(model_->next_refresh_due(), std::nullopt);
    wait_a_minute();
    EXPECT_THAT(threads_.waiting(), IsEmpty());

    // Paused elsewhere: told, read again without the scanners, which no print queue changes.
    printing_->change([](auto& s) { s.queues->at(1).state = QueueState::Paused; });
    model_->sync(document_);
    EXPECT_THAT(threads_.waiting(), ElementsAre("vorn-printer-status"));
    settle();
    EXPECT_EQ(state_of("Lab"), QueueState::Paused);
    EXPECT_EQ(printing_->scanner_reads(), 1U);
    EXPECT_EQ(model_->scanners().size(), 1U);

    // A change told while a read runs is read again after it; notices in a burst make one read.
    printing_->change([](auto& s) { s.jobs = std::vector<PrintJob>{{.id = "7", .printer = "Office"}}; });
    model_->sync(document_);
    printing_->change([](auto& s) { s.jobs->front().state = JobState::Printing; });
    printing_->change([](auto& s) { s.jobs->front().title = "Report"; });
    model_->sync(document_);
    EXPECT_THAT(threads_.waiting(), ElementsAre("vorn-printer-status"));
    settle();
    ASSERT_EQ(model_->jobs().size(), 1U);
    EXPECT_EQ(model_->jobs().front().title, "Report");

    model_.reset();
    EXPECT_EQ(printing_->watches(), 0U) << "closing the page stops the watch";
}

// The lists show as soon as the scheduler answers, without waiting for the watch of its changes; what changed before
// the watch was in place is read once it is.
TEST_F(TellingPrintersTest, TheListsShowBeforeTheWatchIsInPlace)
{
    open();
    ASSERT_TRUE(threads_.run_next("vorn-printer-status"));
    model_->sync(document_);
    EXPECT_EQ(model_->queues().size(), 2U);
    EXPECT_EQ(printing_->watches(), 0U);

    printing_->change([](auto& s) { s.queues->at(1).state = QueueState::Paused; });  // told to nobody yet
    ASSERT_TRUE(threads_.run_next("vorn-printer-watch"));
    model_->sync(document_);
    EXPECT_EQ(printing_->watches(), 1U);
    EXPECT_THAT(threads_.waiting(), Contains("vorn-printer-status"));
    settle();
    EXPECT_EQ(state_of("Lab"), QueueState::Paused);
}

// Without a scheduler the page waits for its start to be told, then reads and follows its changes again; nothing
// is read on a timer meanwhile.
TEST_F(TellingPrintersTest, WithoutASchedulerThePageWaitsForItsStart)
{
    const std::string unreachable(system_ops::printing::service_unreachable);
    printing_->change([&](auto& s) {
        s.queues = std::unexpected(unreachable);
        s.jobs = std::unexpected(unreachable);
    });
    open();
    settle();
    EXPECT_TRUE(model_->service_missing());
    EXPECT_TRUE(model_->watching_for_scheduler());
    EXPECT_EQ(printing_->scheduler_watches(), 1U);
    EXPECT_EQ(printing_->watches(), 0U);
    EXPECT_EQ(model_->next_refresh_due(), std::nullopt);
    wait_a_minute();
    EXPECT_THAT(threads_.waiting(), IsEmpty());

    printing_->start([](auto& s) { s = two_queues(); });
    model_->sync(document_);
    EXPECT_THAT(threads_.waiting(), Contains("vorn-printer-status"));
    settle();
    EXPECT_FALSE(model_->service_missing());
    EXPECT_EQ(model_->queues().size(), 2U);
    EXPECT_EQ(printing_->scheduler_watches(), 0U);
    EXPECT_EQ(printing_->watches(), 1U) << "its changes are followed again";
    EXPECT_EQ(model_->queue_updates(), QueueUpdates::Followed);
    EXPECT_EQ(model_->next_refresh_due(), std::nullopt);

    // It stops again: the page says so as a failed read, keeps the queues it read last, and waits for it again.
    printing_->change([&](auto& s) { s.queues = std::unexpected(unreachable); });
    settle();
    EXPECT_TRUE(model_->service_missing());
    EXPECT_EQ(model_->status_text(), "Printers: " + unreachable);
    EXPECT_EQ(model_->queues().size(), 2U);
    EXPECT_TRUE(model_->queues_known());
    EXPECT_EQ(printing_->scheduler_watches(), 1U);
    EXPECT_EQ(printing_->watches(), 0U);
    wait_a_minute();
    EXPECT_THAT(threads_.waiting(), IsEmpty());
}

// A scheduler whose socket appeared but that does not answer yet is asked again shortly, a few times.
TEST_F(TellingPrintersTest, ASchedulerThatStartsSlowlyIsAskedAgainAFewTimes)
{
    const std::string unreachable(system_ops::printing::service_unreachable);
    printing_->change([&](auto& s) { s.queues = std::unexpected(unreachable); });
    open();
    settle();
    printing_->start([](auto&) {});  // its socket is there, but it does not answer yet
    settle();
    EXPECT_TRUE(model_->service_missing());
    for (int retry = 0; retry < PrintersModel::appear_retries; ++retry) {
        clock_.advance(PrintersModel::appear_retry_interval);
        model_->sync(document_);
        EXPECT_THAT(threads_.waiting(), Contains("vorn-printer-status")) << retry;
        settle();
    }
    EXPECT_EQ(model_->next_refresh_due(), std::nullopt);
    wait_a_minute();
    EXPECT_THAT(threads_.waiting(), IsEmpty());
}

TEST_F(TellingPrintersTest, WithoutNoticesTheQueuesAreReadEveryThreeSeconds)
{
    struct Case {
        std::string_view name;
        bool refused;  // the watch cannot start, or it stops once the page is open
    };
    for (const Case c : {Case{"refused", true}, Case{"stopped", false}}) {
        SCOPED_TRACE(c.name);
        printing_->refuse_to_watch(c.refused ? std::optional<std::string>("dbus-monitor not found") : std::nullopt);
        printing_->change([](auto& s) { s = two_queues(); });
        open();
        settle();
        if (!c.refused) {
            printing_->end("dbus-monitor ended: the bus went away");
            model_->sync(document_);
            EXPECT_THAT(threads_.waiting(), ElementsAre("vorn-printer-status")) << "what was missed is read at once";
            settle();
        }
        EXPECT_EQ(model_->queue_updates(), QueueUpdates::Polled);
        EXPECT_EQ(printing_->watches(), 0U);
        const auto due = model_->next_refresh_due();
        ASSERT_TRUE(due.has_value()) << "the loop wakes for the next read";
        const auto scanner_reads = printing_->scanner_reads();

        // Paused elsewhere: nobody tells, and the read 3 s after the last one shows it.
        printing_->change([](auto& s) { s.queues->at(1).state = QueueState::Paused; });
        clock_.advance(PrintersModel::refresh_interval - 1ms);
        model_->sync(document_);
        EXPECT_THAT(threads_.waiting(), IsEmpty());
        clock_.advance(1ms);
        EXPECT_EQ(clock_.clock()(), *due);
        model_->sync(document_);
        EXPECT_THAT(threads_.waiting(), ElementsAre("vorn-printer-status"));
        settle();
        EXPECT_EQ(state_of("Lab"), QueueState::Paused);
        EXPECT_EQ(printing_->scanner_reads(), scanner_reads) << "scanners are not looked for every 3 s";

        // The page's own change is followed by a read at once, as is a request.
        document_.put_bool(printer_action_id("enabled", model_->queue_id("Office")), true);
        settle();
        EXPECT_EQ(state_of("Office"), QueueState::Paused);
        printing_->change([](auto& s) { s.queues->pop_back(); });
        document_.put_bool(std::string(refresh_key), true);
        settle();
        EXPECT_EQ(model_->queues().size(), 1U);
    }
}

}  // namespace
}  // namespace settings::panes::printers
