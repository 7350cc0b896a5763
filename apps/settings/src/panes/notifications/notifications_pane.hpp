#pragma once
// The Notifications page: Do Not Disturb, the delivery choices, the scheduled quiet hours, and one card per
// application with its own rules and a temporary mute. Every control is bound to its action of the Notifications
// section (the applications' controls to their application's resource); the page saves what changed.
//
// The applications are the machine's, every one of them (the application's snapshot of it, which the resource tree
// publishes too): the page takes them again whenever the machine's part_version(NotificationApps) changes, and that
// version is its structure key, so their cards appear (or go) when a snapshot lands, the focus kept. Until the
// machine has been read the "Applications" card says "Loading…", not that there are none. The applications' cards
// are rows of a list that builds only the cards in view ("notifications.apps", one row per application, its id the
// application's), and an application's keys enter the document as its card is built, so a machine with a hundred
// thousand applications opens the page as fast as one with a few.

#include "actions/catalogue/bindings.hpp"
#include "panes/notifications/notifications_model.hpp"
#include "panes/preference_pane/pane_base.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace settings::actions::catalogue {
class CataloguePlatform;
}

namespace vorn_ui::widget::badge {
class Badge;
}

namespace vorn_ui::widget::lazy_list {
class LazyList;
}

namespace settings::panes::notifications {

inline constexpr std::string_view apps_caption =
    "Rules use verified Vorn, system, or Flatpak identities \u2014 never the name an application writes into a "
    "notification.";
inline constexpr std::string_view no_apps_caption =
    "Per-application controls appear after a packaged application is installed.";
inline constexpr std::string_view loading_caption = "Loading\u2026";
inline constexpr std::string_view focus_caption =
    "The schedule follows local time. User-approved priority apps may still notify; an app cannot mark itself as "
    "priority.";
inline constexpr std::string_view applies_caption =
    "These choices are read by the compositor's notification layer, so every verified app follows the same delivery "
    "policy. Do Not Disturb overrides the individual banner and sound toggles.";
inline constexpr std::string_view priority_contacts_caption =
    "Contacts publishes a redacted, salted priority registry to the shell. Raw addresses are not stored there. Only "
    "communication apps you authorize above may assert a sender; the shell verifies the sender against that "
    "registry.";

// The delivery badge: "Silenced" with Do Not Disturb on, else "Active" with banners on, else "Banners off".
[[nodiscard]] std::string_view delivery_label(const prefs::NotificationPrefs& prefs);
// The sentence of the session's notification sound backend.
[[nodiscard]] std::string_view sound_backend_text();
// An application card's caption from its effective banner and preview choices.
[[nodiscard]] std::string_view app_caption(bool banners, bool previews);

class NotificationsPane final : public preference_pane::PreferencePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::notifications::NotificationsPane", "NotificationsPane")

    // The record of `model`, the applications of `machine`.
    NotificationsPane(std::shared_ptr<actions::catalogue::CataloguePlatform> machine, NotificationsModel model);
    explicit NotificationsPane(std::shared_ptr<actions::catalogue::CataloguePlatform> machine);

    void sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    [[nodiscard]] const NotificationsModel& model() const { return model_; }

private:
    [[nodiscard]] std::optional<std::string> service_notice() const override { return model_.settings_notice(); }
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;
    bool show_values() override;
    // Gives the model the machine's applications when they changed since it last took them.
    void follow_machine();
    // The card of the application model_.app(index); its keys are written as it is made.
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> app_card(std::size_t index);
    // The record's choice of an application for a field it keeps whole (priority, priority contacts).
    [[nodiscard]] bool rule_on(const std::string& app_id, bool prefs::AppNotificationRule::* field) const;
    // The list's row of the application, if it has one.
    [[nodiscard]] std::optional<std::size_t> listed_row(std::string_view app_id) const;
    [[nodiscard]] std::size_t listed_count() const { return all_listed_ ? model_.app_count() : listed_.size(); }
    // The model's row of the list's row `row` (below listed_count()).
    [[nodiscard]] std::size_t model_row(std::size_t row) const { return all_listed_ ? row : listed_[row]; }

    std::shared_ptr<actions::catalogue::CataloguePlatform> machine_;
    std::optional<std::uint64_t> apps_version_;  // the part version the listed applications come from
    NotificationsModel model_;
    vorn_ui::widget::badge::Badge* badge_ = nullptr;  // in the built view
    // The section the built view's controls are bound to, the applications it lists (rows of the model's, in order)
    // and their list in the built view.
    std::optional<actions::catalogue::SectionBindings> bindings_;
    std::vector<std::uint32_t> listed_;  // when only some of the model's rows are listed
    bool all_listed_ = false;  // every row of the model is listed (listed_ left empty: there may be 100,000)
    vorn_ui::widget::lazy_list::LazyList* apps_list_ = nullptr;
    page_doc::Document* syncing_doc_ = nullptr;  // the document, while the view is synced
};

[[nodiscard]] std::unique_ptr<vorn_ui::Widget> boxed_notifications_pane(
    std::shared_ptr<actions::catalogue::CataloguePlatform> machine);

}  // namespace settings::panes::notifications
