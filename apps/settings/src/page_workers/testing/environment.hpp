#pragma once
// Changing the environment in tests (a private home, PATH with fake tools) while the program's threads may still
// run (tests only).
//
// Workers read the environment: every command they start gets a copy of it, and the settings store looks up its
// folder in it. setenv() while another thread reads the environment is undefined behaviour (glibc may move the
// whole table underneath the reader), so the environment is changed only once every page worker is joined and every
// thread left to finish on its own has ended: on the way in (workers an earlier test left) and on the way out (the
// test's own). Declare the object before whatever starts workers, so that it is gone when the environment is put
// back.
//
//   const ScopedEnvironment env({{"HOME", dir}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});

#include "page_workers/worker_threads.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "test_buses/environment.hpp"
#include "test_buses/patience.hpp"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>

namespace settings::page_workers::testing {

// Joins the page workers (the tools they wait for are called off) and waits until no thread left to finish and no
// command of ours is running. Something still running after a while would have the environment changed underneath
// it: the test program stops there, saying so.
inline void settle_threads()
{
    join_all();
    if (!cmd_runner::wait_until_idle(test_buses::patience)) {
        std::fputs("a thread or a command of an earlier step is still running; the environment cannot be changed\n",
                   stderr);
        std::abort();
    }
}

// test_buses::ScopedEnvironment that waits for the program's threads first, on the way in and on the way out.
class ScopedEnvironment {
public:
    // A name with a value is set, one without a value unset.
    using Change = test_buses::ScopedEnvironment::Change;
    using Changes = test_buses::ScopedEnvironment::Changes;

    ScopedEnvironment(std::initializer_list<Change> changes)
        : ScopedEnvironment(std::span<const Change>(changes.begin(), changes.size()))
    {}
    explicit ScopedEnvironment(std::span<const Change> changes) : env_(settled(changes)) {}
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        settle_threads();
        env_.restore();
    }

private:
    static std::span<const Change> settled(std::span<const Change> changes)
    {
        settle_threads();
        return changes;
    }

    test_buses::ScopedEnvironment env_;
};

}  // namespace settings::page_workers::testing
