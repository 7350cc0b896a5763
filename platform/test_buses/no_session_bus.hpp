#pragma once
// Test helper (header only): keeps a test away from the user's own session bus, and so from the user's keyring.
// Needs no linking.

#include "test_buses/environment.hpp"

#include <optional>

namespace test_buses {

// Hides the session bus from this process while it lives: no Secret Service is asked (a desktop without one).
class NoSessionBus {
private:
    ScopedEnvironment env_{{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}};
};

}  // namespace test_buses
