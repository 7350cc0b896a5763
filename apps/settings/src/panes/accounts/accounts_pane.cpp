/*
 * Builds and keeps current the settings pane that lists external accounts by kind, with cards for
 * adding or editing an account, signing in again and confirming a removal. Each sync pass first
 * scrolls a control waiting to be revealed, records which form, question and kind list held the
 * focus, then lets the model read the document. structure_key names what decides which widgets
 * exist and build_view builds them, while show_values patches the texts, badges and notes of rows
 * already built. After a rebuild view_refreshed moves the focus into a form that opened, or back
 * to the button that opened one that closed. Account rows sit in one lazy list per kind, fed from
 * the KindList snapshots that take_rows fills.
 */
#include "panes/accounts/accounts_pane.hpp"

#include "actions/action_builders.hpp"
#include "actions/contract.hpp"
#include "page_helpers/layout.hpp"
#include "vorn_ui/event.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/badge.hpp"
#include "vorn_ui/widgets/box.hpp"
#include "vorn_ui/widgets/card.hpp"
#include "vorn_ui/widgets/lazy_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace settings::panes::accounts {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
using vorn_ui::Button;
using vorn_ui::Column;
using vorn_ui::Row;
using vorn_ui::Spacer;
using vorn_ui::Text;
using vorn_ui::TextInput;
using WidgetBox = std::unique_ptr<vorn_ui::Widget>;
using BadgeWidget = vorn_ui::widget::badge::Badge;

namespace {

// Text sizes for the introduction, a row's account name and its summary and detail lines;
// row_spacing separates the buttons of every button row built here.
constexpr float intro_size = 12.0f;
constexpr float name_size = 13.0f;
constexpr float detail_size = 11.0f;
constexpr float row_spacing = 8.0f;
// What a row is expected to take before rows were measured: the name, two lines of detail and the buttons.
constexpr float expected_row_height = 104.0f;
// The place of the note among a row's parts (name line, summary, detail, buttons, note).
constexpr std::size_t note_slot = 4;
// How many passes a control given the focus may wait for its place before it is not scrolled to any more.
constexpr int reveal_patience = 3;

// The section's actions the page's own buttons stand for, and an account's.
constexpr std::array<std::string_view, 4> form_actions{"save-form", "cancel-form", "save-reauthentication",
                                                       "cancel-reauthentication"};
// Required of each account resource the section publishes (see require_actions); "test" is also
// looked up per row in account_row.
constexpr std::array<std::string_view, 4> account_actions{"edit", "reauthenticate", "test", "remove"};

// The resource name an account's actions are published under, used to find the account's published
// "test" binding.
std::string account_resource(std::string_view id) { return fmt::format("settings.account:{}", id); }

// A kind's card: `companion` sits beside the title (the kind's "Add account" button in kind_card)
// and the body parts are stacked compactly.
WidgetBox card(std::string_view title, WidgetBox companion, std::vector<WidgetBox> body)
{
    return vorn_ui::card::surface(title, std::move(companion),
                                  std::make_unique<Column>(ph::compact_stack(std::move(body))))
        .boxed();
}

// A form's or a question's card: its title is announced once, as it opens.
WidgetBox form_surface(std::string_view title, std::vector<WidgetBox> body)
{
    return vorn_ui::card::surface(title, nullptr, std::make_unique<Column>(ph::compact_stack(std::move(body))))
        .with_announced_title(vorn_ui::access_live::polite)
        .boxed();
}

// A button whose press is written under its key, which is also its id; `subject` tells the buttons of different
// rows apart for assistive tools.
Button press_button(std::string_view key, std::string_view caption, std::string_view subject = {})
{
    // The key is passed as both first and third constructor argument, so the id that find/focus
    // lookups use matches the key the press is recorded under.
    Button button{std::string(key), std::string(caption), std::string(key)};
    // Form and question buttons pass no subject and get no description; row buttons pass the
    // account name, so each row's "Edit" is told apart.
    if (!subject.empty()) {
        button = std::move(button).with_accessible_description(std::string(subject));
    }
    return button;
}

// The tone is converted by value, so each Badge tone maps to the vorn_ui::Tone with the same
// underlying value.
std::unique_ptr<BadgeWidget> badge(const Badge& shown)
{
    return std::make_unique<BadgeWidget>(std::string(shown.text), static_cast<vorn_ui::Tone>(shown.tone));
}

// Returns true only when the badge actually changed; a missing widget or identical text and tone
// leave it untouched and report no change to show_values.
bool set_badge(BadgeWidget* widget, const Badge& shown)
{
    const auto tone = static_cast<vorn_ui::Tone>(shown.tone);
    if (widget == nullptr || (widget->text() == shown.text && widget->tone() == tone)) {
        return false;
    }
    widget->set_text(std::string(shown.text));
    widget->set_tone(tone);
    return true;
}

// The first badge inside a row's widget.
BadgeWidget* badge_in(vorn_ui::Widget& widget)
{
    // Depth-first, parent before children: in an account row the first badge met is the one in the
    // name line.
    if (auto* found = dynamic_cast<BadgeWidget*>(&widget)) {
        return found;
    }
    for (vorn_ui::Widget* child : widget.children_mut()) {
        if (BadgeWidget* found = badge_in(*child)) {
            return found;
        }
    }
    return nullptr;
}

// Null when the model has no sync status for this account yet; account_badge and account_detail
// are then given null.
const settings::accounts::AccountSyncStatus* status_of(const AccountsModel& model, std::string_view id)
{
    const auto& statuses = model.statuses().statuses;
    const auto found = statuses.find(std::string(id));
    return found == statuses.end() ? nullptr : &found->second;
}

// Seconds since the Unix epoch, read once per call site so every row of a pass is described
// against the same moment.
std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

// All seven controls of the form card, whichever of identity, username or server fields the kind
// actually shows; used to route Escape and to return the focus when the form closes.
bool is_form_control(std::string_view id)
{
    return id == controls::form_save || id == controls::form_cancel || id == controls::form_name ||
           id == controls::form_identity || id == controls::form_username || id == controls::form_server ||
           id == controls::form_password;
}

bool is_reauth_control(std::string_view id)
{
    return id == controls::reauth_save || id == controls::reauth_cancel || id == controls::reauth_password;
}

bool is_removal_control(std::string_view id) { return id == controls::remove_confirm || id == controls::remove_cancel; }

}  // namespace

// Labels that find_control and show_text look widgets up by later, e.g. ("name", "a1") gives
// "accounts.name.a1" and ("store_error", "") gives "accounts.store_error".
std::string text_id(std::string_view part, std::string_view subject)
{
    return subject.empty() ? fmt::format("accounts.{}", part) : fmt::format("accounts.{}.{}", part, subject);
}

// One list id per kind, built from the kind's slug.
std::string list_id(AccountKind kind) { return fmt::format("accounts.list.{}", settings::accounts::slug(kind)); }

// The pane's id, title and subtitle go to DevicePane; the model takes the options whole.
AccountsPane::AccountsPane(AccountsModelOptions options)
    : DevicePane({"external_accounts", "External Accounts", "Mail, calendar and file accounts on this device"}),
      model_(std::move(options))
{}

AccountsPane::~AccountsPane() = default;

// Asks for an idle sync when either the model or the built view has pending work; with no view
// built only the model counts.
bool AccountsPane::needs_idle_sync() const
{
    return model_.needs_idle_sync() || (content() != nullptr && content()->needs_idle_sync());
}

bool AccountsPane::needs_animation_frame() const
{
    // A control given the focus is scrolled into view at the next pass, which nothing else may ask for.
    return reveal_.has_value() || DevicePane::needs_animation_frame();
}

// The base pane handles the event first; only an Escape key-down with no modifiers that nothing
// handled goes on.
void AccountsPane::handle_event(const vorn_ui::Event& event, vorn_ui::DispatchContext& ctx)
{
    DevicePane::handle_event(event, ctx);
    const auto* key = event.get<vorn_ui::KeyDown>();
    if (key == nullptr || ctx.handled || key->key != vorn_ui::Key::Escape || key->modifiers.any()) {
        return;
    }
    // Escape in a form or in the removal question is its Cancel (the sync of this pass carries it out).
    const std::string focused = focused_control();
    // The cancel chosen follows where the focus is, and only while the model still has that form,
    // target or removal open; focus anywhere else leaves Escape unhandled. Each request only marks
    // the cancel, which the model carries out in its sync.
    if (is_form_control(focused) && model_.form_kind()) {
        model_.request_cancel_form();
    } else if (is_reauth_control(focused) && model_.reauth_target()) {
        model_.request_cancel_reauthentication();
    } else if (is_removal_control(focused) && model_.pending_removal()) {
        model_.request_cancel_removal();
    } else {
        return;
    }
    // Marking changed asks for the sync pass that applies the requested cancel.
    ctx.handled = true;
    ctx.changed = true;
}

// The order matters: the reveal uses the layout of the last pass, and the focused kind and the
// Before snapshot are taken before model_.sync can close a form, so view_refreshed can compare
// against them.
void AccountsPane::sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    reveal_waiting(ctx);
    focused_kind_.reset();
    // Only the last kind whose list reports the focus is kept; it is the fallback for returning
    // the focus to that kind's "Add account".
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        if (lists_.at(static_cast<std::size_t>(kind)).list.focused()) {
            focused_kind_ = kind;
        }
    }
    // The pending removal is a (kind, id) pair; only the id is kept in the snapshot.
    const auto& removal = model_.pending_removal();
    before_ = Before{.form = model_.form_kind(),
                     .editing = model_.editing_id(),
                     .reauth = model_.reauth_target(),
                     .removal = removal ? std::optional(removal->second) : std::nullopt};
    model_.sync(doc);
    // A structural change in the model asks for another pass, in which structure_key differs and
    // the view is rebuilt.
    if (model_.take_structure_dirty()) {
        ctx.changed = true;
    }
}

// Returns false when no control with this id exists in the built view. Otherwise the previous
// focus, and any list row still holding focus, is cleared first so a single control ends up
// focused; the reveal is then queued with a fresh count of waiting passes.
bool AccountsPane::focus_and_reveal(std::string_view id, vorn_ui::SyncContext& ctx)
{
    auto* widget = control<vorn_ui::Widget>(id);
    if (widget == nullptr) {
        return false;
    }
    const std::string focused = focused_control();
    if (focused != id) {
        if (auto* previous = control<vorn_ui::Widget>(focused)) {
            previous->set_focus(false);
        }
        for (auto& kind_list : lists_) {
            if (vorn_ui::LazyList* list = kind_list.list.list()) {
                for (vorn_ui::Widget* item : list->children_mut()) {
                    if (auto* held = dynamic_cast<vorn_ui::ListItem*>(item); held != nullptr && held->holds_focus()) {
                        held->clear_focus();
                    }
                }
            }
        }
        widget->set_focus(true);
    }
    reveal_ = std::string(id);
    reveal_passes_ = 0;
    ctx.changed = true;
    return true;
}

// False when the account is no longer a row of the model (e.g. it was just removed), or when its
// kind's list cannot focus that control.
bool AccountsPane::focus_in_row(std::string_view account, std::string_view control)
{
    const AccountSummary* row = model_.row(account);
    return row != nullptr && lists_.at(static_cast<std::size_t>(row->kind)).list.focus(account, control);
}

// Waits until the control has been laid out with a non-zero area, counting passes; after
// reveal_patience failed passes the request is dropped without scrolling.
void AccountsPane::reveal_waiting(vorn_ui::SyncContext& ctx)
{
    if (!reveal_) {
        return;
    }
    const vorn_ui::Widget* widget = control<vorn_ui::Widget>(*reveal_);
    const vorn_ui::Rect rect = widget != nullptr ? widget->get_rect() : vorn_ui::Rect{};
    if (widget == nullptr || rect.area() <= 0.0) {
        if (++reveal_passes_ >= reveal_patience) {
            reveal_.reset();
        }
        return;
    }
    reveal_.reset();
    if (!ctx.viewport) {
        return;  // the window shows the whole page
    }
    auto& viewport = *ctx.viewport;
    // The control's edges in view coordinates, taking off what the viewport has already scrolled.
    const double top = rect.y0 - viewport.moved;
    const double bottom = rect.y1 - viewport.moved;
    double delta = 0.0;
    // Above the view: a negative delta scrolls up until the top edge meets the view's top.
    if (top < viewport.view.y0) {
        delta = top - viewport.view.y0;
    } else if (bottom > viewport.view.y1) {
        // Below the view, scroll the least that shows the bottom but never past the top: view
        // 0..400, moved 100, control 550..650 gives top 450, bottom 550 and delta min(150, 450) =
        // 150; a control 550..1100 gives min(600, 450) = 450, aligning its top.
        delta = std::min(bottom - viewport.view.y1, top - viewport.view.y0);
    }
    if (delta != 0.0) {
        viewport.scroll_request += delta;
        ctx.changed = true;
    }
}

// Only a rebuild can open or close the cards, so other refreshes leave the focus alone. The checks
// run in priority order and the first that moves the focus ends the method.
void AccountsPane::view_refreshed(bool rebuilt, std::string_view focused_before, vorn_ui::SyncContext& ctx)
{
    if (!rebuilt) {
        return;
    }
    // The model's state as recorded by sync_model before this pass's model sync.
    const auto& [form_before, editing_before, reauth_before, removal_before] = before_;
    // A form or question that opened takes the focus where it opens.
    if (model_.form_kind() && (model_.form_kind() != form_before || model_.editing_id() != editing_before)) {
        (void)focus_and_reveal(controls::form_name, ctx);
        return;
    }
    if (model_.reauth_target() && model_.reauth_target() != reauth_before) {
        (void)focus_and_reveal(controls::reauth_password, ctx);
        return;
    }
    // A removal question for a different account than before takes the focus on its Confirm
    // button.
    if (const AccountSummary* removal = removal_row(); removal != nullptr && removal->id != removal_before) {
        (void)focus_and_reveal(controls::remove_confirm, ctx);
        return;
    }
    // Nothing to restore unless something was focused before and the rebuild left nothing focused.
    if (focused_before.empty() || !focused_control().empty()) {
        return;
    }
    // The focused control went with what closed: the button that opened it takes the focus (the kind's "Add
    // account" when that went too, with its account).
    const std::string focused(focused_before);
    bool moved = false;
    if (is_form_control(focused) && form_before) {
        // Closing an edit form returns to that row's "Edit"; closing a new-account form, or an
        // edit whose account is gone, returns to the kind's "Add account".
        moved = (editing_before && focus_in_row(*editing_before, controls::edit(*editing_before))) ||
                focus_and_reveal(controls::add(*form_before), ctx);
    } else if (is_reauth_control(focused) && reauth_before) {
        moved = focus_in_row(*reauth_before, controls::reauth(*reauth_before));
    } else if (is_removal_control(focused) && removal_before) {
        moved = focus_in_row(*removal_before, controls::remove(*removal_before));
    }
    // Fallback when the opener is gone: the "Add account" of the kind whose list held the focus
    // before this pass, if any.
    if (!moved && focused_kind_) {
        moved = focus_and_reveal(controls::add(*focused_kind_), ctx);
    }
    if (moved) {
        ctx.changed = true;
    }
}

// Null unless the pending removal names an account that still exists and is still of the recorded
// kind, so a stale removal shows no question card.
const AccountSummary* AccountsPane::removal_row() const
{
    const auto& pending = model_.pending_removal();
    if (!pending) {
        return nullptr;
    }
    const AccountSummary* row = model_.row(pending->second);
    return row != nullptr && row->kind == pending->first ? row : nullptr;
}

// Every part that changes which widgets exist, joined with '|'; fmt writes the booleans as
// "true"/"false". Status and failure texts enter only as present or absent, since show_values
// updates their wording in place.
std::string AccountsPane::structure_key() const
{
    const AccountSummary* removal = removal_row();
    std::string key = fmt::format("{}|{}|{}|{}|{}|{}", model_.loaded(), model_.store_error().has_value(),
                                  model_.vault_error().has_value(), model_.secret_service_unavailable(),
                                  model_.accounts().is_empty(), removal != nullptr ? removal->id : "");
    // An open form adds its kind, the edited id (empty for a new account) and whether a status
    // line is shown.
    if (const auto kind = model_.form_kind()) {
        key += fmt::format("|form:{}/{}/{}", slug(*kind), model_.editing_id().value_or(""),
                           model_.form_status().has_value());
    }
    if (const auto& target = model_.reauth_target()) {
        key += fmt::format("|reauth:{}/{}", *target, model_.reauth_status().has_value());
    }
    // A kind's list or its "No … accounts yet." (the rows themselves follow the model inside the list).
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        // Only whether a kind has rows enters the key: adding a row to a non-empty list does not
        // rebuild, it reaches the list through follow_rows.
        key += fmt::format("|{}:{}:{}", slug(kind), model_.rows(kind).empty(), model_.add_failure(kind).has_value());
    }
    return key;
}

// Rebinds the section from the store's current accounts and records the rows version bound, which
// follow_rows compares against. Each kind's add action, the four form actions and, for each
// account resource the section publishes, the four account actions are passed to require and
// require_published.
void AccountsPane::require_actions()
{
    bindings_.emplace(cat::external_accounts_bindings(model_.store().accounts));
    bound_rows_ = model_.rows_version();
    const cat::SectionBindings& bindings = *bindings_;
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        bindings.require(fmt::format("add-{}", settings::accounts::slug(kind)));
    }
    for (const std::string_view id : form_actions) {
        bindings.require(id);
    }
    for (const vorn_actions::Resource& child : bindings.section().children) {
        bindings.require_published(child, account_actions);
    }
}

// The rows version as text; the lazy lists compare it with what they last took to decide when to
// retake rows.
std::string AccountsPane::rows_signature() const { return std::to_string(model_.rows_version()); }

// Bindings are refreshed before any row is built, since account_row reads bindings_ for each row's
// check.
std::unique_ptr<vorn_ui::Widget> AccountsPane::build_view()
{
    require_actions();
    std::vector<WidgetBox> intro;
    intro.push_back(Text(std::string(texts::introduction)).with_size(intro_size).boxed());
    if (model_.secret_service_unavailable()) {
        intro.push_back(ph::caption(texts::secret_service_unavailable));
    }
    // Which store error text is shown depends on whether accounts are still shown from an earlier
    // reading.
    if (model_.store_error()) {
        // What is shown stays as it was read last, when a reading before this one got the accounts.
        intro.push_back(ph::caption(model_.accounts().is_empty() ? texts::store_unreadable : texts::store_unread_again,
                                    text_id("store_error")));
    }
    if (const auto& error = model_.vault_error()) {
        intro.push_back(ph::caption(vault_failure_line(*error), text_id("vault_error")));
    }
    // "Loading" until the first reading; "no accounts" only after a reading that succeeded, since
    // an empty list after a store error is already explained by the error caption.
    if (!model_.loaded()) {
        intro.push_back(ph::caption(texts::loading));
    } else if (model_.accounts().is_empty() && !model_.store_error()) {
        intro.push_back(ph::caption(texts::no_accounts));
    }

    // Order on the page: introduction, any open form, the sign-in-again card, the removal
    // question, then one card per kind.
    std::vector<WidgetBox> cards;
    cards.push_back(std::make_unique<Column>(ph::compact_stack(std::move(intro))));
    if (model_.form_kind()) {
        cards.push_back(form_card());
    }
    if (model_.reauth_target()) {
        cards.push_back(reauth_card());
    }
    if (const AccountSummary* row = removal_row()) {
        cards.push_back(removal_card(*row));
    }
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        cards.push_back(kind_card(kind));
    }
    return std::make_unique<Column>(ph::section_stack(std::move(cards)));
}

std::unique_ptr<vorn_ui::Widget> AccountsPane::form_card() const
{
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the view builds this card only while a form is open
    const AccountKind kind = *model_.form_kind();
    // Mail asks for an email address and a separate login name; other kinds ask for a username and
    // a server URL.
    const bool mail = kind == AccountKind::Mail;
    std::vector<WidgetBox> rows;
    rows.push_back(
        ph::setting_row(texts::display_name_label, TextInput::from_state(model_.display_name_cell())
                                                       .with_id(std::string(controls::form_name))
                                                       .with_kind(input_kind::display_name)
                                                       .with_label(std::string(texts::display_name_label))
                                                       .with_placeholder(std::string(texts::display_name_label))
                                                       .boxed()));
    // The identity field is bound to the email cell for mail and to the username cell otherwise,
    // so for mail the username cell appears as the login name below.
    rows.push_back(
        ph::setting_row(identity_label(kind), TextInput::from_state(mail ? model_.email_cell() : model_.username_cell())
                                                  .with_id(std::string(controls::form_identity))
                                                  .with_kind(mail ? input_kind::email : input_kind::username)
                                                  .with_label(std::string(identity_label(kind)))
                                                  .with_placeholder(std::string(identity_placeholder(kind)))
                                                  .boxed()));
    if (mail) {
        rows.push_back(
            ph::setting_row(texts::login_name_label, TextInput::from_state(model_.username_cell())
                                                         .with_id(std::string(controls::form_username))
                                                         .with_kind(input_kind::username)
                                                         .with_label(std::string(texts::login_name_label))
                                                         .with_placeholder(std::string(texts::login_name_placeholder))
                                                         .boxed()));
    } else {
        rows.push_back(ph::setting_row(texts::server_label, TextInput::from_state(model_.server_url_cell())
                                                                .with_id(std::string(controls::form_server))
                                                                .with_kind(input_kind::server_url)
                                                                .with_label(std::string(texts::server_label))
                                                                .with_placeholder(std::string(server_placeholder(kind)))
                                                                .boxed()));
    }
    // The password field writes into the model's password cell through an external buffer rather
    // than being built from a state cell like the other fields.
    rows.push_back(
        ph::setting_row(texts::password_label, TextInput(std::string(controls::form_password))
                                                   .with_kind(input_kind::password)
                                                   .with_label(std::string(texts::password_label))
                                                   .with_placeholder(std::string(texts::password_placeholder))
                                                   .with_external_buffer(model_.password_cell())
                                                   .boxed()));
    // Labelled "form_status" so show_values can update its wording in place while the structure
    // key only tracks its presence.
    if (const auto& status = model_.form_status()) {
        rows.push_back(ph::caption(form_status_line(*status, model_.form_check_pending()), text_id("form_status")));
    }
    rows.push_back(ph::caption(texts::form_caption));
    rows.push_back(
        Row()
            .with_spacing(row_spacing)
            .push(press_button(controls::form_save, texts::save_account).with_style(button_style::save))
            .push(press_button(controls::form_cancel, texts::cancel).with_style(button_style::add_and_cancel))
            .push(Spacer::flexible())
            .boxed());
    // The title depends on whether an existing account is edited.
    return form_surface(form_title(kind, model_.editing_id().has_value()), std::move(rows));
}

std::unique_ptr<vorn_ui::Widget> AccountsPane::reauth_card() const
{
    std::vector<WidgetBox> rows;
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the view builds this card only while a target is chosen
    rows.push_back(ph::value_row(texts::reauth_account_label, *model_.reauth_target(), text_id("reauth_account")));
    rows.push_back(
        ph::setting_row(texts::reauth_credential_label, TextInput(std::string(controls::reauth_password))
                                                            .with_kind(input_kind::password)
                                                            .with_label(std::string(texts::reauth_password))
                                                            .with_placeholder(std::string(texts::reauth_password))
                                                            .with_external_buffer(model_.new_password_cell())
                                                            .boxed()));
    rows.push_back(ph::caption(texts::reauth_caption));
    // Labelled so show_values updates its wording without a rebuild.
    if (const auto& status = model_.reauth_status()) {
        rows.push_back(
            ph::caption(reauth_status_line(*status, model_.reauth_check_pending()), text_id("reauth_status")));
    }
    rows.push_back(
        Row()
            .with_spacing(row_spacing)
            .push(press_button(controls::reauth_save, texts::update_credential).with_style(button_style::save))
            .push(press_button(controls::reauth_cancel, texts::cancel).with_style(button_style::add_and_cancel))
            .push(Spacer::flexible())
            .boxed());
    return form_surface(texts::reauth_title, std::move(rows));
}

std::unique_ptr<vorn_ui::Widget> AccountsPane::removal_card(const AccountSummary& row) const
{
    // The question's two buttons stand for no action of the section: only the page asks it.
    auto buttons = Row()
                       .with_spacing(row_spacing)
                       .push(press_button(controls::remove_confirm, texts::remove_confirm, row.name))
                       .push(press_button(controls::remove_cancel, texts::cancel, row.name))
                       .push(Spacer::flexible())
                       .boxed();
    // The question's text names the account; both buttons carry the account name as description.
    return form_surface(texts::removal_title,
                        ph::widgets(Text(removal_text(row.name)).with_size(ph::kBodyText).boxed(), std::move(buttons)));
}

// Builds one kind's card around a fresh lazy list. The row callbacks read rows and index through a
// pointer to this KindList, so they always see the latest take_rows snapshot and need the KindList
// to stay in place for the list's lifetime.
std::unique_ptr<vorn_ui::Widget> AccountsPane::kind_card(AccountKind kind)
{
    const auto slot = static_cast<std::size_t>(kind);
    KindList& kind_list = lists_.at(slot);
    kind_list.list.forget();
    std::vector<WidgetBox> rows;
    // Labelled per kind and tied to that kind's "Add account" control.
    if (const auto& failure = model_.add_failure(kind)) {
        // A new account's save that failed after another form took its form's place, below the "Add account" that
        // opened it.
        rows.push_back(ph::control_notice(*failure, text_id("add_failure", slug(kind)), ph::NoticeKind::Failure,
                                          {controls::add(kind)}));
    }
    if (!model_.rows(kind).empty()) {
        // Handed to the list so it fills the snapshot itself when it builds or follows a newer
        // signature.
        const auto take = [this, kind] { take_rows(kind); };
        const KindList* held = &kind_list;
        vorn_ui::ListRows list_rows{
            .count = [held] { return held->rows.size(); },
            .id = [held](std::size_t i) { return held->rows[i].id; },
            .make = [this, held](std::size_t i) { return account_row(held->rows[i]); },
            .update = {},
            .text = [held](std::size_t i) { return held->rows[i].name; },
            .index_of = [held](std::string_view id) -> std::optional<std::size_t> {
                const auto found = held->index.find(id);
                return found == held->index.end() ? std::nullopt : std::optional(found->second);
            },
        };
        rows.push_back(kind_list.list.build(vorn_ui::LazyList(list_id(kind), std::move(list_rows))
                                                .with_label(fmt::format("{} accounts", settings::accounts::label(kind)))
                                                .with_row_height(expected_row_height)
                                                .with_spacing(ph::kCompactSpacing),
                                            take, rows_signature()));
    } else if (model_.loaded() && !model_.store_error()) {
        rows.push_back(ph::caption(empty_kind_caption(kind)));
    }
    // The "Add account" button sits beside the card's title, described by the kind's label.
    auto add = press_button(controls::add(kind), texts::add_account, settings::accounts::label(kind))
                   .with_style(button_style::add_and_cancel)
                   .boxed();
    return card(settings::accounts::label(kind), std::move(add), std::move(rows));
}

// The parts' order must stay name line, summary, detail, buttons, note: show_values finds the note
// by position note_slot, and badge_in finds the badge because the name line comes first.
std::unique_ptr<vorn_ui::Widget> AccountsPane::account_row(const AccountSummary& row) const
{
    const std::string& id = row.id;
    const std::string resource = account_resource(id);
    // The check is the account's "test" action, which the application runs itself: from the view's section when it
    // publishes the account, else built for the account alone.
    std::optional<vorn_actions::ActionBinding<vorn_actions::Unit>> check;
    // A published binding comes from the section built by require_actions; bindings_ may not yet
    // know an account a newer reading brought.
    if (bindings_) {
        check = bindings_->published_button(resource, "test");
    }
    if (!check) {
        using A = actions::AccountOperation;
        check = cat::external_account_binding(
            resource, row.name, "test", row.kind == AccountKind::Mail ? "Check server reachability" : "Verify sign-in",
            actions::effect_operation, A(A::Test{id}), false);
    }
    // Neither source gave a binding: this is reported as a contract violation.
    if (!check) {
        actions::contract_violation(fmt::format("the account action \"test\" of {} is missing", resource));
    }
    const auto* status = status_of(model_, id);
    std::vector<WidgetBox> parts;
    // Each text carries a per-account label so show_row can find and update it later.
    parts.push_back(Row()
                        .with_spacing(row_spacing)
                        .push(Text(row.name).with_size(name_size).with_label(text_id("name", id)))
                        .push(Spacer::flexible())
                        .push(badge(account_badge(row.enabled, status)))
                        .boxed());
    parts.push_back(Text(row.summary).with_size(detail_size).caption().with_label(text_id("summary", id)).boxed());
    parts.push_back(Text(account_detail(status, now_unix()))
                        .with_size(detail_size)
                        .caption()
                        .with_label(text_id("detail", id))
                        .boxed());
    parts.push_back(Row()
                        .with_spacing(row_spacing)
                        .push(press_button(controls::edit(id), texts::edit, row.name))
                        .push(press_button(controls::reauth(id), texts::sign_in_again, row.name))
                        .push(Button(controls::test(id), std::string(test_button_label(row.kind)))
                                  .with_accessible_description(row.name)
                                  .on_action(std::move(*check)))
                        .push(press_button(controls::remove(id), texts::remove, row.name))
                        .push(Spacer::flexible())
                        .boxed());
    // What is said of this account, below its buttons: its check or removal under way, how the last one ended, or
    // why one could not start (changed in place: the buttons above it stay where they are).
    auto note = std::make_unique<Column>();
    show_note(*note, id);
    parts.push_back(std::move(note));
    return std::make_unique<Column>(ph::stack(std::move(parts), ph::kRowSpacing));
}

// Clears the slot first, so it can be called again on the same slot to replace an old note or
// remove it when the model has none.
void AccountsPane::show_note(vorn_ui::widget::BoxWidget& slot, std::string_view id) const
{
    slot.clear_children();
    if (const auto note = model_.commands().row_note(id)) {
        // It describes the account's buttons above it, the ones whose press it answers.
        slot.push_child(ph::control_notice(
            note->text, text_id("note", id), note->failed ? ph::NoticeKind::Failure : ph::NoticeKind::Pending,
            {controls::edit(id), controls::reauth(id), controls::test(id), controls::remove(id)}));
    }
}

// Updates a built row in place and returns whether anything differed; `|=` rather than `||` makes
// every part be checked even after one changed.
bool AccountsPane::show_row(vorn_ui::Widget& row, const AccountSummary& summary, std::int64_t now) const
{
    const auto show = [&](std::string_view part, std::string_view text) {
        // A text whose label is missing in the row is skipped without counting as a change.
        auto* widget = find_control<Text>(row, text_id(part, summary.id));
        if (widget == nullptr || widget->text() == text) {
            return false;
        }
        widget->set_text(std::string(text));
        return true;
    };
    const auto* status = status_of(model_, summary.id);
    bool changed = show("name", summary.name);
    changed |= show("summary", summary.summary);
    changed |= show("detail", account_detail(status, now));
    changed |= set_badge(badge_in(row), account_badge(summary.enabled, status));
    return changed;
}

// Rebinding comes first, when the rows version moved, so rows built by the following calls get a
// check from the newer section.
bool AccountsPane::follow_rows()
{
    // Accounts a reading brought are published by the section the rows built from now on take their check from.
    if (model_.rows_version() != bound_rows_) {
        require_actions();
    }
    const std::string signature = rows_signature();
    bool changed = false;
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        KindList& kind_list = lists_.at(static_cast<std::size_t>(kind));
        changed |= kind_list.list.follow(signature, [&] { take_rows(kind); });
    }
    return changed;
}

// Copies the kind's rows from the model and maps each id to its position; with a duplicate id,
// try_emplace keeps the first position.
void AccountsPane::take_rows(AccountKind kind)
{
    KindList& kind_list = lists_.at(static_cast<std::size_t>(kind));
    kind_list.rows = model_.rows(kind);
    kind_list.index.clear();
    for (std::size_t i = 0; i < kind_list.rows.size(); ++i) {
        kind_list.index.try_emplace(kind_list.rows[i].id, i);
    }
}

// Patches what a rebuild would otherwise show: rows first through follow_rows, then status, error
// and failure lines by label, then every built row's values and notes.
bool AccountsPane::show_values()
{
    bool changed = follow_rows();
    if (const auto& status = model_.form_status()) {
        changed |= show_text(text_id("form_status"), form_status_line(*status, model_.form_check_pending()));
    }
    if (const auto& status = model_.reauth_status()) {
        changed |= show_text(text_id("reauth_status"), reauth_status_line(*status, model_.reauth_check_pending()));
    }
    if (const auto& error = model_.vault_error()) {
        changed |= show_text(text_id("vault_error"), vault_failure_line(*error));
    }
    for (const AccountKind kind : settings::accounts::all_account_kinds) {
        if (const auto& failure = model_.add_failure(kind)) {
            changed |= show_text(text_id("add_failure", slug(kind)), *failure);
        }
    }
    // The rows built now: their values in place, and their notes when the notes changed.
    const std::uint64_t notes = model_.commands().notes_version();
    // Notes are rebuilt only when the model's notes version moved since the last call;
    // std::exchange records the new version in the same step.
    const bool notes_changed = std::exchange(shown_notes_, notes) != notes;
    const std::int64_t now = now_unix();
    for (const KindList& kind_list : lists_) {
        const vorn_ui::LazyList* list = kind_list.list.list();
        if (list == nullptr) {
            continue;
        }
        for (const std::size_t index : list->built_rows()) {
            vorn_ui::Widget* row = list->row_widget(index);
            // A row built from an older snapshot can have an index past the current rows; it is
            // left untouched.
            if (row == nullptr || index >= kind_list.rows.size()) {
                continue;
            }
            changed |= show_row(*row, kind_list.rows[index], now);
            auto* parts = dynamic_cast<vorn_ui::widget::BoxWidget*>(row);
            // The note slot is found by position inside the row built by account_row; if the row
            // or slot is not a box widget, the note is not refreshed.
            auto* slot =
                parts != nullptr ? dynamic_cast<vorn_ui::widget::BoxWidget*>(parts->child(note_slot)) : nullptr;
            if (notes_changed && slot != nullptr) {
                show_note(*slot, kind_list.rows[index].id);
                changed = true;
            }
        }
    }
    return changed;
}

}  // namespace settings::panes::accounts
