/*
 * Builds the Accessibility page from the accessibility setting table and keeps it in step with its
 * model. build_view reads the model's values and the section's bindings, then groups rows into
 * five labelled cards. Each row looks up its table entry and becomes a Toggle or a Dropdown bound
 * to that entry's action. The on-screen keyboard and screen-reader rows appear only when the
 * bindings have their actions; otherwise a plain value row explains why. sync lets the model take
 * the document, updates the save notes, then refreshes the view.
 */
#include "panes/accessibility/accessibility_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "actions/contract.hpp"
#include "setting_tables/labels.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>

namespace settings::panes::accessibility {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
namespace table = setting_tables::accessibility;

namespace {

// A row of the setting table as its control, bound to the row's action of the one built section. The control's
// id and document key are the row's key, its accessible name the row's title.
ph::WidgetBox control(const table::Setting& row, const cat::SectionBindings& bindings, const AccessibilityValues& v)
{
    // The one string serves as the widget key, the id and the document key, so the control reads
    // and writes the row's own setting.
    const std::string key(row.key);
    if (row.kind == table::Kind::Switch) {
        auto toggle = vorn_ui::Toggle(key, key).with_id(key).with_label(std::string(row.title));
        return std::move(toggle).on_action(bindings.toggle(row.action)).boxed();
    }
    // The placeholder is the label of the value now in force, so a closed dropdown reads like
    // "Text size = Default".
    auto dropdown = vorn_ui::Dropdown(key, {row.choices.choices.begin(), row.choices.choices.end()})
                        .with_key(key)
                        .with_placeholder(std::string(table::label_of(row, v)))
                        .with_label(std::string(row.title));
    return std::move(dropdown).on_action(bindings.choice(row.action)).boxed();
}

ph::WidgetBox setting_row(std::string_view key, const cat::SectionBindings& bindings, const AccessibilityValues& v)
{
    const table::Setting* row = table::find(key);
    // Each key passed in must be in the table; an unknown key goes to actions::unreachable instead
    // of building a row.
    if (row == nullptr) {
        actions::unreachable(fmt::format("no accessibility setting {}", key));
    }
    // Switches carry the row's description under the title; choices get a fixed row with the title
    // alone.
    if (row->kind == table::Kind::Switch) {
        return ph::setting_row_described(row->title, row->description, control(*row, bindings, v));
    }
    return ph::setting_row_fixed(row->title, control(*row, bindings, v));
}

}  // namespace

AccessibilityPane::AccessibilityPane(AccessibilityModel model)
    : PreferencePane({"accessibility", "Accessibility", "Change accessibility preferences"}), model_(std::move(model))
{}

// Builds its model with AccessibilityModel::load().
AccessibilityPane::AccessibilityPane() : AccessibilityPane(AccessibilityModel::load()) {}

void AccessibilityPane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    // These are two separate ifs, so note_saves runs on every sync even when the model already
    // reported a change.
    if (model_.sync(doc)) {
        ctx.changed = true;
    }
    if (note_saves(model_.saving(), model_.not_saved(), ctx.now, model_.waiting())) {
        ctx.changed = true;
    }
    // Runs last, so the view sees both the model's new values and the save notes.
    refresh_view(doc, ctx);
}

// Every control follows its document key; only the note beside a control comes and goes (the base adds it).
std::string AccessibilityPane::structure_key() const { return {}; }

std::unique_ptr<vorn_ui::Widget> AccessibilityPane::build_view()
{
    const AccessibilityValues& v = model_.values();
    // One section for every control of the view. What it publishes decides which rows there are, so that every
    // control has its action.
    const cat::SectionBindings bindings = cat::accessibility_bindings();
    // These flags decide the keyboard row and the screen-reader group below.
    const bool on_screen_keyboard = bindings.has(table::find("a11y.on_screen_keyboard")->action);
    const bool speech_engine = bindings.has(table::find("a11y.screen_reader")->action);
    // Each settings row goes through noted, which pairs the control with its note under the same
    // key.
    const auto row = [&](std::string_view key) { return noted(key, setting_row(key, bindings, v)); };

    std::vector<ph::WidgetBox> vision;
    for (const std::string_view key :
         {"a11y.high_contrast", "a11y.reduce_motion", "a11y.text_size", "a11y.color_filter", "a11y.magnifier"}) {
        vision.push_back(row(key));
    }

    std::vector<ph::WidgetBox> pointer;
    for (const std::string_view key :
         {"a11y.large_cursor", "a11y.cursor_size", "a11y.cursor_crosshair", "a11y.thick_text_caret"}) {
        pointer.push_back(row(key));
    }

    std::vector<ph::WidgetBox> typing;
    if (on_screen_keyboard) {
        typing.push_back(row("a11y.on_screen_keyboard"));
    } else {
        // Without the keyboard's action, a read-only row shows osk_missing_text instead of a
        // switch.
        typing.push_back(ph::value_row("On-screen keyboard", osk_missing_text));
    }
    for (const std::string_view key :
         {"a11y.sticky_keys", "a11y.slow_keys", "a11y.switch_control", "a11y.switch_keys", "a11y.switch_scan"}) {
        typing.push_back(row(key));
    }

    std::vector<ph::WidgetBox> assistive;
    // Rate and voice are shown only together with the screen-reader switch; without it, one
    // explanatory row replaces all three.
    if (speech_engine) {
        assistive.push_back(row("a11y.screen_reader"));
        assistive.push_back(ph::value_row(
            "Speech engine", std::string(setting_tables::detect_screen_reader_engine().value_or("Installed"))));
        assistive.push_back(row("a11y.reader_rate"));
        assistive.push_back(row("a11y.reader_voice"));
    } else {
        assistive.push_back(ph::value_row("Screen reader", reader_missing_text));
    }
    assistive.push_back(row("a11y.visual_alerts"));
    assistive.push_back(ph::value_row("Application focus highlight", "Not yet available for non-Vorn applications"));
    assistive.push_back(
        ph::value_row("Live captions", "Unavailable \u2014 no local speech-to-text engine is installed"));

    std::vector<ph::WidgetBox> cards;
    cards.push_back(ph::labelled_card("Vision", ph::compact_stack(std::move(vision))));
    cards.push_back(ph::labelled_card("Pointer", ph::compact_stack(std::move(pointer))));
    cards.push_back(ph::labelled_card("Typing", ph::compact_stack(std::move(typing))));
    cards.push_back(ph::labelled_card("More assistive technology", ph::compact_stack(std::move(assistive))));
    cards.push_back(ph::labelled_card("Shared with your apps", ph::caption(shared_caption)));
    // The cards stack in a fixed order: Vision, Pointer, Typing, More assistive technology, then
    // the shared-settings caption.
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

// Returns a pane built by the default constructor, which loads its own model.
std::unique_ptr<vorn_ui::Widget> boxed_accessibility_pane() { return std::make_unique<AccessibilityPane>(); }

}  // namespace settings::panes::accessibility
