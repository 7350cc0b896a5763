#pragma once
// The screen brightness held in memory, for the tests of pages: it answers from its state and records every
// change it is asked for. Safe to share between threads.
//
//   auto display = std::make_shared<system_ops::testing::FakeDisplay>();
//   system_ops::ScopedCurrent<system_ops::display::DisplayService> guard(display);

#include "system_ops/display.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace system_ops::testing {

class FakeDisplay final : public display::DisplayService {
public:
    struct State {
        Result<float> brightness = 0.5F;  // 0 to 1
        bool ambient_light_sensor = false;
        std::optional<std::string> failure;  // every change fails with this text when set
        std::vector<float> percents_set;
    };

    FakeDisplay() = default;
    explicit FakeDisplay(State state) : state_(std::move(state)) {}

    [[nodiscard]] State state() const;
    void set_state(State state);

    Result<float> get_brightness() override;
    bool has_ambient_light_sensor() override;
    Status set_brightness(float percent) override;

private:
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace system_ops::testing
