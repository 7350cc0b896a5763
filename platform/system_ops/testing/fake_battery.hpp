#pragma once
// The battery and power devices held in memory, for the tests of pages: it answers from its state and applies a
// charge limit like the machine would. Safe to share between threads.
//
//   auto battery = std::make_shared<system_ops::testing::FakeBattery>(system_ops::testing::FakeBattery::State{...});
//   system_ops::ScopedCurrent<system_ops::battery::BatteryService> guard(battery);

#include "system_ops/battery.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace system_ops::testing {

class FakeBattery final : public battery::BatteryService {
public:
    struct State {
        battery::BatteryInfo info;
        Result<std::vector<battery::PowerDevice>> devices = std::vector<battery::PowerDevice>{};
        std::optional<battery::ChargeCapability> capability;
        // When set, set_charge_limit_checked fails with this text.
        std::optional<std::string> change_failure;
    };

    FakeBattery() = default;
    explicit FakeBattery(State state) : state_(std::move(state)) {}

    void set_state(State state);
    battery::BatteryInfo battery_info() override;
    Result<std::vector<battery::PowerDevice>> power_devices() override;
    std::optional<battery::ChargeCapability> charge_capability() override;
    Result<battery::ChargeCapability> set_charge_limit_checked(std::uint32_t percent) override;

private:
    std::mutex mutex_;
    State state_;
};

}  // namespace system_ops::testing
