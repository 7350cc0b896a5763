#pragma once
// Operations whose work is left to finish on its own (cmd_runner::run_unattended): a firmware installation, a local
// model's installation and the accelerator's staging. Such work is never stopped halfway and has no time limit, so
// when the answer of its operation is due while it still goes on (the runner's deadline came, or its page closed),
// the operation is reported as going on by itself, not as failed or timed out: the page shows how it ended once it
// has.

#include <optional>
#include <string_view>

namespace settings::operations {

inline constexpr std::string_view firmware_goes_on =
    "the firmware installation goes on by itself; the Updates page shows how it ended once it has";
inline constexpr std::string_view model_work_goes_on =
    "the work goes on by itself; the Agent Models page shows how it ended once it has";

inline constexpr std::string_view update_check_goes_on =
    "the update check goes on by itself; the Updates page shows what it found once it has";

struct LeftToFinish {
    std::string_view log_name;  // the name of its runs' logs (system_ops::UnattendedLogFolder)
    std::string_view sentence;  // its report while it goes on
};

// The work the operation with this key leaves to finish on its own; none for every other operation.
[[nodiscard]] std::optional<LeftToFinish> left_to_finish(std::string_view operation_key);

// What an operation whose work the system goes on with once this program has ended (the update check, which the
// update service runs) is reported as when the program ends before it: its sentence; none for every other operation.
[[nodiscard]] std::optional<std::string_view> carried_on_by_the_system(std::string_view operation_key);

}  // namespace settings::operations
