/*
 * Keeps a non-owning pointer to the list inside the view and the signature its rows were taken
 * with. build() records both; follow() compares signatures, re-takes the rows and tells the list,
 * then restores the focus. focused() reads the focused row and control id so they can be sought
 * again by id with focus(). Focus moves through ids, since the row widgets are made anew.
 */
#include "panes/preference_pane/followed_list.hpp"

#include "panes/preference_pane/pane_base.hpp"

namespace settings::panes::preference_pane {

namespace {

// The widget inside `root` (itself included) that has the focus, null when none has.
const vorn_ui::Widget* focused_within(const vorn_ui::Widget& root)
{
    if (root.is_focused()) {
        return &root;
    }
    for (const vorn_ui::Widget* child : root.children()) {
        if (const vorn_ui::Widget* found = focused_within(*child)) {
            return found;
        }
    }
    return nullptr;
}

// The first widget, depth first, whose control id equals `id`; a widget without an id never
// matches.
vorn_ui::Widget* control_within(vorn_ui::Widget& root, std::string_view id)
{
    if (control_id(root) == id) {
        return &root;
    }
    for (vorn_ui::Widget* child : root.children_mut()) {
        if (vorn_ui::Widget* found = control_within(*child, id)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<vorn_ui::Widget> FollowedList::build(vorn_ui::LazyList list, const std::function<void()>& take,
                                                     std::string signature)
{
    take();
    shown_ = std::move(signature);
    auto made = std::move(list).boxed();
    // list_ points into the widget handed to the view and does not own it.
    list_ = static_cast<vorn_ui::LazyList*>(made.get());
    list_->rows_changed();  // counted when it was made, before the rows were taken
    return made;
}

bool FollowedList::follow(std::string signature, const std::function<void()>& take,
                          const std::function<std::string(std::string_view)>& successor)
{
    // Answering false leaves the page's changed flag as it was.
    if (list_ == nullptr || signature == shown_) {
        return false;
    }
    // Read before take(), while the old row widgets still stand.
    const auto was = focused();
    take();
    shown_ = std::move(signature);
    list_->rows_changed();
    // Only a focused control with an id is sought again; if its row lacks it, the successor's
    // control is tried in that same row.
    if (was && !was->second.empty() && !focus(was->first, was->second) && successor) {
        const std::string next = successor(was->second);
        if (!next.empty()) {
            (void)focus(was->first, next);
        }
    }
    return true;
}

std::optional<std::pair<std::string, std::string>> FollowedList::focused() const
{
    if (list_ == nullptr) {
        return std::nullopt;
    }
    for (const vorn_ui::Widget* child : list_->children()) {
        const auto* item = dynamic_cast<const vorn_ui::ListItem*>(child);
        if (item == nullptr || !item->holds_focus()) {
            continue;
        }
        const vorn_ui::Widget* focused = item->row() != nullptr ? focused_within(*item->row()) : nullptr;
        const std::optional<std::string_view> id = focused != nullptr ? control_id(*focused) : std::nullopt;
        // The control id is empty when the row itself, or a widget without an id, has the focus.
        return std::pair{item->id(), std::string(id.value_or(""))};
    }
    return std::nullopt;
}

bool FollowedList::focus(std::string_view row, std::string_view control)
{
    if (list_ == nullptr) {
        return false;
    }
    bool found = false;
    const bool moved = list_->focus_row(row, [&](vorn_ui::Widget& widget) {
        vorn_ui::Widget* inside = control_within(widget, control);
        found = inside != nullptr;
        return inside;
    });
    // False whenever the control was not found in the row, whatever focus_row answered.
    return moved && found;
}

}  // namespace settings::panes::preference_pane
