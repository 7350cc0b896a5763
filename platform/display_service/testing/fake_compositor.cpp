/*
 * MemoryLayout keeps a hardware snapshot and the current layout in memory behind one mutex, merges
 * each applied config into that layout and records every result, and can be told to fail the next
 * apply once. FakeCompositor shares a MemoryLayout with a service, publishes once, then runs the
 * service's step on a thread of its own. Callers drive it with step(), which blocks until that
 * thread has finished a step for the request. The destructor sets stopping_ under the mutex, wakes
 * the thread and joins it.
 */
#include "display_service/testing/fake_compositor.hpp"

namespace display_service::testing {

MemoryLayout::MemoryLayout(DisplayHardwareSnapshot snapshot, DisplayConfig layout)
    : snapshot_(std::move(snapshot)), layout_(std::move(layout))
{}

std::expected<DisplayHardwareSnapshot, std::string> MemoryLayout::snapshot()
{
    const std::lock_guard lock(mutex_);
    return snapshot_;
}

std::expected<DisplayConfig, std::string> MemoryLayout::layout()
{
    const std::lock_guard lock(mutex_);
    return layout_;
}

std::expected<void, std::string> MemoryLayout::apply(const DisplayConfig& config)
{
    const std::lock_guard lock(mutex_);
    // A refusal is used up by one apply and then cleared, so the apply after it succeeds; a
    // refused apply leaves the layout and the record unchanged.
    if (refusal_) {
        auto reason = std::move(*refusal_);
        refusal_.reset();
        return std::unexpected(std::move(reason));
    }
    // Connectors that config does not name keep their entries, and a config with no outputs still
    // records a copy of the layout.
    for (const auto& [connector, entry] : config.outputs) {
        layout_.outputs[connector] = entry;
    }
    applied_.push_back(layout_);
    return {};
}

void MemoryLayout::refuse_next(std::string reason)
{
    const std::lock_guard lock(mutex_);
    refusal_ = std::move(reason);
}

std::vector<DisplayConfig> MemoryLayout::applied() const
{
    const std::lock_guard lock(mutex_);
    return applied_;
}

FakeCompositor::FakeCompositor(DisplayHardwareSnapshot snapshot, DisplayConfig layout, Options options)
    : layout_(std::make_shared<MemoryLayout>(std::move(snapshot), std::move(layout))),
      service_(layout_, {.safety = options.safety, .clock = std::move(options.clock)})
{
    (void)service_.publish();
    thread_ = std::thread([this] { run(); });
}

FakeCompositor::~FakeCompositor()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool FakeCompositor::step()
{
    std::unique_lock lock(mutex_);
    // Example: with asked_ at 2, this caller waits for done_ to reach 3; if the thread picks up 4
    // from a second caller, done_ becomes 4 and both waiters return.
    const std::uint64_t ticket = ++asked_;
    wake_.notify_all();
    wake_.wait(lock, [&] { return done_ >= ticket; });
    return pending_;
}

void FakeCompositor::run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || asked_ > done_; });
        if (stopping_) {
            return;
        }
        // Takes the newest request, so several step() calls made while a step runs are answered by
        // one service step.
        const std::uint64_t ticket = asked_;
        // The mutex is released during the service step so callers can queue requests and the
        // destructor can set stopping_.
        lock.unlock();
        const bool pending = service_.step();
        lock.lock();
        pending_ = pending;
        done_ = ticket;
        wake_.notify_all();
    }
}

}  // namespace display_service::testing
