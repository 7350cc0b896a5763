/*
 * Tests the battery history with a fixture whose clock and battery charge are plain members that
 * the sampler's functions read, so time moves only when a test sets it. They trace the 15-minute
 * interval, the inclusive 30-day window, a damaged file kept aside, links in place of the file or
 * its folder, a reader racing the writer, the threaded sampler and where the file lives.
 */
#include "battery_history/battery_history.hpp"

#include "test_buses/patience.hpp"
#include "test_buses/temp_dir.hpp"
#include "test_buses/environment.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

namespace battery_history {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = SampleStep::Kind;

// Seconds in a day, 86400, used to place samples days before start_time.
constexpr std::int64_t day = 24 * 60 * 60;
// 2026-01-01 00:00:00 UTC.
const Clock::time_point start_time = Clock::time_point(std::chrono::seconds(1767225600));

std::int64_t seconds(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// A history file in a temporary folder, a clock the test moves and a battery whose charge it sets.
class HistoryTest : public ::testing::Test {
protected:
    // The lambdas read the fixture's members when called, so changing charge or now later changes
    // what the next step sees.
    SamplerOptions options()
    {
        return {.file = file,
                .read_charge = [this]() -> std::optional<std::uint32_t> { return charge; },
                .now = [this] { return now; }};
    }

    // A read error fails the current test and yields an empty list.
    std::vector<Sample> stored() const
    {
        auto samples = read_history(file);
        EXPECT_TRUE(samples.has_value()) << samples.error();
        return samples.value_or(std::vector<Sample>{});
    }

    test_buses::TempDir dir{"vorn_battery_history"};
    // Two folders deep under the temporary folder, so the first step must create both "state" and
    // "vorn".
    std::filesystem::path file = dir.path() / "state" / "vorn" / "battery-history.json";
    Clock::time_point now = start_time;
    // Each test starts at start_time with a battery at 80 percent.
    std::optional<std::uint32_t> charge = 80;
};

TEST_F(HistoryTest, OneSampleAtMostEveryFifteenMinutes)
{
    auto step = record_sample(options());
    ASSERT_TRUE(step.has_value()) << step.error();
    EXPECT_EQ(step->kind, Kind::Recorded);
    EXPECT_EQ(step->next_due, start_time + 15min);

    charge = 78;
    // One second short of the interval: the step is TooSoon and next_due stays at start_time + 15
    // min.
    now = start_time + 14min + 59s;
    step = record_sample(options());
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->kind, Kind::TooSoon);
    EXPECT_EQ(step->next_due, start_time + 15min);

    now = start_time + 15min;
    EXPECT_EQ(record_sample(options())->kind, Kind::Recorded);
    EXPECT_THAT(stored(), ElementsAre(Sample{seconds(start_time), 80}, Sample{seconds(start_time + 15min), 78}));

    // A desktop without a battery writes nothing at all.
    charge.reset();
    now += 1h;
    EXPECT_EQ(record_sample(options())->kind, Kind::NoBattery);
    EXPECT_EQ(stored().size(), 2U);
    std::filesystem::remove(file);
    // With no battery, a removed file is not created again.
    EXPECT_EQ(record_sample(options())->kind, Kind::NoBattery);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(HistoryTest, KeepsThirtyDaysAndOnlyTheTimeAndTheCharge)
{
    const std::int64_t t = seconds(start_time);
    // Of these three, the sample 31 days old is outside the window and the one an hour ahead is
    // later than now; only the 29-day-old one survives.
    test_buses::write_file(file, encode_history({{t - 31 * day, 90},  // too old
                                                 {t - 29 * day, 70},
                                                 {t + 3600, 10}}));   // from a clock that was ahead
    charge = 55;
    ASSERT_EQ(record_sample(options())->kind, Kind::Recorded);
    EXPECT_THAT(stored(), ElementsAre(Sample{t - 29 * day, 70}, Sample{t, 55}));
    EXPECT_EQ(
        test_buses::read_file(file),
        fmt::format("{{\"version\":1,\"samples\":[{{\"time\":{},\"charge\":70}},{{\"time\":{},\"charge\":55}}]}}\n",
                    t - 29 * day, t));

    // What the page draws: the charges of the last 30 days, oldest first.
    EXPECT_THAT(load_battery_history(file, start_time), ElementsAre(70U, 55U));
    // At 29 days and 1 hour later, the window starts 23 hours after start_time, so the sample
    // taken 29 days before start_time falls out and only 55 remains.
    EXPECT_THAT(load_battery_history(file, start_time + 29 * 24h + 1h), ElementsAre(55U));
    EXPECT_THAT(load_battery_history(dir.path() / "missing.json", start_time), IsEmpty());
}

TEST_F(HistoryTest, ADamagedFileIsKeptAsideAndTheHistoryStartsAgain)
{
    // Truncated JSON, so decoding fails and the page gets nothing.
    test_buses::write_file(file, "{\"version\":1,\"samples\":[{\"time\":17");
    EXPECT_THAT(load_battery_history(file, start_time), IsEmpty());

    ASSERT_EQ(record_sample(options())->kind, Kind::Recorded);
    EXPECT_THAT(stored(), ElementsAre(Sample{seconds(start_time), 80}));
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("battery-history.json.corrupt-")) {
            aside.push_back(test_buses::read_file(entry.path()));
        }
    }
    // The aside copy holds the damaged text unchanged.
    EXPECT_THAT(aside, ElementsAre("{\"version\":1,\"samples\":[{\"time\":17"));
}

// A link in the history's place, whatever it names (a FIFO, a device, a user's own file): what it names is never
// read, copied aside or written; the history takes the link's place. A folder that is a link is not written into.
TEST_F(HistoryTest, NothingIsReadOrWrittenThroughALink)
{
    std::filesystem::create_directories(file.parent_path());
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto notes = dir.path() / "notes.txt";
    test_buses::write_file(notes, "my own notes");
    // A FIFO, a device and a user's regular file: following any one would block, read or overwrite
    // something that is not the history.
    for (const std::filesystem::path& target : {fifo, std::filesystem::path("/dev/null"), notes}) {
        SCOPED_TRACE(target.string());
        std::filesystem::remove(file);
        std::filesystem::create_symlink(target, file);
        // A link makes the read fail rather than read as an empty history.
        EXPECT_FALSE(read_history(file).has_value()) << "a link is not read";
        const auto step = record_sample(options());
        ASSERT_TRUE(step.has_value()) << step.error();
        EXPECT_EQ(step->kind, Kind::Recorded);
        // After the step the path is a regular file holding only the new sample.
        EXPECT_FALSE(std::filesystem::is_symlink(file));
        EXPECT_THAT(stored(), ElementsAre(Sample{seconds(start_time), 80}));
    }
    EXPECT_EQ(test_buses::read_file(notes), "my own notes");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("battery-history.json.corrupt-"))
            << "nothing of what a link named is copied: " << entry.path();
    }

    // The folder itself a link to another folder.
    const auto elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::remove_all(file.parent_path());
    // With the folder itself a link, the step fails and the linked folder stays empty.
    std::filesystem::create_directory_symlink(elsewhere, file.parent_path());
    EXPECT_FALSE(record_sample(options()).has_value());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(HistoryText, WhatIsNotAHistoryIsRefusedWithItsReason)
{
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"[]", "the battery history is not a JSON object"},
        {"{\"samples\":[]}", "the battery history has no known version"},
        {"{\"version\":2,\"samples\":[]}", "the battery history has no known version"},
        {"{\"version\":1}", "the battery history has no list of samples"},
        {"{\"version\":1,\"samples\":[{\"time\":1,\"charge\":101}]}",
         "sample 1 of the battery history is not a time and a charge from 0 to 100"},
        {"{\"version\":1,\"samples\":[{\"time\":1,\"charge\":5},{\"time\":-1,\"charge\":5}]}",
         "sample 2 of the battery history is not a time and a charge from 0 to 100"},
        {"{\"version\":1,\"samples\":[{\"time\":\"1\",\"charge\":5}]}",
         "sample 1 of the battery history is not a time and a charge from 0 to 100"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_history(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
    // One more than max_samples is rejected by the size check before any entry is decoded.
    std::vector<Sample> many(max_samples + 1, Sample{1, 50});
    EXPECT_FALSE(decode_history(encode_history(many)).has_value());

    // Out of order in the file, in order when read; members it does not know are no damage.
    const auto decoded =
        decode_history(R"({"version":1,"samples":[{"time":900,"charge":4},{"time":0,"charge":5,"note":"x"}]})");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_THAT(*decoded, ElementsAre(Sample{0, 5}, Sample{900, 4}));
}

TEST_F(HistoryTest, AReaderNeverSeesHalfAFile)
{
    ASSERT_EQ(record_sample(options())->kind, Kind::Recorded);
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0;
    std::atomic<int> damaged = 0;
    // Reads as fast as it can while the steps below rewrite the file; any failed read counts as
    // damage seen.
    std::thread reader([&] {
        while (!done) {
            if (!read_history(file)) {
                ++damaged;
            }
            ++reads;
        }
    });
    // Forty days of samples twice a day: the file grows to its 30-day size and then stays there.
    for (int i = 0; i < 40 * 2; ++i) {
        now += 12h;
        // i % 101 keeps each charge from 0 to 100.
        charge = static_cast<std::uint32_t>(i % 101);
        ASSERT_EQ(record_sample(options())->kind, Kind::Recorded);
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(damaged.load(), 0);
    // After 80 steps of 12 hours, now is 40 days past start_time; the window then runs from day 10
    // to day 40, which is 60 intervals and so 61 samples.
    EXPECT_EQ(stored().size(), 30U * 2U + 1U);  // both ends of the 30 days count
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    // Only the history and its lock file remain: no temporaries or corrupt copies are left behind.
    EXPECT_THAT(names, ElementsAre("battery-history.json", "battery-history.json.lock"));
}

TEST_F(HistoryTest, TheRunningSamplerRecordsUntilItIsDropped)
{
    // Each look at the clock is a quarter of an hour later, so every step is due.
    std::atomic<std::int64_t> ticks = 0;
    SamplerOptions running = options();
    // record_sample reads the clock once and the loop reads it again, so the time until due is
    // zero, raised to the 1-second floor and then cut to the 5 ms recheck; each next step is 30
    // minutes after the last sample and records.
    running.now = [&ticks] { return start_time + ticks++ * 15min; };
    auto sampler = start_sampler(running, 5ms);
    ASSERT_NE(sampler, nullptr);
    (void)test_buses::wait_until([&] {
        const auto samples = read_history(file);
        return samples && samples->size() >= 3;
    });
    // Dropping the handle stops the thread, joining it when it finishes within the default 200 ms.
    sampler.reset();
    const auto samples = stored();
    ASSERT_GE(samples.size(), 3U);
    EXPECT_EQ(samples.front().charge, 80U);
}

TEST(HistoryPath, LivesInTheStateFolder)
{
    test_buses::ScopedEnvironment env({{"XDG_STATE_HOME", "/xdg/state"}});
    EXPECT_EQ(default_history_path(), std::filesystem::path("/xdg/state/vorn/battery-history.json"));
    env.unset("XDG_STATE_HOME");
    // With neither variable set there is no state folder, so neither a path nor system options
    // exist.
    env.unset("HOME");
    EXPECT_EQ(default_history_path(), std::nullopt);
    EXPECT_EQ(system_sampler().has_value(), false);
}

}  // namespace
}  // namespace battery_history
