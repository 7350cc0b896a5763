#pragma once
// A page's serial executor (page_workers.hpp) whose pieces run on the threads of the page's own starter, for a page
// whose tests run its workers by hand (page_workers::testing::ManualThreads runs one piece at a time).
//
//   changes_ = page_workers::serial_executor_on(environment_.start_thread, "vorn-printer-action");
//   changes_([ticket] { ticket->run(); });       // after the pieces handed over before it
//
// Each piece runs on a thread of its own, started under `name` once the piece before it has ended. A piece no thread
// could be started for goes unrun, and with it what it owns: work that must answer whatever happens owns something
// that answers when it goes unrun. The pieces after it are tried in turn.

#include "page_workers/one_shot.hpp"
#include "page_workers/page_workers.hpp"

#include <string>

namespace settings::page_workers {

[[nodiscard]] Executor serial_executor_on(StartThread start_thread, std::string name);

}  // namespace settings::page_workers
