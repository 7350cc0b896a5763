#pragma once
// A worker for the Sound page's tests that holds the jobs until the test lets them run, as a worker thread that has
// not got to them yet.

#include "panes/audio/audio_worker.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

namespace settings::panes::audio::testing {

class QueuedWorker final : public AudioWorker {
public:
    void post(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
    // Runs the jobs waiting, and those they post, in order; how many ran.
    std::size_t run_all()
    {
        std::size_t count = 0;
        while (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            job();
            ++count;
        }
        return count;
    }
    [[nodiscard]] std::size_t waiting() const { return jobs_.size(); }

private:
    std::deque<std::function<void()>> jobs_;
};

}  // namespace settings::panes::audio::testing
