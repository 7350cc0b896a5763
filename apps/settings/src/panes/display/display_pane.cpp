/*
 * Builds the Displays page's widgets from a DisplayModel and keeps them in step with it. On each
 * sync_model, the model gets the running operation's key and any request taken from the cell. Each
 * outcome it returns becomes a note under a transaction button or the page notice, and is answered
 * on the status cell. structure_key decides when build_view must rebuild; show_values refreshes
 * output states, HDR/VRR texts, the transaction caption and the notice in place. output_choices
 * feeds both structure_key and output_card, so a changed drop-down list always changes the key.
 */
#include "panes/display/display_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "display_labels/display_labels.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace settings::panes::display {

namespace labels = display_labels;

namespace {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
using namespace std::chrono_literals;

// Shown under the output rows when at least one row exists; kNoDisplaysCaption takes its place
// when there are none.
constexpr std::string_view kConnectCaption = "Connect a second display to extend or mirror your screen.";
constexpr std::string_view kNoDisplaysCaption = "No displays detected on this device.";
constexpr std::string_view kBrightnessCaption =
    "Night Light applies a whole-desktop colour transform. Automatic brightness follows the kernel ambient-light "
    "sensor with smoothing and a deadband.";
// Shown as a plain value row in place of the automatic-brightness toggle when the model reports no
// sensor.
constexpr std::string_view kNoSensorText = "No ambient-light sensor detected";
// A value not known (yet).
constexpr std::string_view kUnknownValue = "\u2014";
// Takes the resolution row's place on an output whose mode list is empty, so that card keeps its
// order of rows.
constexpr std::string_view kNoModesText = "Compositor capability data unavailable";
// The colour-profile row's text for an output with an empty profile list; no drop-down is built
// then.
constexpr std::string_view kNoProfilesText = "System default \u00B7 no valid ICC profiles detected";

// The Displays section's actions: every one the page offers a control for must be published, whether this machine
// shows that control or not.
cat::SectionBindings section_bindings()
{
    // Starts from the catalogue's Displays bindings and requires the page-wide ids used by
    // bindings.slider, toggle, choice and button in build_view.
    cat::SectionBindings bindings = cat::displays_bindings();
    for (const std::string_view id : {"brightness", "auto_brightness", "night_light", "night_light_temperature",
                                      "scale", "apply", "confirm", "revert"}) {
        bindings.require(id);
    }
    return bindings;
}

std::string state_text(const OutputConfig& entry)
{
    // Checked before primary, so a disabled output that is also marked primary still reads
    // "Disabled".
    if (!entry.enabled) {
        return "Disabled";
    }
    return entry.primary ? "Active \u00B7 primary" : "Active";
}

// What the HDR or VRR row says when the output cannot switch it.
std::string capability_text(const std::optional<std::string>& reason, bool reported)
{
    // A reason from the output wins; without one, `reported` separates a display that announces
    // the feature from one that does not.
    if (reason) {
        return *reason;
    }
    return reported ? "Display support detected; compositor output support unavailable"
                    : "Not supported by this display";
}

std::vector<labels::NamedOutput> labelled_rows(const std::vector<OutputRow>& rows)
{
    // Keeps row order, so the returned names can be indexed alongside rows by the callers.
    std::vector<OutputDescriptor> outputs;
    outputs.reserve(rows.size());
    for (const OutputRow& row : rows) {
        outputs.push_back(row.output);
    }
    return labels::labelled_outputs(outputs);
}

std::string mirror_text(const std::vector<OutputRow>& rows, const OutputConfig& entry)
{
    // The mirrored connector is looked up among the shown rows to use its label; a target not
    // among them, or no mirror, falls back to the extend-workspace text.
    if (entry.mirror) {
        for (const OutputRow& row : rows) {
            if (row.connector() == *entry.mirror) {
                return fmt::format("Mirror {}", row.label);
            }
        }
    }
    return std::string(labels::kExtendWorkspace);
}

std::string profile_text(const OutputDescriptor& output, const std::optional<std::string>& profile)
{
    // Only a profile the labeller can name is shown; an unset or unnameable profile reads as the
    // system default.
    if (profile) {
        if (auto label = labels::color_profile_label(output, *profile)) {
            return *label;
        }
    }
    return std::string(labels::kSystemDefaultProfile);
}

// The texts of one output's drop-downs, in the order the card shows them: (field, action, title, choices).
struct OutputChoice {
    // Becomes the control id's suffix via output_control_id and is what output_card matches
    // ("transform", "color_profile") to place rows.
    std::string_view field;
    // The action name given to the bindings; it differs from field only for the colour profile
    // ("color-profile" against "color_profile").
    std::string_view action;
    std::string_view title;
    std::vector<std::string> choices;
    // The drop-down's shown text for the current value.
    std::string placeholder;
};

std::vector<OutputChoice> output_choices(const std::vector<OutputRow>& rows,
                                         const std::vector<labels::NamedOutput>& names, std::size_t index,
                                         const OutputConfig& entry)
{
    // rows and names are indexed together; index must be below rows.size().
    const OutputRow& row = rows[index];
    std::vector<OutputChoice> list;
    // Order here is the card's order: scale, position, mirroring, mode (only with modes),
    // rotation, colour profile (only with profiles). The colour profile, when present, is
    // therefore always last.
    list.push_back(
        {"scale", "scale", "Scale", labels::scale_choices(), std::string(labels::display_scale_label(entry.scale))});
    list.push_back({"position", "position", "Position", labels::position_choices(names, row.connector()),
                    std::string(labels::kAutomaticPosition)});
    list.push_back(
        {"mirror", "mirror", "Mirroring", labels::mirror_choices(names, row.connector()), mirror_text(rows, entry)});
    if (!row.output.modes.empty()) {
        // The staged mode if one is set, else the output's current mode, gives the placeholder.
        list.push_back({"mode", "mode", "Resolution & refresh rate", labels::mode_choices(row.output),
                        entry.mode.value_or(row.output.current_mode).label()});
    }
    list.push_back({"transform", "transform", "Rotation", labels::orientation_choices(),
                    std::string(labels::orientation_label(entry.transform))});
    if (!row.output.color_profiles.empty()) {
        list.push_back({"color_profile", "color-profile", "Colour profile", labels::color_profile_choices(row.output),
                        profile_text(row.output, entry.color_profile)});
    }
    return list;
}

ph::WidgetBox output_toggle(const cat::SectionBindings& bindings, const OutputRow& row, std::string_view field,
                            std::string_view title, bool on)
{
    // The same string is the widget key and its id, so a focused toggle can be found again after a
    // rebuild.
    const std::string key = output_control_id(row.connector(), field);
    // The first argument reads "settings.display.<connector>.<field>", e.g.
    // "settings.display.DP-1.hdr" for the HDR toggle of connector DP-1.
    return ph::setting_row(title, vorn_ui::Toggle(fmt::format("settings.display.{}.{}", row.connector(), field), key)
                                      .with_id(key)
                                      .with_label(std::string(title))
                                      .with_value(on)
                                      .on_action(bindings.required(
                                          cat::display_output_toggle_binding(row.connector(), row.label, field), field))
                                      .boxed());
}

ph::WidgetBox output_dropdown(const cat::SectionBindings& bindings, const OutputRow& row, const OutputChoice& choice)
{
    // Key and id are derived as for the toggles; the binding also receives the choice list along
    // with the connector and label.
    const std::string key = output_control_id(row.connector(), choice.field);
    auto dropdown = vorn_ui::Dropdown(key, choice.choices)
                        .with_key(key)
                        .with_placeholder(choice.placeholder)
                        .with_label(std::string(choice.title))
                        .on_action(bindings.required(cat::display_output_choice_binding(row.connector(), row.label,
                                                                                        choice.action, choice.choices),
                                                     choice.action));
    return ph::setting_row_fixed(choice.title, std::move(dropdown).boxed());
}

ph::WidgetBox output_card(const cat::SectionBindings& bindings, const std::vector<OutputRow>& rows,
                          const std::vector<labels::NamedOutput>& names, std::size_t index, const OutputConfig& entry)
{
    const OutputRow& row = rows[index];
    std::vector<ph::WidgetBox> items;
    // The two toggles come first, then the drop-downs in output_choices order.
    items.push_back(output_toggle(bindings, row, "enabled", "Use this display", entry.enabled));
    items.push_back(output_toggle(bindings, row, "primary", "Primary display", entry.primary));
    const auto choices = output_choices(rows, names, index, entry);
    for (const OutputChoice& choice : choices) {
        // Without modes there is no mode choice, so the fixed text row is inserted just before
        // rotation, where the mode drop-down would sit.
        if (choice.field == "transform" && row.output.modes.empty()) {
            items.push_back(ph::value_row("Resolution & refresh rate", kNoModesText));
        }
        // The colour-profile drop-down is held back here and placed after the HDR and VRR rows.
        if (choice.field != "color_profile") {
            items.push_back(output_dropdown(bindings, row, choice));
        }
    }
    // HDR is a toggle only when supported; otherwise the row is text, carrying output_hdr_text_id
    // so show_values can change its reason in place.
    if (row.output.hdr_supported) {
        items.push_back(output_toggle(bindings, row, "hdr", "HDR", entry.hdr));
    } else {
        items.push_back(ph::value_row("HDR", capability_text(row.output.hdr_reason, row.output.display_reports_hdr),
                                      output_hdr_text_id(row.connector())));
    }
    // VRR follows the same rule as HDR, with its own text id.
    if (row.output.vrr_supported) {
        items.push_back(output_toggle(bindings, row, "vrr", "Variable refresh rate", entry.vrr));
    } else {
        items.push_back(ph::value_row("Variable refresh rate",
                                      capability_text(row.output.vrr_reason, row.output.display_reports_vrr),
                                      output_vrr_text_id(row.connector())));
    }
    if (row.output.color_profiles.empty()) {
        items.push_back(ph::value_row("Colour profile", kNoProfilesText));
    } else {
        // choices.back() is the colour-profile choice, because output_choices appends it last
        // whenever profiles exist.
        items.push_back(output_dropdown(bindings, row, choices.back()));
    }
    return ph::labelled_card(row.label, ph::compact_stack(std::move(items)));
}

ph::WidgetBox transaction_button(const cat::SectionBindings& bindings, std::string_view row_title, std::string_view id,
                                 std::string_view caption, std::string_view key, std::string_view action)
{
    // Arguments go to the Button as (id, caption, key); its action comes from bindings.button.
    auto button =
        vorn_ui::Button(std::string(id), std::string(caption), std::string(key)).on_action(bindings.button(action));
    return ph::setting_row(row_title, std::move(button).boxed());
}

// The card of the transaction; `noted` puts a button's note below it ("Saving…", why its request failed).
ph::WidgetBox transaction_card_view(const cat::SectionBindings& bindings, const TransactionCard& card,
                                    const std::function<ph::WidgetBox(std::string_view, ph::WidgetBox)>& noted)
{
    std::vector<ph::WidgetBox> items;
    // The caption carries a fixed id so show_values can update its text, such as the countdown,
    // without a rebuild.
    items.push_back(ph::caption(card.caption, kTransactionCaptionId));
    // Staged shows Apply; Confirm shows Keep and Revert; Rejected shows Try again only with
    // try_again; Idle and Applying show the caption alone.
    switch (card.kind) {
    case TransactionCard::Kind::Staged:
        // Each button goes through `noted` with its own id, so its note lands below that button.
        items.push_back(noted(kApplyButtonId, transaction_button(bindings, "Test staged layout", kApplyButtonId,
                                                                 "Apply", kApplyKey, "apply")));
        break;
    case TransactionCard::Kind::Confirm:
        items.push_back(noted(kKeepButtonId, transaction_button(bindings, "Everything looks correct", kKeepButtonId,
                                                                "Keep", kKeepKey, "confirm")));
        items.push_back(noted(kRevertButtonId, transaction_button(bindings, "Something is wrong", kRevertButtonId,
                                                                  "Revert now", kRevertKey, "revert")));
        break;
    case TransactionCard::Kind::Rejected:
        if (card.try_again) {
            items.push_back(noted(kApplyButtonId, transaction_button(bindings, "Test the newly edited layout",
                                                                     kApplyButtonId, "Try again", kApplyKey, "apply")));
        }
        break;
    case TransactionCard::Kind::Idle:
    case TransactionCard::Kind::Applying: break;
    }
    return ph::labelled_card(card.title, ph::compact_stack(std::move(items)));
}

}  // namespace

// build_view creates rows with these ids and show_values updates them; both sides must format the
// same string for a connector.
std::string output_state_text_id(std::string_view connector) { return fmt::format("display.text.{}.state", connector); }
std::string output_hdr_text_id(std::string_view connector) { return fmt::format("display.text.{}.hdr", connector); }
std::string output_vrr_text_id(std::string_view connector) { return fmt::format("display.text.{}.vrr", connector); }

// The model lives on the heap, so the defaulted move keeps its address while the pane itself
// moves.
DisplayPane::DisplayPane(DisplayModel model)
    : DevicePane({"displays", "Displays", "Resolution, scale, arrangement, and brightness"}),
      model_(std::make_unique<DisplayModel>(std::move(model)))
{
    // Seeded from the model, so next_wake_deadline and build_view have a card kind before the
    // first sync.
    card_ = model_->card();
}

DisplayPane::~DisplayPane()
{
    // Nothing can be answered without the status cell; model_ is also null in a moved-from pane.
    if (!model_ || !status_attached_) {
        return;
    }
    // The runner would wait for an answer until its deadline; a display change already being tested goes on in
    // the compositor, which restores the previous layout by itself unless it is kept.
    if (const std::string key = model_->unanswered_operation(); !key.empty()) {
        (void)operations::answer_operation(status_, key, std::unexpected(std::string(kPageClosedSentence)));
    }
}

DisplayPane DisplayPane::create() { return DisplayPane(DisplayModel::create(DisplayModel::system_backend())); }

void DisplayPane::share_operation_cells(operations::OperationRequestCell requests,
                                        operations::OperationStatusCell status)
{
    // From here working_document returns own_doc_ and model_reads_control_changes is false, so
    // control changes reach the model as operations through the request cell.
    requests_ = std::move(requests);
    requests_attached_ = true;
    status_ = std::move(status);
    status_attached_ = true;
}

page_doc::Document& DisplayPane::working_document(page_doc::Document& toolkit)
{
    return requests_attached_ ? own_doc_ : toolkit;
}

void DisplayPane::sync_model(page_doc::Document& toolkit_doc, vorn_ui::SyncContext& ctx)
{
    page_doc::Document& doc = working_document(toolkit_doc);
    DisplayModel::SyncInput input{.attached = status_attached_};
    const operations::OperationStatus status = status_.get();
    // Only a running DisplayOperation's key is passed, so the model knows which operation the page
    // is carrying.
    if (status_attached_ && status.is_running_kind(actions::DisplayOperation::kind)) {
        input.running_key = status.key;
    }
    if (requests_attached_) {
        // The request is taken out of the cell, so each one reaches the model once.
        input.taken = operations::take_operation_request<actions::DisplayOperation>(requests_);
    }
    for (const Outcome& outcome : model_->sync(doc, input)) {
        // The page says what failed, whoever asked: below the button it came from, else in its notice; a later
        // outcome clears it.
        notice_.reset();
        control_failure_.reset();
        // A failure tied to a control goes below it; any other failure goes to the notice; a
        // success leaves both cleared.
        if (outcome.failed && !outcome.control.empty()) {
            control_failure_ = page_workers::NotSaved{.key = outcome.control, .sentence = outcome.sentence};
        } else if (outcome.failed) {
            notice_ = outcome.sentence;
        }
        // Only outcomes that carry an operation key are answered: the sentence as success, or as
        // the error when failed.
        if (!outcome.key.empty()) {
            (void)operations::answer_operation(
                status_, outcome.key,
                outcome.failed ? std::expected<std::string, std::string>(std::unexpected(outcome.sentence))
                               : std::expected<std::string, std::string>(outcome.sentence));
        }
    }
    // take_view_dirty is consumed, so one model change asks for one redraw.
    if (model_->take_view_dirty()) {
        ctx.changed = true;
    }
    // Updates the "Saving…" and failure notes below the transaction buttons; true when a note
    // changed.
    if (note_saves(model_->transaction_saving(), control_failure_, ctx.now)) {
        ctx.changed = true;
    }
    // Refreshed after the outcomes, so the card reflects them.
    card_ = model_->card();
}

std::optional<vorn_ui::Instant> DisplayPane::next_wake_deadline() const
{
    // Answers from the workers and the compositor are looked for, not announced: while one is awaited the page wakes
    // to read it, and while a confirmation counts down to show the seconds left. A change of the display snapshot
    // wakes the page by itself when the model watches the file; else the page looks at it every second.
    const bool waiting =
        model_->probe_pending() || model_->brightness_in_flight() || card_.kind == TransactionCard::Kind::Applying;
    const bool counting = card_.kind == TransactionCard::Kind::Confirm;
    const auto children = PreferencePane::next_wake_deadline();
    // With nothing to poll, only the children's deadline stands.
    if (!waiting && !counting && !model_->looks_at_snapshot_on_a_timer()) {
        return children;
    }
    // The shortest need wins: 100 ms while waiting, 250 ms while counting down, else 1000 ms for
    // the snapshot. Waiting during Confirm gives 100 ms; the result is the earlier of this and the
    // children's deadline.
    const auto own = std::chrono::steady_clock::now() + (waiting ? 100ms : counting ? 250ms : 1000ms);
    return children ? std::min(*children, own) : own;
}

std::string DisplayPane::structure_key() const
{
    const auto& rows = model_->rows();
    // Holds only what adds or removes rows or cards: sensor presence, whether a brightness value
    // exists, the probe, whether a notice exists (not its text), and the card's kind and
    // try_again. Changing texts go through show_values.
    std::string key = fmt::format("sensor {}|brightness {} {}|notice {}|card {} {}", model_->ambient_light_sensor(),
                                  model_->brightness().has_value(), model_->probe_pending(), notice_.has_value(),
                                  static_cast<int>(card_.kind), card_.try_again);
    const auto names = labelled_rows(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const OutputDescriptor& output = rows[i].output;
        // Per output: connector, label, and HDR/VRR support, which switches between a toggle and a
        // text row.
        key += fmt::format("|[{} {}] hdr {} vrr {}", rows[i].connector(), rows[i].label, output.hdr_supported,
                           output.vrr_supported);
        // Each choice list joined with "/"; a choice appearing or going changes the key.
        // Placeholders are not part of it.
        for (const OutputChoice& choice : output_choices(rows, names, i, model_->shown_entry(i))) {
            key += fmt::format(" {}:{}", choice.field, fmt::join(choice.choices, "/"));
        }
    }
    return key;
}

std::unique_ptr<vorn_ui::Widget> DisplayPane::build_view()
{
    // Bindings are rebuilt on every build, with the required ids from section_bindings.
    const cat::SectionBindings bindings = section_bindings();
    const auto& rows = model_->rows();
    const auto names = labelled_rows(rows);
    std::vector<ph::WidgetBox> cards;

    // The notice comes first, above every card.
    if (notice_) {
        cards.push_back(ph::caption(*notice_, kNoticeId));
    }

    std::vector<ph::WidgetBox> outputs;
    // One extra slot for the closing caption.
    outputs.reserve(rows.size() + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        outputs.push_back(ph::value_row(rows[i].label, state_text(model_->shown_entry(i)),
                                        output_state_text_id(rows[i].connector())));
    }
    outputs.push_back(ph::caption(rows.empty() ? kNoDisplaysCaption : kConnectCaption));
    cards.push_back(ph::labelled_card("Displays", ph::compact_stack(std::move(outputs))));

    std::vector<ph::WidgetBox> brightness;
    // The panel's level as read; "—" while it is being read, and no row at all when there is none to read.
    if (model_->brightness()) {
        brightness.push_back(noted(
            kBrightnessKey,
            ph::setting_row("Brightness", vorn_ui::Slider("settings.display.brightness", std::string(kBrightnessKey))
                                              .with_id(std::string(kBrightnessKey))
                                              .with_label("Brightness")
                                              .on_action(bindings.slider("brightness"))
                                              .boxed())));
    } else if (model_->probe_pending()) {
        brightness.push_back(ph::value_row("Brightness", kUnknownValue));
    }
    // The toggle is offered only when the model reports a sensor.
    if (model_->ambient_light_sensor()) {
        brightness.push_back(
            noted(kAutoBrightnessKey,
                  ph::setting_row("Automatic brightness",
                                  vorn_ui::Toggle("settings.display.auto_brightness", std::string(kAutoBrightnessKey))
                                      .with_id(std::string(kAutoBrightnessKey))
                                      .with_label("Automatic brightness")
                                      .on_action(bindings.toggle("auto_brightness"))
                                      .boxed())));
    } else {
        brightness.push_back(ph::value_row("Automatic brightness", kNoSensorText));
    }
    brightness.push_back(noted(
        kNightLightKey,
        ph::setting_row("Night light", vorn_ui::Toggle("settings.display.night_light", std::string(kNightLightKey))
                                           .with_id(std::string(kNightLightKey))
                                           .with_label("Night light")
                                           .on_action(bindings.toggle("night_light"))
                                           .boxed())));
    brightness.push_back(noted(
        kWarmthKey,
        ph::setting_row_fixed("Night light warmth", vorn_ui::Dropdown(std::string(kWarmthKey), labels::warmth_choices())
                                                        .with_key(std::string(kWarmthKey))
                                                        .with_placeholder(std::string(labels::night_light_warmth_label(
                                                            model_->loaded_prefs().night_light_temperature)))
                                                        .with_label("Night light warmth")
                                                        .on_action(bindings.choice("night_light_temperature"))
                                                        .boxed())));
    brightness.push_back(ph::caption(kBrightnessCaption));
    cards.push_back(ph::labelled_card("Brightness", ph::compact_stack(std::move(brightness))));

    // Output cards follow the brightness card in row order, each with its row's shown entry.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        cards.push_back(output_card(bindings, rows, names, i, model_->shown_entry(i)));
    }
    cards.push_back(transaction_card_view(
        bindings, card_, [this](std::string_view id, ph::WidgetBox row) { return noted(id, std::move(row)); }));
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

bool DisplayPane::show_values()
{
    // Each show_text reports whether its text differed; the results are OR-ed so one change is
    // enough to report a change.
    bool changed = false;
    const auto& rows = model_->rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const OutputDescriptor& output = rows[i].output;
        changed |= show_text(output_state_text_id(rows[i].connector()), state_text(model_->shown_entry(i)));
        changed |= show_text(output_hdr_text_id(rows[i].connector()),
                             capability_text(output.hdr_reason, output.display_reports_hdr));
        changed |= show_text(output_vrr_text_id(rows[i].connector()),
                             capability_text(output.vrr_reason, output.display_reports_vrr));
    }
    changed |= show_text(kTransactionCaptionId, card_.caption);
    if (notice_) {
        // Only the notice's text is updated here; its appearing or going changes structure_key
        // instead.
        changed |= show_text(kNoticeId, *notice_);
    }
    return changed;
}

std::unique_ptr<vorn_ui::Widget> boxed_display_pane(const operations::OperationRequestCell& requests,
                                                    const operations::OperationStatusCell& status,
                                                    std::shared_ptr<system_ops::Dispatcher> dispatcher, bool sample)
{
    // The backend uses the given dispatcher; with `sample` the model is the fixture at 0.62
    // brightness, else the live model.
    DisplayModel::Backend backend = DisplayModel::system_backend(std::move(dispatcher));
    DisplayPane page = DisplayPane(sample ? DisplayModel::fixture(std::move(backend), 0.62F)
                                          : DisplayModel::create(std::move(backend)));
    auto pane = std::make_unique<DisplayPane>(std::move(page));
    // The cells are shared after boxing, so the pane works on its own document from its first
    // sync.
    pane->share_operation_cells(requests, status);
    return pane;
}

}  // namespace settings::panes::display
