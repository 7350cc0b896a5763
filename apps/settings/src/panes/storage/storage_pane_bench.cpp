// The Storage page over a backend that answers at once with full cards (twelve largest items, twelve cache items,
// synced files): a frame of the open page (sync, layout, draw), and the first frame, which builds the view.
#include "panes/storage/storage_pane.hpp"

#include "vorn_ui/headless.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace settings::panes::storage {
namespace {

using desk_rules::StorageCategory;

// Answers every read immediately with fixed data. It gives three category totals and twelve
// app-data entries sized (12-i)*50,000,000, from 600 MB down to 50 MB. It also gives twelve cache
// items sized (12-i)*4,000,000, from 48 MB down to 4 MB.
class ReadyBackend final : public StorageBackend {
public:
    LocalReading read_local(std::stop_token /*stop*/) override
    {
        LocalReading reading;
        reading.snapshot.totals = {{StorageCategory::InstalledApps, 2'400'000'000},
                                   {StorageCategory::AppData, 830'000'000},
                                   {StorageCategory::Cache, 310'000'000}};
        CleanupPreview preview{.root = "/home/ada/.cache"};
        for (std::uint64_t i = 0; i < 12; ++i) {
            reading.snapshot.entries.push_back({.name = fmt::format("so.vorn.App{}", i),
                                                .path = fmt::format("/home/ada/.local/share/app{}", i),
                                                .bytes = (12 - i) * 50'000'000,
                                                .category = StorageCategory::AppData});
            preview.items.push_back({.path = fmt::format("/home/ada/.cache/app{}", i), .bytes = (12 - i) * 4'000'000});
            // The preview total is the sum of the item sizes, 4,000,000 × 78 = 312,000,000,
            // matching what cleanup_card lists and subtracts.
            preview.total_bytes += (12 - i) * 4'000'000;
        }
        reading.roots.cache_root = preview.root;
        reading.preview = std::move(preview);
        return reading;
    }
    // Cleanup reports an empty success, eviction always fails, and open_tool returns a default
    // status. The benchmark presses no buttons, so none of these is reached in the timed frames.
    std::expected<CleanupReport, CleanupError> apply_cleanup(const CleanupPreview& /*preview*/,
                                                             std::span<const std::size_t> /*indices*/) override
    {
        return CleanupReport{};
    }
    std::expected<SyncedStorageSnapshot, std::string> synced_snapshot() override
    {
        // Both files have nonzero reclaimable bytes and the single area has safe_to_free
        // 1,500,000. The synced card therefore lists both files and shows a Free button.
        return SyncedStorageSnapshot{
            .files = {{.id = "a", .display_name = "Report.pdf", .reclaimable_bytes = 1'000'000, .generation = 1},
                      {.id = "b", .display_name = "Holiday.mp4", .reclaimable_bytes = 500'000, .generation = 2}},
            .usage = {{.label = "Home",
                       .synced_total = 5'000'000,
                       .on_device = 2'000'000,
                       .remote_only = 3'000'000,
                       .safe_to_free = 1'500'000}},
            .online = true};
    }
    std::expected<EvictionReport, std::string> evict(std::span<const EvictionSelection> /*selection*/) override
    {
        return std::unexpected(std::string("not in the benchmark"));
    }
    system_ops::Status open_tool(Tool /*tool*/) override { return {}; }
};

// Only the backend and start_thread are set; every other Environment field keeps its default.
StorageModel::Environment ready()
{
    return {
        .backend = std::make_shared<ReadyBackend>(),
            // The readings are taken at once, on the calling thread.
        .start_thread = [](std::string_view, const std::function<void()>& work) -> std::expected<void, std::string> {
            // The work runs synchronously and then reports success, so every reading is in place
            // by the first sync.
            work();
            return {};
        }};
}

void BM_StoragePageFrame(benchmark::State& state)
{
    page_doc::Document doc;
    StoragePane pane(ready());
    vorn_ui::HeadlessWindow window(pane, doc, {1280, 1900});
    // Two untimed frames come first, so the timed loop measures frames of the page with its view
    // already built rather than the first build.
    window.frame();
    window.frame();
    for (auto _ : state) {
        window.frame();
    }
}
BENCHMARK(BM_StoragePageFrame)->Unit(benchmark::kMillisecond);

void BM_StoragePageOpen(benchmark::State& state)
{
    // Each iteration creates a new document, pane and window, so every timed frame is a first
    // frame that builds the whole view. DoNotOptimize keeps the built content from being
    // discarded.
    for (auto _ : state) {
        page_doc::Document doc;
        StoragePane pane(ready());
        vorn_ui::HeadlessWindow window(pane, doc, {1280, 1900});
        window.frame();
        benchmark::DoNotOptimize(pane.content());
    }
}
BENCHMARK(BM_StoragePageOpen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace settings::panes::storage
