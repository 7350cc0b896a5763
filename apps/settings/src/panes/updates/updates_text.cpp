/*
 * Turns the Updates page's model state into the exact strings, rows and button stages the view
 * shows, without touching any widget. Each function maps one piece of state to text: an OsInfo, a
 * Result of firmware updates or history, an install progress, an update-service status or a
 * rollback status. No function shares state with another. Backend errors go through
 * failure_sentence, which puts a caller's phrase before cmd_runner::error_line's form of the
 * error. image_status_failure decides whether bootc's own error reaches the screen at all. Unknown
 * state is kept apart from "none": a failed reading gives nullopt, an empty list or a sentence
 * saying the state is not known.
 */
#include "panes/updates/updates_text.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "missing_service/missing_service.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace settings::panes::updates {

std::string_view check_button_label(bool checking)
{
    return checking ? "Checking for updates\u2026" : "Check for updates";
}

std::string_view firmware_refresh_label(bool query_failed, bool refreshing)
{
    // The failed-query branch is checked first, so a refresh that runs after a failure reads
    // "Refreshing…" rather than "Checking firmware…".
    if (query_failed) {
        return refreshing ? "Refreshing\u2026" : "Try again";
    }
    return refreshing ? "Checking firmware\u2026" : "Check firmware";
}

std::string_view status_card_title(bool failed) { return failed ? "That did not work" : "Done"; }

std::string operating_system_summary(const OsInfo& info)
{
    // staged is tested before image_error, so an OsInfo carrying both still reads "Update staged ·
    // restart required".
    if (info.staged) {
        return "Update staged \u00b7 restart required";
    }
    if (info.image_error) {
        return "Image status could not be read";
    }
    return "No staged update";
}

std::optional<std::string_view> firmware_summary(const Result<std::vector<FirmwareUpdate>>& updates)
{
    // A failed Result gives nullopt instead of a summary, so a query error is never shown as "Up
    // to date"; an empty vector is "Up to date".
    if (!updates) {
        return std::nullopt;
    }
    return updates->empty() ? "Up to date" : "Updates available";
}

std::string image_status_failure(std::string_view error)
{
    // ends_with matches both a bare "bootc not found" and the wrapped "bootc command failed: bootc
    // not found", and both become missing_service's sentence for a missing tool.
    if (error.ends_with("bootc not found")) {
        return missing_service::sentence(missing_service::Service::ImageUpdates, missing_service::Cause::NoTool);
    }
    // "{program} command failed: …" of another program: a reading that stopped at that program, bootc not asked.
    constexpr std::string_view command_failed = " command failed: ";
    // The prefix before the first marker counts as a program name only if it is not bootc and has
    // no space. "systemctl command failed: …" passes, while "bootc command failed: …" and "error:
    // x command failed: …" fall through to the fixed sentence.
    if (const auto at = error.find(command_failed); at != std::string_view::npos && error.substr(0, at) != "bootc" &&
                                                    error.substr(0, at).find(' ') == std::string_view::npos) {
        return failure_sentence("The image status could not be read", error);
    }
    // Any other error, bootc's own included, is not put on screen; it ends in this fixed sentence.
    return "The image status could not be read: bootc did not report it.";
}

std::string failure_sentence(std::string_view what, std::string_view error)
{
    // error_line turns the error into one line without control or bidirectional characters and
    // cuts it to 512 characters, as the tests check; the caller's phrase is kept as given.
    return fmt::format("{}: {}", what, cmd_runner::error_line(error));
}

SoftwareUpdatesCard software_updates_card(const OsInfo& info)
{
    // Same order as operating_system_summary: a staged update offers the restart button even when
    // image_error is also set.
    if (info.staged) {
        return {.text = fmt::format("Update ready: {}", *info.staged),
                .caption = "Restart to apply the staged image.",
                .restart_button = true};
    }
    if (info.image_error) {
        // With the image status unreadable, restart_button stays false because nothing is known to
        // be staged.
        return {.text = image_status_failure(*info.image_error),
                .caption = "Whether an update is staged is not known.",
                .restart_button = false};
    }
    return {.text = "Your system is up to date.", .caption = std::nullopt, .restart_button = false};
}

std::string fwupd_reported(std::string_view error) { return failure_sentence("fwupd reported", error); }

std::string firmware_update_value(const FirmwareUpdate& update)
{
    // A current version with no new one falls through to "Update available", because only
    // new_version changes the wording.
    if (update.current_version && update.new_version) {
        return fmt::format("{} \u2192 {}", *update.current_version, *update.new_version);
    }
    if (update.new_version) {
        return fmt::format("Update to {}", *update.new_version);
    }
    return "Update available";
}

std::vector<std::string> firmware_update_captions(const std::vector<FirmwareUpdate>& updates)
{
    std::vector<std::string> captions;
    // Captions from all upgrades are collected in order. An upgrade with neither a note nor
    // prerequisites adds nothing, so the result is not index-aligned with updates.
    for (const auto& update : updates) {
        if (update.note) {
            captions.push_back(*update.note);
        }
        if (!update.prerequisites.empty()) {
            captions.push_back(fmt::format("Before installing: {}", fmt::join(update.prerequisites, ", ")));
        }
    }
    return captions;
}

std::optional<ValueRow> install_state_row(const FirmwareInstallProgress& progress)
{
    // A progress holding neither Progress nor Finished gives nullopt, which is the case where the
    // view shows the install button.
    if (std::holds_alternative<FirmwareInstallProgress::Progress>(progress.value)) {
        return ValueRow{"Status", "Installing"};
    }
    if (const auto* finished = std::get_if<FirmwareInstallProgress::Finished>(&progress.value)) {
        return ValueRow{"Installation",
                        finished->restart_required ? "Installed \u00b7 restart required" : "Installed successfully"};
    }
    return std::nullopt;
}

std::vector<HistoryRow> firmware_history_rows(const Result<std::vector<FirmwareHistoryEntry>>& history)
{
    std::vector<HistoryRow> rows;
    // A failed history query gives the same empty vector as an empty history, so the view drops
    // the card in both cases.
    if (!history) {
        return rows;
    }
    for (const auto& entry : *history) {
        // The cap is checked before a row is built: with ten entries, rows for entries 0–7 are
        // made and entries 8 and 9 are skipped.
        if (rows.size() == max_history_rows) {
            break;
        }
        std::string value;
        // A previous_version without a new_version is dropped, which leaves only the entry's text.
        if (entry.previous_version && entry.new_version) {
            value = fmt::format("{} \u2192 {} \u00b7 {}", *entry.previous_version, *entry.new_version, entry.text);
        } else if (entry.new_version) {
            value = fmt::format("{} \u00b7 {}", *entry.new_version, entry.text);
        } else {
            value = entry.text;
        }
        rows.push_back(HistoryRow{
            .row = {entry.device, std::move(value)},
            .caption = entry.error ? std::optional(fmt::format("fwupd error: {}", *entry.error)) : std::nullopt,
        });
    }
    return rows;
}

std::string rollback_health(const UpdateServiceStatus& status)
{
    // An empty protection string counts as not reported.
    return status.protection.empty() ? std::string("Not reported") : status.protection;
}

std::string release_notes_value(const UpdateServiceStatus& status)
{
    // A status that was not read gives not_read ("—") even if release_notes holds a value.
    if (!status.release_notes_read) {
        return std::string(not_read);
    }
    return status.release_notes.value_or("The image does not publish a documentation URL");
}

std::vector<std::string> journal_captions(const UpdateServiceStatus& status)
{
    // Not read gives no captions at all, while read-but-empty gives one sentence saying there is
    // no history.
    if (!status.journal_read) {
        return {};
    }
    if (status.journal_lines.empty()) {
        return {"No bootc update-service history is available in the system journal."};
    }
    return status.journal_lines;
}

RollbackCard rollback_confirmation_view(const RollbackStatus& rollback, bool review_open)
{
    // The first text is always the title. When a button is set, its label is the last text.
    // review_open only matters once a previous image is known.
    RollbackCard card;
    card.texts.emplace_back("Go back to the previous image");
    if (!rollback) {
        // Not known is not "none": the machine may well keep a previous image that this user cannot see.
        card.texts.push_back(image_status_failure(rollback.error()));
        card.texts.emplace_back(
            "Whether this machine keeps a previous image is not known here, so no rollback is "
            "offered on this page.");
        return card;
    }
    const std::optional<std::string>& previous = *rollback;
    // A successful reading without a previous image ends with four texts and no button, whatever
    // review_open says.
    if (!previous) {
        card.texts.emplace_back("There is no previous image on this machine yet.");
        card.texts.emplace_back(
            "One appears after the first update. Until then the only way back is a reinstall, "
            "which is why this says so instead of showing a control that would fail.");
        return card;
    }
    // Closed review: four texts ending with the "Roll back…" label, with the Review button.
    if (!review_open) {
        card.texts.push_back(fmt::format("Previous image: {}", *previous));
        card.texts.emplace_back(
            "Rolling back makes the previous image the one this machine boots. Nothing is "
            "deleted \u2014 the image you are on now stays on the disk and in the boot menu.");
        card.texts.emplace_back(rollback_button.label);
        card.button = RollbackCard::Button::Review;
        return card;
    }
    // Open review: six texts (title, question, three paragraphs, confirm label) and the Confirm
    // button.
    card.texts.push_back(fmt::format("Roll back to {}?", *previous));
    card.texts.emplace_back(
        "The system image reverts \u2014 its programs, the compositor, the apps that ship with it.");
    card.texts.emplace_back(
        "Your files and app data do NOT revert. Workspaces, documents, keys and downloads are "
        "shared by every image on this disk, so a rollback neither restores them nor loses them.");
    card.texts.emplace_back(
        "Apps you installed yourself do NOT revert either, and one built for a newer system can "
        "stop launching until you reinstall it or roll forward again.");
    card.texts.emplace_back(rollback_confirm_button.label);
    card.button = RollbackCard::Button::Confirm;
    return card;
}

std::array<std::string_view, 2> updates_intro_paragraphs()
{
    // Fixed text, independent of any state.
    return {
        "Vorn updates are atomic: a new image is staged and applied on restart, so an update never "
        "half-installs.",
        "If a new image fails to reach a login screen three times in a row, this machine goes back to the "
        "previous one by itself. If there is nothing to go back to, it starts in Repair Mode instead of leaving "
        "you at a black screen \u2014 choose it from the boot menu at any time."};
}

}  // namespace settings::panes::updates
