#pragma once
// What the Updates page calls to change the system: the automatic-update timer, the previous image and rolling
// back to it, the download policy, the image update itself, firmware metadata, and the restart.
//
// Every command goes through the bounded command runner with its own time limit (queries 10 s; the timer, the
// policy units and the restart 30 s; the rollback 300 s; the image update 1,800 s) and blocks its caller for at
// most that long: the page calls all of it from worker threads. A command that could not run at all fails with
// "{program} command failed: {why}"; a command that ran and failed gives its cleaned standard error, or the
// operation's own sentence when it printed nothing. A reading of several commands made in a ReadingScope waits for
// one time limit at most: it stops at the first command that does not answer in time.
//
// The download policy lives in the update-policy file ("/var/lib/vorn/update-policy"), which this program only
// reads; changes go through the template unit "vorn-update-policy@{action}.service", which the image provides. The
// policy file and bootc's status document are read by documents/update_documents.hpp.
//
//   UpdateBackend& backend = ...;                 // SystemUpdateBackend in the program, a fake in tests
//   if (auto done = backend.set_update_schedule("Weekly"); !done) show(done.error());
//   auto label = backend.update_schedule();      // read back: what the system now says

#include "cmd_runner/cmd_runner.hpp"
#include "panes/updates/documents/update_documents.hpp"
#include "setting_tables/device_labels.hpp"
#include "system_ops/firmware.hpp"
#include "system_ops/result.hpp"

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::updates {

using system_ops::Result;
using system_ops::Status;

inline constexpr std::string_view update_policy_path = "/var/lib/vorn/update-policy";
inline constexpr std::string_view automatic_update_timer = "bootc-fetch-apply-updates.timer";
inline constexpr std::string_view update_service_unit = "vorn-deployment-update.service";
inline constexpr std::string_view rollback_service_unit = "vorn-deployment-rollback.service";
// The time limit of each query: bootc's status, a timer's state, the update service's journal.
inline constexpr std::chrono::seconds query_time_limit{10};

// The schedule labels, shown and accepted, in this order.
inline constexpr const auto& schedule_labels = setting_tables::update_schedule_labels;
[[nodiscard]] bool is_schedule_label(std::string_view label);

// The five instances of "vorn-update-policy@{}.service".
inline constexpr std::array<std::string_view, 5> policy_actions = {"schedule-system", "schedule-daily",
                                                                   "schedule-weekly", "metered-allow", "metered-avoid"};

// The firmware lists a metadata refresh reads afterwards.
struct FirmwareLists {
    std::vector<system_ops::firmware::FirmwareUpdate> updates;
    std::vector<system_ops::firmware::FirmwareHistoryEntry> history;
    friend bool operator==(const FirmwareLists&, const FirmwareLists&) = default;
};

// ---- bootc's status document ----------------------------------------------------------------------------------------

// The text bootc reports for `bootc status --format json`, or why there is none: "bootc command failed: …" when it
// could not run, its cleaned standard error (else "bootc status ended with exit status N") when it refused, or
// "bootc printed a status that is not JSON". Inside a ReadingScope bootc is asked once: its answer is kept for the
// rest of the reading (the image, the previous image and the release notes all come from it).
[[nodiscard]] std::expected<std::string, std::string> read_bootc_status(cmd_runner::Runner& runner,
                                                                        std::chrono::seconds limit = query_time_limit);

// ---- The interfaces --------------------------------------------------------------------------------------------------

class UpdateBackend {
public:
    virtual ~UpdateBackend() = default;
    // The automatic-update timer: true when enabled, false when disabled, none when the system does not say.
    [[nodiscard]] virtual std::optional<bool> automatic_updates_enabled() = 0;
    [[nodiscard]] virtual Status set_automatic_updates(bool enabled) = 0;
    [[nodiscard]] virtual RollbackStatus rollback_status() = 0;
    // Makes the previous image the one the machine boots next.
    [[nodiscard]] virtual Status rollback() = 0;
    // One of schedule_labels; "System schedule" when the policy names none.
    [[nodiscard]] virtual std::string update_schedule() = 0;
    [[nodiscard]] virtual Status set_update_schedule(std::string_view label) = 0;
    [[nodiscard]] virtual bool metered_updates_allowed() = 0;
    [[nodiscard]] virtual Status set_metered_updates(bool allowed) = 0;
    // Fetches and stages the new image; returns when the update service has finished.
    [[nodiscard]] virtual Status start_update() = 0;
    // Refreshes the firmware metadata, then reads the upgrades and the history.
    [[nodiscard]] virtual Result<FirmwareLists> refresh_firmware() = 0;
};

class RebootControl {
public:
    virtual ~RebootControl() = default;
    [[nodiscard]] virtual Status restart() = 0;
};

// ---- The program's own -----------------------------------------------------------------------------------------------

// Runs the command with no input, the 1 MiB output cap and the time limit. A run that could not happen is the
// error "{program} command failed: {why}"; a non-zero exit is not an error here: the caller judges it. Inside a
// ReadingScope that has stopped, nothing runs: the scope's error is the answer.
[[nodiscard]] std::expected<cmd_runner::Output, std::string> run_system_command(cmd_runner::Runner& runner,
                                                                                std::string_view program,
                                                                                std::vector<std::string> args,
                                                                                std::chrono::seconds limit);

// A reading of several commands that waits for one time limit at most. While a ReadingScope lives on a thread, the
// first command that thread runs through run_system_command and that does not answer within its time limit stops the
// reading: every command after it in the scope fails at once, never started, with that command's error ("bootc
// command failed: bootc timed out after 10 s"), since the tools behind it would most likely wait as long. Other
// failures (a missing program, a refusal) do not stop it. What bootc answered is kept for the reading, also once it
// has stopped at a later command (read_bootc_status). Scopes nest; the innermost counts, and another thread's commands
// are not its concern.
//
//   const ReadingScope reading;
//   auto os = probe.os_pretty_name();
//   auto timer = backend.automatic_updates_enabled();     // fails at once when bootc did not answer
//   if (const auto& why = reading.stopped()) say("The update status could not be read: " + *why);
class ReadingScope {
public:
    ReadingScope();
    ~ReadingScope();
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;
    ReadingScope(ReadingScope&&) = delete;
    ReadingScope& operator=(ReadingScope&&) = delete;

    // The error of the command the reading stopped at; none while every command has answered in time.
    [[nodiscard]] const std::optional<std::string>& stopped() const { return stopped_; }

private:
    friend std::expected<cmd_runner::Output, std::string> run_system_command(cmd_runner::Runner&, std::string_view,
                                                                             std::vector<std::string>,
                                                                             std::chrono::seconds);
    friend std::expected<std::string, std::string> read_bootc_status(cmd_runner::Runner&, std::chrono::seconds);
    ReadingScope* previous_;
    std::optional<std::string> stopped_;
    // What bootc answered for its status in this reading, once asked.
    std::optional<std::expected<std::string, std::string>> bootc_status_;
};

// Whether the innermost ReadingScope of the calling thread has stopped (false outside every scope): a command that
// failed just now was then not answered in time, or not made at all.
[[nodiscard]] bool reading_stopped();

// Success for exit status 0; otherwise the cleaned standard error (at most 512 characters, trimmed), or `fallback`
// when that is empty.
[[nodiscard]] Status unit_result(const cmd_runner::Output& output, std::string_view fallback);

// "enabled" or "enabled-runtime" (trimmed standard output, whatever the exit status) → true, "disabled" → false,
// anything else → none.
[[nodiscard]] std::optional<bool> enabled_state(std::string_view systemctl_output);

// Runs `systemctl start --wait vorn-update-policy@{action}.service` (30 s) for one of the five policy actions;
// any other text fails with "invalid update policy action".
[[nodiscard]] Status run_update_policy_action(cmd_runner::Runner& runner, std::string_view action);

class SystemUpdateBackend final : public UpdateBackend {
public:
    // `query_limit` bounds each query (bootc's status, the timer's state); tests of the limit shorten it.
    explicit SystemUpdateBackend(std::shared_ptr<cmd_runner::Runner> runner = cmd_runner::system_runner(),
                                 std::filesystem::path policy_file = std::filesystem::path(update_policy_path),
                                 std::chrono::seconds query_limit = query_time_limit);

    std::optional<bool> automatic_updates_enabled() override;
    Status set_automatic_updates(bool enabled) override;
    RollbackStatus rollback_status() override;
    Status rollback() override;
    std::string update_schedule() override;
    Status set_update_schedule(std::string_view label) override;
    bool metered_updates_allowed() override;
    Status set_metered_updates(bool allowed) override;
    Status start_update() override;
    Result<FirmwareLists> refresh_firmware() override;

private:
    [[nodiscard]] UpdatePolicy read_policy() const;

    std::shared_ptr<cmd_runner::Runner> runner_;
    std::filesystem::path policy_file_;
    std::chrono::seconds query_limit_;
};

// Restarts the machine with `systemctl reboot` (30 s). A refusal gives the cleaned standard error, even when it is
// empty.
class SystemRebootControl final : public RebootControl {
public:
    explicit SystemRebootControl(std::shared_ptr<cmd_runner::Runner> runner = cmd_runner::system_runner());
    Status restart() override;

private:
    std::shared_ptr<cmd_runner::Runner> runner_;
};

}  // namespace settings::panes::updates
