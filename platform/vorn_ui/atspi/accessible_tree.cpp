/*
 * Mirrors the widget tree as a tree of ATK objects for assistive tools and keeps that mirror in
 * step with the widgets. Each refresh walks the widgets from the root and turns every widget that
 * reports an access node into an Accessible record. Records that still match by key and facets
 * keep their GObject, and the rest are dropped or made anew. The walk then emits ATK signals for
 * what changed, links description notes to their targets, moves the focus, and announces live
 * texts in that order. Actions, focus and scrolling requested by tools go back to the widgets, and
 * ask_for_passes schedules the two passes that bring their effect back into the mirror.
 */
#include "vorn_ui/atspi/accessible_tree.hpp"

#include "vorn_ui/access.hpp"
#include "vorn_ui/atspi/atk_objects.hpp"
#include "vorn_ui/frame.hpp"
#include "vorn_ui/utf8.hpp"
#include "vorn_ui/widget.hpp"

#include <atk/atk.h>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vorn_ui::atspi {

// A node the walk found: the widget that answered it and what its ancestors let show of it.
struct FoundNode {
    // The widget whose accessibility() produced the node; widgets without a node that were looked
    // through in between are not recorded.
    Widget* widget = nullptr;
    AccessNode node;
    // The clip of the ancestors only, not the widget's own child clip; children_of adds that clip
    // when it walks below this node.
    Rect clip{};
    // Worked out before matching: an object keeps its GObject only with the same key and facets.
    std::string key;
    int role = 0;
    // Interface bits from facets_of; a record whose facets differ is never reused, since its
    // GObject exposes a fixed set of interfaces.
    unsigned facets = 0;
};

// What an object showed before a refresh, to tell what changed.
struct ShownState {
    std::string name;
    std::string description;
    std::uint64_t states = 0;
    // Compared as a whole in emit_changes, so a change in the value or in any part of the range
    // raises "accessible-value".
    std::optional<std::string> value;
    std::optional<AccessRange> range;
    std::string text;
    // Caret in characters, not bytes, as fill stores it.
    std::size_t caret = 0;
    // Newline-joined keys of the selected children, built by selection_mark_of; it serves only to
    // detect a change in the selection.
    std::string selection_mark;
};

namespace {

// Maps an ATK state to its bit in the 64-bit state mask that records keep; emit_changes scans the
// same 64 positions.
constexpr std::uint64_t bit(AtkStateType state) { return std::uint64_t{1} << static_cast<unsigned>(state); }

// The states whose changes are told (the focus is told on its own).
constexpr std::uint64_t told_states = bit(ATK_STATE_CHECKED) | bit(ATK_STATE_SELECTED) | bit(ATK_STATE_ENABLED) |
                                      bit(ATK_STATE_SENSITIVE) | bit(ATK_STATE_EXPANDED) | bit(ATK_STATE_EDITABLE) |
                                      bit(ATK_STATE_SHOWING) | bit(ATK_STATE_VISIBLE) | bit(ATK_STATE_ACTIVE);

constexpr Rect unbounded{-1e9, -1e9, 1e9, 1e9};

// A role of none becomes a scroll pane when the widget clips its children, so that a scrolling
// container shows as one even without a declared role.
int atk_role_of(std::uint8_t role, const Widget& widget)
{
    switch (role) {
    case access_role::none: return widget.child_clip_rect() ? ATK_ROLE_SCROLL_PANE : ATK_ROLE_PANEL;
    case access_role::window:
    case access_role::application:
    case access_role::group:
    case access_role::navigation:
    case access_role::region: return ATK_ROLE_PANEL;
    case access_role::label:
    case access_role::status: return ATK_ROLE_LABEL;
    case access_role::button:
    case access_role::key_capture: return ATK_ROLE_PUSH_BUTTON;
    case access_role::toggle: return ATK_ROLE_TOGGLE_BUTTON;
    case access_role::slider: return ATK_ROLE_SLIDER;
    case access_role::combo_box: return ATK_ROLE_COMBO_BOX;
    case access_role::text_input:
    case access_role::search_input: return ATK_ROLE_ENTRY;
    case access_role::password_input: return ATK_ROLE_PASSWORD_TEXT;
    case access_role::progress_bar: return ATK_ROLE_PROGRESS_BAR;
    case access_role::image: return ATK_ROLE_IMAGE;
    case access_role::scroll_view: return ATK_ROLE_SCROLL_PANE;
    case access_role::list: return ATK_ROLE_LIST;
    case access_role::list_item:
    case access_role::navigation_row: return ATK_ROLE_LIST_ITEM;
    case access_role::heading: return ATK_ROLE_HEADING;
    case access_role::menu: return ATK_ROLE_MENU;
    case access_role::menu_item: return ATK_ROLE_MENU_ITEM;
    default: return ATK_ROLE_PANEL;
    }
}

// Only these roles can carry the text facet, and only when the widget also offers a text review.
bool is_text_role(int role) { return role == ATK_ROLE_ENTRY || role == ATK_ROLE_PASSWORD_TEXT; }

// The actions offered through AtkAction: the ones a click or a key would do. Focus goes through grab_focus, values
// through AtkValue and AtkEditableText; a drop-down's list opens and closes with its one action.
std::vector<Action::Kind> offered_actions(const AccessNode& node, int role)
{
    // Keeps the order of node.actions. A combo box keeps only Activate; kinds outside the switch
    // are never offered.
    std::vector<Action::Kind> offered;
    for (const Action::Kind kind : node.actions) {
        switch (kind) {
        case Action::Kind::Activate: offered.push_back(kind); break;
        case Action::Kind::Increment:
        case Action::Kind::Decrement:
        case Action::Kind::Expand:
        case Action::Kind::Collapse:
        case Action::Kind::Dismiss:
            if (role != ATK_ROLE_COMBO_BOX) {
                offered.push_back(kind);
            }
            break;
        default: break;
        }
    }
    return offered;
}

// An empty action list leaves out the action facet. A combo box with no choices gets no selection
// facet because it has no menu of choices to select from.
unsigned facets_of(const AccessNode& node, int role, const Widget& widget)
{
    unsigned facets = 0;
    if (!offered_actions(node, role).empty()) {
        facets |= facet::action;
    }
    if (node.range) {
        facets |= facet::value;
    }
    if (is_text_role(role) && widget.text_review()) {
        facets |= facet::text;
    }
    if (role == ATK_ROLE_LIST || (role == ATK_ROLE_COMBO_BOX && !node.choices.empty())) {
        facets |= facet::selection;
    }
    return facets;
}

// With an id the key ignores the widget, so a rebuilt widget with the same id and role keeps its
// object; for example id "save" gives "#<role>:save". Without an id the widget's address is part
// of the key, so a widget replaced at a new address gets a new object.
std::string key_of(const FoundNode& found)
{
    if (found.node.id) {
        return fmt::format("#{}:{}", found.role, *found.node.id);
    }
    // The widget's type name and the role are part of the key, so a different widget at a reused
    // address, or a role change, does not keep the old object.
    return fmt::format("@{}:{}:{}", static_cast<const void*>(found.widget), found.widget->widget_type_name(),
                       found.role);
}

// The nodes below `widget` (not its own), in tree order; widgets without a node are looked through. A scroll view
// directly inside a list is looked through too: the list scrolls.
void collect_nodes(Widget& widget, Rect clip, std::uint8_t parent_role, std::vector<FoundNode>& out)
{
    // Children are visited in order, so the nodes come out in depth-first tree order, and that
    // order is what reconcile matches against.
    for (Widget* child : widget.children_mut()) {
        Rect inner = clip;
        if (const std::optional<Rect> own = child->child_clip_rect()) {
            // The child's own clip narrows only what lies below it; the child's own found.clip
            // stays the outer clip.
            inner = inner.intersect(*own);
        }
        std::optional<AccessNode> node = child->accessibility();
        // A looked-through widget passes on the narrowed clip and its parent's role, so a
        // role-less widget's children count as the list's own children.
        if (!node || (node->role == access_role::none && parent_role == access_role::list)) {
            collect_nodes(*child, inner, parent_role, out);
            continue;
        }
        FoundNode found;
        found.widget = child;
        found.node = std::move(*node);
        // fill intersects the bounds with this clip and the window to decide SHOWING.
        found.clip = clip;
        found.role = atk_role_of(found.node.role, *child);
        found.facets = facets_of(found.node, found.role, *child);
        found.key = key_of(found);
        out.push_back(std::move(found));
    }
}

// Collects the found node's direct record children with the found node's own clip added, the same
// narrowing collect_nodes applies when it looks through a widget.
std::vector<FoundNode> children_of(FoundNode& found)
{
    Rect clip = found.clip;
    if (const std::optional<Rect> own = found.widget->child_clip_rect()) {
        clip = clip.intersect(*own);
    }
    std::vector<FoundNode> children;
    collect_nodes(*found.widget, clip, found.node.role, children);
    return children;
}

std::string description_of(const AccessNode& node, int role, unsigned facets)
{
    // For example, description "Volume", value "40%", a label role with no value facet and live
    // off gives "Volume, 40%"; with a range present the value facet is set and the description
    // stays "Volume".
    std::string description = node.description.value_or(std::string());
    // A value that no interface of its own carries is told with the description, unless it is live: then the value
    // is announced when it changes, and the description (which a screen reader says whole on every change) stays.
    const bool value_elsewhere = (facets & (facet::value | facet::text | facet::selection)) != 0 ||
                                 role == ATK_ROLE_TOGGLE_BUTTON || role == ATK_ROLE_COMBO_BOX;
    if (node.value && !node.value->empty() && !value_elsewhere && node.live == access_live::off) {
        description = description.empty() ? *node.value : description + ", " + *node.value;
    }
    return description;
}

// Converts a byte offset into a character offset and clamps it to the text length first; in "aéb",
// where é takes two bytes, byte 3 gives 2.
std::size_t chars_up_to(std::string_view text, std::size_t byte)
{
    return utf8::char_count(text.substr(0, std::min(byte, text.size())));
}

// What is selected among an object's selectable children (a drop-down's: among its menu's).
std::string selection_mark_of(const Accessible& record)
{
    // A combo box's selectable items are the children of its menu, its single first child, not its
    // own children.
    if ((record.facets & facet::selection) == 0) {
        return {};
    }
    const Accessible* holder = &record;
    if (record.role == ATK_ROLE_COMBO_BOX) {
        if (record.children.empty()) {
            return {};
        }
        holder = record.children.front().get();
    }
    std::string mark;
    for (const auto& child : holder->children) {
        if (child->has_state(ATK_STATE_SELECTED)) {
            mark += child->key;
            mark += '\n';
        }
    }
    return mark;
}

// The name of the first heading below a record (else of its first label), depth first.
std::string first_heading_below(const Accessible& record)
{
    // A recursive lambda that takes itself as its first argument. It searches depth first,
    // checking each child before that child's subtree, and skips children of the role whose name
    // is empty.
    const auto first_of_role = [](auto& self, const Accessible& below, int role) -> const Accessible* {
        for (const auto& child : below.children) {
            if (child->role == role && !child->name.empty()) {
                return child.get();
            }
            if (const Accessible* found = self(self, *child, role)) {
                return found;
            }
        }
        return nullptr;
    };
    // The whole subtree is searched for a heading before any label is taken.
    for (const int role : {ATK_ROLE_HEADING, ATK_ROLE_LABEL}) {
        if (const Accessible* found = first_of_role(first_of_role, record, role)) {
            return found->name;
        }
    }
    return {};
}

// What a record takes from its children once they are up to date.
void finish(Accessible& record)
{
    record.selection_mark = selection_mark_of(record);
    // Only an unnamed, focusable scroll pane borrows a name, and it keeps that name until a later
    // fill resets it from the label.
    if (record.name.empty() && record.role == ATK_ROLE_SCROLL_PANE && record.has_state(ATK_STATE_FOCUSABLE)) {
        record.name = first_heading_below(record);  // a pane the keys scroll is told by what it shows first
    }
}

// Taken before a record is refilled, so that emit_changes can compare the old state with the new
// one.
ShownState shown_of(const Accessible& record)
{
    return ShownState{record.name,       record.description, record.states, record.node.value,
                      record.node.range, record.text,        record.caret,  record.selection_mark};
}

void emit_text_change(AtkObject* object, const std::string& before, const std::string& after)
{
    // Reports the smallest changed span. For before "cat" and after "cart", head stops at 2 and
    // tail at 1, so removed is empty, inserted is "r", and one text-insert goes out at position 2
    // with a length of 1.
    if (before == after) {
        return;
    }
    // The changed run between the common start and the common end, in characters.
    std::size_t head = 0;
    // Compares bytes, so the common start may end in the middle of a multi-byte character; the
    // floor_boundary call on the next line handles that.
    while (head < before.size() && head < after.size() && before[head] == after[head]) {
        ++head;
    }
    head = utf8::floor_boundary(before, head);
    std::size_t tail = 0;
    // The tail is bounded by what remains after head in both texts, so the common start and the
    // common end never overlap.
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    // Back onto a boundary of both texts (UTF-8 continuation bytes are 10xxxxxx).
    while (tail > 0 && (static_cast<unsigned char>(before[before.size() - tail]) & 0xC0U) == 0x80U) {
        --tail;
    }
    // Any span can come out empty: a pure insertion removes nothing, and a pure deletion inserts
    // nothing.
    const std::string removed = before.substr(head, before.size() - tail - head);
    const std::string inserted = after.substr(head, after.size() - tail - head);
    // Both signals use the character position in the old text; removal is told first, so the
    // insertion lands at the same position.
    const auto position = static_cast<gint>(chars_up_to(before, head));
    if (!removed.empty()) {
        g_signal_emit_by_name(object, "text-remove", position, static_cast<gint>(utf8::char_count(removed)),
                              removed.c_str());
    }
    if (!inserted.empty()) {
        g_signal_emit_by_name(object, "text-insert", position, static_cast<gint>(utf8::char_count(inserted)),
                              inserted.c_str());
    }
}

}  // namespace

// A linear scan of the parent's children. It gives -1 for the application record, which has no
// parent, and for a record no longer among its parent's children.
int Accessible::index_in_parent() const
{
    if (parent == nullptr) {
        return -1;
    }
    for (std::size_t i = 0; i < parent->children.size(); ++i) {
        if (parent->children[i].get() == this) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The application record is the root, and the frame is always its first child. Notice records are
// appended after the frame, and every refresh works below the frame.
AccessibleTree::AccessibleTree(launch::BridgeHost host, std::string application_name) : host_(std::move(host))
{
    application_ = std::make_unique<Accessible>();
    application_->tree = this;
    application_->kind = Accessible::Kind::Application;
    application_->role = ATK_ROLE_APPLICATION;
    application_->name = std::move(application_name);
    // The GObject is made only after the record's fields are set.
    application_->object = new_atk_object(*application_);

    auto frame = make_record(*application_, Accessible::Kind::Frame);
    frame->widget = &host_.root;
    frame->role = ATK_ROLE_FRAME;
    frame->facets = facet::window;
    frame->key = "frame";
    frame->name = application_->name;
    frame->object = new_atk_object(*frame);
    application_->children.push_back(std::move(frame));
    // Without a window_focused callback the window starts out inactive.
    window_active_ = host_.window_focused && host_.window_focused();
}

AccessibleTree::~AccessibleTree()
{
    // Cleared first, so that nothing points at the records while their objects are released.
    focused_ = nullptr;
    // Releases children before their parent, detaching each object from its record before dropping
    // the tree's reference to it.
    const auto release = [](auto& self, Accessible& record) -> void {
        for (auto& child : record.children) {
            self(self, *child);
        }
        detach_atk_object(record.object);
        g_object_unref(record.object);
    };
    release(release, *application_);
}

AtkObject* AccessibleTree::application() const { return application_->object; }
AtkObject* AccessibleTree::frame() const { return frame_record().object; }
AtkObject* AccessibleTree::focused() const { return focused_ != nullptr ? focused_->object : nullptr; }

// Searches depth first below the frame and returns the first Node record with that id, so notices
// are never found. Returns nullptr when no record matches.
AtkObject* AccessibleTree::find_by_id(std::string_view id) const
{
    const auto find = [id](auto& self, const Accessible& record) -> AtkObject* {
        if (record.kind == Accessible::Kind::Node && record.node.id == id) {
            return record.object;
        }
        for (const auto& child : record.children) {
            if (AtkObject* found = self(self, *child)) {
                return found;
            }
        }
        return nullptr;
    };
    return find(find, frame_record());
}

// The caller fills the record and makes its GObject; the record is not yet in the parent's
// children list.
std::unique_ptr<Accessible> AccessibleTree::make_record(Accessible& parent, Accessible::Kind kind)
{
    auto record = std::make_unique<Accessible>();
    record->tree = this;
    record->parent = &parent;
    record->kind = kind;
    return record;
}

// The order of steps matters. Links between descriptions and the focus can only be worked out once
// the whole tree is reconciled, and live announcements read both the description links and the
// FOCUSED states.
void AccessibleTree::refresh()
{
    Accessible& frame = frame_record();
    const ShownState before = shown_of(frame);
    // A root without a node still gets a window node; the frame name changes only for a non-empty
    // label, and otherwise keeps the application name.
    frame.node = host_.root.accessibility().value_or(AccessNode(access_role::window));
    if (frame.node.label && !frame.node.label->empty()) {
        frame.name = *frame.node.label;
    }
    frame.bounds = Rect{0.0, 0.0, host_.driver.width(), host_.driver.height()};
    frame.states = bit(ATK_STATE_ENABLED) | bit(ATK_STATE_SENSITIVE) | bit(ATK_STATE_VISIBLE) | bit(ATK_STATE_SHOWING) |
                   bit(ATK_STATE_RESIZABLE) | (window_active_ ? bit(ATK_STATE_ACTIVE) : 0);
    std::vector<FoundNode> found;
    collect_nodes(host_.root, frame.bounds, frame.node.role, found);
    // fresh is false, so child additions, removals and changes below the frame are signalled.
    reconcile(frame, std::move(found), false);
    emit_changes(frame, before);
    relate_descriptions();
    follow_focus();
    announce_live_texts();
    // Counts down the passes that ask_for_passes asked for: after it sets 2, the first refresh
    // leaves 1 and requests one more pass, and the second refresh leaves 0 and stops.
    if (passes_owed_ > 0) {
        --passes_owed_;
        if (passes_owed_ > 0 && host_.request_pass) {
            host_.request_pass();
        }
    }
}

void AccessibleTree::ask_for_passes()
{
    // Two: a control writes its change into the document in the first pass's sync, and the page, which synced
    // before it, takes the change in the second (as the release after a press gives a click's second pass).
    passes_owed_ = 2;
    // Without a request_pass callback nothing asks for a pass, and passes_owed_ only counts down
    // on refreshes that happen anyway.
    if (host_.request_pass) {
        host_.request_pass();
    }
}

// Moves found.node into the record, so any later read from found must not rely on its node.
void AccessibleTree::fill(Accessible& record, FoundNode& found) const
{
    Widget& widget = *found.widget;
    record.widget = &widget;
    record.key = found.key;
    record.role = found.role;
    record.facets = found.facets;
    record.node = std::move(found.node);
    const AccessNode& node = record.node;
    // The name always starts from the label; finish may fill it for a focusable scroll pane, and
    // relate_descriptions builds the final description from own_description.
    record.name = node.label.value_or(std::string());
    record.own_description = description_of(node, record.role, record.facets);
    record.actions = offered_actions(node, record.role);
    // Zero bounds in the node fall back to the widget's rectangle.
    record.bounds = node.bounds.is_zero() ? widget.get_rect() : node.bounds;

    const bool visible = host_.driver.in_layout(&widget);
    const Rect window{0.0, 0.0, host_.driver.width(), host_.driver.height()};
    // SHOWING needs the widget to be in the layout and a non-zero area left after clipping by the
    // ancestors and by the window; VISIBLE only needs the layout.
    const bool showing = visible && record.bounds.intersect(found.clip).intersect(window).area() > 0.0;
    // List items are focusable and selectable even when their widget is not, so that tools can
    // move among them.
    const bool list_item = record.role == ATK_ROLE_LIST_ITEM;
    std::uint64_t states = 0;
    const auto set = [&states](bool on, AtkStateType state) {
        if (on) {
            states |= bit(state);
        }
    };
    set(!node.disabled, ATK_STATE_ENABLED);
    set(!node.disabled, ATK_STATE_SENSITIVE);
    set(visible, ATK_STATE_VISIBLE);
    set(showing, ATK_STATE_SHOWING);
    set(widget.is_focusable() || list_item, ATK_STATE_FOCUSABLE);
    set(node.focused, ATK_STATE_FOCUSED);
    set(list_item, ATK_STATE_SELECTABLE);
    set(node.selected, ATK_STATE_SELECTED);
    set(node.checked.has_value(), ATK_STATE_CHECKABLE);
    set(node.checked.value_or(false), ATK_STATE_CHECKED);
    set(node.expanded.has_value(), ATK_STATE_EXPANDABLE);
    set(node.expanded.value_or(false), ATK_STATE_EXPANDED);
    set(record.role == ATK_ROLE_SLIDER, ATK_STATE_HORIZONTAL);
    // Text, its length and the caret are refreshed only for records with the text facet; others
    // keep their old values.
    if ((record.facets & facet::text) != 0) {
        set(!node.disabled, ATK_STATE_EDITABLE);
        set(true, ATK_STATE_SINGLE_LINE);
        const std::optional<TextReview> review = widget.text_review();
        record.text = review ? review->text : std::string();
        record.text_length = utf8::char_count(record.text);
        // The review's caret is a byte offset, and here it becomes a character offset.
        record.caret = review ? chars_up_to(record.text, review->caret) : 0;
    }
    record.states = states;
}

// When fresh is true, no signals are sent for this record or for its subtree.
void AccessibleTree::update(Accessible& record, FoundNode& found, bool fresh)
{
    const ShownState before = shown_of(record);
    // Gathered before fill, because fill moves the node out of found and the walk reads its role.
    std::vector<FoundNode> children = children_of(found);
    fill(record, found);
    // A combo box's children are made from its choices rather than from its widgets.
    if (record.role == ATK_ROLE_COMBO_BOX) {
        reconcile_choices(record, fresh);
    } else {
        reconcile(record, std::move(children), fresh);
    }
    finish(record);
    if (!fresh) {
        emit_changes(record, before);
    }
}

// Compares against the state taken before the refill and notifies only the properties that differ.
// The text and caret signals go only to records with the text facet, and the selection signal only
// to records with the selection facet.
void AccessibleTree::emit_changes(Accessible& record, const ShownState& before)
{
    AtkObject* object = record.object;
    if (record.name != before.name) {
        g_object_notify(G_OBJECT(object), "accessible-name");
    }
    if (record.description != before.description) {
        g_object_notify(G_OBJECT(object), "accessible-description");
    }
    // Only bits in told_states are reported, and each with its new value.
    const std::uint64_t changed = (record.states ^ before.states) & told_states;
    for (int state = 0; state < 64; ++state) {
        if ((changed >> state & 1U) != 0) {
            atk_object_notify_state_change(object, static_cast<AtkState>(state), record.has_state(state));
        }
    }
    if ((record.facets & facet::value) != 0 &&
        (record.node.range != before.range || record.node.value != before.value)) {
        g_object_notify(G_OBJECT(object), "accessible-value");
    }
    if ((record.facets & facet::text) != 0) {
        emit_text_change(object, before.text, record.text);
        // A text change with the caret at the same offset still reports a caret move.
        if (record.caret != before.caret || record.text != before.text) {
            g_signal_emit_by_name(object, "text-caret-moved", static_cast<gint>(record.caret));
        }
    }
    if ((record.facets & facet::selection) != 0 && record.selection_mark != before.selection_mark) {
        g_signal_emit_by_name(object, "selection-changed");
    }
}

// Matches found nodes against the old children. Removals are signalled from the end at their old
// indexes, then additions at their final indexes in increasing order, and only then are the kept
// children updated. This way the indexes a tool has received stay consistent at every step.
void AccessibleTree::reconcile(Accessible& parent, std::vector<FoundNode> found, bool fresh)
{
    // Moves the old children out, so the rebuilt list holds only kept or new records.
    std::vector<std::unique_ptr<Accessible>> old = std::move(parent.children);
    parent.children.clear();
    // A multimap, because siblings can share a key, for example widgets with the same id and role;
    // each old record is taken at most once.
    std::unordered_multimap<std::string_view, std::size_t> by_key;
    for (std::size_t i = 0; i < old.size(); ++i) {
        by_key.emplace(old[i]->key, i);
    }
    // The old object each found node keeps, if any: same key and facets, and in the same order as before (one that
    // moved among its siblings is dropped and made anew, so that the children's indexes told stay right).
    std::vector<std::size_t> kept(found.size(), old.size());
    std::vector<bool> taken(old.size(), false);
    std::size_t last = 0;
    bool any = false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto [first, end] = by_key.equal_range(found[i].key);
        for (auto it = first; it != end; ++it) {
            const std::size_t at = it->second;
            if (!taken[at] && old[at]->facets == found[i].facets && (!any || at > last)) {
                kept[i] = at;
                taken[at] = true;
                last = at;
                any = true;
                break;
            }
        }
    }
    // Removals first, from the end, at their old indexes.
    for (std::size_t i = old.size(); i-- > 0;) {
        if (!taken[i]) {
            if (!fresh) {
                g_signal_emit_by_name(parent.object, "children-changed::remove", static_cast<guint>(i), old[i]->object);
            }
            drop(std::move(old[i]));
        }
    }
    // The children's list: the kept objects and the new ones, made whole. The structure is told first, then what
    // changed in the kept objects.
    std::vector<std::size_t> added;
    std::vector<std::pair<Accessible*, std::size_t>> kept_records;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (kept[i] < old.size()) {
            kept_records.emplace_back(old[kept[i]].get(), i);
            parent.children.push_back(std::move(old[kept[i]]));
            continue;
        }
        // The new record's subtree is built with fresh set to true, so it is announced only
        // through the parent's single add signal.
        auto record = make_record(parent, Accessible::Kind::Node);
        std::vector<FoundNode> children = children_of(found[i]);
        fill(*record, found[i]);
        // The object exists before the subtree is built, and the children's records point to this
        // record as their parent.
        record->object = new_atk_object(*record);
        Accessible& made = *record;
        parent.children.push_back(std::move(record));
        if (made.role == ATK_ROLE_COMBO_BOX) {
            reconcile_choices(made, true);
        } else {
            reconcile(made, std::move(children), true);
        }
        // Runs after the children exist, for the same reason as in update.
        finish(made);
        added.push_back(i);
    }
    // The adds are told only after the list is complete, so each index refers to the record's
    // final position.
    if (!fresh) {
        for (const std::size_t i : added) {
            g_signal_emit_by_name(parent.object, "children-changed::add", static_cast<guint>(i),
                                  parent.children[i]->object);
        }
    }
    // Updates may signal changes inside kept records, and they come after the structure changes
    // have been told.
    for (const auto& [record, i] : kept_records) {
        update(*record, found[i], fresh);
    }
}

// The key joins index and name, so the same text at another position is another item. SELECTED
// follows a match between the combo value and the choice name; FOCUSED requires the list to be
// open and the highlighted index to equal this one.
void AccessibleTree::fill_choice(Accessible& choice, const Accessible& combo, std::size_t index) const
{
    const bool open = combo.node.expanded.value_or(false);
    choice.choice = index;
    choice.role = ATK_ROLE_MENU_ITEM;
    choice.facets = facet::action;
    choice.actions = {Action::Kind::Activate};
    choice.name = combo.node.choices[index];
    choice.key = fmt::format("choice:{}:{}", index, choice.name);
    // Choices have no geometry of their own and take the combo box's bounds.
    choice.bounds = combo.bounds;
    std::uint64_t states = bit(ATK_STATE_SELECTABLE) | bit(ATK_STATE_FOCUSABLE);
    if (!combo.node.disabled) {
        states |= bit(ATK_STATE_ENABLED) | bit(ATK_STATE_SENSITIVE);
    }
    if (open) {
        states |= bit(ATK_STATE_VISIBLE) | bit(ATK_STATE_SHOWING);
    }
    if (combo.node.value == choice.name) {
        states |= bit(ATK_STATE_SELECTED);
    }
    if (open && combo.node.highlighted == index) {
        states |= bit(ATK_STATE_FOCUSED);
    }
    choice.states = states;
}

void AccessibleTree::reconcile_choices(Accessible& combo, bool fresh)
{
    const std::vector<std::string>& choices = combo.node.choices;
    // With no choices the menu and everything below it go away, in reverse order, with a remove
    // for each child when not fresh.
    if (choices.empty()) {
        for (std::size_t i = combo.children.size(); i-- > 0;) {
            if (!fresh) {
                g_signal_emit_by_name(combo.object, "children-changed::remove", static_cast<guint>(i),
                                      combo.children[i]->object);
            }
            drop(std::move(combo.children[i]));
        }
        combo.children.clear();
        return;
    }
    // The combo box's single child is a menu that holds one Choice record per choice; its GObject
    // is made once and kept while choices exist.
    const bool open = combo.node.expanded.value_or(false);
    bool menu_added = false;
    if (combo.children.empty()) {
        auto menu = make_record(combo, Accessible::Kind::Menu);
        menu->role = ATK_ROLE_MENU;
        menu->facets = facet::selection;
        menu->key = "menu";
        menu->object = new_atk_object(*menu);
        combo.children.push_back(std::move(menu));
        menu_added = true;
    }
    Accessible& menu = *combo.children.front();
    const ShownState menu_before = shown_of(menu);
    menu.bounds = combo.bounds;
    // A closed list gives the menu no states at all, not even ENABLED.
    menu.states =
        open ? bit(ATK_STATE_VISIBLE) | bit(ATK_STATE_SHOWING) | bit(ATK_STATE_ENABLED) | bit(ATK_STATE_SENSITIVE) : 0;
    // Compares each item's stored index and name with the current choices; any difference rebuilds
    // the whole list instead of matching item by item.
    const bool same_choices =
        menu.children.size() == choices.size() && std::ranges::all_of(menu.children, [&choices](const auto& child) {
            return child->name == choices[child->choice];
        });
    // A menu made in this call is announced whole by the add on the combo box, so signals about
    // its contents are held back.
    const bool quiet = fresh || menu_added;
    if (same_choices) {
        for (std::size_t i = 0; i < choices.size(); ++i) {
            Accessible& choice = *menu.children[i];
            const ShownState before = shown_of(choice);
            fill_choice(choice, combo, i);
            if (!quiet) {
                emit_changes(choice, before);
            }
        }
    } else {
        for (std::size_t i = menu.children.size(); i-- > 0;) {
            if (!quiet) {
                g_signal_emit_by_name(menu.object, "children-changed::remove", static_cast<guint>(i),
                                      menu.children[i]->object);
            }
            drop(std::move(menu.children[i]));
        }
        menu.children.clear();
        for (std::size_t i = 0; i < choices.size(); ++i) {
            auto choice = make_record(menu, Accessible::Kind::Choice);
            fill_choice(*choice, combo, i);
            choice->object = new_atk_object(*choice);
            menu.children.push_back(std::move(choice));
            if (!quiet) {
                g_signal_emit_by_name(menu.object, "children-changed::add", static_cast<guint>(i),
                                      menu.children[i]->object);
            }
        }
    }
    // Computed here directly, because finish runs only on Node records and this menu is not one.
    menu.selection_mark = selection_mark_of(menu);
    if (!quiet) {
        emit_changes(menu, menu_before);
    }
    // The add is signalled after the menu is complete, at index 0, where the menu always sits.
    if (menu_added && !fresh) {
        g_signal_emit_by_name(combo.object, "children-changed::add", 0U, menu.object);
    }
}

// Takes ownership and destroys the whole subtree. DEFUNCT is sent only for the top record; its
// descendants are released without it.
void AccessibleTree::drop(std::unique_ptr<Accessible> record)
{
    if (!record) {
        return;
    }
    const auto release = [this](auto& self, Accessible& gone) -> void {
        for (auto& child : gone.children) {
            self(self, *child);
        }
        // If the focused record is inside the dropped subtree, focused_ is cleared, so
        // follow_focus then reports the focus from nothing rather than from a freed record.
        if (focused_ == &gone) {
            focused_ = nullptr;
        }
        detach_atk_object(gone.object);
        g_object_unref(gone.object);
        gone.object = nullptr;
    };
    // Assistive tools holding it learn that it is gone.
    atk_object_notify_state_change(record->object, ATK_STATE_DEFUNCT, TRUE);
    release(release, *record);
}

// Depth first, the first Node whose node says focused wins; nodes below it are not searched.
Accessible* AccessibleTree::find_focused(Accessible& record) const
{
    for (const auto& child : record.children) {
        if (child->kind == Accessible::Kind::Node && child->node.focused) {
            // An open drop-down's focus is on the choice its keys have moved to.
            const auto& highlighted = child->node.highlighted;
            if (child->role == ATK_ROLE_COMBO_BOX && child->node.expanded.value_or(false) && highlighted &&
                !child->children.empty()) {
                Accessible& menu = *child->children.front();
                // A highlighted index past the end of the menu falls back to the combo box itself.
                if (*highlighted < menu.children.size()) {
                    return menu.children[*highlighted].get();
                }
            }
            return child.get();
        }
        if (Accessible* found = find_focused(*child)) {
            return found;
        }
    }
    return nullptr;
}

// Does nothing when the focus stays on the same record. Otherwise it clears FOCUSED on the old
// record before it sets it on the new one and notifies the focus tracker.
void AccessibleTree::follow_focus()
{
    Accessible* now = find_focused(frame_record());
    if (now == focused_) {
        return;
    }
    if (focused_ != nullptr) {
        atk_object_notify_state_change(focused_->object, ATK_STATE_FOCUSED, FALSE);
    }
    focused_ = now;
    if (focused_ != nullptr) {
        atk_object_notify_state_change(focused_->object, ATK_STATE_FOCUSED, TRUE);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_focus_tracker_notify(focused_->object);  // atk-bridge's "focus:" event
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

// Rebuilds the links between notes and the records they describe from scratch on every refresh,
// then works out each Node's full description.
void AccessibleTree::relate_descriptions()
{
    std::unordered_map<std::string_view, Accessible*> by_id;
    std::vector<Accessible*> notes;
    std::vector<Accessible*> nodes;
    const auto collect = [&](auto& self, Accessible& record) -> void {
        for (const auto& child : record.children) {
            if (child->kind == Accessible::Kind::Node) {
                child->described_by.clear();
                child->description_for.clear();
                nodes.push_back(child.get());
                if (child->node.id) {
                    // emplace keeps the first record with a given id, so a later duplicate id
                    // receives no notes.
                    by_id.emplace(*child->node.id, child.get());
                }
                // A note counts only when it names targets, has a name that serves as the text,
                // and is visible.
                if (!child->node.describes.empty() && !child->name.empty() && child->has_state(ATK_STATE_VISIBLE)) {
                    notes.push_back(child.get());
                }
            }
            self(self, *child);
        }
    };
    collect(collect, frame_record());
    for (Accessible* note : notes) {
        for (const std::string& id : note->node.describes) {
            // Ids that are missing and a note that names itself are skipped.
            if (const auto found = by_id.find(id); found != by_id.end() && found->second != note) {
                found->second->described_by.push_back(note);
                note->description_for.push_back(found->second);
            }
        }
    }
    for (Accessible* record : nodes) {
        std::string description = record->own_description;
        for (const Accessible* note : record->described_by) {
            // Notes are appended in the order they were collected; for example own "Password" with
            // a note "Too short" gives "Password Too short".
            description += description.empty() ? note->name : " " + note->name;
        }
        // The first time a record gets a description it is set silently, because the record was
        // just told as new; after that only changes are notified.
        if (description != record->description || !record->described) {
            const bool told = record->described;
            record->description = std::move(description);
            record->described = true;
            if (told) {
                g_object_notify(G_OBJECT(record->object), "accessible-description");
            }
        }
    }
}

// Announces each live text that was not present on the previous refresh. The set of texts seen
// this time becomes live_texts_, so a text that stays is said only once, while one that leaves and
// comes back is said again.
void AccessibleTree::announce_live_texts()
{
    // What a live record says: a text its name, a control with a value its value (the zone a map moved to).
    const auto said = [](const Accessible& record) -> const std::string& {
        return record.node.value && !record.node.value->empty() ? *record.node.value : record.name;
    };
    std::vector<const Accessible*> live;
    const auto collect = [&live, &said](auto& self, const Accessible& record) -> void {
        for (const auto& child : record.children) {
            if (child->kind == Accessible::Kind::Node && child->node.live != access_live::off &&
                !said(*child).empty() && child->has_state(ATK_STATE_VISIBLE)) {
                live.push_back(child.get());
            }
            self(self, *child);
        }
    };
    collect(collect, frame_record());
    // ATK 2.50 and later: "notification" with the politeness; before: "announcement", the text alone.
    static const guint notification = g_signal_lookup("notification", ATK_TYPE_OBJECT);
    static const guint announcement = g_signal_lookup("announcement", ATK_TYPE_OBJECT);
    std::unordered_set<std::string> shown;
    std::vector<std::string> notices;
    for (const Accessible* record : live) {
        const std::string& text = said(*record);
        // A control's value is said to the one who moves it: when the control takes the focus, and when the value
        // changes while it has it (kept apart from the texts by a mark that no text has).
        const bool control = record->node.value && !record->node.value->empty();
        const bool focused = record->has_state(ATK_STATE_FOCUSED);
        // The mark makes the key of a focused control differ from that of an unfocused one, so
        // taking the focus counts as new and announces the current value once.
        const std::string key = control ? text + (focused ? "\x1f\x1f" : "\x1f") : text;
        // Also checked against shown, so the same text from two live records is said once per
        // refresh.
        const bool new_text = !live_texts_.contains(key) && !shown.contains(key);
        shown.insert(key);
        // A text said about the control that has the focus reaches the user as that control's new description
        // (which a screen reader says for the focused control): announced as well, it would be said twice.
        const bool about_focus = std::ranges::any_of(
            record->description_for, [](const Accessible* target) { return target->has_state(ATK_STATE_FOCUSED); });
        // Texts that are not new, controls without the focus, and notes about the focused control
        // are skipped, but they are still recorded in shown.
        if (!new_text || (control && !focused) || about_focus) {
            continue;
        }
        if (notification != 0) {
            // AtkLive: 1 polite, 2 assertive, as access_live.
            g_signal_emit(record->object, notification, 0, text.c_str(), static_cast<gint>(record->node.live));
        } else {
            if (announcement != 0) {
                g_signal_emit(record->object, announcement, 0, text.c_str());
            }
            // Screen readers of the ATKs without "notification" (Orca 43) do not speak "announcement"; a
            // notification that shows they speak.
            notices.push_back(text);
        }
    }
    // Replaced on every refresh, even when nothing was announced.
    live_texts_ = std::move(shown);
    if (!notices.empty()) {
        show_notices(notices);
    }
}

// Notice records follow the frame among the application's children, and notices_ counts them. Old
// notices are removed from the front of that run until the new ones fit within kept_notices.
void AccessibleTree::show_notices(const std::vector<std::string>& texts)
{
    // Each text is an object of its own, so that a screen reader reading it later still finds its text. The latest
    // notices stay (a screen reader that hears one showing reads it a moment later, when the next texts may already
    // have come: a page's title and then its first answers); the oldest go beyond those, and the frame stays the
    // application's first child.
    const std::size_t kept = kept_notices - std::min(texts.size(), kept_notices);
    while (notices_ > kept) {
        // The oldest notice sits notices_ places from the end. After the erase and the decrement,
        // size minus notices_ again gives its old index: with N children and n notices that is N
        // minus n before and after.
        std::unique_ptr<Accessible> gone = std::move(*(application_->children.end() - notices_));
        application_->children.erase(application_->children.end() - notices_);
        --notices_;
        g_signal_emit_by_name(application_->object, "children-changed::remove",
                              static_cast<guint>(application_->children.size() - notices_), gone->object);
        drop(std::move(gone));
    }
    for (const std::string& text : texts) {
        auto record = make_record(*application_, Accessible::Kind::Node);
        record->role = ATK_ROLE_NOTIFICATION;
        record->key = "notice";
        record->name = text;
        record->states = bit(ATK_STATE_ENABLED) | bit(ATK_STATE_SENSITIVE);
        record->object = new_atk_object(*record);
        Accessible& made = *record;
        application_->children.push_back(std::move(record));
        ++notices_;
        // The add is told at the new last index while the record is not yet showing; SHOWING is
        // then set and signalled, so a tool sees the notice appear.
        g_signal_emit_by_name(application_->object, "children-changed::add",
                              static_cast<guint>(application_->children.size() - 1), made.object);
        made.states |= bit(ATK_STATE_VISIBLE) | bit(ATK_STATE_SHOWING);
        atk_object_notify_state_change(made.object, ATK_STATE_SHOWING, TRUE);
    }
}

// Changes only ACTIVE on the frame, so it can run between refreshes; refresh builds the frame's
// states from window_active_.
void AccessibleTree::set_window_active(bool active)
{
    if (active == window_active_) {
        return;
    }
    window_active_ = active;
    Accessible& frame = frame_record();
    if (active) {
        frame.states |= bit(ATK_STATE_ACTIVE);
    } else {
        frame.states &= ~bit(ATK_STATE_ACTIVE);
    }
    atk_object_notify_state_change(frame.object, ATK_STATE_ACTIVE, active ? TRUE : FALSE);
    g_signal_emit_by_name(frame.object, active ? "activate" : "deactivate");
    // On activation the focus tracker is told again about the current focus, so tools return to it
    // in this window.
    if (active && focused_ != nullptr) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_focus_tracker_notify(focused_->object);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

// A Node acts through its widget. A Choice's parent is the menu and its grandparent the combo box,
// and activating the choice sets the combo box's value to the choice name. Any other kind, or a
// Choice action other than Activate, does nothing and returns false.
bool AccessibleTree::perform(Accessible& record, const Action& action)
{
    bool done = false;
    switch (record.kind) {
    case Accessible::Kind::Node:
        done = record.widget != nullptr && record.widget->perform_action(action, ActionCtx{});
        break;
    case Accessible::Kind::Choice:
        if (action.kind == Action::Kind::Activate && record.parent != nullptr && record.parent->parent != nullptr &&
            record.parent->parent->widget != nullptr) {
            done = record.parent->parent->widget->perform_action(Action::set_value(record.name), ActionCtx{});
        }
        break;
    default: break;
    }
    // Only a successful action schedules passes, which bring its effect into the tree.
    if (done) {
        ask_for_passes();
    }
    return done;
}

// Refuses records that are not focusable or not enabled according to the states from the last
// fill; list items count as focusable there even when their widget is not.
bool AccessibleTree::grab_focus(Accessible& record)
{
    if (record.kind != Accessible::Kind::Node || record.widget == nullptr || !record.has_state(ATK_STATE_FOCUSABLE) ||
        !record.has_state(ATK_STATE_ENABLED)) {
        return false;
    }
    host_.driver.focus(record.widget);
    ask_for_passes();
    return true;
}

// Whatever reveal_descendant returns, a Node with a widget is reported as done, and passes are
// asked for so the new positions are read.
bool AccessibleTree::scroll_to(Accessible& record)
{
    if (record.kind != Accessible::Kind::Node || record.widget == nullptr) {
        return false;
    }
    (void)host_.root.reveal_descendant(record.widget);
    ask_for_passes();
    return true;
}

double AccessibleTree::scale() const { return host_.driver.scale_factor(); }

// Window points are scaled, then offset by the window origin, or by a zero point when there is no
// origin callback. For example, scale 2 and origin (100, 50) turn (10, 5) into (120, 60).
Point AccessibleTree::to_screen(Point window_point) const
{
    const Point origin = host_.window_origin ? host_.window_origin() : Point{};
    return {origin.x + window_point.x * scale(), origin.y + window_point.y * scale()};
}

Accessible* AccessibleTree::at_point(Point window_point) const
{
    // At each level the first showing child whose bounds contain the point wins, even if a later
    // sibling overlaps it, and the search goes down into that child only.
    const auto deepest = [window_point](auto& self, Accessible& record) -> Accessible* {
        for (const auto& child : record.children) {
            if (child->has_state(ATK_STATE_SHOWING) && child->bounds.contains(window_point)) {
                Accessible* below = self(self, *child);
                return below != nullptr ? below : child.get();
            }
        }
        return nullptr;
    };
    Accessible& frame = frame_record();
    Accessible* found = deepest(deepest, frame);
    // The search starts at the frame, so notices are never hit, and a point over no child gives
    // the frame itself.
    return found != nullptr ? found : &frame;
}

}  // namespace vorn_ui::atspi
