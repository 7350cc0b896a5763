#pragma once
// The power profiles held in memory, for the tests of pages.
//
//   auto profiles = std::make_shared<system_ops::testing::FakePower>();
//   system_ops::ScopedCurrent<system_ops::power::PowerService> guard(profiles);

#include "system_ops/power.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace system_ops::testing {

// Answers from its state and applies every change to it. Safe to share between threads.
class FakePower final : public power::PowerService {
public:
    struct State {
        PowerProfile active = PowerProfile::Balanced;
        std::vector<PowerProfile> available = {PowerProfile::PowerSaver, PowerProfile::Balanced,
                                               PowerProfile::Performance};
        // When set, every call fails with this text (the daemon is not running).
        std::optional<std::string> failure;
        std::vector<PowerProfile> profiles_set;  // every profile asked for, in order
    };

    FakePower() = default;
    explicit FakePower(State state) : state_(std::move(state)) {}

    [[nodiscard]] State state() const;
    void set_state(State state);

    Result<PowerProfile> get_power_profile() override;
    Result<std::vector<PowerProfile>> available_power_profiles() override;
    // A profile the machine does not offer is refused like the daemon refuses it.
    Status set_power_profile(PowerProfile profile) override;

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace system_ops::testing
