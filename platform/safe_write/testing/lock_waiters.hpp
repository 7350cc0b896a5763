#pragma once
// Test support (header only): telling that a thread of this program has come to wait for a file's lock, so that a
// test can change the file at that moment, as another program holding the lock would, and see that the waiting
// writer builds on what that program wrote.
//
//   auto held = safe_write::FileLock::acquire_for(file);           // the test holds the lock
//   std::thread writer([&] { ...a change that takes the lock... });
//   ASSERT_TRUE(safe_write::testing::wait_for_lock_waiters(file, 1));
//   ...write the file as the holder would...;  held.reset();  writer.join();
//
// A lock is an open file of its "<file>.lock" (FileLock keeps it open while it waits), so the open files of the
// process say how many hold or wait for it (Linux: /proc/self/fd).

#include "test_buses/patience.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <thread>

namespace safe_write::testing {

// How many open files of this process are the lock file of `file`: its holder and the threads waiting for it.
inline std::size_t lock_opens(const std::filesystem::path& file)
{
    std::error_code ec;
    const std::filesystem::path lock = std::filesystem::weakly_canonical(file.string() + ".lock", ec);
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(entry.path(), link_ec) == lock && !link_ec) {
            ++count;
        }
    }
    return count;
}

// Waits until `waiters` threads besides the holder have the lock file of `file` open (at most `limit`); false when
// they did not come.
inline bool wait_for_lock_waiters(const std::filesystem::path& file, std::size_t waiters,
                                  std::chrono::milliseconds limit = test_buses::patience)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (lock_opens(file) < waiters + 1) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace safe_write::testing
