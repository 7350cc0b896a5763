/*
 * Builds the About page from a SystemInfo: a device card, then identity, backup, system and
 * hardware cards, with the backup button bound to an action that opens the identity backup tool.
 * AboutPane keeps the last failure text of that action in backup_note_. The action writes the note
 * and wakes the UI, and the next sync rebuilds the view through build_view, which shows the note
 * under the button. structure_key returns the note's text, so it differs whenever the note
 * appears, changes or goes.
 */
#include "panes/about/about_page.hpp"

#include "page_helpers/layout.hpp"
#include "system_ops/tool_intent.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/state.hpp"
#include "vorn_ui/widgets/button.hpp"

namespace settings::panes::about {

namespace ph = page_helpers;

namespace {

constexpr std::string_view kBackupNoteId = "about.identity-backup.note";

// One value row per ValueRow, in the given order.
std::vector<ph::WidgetBox> value_rows(const std::vector<ValueRow>& rows)
{
    std::vector<ph::WidgetBox> out;
    out.reserve(rows.size());
    for (const ValueRow& row : rows) {
        out.push_back(ph::value_row(row.label, row.value));
    }
    return out;
}

}  // namespace

std::unique_ptr<vorn_ui::Widget> build_view(const SystemInfo& info, const std::optional<std::string>& backup_note,
                                            BackupAction on_backup)
{
    // The identity caption comes after the identity rows, inside the same card.
    std::vector<ph::WidgetBox> identity = value_rows(identity_rows(info));
    identity.push_back(ph::caption(texts::kIdentityCaption));

    std::vector<ph::WidgetBox> backup =
        ph::widgets(ph::caption(texts::kBackupCaption),
                    vorn_ui::Button(std::string(texts::kBackupButtonId), std::string(texts::kBackupButtonLabel))
                        .with_size(texts::kBackupButtonWidth, texts::kBackupButtonHeight)
                        .bind_checked_action(std::move(on_backup)));
    // Shown only while a failure is held; it names the button's id, which ties the failure to that
    // control.
    if (backup_note) {
        backup.push_back(ph::control_notice(*backup_note, kBackupNoteId, ph::NoticeKind::Failure,
                                            {std::string(texts::kBackupButtonId)}));
    }

    // The cards appear in this fixed order, with the device card first.
    return ph::section_stack(
               ph::widgets(ph::icon_card(texts::kDeviceIcon, info.hostname, info.os_name),
                           ph::labelled_card(texts::kIdentityCard, ph::compact_stack(std::move(identity))),
                           ph::labelled_card(texts::kBackupCard, ph::compact_stack(std::move(backup))),
                           ph::labelled_card(texts::kSystemCard, ph::compact_stack(value_rows(system_rows(info)))),
                           ph::labelled_card(texts::kHardwareCard, ph::compact_stack(value_rows(hardware_rows(info))))))
        .boxed();
}

// The failure is logged here and the same result is returned unchanged, so the button's action can
// still show the error text.
std::expected<void, std::string> open_backup_tool()
{
    auto opened = system_ops::tool_intent::open_tool(system_ops::tool_intent::Tool::IdentityBackup);
    if (!opened) {
        VORN_WARN("about_backup_tool", "could not open the identity backup tool: {}", opened.error());
    }
    return opened;
}

AboutPane::AboutPane(SystemInfo info, BackupAction open_tool)
    : PreferencePane({"about", "About", "Device identity and transfer"}),
      info_(std::move(info)),
      open_tool_(std::move(open_tool))
{}

// The page's state changes only through the button's action, so each pass simply refreshes the
// view.
void AboutPane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx) { refresh_view(doc, ctx); }

// The backup button's note is the only row that comes and goes.
std::string AboutPane::structure_key() const { return backup_note_->value_or(""); }

std::unique_ptr<vorn_ui::Widget> AboutPane::build_view()
{
    // The action captures the note and the opener by value, so it writes the same note that the
    // pane reads on its next build.
    return about::build_view(info_, *backup_note_, [note = backup_note_, open = open_tool_] {
        // A success resets the note to nullopt, which clears an earlier failure from the page.
        auto opened = open();
        *note = opened ? std::nullopt : std::optional<std::string>(opened.error());
        vorn_ui::WakeHandle::create().wake();  // the next pass shows it
        return opened;
    });
}

// The system information is read once, here; each later pass shows that stored copy.
std::unique_ptr<vorn_ui::Widget> build_pane() { return std::make_unique<AboutPane>(load_system_info()); }

}  // namespace settings::panes::about
