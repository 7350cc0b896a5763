#include "config_sections/config_sections.hpp"
#include "json_text/object_patch.hpp"
#include "prefs/locale.hpp"
#include "prefs/settings_file.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <malloc.h>
#include <unistd.h>

namespace {

using settings::prefs::SettingsFile;

// A settings file with every section, `rules` per-application rules and members of other components.
struct FullFile {
    explicit FullFile(int rules = 200)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-prefs-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        path = dir / "settings.json";
        SettingsFile file;
        for (int i = 0; i < rules; ++i) {
            file.notifications.per_app[fmt::format("org.example.App{:06}", i)].banners = i % 2 == 0;
        }
        file.input.keyboard_layouts = {"us", "de", "fr:bepo"};
        text = settings::prefs::write_settings_json(
            file, R"({"locale": {"currency": "EUR"}, "text_assistance": {"check_spelling": true}})");
        std::FILE* out = std::fopen(path.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    ~FullFile() { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::filesystem::path path;
    std::string text;
};

void BM_LoadFullSettingsFile(benchmark::State& state)
{
    const FullFile full;
    for (auto _ : state) {
        auto file = settings::prefs::load_settings_file(full.path);
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full.text.size()));
}
BENCHMARK(BM_LoadFullSettingsFile)->Unit(benchmark::kMicrosecond);

// A file with 100,000 per-application rules (about 28 MB, within what the store reads): reading is linear in the
// size of the file, so this loads well within a second.
void BM_LoadManyApplicationRules(benchmark::State& state)
{
    const FullFile full(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto file = settings::prefs::load_settings_file(full.path);
        if (file.notifications.per_app.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the rules were not read");
            break;
        }
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full.text.size()));
}
BENCHMARK(BM_LoadManyApplicationRules)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// What the record of a file with 100,000 rules holds on to: counter "held" in bytes of the heap, and
// "per_file_byte", that against the file's size (the aim: at most 2).
void BM_ManyApplicationRulesInMemory(benchmark::State& state)
{
    const FullFile full(100'000);
    double held = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        const std::size_t before = ::mallinfo2().uordblks;
        auto file = settings::prefs::load_settings_file(full.path);
        held = static_cast<double>(::mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(file);
    }
    state.counters["held"] = held;
    state.counters["per_file_byte"] = held / static_cast<double>(full.text.size());
}
BENCHMARK(BM_ManyApplicationRulesInMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

// The settings file with 100,000 rules as every reader after the first gets it (shared_settings_file): within two
// seconds of the file's last change a read and a hash of its text ("recent", at most 20 rounds, so that the file does
// not settle meanwhile), later a look at the file alone ("settled"), and a reader's own copy of the settled record
// (load_settings_file(), "copy"). Against BM_LoadManyApplicationRules/100000, which parses it.
void BM_SharedSettingsFile(benchmark::State& state)
{
    const FullFile full(100'000);
    std::filesystem::create_directories(full.dir / "vorn");
    std::filesystem::copy_file(full.path, full.dir / "vorn" / "settings.json");
    ::setenv("XDG_CONFIG_HOME", full.dir.c_str(), 1);
    const auto mode = state.range(0);
    if (mode > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2'100));
    }
    if (settings::prefs::shared_settings_file()->notifications.per_app.size() != 100'000) {
        state.SkipWithError("the rules were not read");
    }
    for (auto _ : state) {
        if (mode == 2) {
            auto file = settings::prefs::load_settings_file();
            benchmark::DoNotOptimize(file);
        } else {
            auto file = settings::prefs::shared_settings_file();
            benchmark::DoNotOptimize(file);
        }
    }
    state.SetLabel(mode == 0 ? "recent" : mode == 1 ? "settled" : "copy");
}
BENCHMARK(BM_SharedSettingsFile)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedSettingsFile)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A "<field> <n> kB" line of /proc/self/status, in KiB; -1 when there is none.
long status_kib(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    long kib = -1;
    char line[256];
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0) {
            kib = std::strtol(line + length, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

long resident_kib() { return status_kib("VmRSS:"); }

// What the program keeps resident once the settings file with 100,000 rules was parsed on a worker, as the program
// does at start (a thread of its own, then the record shared): counter "resident_growth" in bytes, and
// "per_file_byte", that against the file's size. The parse's own trees are several times the file; what stays is the
// record.
void BM_ResidentAfterASharedParseOnAWorker(benchmark::State& state)
{
    const FullFile full(100'000);
    double growth = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A configuration folder of its own each round, so that the shared record is parsed again.
        const auto config = full.dir / fmt::format("config-{}", round++);
        std::filesystem::create_directories(config / "vorn");
        std::filesystem::copy_file(full.path, config / "vorn" / "settings.json");
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::malloc_trim(0);
        const long before = resident_kib();
        state.ResumeTiming();
        std::shared_ptr<const SettingsFile> record;
        std::thread worker([&] { record = settings::prefs::shared_settings_file(); });
        worker.join();
        state.PauseTiming();
        if (record->notifications.per_app.size() != 100'000) {
            state.SkipWithError("the rules were not read");
            break;
        }
        growth = static_cast<double>(resident_kib() - before) * 1024;
        state.ResumeTiming();
    }
    state.counters["resident_growth"] = growth;
    state.counters["per_file_byte"] = growth / static_cast<double>(full.text.size());
}
BENCHMARK(BM_ResidentAfterASharedParseOnAWorker)->Iterations(1)->Unit(benchmark::kMillisecond);

// Resets the peak of the resident set (VmHWM) to what is resident now.
void reset_peak_resident()
{
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// The settings file of the scale fixture (100,000 notification rules) in a configuration folder of its own, read
// once on a worker as the program's snapshot does at start.
struct ScaleHome {
    ScaleHome() : full(100'000)
    {
        std::filesystem::create_directories(full.dir / "vorn");
        std::filesystem::copy_file(full.path, full.dir / "vorn" / "settings.json");
        ::setenv("XDG_CONFIG_HOME", full.dir.c_str(), 1);
    }
    FullFile full;
};

// What Time & Date and Region & Formats read when they are built: the stored "locale" of the scale fixture's file,
// settled (written more than two seconds before) and read once by the program's snapshot on its worker.
void BM_LoadLocaleBesideManyRules(benchmark::State& state)
{
    const ScaleHome home;
    std::this_thread::sleep_for(std::chrono::milliseconds(2'100));
    std::thread([] { (void)settings::prefs::shared_settings_file(); }).join();
    for (auto _ : state) {
        auto locale = settings::prefs::load_locale();
        benchmark::DoNotOptimize(locale);
    }
}
BENCHMARK(BM_LoadLocaleBesideManyRules)->Unit(benchmark::kMillisecond);

// For comparison: the member found in a tree of the whole file, as the pages' locale was read before.
void BM_LoadLocaleFromTheWholeTree(benchmark::State& state)
{
    const ScaleHome home;
    const auto path = home.full.dir / "vorn" / "settings.json";
    for (auto _ : state) {
        auto root = config_sections::read_json_object(path);
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_LoadLocaleFromTheWholeTree)->Unit(benchmark::kMillisecond);

// What the window's first frame reads before it is drawn: the appearance of the scale fixture's file, read from the
// file with no record shared yet (the program's snapshot has not read it); and the finding of the member in the text
// alone.
void BM_LoadAppearanceBesideManyRules(benchmark::State& state)
{
    const ScaleHome home;
    for (auto _ : state) {
        auto appearance = settings::prefs::load_appearance();
        benchmark::DoNotOptimize(appearance);
    }
}
BENCHMARK(BM_LoadAppearanceBesideManyRules)->Unit(benchmark::kMillisecond);

void BM_AppearanceOfTextOfManyRules(benchmark::State& state)
{
    const FullFile full(100'000);
    for (auto _ : state) {
        auto appearance = settings::prefs::appearance_of_settings_text(full.text);
        benchmark::DoNotOptimize(appearance);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full.text.size()));
}
BENCHMARK(BM_AppearanceOfTextOfManyRules)->Unit(benchmark::kMillisecond);

// The Notifications page's save of one change (Do Not Disturb) beside 100,000 rules, as its worker runs it: counter
// "peak_growth" is how far the resident set rose above what it was before the save, in bytes.
void BM_SaveOneNotificationChange(benchmark::State& state)
{
    const ScaleHome home;
    std::thread([] { (void)settings::prefs::shared_settings_file(); }).join();
    settings::prefs::NotificationPrefs shown = settings::prefs::shared_settings_file()->notifications;
    double peak_growth = 0;
    for (auto _ : state) {
        settings::prefs::NotificationPrefs wanted = shown;
        wanted.do_not_disturb = !wanted.do_not_disturb;
        state.PauseTiming();
        ::malloc_trim(0);
        reset_peak_resident();
        const long before = resident_kib();
        state.ResumeTiming();
        auto saved = settings::prefs::save_section_changes(shown, wanted);
        state.PauseTiming();
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
        peak_growth = std::max(peak_growth, static_cast<double>(status_kib("VmHWM:") - before) * 1024);
        shown = wanted;
        state.ResumeTiming();
    }
    state.counters["peak_growth"] = peak_growth;
}
BENCHMARK(BM_SaveOneNotificationChange)->Iterations(3)->Unit(benchmark::kMillisecond);

// For comparison: the same change written as the section of a tree of the whole file, as the page saved before.
void BM_SaveOneNotificationChangeAsAWholeTree(benchmark::State& state)
{
    const ScaleHome home;
    const auto path = home.full.dir / "vorn" / "settings.json";
    settings::prefs::NotificationPrefs wanted = settings::prefs::parse_settings_file(home.full.text).notifications;
    double peak_growth = 0;
    for (auto _ : state) {
        wanted.do_not_disturb = !wanted.do_not_disturb;
        state.PauseTiming();
        ::malloc_trim(0);
        reset_peak_resident();
        const long before = resident_kib();
        state.ResumeTiming();
        auto saved = config_sections::update_json_file(
            path, [&](config_sections::Json& root) { root["notifications"] = config_sections::Json(wanted); });
        state.PauseTiming();
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
        peak_growth = std::max(peak_growth, static_cast<double>(status_kib("VmHWM:") - before) * 1024);
        state.ResumeTiming();
    }
    state.counters["peak_growth"] = peak_growth;
}
BENCHMARK(BM_SaveOneNotificationChangeAsAWholeTree)->Iterations(3)->Unit(benchmark::kMillisecond);

// The text of that save alone, without the file system and the shared record's reading of the new file.
void BM_PatchOneNotificationChange(benchmark::State& state)
{
    const FullFile full(100'000);
    settings::prefs::NotificationPrefs shown = settings::prefs::parse_settings_file(full.text).notifications;
    for (auto _ : state) {
        settings::prefs::NotificationPrefs wanted = shown;
        wanted.do_not_disturb = !wanted.do_not_disturb;
        settings::prefs::SettingsChanges changes;
        changes.section(shown, wanted);
        auto text = json_text::patch_object_text(full.text, changes.patch()).text;
        benchmark::DoNotOptimize(text);
        shown = wanted;
    }
}
BENCHMARK(BM_PatchOneNotificationChange)->Iterations(5)->Unit(benchmark::kMillisecond);

// The text of the Notifications page's first change beside 100,000 rules on a machine that lists `state.range(0)`
// applications without one: a rule of one of them, and the rules that sets nothing that the others are given.
void BM_PatchANewRuleBesideListedApplications(benchmark::State& state)
{
    const FullFile full(100'000);
    const settings::prefs::NotificationPrefs shown = settings::prefs::parse_settings_file(full.text).notifications;
    settings::prefs::NotificationPrefs wanted = shown;
    for (int i = 0; i < state.range(0); ++i) {
        wanted.per_app[fmt::format("org.listed.App{:06}", i)];
    }
    wanted.per_app["org.listed.App000000"].banners = false;
    for (auto _ : state) {
        settings::prefs::SettingsChanges changes;
        changes.section(shown, wanted);
        auto text = json_text::patch_object_text(full.text, changes.patch()).text;
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PatchANewRuleBesideListedApplications)->Arg(1)->Arg(5'000)->Iterations(5)->Unit(benchmark::kMillisecond);

// A page's save: load, change one section, save (locked read-merge-write, atomic replace with fsync).
void BM_SaveFullSettingsFile(benchmark::State& state)
{
    const FullFile full;
    bool night_light = false;
    for (auto _ : state) {
        auto file = settings::prefs::load_settings_file(full.path);
        night_light = !night_light;
        file.display.night_light = night_light;
        auto saved = settings::prefs::save_settings_file(file, full.path);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_SaveFullSettingsFile)->Unit(benchmark::kMicrosecond);

// The merge and print alone, without the file system.
void BM_MergeSettingsText(benchmark::State& state)
{
    const FullFile full;
    auto file = settings::prefs::parse_settings_file(full.text);
    file.display.night_light = true;
    for (auto _ : state) {
        auto text = settings::prefs::write_settings_json(file, full.text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_MergeSettingsText)->Unit(benchmark::kMicrosecond);

}  // namespace
