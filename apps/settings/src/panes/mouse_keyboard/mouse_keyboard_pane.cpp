#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/contract.hpp"
#include "page_helpers/layout.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <utility>

namespace settings::panes::mouse_keyboard {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
namespace table = setting_tables::mouse_keyboard;

namespace {

constexpr std::string_view key_repeat_text_id = "input.key_repeat.text";

// A row of the setting table as its control, bound to the row's action of the one built section. The control's id
// is the row's id, its accessible name the row's title.
//
// The page's own switches (spell checking, auto-correction) write their document key and the page saves it. The
// section publishes their actions for automation as a parameterless "Turn on ..."/"Turn off ..." whose value is
// fixed when the section is built, so a switch bound to one would send the opposite of what the user chose
// whenever the stored value differs from that; the action must still be there.
ph::WidgetBox control(const table::Setting& row, const cat::SectionBindings& bindings, const prefs::InputPrefs& input)
{
    const std::string id(row.id);
    switch (row.kind) {
    case table::Kind::Switch:
        return vorn_ui::Toggle("settings." + id, "")
            .with_id(id)
            .with_label(std::string(row.title))
            .with_value(row.flag(input))
            .on_action(bindings.toggle(row.action))
            .boxed();
    case table::Kind::PageSwitch:
        bindings.require(row.action);
        return vorn_ui::Toggle("settings." + id, id).with_id(id).with_label(std::string(row.title)).boxed();
    case table::Kind::Level:
        return vorn_ui::Slider("settings." + id, "")
            .with_id(id)
            .with_label(std::string(row.title))
            .with_value(row.level(input))
            .on_action(bindings.slider(row.action))
            .boxed();
    case table::Kind::Choice: {
        const std::string_view shown = row.label(input);
        return vorn_ui::Dropdown(id, {row.choices.choices.begin(), row.choices.choices.end()})
            .with_label(std::string(row.title))
            .with_placeholder(std::string(shown))
            .with_selected(std::string(shown))
            .on_action(bindings.named_choice(row.action))
            .boxed();
    }
    }
    actions::unreachable("a mouse and keyboard setting of no kind");
}

// The row of the table with this id, in its setting row: a switch with its description, the key repeat with the
// sentence of its rate and delay, any other control at its fixed width.
ph::WidgetBox setting_row(std::string_view id, const cat::SectionBindings& bindings, const prefs::InputPrefs& input)
{
    const table::Setting* row = table::find(id);
    if (row == nullptr) {
        actions::unreachable(fmt::format("no mouse and keyboard setting {}", id));
    }
    if (row->kind == table::Kind::Switch || row->kind == table::Kind::PageSwitch) {
        return ph::setting_row_described(row->title, row->description, control(*row, bindings, input));
    }
    if (row->id == "input.key_repeat") {
        return ph::setting_row_described_fixed(row->title, key_repeat_text(input), key_repeat_text_id,
                                               control(*row, bindings, input));
    }
    return ph::setting_row_fixed(row->title, control(*row, bindings, input));
}

// A drop-down of the input sources, whose choices come from the machine's keyboard layouts.
ph::WidgetBox source_dropdown(const cat::SectionBindings& bindings, std::string_view id, std::string_view action,
                              std::string_view title, std::vector<std::string> choices, std::string_view shown,
                              std::string_view placeholder)
{
    auto control = vorn_ui::Dropdown(std::string(id), std::move(choices))
                       .with_label(std::string(title))
                       .with_placeholder(std::string(placeholder))
                       .on_action(bindings.named_choice(action));
    if (!shown.empty()) {
        control = std::move(control).with_selected(std::string(shown));
    }
    return std::move(control).boxed();
}

// `spoken` is the name assistive tools give the button (empty: its caption); the source's label is its
// description, so that the buttons of different rows can be told apart.
ph::WidgetBox source_button(const cat::SectionBindings& bindings, const SourceRow& row, std::string_view suffix,
                            std::string_view caption, std::string_view spoken, std::string_view action, bool allowed)
{
    auto button = vorn_ui::Button(fmt::format("input.source.{}.{}", row.index, suffix), std::string(caption))
                      .with_accessible_label(std::string(spoken))
                      .with_accessible_description(row.label);
    if (!allowed) {
        return std::move(button).with_enabled(false).boxed();
    }
    return std::move(button)
        .on_action(bindings.child_button(std::string(table::source_resource_prefix) + row.id, action))
        .boxed();
}

ph::WidgetBox source_row(const cat::SectionBindings& bindings, const SourceRow& row)
{
    vorn_ui::Row line = vorn_ui::Row().with_spacing(8.0f);
    line.push(vorn_ui::Text(row.label).with_size(13.0f));
    if (row.active) {
        line.push(vorn_ui::Text("Active").with_size(12.0f).caption());
    }
    line.push(vorn_ui::Spacer::flexible());
    line.push(source_button(bindings, row, "up", "\u2191", "Move input source up", "move-up", row.can_move_up));
    line.push(source_button(bindings, row, "down", "\u2193", "Move input source down", "move-down", row.can_move_down));
    line.push(source_button(bindings, row, "remove", "Remove", "", "remove", row.can_remove));
    return std::make_unique<vorn_ui::Row>(std::move(line));
}

}  // namespace

MouseKeyboardPane::MouseKeyboardPane(MouseKeyboardModel model)
    : PreferencePane({"input", "Mouse & keyboard", "Change input preferences"}), model_(std::move(model))
{}

MouseKeyboardPane::MouseKeyboardPane() : MouseKeyboardPane(MouseKeyboardModel::load()) {}

void MouseKeyboardPane::share_operation_status(operations::OperationStatusCell cell)
{
    status_seen_ = cell.version();
    operation_status_ = std::move(cell);
}

void MouseKeyboardPane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    // The runner publishes Running and then the outcome of every input and keyboard-source operation it applies;
    // a poll may already have put the cell back to Idle, so any publication since the last look counts.
    if (const std::uint64_t version = operation_status_.version(); version != status_seen_) {
        status_seen_ = version;
        (void)model_.reload_input();
        input_unshown_ = true;
    }
    if (model_.sync(doc)) {
        ctx.changed = true;
    }
    if (note_saves(model_.saving(), model_.not_saved(), ctx.now, model_.waiting())) {
        ctx.changed = true;
    }
    refresh_view(doc, ctx);
}

// The input sources are rows of their own (with buttons that come and go); the note beside a switch comes and goes
// (the base adds it). Every other value changes in place.
std::string MouseKeyboardPane::structure_key() const
{
    std::string key;
    for (const SourceRow& row : model_.source_rows()) {
        key += fmt::format("{}|{}|{}{}{}{}\x1F", row.id, row.label, row.active, row.can_move_up, row.can_move_down,
                           row.can_remove);
    }
    return fmt::format("{}|{}", key, model_.addable_source_labels().empty());
}

bool MouseKeyboardPane::show_values()
{
    bool changed = false;
    if (!std::exchange(input_unshown_, false)) {
        return changed;
    }
    const prefs::InputPrefs& input = model_.input();
    changed |= show_choices(table::active_source_id, model_.active_source_labels());
    changed |= show_choice(table::active_source_id, model_.layout_label(input.keyboard_layout));
    changed |= show_choices(table::add_source_id, model_.addable_source_labels());
    changed |= show_choice(table::add_source_id, "");
    changed |= show_text(key_repeat_text_id, key_repeat_text(input));
    for (const table::Setting& row : table::settings()) {
        switch (row.kind) {
        case table::Kind::Switch: changed |= show_toggle(row.id, row.flag(input)); break;
        case table::Kind::Level: changed |= show_slider(row.id, row.level(input)); break;
        case table::Kind::Choice: changed |= show_choice(row.id, row.label(input)); break;
        case table::Kind::PageSwitch: break;  // follows its document key
        }
    }
    return changed;
}

std::unique_ptr<vorn_ui::Widget> MouseKeyboardPane::build_view()
{
    const prefs::InputPrefs& input = model_.input();
    const std::string active_label = model_.layout_label(input.keyboard_layout);
    // One section for every control of the view.
    const cat::SectionBindings bindings = cat::mouse_keyboard_bindings();
    const auto rows = [&](std::initializer_list<std::string_view> ids) {
        std::vector<ph::WidgetBox> built;
        for (const std::string_view id : ids) {
            built.push_back(noted(id, setting_row(id, bindings, input)));
        }
        return built;
    };

    std::vector<ph::WidgetBox> keyboard;
    keyboard.push_back(noted(
        table::active_source_id,
        ph::setting_row_fixed(
            table::active_source_title,
            source_dropdown(bindings, table::active_source_id, table::active_source_action, table::active_source_title,
                            model_.active_source_labels(), active_label, active_label))));
    keyboard.push_back(noted("input.key_repeat", setting_row("input.key_repeat", bindings, input)));
    keyboard.push_back(ph::caption(keyboard_caption));
    keyboard.push_back(noted("input.compose_key", setting_row("input.compose_key", bindings, input)));

    std::vector<ph::WidgetBox> spelling;
    for (const std::string_view id : {check_spelling_key, auto_correct_key}) {
        spelling.push_back(noted(id, setting_row(id, bindings, input)));
    }
    spelling.push_back(ph::caption(auto_correct_caption));

    std::vector<ph::WidgetBox> sources;
    for (const SourceRow& row : model_.source_rows()) {
        sources.push_back(noted(row.id, source_row(bindings, row)));
    }
    if (auto addable = model_.addable_source_labels(); !addable.empty()) {
        sources.push_back(
            ph::setting_row_fixed(table::add_source_title,
                                  source_dropdown(bindings, table::add_source_id, table::add_source_action,
                                                  table::add_source_title, std::move(addable), "", "Choose a source")));
    } else {
        sources.push_back(ph::caption(source_limit_caption));
    }

    std::vector<ph::WidgetBox> pointer =
        rows({"input.touchpad_pointer_speed", "input.mouse_pointer_speed", "input.touchpad_natural_scroll",
              "input.mouse_natural_scroll", "input.tap_click", "input.tap_drag", "input.disable_while_typing",
              "input.touchpad_gestures"});
    std::vector<ph::WidgetBox> buttons = rows({"input.left_handed", "input.middle_emulation", "input.accel_profile"});

    std::vector<ph::WidgetBox> cards;
    cards.push_back(ph::labelled_card("Keyboard", ph::compact_stack(std::move(keyboard))));
    cards.push_back(ph::labelled_card("Spell checker", ph::compact_stack(std::move(spelling))));
    cards.push_back(ph::labelled_card("Input sources", ph::compact_stack(std::move(sources))));
    cards.push_back(ph::labelled_card("Pointer", ph::compact_stack(std::move(pointer))));
    cards.push_back(ph::labelled_card("Buttons & acceleration", ph::compact_stack(std::move(buttons))));
    cards.push_back(ph::labelled_card("Pen & tablet", ph::caption(pen_caption)));
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

std::unique_ptr<vorn_ui::Widget> boxed_mouse_keyboard_pane(const operations::OperationStatusCell& operation_status)
{
    auto pane = std::make_unique<MouseKeyboardPane>();
    pane->share_operation_status(operation_status);
    return pane;
}

}  // namespace settings::panes::mouse_keyboard
