#pragma once
// The About page: the device's name and operating system, the workspace identity with its fingerprint, the
// identity backup, the operating system, kernel, architecture and uptime, and the processor and memory. Each visit
// reads the machine again (load_system_info) and builds a column of cards. The one thing the page keeps is why the
// identity backup tool did not open, shown right below its button until it opens.

#include "panes/about/system_info.hpp"
#include "panes/preference_pane/pane_base.hpp"
#include "vorn_ui/widget.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace settings::panes::about {

// Opens the identity backup tool, or answers why it could not be opened (also logged as a warning): "Identity
// backup is not installed on this computer."
[[nodiscard]] std::expected<void, std::string> open_backup_tool();

using BackupAction = std::function<std::expected<void, std::string>()>;

// The five cards: device, workspace identity, identity backup, system, hardware. The backup button runs
// `on_backup`, and a failure of it fails the button's invocation; `backup_note` is shown right below the button.
[[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view(const SystemInfo& info,
                                                          const std::optional<std::string>& backup_note = {},
                                                          BackupAction on_backup = open_backup_tool);

// The page: the cards, and after a press of the backup button that could not open the tool, why, below the button
// (the tool itself has its own window, so an opened tool leaves the page as it is).
class AboutPane final : public preference_pane::PreferencePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::about::AboutPane", "AboutPane")

    explicit AboutPane(SystemInfo info, BackupAction open_tool = open_backup_tool);

    void sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    // Why the backup tool did not open, after its button was pressed.
    [[nodiscard]] const std::optional<std::string>& backup_note() const { return *backup_note_; }

private:
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;

    SystemInfo info_;
    BackupAction open_tool_;
    // Written by the button's handler (on the UI thread, when its invocation arrives), read by the next sync.
    std::shared_ptr<std::optional<std::string>> backup_note_ = std::make_shared<std::optional<std::string>>();
};

// load_system_info(), then the page.
[[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_pane();

}  // namespace settings::panes::about
