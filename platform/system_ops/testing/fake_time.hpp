#pragma once
// The time zone, network time and clock held in memory, for the tests of pages.
//
//   auto time = std::make_shared<system_ops::testing::FakeTime>();
//   system_ops::ScopedCurrent<system_ops::time::TimeService> guard(time);

#include "system_ops/time.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace system_ops::testing {

// Answers from its public members and records every change it is asked for. Safe to share between threads.
class FakeTime final : public time::TimeService {
public:
    struct State {
        Result<std::vector<std::string>> zones = std::vector<std::string>{"America/New_York", "Europe/Berlin", "UTC"};
        Result<time::TimeSyncStatus> status =
            time::TimeSyncStatus{.zone = "UTC", .ntp_enabled = true, .synchronized = true};
        Status set_timezone_answer;  // what set_timezone answers for a listed zone
        Status set_ntp_answer;
        Result<std::string> clock = std::string("12:00");
        Result<std::string> date = std::string("Monday, 1 January 2024");
        std::vector<std::string> timezones_set;  // every zone set_timezone was asked for, in order
        std::vector<bool> ntp_set;               // every set_ntp value, in order
    };

    FakeTime() = default;
    explicit FakeTime(State state) : state_(std::move(state)) {}

    // A copy of the state, or a change to it under the lock.
    [[nodiscard]] State state() const;
    template <class F>
    void change(F&& f)
    {
        const std::lock_guard lock(mutex_);
        f(state_);
    }

    Result<std::vector<std::string>> list_timezones() override;
    // Refuses a zone that is not in `zones` like the real backend, records it otherwise.
    Status set_timezone(std::string_view zone) override;
    Status set_ntp(bool enabled) override;
    Result<bool> get_ntp() override;
    Result<time::TimeSyncStatus> get_time_sync_status() override;
    Result<std::string> now_clock(bool h24) override;
    Result<std::string> now_date() override;

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace system_ops::testing
