#pragma once
// A gate a worker waits at until the test opens it; the test sees when the worker has come to it, so that it waits for
// that event instead of for time.
//
//   test_buses::Gate gate;
//   ... on the worker:  gate.wait();
//   ASSERT_TRUE(test_buses::wait_until([&] { return gate.arrived(); }));
//   gate.open();

#include <condition_variable>
#include <mutex>

namespace test_buses {

class Gate {
public:
    // Waits until the gate is open (at once when it is).
    void wait()
    {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Whether a worker has come to the gate.
    [[nodiscard]] bool arrived() const
    {
        const std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

}  // namespace test_buses
