#pragma once
// Display hardware held in memory, for tests: load() answers the snapshot (or the error) a test gives it. Safe to
// share between threads.
//
//   auto hardware = std::make_shared<config_sections::testing::FakeDisplayHardware>(snapshot);
//   config_sections::hardware::ScopedDisplayHardware scoped(hardware);

#include "config_sections/display_hardware.hpp"

#include <expected>
#include <mutex>
#include <string>

namespace config_sections::testing {

class FakeDisplayHardware final : public hardware::DisplayHardwareSource {
public:
    FakeDisplayHardware() = default;
    explicit FakeDisplayHardware(std::expected<hardware::DisplayHardwareSnapshot, std::string> snapshot)
        : snapshot_(std::move(snapshot))
    {}
    void set_snapshot(std::expected<hardware::DisplayHardwareSnapshot, std::string> snapshot);
    std::expected<hardware::DisplayHardwareSnapshot, std::string> load() override;

private:
    std::mutex mutex_;
    std::expected<hardware::DisplayHardwareSnapshot, std::string> snapshot_ = hardware::DisplayHardwareSnapshot{};
};

}  // namespace config_sections::testing
