/*
 * Provides the machine's time-zone and time-sync operations through a swappable service. A lazily
 * built slot holds the current TimeService, created by a factory that makes a TimedatectlTime, and
 * the free functions fetch it on every call and forward to it. The backend runs `timedatectl`
 * through a command runner with separate read and write time limits. set_timezone accepts a zone
 * only when it passes is_zone_name and is also in read_zone_list. read_zone_list merges
 * zone1970.tab, tzdata.zi and "UTC", and keeps the names that have a compiled TZif file. Clock and
 * date text come from the C library's local time, re-read on each call.
 */
#include "system_ops/time.hpp"

#include "system_ops/tool.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace system_ops::time {

namespace {

// The static is built on the first call, with thread-safe initialisation guaranteed by the
// language. Its factory makes a TimedatectlTime with the default runner.
CurrentSlot<TimeService>& slot()
{
    static CurrentSlot<TimeService> instance(
        []() -> std::shared_ptr<TimeService> { return std::make_shared<TimedatectlTime>(); });
    return instance;
}

// A compiled zone file: a regular file (after links) whose first four bytes are "TZif".
bool is_zone_file(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return false;
    }
    // A file that cannot be opened, or that is shorter than four bytes, makes the read fail, so
    // the function returns false instead of comparing garbage.
    std::ifstream in(file, std::ios::binary);
    std::array<char, 4> magic{};
    return in.read(magic.data(), magic.size()) && std::string_view(magic.data(), magic.size()) == "TZif";
}

// The text of a file, or an error sentence naming it.
Result<std::string> read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // errno still holds the reason from the failed open, for example "No such file or
        // directory".
        return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(errno)));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file sets eof and fail, which is expected here; only bad() marks a real read
    // error.
    if (in.bad()) {
        return std::unexpected(fmt::format("{}: read error", file.string()));
    }
    return text;
}

// The words of a line separated by blanks or tabs.
std::vector<std::string_view> words(std::string_view line)
{
    // The views point into `line`, so the caller's text must outlive them. A line of only blanks
    // gives an empty vector. "L America/New_York US/Eastern" gives three words.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const auto start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// These tables are indexed by tm_wday, where 0 is Sunday, and by tm_mon, where 0 is January.
constexpr std::array<const char*, 7> weekday_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> month_names = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};

Result<std::tm> local_now()
{
    // Reads /etc/localtime again when it changed, so that the clock follows a new time zone without a restart
    // (localtime_r alone keeps the zone it read first).
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // std::time returns -1 when the calendar time is unavailable.
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        return std::unexpected(std::string("the local time is unavailable"));
    }
    return local;
}

}  // namespace

// Every free function below calls current() afresh, so a service swapped in by replace_current
// applies from the next call on.
std::shared_ptr<TimeService> current() { return slot().get(); }

std::shared_ptr<TimeService> replace_current(std::shared_ptr<TimeService> service)
{
    return slot().replace(std::move(service));
}

Result<std::vector<std::string>> list_timezones() { return current()->list_timezones(); }
Status set_timezone(std::string_view zone) { return current()->set_timezone(zone); }
Status set_ntp(bool enabled) { return current()->set_ntp(enabled); }
Result<bool> get_ntp() { return current()->get_ntp(); }
Result<TimeSyncStatus> get_time_sync_status() { return current()->get_time_sync_status(); }
Result<std::string> now_clock(bool h24) { return current()->now_clock(h24); }
Result<std::string> now_date() { return current()->now_date(); }

bool is_zone_name(std::string_view zone)
{
    if (zone.empty() || zone.size() > 255) {
        return false;
    }
    std::size_t part_start = 0;
    // The loop runs one step past the end so that the last part is closed like the others. In
    // "Europe//Berlin" the second "/" comes at i == part_start == 7, so the name is rejected.
    for (std::size_t i = 0; i <= zone.size(); ++i) {
        if (i == zone.size() || zone[i] == '/') {
            if (i == part_start) {
                return false;  // empty part: leading, trailing or double "/"
            }
            // Only the first byte of a part is checked for "-". This is why "--help" and
            // "Europe/-x" fail while "Etc/GMT-14" passes. When i reaches the end, the part is
            // known to be non-empty, so zone[part_start] is in range.
            if (zone[part_start] == '.' || zone[part_start] == '-') {
                return false;
            }
            part_start = i + 1;
            continue;
        }
        const char c = zone[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-' || c == '+';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::optional<ZoneTableLine> split_zone_table_line(std::string_view line)
{
    // country codes <TAB> coordinates <TAB> zone [<TAB> comment]
    std::string_view fields[3];
    std::size_t start = 0;
    // Trace: "US\t+404251-0740023\tAmerica/New_York\tEastern" gives three fields and drops the
    // comment. "a\tb" takes "a" and "b", then finds start past the end and returns none.
    for (std::size_t n = 0; n < 3; ++n) {
        if (start > line.size()) {
            return std::nullopt;
        }
        const auto tab = line.find('\t', start);
        fields[n] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        // size()+1 marks "no more fields" for the next turn. A trailing tab instead leaves start
        // == size(), which gives an empty last field.
        start = tab == std::string_view::npos ? line.size() + 1 : tab + 1;
    }
    return ZoneTableLine{.country_codes = fields[0], .coordinates = fields[1], .zone = fields[2]};
}

Result<std::vector<std::string>> read_zone_list(const std::filesystem::path& zoneinfo_root)
{
    // "UTC" is a candidate whatever the tables say. Like every other name, it still has to pass
    // the name and file checks below.
    std::vector<std::string> candidates{"UTC"};

    const auto table = read_file(zoneinfo_root / "zone1970.tab");
    // Only the main table is required. A missing zone1970.tab is an error rather than an empty
    // list, whereas a missing tzdata.zi is skipped.
    if (!table) {
        return std::unexpected(fmt::format("could not read the time zone list: {}", table.error()));
    }
    for (const auto line : detail::split_lines(*table)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (const auto fields = split_zone_table_line(line)) {
            candidates.emplace_back(detail::trim(fields->zone));
        }
    }

    // The compact source of the whole database also names the links (old and alternative names), which timedated
    // accepts as well.
    if (const auto compact = read_file(zoneinfo_root / "tzdata.zi")) {
        for (const auto line : detail::split_lines(*compact)) {
            const auto w = words(line);
            // "Z <zone> ..." lines name a zone in w[1]. "L <target> <link>" lines name the link in
            // w[2]. For example, "L Europe/Berlin ../escape" adds "../escape", which the name
            // check below drops.
            if (w.size() >= 2 && w[0] == "Z") {
                candidates.emplace_back(w[1]);
            } else if (w.size() >= 3 && w[0] == "L") {
                candidates.emplace_back(w[2]);
            }
        }
    }

    // Sorting makes duplicates adjacent for unique. The resulting byte order is what
    // set_timezone's binary_search depends on, and the filter below keeps that order.
    std::ranges::sort(candidates);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<std::string> zones;
    zones.reserve(candidates.size());
    for (auto& zone : candidates) {
        // The name check comes before the path join, so names such as "../escape" are never looked
        // up outside the root.
        if (is_zone_name(zone) && is_zone_file(zoneinfo_root / zone)) {
            zones.push_back(std::move(zone));
        }
    }
    return zones;
}

std::string format_clock(const std::tm& local, bool h24)
{
    if (h24) {
        return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
    }
    // Hour 0 becomes 12 AM, hour 12 becomes 12 PM and hour 23 becomes 11 PM.
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    return fmt::format("{}:{:02} {}", hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

std::string format_date(const std::tm& local)
{
    // Clamping keeps an out-of-range tm_wday or tm_mon inside the name tables.
    const auto weekday = static_cast<std::size_t>(std::clamp(local.tm_wday, 0, 6));
    const auto month = static_cast<std::size_t>(std::clamp(local.tm_mon, 0, 11));
    // tm_year counts from 1900, so 124 prints 2024.
    return fmt::format("{}, {} {} {}", weekday_names[weekday], local.tm_mday, month_names[month], local.tm_year + 1900);
}

bool timed_out(std::string_view error)
{
    // The command runner's own sentence: "timedatectl timed out after 10 s".
    return error.starts_with("timedatectl timed out after ");
}

// ---- TimedatectlTime -------------------------------------------------------------------------------------------

TimedatectlTime::TimedatectlTime(std::shared_ptr<cmd_runner::Runner> runner) : TimedatectlTime(std::move(runner), {}) {}

TimedatectlTime::TimedatectlTime(std::shared_ptr<cmd_runner::Runner> runner, Options options)
    : runner_(std::move(runner)), options_(std::move(options))
{}

Result<std::vector<std::string>> TimedatectlTime::list_timezones() { return read_zone_list(options_.zoneinfo_root); }

Status TimedatectlTime::set_timezone(std::string_view zone)
{
    // The shape is checked before the tables are read, so malformed input gets its own message.
    // The echoed text passes through clean_text first.
    if (!is_zone_name(zone)) {
        return std::unexpected(fmt::format("\"{}\" is not a time zone name", cmd_runner::clean_text(zone)));
    }
    VORN_TRY(const auto zones, list_timezones());
    // binary_search is valid because read_zone_list returns a sorted list.
    if (!std::ranges::binary_search(zones, zone)) {
        return std::unexpected(fmt::format("time zone {} is not installed on this device", zone));
    }
    return detail::done(detail::run_tool(
        *runner_,
        {.program = "timedatectl", .args = {"set-timezone", std::string(zone)}, .time_limit = options_.write_limit}));
}

Status TimedatectlTime::set_ntp(bool enabled)
{
    return detail::done(detail::run_tool(*runner_, {.program = "timedatectl",
                                                    .args = {"set-ntp", enabled ? "true" : "false"},
                                                    .time_limit = options_.write_limit}));
}

Result<bool> TimedatectlTime::get_ntp()
{
    VORN_TRY(const auto out, detail::run_tool(*runner_, {.program = "timedatectl",
                                                         .args = {"show", "--property=NTP", "--value"},
                                                         .time_limit = options_.read_limit}));
    // A word parse_flag cannot read, such as "n/a", is turned into an error rather than a guess.
    const auto flag = detail::parse_flag(out);
    if (!flag) {
        return std::unexpected(fmt::format("timedatectl reported an unreadable NTP state \"{}\"",
                                           cmd_runner::clean_text(out, {.max_chars = 64, .trim = true})));
    }
    return *flag;
}

Result<TimeSyncStatus> TimedatectlTime::get_time_sync_status()
{
    VORN_TRY(
        const auto out,
        detail::run_tool(*runner_, {.program = "timedatectl", .args = {"show"}, .time_limit = options_.read_limit}));
    const auto values = detail::parse_key_values(out);
    TimeSyncStatus status;
    // An empty or malformed "Timezone=" value fails is_zone_name and leaves zone as none.
    if (const auto it = values.find("Timezone"); it != values.end() && is_zone_name(detail::trim(it->second))) {
        status.zone = std::string(detail::trim(it->second));
    }
    if (const auto it = values.find("NTP"); it != values.end()) {
        status.ntp_enabled = detail::parse_flag(it->second);
    }
    if (const auto it = values.find("NTPSynchronized"); it != values.end()) {
        status.synchronized = detail::parse_flag(it->second);
    }
    // The server is systemd-timesyncd's; without that service (or with automatic time off) there is none.
    if (status.ntp_enabled != false) {
        const auto sync = detail::run_tool(*runner_, {.program = "timedatectl",
                                                      .args = {"show-timesync", "--property=ServerName", "--value"},
                                                      .time_limit = options_.read_limit});
        if (sync) {
            // The server name is capped at 255 characters and trimmed; an empty reply counts as no
            // server.
            auto server = cmd_runner::clean_text(*sync, {.max_chars = 255, .trim = true});
            if (!server.empty()) {
                status.ntp_server = std::move(server);
            }
        }
    }
    return status;
}

Result<std::string> TimedatectlTime::now_clock(bool h24)
{
    VORN_TRY(const auto local, local_now());
    return format_clock(local, h24);
}

Result<std::string> TimedatectlTime::now_date()
{
    VORN_TRY(const auto local, local_now());
    return format_date(local);
}

}  // namespace system_ops::time
