/*
 * Turns UsersModel into the Users page's widget tree and keeps that tree current. sync_model
 * passes a document to the model and marks the context changed when the model's structure changes.
 * structure_key summarises every fact that decides which widgets exist, and build_view builds the
 * tree from those facts. In between, show_values updates texts, badges, captions and the Create
 * button in place. Badge widgets made by build_view are kept by login and by identity id so
 * show_values can change them. Buttons write their presses under their keys, which also serve as
 * their ids, and focus_successor names the control that replaces one that has gone.
 */
#include "panes/users/users_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "panes/users/users_text.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace settings::panes::users {

namespace ph = page_helpers;
using vorn_ui::Button;
using vorn_ui::Column;
using vorn_ui::Row;
using vorn_ui::Spacer;
using vorn_ui::Text;
using vorn_ui::TextInput;
using WidgetBox = std::unique_ptr<vorn_ui::Widget>;
using BadgeWidget = vorn_ui::widget::badge::Badge;

namespace {

// Point sizes for an entry's title and for its detail line, and the gap between the widgets of a
// row.
constexpr float name_size = 13.0f;
constexpr float detail_size = 11.0f;
constexpr float row_spacing = 8.0f;

// The Users section's actions for one account, as automation reaches the same changes.
constexpr std::array<std::string_view, 4> account_actions = {"set-admin", "set-autologin", "remove-keep-files",
                                                             "remove-files"};

// A button whose press is written under its key, which is also its id; `subject` tells the buttons of different
// entries apart for assistive tools.
WidgetBox press_button(const std::string& key, std::string_view caption, std::string_view subject)
{
    return Button(key, std::string(caption), key).with_accessible_description(std::string(subject)).boxed();
}

WidgetBox card(std::string_view title, WidgetBox companion, std::vector<WidgetBox> body)
{
    // The companion sits beside the card's title, as the Accounts card's "Add user" button does,
    // and the body widgets are stacked compactly under it.
    return vorn_ui::card::surface(title, std::move(companion),
                                  std::make_unique<Column>(ph::compact_stack(std::move(body))))
        .boxed();
}

// A form's card: its title is announced once, as the form opens.
WidgetBox form_surface(std::string_view title, std::vector<WidgetBox> body)
{
    return vorn_ui::card::surface(title, nullptr, std::make_unique<Column>(ph::compact_stack(std::move(body))))
        .with_announced_title(vorn_ui::access_live::polite)
        .boxed();
}

WidgetBox caption_text(std::string_view text) { return ph::caption(text); }

// Returns the badge and writes a raw pointer to it into out, for build_view's maps; the pointer is
// only good while the built tree lives, which is why build_view empties the maps before it
// rebuilds.
std::unique_ptr<BadgeWidget> badge(const Badge& shown, BadgeWidget*& out)
{
    auto widget =
        std::make_unique<BadgeWidget>(std::string(shown.text), vorn_ui::widget::badge::tone_of_kind(shown.kind));
    out = widget.get();
    return widget;
}

// Returns whether anything changed: a null pointer, or a badge that already shows this text in
// this tone, is left alone and reports false, so show_values flags only real changes.
bool set_badge(BadgeWidget* widget, const Badge& shown)
{
    const vorn_ui::Tone tone = vorn_ui::widget::badge::tone_of_kind(shown.kind);
    if (widget == nullptr || (widget->text() == shown.text && widget->tone() == tone)) {
        return false;
    }
    widget->set_text(std::string(shown.text));
    widget->set_tone(tone);
    return true;
}

bool any_protection(const std::vector<IdentitySummary>& identities, Protection protection)
{
    return std::ranges::any_of(identities,
                               [&](const IdentitySummary& identity) { return identity.protection == protection; });
}

// The control that takes the focus when the one that had it is gone from the new view: a removal's first
// confirmation for its "Remove…" button, the form's "Add user" button once the form has closed.
std::string counterpart(std::string_view id)
{
    // Building a key with an empty login gives the key's prefix; cutting off that many characters
    // leaves the login, so a remove key for login x maps to the keep-files confirmation key for x.
    const std::string remove_prefix = remove_key("");
    const std::string identity_remove_prefix = identity_remove_key("");
    if (id.starts_with(remove_prefix)) {
        return confirm_remove_keep_key(id.substr(remove_prefix.size()));
    }
    if (id.starts_with(identity_remove_prefix)) {
        return identity_confirm_remove_key(id.substr(identity_remove_prefix.size()));
    }
    if (id == create_id || id == cancel_id || id == full_name_id || id == username_id || id == password_id) {
        return std::string(add_key);
    }
    // Any other id has no counterpart, which is the empty string.
    return {};
}

}  // namespace

std::string text_id(std::string_view part, std::string_view subject)
{
    // text_id("name", "x") gives "users.name.x", and with an empty subject text_id("status") gives
    // "users.status"; these are the labels show_values finds its texts by.
    return subject.empty() ? fmt::format("users.{}", part) : fmt::format("users.{}.{}", part, subject);
}

// The DevicePane base gets the pane's id, title and description; the model is built from the
// environment.
UsersPane::UsersPane(UsersModel::Environment environment)
    : DevicePane({"users", "Users", "Accounts on this device and their roles"}), model_(std::move(environment))
{}

UsersPane::~UsersPane() = default;

void UsersPane::share_operation_cells(operations::OperationRequestCell requests, operations::OperationStatusCell status)
{
    // Both cells are handed on to the model, which takes requests from the first one and answers
    // in the second.
    model_.share_operation_requests(std::move(requests));
    model_.share_operation_status(std::move(status));
}

page_doc::Document& UsersPane::working_document(page_doc::Document& caller)
{
    // When the model shares the runner's request cell, it syncs against the pane's own document
    // instead of the caller's.
    return model_.shares_requests() ? own_document_ : caller;
}

void UsersPane::sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    model_.sync(working_document(doc));
    // take_structure_dirty reports whether the model's structure changed; if so, ctx.changed tells
    // the caller that this sync changed something.
    if (model_.take_structure_dirty()) {
        ctx.changed = true;
    }
}

std::string UsersPane::focus_successor(std::string_view gone) const { return counterpart(gone); }

std::string UsersPane::structure_key() const
{
    // Only facts that add or remove widgets go into the key. Names, detail lines, badges, role and
    // status texts are left out, because show_values changes those in place. A loaded page with no
    // status, a closed form and one signed-in account "x" gives
    // "false|false|false|accounts:x/true/false", which fmt writes with bools as true or false.
    std::string key =
        fmt::format("{}|{}|{}|accounts", model_.loading(), model_.status().has_value(), model_.form_open());
    for (const auto& user : model_.users()) {
        key += fmt::format(":{}/{}/{}", user.login, user.signed_in, model_.pending_removal() == user.login);
    }
    key += "|identities";
    for (const auto& identity : model_.identities()) {
        // For each identity, whether it is active and whether it needs migration decide which
        // buttons it gets, and its pending-removal state swaps its remove button for the
        // confirmation.
        key += fmt::format(":{}/{}/{}/{}", identity.id, identity.active,
                           identity.protection == Protection::MigrationRequired,
                           model_.pending_identity_removal() == identity.id);
    }
    const auto& identities = model_.identities();
    // The two flags are written side by side, for example "truefalse"; they decide whether the
    // private-file and hardware captions appear.
    key += fmt::format("|{}{}", any_protection(identities, Protection::PrivateFile),
                       any_protection(identities, Protection::HardwareBacked));
    return key;
}

std::unique_ptr<vorn_ui::Widget> UsersPane::build_view()
{
    // Emptying the maps first drops the pointers into the tree this call replaces.
    role_badges_.clear();
    identity_badges_.clear();
    std::vector<WidgetBox> cards;
    // Cards are stacked in this order: the problem status when there is one, the add form when it
    // is open, then accounts, identities, protection and the boundary note.
    if (const auto& status = model_.status()) {
        cards.push_back(card(problem_title, nullptr, ph::widgets(ph::caption(*status, text_id("status")))));
    }
    if (model_.form_open()) {
        cards.push_back(form_card());
    }
    cards.push_back(accounts_card());

    const auto& identities = model_.identities();
    std::vector<WidgetBox> entries;
    entries.reserve(identities.size());
    for (const auto& identity : identities) {
        entries.push_back(identity_entry(identity));
    }
    // An empty identity list still gives a card, with a caption in place of entries.
    if (entries.empty()) {
        entries.push_back(caption_text(no_identities_caption));
    }
    cards.push_back(card(identities_title, nullptr, std::move(entries)));

    std::vector<WidgetBox> protection;
    protection.push_back(caption_text(protection_caption));
    // The protection card always has its general caption and adds one caption for each of the two
    // protection kinds that some identity uses.
    if (any_protection(identities, Protection::PrivateFile)) {
        protection.push_back(caption_text(private_file_caption));
    }
    if (any_protection(identities, Protection::HardwareBacked)) {
        protection.push_back(caption_text(hardware_caption));
    }
    cards.push_back(card(protection_title, nullptr, std::move(protection)));
    cards.push_back(card(boundary_title, nullptr, ph::widgets(caption_text(boundary_caption))));
    return std::make_unique<Column>(ph::section_stack(std::move(cards)));
}

std::unique_ptr<vorn_ui::Widget> UsersPane::form_card() const
{
    std::vector<WidgetBox> rows;
    // The two text fields follow their document keys; the password field types into the model's locked buffer.
    rows.push_back(ph::setting_row(full_name_label, TextInput(std::string(full_name_id))
                                                        .with_kind(full_name_kind)
                                                        .with_label(std::string(full_name_label))
                                                        .with_placeholder(std::string(full_name_placeholder))
                                                        .with_change_path(std::string(form_full_name_key))
                                                        .boxed()));
    rows.push_back(ph::setting_row(username_label, TextInput(std::string(username_id))
                                                       .with_kind(username_kind)
                                                       .with_label(std::string(username_label))
                                                       .with_placeholder(std::string(username_placeholder))
                                                       .with_change_path(std::string(form_username_key))
                                                       .boxed()));
    // The password input has no change path, so its text is never written into the document; it
    // goes only into the model's buffer.
    rows.push_back(ph::setting_row(password_label, TextInput(std::string(password_id))
                                                       .with_kind(password_kind)
                                                       .with_label(std::string(password_label))
                                                       .with_placeholder(std::string(password_placeholder))
                                                       .with_external_buffer(model_.password_buffer())
                                                       .boxed()));
    rows.push_back(caption_text(form_caption));
    // Create is turned off while the model is making an account, and show_values flips it in place
    // without a rebuild.
    rows.push_back(Row()
                       .with_spacing(row_spacing)
                       .push(Button(std::string(create_id), std::string(create_label), std::string(form_save_key))
                                 .with_enabled(!model_.creating()))
                       .push(Button(std::string(cancel_id), std::string(cancel_label), std::string(form_cancel_key)))
                       .push(Spacer::flexible())
                       .boxed());
    return form_surface(form_title, std::move(rows));
}

std::unique_ptr<vorn_ui::Widget> UsersPane::accounts_card()
{
    // One section for the whole view: every account it publishes must carry the account changes automation uses.
    // An account the page lists that the section does not (yet) publish is one the tree's snapshot has not seen.
    const auto bindings = actions::catalogue::users_bindings();
    std::vector<WidgetBox> entries;
    for (const auto& user : model_.users()) {
        // Only accounts that have buttons are checked; the signed-in account gets none in
        // user_entry.
        if (!user.signed_in) {
            if (const auto* row = bindings.published_child("settings.user:" + user.login)) {
                bindings.require_published(*row, account_actions);
            }
        }
        entries.push_back(user_entry(user));
    }
    if (entries.empty()) {
        // The empty caption has its own label, so show_values can switch it between the loading
        // and no-accounts texts.
        entries.push_back(ph::caption(model_.loading() ? loading_caption : no_accounts_caption, text_id("empty")));
    }
    auto add = Button(std::string(add_key), std::string(add_user_label), std::string(add_key)).boxed();
    return card(accounts_title, std::move(add), std::move(entries));
}

std::unique_ptr<vorn_ui::Widget> UsersPane::user_entry(const LocalUser& user)
{
    const std::string& login = user.login;
    std::vector<WidgetBox> parts;
    BadgeWidget* shown_badge = nullptr;
    parts.push_back(Row()
                        .with_spacing(row_spacing)
                        .push(Text(user.full_name).with_size(name_size).with_label(text_id("name", login)))
                        .push(badge(role_badge(user), shown_badge))
                        .push(Spacer::flexible())
                        .boxed());
    // The badge pointer is kept by login so show_values can change the role badge in place.
    role_badges_[login] = shown_badge;
    parts.push_back(
        Text(user_detail_line(user)).with_size(detail_size).caption().with_label(text_id("detail", login)).boxed());
    // The signed-in account gets no buttons, so the page offers no way to change one's own
    // account.
    if (!user.signed_in) {
        Row buttons = Row().with_spacing(row_spacing);
        buttons.push(press_button(role_key(login), role_button_label(user), user.full_name));
        buttons.push(press_button(autologin_key(login), autologin_button_label(user), user.full_name));
        // While an account's removal is pending, its single remove button is replaced by the two
        // confirmations, one keeping the files and one removing them.
        if (model_.pending_removal() == login) {
            buttons.push(press_button(confirm_remove_keep_key(login), confirm_remove_keep_label, user.full_name));
            buttons.push(press_button(confirm_remove_key(login), confirm_remove_label, user.full_name));
        } else {
            buttons.push(press_button(remove_key(login), remove_label, user.full_name));
        }
        buttons.push(Spacer::flexible());
        parts.push_back(std::make_unique<Row>(std::move(buttons)));
    }
    return std::make_unique<Column>(ph::stack(std::move(parts), ph::kRowSpacing));
}

std::unique_ptr<vorn_ui::Widget> UsersPane::identity_entry(const IdentitySummary& identity)
{
    const std::string& id = identity.id;
    const std::string subject(identity_title(identity));
    std::vector<WidgetBox> parts;
    BadgeWidget* shown_badge = nullptr;
    parts.push_back(Row()
                        .with_spacing(row_spacing)
                        .push(Text(subject).with_size(name_size).with_label(text_id("identity", id)))
                        .push(badge(identity_badge(identity), shown_badge))
                        .push(Spacer::flexible())
                        .boxed());
    identity_badges_[id] = shown_badge;
    parts.push_back(Text(identity_detail_line(identity))
                        .with_size(detail_size)
                        .caption()
                        .with_label(text_id("identity_detail", id))
                        .boxed());
    Row buttons = Row().with_spacing(row_spacing);
    bool any = false;
    // Only an identity that is not active can be made active or removed, and only one that needs
    // migration is offered protection; if neither applies, the button row is left out.
    if (!identity.active) {
        buttons.push(press_button(identity_activate_key(id), use_label, subject));
        if (model_.pending_identity_removal() == id) {
            buttons.push(press_button(identity_confirm_remove_key(id), identity_confirm_remove_label, subject));
        } else {
            buttons.push(press_button(identity_remove_key(id), identity_remove_label, subject));
        }
        any = true;
    }
    if (identity.protection == Protection::MigrationRequired) {
        buttons.push(press_button(identity_protect_key(id), protect_label, subject));
        any = true;
    }
    if (any) {
        buttons.push(Spacer::flexible());
        parts.push_back(std::make_unique<Row>(std::move(buttons)));
    }
    return std::make_unique<Column>(ph::stack(std::move(parts), ph::kRowSpacing));
}

bool UsersPane::show_caption(std::string_view id, std::string_view caption)
{
    // If no button has this id in the current tree, or it already shows this caption, nothing
    // changes and the result is false.
    auto* button = control<Button>(id);
    if (button == nullptr || button->caption() == caption) {
        return false;
    }
    button->set_caption(std::string(caption));
    return true;
}

bool UsersPane::show_values()
{
    bool changed = false;
    if (const auto& status = model_.status()) {
        changed |= show_text(text_id("status"), *status);
    }
    changed |= show_text(text_id("empty"), model_.loading() ? loading_caption : no_accounts_caption);
    // The button's enabled state is wrong when it equals creating(), that is, when it is enabled
    // during a create or disabled when no create is running; it is then set to the opposite of
    // creating().
    if (auto* create = control<Button>(create_id); create != nullptr && create->is_enabled() == model_.creating()) {
        create->set_enabled(!model_.creating());
        changed = true;
    }
    // Widgets for each account and identity are looked up by their labels and keys; any that the
    // current tree lacks are skipped.
    for (const auto& user : model_.users()) {
        const std::string& login = user.login;
        changed |= show_text(text_id("name", login), user.full_name);
        changed |= show_text(text_id("detail", login), user_detail_line(user));
        if (const auto found = role_badges_.find(login); found != role_badges_.end()) {
            changed |= set_badge(found->second, role_badge(user));
        }
        changed |= show_caption(role_key(login), role_button_label(user));
        changed |= show_caption(autologin_key(login), autologin_button_label(user));
    }
    for (const auto& identity : model_.identities()) {
        changed |= show_text(text_id("identity", identity.id), identity_title(identity));
        changed |= show_text(text_id("identity_detail", identity.id), identity_detail_line(identity));
        if (const auto found = identity_badges_.find(identity.id); found != identity_badges_.end()) {
            changed |= set_badge(found->second, identity_badge(identity));
        }
    }
    return changed;
}

std::unique_ptr<vorn_ui::Widget> boxed_users_pane(operations::OperationRequestCell requests,
                                                  operations::OperationStatusCell status)
{
    auto pane = std::make_unique<UsersPane>();
    // The cells are shared with the pane before it is handed out, so its first sync already sees
    // them.
    pane->share_operation_cells(std::move(requests), std::move(status));
    return pane;
}

}  // namespace settings::panes::users
