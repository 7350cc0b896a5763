// The census behind end_all_commands(): the children not yet reaped, the background work still running, and the
// stop source every command watches.
#include "cmd_runner/cmd_runner.hpp"
#include "cmd_runner/process.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace cmd_runner {
namespace {

struct Census {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t children = 0;
    std::size_t background = 0;
    std::stop_source end;

    void add(std::size_t Census::* count)
    {
        const std::lock_guard lock(mutex);
        ++(this->*count);
    }
    void remove(std::size_t Census::* count)
    {
        {
            const std::lock_guard lock(mutex);
            --(this->*count);
        }
        changed.notify_all();
    }
};

// Never destroyed: detached threads and the background reaper may still count themselves out while the program's
// statics go.
Census& census()
{
    static auto* const shared = new Census;
    return *shared;
}

}  // namespace

namespace detail {

void child_started() { census().add(&Census::children); }

void child_reaped() { census().remove(&Census::children); }

std::stop_token program_end_token() { return census().end.get_token(); }

}  // namespace detail

BackgroundWork::BackgroundWork() { census().add(&Census::background); }

BackgroundWork::BackgroundWork(BackgroundWork&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}

BackgroundWork::~BackgroundWork()
{
    if (counted_) {
        census().remove(&Census::background);
    }
}

bool wait_until_idle(std::chrono::milliseconds bound)
{
    Census& shared = census();
    std::unique_lock lock(shared.mutex);
    return shared.changed.wait_for(lock, bound, [&] { return shared.children == 0 && shared.background == 0; });
}

bool end_all_commands(std::chrono::milliseconds bound)
{
    census().end.request_stop();
    return wait_until_idle(bound);
}

std::size_t running_children()
{
    Census& shared = census();
    const std::lock_guard lock(shared.mutex);
    return shared.children;
}

}  // namespace cmd_runner
