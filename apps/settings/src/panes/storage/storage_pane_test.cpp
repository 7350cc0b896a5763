// The Storage page in the headless window over a home in a temporary folder, the tests' sync-storage service and
// hand-run workers: the cards in each state (drawn texts and the accessibility tree), "Remove …" pressed with the
// pointer removing what the card listed, failures shown on the page, a request handed over by the runner, and the
// keyboard focus kept when the cards change.
#include "panes/storage/storage_pane.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"

#include "page_helpers/layout.hpp"
#include "panes/storage/storage_text.hpp"

#include "operations/testing/page_cells.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "synced_files/testing/fake_storage_service.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "vorn_ui/format.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace settings::panes::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using operations::OperationStatus;
using page_workers::testing::ManualThreads;
using synced_files::storage::testing::FakeStorageService;
using synced_files::storage::testing::sample_snapshot;
using vorn_ui::format::bytes_si;
using Op = StorageOperation;

// The accessibility lines, one a line, for a failure's message.
std::string listing(const std::vector<std::string>& lines) { return fmt::format("{}", fmt::join(lines, "\n")); }

// Matches by prefix, so an expectation can name the start of an accessibility line. For example,
// "button Remove" matches whatever size follows in the caption.
bool any_line_starts(const std::vector<std::string>& lines, std::string_view start)
{
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(start); });
}

// Each test gets a temporary home, a running fake sync-storage service, manually run workers, and
// the application's two cells.
class StoragePaneTest : public panes::testing::PaneWindowTest<StoragePane, system_ops::testing::FakeTools> {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because it creates dir_, which home is built under.
        PaneWindowTest::SetUp();
        home = dir_ / "home";
        // These two files lie outside the cache, so they show up in the largest items but are
        // never candidates for cache cleanup.
        file(".local/share/vorn/apps/so.vorn.Notes/notes", 65536);
        file(".config/editor/settings", 8192);
        auto started = FakeStorageService::start({.snapshot = sample_snapshot()});
        // If the service fails to start, the test stops here with the service's error message.
        ASSERT_TRUE(started.has_value()) << started.error();
        service = std::move(*started);
    }

    void file(const fs::path& relative, std::size_t bytes)
    {
        const fs::path path = home / relative;
        fs::create_directories(path.parent_path());
        // Writes `bytes` copies of 'x', after creating any missing parent folders.
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    }

    // The page in a window tall enough for every card, sharing the application's cells.
    void open(const fs::path& socket = {})
    {
        // Every folder sits under the temporary home, so the backend measures only what the test
        // has written.
        const desk_rules::storage::UserFolders folders{.home = home,
                                                       .data = home / ".local/share",
                                                       .config = home / ".config",
                                                       .state = home / ".local/state",
                                                       .cache = home / ".cache"};
        // An empty socket means the fake service's socket. Passing another path points the backend
        // somewhere else, which the missing-service case uses.
        auto backend = std::make_shared<SystemStorageBackend>(
            SystemStorageBackend::Options{.roots = [folders] { return StorageRoots::for_folders(folders); },
                                          .socket = socket.empty() ? service->socket_path() : socket,
                                          .limits = {}});
        auto page = std::make_unique<StoragePane>(
            StorageModel::Environment{.backend = std::move(backend), .start_thread = threads.starter()});
        page->share_operation_cells(requests, status);
        show(std::move(page), {1280, 1900});
    }

    // The waiting workers run and the page shows what they found.
    void settle()
    {
        // Runs every queued worker, then draws two frames so the page syncs with what the workers
        // produced.
        threads.run_all();
        window->frame();
        window->frame();
    }

    void click_text(std::string_view text)
    {
        // The extra frame lets the page handle the press before the test checks anything.
        PaneWindowTest::click_text(text);
        window->frame();
    }

    void expect_shown(std::initializer_list<std::string_view> shown, std::initializer_list<std::string_view> absent)
    {
        // A text counts as shown if it is drawn or if an accessibility line starts with it.
        const auto access = lines();
        for (const std::string_view text : shown) {
            EXPECT_TRUE(shows(text) || any_line_starts(access, text)) << text << "\n" << listing(access);
        }
        for (const std::string_view text : absent) {
            EXPECT_FALSE(shows(text) || any_line_starts(access, text)) << text << "\n" << listing(access);
        }
    }

    fs::path home;
    std::unique_ptr<FakeStorageService> service;
    ManualThreads threads;
    // The cells start with no request and an idle status, just as the application's do before any
    // operation.
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
};

TEST_F(StoragePaneTest, TheCardsWhileMeasuringAndOnceTheReadingsAreIn)
{
    file(".cache/browser/blob", 4 * 65536);
    file(".cache/thumbnails/x.png", 65536);
    open();
    // Before settle no worker has run, so every card is in its waiting state and neither Remove
    // nor Free exists.
    expect_shown({"Storage use", "Installed apps", "App data", "Measuring\u2026", "Synced storage",
                  "Loading synced storage\u2026", "Largest items", "Cache cleanup", "Storage tools", "Disks",
                  "Partitions, formatting, drive health, and removable media", "button Open Disks",
                  "button Open Backups", tools_caption},
                 {"button Remove", "button Free", "On this device"});

    settle();
    const auto& preview = pane->model().cleanup_preview();
    ASSERT_TRUE(preview);
    // The expected caption is built the same way cleanup_card builds it, from the preview total
    // that the model now holds.
    const std::string remove = fmt::format("Remove {}", bytes_si(preview->total_bytes));
    expect_shown(
        {"Cache cleanup preview", cleanup_caption, "browser", "thumbnails", "button " + remove, "On this device",
         "2.0 MB", "On other devices only", "Safe to free", "Report.pdf", "Holiday.mp4", "button Free 1.5 MB",
         "so.vorn.Notes \u00b7 Installed apps", "editor \u00b7 App data", "Synced files", "5.0 MB"},
        {"Measuring\u2026", "Loading synced storage\u2026", "Notes.md", no_cache_caption});
    // Sizes are drawn beside their rows.
    EXPECT_TRUE(shows(bytes_si(pane->model().snapshot()->total(desk_rules::StorageCategory::InstalledApps))));
}

TEST_F(StoragePaneTest, WhatTheCardsSayWhenThereIsLittleToShow)
{
    struct Case {
        std::string_view name;
        bool service_missing = false;
        bool offline = false;
        std::vector<std::string_view> shown;
        std::vector<std::string_view> absent;
    };
    const std::vector<Case> cases{
        {.name = "service missing",
         .service_missing = true,
         // Said in the synced card alone, with the connection's error; nothing at the page's top.
         .shown = {"Not available", "Cache cleanup", no_cache_caption},
         .absent = {"Synced storage needs the Vorn storage service, which is not running on this computer.",
                    synced_not_available_text, "On this device", "button Free", "button Remove"}},
        {.name = "nothing safe to free, online",
         .shown = {"On this device", nothing_reclaimable_text},
         .absent = {"button Free", offline_text}},
        {.name = "nothing safe to free, offline",
         .offline = true,
         .shown = {"On this device", offline_text},
         .absent = {"button Free", nothing_reclaimable_text}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh sample snapshot with safe_to_free set to zero everywhere,
        // so no Free button can appear. Only the online flag then decides the footer: online gives
        // nothing_reclaimable_text and offline gives offline_text.
        service->change([&](FakeStorageService::State& state) {
            state.snapshot = sample_snapshot();
            for (auto& area : state.snapshot.usage) {
                area.safe_to_free = 0;
            }
            state.snapshot.online = !c.offline;
        });
        // A socket path that does not exist makes the synced reading fail, and the connection's
        // error becomes the card's only caption.
        open(c.service_missing ? dir_ / "no-such.sock" : fs::path());
        settle();
        const auto access = lines();
        for (const std::string_view text : c.shown) {
            EXPECT_TRUE(shows(text) || any_line_starts(access, text)) << text << "\n" << listing(access);
        }
        for (const std::string_view text : c.absent) {
            EXPECT_FALSE(shows(text) || any_line_starts(access, text)) << text;
        }
        if (c.service_missing) {
            const std::string unavailable = "Sync storage service unavailable: could not connect to " +
                                            (dir_ / "no-such.sock").string() + ": No such file or directory";
            const auto said = window->find_text_bounds(unavailable);
            const auto card = window->find_text_bounds(synced_title);
            const auto next = window->find_text_bounds(largest_title);
            ASSERT_TRUE(said && card && next) << listing(access);
            // The error must lie between the Synced storage title and the next card's title, which
            // places it inside the synced card.
            EXPECT_GT(said->y0, card->y1) << "in the Synced storage card";
            EXPECT_LT(said->y1, next->y0);
            EXPECT_FALSE(node(page_helpers::kServiceNoticeId).has_value()) << "nothing at the page's top";
        }
        // Closing the page lets the next case open a new one against the changed service state.
        close();
    }
}

TEST_F(StoragePaneTest, RemovePressedWithThePointerRemovesWhatTheCardListed)
{
    for (int i = 0; i < 10; ++i) {
        // Ten cache folders are created, app0 to app9, sized (i+1)*8192 bytes, so app9 at 81,920
        // is the largest. The test expects the two smallest, app0 and app1, to be folded into the
        // "2 more cache items" row.
        file(fs::path(".cache") / ("app" + std::to_string(i)) / "blob", static_cast<std::size_t>(i + 1) * 8192);
    }
    open();
    settle();
    const auto preview = *pane->model().cleanup_preview();
    ASSERT_EQ(preview.items.size(), 10U);
    expect_shown({"app9", "app2", "2 more cache items"}, {"app1", "app0"});
    const std::string remove = fmt::format("Remove {}", bytes_si(preview.total_bytes));

    click_text(remove);
    // The press starts the removal worker but does not run it, so the page is caught mid-cleanup
    // with the button disabled and still focused.
    EXPECT_TRUE(pane->model().cleaning());
    expect_shown({"button Removing\u2026 [focused,disabled]"}, {"button " + remove});
    // Added while the removal runs: nobody has seen it, so it stays.
    file(".cache/late/blob", 8192);
    settle();
    // Every path the preview listed must be gone, while the file added later and the files outside
    // the cache remain.
    for (const auto& item : preview.items) {
        EXPECT_FALSE(fs::exists(item.path)) << item.path;
    }
    EXPECT_TRUE(fs::exists(home / ".cache/late/blob"));
    EXPECT_TRUE(fs::exists(home / ".local/share/vorn/apps/so.vorn.Notes/notes"));
    EXPECT_TRUE(fs::exists(home / ".config/editor/settings"));
    EXPECT_TRUE(status.get().is_idle()) << "a press answers no operation";
    // After the removal, a new preview lists only the late folder, and the Remove button returns
    // with it.
    expect_shown({"late", "button Remove"}, {"app9", "Removing\u2026"});
}

TEST_F(StoragePaneTest, AFailedToolLaunchOrCleanupIsShownOnThePage)
{
    file(".cache/kept/blob", 65536);
    file(".cache/gone/blob", 8192);
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside" / "precious") << "data";
    open();
    settle();

    // The fake tools have nothing registered in this test, so opening Backups fails and the page
    // shows why.
    click_text("Open Backups");
    expect_shown({"Backups is not installed on this computer."}, {});
    // Beside the button that asked: below the Backups row, above the card's closing caption.
    const auto said = window->find_text_bounds("Backups is not installed on this computer.");
    const auto button = window->find_text_bounds("Open Backups");
    const auto disks = window->find_text_bounds("Open Disks");
    const auto closing = window->find_text_bounds(tools_caption);
    ASSERT_TRUE(said && button && disks && closing);
    // The message must sit below the Backups button and above the card's closing caption.
    EXPECT_GT(said->y0, button->y0);
    EXPECT_LT(said->y1, closing->y0) << "right below the button's row, not at the card's end";

    // Between the preview and the removal, a previewed folder becomes a link out of the cache.
    fs::remove_all(home / ".cache/kept");
    // The symlink redirects a previewed folder outside the cache. The cleanup must leave the
    // outside file alone and show a failure label instead.
    fs::create_directory_symlink(dir_ / "outside", home / ".cache/kept");
    click_text(fmt::format("Remove {}", bytes_si(pane->model().cleanup_preview()->total_bytes)));
    settle();
    EXPECT_TRUE(fs::exists(dir_ / "outside" / "precious"));
    const auto access = lines();
    EXPECT_TRUE(any_line_starts(access, "label Could not clean application caches: ")) << listing(access);
}

TEST_F(StoragePaneTest, RequestsFromTheRunnerEndInTheirSentence)
{
    // With a disks tool registered, the OpenDisks request succeeds.
    tool("vorn-disks", {{.args = "*"}});
    open();
    settle();
    operations::testing::hand_over(requests, status, Op{Op::OpenDisks{}});
    window->frame();
    // A request from automation ends in the same cell, as a done status carrying the page's
    // sentence.
    EXPECT_EQ(status.get(), operations::testing::done(Op{Op::OpenDisks{}}, "Opened Disks."));

    operations::testing::hand_over(requests, status, Op{Op::CleanupCaches{}});
    window->frame();
    // SetUp puts nothing under .cache, so there is no preview and the cleanup request fails with
    // no_cache_text.
    EXPECT_EQ(status.get(), operations::testing::failed(Op{Op::CleanupCaches{}}, no_cache_text));

    operations::testing::hand_over(requests, status, Op{Op::FreeSyncedFiles{}});
    window->frame();
    // Once the eviction starts, the footer shows the verifying text and the Free button
    // disappears.
    expect_shown({verifying_text}, {"button Free"});
    settle();
    // Two rounds of workers run before the status reports done, and the card then shows the freed
    // amount from the sample snapshot.
    settle();
    EXPECT_EQ(status.get(), operations::testing::done(Op{Op::FreeSyncedFiles{}}, reclamation_done_text));
    expect_shown({"Freed 1.5 MB from 2 synced files."}, {});
}

TEST_F(StoragePaneTest, FocusSurvivesAChange)
{
    file(".cache/one/blob", 65536);
    tool("vorn-disks", {{.args = "*"}});
    open();
    settle();
    // The current build count lets the test confirm later that the view really was rebuilt.
    const auto builds = pane->view_builds();
    ASSERT_TRUE(testing::focus_control(*window, backups_control_id));

    // A cleanup from automation: the cache card loses its button and rows, the view is built anew.
    operations::testing::hand_over(requests, status, Op{Op::CleanupCaches{}});
    window->frame();
    settle();
    EXPECT_EQ(status.get(), operations::testing::done(Op{Op::CleanupCaches{}}, caches_cleaned_text));
    EXPECT_GT(pane->view_builds(), builds);
    // Focus returns to the Backups control by its id after the rebuild.
    EXPECT_EQ(testing::focused_id(*window), backups_control_id);

    // Space presses the focused button; the focus stays and Tab goes on.
    ASSERT_TRUE(testing::focus_control(*window, disks_control_id));
    // The Space key presses the focused Disks button. Because the disks tool is registered, the
    // launch succeeds and no tools status is recorded.
    window->key(vorn_ui::Key::Space);
    window->frame();
    EXPECT_EQ(testing::focused_id(*window), disks_control_id);
    EXPECT_FALSE(pane->model().tools_status()) << "Disks started";
    window->key(vorn_ui::Key::Tab);
    window->frame();
    EXPECT_EQ(testing::focused_id(*window), backups_control_id);
}

}  // namespace
}  // namespace settings::panes::storage
