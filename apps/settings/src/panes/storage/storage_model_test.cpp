/*
 * Tests the storage settings page model: how it starts its scan and sync-accounting workers when
 * opened, turns their answers into rows and cards, and runs the four storage operations handed
 * over through the shared request and status cells. The fixture builds a home in a temporary
 * folder, starts the test sync-storage service on a socket, and builds a backend over both.
 * Workers are queued by ManualThreads and run only when a test calls run_all, run_next or
 * drop_next, so each test decides when answers arrive. The model takes results and document
 * presses only in sync, which tests call after every step. The last tests check the text helpers
 * alone.
 */
#include "panes/storage/storage_model.hpp"

#include "panes/storage/storage_text.hpp"

#include "synced_files/testing/fake_storage_service.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "test_buses/patience.hpp"
#include "vorn_ui/format.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "page_workers/worker_threads.hpp"
#include "operations/testing/page_cells.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace settings::panes::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using operations::OperationStatus;
using operations::testing::done;
using operations::testing::failed;
using page_workers::testing::ManualThreads;
using synced_files::storage::testing::FakeStorageService;
using synced_files::storage::testing::sample_snapshot;
using vorn_ui::format::bytes_si;
using Mode = FakeStorageService::Mode;
using Op = StorageOperation;

// Names the workers are queued under; threads.waiting, run_next and drop_next select workers by
// these, and cache cleanup is also queued under the scan name.
constexpr std::string_view scan = "vorn-storage-scan";
constexpr std::string_view sync_worker = "vorn-storage-sync";
constexpr std::string_view evict = "vorn-storage-evict";

// A home in a temporary folder (a cache, app data, an installed app), the sync-storage service of the tests, fake
// Disks and Backups programs first on PATH, and workers the test runs by hand.
class StorageModelTest : public system_ops::testing::FakeTools {
protected:
    // The three files give App data and Installed apps something to measure before any test adds
    // cache files; the service answers with sample_snapshot, whose figures (5.0 MB in all, 2.0 MB
    // on this device, 1.5 MB safe to free) the tests expect.
    void SetUp() override
    {
        FakeTools::SetUp();
        home = dir_ / "home";
        file(".config/editor/settings", 8192);
        file(".local/share/vorn/apps/so.vorn.Notes/notes", 65536);
        file(".local/share/photos/library", 3 * 65536);
        auto started = FakeStorageService::start({.snapshot = sample_snapshot()});
        ASSERT_TRUE(started.has_value()) << started.error();
        service = std::move(*started);
    }

    // A file of `bytes` bytes below the home.
    void file(const fs::path& relative, std::size_t bytes)
    {
        const fs::path path = home / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream writes and closes the file within this statement, so the content is
        // on disk before any worker measures it.
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    }

    // The program's time limits, unless a test of a stalled service shortens one.
    std::shared_ptr<SystemStorageBackend> backend(const fs::path& socket = {},
                                                  synced_files::storage::Timeouts timeouts = {})
    {
        // All folders lie below home, so cache files go under .cache and app data under
        // .local/share and .config, as the largest-items labels show.
        const desk_rules::storage::UserFolders folders{.home = home,
                                                       .data = home / ".local/share",
                                                       .config = home / ".config",
                                                       .state = home / ".local/state",
                                                       .cache = home / ".cache"};
        // Roots are a function, so the backend works them out from the folders when it asks; an
        // empty socket means the running service's own, and a test passes another path to reach no
        // listener or shorter timeouts to see a stall end.
        return std::make_shared<SystemStorageBackend>(
            SystemStorageBackend::Options{.roots = [folders] { return StorageRoots::for_folders(folders); },
                                          .socket = socket.empty() ? service->socket_path() : socket,
                                          .timeouts = timeouts,
                                          .limits = {}});
    }

    // The page, sharing the application's cells.
    StorageModel& open(const std::shared_ptr<StorageBackend>& with = nullptr)
    {
        // Each call replaces and destroys the previous model; start_thread comes from
        // ManualThreads, so the workers the model starts are queued, and a refused start shows in
        // status right after construction, before any sync.
        model = std::make_unique<StorageModel>(
            StorageModel::Environment{.backend = with ? with : backend(), .start_thread = threads.starter()});
        // The model takes requests from this cell and writes outcomes to the status cell; both
        // must be shared before a test hands over an operation.
        model->share_operation_requests(requests);
        model->share_operation_status(status);
        return *model;
    }

    // Every waiting worker runs, then the page takes the results.
    void settle()
    {
        // Workers run first so this one sync sees all their results; a worker started during the
        // sync, such as fresh accounting after an eviction, waits for the next settle.
        threads.run_all();
        model->sync(doc);
    }

    // The runner hands the operation over: Running under its key, the request in the cell; the page syncs.
    void request(const Op& operation)
    {
        // hand_over publishes Running under the operation's key and places the request; the sync
        // then lets the page answer or start work in the same pass.
        operations::testing::hand_over(requests, status, operation);
        model->sync(doc);
    }

    // The press of a button.
    void press(std::string_view flag)
    {
        // The flag stays true in the document until the model clears it, which it does even when
        // it drops the press.
        doc.put_bool(flag, true);
        model->sync(doc);
    }

    [[nodiscard]] OperationStatus outcome() const { return status.get(); }

    fs::path home;
    std::unique_ptr<FakeStorageService> service;
    ManualThreads threads;
    // Empty until a test hands over a request; status starts idle so presses can be told apart
    // from operations.
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
    page_doc::Document doc;
    std::unique_ptr<StorageModel> model;
};

TEST_F(StorageModelTest, OpensMeasuringAndShowsTheFiguresOnceTheWorkersAnswer)
{
    file(".cache/browser/blob", 4 * 65536);
    file(".cache/thumbnails/x.png", 65536);
    open();
    // The first sync comes before any worker answered, so every figure is still pending.
    model->sync(doc);
    EXPECT_EQ(threads.waiting(), (std::vector<std::string>{std::string(scan), std::string(sync_worker)}));
    EXPECT_TRUE(model->measuring());
    EXPECT_EQ(storage_use_rows(*model), (std::vector<ValueRow>{{"Installed apps", "Measuring\u2026"},
                                                               {"App data", "Measuring\u2026"},
                                                               {"Cache", "Measuring\u2026"},
                                                               {"Synced files", "Not available"}}));
    EXPECT_EQ(synced_card(*model).only_caption, "Loading synced storage\u2026");
    EXPECT_EQ(largest_items(*model).caption, "Measuring\u2026");

    settle();
    ASSERT_TRUE(model->snapshot());
    const auto& snapshot = *model->snapshot();
    const auto rows = storage_use_rows(*model);
    EXPECT_EQ(rows[0],
              (ValueRow{"Installed apps", bytes_si(snapshot.total(desk_rules::StorageCategory::InstalledApps))}));
    // The Cache row follows the cleanup preview's total, not the snapshot category.
    EXPECT_EQ(rows[2], (ValueRow{"Cache", bytes_si(model->cleanup_preview()->total_bytes)}));
    EXPECT_EQ(rows[3], (ValueRow{"Synced files", "5.0 MB"}));
    EXPECT_FALSE(storage_use_note(*model));

    const SyncedCard synced = synced_card(*model);
    EXPECT_FALSE(synced.only_caption);
    EXPECT_EQ(synced.totals,
              (std::vector<ValueRow>{
                  {"On this device", "2.0 MB"}, {"On other devices only", "3.0 MB"}, {"Safe to free", "1.5 MB"}}));
    EXPECT_FALSE(synced.status);
    EXPECT_EQ(synced.files, (std::vector<ValueRow>{{"Report.pdf", "1.0 MB"}, {"Holiday.mp4", "500.0 kB"}}));
    EXPECT_EQ(synced.button_label, "Free 1.5 MB");
    EXPECT_FALSE(synced.footer);

    const LargestItems largest = largest_items(*model);
    // Sorted by size: browser 4×65536, photos 3×65536, Notes and thumbnails 65536 each, editor
    // 8192.
    ASSERT_EQ(largest.rows.size(), 5U);  // browser, photos, so.vorn.Notes, thumbnails, editor
    EXPECT_EQ(largest.rows[0].label, "browser \u00b7 Cache");
    EXPECT_EQ(largest.rows[1].label, "photos \u00b7 App data");

    const CleanupCard cleanup = cleanup_card(*model);
    EXPECT_EQ(cleanup.title, "Cache cleanup preview");
    EXPECT_EQ(cleanup.button_label, "Remove " + bytes_si(model->cleanup_preview()->total_bytes));
    // Only the two cache folders appear, browser first as the larger.
    EXPECT_EQ(cleanup.rows.size(), 2U);
    EXPECT_EQ(cleanup.rows[0].label, "browser");
    EXPECT_FALSE(cleanup.busy);
    // The structure flag is reported once and cleared by the take.
    EXPECT_TRUE(model->take_structure_dirty());
    EXPECT_FALSE(model->take_structure_dirty());
}

TEST_F(StorageModelTest, EachOperationEndsWithItsSentence)
{
    // Registers a Disks program that accepts any arguments; no Backups program is registered, so
    // opening Backups fails as not installed.
    tool("vorn-disks", {{.args = "*"}});
    file(".cache/app/blob", 65536);
    open();
    settle();

    request(Op{Op::OpenDisks{}});
    // Opening Disks is answered within the same sync; the wait then checks that the program was
    // really called once.
    EXPECT_EQ(outcome(), done(Op{Op::OpenDisks{}}, "Opened Disks."));
    ASSERT_TRUE(wait_for_calls(1));

    request(Op{Op::OpenBackups{}});
    EXPECT_EQ(outcome(), failed(Op{Op::OpenBackups{}}, "Backups is not installed on this computer."));
    EXPECT_EQ(model->tools_status(), "Backups is not installed on this computer.");

    // The cleanup runs on a worker, so the operation stays Running and the card shows busy until
    // settle.
    request(Op{Op::CleanupCaches{}});
    EXPECT_TRUE(model->cleaning());
    EXPECT_EQ(cleanup_card(*model).button_label, "Removing\u2026");
    EXPECT_TRUE(cleanup_card(*model).busy);
    EXPECT_TRUE(outcome().is_running(operations::operation_key(Op{Op::CleanupCaches{}})));
    settle();
    EXPECT_EQ(outcome(), done(Op{Op::CleanupCaches{}}, "Application caches cleaned."));
    EXPECT_FALSE(fs::exists(home / ".cache/app"));
    // The removed folder left no cache, so the card shows its empty caption; app data is
    // untouched.
    EXPECT_EQ(cleanup_card(*model).caption, "There is no application cache to clean.");
    EXPECT_TRUE(fs::exists(home / ".local/share/photos/library"));

    // Nothing left to clean.
    request(Op{Op::CleanupCaches{}});
    // A cleanup with nothing previewed fails at once instead of starting a worker.
    EXPECT_EQ(outcome(), failed(Op{Op::CleanupCaches{}}, "No reclaimable application cache is available."));

    // The service frees one file per request and queues the rest, giving the report with one
    // queued file below.
    service->change([](auto& state) { state.evict_at_once = 1; });
    request(Op{Op::FreeSyncedFiles{}});
    EXPECT_TRUE(model->evicting());
    EXPECT_EQ(synced_card(*model).footer, "Verifying remote copies and freeing local space\u2026");
    EXPECT_FALSE(synced_card(*model).button_label);
    // A second request while the first eviction runs.
    (void)status.publish(OperationStatus::idle());
    request(Op{Op::FreeSyncedFiles{}});
    EXPECT_EQ(outcome(), failed(Op{Op::FreeSyncedFiles{}}, "No reclaimable synced files are available."));

    (void)status.publish(OperationStatus::running(operations::operation_key(Op{Op::FreeSyncedFiles{}})));
    // Runs only the eviction, leaving any other worker queued.
    threads.run_next(evict);
    model->sync(doc);
    EXPECT_EQ(outcome(), done(Op{Op::FreeSyncedFiles{}}, "Synced-file reclamation completed."));
    EXPECT_EQ(model->status(),
              "Freed 1.0 MB from 1 synced file(s); 1 more queued for verified background reclamation.");
    // Fresh accounting follows every report.
    EXPECT_EQ(threads.waiting(), std::vector<std::string>{std::string(sync_worker)});
    settle();
    // After the new accounting nothing is safe to free, so the footer explains why instead of
    // offering the button.
    EXPECT_EQ(synced_card(*model).totals[2], (ValueRow{"Safe to free", "0 B"}));
    EXPECT_EQ(synced_card(*model).footer,
              "Nothing is safely reclaimable. Dirty, pinned, shared, and unverified content stays local.");
    // The report stays shown with the new figures.
    EXPECT_EQ(synced_card(*model).status, model->status());

    request(Op{Op::FreeSyncedFiles{}});
    EXPECT_EQ(outcome(), failed(Op{Op::FreeSyncedFiles{}}, "No reclaimable synced files are available."));
}

TEST_F(StorageModelTest, OperationsWaitForTheReadingTheirAnswerDependsOn)
{
    file(".cache/app/blob", 65536);
    open();
    // Both arrive before any worker answered: the page has no preview and no accounting yet.
    request(Op{Op::CleanupCaches{}});
    EXPECT_TRUE(outcome().is_running(operations::operation_key(Op{Op::CleanupCaches{}})));
    threads.run_next(scan);
    model->sync(doc);
    EXPECT_TRUE(model->cleaning());
    settle();
    EXPECT_EQ(outcome(), done(Op{Op::CleanupCaches{}}, "Application caches cleaned."));

    // A second page with its own queued workers; eviction waits for its accounting.
    StorageModel& page = open();
    request(Op{Op::FreeSyncedFiles{}});
    EXPECT_TRUE(outcome().is_running(operations::operation_key(Op{Op::FreeSyncedFiles{}})));
    EXPECT_FALSE(page.evicting());
    threads.run_next(sync_worker);
    page.sync(doc);
    EXPECT_TRUE(page.evicting());
    settle();
    EXPECT_EQ(outcome(), done(Op{Op::FreeSyncedFiles{}}, "Synced-file reclamation completed."));
    // No per-request limit is set here, so both files go: 1.0 MB plus 500.0 kB makes 1.5 MB from 2
    // files.
    EXPECT_EQ(page.status(), "Freed 1.5 MB from 2 synced files.");
}

TEST_F(StorageModelTest, PressesActButAnswerNoOperationAndAPressDuringACleanupIsDropped)
{
    file(".cache/one/blob", 65536);
    open();
    settle();
    // A press starts the cleanup without any operation request, so the status cell stays idle
    // throughout.
    press(cleanup_flag);
    EXPECT_TRUE(model->cleaning());
    // The cache fills again while the cleanup runs; a second press must not remove what nobody has seen.
    file(".cache/two/blob", 65536);
    press(cleanup_flag);
    // The flag is cleared even though the second press was dropped.
    EXPECT_EQ(page_doc::doc_bool(doc, cleanup_flag), false);
    settle();
    EXPECT_TRUE(outcome().is_idle());
    EXPECT_FALSE(fs::exists(home / ".cache/one"));
    // Only previewed items are removed; the folder created after the preview survives and is the
    // one row left.
    EXPECT_TRUE(fs::exists(home / ".cache/two/blob"));
    EXPECT_EQ(threads.waiting(), std::vector<std::string>{});
    ASSERT_EQ(cleanup_card(*model).rows.size(), 1U);
    EXPECT_EQ(cleanup_card(*model).rows[0].label, "two");
}

TEST_F(StorageModelTest, TheCleanupPreviewAccountsForEveryItemAndRemovesAllOfThem)
{
    for (int i = 0; i < 12; ++i) {
        // Twelve folders of 8192 to 98304 bytes, app11 the largest.
        file(fs::path(".cache") / ("app" + std::to_string(i)) / "blob", static_cast<std::size_t>(i + 1) * 8192);
    }
    // A name that cannot be shown still counts as an item and is removed with the rest.
    file(".cache/\xff\xfe-broken", 4096);
    open();
    settle();
    const CleanupCard card = cleanup_card(*model);
    const auto& items = model->cleanup_preview()->items;
    ASSERT_EQ(items.size(), 13U);
    ASSERT_EQ(card.rows.size(), 9U);
    // The card lists the eight largest, app11 down to app4, then one row summing the five smaller
    // items, the unnamed one included.
    EXPECT_EQ(card.rows[0].label, "app11");
    EXPECT_EQ(card.rows[7].label, "app4");
    std::uint64_t rest = 0;
    for (std::size_t i = 8; i < items.size(); ++i) {
        rest += items[i].bytes;
    }
    EXPECT_EQ(card.rows[8], (ValueRow{"5 more cache items", bytes_si(rest)}));
    EXPECT_EQ(card.caption, cleanup_caption);

    press(cleanup_flag);
    settle();
    // Every item went, the one with the odd name too, and no error remains.
    EXPECT_TRUE(fs::is_empty(home / ".cache"));
    EXPECT_FALSE(model->cleanup_status());
}

TEST_F(StorageModelTest, AFailedCleanupIsShownOnThePageAndTheFiguresFollowWhatWasRemoved)
{
    file(".cache/kept/blob", 65536);
    file(".cache/gone/blob", 8192);
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside" / "precious") << "data";
    open();
    settle();
    // Between the preview and the removal, a previewed folder becomes a link out of the cache.
    fs::remove_all(home / ".cache/kept");
    // Swapping a previewed folder for a link between preview and removal must make the cleanup
    // leave it and whatever it points at.
    fs::create_directory_symlink(dir_ / "outside", home / ".cache/kept");

    press(cleanup_flag);
    settle();
    ASSERT_TRUE(model->cleanup_status());
    EXPECT_TRUE(model->cleanup_status()->starts_with("Could not clean application caches: "));
    EXPECT_NE(model->cleanup_status()->find("kept changed since the preview and was left in place"), std::string::npos);
    EXPECT_EQ(cleanup_card(*model).status, model->cleanup_status());
    EXPECT_TRUE(fs::exists(dir_ / "outside" / "precious"));
    // The other previewed item is still removed, so one failure does not stop the rest.
    EXPECT_FALSE(fs::exists(home / ".cache/gone"));
    // "gone" was removed, so the page measured again: nothing cache-like is left to preview.
    EXPECT_EQ(cleanup_card(*model).title, "Cache cleanup");
}

// Whatever keeps the accounting away, the service missing too (nothing listening on its socket), the Synced storage
// card says "Sync storage service unavailable: {}" with the error made one safe line of at most 512 characters.
TEST_F(StorageModelTest, TheSyncStorageServiceFailingInEachWay)
{
    struct Case {
        std::string name;
        std::function<void(FakeStorageService&)> setup;
        fs::path socket;  // the service's own when empty
        std::string snapshot_status;
        synced_files::storage::Timeouts timeouts{};
    };
    const std::string unavailable = "Sync storage service unavailable: ";
    // A socket path that is no path for a socket at all, with a line break and control characters in it.
    const fs::path garbled = dir_ / ("absent\n\x1b[2J\x07" + std::string(600, 's') + ".sock");
    // The line break shows as a space and the other control characters vanish; only the error
    // after the prefix is cut to 512 characters.
    const std::string garbled_shown = "could not connect to " + (dir_ / "absent ").string() + std::string(600, 's');
    const std::vector<Case> cases = {
        {"missing socket",
         {},
         dir_ / "absent.sock",
         unavailable + "could not connect to " + (dir_ / "absent.sock").string() + ": No such file or directory"},
        {"missing socket at a garbled path", {}, garbled, unavailable + garbled_shown.substr(0, 512)},
        {"error reply",
         [](auto& s) {
             s.change([](auto& st) {
                 st.mode = Mode::Error;
                 // Line breaks become spaces, control sequences are dropped and the trailing break
                 // trimmed, leaving the plain sentence expected below.
                 st.error_text = "the sync engine\nis \x1b[1mbusy\x1b[0m\x07\r\n";
             });
         },
         {},
         unavailable + "the sync engine is busy"},
        {"closed",
         [](auto& s) { s.change([](auto& st) { st.mode = Mode::Close; }); },
         {},
         unavailable + "the sync storage service closed the connection without answering"},
        {"stall",
         [](auto& s) { s.change([](auto& st) { st.mode = Mode::Stall; }); },
         {},
         unavailable + "the sync storage service did not answer within 200 ms",
         {.snapshot = 200ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh service and replaces the previous one before changing its mode.
        auto started = FakeStorageService::start({.snapshot = sample_snapshot()});
        ASSERT_TRUE(started.has_value());
        service = std::move(*started);
        if (c.setup) {
            c.setup(*service);
        }
        open(backend(c.socket, c.timeouts));
        model->sync(doc);
        // Loading is shown until the accounting worker answers, whatever its answer will be.
        EXPECT_EQ(synced_card(*model).only_caption, "Loading synced storage\u2026");
        settle();
        EXPECT_EQ(model->status(), c.snapshot_status);
        EXPECT_EQ(synced_card(*model).only_caption, c.snapshot_status) << "in the Synced storage card, alone";
        EXPECT_EQ(storage_use_rows(*model)[3], (ValueRow{"Synced files", "Not available"}));
        // With no accounting nothing is reclaimable, so freeing fails at once.
        request(Op{Op::FreeSyncedFiles{}});
        EXPECT_EQ(outcome(), failed(Op{Op::FreeSyncedFiles{}}, "No reclaimable synced files are available."));
    }
}

TEST_F(StorageModelTest, AFailedEvictionNeverCountsAnythingAsFreed)
{
    struct Case {
        std::string name;
        Mode mode;
        std::string text;
        synced_files::storage::Timeouts timeouts{};
    };
    const std::vector<Case> cases = {
        {"error reply", Mode::Error, "Nothing was removed: the sync engine is busy"},
        {"closed", Mode::Close,
         "Nothing was removed: the sync storage service closed the connection without answering"},
        {"stall",
         Mode::Stall,
         "Nothing was removed: the sync storage service did not answer within 200 ms",
         {.eviction = 200ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(backend({}, c.timeouts));
        settle();
        // The mode changes after the accounting arrived, so only the eviction request meets the
        // failure.
        service->change([&](auto& state) { state.mode = c.mode; });
        request(Op{Op::FreeSyncedFiles{}});
        settle();
        EXPECT_EQ(outcome(), failed(Op{Op::FreeSyncedFiles{}}, c.text));
        EXPECT_EQ(model->status(), c.text);
        EXPECT_FALSE(model->evicting());
        // The figures stay as they were, and the button is offered again.
        EXPECT_EQ(synced_card(*model).button_label, "Free 1.5 MB");
        // Restores answering so the next case's accounting succeeds on the same service.
        service->change([](auto& state) { state.mode = Mode::Answer; });
    }
}

TEST_F(StorageModelTest, WorkersThatEndWithoutAWordOrCannotStart)
{
    file(".cache/app/blob", 65536);
    open();
    // Both workers end without answering; the page reports each without a result.
    threads.drop_next(sync_worker);
    threads.drop_next(scan);
    model->sync(doc);
    EXPECT_EQ(model->status(), "Sync storage service ended unexpectedly.");
    EXPECT_FALSE(model->synced_snapshot());
    EXPECT_EQ(storage_use_note(*model), "The storage scan ended without a result.");
    EXPECT_EQ(storage_use_rows(*model)[1], (ValueRow{"App data", "Not available"}));

    open();
    settle();
    request(Op{Op::FreeSyncedFiles{}});
    // A dropped eviction: the page says nothing was assumed removed, while the operation fails
    // with the service message.
    threads.drop_next(evict);
    model->sync(doc);
    EXPECT_EQ(model->status(), "The sync storage request ended unexpectedly; nothing was assumed removed.");
    EXPECT_EQ(outcome(), failed(Op{Op::FreeSyncedFiles{}}, "Sync storage service ended unexpectedly."));

    request(Op{Op::CleanupCaches{}});
    // The cleanup runs under the scan name, so dropping it fails the cleanup, and a new scan is
    // queued to measure what is left.
    threads.drop_next(scan);
    model->sync(doc);
    EXPECT_EQ(outcome(), failed(Op{Op::CleanupCaches{}},
                                "Could not clean application caches: the cleanup ended without a result"));
    EXPECT_EQ(threads.waiting(), std::vector<std::string>{std::string(scan)});  // measuring what is left

    // Every worker start now fails with this message; the freshly opened page reports both
    // failures without a sync.
    threads.refuse_with = "Resource temporarily unavailable";
    open();
    EXPECT_EQ(model->status(),
              "Sync storage service unavailable: could not start a worker: Resource temporarily unavailable");
    EXPECT_EQ(storage_use_note(*model),
              "The storage scan could not start: could not start a worker: Resource "
              "temporarily unavailable");

    threads.refuse_with.reset();
    open();
    settle();
    // Workers are refused only after the accounting arrived, so the eviction fails when it tries
    // to start, within the same sync.
    threads.refuse_with = "Resource temporarily unavailable";
    request(Op{Op::FreeSyncedFiles{}});
    model->sync(doc);
    EXPECT_EQ(outcome(), failed(Op{Op::FreeSyncedFiles{}}, "Nothing was removed: no worker thread could start"));
    EXPECT_EQ(model->status(), "Nothing was removed: no worker thread could start") << "said in the same pass";
    EXPECT_FALSE(model->evicting());
}

TEST_F(StorageModelTest, OutcomesGoOnlyToTheOperationRunningUnderTheSameKey)
{
    tool("vorn-disks", {{.args = "*"}});
    open();
    settle();
    // Another storage operation is running: opening Disks by a press does not answer it.
    (void)status.publish(OperationStatus::running(operations::operation_key(Op{Op::OpenBackups{}})));
    press(disks_flag);
    EXPECT_TRUE(outcome().is_running(operations::operation_key(Op{Op::OpenBackups{}})));
    // An answer for a different key is refused and returns false; the matching key accepts a
    // failure.
    EXPECT_FALSE(operations::answer_operation(status, Op{Op::OpenDisks{}}, "Opened Disks."));
    EXPECT_TRUE(operations::answer_operation(status, Op{Op::OpenBackups{}}, std::unexpected(std::string("no"))));
    EXPECT_EQ(outcome(), failed(Op{Op::OpenBackups{}}, "no"));

    // A request for another page stays where it is.
    (void)requests.publish(
        operations::PaneOperationRequest{actions::PrinterOperation{actions::PrinterOperation::Refresh{}}});
    model->sync(doc);
    EXPECT_TRUE(requests.get().has_value());
}

TEST_F(StorageModelTest, SafeToFreeZeroOnlineAndOffline)
{
    auto nothing = sample_snapshot();
    for (auto& file_state : nothing.files) {
        file_state.reclaimable_bytes = 0;
    }
    // Zeroes every file's reclaimable bytes and the first usage entry's safe-to-free figure.
    nothing.usage[0].safe_to_free = 0;
    for (const bool online : {true, false}) {
        nothing.online = online;
        // Each pass reopens the page after changing the snapshot, so the card reflects only the
        // new one; the footer differs between online and offline.
        service->change([&](auto& state) { state.snapshot = nothing; });
        open();
        settle();
        const SyncedCard card = synced_card(*model);
        EXPECT_FALSE(card.button_label);
        EXPECT_TRUE(card.files.empty());
        EXPECT_EQ(card.footer, online ? nothing_reclaimable_text : offline_text);
    }
}

TEST_F(StorageModelTest, OnlyTheEightLargestItemsAreListed)
{
    for (int i = 0; i < 12; ++i) {
        // Twelve App data folders of 65536 to 12×65536 bytes; only app11 down to app4 are listed,
        // with no caption.
        file(fs::path(".config") / ("app" + std::to_string(i)) / "data", static_cast<std::size_t>(i + 1) * 65536);
    }
    open();
    settle();
    const LargestItems largest = largest_items(*model);
    ASSERT_EQ(largest.rows.size(), 8U);
    EXPECT_EQ(largest.rows[0].label, "app11 \u00b7 App data");
    EXPECT_EQ(largest.rows[7].label, "app4 \u00b7 App data");
    EXPECT_FALSE(largest.caption);
}

TEST_F(StorageModelTest, AnswersAfterThePageClosedAreDropped)
{
    open();
    // The page is gone before its queued workers run; their answers must not reach the status
    // cell.
    model.reset();
    threads.run_all();  // nobody listens; nothing breaks
    EXPECT_TRUE(outcome().is_idle());
}

TEST_F(StorageModelTest, RealWorkersDoTheWorkOffTheCallingThread)
{
    file(".cache/app/blob", 65536);
    // Without start_thread the page starts its own detached threads, so the test polls sync until
    // the answers arrive.
    StorageModel page({.backend = backend()});  // detached threads of its own
    const auto sync_until = [&](const std::function<bool()>& done) {
        return test_buses::wait_until([&] {
            page.sync(doc);
            return done();
        });
    };
    ASSERT_TRUE(sync_until([&] { return page.snapshot() && page.synced_snapshot(); }));
    EXPECT_EQ(page.cleanup_preview()->items.size(), 1U);
    doc.put_bool(cleanup_flag, true);
    ASSERT_TRUE(sync_until([&] { return !page.cleaning() && page.cleanup_preview()->items.empty(); }));
    EXPECT_FALSE(fs::exists(home / ".cache/app"));
    // Waits for the page's threads so none is left unjoined when the program ends.
    page_workers::join_all();  // the page's threads have answered; none is left unjoined when the program ends
}

TEST(EvictionText, SaysWhatWasFreedAndWhatWaits)
{
    // With nothing queued the sentence says files; with some queued it says file(s) and names the
    // count; with nothing freed only the queued count is given.
    EXPECT_EQ(eviction_text({.freed_bytes = 1'500'000, .evicted = 3, .queued = 0}),
              "Freed 1.5 MB from 3 synced files.");
    EXPECT_EQ(eviction_text({.freed_bytes = 1'500'000, .evicted = 2, .queued = 1}),
              "Freed 1.5 MB from 2 synced file(s); 1 more queued for verified background reclamation.");
    EXPECT_EQ(eviction_text({.freed_bytes = 0, .evicted = 0, .queued = 4}),
              "4 synced file(s) queued for verified background reclamation; nothing is counted as free until GC "
              "confirms it.");
}

TEST(CacheItemLabel, TheFileNameOrCacheItem)
{
    const auto label = [](const char* path) { return cache_item_label({.path = path}); };
    EXPECT_EQ(label("/home/ada/.cache/thumbnails"), "thumbnails");
    // A name that cannot be shown falls back to Cache item, a leading control sequence is dropped,
    // and the root with no name also falls back.
    EXPECT_EQ(label("/home/ada/.cache/\xff\xfe"), "Cache item");
    EXPECT_EQ(label("/home/ada/.cache/\x1b[31mred"), "red");
    EXPECT_EQ(label("/"), "Cache item");
    EXPECT_EQ(more_items_label(1), "1 more cache item");
}

TEST(FlagKeys, OneForEachOperation)
{
    // Each operation has its own document flag key.
    EXPECT_EQ(flag_key(Op{Op::CleanupCaches{}}), "storage.cleanup.confirmed.edit");
    EXPECT_EQ(flag_key(Op{Op::FreeSyncedFiles{}}), "storage.sync.free.edit");
    EXPECT_EQ(flag_key(Op{Op::OpenDisks{}}), "storage.open.disks.edit");
    EXPECT_EQ(flag_key(Op{Op::OpenBackups{}}), "storage.open.backups.edit");
}

}  // namespace
}  // namespace settings::panes::storage
