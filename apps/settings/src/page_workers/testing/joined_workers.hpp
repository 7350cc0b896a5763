#pragma once
// Joins the page workers when it goes (tests only).
//
// A worker thread whose work has returned stays joinable until the next worker starts or join_all() runs; the program
// joins them all at its end, a test program does not. One left unjoined when the test program ends is a thread
// abandoned, which ThreadSanitizer reports. Declare the object before whatever starts workers (a test's first local,
// a fixture's first member), so that it goes after them and joins what they started.
//
//   const JoinedWorkers joined;

#include "page_workers/worker_threads.hpp"

namespace settings::page_workers::testing {

class JoinedWorkers {
public:
    JoinedWorkers() = default;
    JoinedWorkers(const JoinedWorkers&) = delete;
    JoinedWorkers& operator=(const JoinedWorkers&) = delete;
    JoinedWorkers(JoinedWorkers&&) = delete;
    JoinedWorkers& operator=(JoinedWorkers&&) = delete;
    ~JoinedWorkers() { join_all(); }
};

}  // namespace settings::page_workers::testing
