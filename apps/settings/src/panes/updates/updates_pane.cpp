/*
 * Builds and refreshes the Updates settings page from an UpdatesModel that the pane owns.
 * sync_model lets the model refresh itself and marks the context changed when the model reports a
 * structural change or a save note changes. structure_key reduces the model to presence flags,
 * counts and stages, so the key changes only when rows would appear or disappear, not when their
 * text changes. build_view then lays out every card, while show_values and show_firmware rewrite
 * labelled texts, button captions and the progress bar in place. They find those widgets by the
 * same ids, built with text_id and the button ids.
 */
#include "panes/updates/updates_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "panes/updates/updates_text.hpp"
#include "setting_tables/device_labels.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/card.hpp"

#include <fmt/format.h>

#include <functional>
#include <utility>

namespace settings::panes::updates {

namespace {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
using vorn_ui::Button;
using vorn_ui::Text;
using WidgetBox = ph::WidgetBox;

// Point size of the rollback card's heading, the one text there that is not body-sized.
constexpr float heading_size = 15.0f;
// Built once from the label table, so every Dropdown that build_view makes offers the same list in
// the table's order.
const std::vector<std::string> schedule_choices(setting_tables::update_schedule_labels.begin(),
                                                setting_tables::update_schedule_labels.end());

// The Updates section's actions: every one the page offers a control for must be published, whether this machine
// shows that control or not.
cat::SectionBindings section_bindings()
{
    cat::SectionBindings bindings = cat::updates_bindings();
    // ActionButton constants contribute their .action field and plain ids are used as they are, so
    // buttons and controls share one required list.
    for (const std::string_view id :
         {auto_action, metered_action, schedule_action, check_action, restart_button.action, rollback_button.action,
          rollback_confirm_button.action, firmware_refresh_action, firmware_install_button.action}) {
        bindings.require(id);
    }
    return bindings;
}

// A button bound to the parameterless Updates action of that name.
WidgetBox update_action_button(const cat::SectionBindings& bindings, std::string_view id, std::string_view label,
                               std::string_view action)
{
    // The button's id is what show_caption later looks up, and bindings.button resolves the action
    // to its handler.
    return Button(std::string(id), std::string(label)).on_action(bindings.button(action)).boxed();
}

// Unpacks an ActionButton constant into the id, label and action overload.
WidgetBox update_action_button(const cat::SectionBindings& bindings, const ActionButton& button)
{
    return update_action_button(bindings, button.id, button.label, button.action);
}

// The button at the start of a row of its own.
WidgetBox button_row(WidgetBox button)
{
    return vorn_ui::Row().push(std::move(button)).push(vorn_ui::Spacer::flexible()).boxed();
}

// With an empty id the text stays unlabelled. Only labelled texts can be reached again by
// show_values through text_id.
WidgetBox body_text(std::string_view text, std::string_view id = {})
{
    auto widget = Text(std::string(text)).with_size(ph::kBodyText);
    if (!id.empty()) {
        widget = std::move(widget).with_label(std::string(id));
    }
    return std::move(widget).boxed();
}

WidgetBox card(std::string_view title, std::vector<WidgetBox> body)
{
    return ph::labelled_card(title, ph::compact_stack(std::move(body)));
}

// firmware_updates holds either a list or an error. The query counts as failed only in the error
// case, and an empty list is a success.
bool query_failed(const UpdatesModel& model) { return !model.firmware_updates().has_value(); }

// Which stage the install state is in: 0 nothing, 1 under way, 2 finished, 3 finished and wants a restart.
int install_stage(const FirmwareInstallProgress& progress)
{
    if (std::holds_alternative<FirmwareInstallProgress::Progress>(progress.value)) {
        return 1;
    }
    if (const auto* finished = std::get_if<FirmwareInstallProgress::Finished>(&progress.value)) {
        return finished->restart_required ? 3 : 2;
    }
    return 0;
}

// Null unless an installation is under way. Finished and idle states yield no Progress.
const FirmwareInstallProgress::Progress* progress_of(const UpdatesModel& model)
{
    return std::get_if<FirmwareInstallProgress::Progress>(&model.install_progress().value);
}

// The progress of an installation under way: its bar, "Status" "Installing" and what it does now.
void progress_rows(const UpdatesModel& model, std::vector<WidgetBox>& body, vorn_ui::ProgressBar*& bar)
{
    const auto* progress = progress_of(model);
    const auto state = install_state_row(model.install_progress());
    // Both are needed to fill the rows. If either is missing, nothing is added and bar stays null,
    // so show_firmware leaves the bar alone.
    if (progress == nullptr || !state) {
        return;
    }
    // percent runs 0 to 100 and the bar takes a fraction, so 40 becomes 0.4. The raw pointer still
    // refers to the same widget after ownership moves into body.
    auto widget = std::make_unique<vorn_ui::ProgressBar>(static_cast<double>(progress->percent) / 100.0);
    bar = widget.get();
    body.push_back(std::move(widget));
    body.push_back(ph::value_row(state->label, state->value));
    body.push_back(ph::caption(progress->text, text_id("firmware.progress")));
}

// "Device firmware": the rows of each state of the query and of an installation.
void firmware_rows(const cat::SectionBindings& bindings, const UpdatesModel& model, std::vector<WidgetBox>& body,
                   vorn_ui::ProgressBar*& bar)
{
    // While loading, only the caption is shown: no refresh button and no install state.
    if (model.firmware_loading()) {
        body.push_back(ph::caption(loading_text, text_id("firmware.loading")));
        return;
    }
    const auto& updates = model.firmware_updates();
    const int stage = install_stage(model.install_progress());
    // Progress rows go first, above the failure or up-to-date rows that the next checks add.
    if (!updates || updates->empty()) {
        // An installation started earlier may still go on while fwupd lists nothing to install.
        if (stage == 1) {
            progress_rows(model, body, bar);
        }
    }
    if (!updates) {
        body.push_back(ph::value_row("Status", firmware_query_failed));
        body.push_back(ph::caption(fwupd_reported(updates.error()), text_id("firmware.error")));
        // The first argument of firmware_refresh_label is the failure flag. It is true here and
        // false in the empty case, matching what query_failed gives show_firmware later.
        body.push_back(button_row(update_action_button(bindings, firmware_refresh_button_id,
                                                       firmware_refresh_label(true, model.refresh_running()),
                                                       firmware_refresh_action)));
        return;
    }
    if (updates->empty()) {
        body.push_back(body_text(firmware_up_to_date));
        body.push_back(button_row(update_action_button(bindings, firmware_refresh_button_id,
                                                       firmware_refresh_label(false, model.refresh_running()),
                                                       firmware_refresh_action)));
        // With nothing left to install, a finished install that wants a restart still offers the
        // restart button.
        if (stage == 3) {
            body.push_back(ph::setting_row("Activation", update_action_button(bindings, firmware_restart_button)));
        }
        return;
    }
    // The index in the text id matches the loop in show_firmware, so row i is rewritten with
    // update i's value.
    for (std::size_t i = 0; i < updates->size(); ++i) {
        const FirmwareUpdate& update = (*updates)[i];
        body.push_back(ph::value_row(update.device, firmware_update_value(update), text_id("firmware.update", i)));
    }
    const auto captions = firmware_update_captions(*updates);
    for (std::size_t i = 0; i < captions.size(); ++i) {
        body.push_back(ph::caption(captions[i], text_id("firmware.note", i)));
    }
    body.push_back(ph::caption(firmware_safety_caption));
    // No install state means the install button. Stage 1 replaces everything below with progress
    // rows. Any other stage shows the state row, plus the restart button at stage 3.
    const auto state = install_state_row(model.install_progress());
    if (!state) {
        body.push_back(button_row(update_action_button(bindings, firmware_install_button)));
        return;
    }
    if (stage == 1) {
        progress_rows(model, body, bar);
        return;
    }
    body.push_back(ph::value_row(state->label, state->value));
    if (stage == 3) {
        body.push_back(button_row(update_action_button(bindings, firmware_restart_button)));
    }
}

// "Details": the versions, then each policy as its control or as the sentence saying it is not available here.
// `noted` puts the note of a control below its row ("Saving…", why a change was not saved).
std::vector<WidgetBox> details_rows(const cat::SectionBindings& bindings, const UpdatesModel& model,
                                    const std::function<WidgetBox(std::string_view, WidgetBox)>& noted)
{
    std::vector<WidgetBox> body;
    body.push_back(ph::value_row("Current version", model.os_info().name, text_id("version")));
    body.push_back(ph::value_row("Last checked", model.prefs().last_checked, text_id("last-checked")));
    body.push_back(ph::value_row("Release channel", release_channel_value));
    // The control appears only when the timer state is known. structure_key tracks the same
    // presence, so a change here forces a new layout.
    if (model.timer_state()) {
        auto toggle = vorn_ui::Toggle(std::string(auto_toggle_id), std::string(auto_key))
                          .with_id(std::string(auto_key))
                          .with_label("Automatic updates")
                          .on_action(bindings.toggle(auto_action));
        // noted attaches the note kept under auto_key below this row.
        body.push_back(noted(auto_key, ph::setting_row("Automatic updates", std::move(toggle).boxed())));
    } else {
        body.push_back(ph::value_row("Automatic updates", unavailable_here));
    }
    if (const auto& schedule = model.schedule()) {
        // The placeholder shows the current schedule, while the choices come from the fixed table.
        auto dropdown = vorn_ui::Dropdown(std::string(schedule_dropdown_id), schedule_choices)
                            .with_key(std::string(schedule_key))
                            .with_placeholder(*schedule)
                            .with_label("Download schedule")
                            .on_action(bindings.choice(schedule_action));
        body.push_back(noted(schedule_key, ph::setting_row_fixed("Download schedule", std::move(dropdown).boxed())));
    } else {
        body.push_back(ph::value_row("Download schedule", unavailable_here));
    }
    // This tests that a value is present, as structure_key's has_value shows, not the value
    // itself. A known false still shows the toggle.
    if (model.metered_allowed()) {
        auto toggle = vorn_ui::Toggle(std::string(metered_toggle_id), std::string(metered_key))
                          .with_id(std::string(metered_key))
                          .with_label("Download on metered connections")
                          .on_action(bindings.toggle(metered_action));
        body.push_back(
            noted(metered_key, ph::setting_row("Download on metered connections", std::move(toggle).boxed())));
    } else {
        body.push_back(ph::value_row("Metered connections", policy_unavailable));
    }
    // The caption follows check_running, and show_values keeps it current without a rebuild.
    body.push_back(button_row(
        update_action_button(bindings, check_button_id, check_button_label(model.check_running()), check_action)));
    return body;
}

// "Go back to the previous image": the second text as a heading, the others as paragraphs, the stage's button.
WidgetBox rollback_card(const cat::SectionBindings& bindings, const UpdatesModel& model)
{
    RollbackCard view = rollback_confirmation_view(model.rollback_image(), model.review_open());
    std::vector<WidgetBox> body;
    // Text 0 is the card title. When a button is shown, the last text is left out of the
    // paragraphs. For 4 texts and a Review button, texts is 3, so text 1 becomes the heading and
    // text 2 a paragraph.
    const std::size_t texts = view.texts.size() - (view.button == RollbackCard::Button::None ? 0 : 1);
    for (std::size_t i = 1; i < texts; ++i) {
        if (i == 1) {
            body.push_back(
                Text(view.texts[i]).with_size(heading_size).medium().with_label(text_id("rollback")).boxed());
        } else {
            body.push_back(body_text(view.texts[i]));
        }
    }
    if (view.button == RollbackCard::Button::Review) {
        body.push_back(button_row(update_action_button(bindings, rollback_button)));
    } else if (view.button == RollbackCard::Button::Confirm) {
        body.push_back(button_row(update_action_button(bindings, rollback_confirm_button)));
    }
    return card(view.texts.front(), std::move(body));
}

// What tells one rollback stage from another (the image's name is a value).
std::string_view rollback_stage(const UpdatesModel& model)
{
    // Two levels of absence: the outer one means the image has not been read yet, and the inner
    // one means there is no previous image.
    const RollbackStatus& rollback = model.rollback_image();
    if (!rollback) {
        return "unread";
    }
    if (!rollback->has_value()) {
        return "none";
    }
    // Review versus offer changes the button, so it must change the structure key.
    return model.review_open() ? "review" : "offer";
}

}  // namespace

// text_id("history", 2) gives "updates.text.history.2". show_values and build_view must build
// identical ids for the lookups to meet.
std::string text_id(std::string_view part) { return fmt::format("updates.text.{}", part); }
std::string text_id(std::string_view part, std::size_t index) { return fmt::format("updates.text.{}.{}", part, index); }

// The model takes the environment and is held through unique_ptr, so the defaulted moves carry it
// along without copying.
UpdatesPane::UpdatesPane(UpdatesEnvironment environment)
    : DevicePane({"updates", "Updates", "Check for system updates"}),
      model_(std::make_unique<UpdatesModel>(std::move(environment)))
{}

UpdatesPane::~UpdatesPane() = default;
UpdatesPane::UpdatesPane(UpdatesPane&&) noexcept = default;
UpdatesPane& UpdatesPane::operator=(UpdatesPane&&) noexcept = default;

// Both cells go straight to the model. boxed_updates_pane calls this right after construction,
// before any sync.
void UpdatesPane::share_operation_cells(operations::OperationRequestCell requests,
                                        operations::OperationStatusCell status)
{
    model_->share_operation_requests(std::move(requests));
    model_->share_operation_status(std::move(status));
}

// The controls follow the model's own document: the model writes its state into it at every pass, and what a
// control changes reaches the model as the operation of its action.
page_doc::Document& UpdatesPane::working_document(page_doc::Document& /*toolkit*/) { return model_->document(); }

// ctx.changed is only ever set to true here, never cleared, so a change that another step already
// reported survives.
void UpdatesPane::sync_model(page_doc::Document& /*doc*/, vorn_ui::SyncContext& ctx)
{
    // The model refreshes first, so the dirty flag and save notes read below reflect this pass.
    model_->sync();
    // take_ suggests the flag is consumed. Either way, a true result marks the context changed.
    if (model_->take_structure_dirty()) {
        ctx.changed = true;
    }
    if (note_saves(model_->saving(), model_->not_saved(), ctx.now)) {
        ctx.changed = true;
    }
}

// The page redraws when either the model or the base pane asks for it.
bool UpdatesPane::needs_redraw() const { return model_->needs_redraw() || PreferencePane::needs_redraw(); }

// The page holds nothing to commit: the search entry is whatever its controls answer.
std::optional<vorn_actions::ActionContext> UpdatesPane::pane_descriptor()
{
    return vorn_ui::Widget::pane_descriptor();  // NOLINT(bugprone-parent-virtual-call): the toolkit's, not the page's
}

// Only flags, counts, device names and stage numbers go in, so a new percentage or message keeps
// the key unchanged. Two updates give "|firmware:2" followed by one "/device:note:prereqs" part
// each.
std::string UpdatesPane::structure_key() const
{
    const UpdatesModel& model = *model_;
    if (model.loading()) {
        return "loading";
    }
    const OsInfo& os = model.os_info();
    std::string key = fmt::format("status:{}/{}|os:{}/{}", model.status_line().has_value(), model.status_failed(),
                                  os.staged.has_value(), os.image_error.has_value());
    if (model.firmware_loading()) {
        key += "|firmware:loading";
    } else if (const auto& updates = model.firmware_updates()) {
        key += fmt::format("|firmware:{}", updates->size());
        for (const auto& update : *updates) {
            key += fmt::format("/{}:{}:{}", update.device, update.note.has_value(), !update.prerequisites.empty());
        }
    } else {
        key += "|firmware:failed";
    }
    // The stage decides between the install button, progress rows, the state row and the restart
    // button, so each stage needs its own layout.
    key += fmt::format("|install:{}", install_stage(model.install_progress()));
    key += "|history";
    // The history labels and whether each row has a caption decide which rows exist, so both enter
    // the key.
    for (const auto& row : firmware_history_rows(model.firmware_history())) {
        key += fmt::format("/{}:{}", row.row.label, row.caption.has_value());
    }
    key += fmt::format("|policy:{}/{}/{}", model.timer_state().has_value(), model.schedule().has_value(),
                       model.metered_allowed().has_value());
    key += fmt::format("|notes:{}|journal:{}|rollback:{}", model.service_status().release_notes.has_value(),
                       journal_captions(model.service_status()).size(), rollback_stage(model));
    return key;
}

std::unique_ptr<vorn_ui::Widget> UpdatesPane::build_view()
{
    const UpdatesModel& model = *model_;
    const cat::SectionBindings bindings = section_bindings();
    // Reset before firmware_rows may set it again, so bar_ never points into a view that has been
    // replaced.
    bar_ = nullptr;
    std::vector<WidgetBox> cards;
    // While loading, the page is a single caption. show_values also returns early in this state.
    if (model.loading()) {
        cards.push_back(ph::caption(loading_text));
        return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
    }

    // What the page says after an action, and why the page could not be read: the status card at the top, heard by
    // assistive tools as it appears.
    if (const auto& status = model.status_line()) {
        // Failures are announced assertively and other messages politely.
        auto said =
            Text(*status)
                .with_size(ph::kBodyText)
                .with_label(text_id("status"))
                .announced(model.status_failed() ? vorn_ui::access_live::assertive : vorn_ui::access_live::polite);
        cards.push_back(card(status_card_title(model.status_failed()), ph::widgets(std::move(said).boxed())));
    }

    {
        std::vector<WidgetBox> body;
        body.push_back(ph::value_row("Operating system", operating_system_summary(model.os_info())));
        // The firmware row is skipped while loading or when firmware_summary yields nothing.
        // show_firmware only rewrites it when a summary exists.
        if (const auto firmware =
                model.firmware_loading() ? std::nullopt : firmware_summary(model.firmware_updates())) {
            body.push_back(ph::value_row("Device firmware", *firmware, text_id("overview.firmware")));
        }
        cards.push_back(card("Update overview", std::move(body)));
    }

    {
        const SoftwareUpdatesCard software = software_updates_card(model.os_info());
        std::vector<WidgetBox> body;
        body.push_back(body_text(software.text, text_id("software")));
        if (software.caption) {
            body.push_back(ph::caption(*software.caption));
        }
        if (software.restart_button) {
            body.push_back(button_row(update_action_button(bindings, restart_button)));
        }
        cards.push_back(card("Software updates", std::move(body)));
    }

    {
        std::vector<WidgetBox> body;
        firmware_rows(bindings, model, body, bar_);
        cards.push_back(card("Device firmware", std::move(body)));
    }

    if (const auto history = firmware_history_rows(model.firmware_history()); !history.empty()) {
        std::vector<WidgetBox> body;
        for (std::size_t i = 0; i < history.size(); ++i) {
            body.push_back(ph::value_row(history[i].row.label, history[i].row.value, text_id("history", i)));
            if (const auto& caption = history[i].caption) {
                body.push_back(ph::caption(*caption, text_id("history.error", i)));
            }
        }
        cards.push_back(card("Firmware history", std::move(body)));
    }

    // Forwards to the pane's own noted, so details_rows needs no access to the pane.
    cards.push_back(card("Details", details_rows(bindings, model, [this](std::string_view key, WidgetBox row) {
                             return noted(key, std::move(row));
                         })));

    {
        const UpdateServiceStatus& service = model.service_status();
        std::vector<WidgetBox> body;
        body.push_back(ph::value_row("Rollback health", rollback_health(service), text_id("health")));
        body.push_back(ph::value_row("Release notes", release_notes_value(service), text_id("release-notes")));
        const auto journal = journal_captions(service);
        for (std::size_t i = 0; i < journal.size(); ++i) {
            body.push_back(ph::caption(journal[i], text_id("journal", i)));
        }
        cards.push_back(card("History & recovery health", std::move(body)));
    }

    // The rollback card's layout depends on rollback_stage, which is part of structure_key.
    cards.push_back(rollback_card(bindings, model));

    {
        std::vector<WidgetBox> body;
        for (const std::string_view paragraph : updates_intro_paragraphs()) {
            body.push_back(body_text(paragraph));
        }
        cards.push_back(card("How updates work", std::move(body)));
    }
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

// Rewrites the values of widgets that build_view labelled and returns whether any of them changed.
// It does nothing while loading, because the page then holds only the loading caption.
bool UpdatesPane::show_values()
{
    const UpdatesModel& model = *model_;
    if (model.loading()) {
        return false;
    }
    bool changed = false;
    if (const auto& status = model.status_line()) {
        changed |= show_text(text_id("status"), *status);
    }
    changed |= show_text(text_id("software"), software_updates_card(model.os_info()).text);
    // The firmware rows do not exist while loading, so there is nothing to update.
    if (!model.firmware_loading()) {
        changed |= show_firmware();
    }
    const auto history = firmware_history_rows(model.firmware_history());
    for (std::size_t i = 0; i < history.size(); ++i) {
        changed |= show_text(text_id("history", i), history[i].row.value);
        if (const auto& caption = history[i].caption) {
            changed |= show_text(text_id("history.error", i), *caption);
        }
    }
    changed |= show_text(text_id("version"), model.os_info().name);
    changed |= show_text(text_id("last-checked"), model.prefs().last_checked);
    changed |= show_caption(check_button_id, check_button_label(model.check_running()));
    const UpdateServiceStatus& service = model.service_status();
    changed |= show_text(text_id("health"), rollback_health(service));
    changed |= show_text(text_id("release-notes"), release_notes_value(service));
    const auto journal = journal_captions(service);
    for (std::size_t i = 0; i < journal.size(); ++i) {
        changed |= show_text(text_id("journal", i), journal[i]);
    }
    const RollbackCard rollback = rollback_confirmation_view(model.rollback_image(), model.review_open());
    // Text 1 is the labelled heading only when at least two texts exist, matching the loop in
    // rollback_card.
    if (rollback.texts.size() > 1) {
        changed |= show_text(text_id("rollback"), rollback.texts[1]);
    }
    return changed;
}

// Updates the firmware card and the overview row in place, using the same indices and ids as
// firmware_rows.
bool UpdatesPane::show_firmware()
{
    const UpdatesModel& model = *model_;
    bool changed = false;
    if (const auto& updates = model.firmware_updates()) {
        for (std::size_t i = 0; i < updates->size(); ++i) {
            changed |= show_text(text_id("firmware.update", i), firmware_update_value((*updates)[i]));
        }
        const auto captions = firmware_update_captions(*updates);
        for (std::size_t i = 0; i < captions.size(); ++i) {
            changed |= show_text(text_id("firmware.note", i), captions[i]);
        }
        if (const auto firmware = firmware_summary(updates)) {
            changed |= show_text(text_id("overview.firmware"), *firmware);
        }
    } else {
        // On failure, only the error caption is refreshed. The update rows do not exist then.
        changed |= show_text(text_id("firmware.error"), fwupd_reported(updates.error()));
    }
    // query_failed gives the same flag that firmware_rows passed literally, so the caption chosen
    // at build time and the refreshed caption agree.
    changed |=
        show_caption(firmware_refresh_button_id, firmware_refresh_label(query_failed(model), model.refresh_running()));
    if (const auto* progress = progress_of(model)) {
        changed |= show_text(text_id("firmware.progress"), progress->text);
        const double fraction = static_cast<double>(progress->percent) / 100.0;
        // bar_ is null when build_view added no progress rows. Setting only on a difference avoids
        // reporting a change when the percentage is the same.
        if (bar_ != nullptr && bar_->fraction() != fraction) {
            bar_->set_fraction(fraction);
            changed = true;
        }
    }
    return changed;
}

// Returns false when no such button exists in the current view or its caption already matches, so
// callers count only real changes.
bool UpdatesPane::show_caption(std::string_view id, std::string_view caption)
{
    auto* button = control<Button>(id);
    if (button == nullptr || button->caption() == caption) {
        return false;
    }
    button->set_caption(std::string(caption));
    return true;
}

// Builds the pane with a default environment and hands it the shared operation cells before
// returning it as a plain widget.
std::unique_ptr<vorn_ui::Widget> boxed_updates_pane(const operations::OperationRequestCell& requests,
                                                    const operations::OperationStatusCell& status)
{
    auto pane = std::make_unique<UpdatesPane>();
    pane->share_operation_cells(requests, status);
    return pane;
}

}  // namespace settings::panes::updates
