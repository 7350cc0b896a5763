#pragma once
// Every thread the page workers start, known until it is joined.
//
// join_all() calls off the commands the workers run or start (their threads run inside a cmd_runner::StopScope, so a
// tool in flight has its process group stopped within the runner's kill grace; a long reading looks at the scope's
// token as it goes) and joins every worker. Tests call it before they change the environment and before their objects
// go. Each worker also counts as the command runner's background work, so the program's end (call_off_all,
// cmd_runner::end_all_commands, then join_all) waits for them all before the program's statics go. Threads that have
// ended are joined as new ones start.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace settings::page_workers {

// Starts `work` on a worker thread named `name` (cut to 15 bytes); the system's error text when none could start.
[[nodiscard]] std::expected<void, std::string> start_worker_thread(std::string_view name, std::function<void()> work);

// Calls off what the workers run and joins them all, also those started while it waits. Workers started after it
// returns run normally again.
void join_all();

// Calls off what the workers run, as join_all() does, without waiting for them: their tools are stopped, and a worker
// that reads a long list checks its stop scope's token (cmd_runner::StopScope::current()) and ends within it. The
// program's end calls it before it waits, within its bound, for the work left; join_all() then joins them. Workers
// started in between are called off from their start.
void call_off_all();

// How many worker threads have not been joined yet.
[[nodiscard]] std::size_t unjoined_workers();
// How many worker threads are still inside their work.
[[nodiscard]] std::size_t running_workers();

}  // namespace settings::page_workers
