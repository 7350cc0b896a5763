// The Time & Date page's model: the current zone's fallbacks on a fixture root, the zone list, the sentences, the
// read of the time service on a worker, the clock texts on their minute deadline, and the clock format.

#include "panes/time_date/time_date_model.hpp"
#include "page_workers/worker_threads.hpp"
#include "prefs/locale.hpp"
#include "test_buses/patience.hpp"
#include "test_support/temp_home.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace settings::panes::time_date {
namespace {

using namespace std::chrono_literals;
using system_ops::Result;
using system_ops::Status;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A time service whose every answer the test sets, counting what it is asked. Safe to use from the worker.
class ScriptedTime final : public TimeService {
public:
    // By default ntp fails, so a status without ntp_enabled leaves automatic time unknown unless a
    // test sets it.
    struct Answers {
        Result<TimeSyncStatus> status = TimeSyncStatus{};
        Result<bool> ntp = std::unexpected(std::string("NTP state not reported"));
        Result<std::vector<std::string>> zones = std::vector<std::string>{"Europe/Berlin", "UTC"};
        Result<std::string> clock = std::string("10:00");
        Result<std::string> date = std::string("Monday, 1 January 2024");
    };

    ScriptedTime() = default;
    explicit ScriptedTime(Answers answers) : answers_(std::move(answers)) {}

    // The edit runs under the same mutex the getters take, so a read already running on the worker
    // sees either the old answers or the new ones.
    template <class F>
    void change(F&& f)
    {
        const std::lock_guard lock(mutex_);
        f(answers_);
    }
    [[nodiscard]] int status_reads() const
    {
        const std::lock_guard lock(mutex_);
        return status_reads_;
    }
    // One entry per now_clock call, holding the 24-hour flag passed, so its size counts clock
    // reads and its values show the format asked for.
    [[nodiscard]] std::vector<bool> clock_flags() const
    {
        const std::lock_guard lock(mutex_);
        return clock_flags_;
    }

    Result<std::vector<std::string>> list_timezones() override { return read(&Answers::zones); }
    // The setters refuse, so nothing a test does can change state through them.
    Status set_timezone(std::string_view /*zone*/) override { return std::unexpected(std::string("read only")); }
    Status set_ntp(bool /*enabled*/) override { return std::unexpected(std::string("read only")); }
    Result<bool> get_ntp() override { return read(&Answers::ntp); }
    Result<TimeSyncStatus> get_time_sync_status() override
    {
        const std::lock_guard lock(mutex_);
        ++status_reads_;
        return answers_.status;
    }
    Result<std::string> now_clock(bool h24) override
    {
        const std::lock_guard lock(mutex_);
        clock_flags_.push_back(h24);
        return answers_.clock;
    }
    Result<std::string> now_date() override { return read(&Answers::date); }

private:
    // This copies the chosen member under the lock, so the getters share one locked path.
    template <class T>
    T read(T Answers::* member) const
    {
        const std::lock_guard lock(mutex_);
        return answers_.*member;
    }

    mutable std::mutex mutex_;
    Answers answers_;
    int status_reads_ = 0;
    std::vector<bool> clock_flags_;
};

// Parent directories are created first, so fixture files can be written into an empty temporary
// root.
void write(const std::filesystem::path& file, std::string_view text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// ---- The current zone -----------------------------------------------------------------------------------------------

TEST(CurrentZone, TheTimeServiceThenEtcTimezoneThenTheLocaltimeLinkThenAmsterdam)
{
    struct Case {
        const char* name;
        std::optional<std::string> status_zone;
        std::optional<std::string> timezone_file;  // etc/timezone
        std::optional<std::string> localtime_link;  // the target of etc/localtime
        std::string expected;
    };
    // Each row fills only some sources. For example, "the time service wins" sets all three and
    // expects the status zone, and "a file that is no zone name" fails is_zone_name, so the link's
    // "Asia/Tokyo" answers.
    const std::vector<Case> cases = {
        {"the time service wins", "Europe/Berlin", "UTC\n", "/usr/share/zoneinfo/Asia/Tokyo", "Europe/Berlin"},
        {"etc/timezone, trimmed", std::nullopt, "  America/Lima \n", "/usr/share/zoneinfo/Asia/Tokyo", "America/Lima"},
        {"blank etc/timezone is skipped", std::nullopt, " \n\t\n", "/usr/share/zoneinfo/America/New_York",
         "America/New_York"},
        {"a relative link", std::nullopt, std::nullopt, "../usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
        {"the first zoneinfo/ counts", std::nullopt, std::nullopt, "/zoneinfo/posix/zoneinfo/x", "posix/zoneinfo/x"},
        {"a link outside zoneinfo", std::nullopt, std::nullopt, "/etc/zone-elsewhere", "Europe/Amsterdam"},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, "Europe/Amsterdam"},
        {"a file that is no zone name", std::nullopt, "Europe/Berlin; reboot\n", "/usr/share/zoneinfo/Asia/Tokyo",
         "Asia/Tokyo"},
        {"a link that is no zone name", std::nullopt, std::nullopt, "/usr/share/zoneinfo/\xFF/../../etc",
         "Europe/Amsterdam"},
    };
    // Each case gets a fresh TempDir, so no file or link leaks from one case into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_buses::TempDir root("vorn-zone-root");
        if (c.timezone_file) {
            write(root.path() / "etc/timezone", *c.timezone_file);
        }
        if (c.localtime_link) {
            std::filesystem::create_directories(root.path() / "etc");
            // The link is created with the target text as given and need not resolve, because
            // read_symlink does not follow it.
            std::filesystem::create_symlink(*c.localtime_link, root.path() / "etc/localtime");
        }
        EXPECT_EQ(current_zone(TimeSyncStatus{.zone = c.status_zone}, root.path()), c.expected);
    }
}

// A regular file at etc/localtime makes read_symlink fail, so even a real zone file falls through
// to kFallbackZone.
TEST(CurrentZone, ACopiedZoneFileIsNoLink)
{
    test_buses::TempDir root("vorn-zone-root");
    write(root.path() / "etc/localtime", "TZif2...");
    EXPECT_EQ(current_zone(TimeSyncStatus{}, root.path()), "Europe/Amsterdam");
}

TEST(ZoneChoices, TheCurrentZoneIsAddedWhenMissingAndOnlyThenSorted)
{
    // Berlin is already listed, so the order stays as given, with UTC first.
    EXPECT_THAT(zone_choices({"UTC", "Europe/Berlin"}, "Europe/Berlin"), ElementsAre("UTC", "Europe/Berlin"));
    // Amsterdam is missing, so it is appended and all three are sorted.
    EXPECT_THAT(zone_choices({"UTC", "Europe/Berlin"}, "Europe/Amsterdam"),
                ElementsAre("Europe/Amsterdam", "Europe/Berlin", "UTC"));
    EXPECT_THAT(zone_choices({}, "Europe/Amsterdam"), ElementsAre("Europe/Amsterdam"));
    // Exact comparison: another spelling is another zone.
    EXPECT_THAT(zone_choices({"utc"}, "UTC"), ElementsAre("UTC", "utc"));
}

// ---- Sentences ------------------------------------------------------------------------------------------------------

TEST(TimeDateText, SynchronizationSourceClockFormatAndCaption)
{
    struct Case {
        std::optional<bool> synchronized;
        bool auto_time;
        std::string_view text;
    };
    // The six rows cover every combination of the three-valued synchronized flag and auto_time;
    // auto_time only changes the false row.
    for (const auto& c : std::vector<Case>{{true, true, "Synchronized"},
                                           {true, false, "Synchronized"},
                                           {std::nullopt, true, "Not reported by the time service"},
                                           {std::nullopt, false, "Not reported by the time service"},
                                           {false, true, "Waiting for synchronization"},
                                           {false, false, "Automatic time is disabled"}}) {
        EXPECT_EQ(synchronization_text(c.synchronized, c.auto_time), c.text);
    }
    EXPECT_EQ(source_text("0.debian.pool.ntp.org"), "0.debian.pool.ntp.org");
    EXPECT_EQ(source_text(std::nullopt), "Not reported by the active NTP provider");
    EXPECT_EQ(clock_format_text(true), "24-hour");
    EXPECT_EQ(clock_format_text(false), "12-hour");
    EXPECT_EQ(map_caption(312),
              "Showing 312 installed zones with coordinates published by tzdata. This chooses a "
              "zone; it does not detect your location. Aliases remain in the selector.");
    EXPECT_EQ(map_caption(0),
              "This tzdata installation does not publish map coordinates. The searchable selector "
              "remains complete; Vorn does not guess your location.");
}

// ---- The snapshot ---------------------------------------------------------------------------------------------------

class TimeDateModelTest : public ::testing::Test {
protected:
    // The fixture tab holds Berlin and Amsterdam, and etc/timezone names Amsterdam, so a status
    // without a zone falls back to Amsterdam.
    TimeDateModelTest()
    {
        write(root.path() / "zoneinfo/zone1970.tab",
              "DE\t+5230+01322\tEurope/Berlin\n"
              "NL\t+5222+00454\tEurope/Amsterdam\n");
        write(root.path() / "etc/timezone", "Europe/Amsterdam\n");
    }

    TimeDatePaths paths() const { return {.root = root.path(), .zoneinfo_root = root.path() / "zoneinfo"}; }

    // A model whose reads wait in `pending` until the test runs them.
    TimeDateModel deferred_model(std::shared_ptr<TimeService> time)
    {
        // The reads pile up in pending, so a test chooses when, and in what order, each one runs.
        return TimeDateModel(
            {.time = std::move(time),
             .paths = paths(),
             .wall_clock = [this] { return wall; },
             .start_worker = [this](std::function<void()> work) { pending.push_back(std::move(work)); }});
    }
    // A model whose reads run at once.
    TimeDateModel inline_model(std::shared_ptr<TimeService> time)
    {
        // The read runs inside the constructor and refresh, so its Read is already in the inbox at
        // the next sync.
        return TimeDateModel({.time = std::move(time),
                              .paths = paths(),
                              .wall_clock = [this] { return wall; },
                              .start_worker = [](const std::function<void()>& work) { work(); }});
    }

    // home.path() is where the save-failure test blocks the "vorn" entry with a file.
    test_support::ConfigHome home{"vorn-time-date"};
    test_buses::TempDir root{"vorn-time-root"};
    std::vector<std::function<void()>> pending;
    // Monday 2024-01-01 10:00:30 UTC, and a steady instant that moves with it.
    std::chrono::system_clock::time_point wall = std::chrono::sys_days{std::chrono::January / 1 / 2024} + 10h + 30s;
    // An arbitrary steady origin; advance moves it and wall by the same amount, while the sleep
    // case moves only wall far.
    Instant steady = Instant{} + 1000h;

    void advance(std::chrono::seconds by)
    {
        wall += by;
        steady += by;
    }
};

// The status error is recognised as a missing service, the zone list fails, and the current zone
// comes from the fixture's etc/timezone.
TEST_F(TimeDateModelTest, AServiceThatDoesNotAnswerLeavesEverythingUnreportedAutomaticTimeToo)
{
    ScriptedTime time({.status = std::unexpected(std::string("Failed to connect to bus: Host is down")),
                       .zones = std::unexpected(std::string("could not read the time zone list"))});
    const auto snapshot = read_time_date_snapshot(time, paths());
    EXPECT_EQ(snapshot.status, TimeSyncStatus{});
    EXPECT_EQ(snapshot.auto_time, std::nullopt) << "an unreported NTP state is not known, neither on nor off";
    EXPECT_EQ(snapshot.missing_service,
              "Setting the time and time zone needs systemd's time service, which is not running on this computer.");
    EXPECT_EQ(snapshot.read_failure, std::nullopt) << "a missing service is said once, at the page's top";
    EXPECT_EQ(snapshot.current_zone, "Europe/Amsterdam");
    // The failed list is empty, so zone_choices adds the current zone as the only entry.
    EXPECT_THAT(snapshot.zones, ElementsAre("Europe/Amsterdam")) << "the list holds only the current zone";
    ASSERT_EQ(snapshot.cities.size(), 1U);
    EXPECT_EQ(snapshot.cities[0].zone, "Europe/Amsterdam");
}

TEST_F(TimeDateModelTest, TheNtpStateIsAskedSeparatelyWhenTheStatusLeavesItOut)
{
    // The status omits ntp_enabled, so get_ntp is asked and its false fills ntp_enabled and
    // auto_time.
    ScriptedTime time({.status = TimeSyncStatus{.zone = "Europe/Berlin", .synchronized = false}, .ntp = false});
    auto snapshot = read_time_date_snapshot(time, paths());
    EXPECT_EQ(snapshot.status.ntp_enabled, false);
    EXPECT_EQ(snapshot.auto_time, false);
    EXPECT_EQ(snapshot.missing_service, std::nullopt);
    EXPECT_EQ(snapshot.read_failure, std::nullopt);
    EXPECT_EQ(snapshot.current_zone, "Europe/Berlin");
    EXPECT_THAT(snapshot.zones, ElementsAre("Europe/Berlin", "UTC"));
    EXPECT_EQ(synchronization_text(snapshot.status.synchronized, snapshot.auto_time != false),
              "Automatic time is disabled");

    // With the NTP query failing and the status succeeding, read_failure takes the NTP error,
    // since it is the only failure.
    time.change([](auto& a) { a.ntp = std::unexpected(std::string("Failed to connect to bus")); });
    snapshot = read_time_date_snapshot(time, paths());
    EXPECT_EQ(snapshot.status.ntp_enabled, std::nullopt);
    EXPECT_EQ(snapshot.auto_time, std::nullopt);
    EXPECT_EQ(snapshot.read_failure, "Failed to connect to bus") << "said beside automatic time, which is not known";
    // An unknown auto_time counts as on, so an unsynchronized clock reads as waiting.
    EXPECT_EQ(synchronization_text(snapshot.status.synchronized, snapshot.auto_time != false),
              "Waiting for synchronization");
}

// ---- The model ------------------------------------------------------------------------------------------------------

TEST_F(TimeDateModelTest, TheTimeServiceIsReadOnTheWorkerAndAdoptedBySync)
{
    auto time = std::make_shared<ScriptedTime>(ScriptedTime::Answers{
        .status = TimeSyncStatus{
            .zone = "Europe/Berlin", .ntp_server = "ntp.example", .ntp_enabled = true, .synchronized = true}});
    auto model = deferred_model(time);
    // The scripted read sits in pending, so the constructor has not touched the status.
    EXPECT_EQ(time->status_reads(), 0) << "nothing is read on the constructing thread";
    ASSERT_EQ(pending.size(), 1U);

    // The clock is there at once; what the time service says is not known yet.
    EXPECT_TRUE(model.sync(steady));
    EXPECT_FALSE(model.loaded());
    EXPECT_EQ(model.current_time_text(), "10:00");
    EXPECT_EQ(model.current_date_text(), "Monday, 1 January 2024");
    EXPECT_EQ(model.synchronization(), "—");
    EXPECT_EQ(model.source(), "—");
    EXPECT_EQ(model.map_caption(), "");

    // This runs the queued read, whose Read with generation 1 lands in the inbox.
    pending[0]();
    EXPECT_TRUE(model.sync(steady));
    ASSERT_TRUE(model.loaded());
    EXPECT_EQ(model.current_zone(), "Europe/Berlin");
    EXPECT_EQ(model.requested_zone(), "Europe/Berlin");
    EXPECT_THAT(model.zones(), ElementsAre("Europe/Berlin", "UTC"));
    ASSERT_EQ(model.cities().size(), 1U);
    EXPECT_EQ(model.current_city(), 0U);
    EXPECT_EQ(model.auto_time(), true);
    EXPECT_EQ(model.synchronization(), "Synchronized");
    EXPECT_EQ(model.source(), "ntp.example");
    EXPECT_EQ(model.map_caption(), map_caption(1));
    // The inbox is empty and the minute deadline is still 30 s away, so nothing is re-read.
    EXPECT_FALSE(model.sync(steady)) << "nothing new";
}

TEST_F(TimeDateModelTest, TheNewestReadWinsWhateverOrderTheyFinishIn)
{
    auto time =
        std::make_shared<ScriptedTime>(ScriptedTime::Answers{.status = TimeSyncStatus{.zone = "Europe/Berlin"}});
    auto model = deferred_model(time);
    // The first read is moved out before refresh queues a second, so it can be run after that one.
    auto first = std::move(pending[0]);
    time->change([](auto& a) { a.status = TimeSyncStatus{.zone = "UTC"}; });
    model.refresh();
    ASSERT_EQ(pending.size(), 2U);
    pending[1]();
    time->change([](auto& a) { a.status = TimeSyncStatus{.zone = "Europe/Berlin"}; });
    // It reads Berlin but carries generation 1, while requested_ is 2, so sync discards it and
    // keeps the UTC read.
    first();  // the older read ends last
    model.sync(steady);
    EXPECT_EQ(model.current_zone(), "UTC");
}

TEST_F(TimeDateModelTest, TheClockTextsChangeAtTheMinuteDeadlineAndNotBefore)
{
    auto time = std::make_shared<ScriptedTime>();
    auto model = inline_model(time);
    EXPECT_EQ(model.next_wake_deadline(), std::nullopt);
    model.sync(steady);
    // The wall clock starts at 10:00:30, so the first deadline is 30 s after the steady instant.
    EXPECT_EQ(model.next_wake_deadline(), steady + 30s) << "10:00:30: the next minute starts in 30 s";
    EXPECT_EQ(time->clock_flags().size(), 1U);

    time->change([](auto& a) { a.clock = std::string("10:01"); });
    advance(29s);
    // At 10:00:59 the minute is unchanged and the deadline is 1 s away, so now_clock is not
    // called.
    EXPECT_FALSE(model.sync(steady)) << "a sync pass before the deadline reads nothing";
    EXPECT_EQ(time->clock_flags().size(), 1U);
    EXPECT_EQ(model.current_time_text(), "10:00");

    advance(1s);
    // At 10:01:00 both the minute and the deadline have turned, so the new text is read.
    EXPECT_TRUE(model.sync(steady));
    EXPECT_EQ(model.current_time_text(), "10:01");
    // Read exactly on the minute, the next deadline is a full 60 s away.
    EXPECT_EQ(model.next_wake_deadline(), steady + 60s);

    // The machine slept: the steady clock stood still while the wall clock went on. The next pass notices.
    time->change([](auto& a) {
        a.clock = std::string("14:00");
        a.date = std::unexpected(std::string("the local time is unavailable"));
    });
    wall += 4h;
    steady += 1s;
    // The steady deadline is still 59 s off, but the wall minute moved by 4 h, so the texts are
    // re-read.
    EXPECT_TRUE(model.sync(steady));
    EXPECT_EQ(model.current_time_text(), "14:00");
    // A failed date read shows kUnavailable while the time still shows.
    EXPECT_EQ(model.current_date_text(), "—");

    time->change([](auto& a) { a.clock = std::unexpected(std::string("the local time is unavailable")); });
    advance(60s);
    EXPECT_TRUE(model.sync(steady));
    EXPECT_EQ(model.current_time_text(), "—");
}

TEST_F(TimeDateModelTest, TheClockFormatComesFromTheLocaleAndIsReadAgainOnRefresh)
{
    // The saved locale asks for 12 hours, so the first clock read passes false.
    ASSERT_TRUE(
        prefs::save_locale(prefs::Locale{.currency = prefs::Currency::EUR, .time_format = prefs::HourCycle::H12}));
    auto time = std::make_shared<ScriptedTime>();
    auto model = inline_model(time);
    model.sync(steady);
    EXPECT_FALSE(model.clock_h24());
    EXPECT_EQ(model.clock_format(), "12-hour");
    EXPECT_THAT(time->clock_flags(), ElementsAre(false));

    save_clock_format(true);
    // The stored locale equals one with only the currency set, so saving true stored the default
    // hour cycle and kept the currency.
    EXPECT_EQ(prefs::load_locale(), (prefs::Locale{.currency = prefs::Currency::EUR})) << "only the clock format";
    // refresh sees the new format, resets shown_minute_, and so forces a clock re-read on the next
    // sync even though no deadline has passed.
    model.refresh();
    model.sync(steady);
    EXPECT_TRUE(model.clock_h24());
    EXPECT_EQ(model.clock_format(), "24-hour");
    EXPECT_THAT(time->clock_flags(), ElementsAre(false, true)) << "the time is formatted again at once";
}

TEST_F(TimeDateModelTest, AClockFormatThatCannotBeSavedIsLogged)
{
    std::ostringstream log;
    vorn_log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    // The configuration directory cannot be made: a file stands in its place.
    write(home.path() / "vorn", "not a directory");
    save_clock_format(false);
    vorn_log::set_sink(nullptr);
    // The log line carries the tag in brackets, followed by the message and the error.
    EXPECT_THAT(log.str(), HasSubstr("[time_format_save] failed to persist clock format: "));
}

TEST_F(TimeDateModelTest, TheRealWorkerAnswersAndWakesTheLoop)
{
    auto hub = std::make_shared<vorn_ui::WakeHub>();
    // The loop's waker: the worker's answer asks for a pass, which is what this test waits for.
    auto woken = std::make_shared<std::promise<void>>();
    std::future<void> wake = woken->get_future();
    // The waker may fire more than once; the flag keeps set_value to one call, because a second
    // call would throw.
    hub->set_waker([woken, told = false]() mutable {
        if (!std::exchange(told, true)) {
            woken->set_value();
        }
    });
    const auto previous = vorn_ui::install_wake_hub(hub);
    auto time = std::make_shared<ScriptedTime>(ScriptedTime::Answers{.status = TimeSyncStatus{.zone = "UTC"}});
    // No start_worker is given, so the default detached thread does the read.
    TimeDateModel model({.time = time, .paths = paths()});
    (void)model.sync(std::chrono::steady_clock::now());
    // The wait is bounded by patience. If the wake never comes, the sync is skipped, and the
    // assertions below fail instead of the run hanging.
    if (wake.wait_for(test_buses::patience) == std::future_status::ready) {
        (void)model.sync(std::chrono::steady_clock::now());
    }
    // join_all waits for the detached reader before the wake hub is swapped back.
    page_workers::join_all();  // the reader has answered; it is not left unjoined when the program ends
    vorn_ui::install_wake_hub(previous);
    ASSERT_TRUE(model.loaded());
    EXPECT_EQ(model.current_zone(), "UTC");
    // The worker's put left a pending wake in the hub, which shows that it asked the loop for a
    // pass.
    EXPECT_TRUE(hub->take_pending()) << "the answer asked the loop for a pass";
}

}  // namespace
}  // namespace settings::panes::time_date
