#include "panes/preference_pane/pane_base.hpp"

#include "page_helpers/pane_search.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/pressable.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace settings::panes::preference_pane {

std::optional<std::string_view> control_id(const vorn_ui::Widget& widget)
{
    if (const auto* button = dynamic_cast<const vorn_ui::Button*>(&widget)) {
        return std::string_view(button->id());
    }
    if (widget.is_focusable() || dynamic_cast<const vorn_ui::Text*>(&widget) != nullptr) {
        return widget.label();
    }
    return std::nullopt;
}

namespace {

template <class Visit>
void each_widget(vorn_ui::Widget& widget, Visit&& visit)
{
    visit(widget);
    for (vorn_ui::Widget* child : widget.children_mut()) {
        each_widget(*child, visit);
    }
}

// What of the user's place survives a new build: the focused control (and whether the pointer holds it pressed, so
// that its release is still a click) and an open drop-down list with the row it highlights (a keyboard user who moved
// to a row and presses Enter after the rebuild chooses that row); when the focus is in a row of a list that builds
// only the rows in view, the list's id and the row's, since the new view builds that row only when asked.
struct OpenList {
    std::string id;
    vorn_ui::Dropdown::ListPlace place;
};
struct Place {
    std::optional<std::string> focused;
    bool pressed = false;
    std::optional<OpenList> open_list;
    std::optional<std::pair<std::string, std::string>> list_row;
};

bool held_pressed(const vorn_ui::Widget& widget)
{
    const auto* pressable = dynamic_cast<const vorn_ui::widget::Pressable*>(&widget);
    return pressable != nullptr && pressable->is_pressed();
}

// The control of the new build in the old one's place: it takes the focus, and the press the old one held.
void take_place(vorn_ui::Widget& control, const Place& place)
{
    control.set_focus(true);
    if (auto* pressable = dynamic_cast<vorn_ui::widget::Pressable*>(&control); pressable != nullptr && place.pressed) {
        pressable->hold_press();
    }
}

bool focus_within(vorn_ui::Widget& widget)
{
    bool found = false;
    each_widget(widget, [&](vorn_ui::Widget& inner) { found = found || inner.is_focused(); });
    return found;
}

Place place_in(vorn_ui::Widget& view)
{
    Place place;
    each_widget(view, [&](vorn_ui::Widget& widget) {
        if (auto* list = dynamic_cast<vorn_ui::LazyList*>(&widget);
            list != nullptr && !place.list_row && list->focused_id() && focus_within(*list)) {
            place.list_row.emplace(list->id(), *list->focused_id());
        }
        const auto id = control_id(widget);
        if (!id) {
            return;
        }
        if (widget.is_focused() && !place.focused) {
            place.focused = std::string(*id);
            place.pressed = held_pressed(widget);
        }
        if (const auto* list = dynamic_cast<const vorn_ui::Dropdown*>(&widget); list != nullptr) {
            if (auto open = list->list_place()) {
                place.open_list = OpenList{.id = std::string(*id), .place = std::move(*open)};
            }
        }
    });
    return place;
}

// Gives the focus back inside the row of a list, as `place` saw it (the row itself when its control is gone).
void focus_list_row(vorn_ui::Widget& view, const Place& place)
{
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): called only for a place inside a list row
    const auto& [list_id, row_id] = *place.list_row;
    each_widget(view, [&](vorn_ui::Widget& widget) {
        auto* list = dynamic_cast<vorn_ui::LazyList*>(&widget);
        if (list == nullptr || list->id() != list_id) {
            return;
        }
        list->focus_row(row_id, [&](vorn_ui::Widget& row) {
            vorn_ui::Widget* found = nullptr;
            each_widget(row, [&](vorn_ui::Widget& inner) {
                if (found == nullptr && place.focused && control_id(inner) == std::string_view(*place.focused)) {
                    found = &inner;
                }
            });
            if (found != nullptr) {
                take_place(*found, place);
            }
            return found;
        });
    });
}

}  // namespace

std::vector<const vorn_ui::Widget*> PreferencePane::children() const
{
    if (!content_) {
        return {};
    }
    return {content_.get()};
}

std::vector<vorn_ui::Widget*> PreferencePane::children_mut()
{
    if (!content_) {
        return {};
    }
    return {content_.get()};
}

vorn_ui::NodeId PreferencePane::build_layout(flex_layout::Tree& tree, const vorn_ui::StyleContext& style,
                                             vorn_ui::NodeWidgetMap& widgets)
{
    if (!content_) {
        build();
        built_key_ = view_key();
    }
    std::vector<vorn_ui::NodeId> nodes;
    content_node_ = content_->build_layout(tree, style, widgets);
    nodes.push_back(content_node_);
    flex_layout::Style own;
    own.direction = flex_layout::FlexDirection::Column;
    own.align_items = flex_layout::Align::Stretch;
    const vorn_ui::NodeId node = tree.new_with_children(own, nodes);
    widgets.insert(node, *this);
    return node;
}

void PreferencePane::apply_layout(const flex_layout::Tree& tree, vorn_ui::NodeId node, double parent_x, double parent_y)
{
    rect_ = vorn_ui::rect_from_layout(tree, node, parent_x, parent_y);
    if (content_ && content_node_.valid()) {
        content_->apply_layout(tree, content_node_, rect_.x0, rect_.y0);
    }
}

void PreferencePane::draw(vorn_ui::DrawContext& ctx) const
{
    if (content_) {
        content_->draw_with_presence(ctx);
    }
}

void PreferencePane::handle_event(const vorn_ui::Event& event, vorn_ui::DispatchContext& ctx)
{
    if (!content_ || !content_node_.valid()) {
        return;
    }
    const vorn_ui::NodeId own = ctx.node;
    const bool handled_before = ctx.handled;
    ctx.node = content_node_;
    content_->handle_event(event, ctx);
    ctx.node = own;
    if (ctx.handled && !handled_before) {
        input_ = true;
    }
}

std::optional<vorn_actions::ActionContext> PreferencePane::pane_descriptor()
{
    const bool changed = std::exchange(input_, false) || (content_ && content_->needs_commit());
    return page_helpers::preference_pane_search_descriptor(changed, descriptor_.id, descriptor_.title,
                                                           descriptor_.description);
}

bool PreferencePane::take_structure_dirty()
{
    const bool own = std::exchange(structure_dirty_, false);
    const bool children_dirty = vorn_ui::Widget::take_structure_dirty();
    return own || children_dirty;
}

void PreferencePane::index_controls()
{
    controls_.clear();
    each_widget(*content_, [&](vorn_ui::Widget& widget) {
        if (const auto id = control_id(widget)) {
            controls_.try_emplace(std::string(*id), &widget);
        }
    });
}

std::optional<std::string> joined_notice(std::optional<std::string> first, std::optional<std::string> second)
{
    if (!first || !second) {
        return first ? std::move(first) : std::move(second);
    }
    return *first + " " + *second;
}

void PreferencePane::build()
{
    placed_notes_.clear();
    std::unique_ptr<vorn_ui::Widget> view = build_view();
    std::vector<page_helpers::WidgetBox> top;
    if (const std::optional<std::string> notice = service_notice()) {
        top.push_back(page_helpers::service_notice(*notice));
    }
    // A note of a control the page did not put beside it is said at the page's top, with the control's name.
    for (const auto& [id, note] : change_notes_) {
        if (placed_notes_.contains(id)) {
            continue;
        }
        vorn_ui::Widget* control = find_control_widget(*view, id);
        if (control == nullptr) {
            continue;
        }
        const std::optional<vorn_ui::AccessNode> access = control->accessibility();
        const std::string name = access && access->label ? *access->label : id;
        top.push_back(page_helpers::control_notice(name + ": " + note.text, id + ".note", note.kind,
                                                   page_helpers::control_access_ids(*control)));
    }
    if (top.empty()) {
        content_ = std::move(view);
    } else {
        top.push_back(std::move(view));
        content_ = page_helpers::section_stack(std::move(top)).boxed();
    }
    content_node_ = {};
    ++builds_;
    index_controls();
}

bool PreferencePane::note_saves(std::optional<std::string> saving,
                                const std::optional<page_workers::NotSaved>& not_saved, vorn_ui::Instant now,
                                std::optional<std::string> waiting)
{
    if (saving != saving_key_) {
        saving_key_ = std::move(saving);
        saving_since_ = now;
    }
    // The note beside a control whose change waits behind the save is one of the change notes (refresh_view()).
    bool waiting_changed = false;
    if (waiting != waiting_save_key_) {
        waiting_save_key_ = std::move(waiting);
        waiting_save_since_ = now;
        waiting_changed = true;
    }
    std::optional<ControlNote> note;
    if (not_saved) {
        note =
            ControlNote{.key = not_saved->key, .text = not_saved->sentence, .kind = page_helpers::NoticeKind::Failure};
    } else if (saving_key_ && now - saving_since_ >= saving_note_delay) {
        note = ControlNote{.key = *saving_key_, .text = std::string(saving_note_text)};
    }
    if (note == note_) {
        return waiting_changed;
    }
    note_ = std::move(note);
    return true;
}

namespace {

// The action a control is bound to, if any, and what a switch, slider or drop-down shows (defined below).
std::optional<vorn_actions::ActionAddress> bound_address(const vorn_ui::Widget& widget);
std::optional<std::variant<bool, double, std::string>> shown_value_of(const vorn_ui::Widget& widget);

// Whether the control with this id is `widget` or below it.
bool holds_control(vorn_ui::Widget& widget, std::string_view id)
{
    if (control_id(widget) == id) {
        return true;
    }
    return std::ranges::any_of(widget.children_mut(),
                               [&](vorn_ui::Widget* child) { return holds_control(*child, id); });
}

}  // namespace

page_helpers::WidgetBox PreferencePane::noted(std::string_view key, page_helpers::WidgetBox row) const
{
    if (note_ && note_->key == key) {
        return page_helpers::with_notice(std::move(row), note_->text, note_->key + ".note", note_->kind);
    }
    // The notes of the held, running or unmade changes of the controls this row holds.
    for (const auto& [id, note] : change_notes_) {
        if (id == key || holds_control(*row, id)) {
            row = page_helpers::with_notice(std::move(row), note.text, id + ".note", note.kind);
            placed_notes_.insert(id);
        }
    }
    return row;
}

page_helpers::WidgetBox PreferencePane::change_notice(std::string_view id) const
{
    const auto found = change_notes_.find(std::string(id));
    if (found == change_notes_.end()) {
        return nullptr;
    }
    placed_notes_.insert(found->first);
    return page_helpers::control_notice(found->second.text, found->first + ".note", found->second.kind);
}

std::optional<vorn_ui::Instant> PreferencePane::next_wake_deadline() const
{
    std::optional<vorn_ui::Instant> deadline = vorn_ui::Widget::next_wake_deadline();
    const auto at = [&](vorn_ui::Instant due) {
        if (!deadline || due < *deadline) {
            deadline = due;
        }
    };
    // A save still running when its note is due: the page looks again then; the same for a change waiting behind it.
    if (saving_key_ && !(note_ && note_->key == *saving_key_)) {
        at(saving_since_ + saving_note_delay);
    }
    if (waiting_save_key_ && !change_notes_.contains(*waiting_save_key_)) {
        at(waiting_save_since_ + saving_note_delay);
    }
    // The same for a change still waiting or being made when its note is due.
    for (const auto& [id, held] : held_since_) {
        if (!change_notes_.contains(id) && !says_own_waits()) {
            at(held.since + saving_note_delay);
        }
    }
    return deadline;
}

void PreferencePane::follow_control_refusals(operations::ControlRefusalCell cell)
{
    if (says_own_refusals()) {
        return;
    }
    refusals_seen_ = cell.version();
    refusals_ = std::move(cell);
}

std::string PreferencePane::not_made_text(const operations::ControlRefusal& refusal)
{
    if (refusal.by_check) {
        return cmd_runner::error_line(refusal.reason);
    }
    return "The change was not made: " + cmd_runner::error_line(refusal.reason);
}

bool PreferencePane::follow_change_notes(vorn_ui::Instant now)
{
    if (refusals_ && refusals_->version() != refusals_seen_) {
        refusals_seen_ = refusals_->version();
        if (const std::optional<operations::ControlRefusal> refusal = refusals_->get()) {
            const vorn_actions::ActionAddress address(refusal->resource_id, refusal->action_id);
            for (const auto& [id, widget] : controls_) {
                if (bound_address(*widget) == address) {
                    not_made_.insert_or_assign(id, not_made_text(*refusal));
                }
            }
        }
    }
    const operations::HeldChanges held = held_changes_ ? held_changes_->get() : operations::HeldChanges{};
    std::map<std::string, ControlNote> notes;
    for (const auto& [id, widget] : controls_) {
        const std::optional<vorn_actions::ActionAddress> address = held.empty() ? std::nullopt : bound_address(*widget);
        const bool waiting = address && held.newest_waiting(*address) != nullptr;
        // A button's press being carried out shows no value that could be taken for one in force, and its page says
        // how it goes; a switch, slider or choice says that its value is still being applied.
        const bool running = !waiting && address && held.running && held.running->address() == *address &&
                             shown_value_of(*widget).has_value();
        if (!waiting && !running) {
            held_since_.erase(id);
        } else {
            not_made_.erase(id);  // a newer change of the control
            const auto [since, first] = held_since_.try_emplace(id, HeldSince{.running = running, .since = now});
            if (!first && since->second.running != running) {
                since->second = HeldSince{.running = running, .since = now};
            }
            if (now - since->second.since >= saving_note_delay && !says_own_waits()) {
                notes.emplace(
                    id, ControlNote{.key = id, .text = std::string(running ? applying_note_text : waiting_note_text)});
            }
        }
        if (const auto unmade = not_made_.find(id); unmade != not_made_.end()) {
            notes.insert_or_assign(
                id, ControlNote{.key = id, .text = unmade->second, .kind = page_helpers::NoticeKind::Failure});
        }
    }
    // A change waiting in the page behind one of its saves.
    if (waiting_save_key_ && now - waiting_save_since_ >= saving_note_delay) {
        notes.try_emplace(*waiting_save_key_,
                          ControlNote{.key = *waiting_save_key_, .text = std::string(waiting_note_text)});
    }
    if (notes == change_notes_) {
        return false;
    }
    change_notes_ = std::move(notes);
    return true;
}

std::string PreferencePane::view_key() const
{
    std::string key = structure_key();
    if (const std::optional<std::string> notice = service_notice()) {
        key += "\nservice:" + *notice;
    }
    if (note_) {
        key += "\n" + note_->key + "\n" + note_->text;
    }
    for (const auto& [id, note] : change_notes_) {
        key += "\n" + id + "\n" + note.text;
    }
    return key;
}

namespace {

// What a switch, slider or drop-down shows; none for any other widget.
std::optional<std::variant<bool, double, std::string>> shown_value_of(const vorn_ui::Widget& widget)
{
    if (const auto* toggle = dynamic_cast<const vorn_ui::Toggle*>(&widget)) {
        return toggle->value();
    }
    if (const auto* slider = dynamic_cast<const vorn_ui::Slider*>(&widget)) {
        return slider->value();
    }
    if (const auto* list = dynamic_cast<const vorn_ui::Dropdown*>(&widget)) {
        return list->selected();
    }
    return std::nullopt;
}

// Shows `value` in a switch, slider or drop-down of its type; whether what it shows changed.
bool put_shown_value(vorn_ui::Widget& widget, const std::variant<bool, double, std::string>& value)
{
    if (auto* toggle = dynamic_cast<vorn_ui::Toggle*>(&widget);
        toggle != nullptr && std::holds_alternative<bool>(value)) {
        if (toggle->value() == std::get<bool>(value)) {
            return false;
        }
        toggle->set_value(std::get<bool>(value));
        return true;
    }
    if (auto* slider = dynamic_cast<vorn_ui::Slider*>(&widget);
        slider != nullptr && std::holds_alternative<double>(value)) {
        if (std::abs(slider->value() - std::get<double>(value)) < 1e-9) {
            return false;
        }
        slider->set_value(std::get<double>(value));
        return true;
    }
    if (auto* list = dynamic_cast<vorn_ui::Dropdown*>(&widget);
        list != nullptr && std::holds_alternative<std::string>(value)) {
        if (list->selected() == std::get<std::string>(value)) {
            return false;
        }
        list->set_selected(std::get<std::string>(value));
        return true;
    }
    return false;
}

}  // namespace

void PreferencePane::refresh_view(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    if (content_ && follow_change_notes(ctx.now)) {
        ctx.changed = true;
    }
    std::string key = view_key();
    if (!content_) {
        build();
        built_key_ = std::move(key);
        structure_dirty_ = true;
        ctx.changed = true;
    } else if (key != built_key_) {
        // What the controls took since the last pass (a click in this very pass) is written before their view goes.
        content_->sync(doc, ctx);
        const Place place = place_in(*content_);
        // A control whose change is held keeps what the user left it at. What the new view was built with is the
        // page's last reading, from before the change: it is not shown once the change has ended (the page shows
        // what its outcome left through show_toggle() and the others); a value the page gave meanwhile is.
        std::unordered_map<std::string, ShownValue> held = held_values();
        // A change the user made with a control of the old view that the loop has not taken yet (made in this very
        // pass) goes on: it is handed out before the new view's (take_control_invocation()), and its control keeps
        // what the user left it at, as a held one does.
        for (const auto& [id, widget] : controls_) {
            bool carried = false;
            while (std::optional<vorn_ui::ControlInvocation> change = widget->take_control_invocation()) {
                carried_changes_.push_back(std::move(*change));
                carried = true;
            }
            if (auto value = carried ? shown_value_of(*widget) : std::nullopt) {
                held.insert_or_assign(id, std::move(*value));
            }
        }
        while (std::optional<vorn_ui::ControlInvocation> change = content_->take_control_invocation()) {
            carried_changes_.push_back(std::move(*change));
        }
        build();
        built_key_ = std::move(key);
        for (const auto& [id, value] : held) {
            if (const auto found = controls_.find(id); found != controls_.end()) {
                if (auto built = shown_value_of(*found->second); built && *built != value) {
                    (void)kept_values_.try_emplace(id, KeptValue{.value = std::move(*built), .from_build = true});
                    (void)put_shown_value(*found->second, value);
                }
            }
        }
        if (place.list_row) {
            focus_list_row(*content_, place);
        } else if (place.focused) {
            if (auto found = controls_.find(*place.focused); found != controls_.end()) {
                take_place(*found->second, place);
            }
        }
        if (place.open_list) {
            // Opened where it was, before the new list has read its value from the document.
            if (auto* list = control<vorn_ui::Dropdown>(place.open_list->id)) {
                list->open_at(place.open_list->place);
            }
        }
        structure_dirty_ = true;
        ctx.changed = true;
    }
    if (show_values()) {
        ctx.changed = true;
    }
    if (!kept_values_.empty() && show_kept_values()) {
        ctx.changed = true;
    }
    content_->sync(doc, ctx);
}

std::optional<vorn_ui::ControlInvocation> PreferencePane::take_control_invocation()
{
    if (!carried_changes_.empty()) {
        vorn_ui::ControlInvocation change = std::move(carried_changes_.front());
        carried_changes_.pop_front();
        return change;
    }
    return Widget::take_control_invocation();
}

vorn_ui::Widget* PreferencePane::find_control_widget(vorn_ui::Widget& root, std::string_view id)
{
    vorn_ui::Widget* found = nullptr;
    each_widget(root, [&](vorn_ui::Widget& widget) {
        if (found == nullptr && control_id(widget) == id) {
            found = &widget;
        }
    });
    return found;
}

bool PreferencePane::show_text(std::string_view id, std::string_view text)
{
    auto* widget = control<vorn_ui::Text>(id);
    if (widget == nullptr || widget->text() == text) {
        return false;
    }
    widget->set_text(std::string(text));
    return true;
}

namespace {

// The action a control is bound to, if any.
std::optional<vorn_actions::ActionAddress> bound_address(const vorn_ui::Widget& widget)
{
    for (const vorn_ui::ControlActionBinding& binding : widget.control_action_bindings()) {
        if (binding.target.is_action()) {
            return binding.target.address;
        }
    }
    return std::nullopt;
}

// The value a change of `control` carries (its arguments' one member), in the control's own kind; none when the
// arguments hold something else.
std::optional<std::variant<bool, double, std::string>> carried_value(const vorn_ui::Widget& control,
                                                                     const vorn_actions::ControlInvocation& change)
{
    const nlohmann::ordered_json& arguments = change.arguments.json();
    if (!arguments.is_object() || arguments.size() != 1) {
        return std::nullopt;
    }
    const nlohmann::ordered_json& value = arguments.begin().value();
    if (dynamic_cast<const vorn_ui::Toggle*>(&control) != nullptr && value.is_boolean()) {
        return value.get<bool>();
    }
    if (dynamic_cast<const vorn_ui::Slider*>(&control) != nullptr && value.is_number()) {
        return value.get<double>();
    }
    if (dynamic_cast<const vorn_ui::Dropdown*>(&control) != nullptr && value.is_string()) {
        return value.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

bool PreferencePane::change_held(const vorn_ui::Widget& widget) const
{
    if (!held_changes_) {
        return false;
    }
    const operations::HeldChanges held = held_changes_->get();
    if (held.empty()) {
        return false;
    }
    const std::optional<vorn_actions::ActionAddress> address = bound_address(widget);
    return address && held.newest(*address) != nullptr;
}

bool PreferencePane::changes_waiting() const
{
    if (!held_changes_) {
        return false;
    }
    const operations::HeldChanges held = held_changes_->get();
    if (held.waiting.empty()) {
        return false;
    }
    return std::ranges::any_of(controls_, [&](const auto& control) {
        const std::optional<vorn_actions::ActionAddress> address = bound_address(*control.second);
        return address && held.newest_waiting(*address) != nullptr;
    });
}

bool PreferencePane::change_held(std::string_view id) const
{
    const auto found = controls_.find(std::string(id));
    return found != controls_.end() && change_held(*found->second);
}

bool PreferencePane::show_value(std::string_view id, ShownValue value)
{
    const auto found = controls_.find(std::string(id));
    if (found == controls_.end()) {
        return false;
    }
    if (change_held(*found->second)) {
        kept_values_.insert_or_assign(found->first, KeptValue{.value = std::move(value)});
        return false;
    }
    kept_values_.erase(found->first);
    return put_shown_value(*found->second, value);
}

bool PreferencePane::show_kept_values()
{
    bool changed = false;
    for (auto kept = kept_values_.begin(); kept != kept_values_.end();) {
        const auto found = controls_.find(kept->first);
        if (found == controls_.end()) {
            kept = kept_values_.erase(kept);
            continue;
        }
        if (change_held(*found->second)) {
            ++kept;
            continue;
        }
        if (!kept->second.from_build) {
            changed |= put_shown_value(*found->second, kept->second.value);
        }
        kept = kept_values_.erase(kept);
    }
    return changed;
}

std::unordered_map<std::string, PreferencePane::ShownValue> PreferencePane::held_values() const
{
    std::unordered_map<std::string, ShownValue> values;
    if (!held_changes_ || held_changes_->get().empty()) {
        return values;
    }
    for (const auto& [id, widget] : controls_) {
        if (!change_held(*widget)) {
            continue;
        }
        // As the control shows it: a change the user made since its held one is shown too.
        if (auto value = shown_value_of(*widget)) {
            values.emplace(id, std::move(*value));
        }
    }
    return values;
}

std::vector<PreferencePane::HeldValue> PreferencePane::held_document_values(
    const std::deque<vorn_actions::ControlInvocation>& untaken) const
{
    std::vector<HeldValue> values;
    if (!held_changes_) {
        return values;
    }
    const operations::HeldChanges held = held_changes_->get();
    if (untaken.empty() && held.waiting.empty()) {
        return values;
    }
    for (const auto& [id, widget] : controls_) {
        std::optional<std::string> key;
        if (const auto* toggle = dynamic_cast<const vorn_ui::Toggle*>(widget)) {
            key = toggle->key();
        } else if (const auto* slider = dynamic_cast<const vorn_ui::Slider*>(widget)) {
            key = slider->key();
        } else if (const auto* list = dynamic_cast<const vorn_ui::Dropdown*>(widget)) {
            key = list->key();
        }
        if (!key) {
            continue;
        }
        // The newest change first: one made since the last take, then one waiting. The change being made is the
        // model's to show (it writes the operation it carries out), and its end puts the control back or keeps it.
        const std::optional<vorn_actions::ActionAddress> address = bound_address(*widget);
        if (!address) {
            continue;
        }
        const auto untaken_change = std::ranges::find_if(
            untaken.rbegin(), untaken.rend(), [&](const auto& change) { return change.address() == *address; });
        const vorn_actions::ControlInvocation* newest =
            untaken_change != untaken.rend() ? &*untaken_change : held.newest_waiting(*address);
        std::optional<ShownValue> value;
        if (newest != nullptr) {
            value = carried_value(*widget, *newest).or_else([&] { return shown_value_of(*widget); });
        }
        if (value) {
            values.push_back({.key = std::move(*key), .value = std::move(*value)});
        }
    }
    return values;
}

void PreferencePane::keep_held_values(page_doc::Document& doc, const std::vector<HeldValue>& held)
{
    for (const HeldValue& kept : held) {
        std::visit(
            [&](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, bool>) {
                    doc.put_bool(kept.key, value);
                } else if constexpr (std::is_same_v<V, double>) {
                    doc.put_f64(kept.key, value);
                } else {
                    doc.put_str(kept.key, value);
                }
            },
            kept.value);
    }
}

bool PreferencePane::show_toggle(std::string_view id, bool on)
{
    return control<vorn_ui::Toggle>(id) != nullptr && show_value(id, on);
}

bool PreferencePane::show_slider(std::string_view id, double value)
{
    return control<vorn_ui::Slider>(id) != nullptr && show_value(id, value);
}

bool PreferencePane::show_choice(std::string_view id, std::string_view choice)
{
    return control<vorn_ui::Dropdown>(id) != nullptr && show_value(id, std::string(choice));
}

bool PreferencePane::show_choices(std::string_view id, std::vector<std::string> choices)
{
    auto* widget = control<vorn_ui::Dropdown>(id);
    if (widget == nullptr || widget->choices() == choices) {
        return false;
    }
    widget->set_choices(std::move(choices));
    return true;
}

}  // namespace settings::panes::preference_pane
