/*
 * Holds the snapshot or error a test hands in; set_snapshot() replaces it and load() returns a
 * copy, both under the same mutex.
 */
#include "config_sections/testing/fake_display_hardware.hpp"

namespace config_sections::testing {

void FakeDisplayHardware::set_snapshot(std::expected<hardware::DisplayHardwareSnapshot, std::string> snapshot)
{
    const std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
}

std::expected<hardware::DisplayHardwareSnapshot, std::string> FakeDisplayHardware::load()
{
    const std::lock_guard lock(mutex_);
    return snapshot_;
}

}  // namespace config_sections::testing
