#pragma once
// Where the output of work left to finish on its own goes (cmd_runner::run_unattended): a log file in the user's
// state folder, "$XDG_STATE_HOME/vorn/<name>", kept for the service's own words when something went wrong.

#include <expected>
#include <string>
#include <string_view>

namespace system_ops {

// The log's path, its folder made (owner-only) when missing. A log grown past 1 MiB is moved aside to "<name>.old"
// first, so it never grows without end. The error is a sentence for the user.
[[nodiscard]] std::expected<std::string, std::string> unattended_log(std::string_view name);

}  // namespace system_ops
