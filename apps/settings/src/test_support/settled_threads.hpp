#pragma once
// Whether the program's threads have nothing left to do (tests only): what each thread of this process is doing, read
// from /proc, and the threads the program started that are not blocked until there is work.
//
//   [[maybe_unused]] const auto& before = threads_before_the_program();   // a static of the test file
//   ... EXPECT_EQ(threads_not_blocked(), std::vector<std::string>());

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace settings::test_support {

// The text of one of a thread's /proc files; empty when the thread ended meanwhile (reading the file of a thread
// that is gone fails with ESRCH, which the stream library throws).
inline std::string task_file(const std::filesystem::path& file)
{
    try {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// What a thread of this process is doing, from /proc: "blocked" when it sleeps in a system call that waits for
// work with no time limit (a futex, poll, read, signal or child wait without a timeout), else what it does instead;
// "gone" when it ended while it was looked at.
inline std::string waiting_state(const std::filesystem::path& task)
{
    const std::string stat = task_file(task / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return "gone";
    }
    const char state = stat[close + 2];
    const std::string syscall_text = task_file(task / "syscall");
    if (syscall_text.empty()) {
        return "gone";
    }
    const std::string line = syscall_text.substr(0, syscall_text.find('\n'));
    if (state != 'S' && state != 'D') {
        return std::string("runnable (") + state + ")";
    }
    std::istringstream fields(line);
    long number = -1;
    fields >> number;
    std::vector<unsigned long long> args;
    std::string arg;
    while (args.size() < 6 && fields >> arg) {
        args.push_back(std::stoull(arg, nullptr, 16));
    }
    if (args.size() < 6) {
        return "in " + line;
    }
    const auto timed = [&](std::string_view call) { return std::string(call) + " with a time limit"; };
    switch (number) {
    case SYS_futex: {
        const unsigned long long op = args[1] & 0x7f;  // without the private and clock flags
        constexpr unsigned long long wait = 0;         // FUTEX_WAIT
        constexpr unsigned long long wait_bitset = 9;  // FUTEX_WAIT_BITSET
        if ((op == wait || op == wait_bitset) && args[3] != 0) {
            return timed("futex");
        }
        return "blocked";
    }
    case SYS_poll: return static_cast<int>(args[2]) < 0 ? "blocked" : timed("poll");
    case SYS_ppoll: return args[2] == 0 ? "blocked" : timed("ppoll");
    case SYS_epoll_wait:
    case SYS_epoll_pwait: return static_cast<int>(args[3]) < 0 ? "blocked" : timed("epoll_wait");
    case SYS_select:
    case SYS_pselect6: return args[4] == 0 ? "blocked" : timed("select");
    case SYS_rt_sigtimedwait: return args[2] == 0 ? "blocked" : timed("rt_sigtimedwait");
    case SYS_nanosleep:
    case SYS_clock_nanosleep: return "sleeping";
    default: return "blocked";  // read, recvmsg, wait4, accept, ...: until something arrives
    }
}

// The threads of this process when the test program started: the main thread, and those of a runtime underneath
// the program (ThreadSanitizer's background thread sleeps on a timer of its own). Take it once before any test runs,
// as a static of the test file.
inline const std::set<std::string>& threads_before_the_program()
{
    static const std::set<std::string> before = [] {
        // ThreadSanitizer starts its background thread along with the program's first thread: one started and
        // joined here has it counted among these.
        std::thread([] {}).join();
        std::set<std::string> ids;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            ids.insert(task.path().filename().string());
        }
        return ids;
    }();
    return before;
}

// The threads the program started that do not wait for work without a time limit, with what they do
// ("vorn-page-read 1234: futex with a time limit").
inline std::vector<std::string> threads_not_blocked()
{
    std::vector<std::string> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string tid = task.path().filename().string();
        if (threads_before_the_program().contains(tid)) {
            continue;
        }
        const std::string state = waiting_state(task.path());
        if (state == "blocked" || state == "gone") {
            continue;
        }
        const std::string comm_text = task_file(task.path() / "comm");
        const std::string comm = comm_text.substr(0, comm_text.find('\n'));
        std::string said = comm;
        said.append(" ").append(tid).append(": ").append(state);
        found.push_back(std::move(said));
    }
    return found;
}

}  // namespace settings::test_support
