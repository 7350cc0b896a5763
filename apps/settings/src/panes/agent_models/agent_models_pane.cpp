/*
 * Builds the Agent Models settings page: a privacy card, the local model service's state
 * (accelerator support, the recommended model, installed models) and a card of hosted providers,
 * all read from the AgentModelsModel that the pane owns. build_view lays out the cards from the
 * model's snapshot. structure_key sums up which rows exist, so a change of that key calls for a
 * new build, while show_values pushes changed texts, progress fractions and button captions into
 * the widgets already built, finding them by the same text ids and labels the builders gave them.
 * sync_model first rereads the providers when their saved generation moved, then lets the model
 * consume the presses written into the pane's own document. Providers sit in a lazy list whose
 * entries bind to the per-provider resources that bind_section collects; take_providers maps
 * provider ids to list indices and records whether the section publishes every listed provider.
 */
#include "panes/agent_models/agent_models_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/sections.hpp"
#include "page_helpers/layout.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/card.hpp"
#include "vorn_ui/widgets/progress_bar.hpp"
#include "vorn_ui/widgets/text_input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace settings::panes::agent_models {

namespace {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
namespace mp = model_providers;
using vorn_ui::Button;
using vorn_ui::Text;
using WidgetBox = ph::WidgetBox;

// ---- Texts of the view ----------------------------------------------------------------------------------------------

constexpr std::string_view privacy_caption =
    "Models configured here supply inference only. They do not grant an agent access to a workspace, app, file, "
    "message, or device.";
constexpr std::string_view unavailable_caption =
    "Install or start vorn-model-manager to inspect hardware, install models, or manage local model lifecycle. "
    "Existing hosted providers remain available below.";
constexpr std::string_view no_models_caption =
    "No local models are installed. Setup shows the download, storage, source, revision, and license before anything "
    "changes.";
constexpr std::string_view no_catalog_caption =
    "Setup stays disabled until the local model service reports a verified, immutable model release.";
constexpr std::string_view stopped_caption =
    "Installed and verified. Start it when you want agents to use it; stopped models consume no accelerator memory.";
constexpr std::string_view running_caption =
    "Available to agents through the local Vorn gateway. Workspace permissions still apply to every task.";
constexpr std::string_view failed_caption =
    "Retry resumes verified files where possible. Remove clears this model's local snapshot.";
constexpr std::string_view providers_caption =
    "Hosted and compatible endpoints are personal to this device. Credentials remain references in the system vault.";

// What the lists expect of an entry's height before they measured one: a provider's form, a problem's caption.
constexpr float kProviderEntryHeight = 360.0f;
constexpr float kProblemHeight = 18.0f;

// Control ids of the local-model and accelerator buttons, given to Button as its first argument.
constexpr std::string_view accelerator_setup_id = "agent-models-accelerator-setup";
constexpr std::string_view accelerator_retry_id = "agent-models-accelerator-retry";
constexpr std::string_view setup_local_id = "agent-models-setup-local";
constexpr std::string_view setup_unavailable_id = "agent-models-setup-unavailable";
constexpr std::string_view confirm_install_id = "agent-models-confirm-install";
constexpr std::string_view cancel_install_id = "agent-models-cancel-install";

// What the accelerator card says after its first row, by state.
struct AcceleratorBody {
    std::optional<std::string_view> progress;  // an indeterminate bar with this label
    std::string_view caption;
};

// Maps each accelerator state to an optional progress label and a caption. Only Queued and Staging
// carry a label, so accelerator_rows shows an indeterminate bar for those two alone. Error leaves
// the switch and takes the final return, as would any value outside the listed enumerators.
AcceleratorBody accelerator_body(lm::AcceleratorState state)
{
    using S = lm::AcceleratorState;
    switch (state) {
    case S::Available:
        return {std::nullopt,
                "Vorn found a signed accelerator stack matched to this device. Setup stages a new immutable system "
                "image; it does not install a driver into the running system."};
    case S::Queued:
        return {"Preparing accelerator support",
                "The request is queued. You can leave Settings while Vorn verifies and stages the signed system "
                "image."};
    case S::Staging:
        return {"Staging accelerator support",
                "Vorn is building the next boot deployment. The current desktop keeps running normally."};
    case S::RestartRequired:
        return {std::nullopt,
                "Accelerator support is ready for the next boot. Restart from the system power menu when "
                "convenient; Vorn will verify the booted deployment before calling it active."};
    case S::Active: return {std::nullopt, "The signed accelerator stack is active and local model setup can use it."};
    case S::Error: break;
    }
    return {std::nullopt,
            "Nothing was installed into the running system. Retry rechecks this device against the signed hardware "
            "policy."};
}

// Groups the states for ph::badge_with_value: 0 for Active; 1 for Queued, Staging and
// RestartRequired; 2 for Available, Error and anything else.
std::uint8_t accelerator_badge_kind(lm::AcceleratorState state)
{
    using S = lm::AcceleratorState;
    switch (state) {
    case S::Active: return 0;
    case S::Queued:
    case S::Staging:
    case S::RestartRequired: return 1;
    case S::Available:
    case S::Error: break;
    }
    return 2;
}

// Takes a count that is already in GiB, unlike format_gib, which is given byte fields. For example
// 16 gives "16 GiB".
std::string gib(std::uint64_t whole) { return fmt::format("{} GiB", whole); }

std::string download_caption(const lm::Downloading& downloading)
{
    // Both byte counts go through format_gib, so the caption reads as downloaded amount of total
    // amount, followed by the fixed note after the middle dot.
    return fmt::format("{} of {} downloaded \u00b7 safe to leave this page", format_gib(downloading.downloaded_bytes),
                       format_gib(downloading.total_bytes));
}

std::string licence_caption(const lm::LocalModelPackage& package)
{
    // build_view and show_values both call this with the same text id, so a license URL that
    // changes while the confirmation is open is refreshed in place.
    return fmt::format(
        "By continuing, you accept the model license at {}. Vorn downloads the pinned snapshot once and "
        "keeps inference on this device.",
        package.license_url);
}

// The caption that describes a model in its phase (the fixed sentence after an error's message).
std::string phase_caption(const lm::LocalModelPhase& phase)
{
    // Checks Downloading, Installing and Ready in turn. Whatever phase remains is read as Failed
    // through std::get, and its message becomes the caption.
    if (const auto* downloading = std::get_if<lm::Downloading>(&phase)) {
        return download_caption(*downloading);
    }
    if (const auto* installing = std::get_if<lm::Installing>(&phase)) {
        return installing->message;
    }
    if (const auto* ready = std::get_if<lm::Ready>(&phase)) {
        // A Ready model's caption depends only on whether it is running.
        return std::string(ready->running ? running_caption : stopped_caption);
    }
    return std::get<lm::Failed>(phase).message;
}

std::string_view remove_label(const AgentModelsModel& model, std::string_view model_id)
{
    // While this model is the one awaiting removal confirmation, its Remove button reads "Confirm
    // remove"; otherwise it shows the action's usual label. show_values swaps this caption through
    // show_caption, so the two-step removal needs no rebuild.
    return model.pending_removal() == model_id ? std::string_view("Confirm remove")
                                               : local_model_action_label(LocalModelAction::Remove);
}

std::string progress_label(const lm::InstalledLocalModel& model)
{
    // The label is also the key that show_values passes to show_fraction to find this model's bar,
    // so model_card and show_values must produce the same string. For example a Downloading phase
    // of package "X" gives "Downloading X"; every other phase gives "Installing X".
    return fmt::format("{} {}", std::holds_alternative<lm::Downloading>(model.phase) ? "Downloading" : "Installing",
                       model.package.name);
}

// ---- Building blocks --------------------------------------------------------------------------------------------

WidgetBox card(std::string_view title, std::vector<WidgetBox> body, WidgetBox companion = nullptr)
{
    // Wraps the body rows in a compact column inside a card surface that carries the title and the
    // optional companion, which is null by default.
    return vorn_ui::card::surface(title, std::move(companion),
                                  std::make_unique<vorn_ui::Column>(ph::compact_stack(std::move(body))))
        .boxed();
}

WidgetBox trailing_text(std::string_view text, std::string_view id)
{
    // The text is labelled with `id`, the same id that show_values passes to show_text when it
    // refreshes the trailing text.
    return Text(std::string(text)).with_size(ph::kCaptionText).caption().with_label(std::string(id)).boxed();
}

WidgetBox button_row(std::vector<WidgetBox> buttons)
{
    // Buttons sit 8 apart, and the flexible spacer at the end keeps them packed at the row's
    // start.
    vorn_ui::Row row;
    // The builder methods take the row by rvalue, so the result is assigned back before pushing.
    row = std::move(row).with_spacing(8.0f);
    for (auto& button : buttons) {
        row.push(std::move(button));
    }
    row.push(vorn_ui::Spacer::flexible());
    return std::move(row).boxed();
}

WidgetBox one_button(WidgetBox button)
{
    std::vector<WidgetBox> buttons;
    buttons.push_back(std::move(button));
    return button_row(std::move(buttons));
}

// A provider button bound to its action of the provider's own resource, or shown disabled when the section does not
// publish it (yet): `holder` is null or lacks the action.
WidgetBox provider_action_button(const vorn_actions::Resource* holder, std::string_view action, std::string id,
                                 std::string_view label)
{
    auto button = Button(std::move(id), std::string(label));
    if (holder != nullptr) {
        // The binding is looked up against this provider's own resource, with no extra argument.
        // When no binding is found, control falls through to the disabled button.
        if (auto binding = cat::agent_provider_unit_binding(*holder, std::nullopt, action)) {
            return std::move(button).on_action(std::move(*binding)).boxed();
        }
    }
    return std::move(button).disabled().boxed();
}

// What a card says below its buttons: that its request is with the model manager (the buttons wait for the answer),
// and why a press was not taken. Below, so that the button under the pointer stays where it is.
void add_request_lines(std::vector<WidgetBox>& body, bool busy, std::string_view busy_id, const std::string* note,
                       std::string_view note_id)
{
    // The busy line goes in first, so its ids are among those the notice below collects.
    if (busy) {
        body.push_back(ph::caption(model_busy_caption, busy_id));
    }
    if (note != nullptr) {
        // It describes the card's buttons above it, the ones whose press it answers.
        std::vector<std::string> controls;
        // Collects the access ids of every widget already in the body, skipping null boxes, so
        // that the failure notice points at the controls whose press it answers.
        for (const WidgetBox& above : body) {
            if (above) {
                std::ranges::move(ph::control_access_ids(*above), std::back_inserter(controls));
            }
        }
        body.push_back(ph::control_notice(*note, note_id, ph::NoticeKind::Failure, std::move(controls)));
    }
}

std::vector<WidgetBox> accelerator_rows(const AgentModelsModel& model, const lm::AcceleratorSetup& setup)
{
    std::vector<WidgetBox> body;
    // The pack row is always first, and its text id matches the one that show_values refreshes.
    body.push_back(ph::value_row("Signed hardware match", setup.boot_pack_id, text_id("accelerator.pack")));
    const AcceleratorBody text = accelerator_body(setup.state);
    if (text.progress) {
        body.push_back(vorn_ui::ProgressBar::indeterminate().with_label(*text.progress).boxed());
    }
    // The manager's error message gets a row only in the Error state; show_values refreshes it
    // under the same condition.
    if (setup.state == lm::AcceleratorState::Error) {
        body.push_back(ph::caption(setup.message, text_id("accelerator.error")));
    }
    body.push_back(ph::caption(text.caption));
    // While its request is with the manager the card says so and its button waits: a press could not be taken.
    const bool busy = model.accelerator_busy();
    // Only Available and Error get a button. Both write accelerator_setup_key, so a retry sends
    // the same request as the first setup. In the other states the card has no button.
    if (setup.state == lm::AcceleratorState::Available) {
        body.push_back(one_button(
            Button(std::string(accelerator_setup_id), "Set up accelerator", std::string(accelerator_setup_key))
                .with_enabled(!busy)
                .boxed()));
    } else if (setup.state == lm::AcceleratorState::Error) {
        body.push_back(one_button(
            Button(std::string(accelerator_retry_id), "Retry accelerator setup", std::string(accelerator_setup_key))
                .with_enabled(!busy)
                .boxed()));
    }
    const auto& note = model.accelerator_note();
    // The note is passed as a pointer only when the optional holds a value; otherwise no notice
    // row is added.
    add_request_lines(body, busy, text_id("accelerator.busy"), note ? &*note : nullptr, text_id("accelerator.note"));
    return body;
}

WidgetBox recommendation_card(const AgentModelsModel& model)
{
    const lm::LocalModelSnapshot& snapshot = model.snapshot();
    const lm::HardwareRecommendation& hardware = snapshot.hardware;
    std::vector<WidgetBox> body;
    body.push_back(ph::value_row("Hardware fit", lm::fit_label(hardware.fit), text_id("hardware.fit")));
    // The text ids here match those in show_values, which rewrites these values without a rebuild.
    body.push_back(ph::value_row("System memory", gib(hardware.memory_gib), text_id("hardware.memory")));
    body.push_back(ph::value_row("Accelerator", hardware.accelerator, text_id("hardware.accelerator")));
    // These two rows appear only when the manager reported the value. structure_key records
    // whether each is present, so a row that appears or disappears leads to a new build.
    if (hardware.accelerator_memory_gib) {
        body.push_back(ph::value_row("Accelerator memory", gib(*hardware.accelerator_memory_gib),
                                     text_id("hardware.accelerator-memory")));
    }
    if (hardware.free_storage_gib) {
        body.push_back(
            ph::value_row("Storage available", gib(*hardware.free_storage_gib), text_id("hardware.storage")));
    }
    body.push_back(ph::caption(hardware.reason, text_id("hardware.reason")));

    const auto& package = snapshot.recommendation;
    // With no recommended package, the card shows a placeholder row, the catalog caption and a
    // disabled button. It never gets a busy line (busy is false with an empty id), and its
    // trailing text says "Service unavailable". show_values refreshes hardware.trailing only when
    // a package exists, so this text is never overwritten.
    if (!package) {
        body.push_back(ph::value_row("Recommended model", "Waiting for signed model catalog"));
        body.push_back(ph::caption(no_catalog_caption));
        body.push_back(one_button(Button(std::string(setup_unavailable_id), "Set up unavailable").disabled().boxed()));
        const auto& note = model.recommendation_note();
        add_request_lines(body, false, {}, note ? &*note : nullptr, text_id("recommended.note"));
        return card("Recommended for this device", std::move(body),
                    trailing_text("Service unavailable", text_id("hardware.trailing")));
    }
    body.push_back(ph::value_row("Recommended model", package->name, text_id("recommended.name")));
    body.push_back(ph::caption(package->description, text_id("recommended.description")));
    // While its installation is with the manager the card says so and its buttons wait.
    const bool busy = model.model_busy(package->id);
    // While this package awaits confirmation, the card lists its download size, storage after
    // install, source, pinned revision and license before the accept button. Only accept waits on
    // busy; Cancel stays enabled.
    if (model.pending_install() == package->id) {
        body.push_back(ph::value_row("Download", format_gib(package->download_bytes), text_id("confirm.download")));
        body.push_back(
            ph::value_row("Storage after install", format_gib(package->installed_bytes), text_id("confirm.storage")));
        body.push_back(ph::value_row("Source", package->source, text_id("confirm.source")));
        body.push_back(ph::value_row("Pinned revision", package->revision, text_id("confirm.revision")));
        body.push_back(ph::value_row("License", package->license, text_id("confirm.license")));
        body.push_back(ph::caption(licence_caption(*package), text_id("confirm.caption")));
        std::vector<WidgetBox> buttons;
        buttons.push_back(
            Button(std::string(confirm_install_id), "Accept license & download", std::string(local_confirm_key))
                .with_style(vorn_ui::button_style::primary)
                .with_enabled(!busy)
                .boxed());
        buttons.push_back(Button(std::string(cancel_install_id), "Cancel", std::string(local_cancel_key)).boxed());
        body.push_back(button_row(std::move(buttons)));
    } else {
        auto setup = Button(std::string(setup_local_id), "Set up on this device", std::string(local_setup_key));
        // Setup is enabled only when lm::may_install allows it for the snapshot and no request for
        // this package is with the manager.
        body.push_back(one_button(std::move(setup).with_enabled(lm::may_install(snapshot) && !busy).boxed()));
    }
    const auto& note = model.recommendation_note();
    add_request_lines(body, busy, text_id("recommended.busy"), note ? &*note : nullptr, text_id("recommended.note"));
    return card("Recommended for this device", std::move(body),
                trailing_text(lm::fit_label(hardware.fit), text_id("hardware.trailing")));
}

WidgetBox model_card(const AgentModelsModel& model, const lm::InstalledLocalModel& installed)
{
    const lm::LocalModelPackage& package = installed.package;
    // The key scopes every text id of this card to the model. For example text_id("model.status",
    // key) gives "agent-models.text.model.status." followed by the key.
    const std::string key = local_model_key(package.id);
    std::vector<WidgetBox> body;
    body.push_back(ph::value_row("Status", lm::phase_label(installed.phase), text_id("model.status", key)));
    body.push_back(ph::value_row("Storage", format_gib(package.installed_bytes), text_id("model.storage", key)));
    body.push_back(ph::value_row("License", package.license, text_id("model.license", key)));
    // Only transitional phases get a bar. It is determinate when lm::progress gives a fraction and
    // indeterminate otherwise, and it is labelled with progress_label so that show_fraction can
    // find it later.
    if (lm::is_transitional(installed.phase)) {
        const auto fraction = lm::progress(installed.phase);
        auto bar = fraction ? vorn_ui::ProgressBar(*fraction) : vorn_ui::ProgressBar::indeterminate();
        body.push_back(std::move(bar).with_label_owned(progress_label(installed)).boxed());
    }
    body.push_back(ph::caption(phase_caption(installed.phase), text_id("model.caption", key)));
    // A Failed model shows its own message (from phase_caption) and then this fixed sentence about
    // retry and removal.
    if (std::holds_alternative<lm::Failed>(installed.phase)) {
        body.push_back(ph::caption(failed_caption));
    }
    const auto actions = local_model_actions(installed.phase);
    // While its request is with the manager the card says so and its buttons wait: a press could not be taken.
    const bool busy = model.model_busy(package.id);
    if (!actions.empty()) {
        std::vector<WidgetBox> buttons;
        // One button per action the phase offers. Remove gets the destructive style and the label
        // that may read "Confirm remove", and every button is disabled while the model is busy.
        for (const LocalModelAction action : actions) {
            const std::string_view label =
                action == LocalModelAction::Remove ? remove_label(model, package.id) : local_model_action_label(action);
            auto button = Button(local_model_button_id(package.id, action), std::string(label),
                                 local_model_flag_key(package.id, action));
            if (action == LocalModelAction::Remove) {
                button = std::move(button).with_style(vorn_ui::button_style::destructive);
            }
            buttons.push_back(std::move(button).with_enabled(!busy).boxed());
        }
        body.push_back(button_row(std::move(buttons)));
    }
    // model_note returns a pointer, which is null when there is no note, so it is passed through
    // as is.
    add_request_lines(body, busy, text_id("model.busy", key), model.model_note(package.id), text_id("model.note", key));
    return card(package.name, std::move(body),
                trailing_text(lm::phase_label(installed.phase), text_id("model.trailing", key)));
}

// The rows of one provider: its title, form, buttons and key. The three job buttons run their job when pressed (a
// callback, not a control action of their own: such an action is looked up in the whole published tree each time the
// window checks its controls, which a long list of providers cannot afford).
WidgetBox provider_entry(AgentModelsModel& model, const vorn_actions::Resource* published, const ProviderEntry& entry)
{
    const mp::ProviderProfile& profile = entry.profile;
    const std::string& id = profile.id;
    std::vector<WidgetBox> body;
    body.push_back(ph::value_row(profile.display_label(), kind_label(profile.kind), text_id("provider.kind", id)));

    // Editable fields appear only while the model holds a draft for this provider; each input is
    // made from one of the draft's cells.
    if (const ProviderDraft* draft = model.draft(id)) {
        auto field = [](std::string control_id, const vorn_ui::LocalState<std::string>& cell,
                        std::string_view placeholder) {
            return vorn_ui::TextInput::from_state(cell)
                .with_id(std::move(control_id))
                .with_placeholder(std::string(placeholder))
                .boxed();
        };
        body.push_back(field(provider_control_id("label", id), draft->label, label_placeholder));
        body.push_back(field(provider_control_id("url", id), draft->endpoint, endpoint_placeholder));
        body.push_back(field(provider_control_id("model", id), draft->model, model_placeholder));
    }
    {
        std::vector<WidgetBox> buttons;
        // The press callbacks capture the model by reference and copy the id, so they rely on the
        // pane, which owns model_, outliving its widgets.
        buttons.push_back(Button(provider_control_id("save-provider", id), "Save details")
                              .on_press([&model, id] { model.save_details(id); })
                              .boxed());
        buttons.push_back(provider_action_button(published, "set-protocol", provider_control_id("protocol", id),
                                                 protocol_button_label(profile.protocol)));
        // The enable button carries "disable" or "enable" according to the profile's current
        // state.
        buttons.push_back(provider_action_button(published, profile.enabled ? "disable" : "enable",
                                                 provider_control_id("enabled", id),
                                                 enabled_button_label(profile.enabled)));
        buttons.push_back(
            provider_action_button(published, "remove", provider_control_id("remove-provider", id), "Remove provider"));
        body.push_back(button_row(std::move(buttons)));
    }
    body.push_back(ph::value_row("Protocol", protocol_label(profile.protocol), text_id("provider.protocol", id)));
    {
        std::vector<WidgetBox> row;
        // The key is typed into the model's per-provider external buffer as a password input;
        // save_key and remove_key act on that provider's id.
        row.push_back(vorn_ui::TextInput(provider_control_id("api-key", id))
                          .with_kind(vorn_ui::text_input_kind::password)
                          .with_external_buffer(model.api_key_buffer(id))
                          .with_placeholder(std::string(api_key_placeholder))
                          .with_width(320.0f)
                          .boxed());
        row.push_back(
            Button(provider_control_id("set-api-key", id), std::string(api_key_button_label(entry.key_stored)))
                .on_press([&model, id] { model.save_key(id); })
                .boxed());
        row.push_back(Button(provider_control_id("remove-api-key", id), "Remove key")
                          .on_press([&model, id] { model.remove_key(id); })
                          .boxed());
        body.push_back(button_row(std::move(row)));
    }
    body.push_back(ph::caption(api_key_caption(entry.key_stored, entry.key_store_unreadable, entry.key_kept_aside),
                               text_id("provider.key", id)));
    // The set-default button appears only when the profile names a default model.
    if (profile.default_model) {
        body.push_back(one_button(provider_action_button(published, "set-default", provider_control_id("default", id),
                                                         default_button_label(entry.is_default))));
    }
    // The entry is returned as a bare column, not a card: the lazy list inside the providers card
    // holds it.
    return std::make_unique<vorn_ui::Column>(ph::compact_stack(std::move(body)));
}

}  // namespace

// For example text_id("status") gives "agent-models.text.status"; the two-argument form adds "."
// and the key.
std::string text_id(std::string_view part) { return fmt::format("agent-models.text.{}", part); }
std::string text_id(std::string_view part, std::string_view key)
{
    return fmt::format("agent-models.text.{}.{}", part, key);
}

// seen_generation_ starts at the current saved generation, so follow_provider_changes reloads only
// after a later write.
AgentModelsPane::AgentModelsPane(AgentModelsOptions options)
    : DevicePane({"agent_models", "Agent Models", "Local models and hosted model providers"}),
      model_(std::make_unique<AgentModelsModel>(std::move(options))),
      document_(std::make_unique<page_doc::Document>()),
      seen_generation_(model_providers::saved_generation())
{}

AgentModelsPane::~AgentModelsPane() = default;

void AgentModelsPane::share_operation_cells(operations::OperationRequestCell requests,
                                            operations::OperationStatusCell status)
{
    // Both cells go to the model, which sends the page's operation requests and reads their status
    // through them.
    model_->share_operation_requests(std::move(requests));
    model_->share_operation_status(std::move(status));
}

void AgentModelsPane::follow_provider_changes()
{
    // The application carries out the provider actions (add, protocol, enable, remove, default) itself, and the
    // page's own jobs write the same file: whatever wrote it, the list is read again.
    const std::uint64_t generation = model_providers::saved_generation();
    // Comparing with the last generation seen makes the reload happen once per write, however many
    // syncs follow.
    if (generation != seen_generation_) {
        seen_generation_ = generation;
        model_->reload_providers();
    }
}

// The presses live in the page's own document: the buttons write it, the model consumes it.
page_doc::Document& AgentModelsPane::working_document(page_doc::Document& /*toolkit*/) { return *document_; }

// Providers are reloaded before model_->sync, so the model consumes presses against the fresh
// list. When the model reports a structural change, ctx.changed is raised so that the toolkit
// rebuilds.
void AgentModelsPane::sync_model(page_doc::Document& /*doc*/, vorn_ui::SyncContext& ctx)
{
    follow_provider_changes();
    model_->sync(*document_);
    if (model_->take_structure_dirty()) {
        ctx.changed = true;
    }
}

// Delegates to the model; its result is returned unchanged.
bool AgentModelsPane::update() { return model_->update(); }

// Keeps redrawing while the service or the providers are still loading, while requests are
// pending, while any provider job runs, or while the base pane asks for it.
bool AgentModelsPane::needs_redraw() const
{
    const AgentModelsModel& model = *model_;
    return !model.loaded() || !model.providers_loaded() || model.requests_pending() ||
           model.provider_jobs_running() > 0 || PreferencePane::needs_redraw();
}

// Wakes at the earlier of the model's refresh deadline and the base pane's deadline. With only one
// present, that one is used, and with neither, nullopt is returned.
std::optional<vorn_ui::Instant> AgentModelsPane::next_wake_deadline() const
{
    const auto due = model_->next_refresh_due();
    const auto own = PreferencePane::next_wake_deadline();
    if (due && own) {
        return std::min(*due, *own);
    }
    return due ? due : own;
}

// The page holds nothing to commit: the search entry is whatever its controls answer.
std::optional<vorn_actions::ActionContext> AgentModelsPane::pane_descriptor()
{
    // Calls Widget's version directly, skipping PreferencePane's.
    return vorn_ui::Widget::pane_descriptor();  // NOLINT(bugprone-parent-virtual-call): the toolkit's, not the page's
}

// Sums up which rows the view has. Texts that show_values refreshes are left out; what goes in are
// presence flags, states, busy flags, phase indices, action sets and the names used as card
// titles, which show_values does not rewrite. A service that has not loaded yields just "loading"
// before the provider part is added.
std::string AgentModelsPane::structure_key() const
{
    const AgentModelsModel& model = *model_;
    std::string key;
    if (!model.loaded()) {
        key = "loading";
    } else if (!model.service_available()) {
        key = fmt::format("unavailable:{}", model.unavailable_reason().has_value());
    } else {
        const lm::LocalModelSnapshot& snapshot = model.snapshot();
        key = fmt::format("status:{}", model.status().has_value());
        if (const auto& setup = snapshot.accelerator_setup) {
            // The accelerator part records the state as its integer value along with whether it is
            // busy and has a note, since these choose the bar, the error row, the button and the
            // notice.
            key += fmt::format("|accelerator:{}:{}:{}", static_cast<int>(setup->state), model.accelerator_busy(),
                               model.accelerator_note().has_value());
        }
        const auto& hardware = snapshot.hardware;
        key += fmt::format("|hardware:{}/{}", hardware.accelerator_memory_gib.has_value(),
                           hardware.free_storage_gib.has_value());
        if (const auto& package = snapshot.recommendation) {
            // A package's name and id name the release; the confirmation, the setup button's state and the lines
            // about its request are rows.
            key += fmt::format("|recommended:{}/{}/{}/{}", local_model_key(package->id),
                               model.pending_install() == package->id, lm::may_install(snapshot),
                               model.model_busy(package->id));
        }
        // A recommendation note adds or removes a notice row, so its presence is recorded even
        // when there is no package.
        key += fmt::format("|recommendation-note:{}", model.recommendation_note().has_value());
        key += fmt::format("|models:{}", snapshot.models.size());
        for (const auto& installed : snapshot.models) {
            // For each model: its key, the variant index of its phase, whether progress has a
            // fraction (determinate or indeterminate bar), busy and note presence, then the action
            // names joined without separator, then the package name, which is the card's title.
            key += fmt::format("/{}:{}:{}:{}:{}", local_model_key(installed.package.id), installed.phase.index(),
                               lm::progress(installed.phase).has_value(), model.model_busy(installed.package.id),
                               model.model_note(installed.package.id) != nullptr);
            for (const LocalModelAction action : local_model_actions(installed.phase)) {
                key += local_model_action_name(action);
            }
            key += fmt::format(":{}", installed.package.name);
        }
    }
    // The providers and the configuration's problems are lists that follow the listing by themselves: only whether
    // there are any is a row of the view.
    const ProviderListing& listing = model.providers();
    // The provider part is added in every branch, including loading and unavailable, because the
    // providers card is always built.
    key += fmt::format("|providers:{}/{}/{}/{}", model.providers_loaded(), model.provider_status().has_value(),
                       listing.providers.empty(), listing.validation_errors.empty());
    return key;
}

std::unique_ptr<vorn_ui::Widget> AgentModelsPane::build_view()
{
    AgentModelsModel& model = *model_;
    // The section is built once for the whole view (and kept for the provider entries built later); the accelerator
    // buttons write their press, and the action that automation asks for must still be there.
    const cat::SectionBindings& bindings = bind_section();
    bindings.require("stage-accelerator");

    std::vector<WidgetBox> cards;
    {
        // The privacy card is built first on every page, whatever the service's state.
        std::vector<WidgetBox> body;
        body.push_back(ph::caption(privacy_caption));
        body.push_back(ph::value_row("Local inference", "Loopback-only Vorn model gateway"));
        body.push_back(ph::value_row("Downloads", "Explicit, pinned, and visible here"));
        cards.push_back(card("Private by design", std::move(body)));
    }

    // Exactly one of three layouts follows: loading, unavailable, or the full service cards.
    if (!model.loaded()) {
        cards.push_back(card("Local model service", ph::widgets(ph::caption(loading_text))));
    } else if (!model.service_available()) {
        // Missing or failing, the manager is said here, in the one card: what to do; what the manager's failure said
        // is in the log.
        cards.push_back(card("Local model service unavailable", ph::widgets(ph::caption(unavailable_caption))));
    } else {
        const lm::LocalModelSnapshot& snapshot = model.snapshot();
        if (const auto& status = model.status()) {
            cards.push_back(card("Local model service", ph::widgets(ph::caption(*status, text_id("status")))));
        }
        // The accelerator card appears only when the snapshot carries an accelerator setup; its
        // badge shows the state's text and its kind.
        if (const auto& setup = snapshot.accelerator_setup) {
            cards.push_back(
                card("Accelerator support", accelerator_rows(model, *setup),
                     ph::badge_with_value(accelerator_badge(setup->state), accelerator_badge_kind(setup->state))));
        }
        cards.push_back(recommendation_card(model));
        // With no installed models a single placeholder card stands in; otherwise each model gets
        // its own card in snapshot order.
        if (snapshot.models.empty()) {
            cards.push_back(card("Models on this device", ph::widgets(ph::caption(no_models_caption))));
        } else {
            for (const auto& installed : snapshot.models) {
                cards.push_back(model_card(model, installed));
            }
        }
    }

    // The providers card comes last, built with the same bindings as the rest of the view.
    cards.push_back(providers_card(bindings));
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

bool AgentModelsPane::show_values()
{
    const AgentModelsModel& model = *model_;
    bool changed = false;
    // Service texts are refreshed only in the branch where build_view built them, with the same
    // ids and conditions. Each show_text result is ORed in, so the result is true when any widget
    // changed.
    if (model.loaded() && model.service_available()) {
        const lm::LocalModelSnapshot& snapshot = model.snapshot();
        if (const auto& status = model.status()) {
            changed |= show_text(text_id("status"), *status);
        }
        if (const auto& setup = snapshot.accelerator_setup) {
            changed |= show_text(text_id("accelerator.pack"), setup->boot_pack_id);
            if (setup->state == lm::AcceleratorState::Error) {
                changed |= show_text(text_id("accelerator.error"), setup->message);
            }
            if (const auto& note = model.accelerator_note()) {
                changed |= show_text(text_id("accelerator.note"), *note);
            }
        }
        if (const auto& note = model.recommendation_note()) {
            changed |= show_text(text_id("recommended.note"), *note);
        }
        const auto& hardware = snapshot.hardware;
        changed |= show_text(text_id("hardware.fit"), lm::fit_label(hardware.fit));
        changed |= show_text(text_id("hardware.memory"), gib(hardware.memory_gib));
        changed |= show_text(text_id("hardware.accelerator"), hardware.accelerator);
        if (hardware.accelerator_memory_gib) {
            changed |= show_text(text_id("hardware.accelerator-memory"), gib(*hardware.accelerator_memory_gib));
        }
        if (hardware.free_storage_gib) {
            changed |= show_text(text_id("hardware.storage"), gib(*hardware.free_storage_gib));
        }
        changed |= show_text(text_id("hardware.reason"), hardware.reason);
        // The trailing fit label is refreshed only when a package exists; without one the card
        // shows the fixed "Service unavailable".
        if (const auto& package = snapshot.recommendation) {
            changed |= show_text(text_id("hardware.trailing"), lm::fit_label(hardware.fit));
            changed |= show_text(text_id("recommended.name"), package->name);
            changed |= show_text(text_id("recommended.description"), package->description);
            if (model.pending_install() == package->id) {
                changed |= show_text(text_id("confirm.download"), format_gib(package->download_bytes));
                changed |= show_text(text_id("confirm.storage"), format_gib(package->installed_bytes));
                changed |= show_text(text_id("confirm.source"), package->source);
                changed |= show_text(text_id("confirm.revision"), package->revision);
                changed |= show_text(text_id("confirm.license"), package->license);
                changed |= show_text(text_id("confirm.caption"), licence_caption(*package));
            }
        }
        for (const auto& installed : snapshot.models) {
            const auto& package = installed.package;
            const std::string key = local_model_key(package.id);
            changed |= show_text(text_id("model.status", key), lm::phase_label(installed.phase));
            changed |= show_text(text_id("model.trailing", key), lm::phase_label(installed.phase));
            changed |= show_text(text_id("model.storage", key), format_gib(package.installed_bytes));
            changed |= show_text(text_id("model.license", key), package.license);
            changed |= show_text(text_id("model.caption", key), phase_caption(installed.phase));
            // Only a fraction the phase reports is pushed; indeterminate bars are left alone.
            if (const auto fraction = lm::progress(installed.phase)) {
                changed |= show_fraction(progress_label(installed), fraction);
            }
            if (const std::string* note = model.model_note(package.id)) {
                changed |= show_text(text_id("model.note", key), *note);
            }
            // The Remove caption is refreshed only when the phase offers Remove, so the button
            // exists to be found.
            if (action_available(installed.phase, LocalModelAction::Remove)) {
                changed |= show_caption(local_model_button_id(package.id, LocalModelAction::Remove),
                                        remove_label(model, package.id));
            }
        }
    }
    if (const auto& sentence = model.provider_status()) {
        changed |= show_text(text_id("provider.status"), *sentence);
    }
    // A provider entry whose listing changed is built anew (only the entries in view are built).
    changed |= provider_list_.follow(providers_signature(), [this] { take_providers(); });
    // Problems follow the listing version alone and need no extra step before rebuilding.
    changed |= problem_list_.follow(std::to_string(model.listing_version()), [] {});
    return changed;
}

bool AgentModelsPane::show_caption(std::string_view id, std::string_view caption)
{
    // Returns false when no button has this id or its caption already matches; otherwise it sets
    // the caption and reports a change.
    auto* button = control<Button>(id);
    if (button == nullptr || button->caption() == caption) {
        return false;
    }
    button->set_caption(std::string(caption));
    return true;
}

bool AgentModelsPane::show_fraction(std::string_view label, std::optional<double> fraction)
{
    // Progress bars carry no control id; the bar of a model is the one labelled with its name.
    vorn_ui::ProgressBar* found = nullptr;
    // Depth-first search of the content tree for the first ProgressBar whose label equals `label`;
    // once one is found, the remaining subtrees are skipped.
    const std::function<void(vorn_ui::Widget&)> visit = [&](vorn_ui::Widget& widget) {
        if (found != nullptr) {
            return;
        }
        if (auto* bar = dynamic_cast<vorn_ui::ProgressBar*>(&widget); bar != nullptr && bar->label_text() == label) {
            found = bar;
            return;
        }
        for (vorn_ui::Widget* child : widget.children_mut()) {
            visit(*child);
        }
    };
    if (content() != nullptr) {
        visit(*content());
    }
    // Reports no change when no bar matches, when no fraction is given, or when the bar already
    // shows it.
    if (found == nullptr || !fraction || found->fraction() == fraction) {
        return false;
    }
    found->set_fraction(*fraction);
    return true;
}

const cat::SectionBindings& AgentModelsPane::bind_section()
{
    // The providers part version is recorded before binding, so take_providers can tell when the
    // machine's snapshot has moved on since this bind.
    published_version_ = cat::current_platform()->part_version(cat::MachinePart::Providers);
    const cat::SectionBindings& bindings = bindings_.emplace(cat::agent_models_resource());
    // published_ holds views and pointers into the section that bindings_ now holds, so it is
    // cleared and refilled each time the bindings are replaced.
    published_.clear();
    constexpr std::string_view prefix = "settings.agent-provider:";
    for (const vorn_actions::Resource& child : bindings.section().children) {
        if (std::string_view(child.id).starts_with(prefix)) {
            // The key is the child id with the prefix cut off; for example
            // "settings.agent-provider:abc" is stored under "abc".
            published_.emplace(std::string_view(child.id).substr(prefix.size()), &child);
        }
    }
    return bindings;
}

void AgentModelsPane::take_providers()
{
    const auto& providers = model_->providers().providers;
    // Rebinds only when the last pass found a provider the section did not publish and the
    // providers part version has changed since the last bind; this test uses all_published_ before
    // it is recomputed below.
    if (!all_published_ && cat::current_platform()->part_version(cat::MachinePart::Providers) != published_version_) {
        bind_section();
    }
    provider_rows_.clear();
    provider_rows_.reserve(providers.size());
    all_published_ = true;
    // Maps each provider id to its index for the list's index_of and works out again whether every
    // listed provider is published. For example, with providers a and b where only a is published,
    // the flag ends false.
    for (std::size_t i = 0; i < providers.size(); ++i) {
        const std::string& id = providers[i].profile.id;
        provider_rows_.emplace(id, i);
        all_published_ = all_published_ && published_.contains(id);
    }
}

std::string AgentModelsPane::providers_signature() const
{
    // While the section does not publish every listed provider (one added a moment ago, or the tree's snapshot of
    // the machine not taken yet), the entries follow that snapshot's providers too, so that their buttons are bound
    // once the section has them.
    const std::uint64_t machine =
        all_published_ ? 0 : cat::current_platform()->part_version(cat::MachinePart::Providers);
    // For example listing version 7 with every provider published gives "7|0". Otherwise the
    // machine's version takes the place of 0, so a new snapshot changes the signature and the
    // entries are rebuilt with their bindings.
    return fmt::format("{}|{}", model_->listing_version(), machine);
}

std::unique_ptr<vorn_ui::Widget> AgentModelsPane::providers_card(const cat::SectionBindings& bindings)
{
    AgentModelsModel& model = *model_;
    std::vector<WidgetBox> body;
    body.push_back(ph::caption(providers_caption));
    {
        std::vector<WidgetBox> buttons;
        // The section always publishes its add actions: they bind through it like the section's other actions.
        buttons.push_back(
            Button(std::string(add_anthropic_id), "Add Anthropic").on_action(bindings.button("add-anthropic")).boxed());
        buttons.push_back(Button(std::string(add_openai_id), "Add compatible API")
                              .on_action(bindings.button("add-openai-compatible"))
                              .boxed());
        body.push_back(button_row(std::move(buttons)));
    }
    if (const auto& provider_status = model.provider_status()) {
        body.push_back(ph::caption(*provider_status, text_id("provider.status")));
    }
    // The loading line is added after the status line and before any list while the providers have
    // not loaded yet.
    if (!model.providers_loaded()) {
        body.push_back(ph::caption(loading_text));
    }
    // The accessor reads the model's listing afresh on each call, so the list's callbacks see the
    // current providers rather than a copy taken at build time.
    const auto providers = [this]() -> const std::vector<ProviderEntry>& { return model_->providers().providers; };
    if (!providers().empty()) {
        body.push_back(provider_list_.build(
            vorn_ui::LazyList("agent-models.providers",
                              {.count = [providers] { return providers().size(); },
                               .id = [providers](std::size_t i) { return providers()[i].profile.id; },
                               .make =
                                   [this, providers](std::size_t i) {
                                       const ProviderEntry& entry = providers()[i];
                                       // A provider the section does not publish gets a null
                                       // holder, so its action buttons are shown disabled.
                                       const auto found = published_.find(entry.profile.id);
                                       return provider_entry(
                                           *model_, found == published_.end() ? nullptr : found->second, entry);
                                   },
                               .update = {},
                               .text = [providers](std::size_t i) { return providers()[i].profile.display_label(); },
                               .index_of = [this](std::string_view id) -> std::optional<std::size_t> {
                                   // The index comes from provider_rows_, which take_providers
                                   // fills; an id not listed yields nullopt.
                                   const auto found = provider_rows_.find(id);
                                   return found == provider_rows_.end() ? std::nullopt : std::optional(found->second);
                               }})
                .with_label("Providers")
                .with_row_height(kProviderEntryHeight)
                .with_spacing(ph::kSectionSpacing),
            [this] { take_providers(); }, providers_signature()));
    } else {
        // With no providers, the list holder drops what it had built, so a later non-empty listing
        // starts afresh.
        provider_list_.forget();
    }
    const auto problems = [this]() -> const std::vector<std::string>& { return model_->providers().validation_errors; };
    if (!problems().empty()) {
        body.push_back(problem_list_.build(
            vorn_ui::LazyList(
                "agent-models.problems",
                {.count = [problems] { return problems().size(); },
                 .id = [](std::size_t i) { return std::to_string(i); },
                 .make = [problems](std::size_t i) { return ph::caption(validation_caption(problems()[i])); },
                 .update = {},
                 .text = [problems](std::size_t i) { return validation_caption(problems()[i]); },
                 .index_of = {}})
                .with_label("Provider configuration problems")
                .with_row_height(kProblemHeight)
                .with_spacing(ph::kRowSpacing),
            [] {}, std::to_string(model.listing_version())));
    } else {
        // As with the providers list, an empty set of problems makes the holder forget its list.
        problem_list_.forget();
    }
    return card("Hosted and compatible providers", std::move(body));
}

std::unique_ptr<vorn_ui::Widget> boxed_agent_models_pane(const operations::OperationRequestCell& requests,
                                                         const operations::OperationStatusCell& status)
{
    // The pane is built with default options, then given the shared operation cells before it is
    // returned.
    auto pane = std::make_unique<AgentModelsPane>();
    pane->share_operation_cells(requests, status);
    return pane;
}

}  // namespace settings::panes::agent_models
