/*
 * Checks the Updates page's texts function by function. Each TEST builds model values with
 * designated initializers, calls the mapping functions and compares exact strings, rows or button
 * stages. The tests cover staged state taking precedence over errors, which errors reach the
 * screen, the eight-row history cap and each stage of the rollback card. One test also checks
 * cmd_runner::error_line directly, because failure_sentence and fwupd_reported depend on its
 * output.
 */
#include "panes/updates/updates_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace settings::panes::updates {
namespace {

using ::testing::ElementsAre;

TEST(UpdatesTextTest, OverviewAndSoftwareUpdates)
{
    // Three OS states: nothing staged, a staged version, and an unreadable image whose error
    // carries bootc's missing-tool text.
    const OsInfo nothing{.name = "Vorn 42"};
    const OsInfo staged{.name = "Vorn 42", .staged = "42.20261211.0"};
    const OsInfo unreadable{.name = "Debian GNU/Linux 12 (bookworm)",
                            .image_error = "bootc command failed: bootc not found"};
    EXPECT_EQ(operating_system_summary(nothing), "No staged update");
    EXPECT_EQ(operating_system_summary(staged), "Update staged \u00b7 restart required");
    // The overview value does not vary with the error's content; only the Software updates card
    // looks at it.
    EXPECT_EQ(operating_system_summary(unreadable), "Image status could not be read");

    EXPECT_EQ(software_updates_card(nothing), (SoftwareUpdatesCard{.text = "Your system is up to date."}));
    EXPECT_EQ(software_updates_card(staged), (SoftwareUpdatesCard{.text = "Update ready: 42.20261211.0",
                                                                  .caption = "Restart to apply the staged image.",
                                                                  .restart_button = true}));
    // Not knowing is never "up to date".
    EXPECT_EQ(software_updates_card(unreadable).text,
              "Image updates need bootc, which is not installed on this computer.")
        << "no tool text on screen";
    // An error without the " command failed: " marker falls to the fixed sentence, so bootc's
    // permission error is not shown.
    EXPECT_EQ(image_status_failure("error: Opening sysroot: Permission denied (os error 13)"),
              "The image status could not be read: bootc did not report it.");
    // A reading that stopped at another command before bootc was asked names that command, not bootc.
    EXPECT_EQ(image_status_failure("systemctl command failed: systemctl timed out after 10 s"),
              "The image status could not be read: systemctl command failed: systemctl timed out after 10 s");
    // A wrapped bootc failure names bootc as the program, so it is hidden just like an unwrapped
    // one.
    EXPECT_EQ(image_status_failure("bootc command failed: bootc timed out after 10 s"),
              "The image status could not be read: bootc did not report it.");
    EXPECT_FALSE(software_updates_card(unreadable).restart_button);

    // A vector is passed as a successful Result and std::unexpected as a failed one; only the
    // failure gives nullopt.
    EXPECT_EQ(firmware_summary(std::vector<FirmwareUpdate>{}), "Up to date");
    EXPECT_EQ(firmware_summary(std::vector<FirmwareUpdate>{FirmwareUpdate{.device = "Dock"}}), "Updates available");
    EXPECT_EQ(firmware_summary(std::unexpected(std::string("Failed to connect to daemon"))), std::nullopt);
}

TEST(UpdatesTextTest, FirmwareUpgradeRowsAndCaptions)
{
    // Each update takes a different firmware_update_value branch: both versions, new version only,
    // and current version only.
    const std::vector<FirmwareUpdate> updates = {
        {.device = "Webcam", .current_version = "1.2.2", .new_version = "1.2.3", .note = "Fixes the colour balance."},
        {.device = "Dock", .new_version = "2.0", .prerequisites = {"connect the AC adapter", "open the lid"}},
        {.device = "Touchpad", .current_version = "7"},
    };
    EXPECT_EQ(firmware_update_value(updates[0]), "1.2.2 \u2192 1.2.3");
    EXPECT_EQ(firmware_update_value(updates[1]), "Update to 2.0");
    EXPECT_EQ(firmware_update_value(updates[2]), "Update available");
    // The Touchpad update has no note and no prerequisites, so three updates give two captions,
    // with the note before the prerequisites.
    EXPECT_THAT(firmware_update_captions(updates),
                ElementsAre("Fixes the colour balance.", "Before installing: connect the AC adapter, open the lid"));
}

// Every error a sentence holds is the backend's own, made safe: one line, no control or bidirectional characters, at
// most 512 characters; never re-worded.
TEST(UpdatesTextTest, AnErrorIsSaidAsTheBackendGaveItMadeSafe)
{
    // The cases cover trimmed surrounding whitespace, newlines and tabs turned into spaces, escape
    // sequences and a bidirectional override removed, and 600 characters cut to 512.
    const struct {
        std::string error;
        std::string shown;
    } cases[] = {
        {"Failed to read /var/lib/fwupd/pending.db: database disk image is malformed",
         "Failed to read /var/lib/fwupd/pending.db: database disk image is malformed"},
        {"fwupdmgr command failed: fwupdmgr timed out after 30 s",
         "fwupdmgr command failed: fwupdmgr timed out after 30 s"},
        {"  Access denied\n", "Access denied"},
        {"Traceback (most recent call last):\n  File \"/usr/libexec/vorn-update\", line 7\n"
         "\x1b[1;31mOSError:\x1b[0m \u202e[Errno 5] I/O\terror\r\n",
         "Traceback (most recent call last):   File \"/usr/libexec/vorn-update\", line 7 OSError: [Errno 5] I/O error"},
        {std::string(600, 'x'), std::string(512, 'x')},
    };
    // Each case is checked through error_line and through both sentence builders, so all three
    // stay in step.
    for (const auto& c : cases) {
        EXPECT_EQ(cmd_runner::error_line(c.error), c.shown) << c.error;
        EXPECT_EQ(failure_sentence("Download schedule could not be changed", c.error),
                  "Download schedule could not be changed: " + c.shown);
        EXPECT_EQ(fwupd_reported(c.error), "fwupd reported: " + c.shown);
    }
}

TEST(UpdatesTextTest, InstallStatesAndButtonLabels)
{
    // A default progress gives no row. The Progress text and the 40 do not change the row, which
    // is always "Status" "Installing".
    EXPECT_EQ(install_state_row({}), std::nullopt);
    EXPECT_EQ(install_state_row({FirmwareInstallProgress::Progress{"Writing\u2026", 40}}),
              (ValueRow{"Status", "Installing"}));
    EXPECT_EQ(install_state_row({FirmwareInstallProgress::Finished{false}}),
              (ValueRow{"Installation", "Installed successfully"}));
    EXPECT_EQ(install_state_row({FirmwareInstallProgress::Finished{true}}),
              (ValueRow{"Installation", "Installed \u00b7 restart required"}));

    // All four combinations, showing that query_failed picks the wording pair and refreshing picks
    // within it.
    EXPECT_EQ(firmware_refresh_label(false, false), "Check firmware");
    EXPECT_EQ(firmware_refresh_label(false, true), "Checking firmware\u2026");
    EXPECT_EQ(firmware_refresh_label(true, false), "Try again");
    EXPECT_EQ(firmware_refresh_label(true, true), "Refreshing\u2026");
    EXPECT_EQ(check_button_label(false), "Check for updates");
    EXPECT_EQ(check_button_label(true), "Checking for updates\u2026");
    EXPECT_EQ(status_card_title(true), "That did not work");
}

TEST(UpdatesTextTest, HistoryShowsTheFirstEightEntries)
{
    std::vector<FirmwareHistoryEntry> history;
    // Ten entries, two more than max_history_rows, so the cap has something to cut.
    history.reserve(10);
    for (int i = 0; i < 10; ++i) {
        history.push_back({.device = fmt::format("Device {}", i), .text = "Installed 2026-12-11"});
    }
    // Entries 0 to 2 cover, in order, both versions, the new version only, and text only with an
    // error caption.
    history[0].previous_version = "1.0";
    history[0].new_version = "1.1";
    history[1].new_version = "2.0";
    history[2].error = "failed to write: device busy";
    const auto rows = firmware_history_rows(history);
    // ASSERT stops the test here, so rows[7] below is never read out of range.
    ASSERT_EQ(rows.size(), 8U);
    EXPECT_EQ(rows[0], (HistoryRow{.row = {"Device 0", "1.0 \u2192 1.1 \u00b7 Installed 2026-12-11"}}));
    EXPECT_EQ(rows[1].row.value, "2.0 \u00b7 Installed 2026-12-11");
    EXPECT_EQ(rows[2].row.value, "Installed 2026-12-11");
    EXPECT_EQ(rows[2].caption, "fwupd error: failed to write: device busy");
    EXPECT_EQ(rows[7].row.label, "Device 7");
    // An empty history and a failed query both give no rows.
    EXPECT_TRUE(firmware_history_rows(std::vector<FirmwareHistoryEntry>{}).empty());
    EXPECT_TRUE(firmware_history_rows(std::unexpected(std::string("No history"))).empty());
}

TEST(UpdatesTextTest, HealthCard)
{
    EXPECT_EQ(rollback_health({}), "Not reported");
    EXPECT_EQ(rollback_health({.protection = "Rollback protection state is not reported"}),
              "Rollback protection state is not reported");
    // The test expects a default status to count as read, so an absent link gives the explanation
    // rather than "—".
    EXPECT_EQ(release_notes_value({}), "The image does not publish a documentation URL");
    EXPECT_EQ(release_notes_value({.release_notes = "https://docs.vorn.example/42"}), "https://docs.vorn.example/42");
    EXPECT_THAT(journal_captions({}),
                ElementsAre("No bootc update-service history is available in the system journal."));
    EXPECT_THAT(journal_captions({.journal_lines = {"a", "b"}}), ElementsAre("a", "b"));
    // Not read (the reading stopped before bootc or journalctl answered): nothing claimed of the image or the journal.
    EXPECT_EQ(release_notes_value({.release_notes_read = false}), "\u2014");
    EXPECT_THAT(journal_captions({.journal_read = false}), ::testing::IsEmpty());
}

TEST(UpdatesTextTest, TheRollbackCardInEachStage)
{
    using Button = RollbackCard::Button;
    // No previous image: three texts and no button.
    const auto none = rollback_confirmation_view(std::optional<std::string>(), false);
    EXPECT_EQ(none.button, Button::None);
    EXPECT_THAT(none.texts,
                ElementsAre("Go back to the previous image", "There is no previous image on this machine yet.",
                            ::testing::StartsWith("One appears after the first update.")));
    // review_open has no effect while there is no previous image to review.
    EXPECT_EQ(rollback_confirmation_view(std::optional<std::string>(), true).button, Button::None);

    const auto closed = rollback_confirmation_view(std::optional<std::string>("quay.io/vorn/os:41"), false);
    EXPECT_EQ(closed.button, Button::Review);
    EXPECT_EQ(closed.texts.at(1), "Previous image: quay.io/vorn/os:41");
    EXPECT_EQ(closed.texts.back(), "Roll back\u2026");

    const auto open = rollback_confirmation_view(std::optional<std::string>("quay.io/vorn/os:41"), true);
    EXPECT_EQ(open.button, Button::Confirm);
    // Title, question, three paragraphs and the confirm label.
    EXPECT_EQ(open.texts.size(), 6U);
    EXPECT_EQ(open.texts.at(1), "Roll back to quay.io/vorn/os:41?");
    EXPECT_EQ(open.texts.back(), "Roll back and restart later");

    // An image status that could not be read says so, and never that there is no previous image.
    const auto unknown =
        rollback_confirmation_view(std::unexpected(std::string("error: This command requires root privileges")), true);
    EXPECT_EQ(unknown.button, Button::None);
    EXPECT_EQ(unknown.texts.at(1), "The image status could not be read: bootc did not report it.");
    // No text on a card with unknown status may claim that there is no previous image.
    for (const auto& text : unknown.texts) {
        EXPECT_EQ(text.find("no previous image"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace settings::panes::updates
