#pragma once
// How long a test waits for a state it needs (header only, needs no linking).
//
// A test waits for an event: a file, an accessibility line, a snapshot version, a tool's start marker. The bound of
// that wait only decides when a broken program has failed, so it is generous: a machine loaded at twice its cores
// by other work can take seconds for what takes milliseconds alone, and that must never fail a test. A test about
// a time limit drives the clock or the tool's start instead of racing the limit.
//
//   ASSERT_TRUE(test_buses::wait_until([&] { return std::filesystem::exists(marker); }));

#include <chrono>
#include <thread>

namespace test_buses {

inline constexpr std::chrono::seconds patience{60};

// Looks every `step` until `done` holds or `limit` passes; whether it came to hold.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = patience,
                std::chrono::milliseconds step = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace test_buses
