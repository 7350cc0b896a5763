#pragma once
// The External Accounts page's widget: the introduction (with the local-key caption while the desktop Secret
// Service is unavailable, and the empty-page sentence), the add/edit form, the credential form "Replace saved
// password", the removal question "Remove account?", and one card per kind (Email, Calendar (CalDAV), Files
// (WebDAV), Nextcloud) with its "Add account" button (and below it why a new account's save failed after another
// form took its form's place) and a row per account: name, badge, summary, detail line, the buttons "Edit", "Sign in
// again", the check ("Check server" or "Verify sign-in") and "Remove", and below them what the page says of the
// account (its check or removal under way, how it ended, why it could not start, why its edit was not saved).
//
// The view is built once and its values are changed in place (show_values). Each kind's accounts are a list that
// builds only the rows in view (vorn_ui::LazyList, a row's id is its account's), so that a page of a thousand
// accounts costs what a page of a few does: the rows follow the model's readings and the rows' notes without the
// view being built again, and the values of the rows built are put into them in place. The view is built again only
// when cards or their parts appear or go (a form opened or closed, a status line shown or hidden, a removal asked,
// a kind's first account listed or its last gone). The control that had the focus gets it back by its control id.
// A form or question that opens takes the focus (the form its first field, the credential form its password, the
// question its answer) and is scrolled into view; one that closes gives it back to the button that opened it.
// Escape in a form or in the question is its Cancel.
//
// Every button writes its document key (accounts_texts.hpp, controls) and the model acts on it, except the check,
// which is bound to the account's "test" action: the application runs it itself. A button that writes its press
// requires the action it stands for in the section the view was built with, so that automation finds it (the
// section's "add-…", "save-form", "cancel-form", "save-reauthentication" and "cancel-reauthentication", an account's
// "edit", "reauthenticate" and "remove"); the press is delivered once, through the page. The two buttons of the
// removal question stand for no action: "remove" itself would remove the account without the question. The text
// inputs are bound to the model's cells; the two password fields type into the model's locked buffers, never into
// the document, the accessibility tree or a log.
//
//   auto pane = std::make_unique<AccountsPane>(AccountsModelOptions{.paths = paths, .commands = cell});

#include "actions/catalogue/bindings.hpp"
#include "panes/accounts/accounts_model.hpp"
#include "panes/accounts/accounts_texts.hpp"
#include "panes/preference_pane/device_pane.hpp"
#include "panes/preference_pane/followed_list.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_ui::widget {
class BoxWidget;
}

namespace settings::panes::accounts {

// The ids of the texts the view changes in place: "accounts.{part}" for the page, "accounts.{part}.{id}" for a row.
[[nodiscard]] std::string text_id(std::string_view part, std::string_view subject = {});
// The id of the list of a kind's accounts: "accounts.list.{slug}".
[[nodiscard]] std::string list_id(AccountKind kind);

class AccountsPane final : public preference_pane::DevicePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::accounts::AccountsPane", "AccountsPane")

    explicit AccountsPane(AccountsModelOptions options);
    ~AccountsPane() override;

    [[nodiscard]] bool needs_idle_sync() const override;
    [[nodiscard]] bool needs_animation_frame() const override;
    void handle_event(const vorn_ui::Event& event, vorn_ui::DispatchContext& ctx) override;

    [[nodiscard]] const AccountsModel& model() const { return model_; }
    [[nodiscard]] AccountsModel& model() { return model_; }

private:
    void sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    void view_refreshed(bool rebuilt, std::string_view focused_before, vorn_ui::SyncContext& ctx) override;
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;
    bool show_values() override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> form_card() const;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> reauth_card() const;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> removal_card(const AccountSummary& row) const;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> kind_card(AccountKind kind);
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> account_row(const AccountSummary& row) const;
    // The section's actions the page's buttons stand for, required; the accounts the section publishes.
    void require_actions();
    // Puts what is said of the account into the note slot of its row (nothing when nothing is said).
    void show_note(vorn_ui::widget::BoxWidget& slot, std::string_view id) const;
    // Puts the values of the row of `summary` into its built widget; whether anything shown changed.
    bool show_row(vorn_ui::Widget& row, const AccountSummary& summary, std::int64_t now) const;
    // The account waiting for removal, when it is still listed.
    [[nodiscard]] const AccountSummary* removal_row() const;
    // The lists' rows follow the model's readings and the rows' notes; whether any changed.
    bool follow_rows();
    // The kind's list takes the model's rows.
    void take_rows(AccountKind kind);
    // Gives the control of the view with this id the focus and scrolls it into view once it has been laid out;
    // whether there is such a control.
    bool focus_and_reveal(std::string_view id, vorn_ui::SyncContext& ctx);
    // Gives the focus to the control `control` of the account's row (scrolled into view by its list); whether the
    // account is listed.
    bool focus_in_row(std::string_view account, std::string_view control);
    // The signature of what the lists' rows show: the model's rows and the rows' notes.
    [[nodiscard]] std::string rows_signature() const;
    // Scrolls the control waiting to be revealed into view (its place is known once it was laid out).
    void reveal_waiting(vorn_ui::SyncContext& ctx);

    AccountsModel model_;
    // What the page showed before the model's last sync: the open form, the account asked to sign in again, the
    // account waiting for removal (where the focus goes when their controls come or go).
    struct Before {
        std::optional<AccountKind> form;
        std::optional<std::string> editing;
        std::optional<std::string> reauth;
        std::optional<std::string> removal;
    };
    Before before_;
    // The kind whose list held the focus before the model's last sync.
    std::optional<AccountKind> focused_kind_;
    // The section the view was built with: the rows built later bind their check through it.
    std::optional<actions::catalogue::SectionBindings> bindings_;
    std::uint64_t bound_rows_ = 0;                   // the model's rows_version() it was built for
    // Each kind's list, over the rows as the model had them when the list last followed it.
    struct KindList {
        preference_pane::FollowedList list;
        std::vector<AccountSummary> rows;
        std::map<std::string, std::size_t, std::less<>> index;  // a row's place by account id
    };
    std::array<KindList, settings::accounts::all_account_kinds.size()> lists_;
    std::uint64_t shown_notes_ = 0;  // the command cell's notes_version() the built rows show
    // The control given the focus whose place the layout has not told yet: scrolled into view at a next pass (at
    // most a few: a control that is never laid out is given up).
    std::optional<std::string> reveal_;
    int reveal_passes_ = 0;
};

}  // namespace settings::panes::accounts
