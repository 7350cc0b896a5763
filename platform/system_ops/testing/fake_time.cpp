/*
 * An in-memory time service for tests, with one mutex guarding its State. Reads return the stored
 * Results unchanged. set_timezone and set_ntp record each request and copy the new value into
 * `status` only when their configured answer is success and `status` holds a value. They then
 * return that answer.
 */
#include "system_ops/testing/fake_time.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace system_ops::testing {

FakeTime::State FakeTime::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

Result<std::vector<std::string>> FakeTime::list_timezones()
{
    const std::lock_guard lock(mutex_);
    return state_.zones;
}

Status FakeTime::set_timezone(std::string_view zone)
{
    const std::lock_guard lock(mutex_);
    // An errored zone list or an unlisted zone is refused before recording, so timezones_set holds
    // only listed zones.
    if (!state_.zones) {
        return std::unexpected(state_.zones.error());
    }
    if (std::ranges::find(*state_.zones, zone) == state_.zones->end()) {
        return std::unexpected(fmt::format("time zone {} is not installed on this device", zone));
    }
    state_.timezones_set.emplace_back(zone);
    if (state_.set_timezone_answer && state_.status) {
        state_.status->zone = std::string(zone);
    }
    return state_.set_timezone_answer;
}

Status FakeTime::set_ntp(bool enabled)
{
    const std::lock_guard lock(mutex_);
    // Recorded even when set_ntp_answer is an error.
    state_.ntp_set.push_back(enabled);
    if (state_.set_ntp_answer && state_.status) {
        state_.status->ntp_enabled = enabled;
    }
    return state_.set_ntp_answer;
}

Result<bool> FakeTime::get_ntp()
{
    const std::lock_guard lock(mutex_);
    if (!state_.status) {
        return std::unexpected(state_.status.error());
    }
    const auto& ntp_enabled = state_.status->ntp_enabled;
    // A status whose ntp_enabled is empty gives an error rather than false.
    if (!ntp_enabled) {
        return std::unexpected(std::string("NTP state not reported"));
    }
    return *ntp_enabled;
}

Result<time::TimeSyncStatus> FakeTime::get_time_sync_status()
{
    const std::lock_guard lock(mutex_);
    return state_.status;
}

// h24 is ignored: the stored clock, such as "12:00", is returned either way.
Result<std::string> FakeTime::now_clock(bool /*h24*/)
{
    const std::lock_guard lock(mutex_);
    return state_.clock;
}

Result<std::string> FakeTime::now_date()
{
    const std::lock_guard lock(mutex_);
    return state_.date;
}

}  // namespace system_ops::testing
