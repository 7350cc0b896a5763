#pragma once
// The Apps & Files page: the card "Personal" (whom the choices apply to, and a button that opens the current
// workspace's application rules and says below itself why they did not open) and the card "Open files and links
// with", a drop-down of the installed applications for every kind one of them declares. Every drop-down is bound to
// the "set-handler" action of its kind in the Apps & Files section and writes its edit key; the model takes and saves
// what changed (personal_apps_model.hpp).
//
// The installed applications and their kinds are the machine's (the application's snapshot of it, which the
// resource tree publishes too): the page takes them again whenever the machine's part_version(DefaultApps) changes,
// and that version is its structure key, so the rows appear (or go) when a snapshot lands, the focus kept. Until the
// machine has been read the card says "Loading…", not that no application declares a kind. The kinds' rows are rows
// of a list that builds only the rows in view ("default-apps.kinds", one row per kind, its id the kind), so a machine
// with thousands of applications and kinds opens the page as fast as one with a few.

#include "page_workers/one_shot.hpp"
#include "panes/personal_apps/personal_apps_model.hpp"
#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/platform.hpp"
#include "panes/preference_pane/pane_base.hpp"
#include "system_ops/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes::personal_apps {

inline constexpr std::string_view kWorkspaceButtonId = "open-workspace-app-defaults";
inline constexpr std::string_view kWorkspaceNoteId = "open-workspace-app-defaults.note";
inline constexpr std::string_view kNoKindsCaption =
    "No installed application currently declares a supported file or link type. Defaults appear here as apps are "
    "installed.";
inline constexpr std::string_view kRowDescription =
    "Your choice follows you unless this workspace chooses another app.";
inline constexpr std::string_view kLoadingCaption = "Loading\u2026";

// The installed applications as the machine lists them by kind: each application once, with every kind it is a
// candidate for, sorted by name, then id.
[[nodiscard]] std::vector<desk_rules::defaults::AppCandidate> apps_of_kinds(
    const std::vector<actions::catalogue::DefaultAppKind>& kinds);

class PersonalAppsPane final : public preference_pane::PreferencePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::personal_apps::PersonalAppsPane", "PersonalAppsPane")

    // The personal defaults of `model`, the applications of `machine`.
    PersonalAppsPane(std::shared_ptr<actions::catalogue::CataloguePlatform> machine, PersonalAppsModel model);
    // The personal defaults of the settings file, read on a worker (the file may be large): the page says
    // "Loading…" until they are read.
    explicit PersonalAppsPane(std::shared_ptr<actions::catalogue::CataloguePlatform> machine);

    void sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;

    // Why the last press of "Open current workspace app rules" did not open them; none once a press worked.
    [[nodiscard]] const std::optional<std::string>& workspace_note() const { return *workspace_note_; }

    // Only once the personal defaults are read (at once with the first constructor).
    [[nodiscard]] const PersonalAppsModel& model() const
    {
        return *model_;  // NOLINT(bugprone-unchecked-optional-access): asked only once read, as said above
    }

private:
    [[nodiscard]] std::optional<std::string> service_notice() const override { return settings_notice_; }
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;
    // Gives the model the machine's applications when they changed since it last took them.
    void follow_machine();
    // The row of the kind model_.kinds()[index].
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> kind_row(std::size_t index) const;

    std::shared_ptr<actions::catalogue::CataloguePlatform> machine_;
    std::optional<std::uint64_t> apps_version_;  // the part version the listed applications come from
    std::optional<PersonalAppsModel> model_;  // none until the personal defaults are read
    // The personal defaults as read, and why the settings file could not be read, when it could not.
    struct DefaultsRead {
        desk_rules::defaults::PersonalDefaults defaults;
        std::string read_error;
    };
    std::shared_ptr<page_workers::Channel<DefaultsRead>> defaults_read_;
    std::optional<std::string> settings_notice_;  // said at the page's top
    vorn_ui::WakeHandle wake_ = vorn_ui::WakeHandle::create();
    // The section the built view's drop-downs are bound to, and the kinds it lists (indexes into model_.kinds()).
    std::optional<actions::catalogue::SectionBindings> bindings_;
    std::vector<std::size_t> listed_;
    // Shared with the workspace button's handler, which the loop runs when the press arrives.
    std::shared_ptr<std::optional<std::string>> workspace_note_ = std::make_shared<std::optional<std::string>>();
};

// Opens the current workspace's application rules; a tool that cannot be started is logged, and its sentence
// answered.
[[nodiscard]] system_ops::Status open_workspace_app_rules();

[[nodiscard]] std::unique_ptr<vorn_ui::Widget> boxed_personal_apps_pane(
    std::shared_ptr<actions::catalogue::CataloguePlatform> machine);

}  // namespace settings::panes::personal_apps
