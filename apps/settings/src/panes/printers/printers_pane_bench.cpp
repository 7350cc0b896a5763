// The Printers page in the headless window over the fake backend: building, laying out and drawing it with many
// queues and jobs, and a frame in which nothing changed (the page syncs every frame while it is shown). And over the
// tests' own cupsd: the time from the page's start to its queue list, with 1 or 100 queues.
#include "panes/printers/printers_pane.hpp"
#include "panes/printers/testing/fake_printing_backend.hpp"

#include "system_ops/current.hpp"
#include "system_ops/printing.hpp"
#include "system_ops/testing/cups_server.hpp"
#include "vorn_ui/headless.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace settings::panes::printers {
namespace {

using testing::FakePrintingBackend;
using testing::ManualThreads;

FakePrintingBackend::State busy_office(int queues, int jobs)
{
    FakePrintingBackend::State state;
    for (int i = 0; i < queues; ++i) {
        state.queues->push_back({.name = fmt::format("Floor{}", i),
                                 .supplies = std::vector<PrinterSupply>{{"Black Toner", 60}, {"Cyan", 20}},
                                 .live_details = true,
                                 .is_default = i == 0,
                                 .accepting_jobs = true,
                                 .state = i % 4 == 1 ? QueueState::Paused : QueueState::Ready});
    }
    for (int i = 0; i < jobs; ++i) {
        state.jobs->push_back({.id = std::to_string(100 + i),
                               .title = "Quarterly report",
                               .owner = "ada",
                               .printer = fmt::format("Floor{}", i % queues),
                               .impressions_completed = 3,
                               .impressions_total = 12,
                               .size = 240'000,
                               .state = JobState::Waiting});
    }
    return state;
}

struct Page {
    explicit Page(int queues, int jobs)
        : backend(std::make_shared<FakePrintingBackend>(busy_office(queues, jobs))),
          pane(PrintersModel::Environment{.backend = backend, .start_thread = threads.starter()}),
          window(pane, document, {1280, 4000})
    {
        window.frame();
        threads.run_all();
        window.frame();
    }
    ManualThreads threads;
    page_doc::Document document;
    std::shared_ptr<FakePrintingBackend> backend;
    PrintersPane pane;
    vorn_ui::HeadlessWindow window;
};

void BM_BuildLayOutAndDraw(benchmark::State& state)
{
    for (auto _ : state) {
        Page page(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        benchmark::DoNotOptimize(page.window.last_frame());
    }
}
BENCHMARK(BM_BuildLayOutAndDraw)->Args({2, 3})->Args({20, 50})->Unit(benchmark::kMillisecond);

void BM_UnchangedFrame(benchmark::State& state)
{
    Page page(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.window.frame());
    }
}
BENCHMARK(BM_UnchangedFrame)->Args({2, 3})->Args({20, 50})->Unit(benchmark::kMillisecond);

// The tests' scheduler with `count` queues of its simulated printer, started once; null when it cannot run here.
system_ops::testing::CupsServer* scheduler_with(std::size_t count, std::string& why)
{
    static system_ops::testing::SharedCupsServer shared;
    static std::size_t queues = 0;
    shared.start();
    auto* server = shared.get();
    if (server == nullptr) {
        why = shared.why_not();
        return nullptr;
    }
    system_ops::printing::CupsPrinting printing({.server = server->address()});
    for (; queues < count; ++queues) {
        auto added = printing.add_driverless(server->office_uri(), fmt::format("Floor {}", queues));
        if (!added) {
            why = fmt::format("queue {}: {}", queues, added.error());
            return nullptr;
        }
        // The scheduler sets each queue up in the background, asking the simulated printer: one at a time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server->times_available(*added) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                why = fmt::format("queue {} was not set up by the scheduler in 30 s", queues);
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return server;
}

// From the page's start to the first list of queues shown: as soon as the scheduler has answered, whatever the
// watch of its changes takes to set up beside it.
void BM_FirstQueueListOverCups(benchmark::State& state)
{
    std::string why;
    auto* server = scheduler_with(static_cast<std::size_t>(state.range(0)), why);
    if (server == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    const system_ops::ScopedCurrent<system_ops::printing::PrintingService> printing(
        std::make_shared<system_ops::printing::CupsPrinting>(
            system_ops::printing::CupsPrinting::Options{.server = server->address()}));
    for (auto _ : state) {
        PrintersModel model;
        page_doc::Document document;
        while (!model.read_once()) {
            model.sync(document);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        benchmark::DoNotOptimize(model.queues().size());
    }
}
BENCHMARK(BM_FirstQueueListOverCups)->Arg(1)->Arg(100)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace settings::panes::printers
