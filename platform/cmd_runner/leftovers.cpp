// What a tool leaves in its process group when it ends on its own (a daemon it started, a child still holding its
// output): stopped once the call has answered, by one shared thread that waits out the kill grace.
//
// Signalling a group by its id is only safe while that id cannot name another group. A group's id is its leader's
// pid, and the kernel hands a pid out again only once no process uses it any more, neither as its pid nor as its
// group's or session's id. The tool is the leader and our child: while it is not reaped, its zombie holds the pid, so
// the id is the tool's group and nobody else's (the zombie's own group can no longer change, and no other process can
// make a group with an id that is not its own pid). So the tool stays unreaped until its group has had SIGKILL; only
// then is it reaped. What is still dying after that keeps the id in use by itself, and is not signalled again.
#include "cmd_runner/process.hpp"

#include "vorn_log/log.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace cmd_runner::detail {
namespace {

using LeftoverClock = std::chrono::steady_clock;

// A group whose leader has exited: the leader, a zombie of ours, and when the group gets SIGKILL.
struct EndedGroup {
    pid_t leader = -1;
    LeftoverClock::time_point kill_at;
};

struct Leftovers {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<EndedGroup> groups;
    std::uint64_t added = 0;  // groups handed over so far: the reaper looks again when it grows
    bool served = false;  // a reaper thread runs
    std::atomic<pid_t> exit_hook{0};  // the process that registered kill_at_exit()
};

// Never destroyed: the reaper thread and the exit hook may still use it while the program's statics go.
Leftovers& leftovers()
{
    static auto* const shared = new Leftovers;
    return *shared;
}

// SIGKILL for the rest of the group, then the leader is reaped and counted out.
void finish_group(pid_t leader)
{
    ::kill(-leader, SIGKILL);
    while (::waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_reaped();
}

// The program ends with exit() while groups wait out their grace (end_all_commands() was not called): they get
// SIGKILL now rather than being left behind, still ignoring their SIGTERM, with nobody to stop them. Their leaders
// are not reaped, so their ids are still theirs. A process forked from ours has only a copy of the list: it leaves
// the groups to us.
void kill_at_exit()
{
    Leftovers& shared = leftovers();
    if (shared.exit_hook.load() != ::getpid()) {
        return;
    }
    const std::lock_guard lock(shared.mutex);
    for (const EndedGroup& group : shared.groups) {
        ::kill(-group.leader, SIGKILL);
    }
}

// The reaper's loop: each group gets SIGKILL when its grace is over, every one at once when the program's end has
// begun. Ends once no group is left.
void serve_leftovers()
{
    Leftovers& shared = leftovers();
    const std::stop_token end = program_end_token();
    std::unique_lock lock(shared.mutex);
    while (!shared.groups.empty()) {
        const bool ending = end.stop_requested();
        const auto now = LeftoverClock::now();
        std::vector<pid_t> due;
        std::erase_if(shared.groups, [&](const EndedGroup& group) {
            if (!ending && group.kill_at > now) {
                return false;
            }
            due.push_back(group.leader);
            return true;
        });
        if (!due.empty()) {
            lock.unlock();
            for (const pid_t leader : due) {
                finish_group(leader);
            }
            lock.lock();
            continue;
        }
        const auto next = std::ranges::min(shared.groups, {}, &EndedGroup::kill_at).kill_at;
        const std::uint64_t seen = shared.added;
        // Woken by the program's end or a group handed over meanwhile, else when the next grace is over.
        shared.changed.wait_until(lock, end, next, [&] { return shared.added != seen; });
    }
    shared.served = false;
}

}  // namespace

void stop_leftovers(pid_t leader, std::chrono::milliseconds grace)
{
    // A group of members we may not signal (a setuid program's) refuses; its leader is reaped all the same.
    ::kill(-leader, SIGTERM);
    if (grace <= std::chrono::milliseconds::zero() || program_end_token().stop_requested()) {
        finish_group(leader);
        return;
    }
    Leftovers& shared = leftovers();
    {
        const std::lock_guard lock(shared.mutex);
        if (shared.exit_hook.load() != ::getpid()) {
            shared.exit_hook.store(::getpid());
            std::atexit(kill_at_exit);
        }
        shared.groups.push_back(EndedGroup{.leader = leader, .kill_at = LeftoverClock::now() + grace});
        ++shared.added;
        if (!shared.served) {
            try {
                // Counted as background work: the program's end waits for it (it is quick then).
                std::thread([mark = BackgroundWork()] {
                    ::pthread_setname_np(::pthread_self(), "cmd_runner-reap");
                    serve_leftovers();
                }).detach();
                shared.served = true;
            } catch (const std::system_error&) {
                shared.groups.pop_back();
            }
        }
        if (shared.served) {
            shared.changed.notify_all();
            return;
        }
    }
    // No thread to be had: the group gets no grace.
    VORN_WARN("cmd_runner", "no thread to stop what process {} left; stopping it at once", leader);
    finish_group(leader);
}

}  // namespace cmd_runner::detail
