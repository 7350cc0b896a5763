/*
 * Builds the Time & Date page's picture of the system and keeps it current. The free functions
 * gather the time service's state, the zone named by etc/timezone or the etc/localtime link, the
 * zone list and the map cities into one TimeDateSnapshot. TimeDateModel runs that gathering
 * through options_.start_worker. Each start_read tags its Read with a new requested_ generation,
 * and sync drains the shared inbox, adopting only the Read that carries the latest generation.
 * Every sync then calls refresh_clock, which re-reads the formatted time and date only when the
 * wall-clock minute differs from shown_minute_ or the steady-clock deadline has passed.
 */
#include "panes/time_date/time_date_model.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "page_workers/one_shot.hpp"
#include "prefs/locale.hpp"
#include "prefs/settings_file.hpp"
#include "missing_service/missing_service.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/state.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace settings::panes::time_date {

namespace {

// Gives the trimmed file text when it is a zone name. A file that cannot be opened, that is blank
// after trimming, or whose text fails is_zone_name gives nullopt, so current_zone tries the next
// source.
std::optional<std::string> zone_from_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // A zone identifier is short; a larger file is not one.
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is the number of bytes actually read, so the resize drops the unused zero fill: a
    // 14-byte file "Europe/Berlin\n" leaves 14 characters, and clean_text then trims the newline.
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string zone = cmd_runner::clean_text(text, {.trim = true});
    if (zone.empty() || !system_ops::time::is_zone_name(zone)) {
        return std::nullopt;
    }
    return zone;
}

// read_symlink fails when the path is missing or is a regular file (a copied zone file), and that
// failure becomes nullopt rather than an error.
std::optional<std::string> zone_from_link(const std::filesystem::path& link)
{
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(link, ec);
    if (ec) {
        return std::nullopt;
    }
    // One level only: the zone files of a distribution may be links themselves, and following them would name
    // another zone than the one configured.
    const std::string text = cmd_runner::decode_lossy(target.native());
    constexpr std::string_view marker = "zoneinfo/";
    // find takes the first occurrence, so "/zoneinfo/posix/zoneinfo/x" yields "posix/zoneinfo/x".
    // A relative target such as "../usr/share/zoneinfo/Europe/Paris" works too, because only the
    // text after the marker is used.
    const auto at = text.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // "/usr/share/zoneinfo/Europe/Paris": at points at "zoneinfo/", and skipping its 9 characters
    // leaves "Europe/Paris".
    std::string zone = text.substr(at + marker.size());
    if (!system_ops::time::is_zone_name(zone)) {
        return std::nullopt;
    }
    return zone;
}

// A worker thread of the program (joined when it ends, its tool called off); the work runs here should none start.
void start_thread(const std::function<void()>& work)
{
    // When the thread cannot be started, the read runs on the calling thread, blocking it until
    // timedatectl answers; its Read still goes through the inbox, so sync adopts it the same way.
    if (auto started = page_workers::start_detached_thread("vorn-time-date", work); !started) {
        work();
    }
}

}  // namespace

std::string_view synchronization_text(std::optional<bool> synchronized, bool auto_time)
{
    if (!synchronized) {
        return "Not reported by the time service";
    }
    if (*synchronized) {
        return "Synchronized";
    }
    // auto_time only matters here when synchronization is reported as false.
    return auto_time ? "Waiting for synchronization" : "Automatic time is disabled";
}

std::string source_text(const std::optional<std::string>& ntp_server)
{
    return ntp_server ? *ntp_server : std::string("Not reported by the active NTP provider");
}

std::string_view clock_format_text(bool h24) { return h24 ? "24-hour" : "12-hour"; }

std::string map_caption(std::size_t cities)
{
    if (cities == 0) {
        return "This tzdata installation does not publish map coordinates. The searchable selector remains complete; "
               "Vorn does not guess your location.";
    }
    return fmt::format(
        "Showing {} installed zones with coordinates published by tzdata. This chooses a zone; it does "
        "not detect your location. Aliases remain in the selector.",
        cities);
}

std::string current_zone(const TimeSyncStatus& status, const std::filesystem::path& root)
{
    // The sources are tried in a fixed order, and the first one that answers wins even when a
    // later one names another zone.
    if (status.zone) {
        return *status.zone;
    }
    if (auto zone = zone_from_file(root / "etc/timezone")) {
        return std::move(*zone);
    }
    if (auto zone = zone_from_link(root / "etc/localtime")) {
        return std::move(*zone);
    }
    return std::string(kFallbackZone);
}

std::vector<std::string> zone_choices(std::vector<std::string> listed, const std::string& current)
{
    // The comparison is exact and case-sensitive. Sorting happens only after an insertion, so a
    // list that already holds the zone keeps the service's order.
    if (std::ranges::find(listed, current) == listed.end()) {
        listed.push_back(current);
        std::ranges::stable_sort(listed);
    }
    return listed;
}

std::string read_failure_text(std::string_view error)
{
    return fmt::format("The time settings could not be read: {}", cmd_runner::error_line(error));
}

TimeDateSnapshot read_time_date_snapshot(TimeService& time, const TimeDatePaths& paths)
{
    TimeDateSnapshot snapshot;
    std::optional<std::string> failure;
    if (auto status = time.get_time_sync_status()) {
        snapshot.status = std::move(*status);
    } else {
        VORN_INFO("time_date_status", "the time service did not report its state: {}", status.error());
        // Once missing_service is set, the NTP query below is skipped and read_failure stays
        // empty, so the page states the problem once.
        snapshot.missing_service = missing_service::recognise(missing_service::Service::TimeService, status.error());
        failure = std::move(status.error());
    }
    // A timedatectl that did not answer in time would keep the NTP state waiting as long.
    const bool stopped = failure && system_ops::time::timed_out(*failure);
    // The NTP state is asked separately only when the status did not carry it and asking again
    // could still help.
    if (!snapshot.status.ntp_enabled && !snapshot.missing_service && !stopped) {
        if (auto ntp = time.get_ntp()) {
            snapshot.status.ntp_enabled = *ntp;
        } else {
            VORN_INFO("time_date_status", "the time service did not report automatic time: {}", ntp.error());
            // value_or keeps the status error when there was one, so read_failure names the first
            // failure of the read.
            failure = failure.value_or(std::move(ntp.error()));
        }
    }
    // When the NTP state did arrive, an earlier status failure is dropped: automatic time is
    // known, so there is nothing to say beside it.
    if (!snapshot.status.ntp_enabled && !snapshot.missing_service) {
        snapshot.read_failure = std::move(failure);
    }
    snapshot.current_zone = current_zone(snapshot.status, paths.root);
    auto listed = time.list_timezones();
    if (!listed) {
        VORN_INFO("time_date_status", "the installed time zones could not be listed: {}", listed.error());
    }
    // A list that could not be read becomes empty, so zone_choices leaves only the current zone.
    snapshot.zones = zone_choices(listed ? std::move(*listed) : std::vector<std::string>{}, snapshot.current_zone);
    snapshot.cities = parse_zone1970_tab(snapshot.zones, paths.zoneinfo_root);
    // This is copied last, after the separate NTP query, so auto_time is nullopt exactly when
    // neither query reported it.
    snapshot.auto_time = snapshot.status.ntp_enabled;
    return snapshot;
}

void save_clock_format(bool h24)
{
    // A failure is only logged; the model's clock_h24_ changes on the next refresh, which reads
    // the locale again.
    if (auto saved = prefs::save_time_format(h24 ? prefs::HourCycle::H24 : prefs::HourCycle::H12); !saved) {
        VORN_WARN("time_format_save", "failed to persist clock format: {}", saved.error());
    }
}

// ---- TimeDateModel -------------------------------------------------------------------------------------------------

TimeDateModel::TimeDateModel() : TimeDateModel(Options{}) {}

TimeDateModel::TimeDateModel(Options options)
    : options_(std::move(options)), inbox_(std::make_shared<page_workers::Inbox<Read>>(vorn_ui::WakeHandle::create()))
{
    if (!options_.time) {
        options_.time = system_ops::time::current();
    }
    if (!options_.wall_clock) {
        options_.wall_clock = [] { return std::chrono::system_clock::now(); };
    }
    if (!options_.start_worker) {
        options_.start_worker = start_thread;
    }
    std::string read_error;
    clock_h24_ = prefs::load_locale(&read_error).time_format == prefs::HourCycle::H24;
    settings_notice_ = prefs::unreadable_settings_notice(read_error);
    // exchange moves the earlier page's snapshot out of options_, so it is not kept twice. kept_
    // stays 0, so the first own read (generation 1) replaces it.
    snapshot_ = std::exchange(options_.last_known, std::nullopt);
    start_read();
}

void TimeDateModel::start_read()
{
    // The pre-increment makes the first generation 1, which is always above the initial kept_ of
    // 0.
    const std::uint64_t generation = ++requested_;
    // The worker captures copies of the time and inbox shared pointers, so both outlive the model
    // if the page goes away first; put's result is discarded.
    options_.start_worker([time = options_.time, paths = options_.paths, inbox = inbox_, generation] {
        (void)inbox->put(Read{.generation = generation, .snapshot = read_time_date_snapshot(*time, paths)});
    });
}

void TimeDateModel::refresh()
{
    std::string read_error;
    const bool h24 = prefs::load_locale(&read_error).time_format == prefs::HourCycle::H24;
    settings_notice_ = prefs::unreadable_settings_notice(read_error);
    // While the settings file is unreadable, the current clock_h24_ is kept instead of the default
    // that load_locale returned.
    if (!settings_notice_ && h24 != clock_h24_) {
        clock_h24_ = h24;
        shown_minute_.reset();  // the next sync formats the time the new way
    }
    start_read();
}

bool TimeDateModel::sync(Instant now)
{
    bool changed = false;
    std::optional<Read> newest;
    // take drains every Read that has arrived since the last pass, whatever order the workers
    // finished in.
    for (auto& read : inbox_->take()) {
        // A read begun before the newest one asked for is not shown: what it found may be what a change has since
        // replaced.
        if (read.generation == requested_ && read.generation > kept_) {
            newest = std::move(read);
        }
    }
    if (newest) {
        // reads_ grows for every adopted Read, even an identical one, so a page can still put a
        // refused change back.
        kept_ = newest->generation;
        ++reads_;
        // This uses the defaulted member-wise operator==, so an identical answer adopts nothing
        // and reports no change.
        if (newest->snapshot != snapshot_) {
            snapshot_ = std::move(newest->snapshot);
            changed = true;
        }
    }
    // The clock is checked on every pass, whether or not a read arrived.
    if (refresh_clock(now, options_.wall_clock())) {
        changed = true;
    }
    return changed;
}

bool TimeDateModel::refresh_clock(Instant now, std::chrono::system_clock::time_point wall)
{
    using std::chrono::minutes;
    const auto since_epoch = wall.time_since_epoch();
    // 10:00:30 floors to the start of 10:00; the 30 s since then give the deadline below.
    const auto minute_start = std::chrono::floor<minutes>(since_epoch);
    const std::int64_t minute = minute_start.count();
    // The re-read is skipped only when the minute is the one shown and the deadline is still
    // ahead. A wall-clock jump, such as after a suspend, changes the minute and forces a re-read
    // before the deadline. On the first call shown_minute_ is empty.
    if (shown_minute_ == minute && clock_deadline_ && now < *clock_deadline_) {
        return false;
    }
    const auto clock = options_.time->now_clock(clock_h24_);
    const auto date = options_.time->now_date();
    std::string time_text = clock ? *clock : std::string(kUnavailable);
    std::string date_text = date ? *date : std::string(kUnavailable);
    // changed compares the texts, so a new minute that formats to the same strings returns false.
    const bool changed = time_text != time_text_ || date_text != date_text_;
    time_text_ = std::move(time_text);
    date_text_ = std::move(date_text);
    shown_minute_ = minute;
    // The wall clock's next minute, measured on the steady clock the loop waits with.
    const auto to_next_minute = minutes(1) - (since_epoch - minute_start);
    // At 10:00:30, to_next_minute is 60 s − 30 s = 30 s, so the deadline is now + 30 s.
    clock_deadline_ = now + std::chrono::duration_cast<Instant::duration>(to_next_minute);
    return changed;
}

std::string_view TimeDateModel::current_zone() const
{
    // The view points into snapshot_ and goes stale when a later sync replaces it.
    return snapshot_ ? std::string_view(snapshot_->current_zone) : std::string_view();
}

const std::vector<std::string>& TimeDateModel::zones() const
{
    // The function-local static keeps the returned reference valid while nothing is loaded.
    static const std::vector<std::string> none;
    return snapshot_ ? snapshot_->zones : none;
}

const std::vector<TimeZoneCity>& TimeDateModel::cities() const
{
    static const std::vector<TimeZoneCity> none;
    return snapshot_ ? snapshot_->cities : none;
}

std::optional<std::size_t> TimeDateModel::current_city() const
{
    if (!snapshot_) {
        return std::nullopt;
    }
    // The projection matches each city's zone field; the index is that of the first match.
    const auto it = std::ranges::find(snapshot_->cities, snapshot_->current_zone, &TimeZoneCity::zone);
    if (it == snapshot_->cities.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - snapshot_->cities.begin());
}

std::optional<std::string> TimeDateModel::read_failure() const
{
    if (!snapshot_ || !snapshot_->read_failure) {
        return std::nullopt;
    }
    return read_failure_text(*snapshot_->read_failure);
}

std::string TimeDateModel::synchronization() const
{
    if (!snapshot_) {
        return std::string(kUnavailable);
    }
    // "auto_time != false" counts an unknown state as on: nullopt != false is true, which gives
    // "Waiting for synchronization" rather than "disabled".
    return std::string(synchronization_text(snapshot_->status.synchronized, snapshot_->auto_time != false));
}

std::string TimeDateModel::source() const
{
    return snapshot_ ? source_text(snapshot_->status.ntp_server) : std::string(kUnavailable);
}

std::string TimeDateModel::map_caption() const
{
    // Unlike synchronization and source, this is empty rather than kUnavailable until loaded.
    return snapshot_ ? time_date::map_caption(snapshot_->cities.size()) : std::string();
}

}  // namespace settings::panes::time_date
