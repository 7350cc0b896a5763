#pragma once
// Test support of the application's tests (included by tests only): the time service in memory, whose changes wait at
// gates a test opens.
//
//   auto time = std::make_shared<app::testing::GatedTime>();
//   system_ops::ScopedCurrent<system_ops::time::TimeService> current(time);
//   ... choose a zone: the runner's worker waits at time->zone_gate until the test opens it

#include "system_ops/testing/fake_time.hpp"
#include "system_ops/time.hpp"
#include "test_buses/gate.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace settings::app::testing {

// The time service in memory, whose zone change waits at a gate.
class GatedTime final : public system_ops::time::TimeService {
public:
    test_buses::Gate zone_gate;
    system_ops::testing::FakeTime fake;

    system_ops::Result<std::vector<std::string>> list_timezones() override { return fake.list_timezones(); }
    system_ops::Status set_timezone(std::string_view zone) override
    {
        zone_gate.wait();
        auto set = fake.set_timezone(zone);
        if (set) {
            // The time service reports the zone it was set to from then on.
            fake.change([&](auto& state) {
                if (state.status) {
                    state.status->zone = std::string(zone);
                }
            });
        }
        return set;
    }
    // Closed by a test that holds the switch's change (`gate_ntp`), or the readings of the machine (`hold_reads`).
    test_buses::Gate ntp_gate;
    std::atomic<bool> gate_ntp{false};
    test_buses::Gate read_gate;
    std::atomic<bool> hold_reads{false};

    system_ops::Status set_ntp(bool enabled) override
    {
        if (gate_ntp) {
            ntp_gate.wait();
        }
        return fake.set_ntp(enabled);
    }
    system_ops::Result<bool> get_ntp() override
    {
        if (hold_reads) {
            read_gate.wait();
        }
        return fake.get_ntp();
    }
    system_ops::Result<system_ops::time::TimeSyncStatus> get_time_sync_status() override
    {
        if (hold_reads) {
            read_gate.wait();
        }
        return fake.get_time_sync_status();
    }
    system_ops::Result<std::string> now_clock(bool h24) override { return fake.now_clock(h24); }
    system_ops::Result<std::string> now_date() override { return fake.now_date(); }
};

}  // namespace settings::app::testing
