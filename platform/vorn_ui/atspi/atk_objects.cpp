/*
 * Exposes an accessibility tree of Accessible records to ATK as GObject instances, so that an ATK
 * bridge can read and drive the UI through them. Each VornAccessible holds a pointer to its record
 * plus a copy of its role, and every callback reads through that pointer and treats a null record,
 * left by detach_atk_object, as an empty or defunct object. Types are registered lazily: a base
 * type carrying AtkObject overrides and AtkComponent, and one subtype per combination of five
 * facet bits that adds the action, value, text and editable text, selection and window interfaces.
 * Requests that change the UI (actions, values, text edits, selection, focus, scrolling) are
 * passed to the record's tree through perform, grab_focus or scroll_to. install_atk_util overrides
 * AtkUtil's class hooks once, supplying the root and global event listeners built on signal
 * emission hooks.
 */
#include "vorn_ui/atspi/atk_objects.hpp"

#include "vorn_ui/access.hpp"
#include "vorn_ui/utf8.hpp"

#include <atk/atk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_ui::atspi {

namespace {

// ---- The instance ------------------------------------------------------------------------------------------------

struct VornAccessible {
    // The GObject parent instance must come first, so that a pointer to the AtkObject is also a
    // pointer to the VornAccessible; record_from and every reinterpret_cast here depend on this
    // layout.
    AtkObject parent;
    // Set by new_atk_object and cleared by detach_atk_object; every callback checks it for null
    // before reading the record.
    Accessible* record;  // none once detached
    // Copied from the record at creation, so object_get_role can still answer after the record is
    // gone.
    AtkRole role;        // kept for a detached object
};

// Adds nothing to AtkObjectClass; its size is only passed to the type registrations.
struct VornAccessibleClass {
    AtkObjectClass parent_class;
};

// Performs no type check, so it is only used on objects of this file's types; record_of is the
// checked form for outside callers.
Accessible* record_from(gpointer object) { return reinterpret_cast<VornAccessible*>(object)->record; }

// ---- Texts of the objects ----------------------------------------------------------------------------------------

const char* action_name_of(const Accessible& record, Action::Kind kind)
{
    // Activate's name is picked in two steps: a Choice kind is always "click", then the role
    // chooses (a toggle button gets "toggle", a combo box "press"). Any kind not listed gets an
    // empty name.
    switch (kind) {
    case Action::Kind::Activate:
        if (record.kind == Accessible::Kind::Choice) {
            return "click";
        }
        switch (record.role) {
        case ATK_ROLE_PUSH_BUTTON: return "click";
        case ATK_ROLE_TOGGLE_BUTTON: return "toggle";
        case ATK_ROLE_COMBO_BOX: return "press";
        default: return "activate";
        }
    case Action::Kind::Increment: return "increment";
    case Action::Kind::Decrement: return "decrement";
    case Action::Kind::Expand: return "expand";
    case Action::Kind::Collapse: return "collapse";
    case Action::Kind::Dismiss: return "dismiss";
    default: return "";
    }
}

// Unlike action_name_of, the Choice kind is checked only after the role, so a Choice with a
// toggle-button role is described as "Switches it on or off".
const char* action_description_of(const Accessible& record, Action::Kind kind)
{
    switch (kind) {
    case Action::Kind::Activate:
        switch (record.role) {
        case ATK_ROLE_TOGGLE_BUTTON: return "Switches it on or off";
        case ATK_ROLE_COMBO_BOX: return "Opens or closes the list of choices";
        case ATK_ROLE_LIST_ITEM: return "Opens the section";
        default: return record.kind == Accessible::Kind::Choice ? "Chooses it" : "Activates it";
        }
    case Action::Kind::Increment: return "Raises the value by one step";
    case Action::Kind::Decrement: return "Lowers the value by one step";
    case Action::Kind::Expand: return "Opens the list";
    case Action::Kind::Collapse: return "Closes the list";
    case Action::Kind::Dismiss: return "Closes it";
    default: return "";
    }
}

// ---- AtkObject ---------------------------------------------------------------------------------------------------

const gchar* object_get_name(AtkObject* object)
{
    // The pointer refers to the record's own string and is not copied; an empty name still comes
    // back as an empty string, not null.
    const Accessible* record = record_from(object);
    return record != nullptr ? record->name.c_str() : nullptr;
}

const gchar* object_get_description(AtkObject* object)
{
    const Accessible* record = record_from(object);
    // An empty description is reported as null, so ATK never receives an empty description.
    return record != nullptr && !record->description.empty() ? record->description.c_str() : nullptr;
}

// A text said about a control describes it (described-by), and the control is what it describes (description-for).
AtkRelationSet* object_ref_relation_set(AtkObject* object)
{
    // A fresh set is returned even for a detached object, so the caller always has a set it owns
    // and must unref.
    AtkRelationSet* set = atk_relation_set_new();
    const Accessible* record = record_from(object);
    if (record == nullptr) {
        return set;
    }
    const auto relate = [set](const std::vector<Accessible*>& targets, AtkRelationType type) {
        for (const Accessible* target : targets) {
            // Each target's ATK object becomes one target of a relation of the given type.
            atk_relation_set_add_relation_by_type(set, type, target->object);
        }
    };
    relate(record->described_by, ATK_RELATION_DESCRIBED_BY);
    relate(record->description_for, ATK_RELATION_DESCRIPTION_FOR);
    return set;
}

AtkObject* object_get_parent(AtkObject* object)
{
    const Accessible* record = record_from(object);
    // Null both for the root, which has no parent record, and for a detached object.
    return record != nullptr && record->parent != nullptr ? record->parent->object : nullptr;
}

gint object_get_n_children(AtkObject* object)
{
    const Accessible* record = record_from(object);
    return record != nullptr ? static_cast<gint>(record->children.size()) : 0;
}

AtkObject* object_ref_child(AtkObject* object, gint index)
{
    const Accessible* record = record_from(object);
    // Negative or out-of-range indexes yield null rather than reading past the children vector.
    if (record == nullptr || index < 0 || static_cast<std::size_t>(index) >= record->children.size()) {
        return nullptr;
    }
    // ref_child hands the caller a new reference, so the child's object is referenced here and the
    // caller unrefs it.
    return ATK_OBJECT(g_object_ref(record->children[static_cast<std::size_t>(index)]->object));
}

gint object_get_index_in_parent(AtkObject* object)
{
    const Accessible* record = record_from(object);
    // -1 is ATK's answer for "no index", which a detached object gives.
    return record != nullptr ? record->index_in_parent() : -1;
}

// Reads the stored role rather than the record, so this works after detachment.
AtkRole object_get_role(AtkObject* object) { return reinterpret_cast<VornAccessible*>(object)->role; }

AtkStateSet* object_ref_state_set(AtkObject* object)
{
    AtkStateSet* set = atk_state_set_new();
    const Accessible* record = record_from(object);
    if (record == nullptr) {
        // A detached object reports only DEFUNCT, telling the client to drop it.
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    // NOLINTNEXTLINE(misc-redundant-expression): a newer ATK may define more states than the 64 the record holds
    for (int state = 1; state < ATK_STATE_LAST_DEFINED && state < 64; ++state) {
        if (record->has_state(state)) {
            atk_state_set_add_state(set, static_cast<AtkStateType>(state));
        }
    }
    return set;
}

AtkAttributeSet* add_attribute(AtkAttributeSet* set, const char* name, const std::string& value)
{
    // Allocated with g_malloc and g_strdup because the caller frees an attribute set with
    // atk_attribute_set_free, which releases these with g_free.
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup(name);
    attribute->value = g_strdup(value.c_str());
    return g_slist_append(set, attribute);
}

AtkAttributeSet* object_get_attributes(AtkObject* object)
{
    const Accessible* record = record_from(object);
    if (record == nullptr) {
        return nullptr;
    }
    // The toolkit attribute is always first; a detached object returns a null set instead.
    AtkAttributeSet* set = add_attribute(nullptr, "toolkit", "vorn");
    if (record->node.id) {
        set = add_attribute(set, "id", *record->node.id);
    }
    const AccessNode& node = record->node;
    if (node.item_position && node.item_count) {
        // An item of a list that holds only the items in view: its place in the whole list, and the whole count.
        set = add_attribute(set, "posinset", std::to_string(*node.item_position));
        set = add_attribute(set, "setsize", std::to_string(*node.item_count));
    } else if ((record->role == ATK_ROLE_LIST_ITEM || record->role == ATK_ROLE_MENU_ITEM) &&
               record->parent != nullptr) {
        // Positions are counted among siblings of the same role only. For children [item A,
        // separator, item B, item C] and record B, size ends at 3 and position at 2, both 1-based.
        std::size_t position = 0;
        std::size_t size = 0;
        for (const auto& sibling : record->parent->children) {
            if (sibling->role == record->role) {
                ++size;
                if (sibling.get() == record) {
                    position = size;
                }
            }
        }
        set = add_attribute(set, "posinset", std::to_string(position));
        set = add_attribute(set, "setsize", std::to_string(size));
    } else if (record->role == ATK_ROLE_LIST && node.item_count) {
        // The list's whole count, where it holds only the items in view.
        set = add_attribute(set, "setsize", std::to_string(*node.item_count));
    }
    // Only headings carry a level, and only when the node gives one.
    if (record->role == ATK_ROLE_HEADING && node.level) {
        set = add_attribute(set, "level", std::to_string(*node.level));
    }
    if ((record->facets & facet::value) != 0 && node.value && !node.value->empty()) {
        // What the control shows ("40 %", "Warm · 3700 K"), which a screen reader says instead of the number.
        set = add_attribute(set, "valuetext", *node.value);
    }
    // live_name maps the node's live setting to a name; an empty name means no live region,
    // otherwise both attributes carry the same value.
    if (const std::string_view live = live_name(node.live); !live.empty()) {
        set = add_attribute(set, "live", std::string(live));
        set = add_attribute(set, "container-live", std::string(live));
    }
    return set;
}

void vorn_accessible_class_init(gpointer klass, gpointer /*data*/)
{
    // The overrides sit in the base class, and every facet subtype inherits them, since its class
    // struct starts as a copy of the base's.
    auto* atk_class = ATK_OBJECT_CLASS(klass);
    atk_class->get_name = object_get_name;
    atk_class->get_description = object_get_description;
    atk_class->get_parent = object_get_parent;
    atk_class->get_n_children = object_get_n_children;
    atk_class->ref_child = object_ref_child;
    atk_class->get_index_in_parent = object_get_index_in_parent;
    atk_class->get_role = object_get_role;
    atk_class->ref_state_set = object_ref_state_set;
    atk_class->get_attributes = object_get_attributes;
    atk_class->ref_relation_set = object_ref_relation_set;
}

// ---- AtkComponent ------------------------------------------------------------------------------------------------

Rect extents_of(const Accessible& record, AtkCoordType coords)
{
    // Bounds are kept in tree units and scaled to pixels. Screen coordinates add the tree's screen
    // origin; parent coordinates subtract the parent's scaled top-left; window coordinates stay as
    // scaled. With x0 = 10, scale 2 and origin x 100, the screen x0 is 120; with a parent x0 of 4,
    // the parent-relative x0 is 20 - 8 = 12.
    const AccessibleTree& tree = *record.tree;
    const double scale = tree.scale();
    Rect rect{record.bounds.x0 * scale, record.bounds.y0 * scale, record.bounds.x1 * scale, record.bounds.y1 * scale};
    if (coords == ATK_XY_SCREEN) {
        const Point origin = tree.to_screen({0.0, 0.0});
        rect = {rect.x0 + origin.x, rect.y0 + origin.y, rect.x1 + origin.x, rect.y1 + origin.y};
    } else if (coords == ATK_XY_PARENT && record.parent != nullptr) {
        const Rect& parent = record.parent->bounds;
        rect = {rect.x0 - parent.x0 * scale, rect.y0 - parent.y0 * scale, rect.x1 - parent.x0 * scale,
                rect.y1 - parent.y0 * scale};
    }
    return rect;
}

void component_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords)
{
    const Accessible* record = record_from(component);
    Rect rect{};
    // Application objects and detached objects report an all-zero box.
    if (record != nullptr && record->kind != Accessible::Kind::Application) {
        rect = extents_of(*record, coords);
    }
    // Each value is rounded on its own with lround, halves away from zero; width and height come
    // from the unrounded rect, so x0 = 1.5 and x1 = 4.0 give x 2 and width 3.
    const auto set = [](gint* out, double value) {
        if (out != nullptr) {
            *out = static_cast<gint>(std::lround(value));
        }
    };
    set(x, rect.x0);
    set(y, rect.y0);
    set(width, rect.width());
    set(height, rect.height());
}

gboolean component_grab_focus(AtkComponent* component)
{
    Accessible* record = record_from(component);
    // Focus is requested from the tree; FALSE both when detached and when the tree refuses.
    return record != nullptr && record->tree->grab_focus(*record) ? TRUE : FALSE;
}

AtkObject* component_ref_accessible_at_point(AtkComponent* component, gint x, gint y, AtkCoordType coords)
{
    Accessible* record = record_from(component);
    if (record == nullptr) {
        return nullptr;
    }
    // Reverses extents_of: screen points lose the origin, parent points gain the parent's scaled
    // top-left, then all are divided by scale into tree units. A screen x of 120 with origin 100
    // and scale 2 becomes 10.
    const double scale = record->tree->scale();
    Point point{static_cast<double>(x), static_cast<double>(y)};
    if (coords == ATK_XY_SCREEN) {
        const Point origin = record->tree->to_screen({0.0, 0.0});
        point = {point.x - origin.x, point.y - origin.y};
    } else if (coords == ATK_XY_PARENT && record->parent != nullptr) {
        point = {point.x + record->parent->bounds.x0 * scale, point.y + record->parent->bounds.y0 * scale};
    }
    point = {point.x / scale, point.y / scale};
    Accessible* found = record->tree->at_point(point);
    // Only what lies within this object.
    for (Accessible* up = found; up != nullptr; up = up->parent) {
        if (up == record) {
            return found != record ? ATK_OBJECT(g_object_ref(found->object)) : nullptr;
        }
    }
    return nullptr;
}

AtkLayer component_get_layer(AtkComponent* component)
{
    const Accessible* record = record_from(component);
    // Frames sit on the window layer; every other object, detached ones included, sits on the
    // widget layer.
    return record != nullptr && record->kind == Accessible::Kind::Frame ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

// The scroll type is ignored; the tree decides how to bring the record into view.
gboolean component_scroll_to(AtkComponent* component, AtkScrollType /*type*/)
{
    Accessible* record = record_from(component);
    return record != nullptr && record->tree->scroll_to(*record) ? TRUE : FALSE;
}

void component_init(gpointer iface, gpointer /*data*/)
{
    auto* component = static_cast<AtkComponentIface*>(iface);
    component->get_extents = component_get_extents;
    component->grab_focus = component_grab_focus;
    component->ref_accessible_at_point = component_ref_accessible_at_point;
    component->get_layer = component_get_layer;
    component->scroll_to = component_scroll_to;
}

// ---- AtkAction ---------------------------------------------------------------------------------------------------

const Action::Kind* action_at(const Accessible* record, gint index)
{
    // Shared by do, name and description so that all three accept the same indexes; returns a
    // pointer into the record's action list.
    if (record == nullptr || index < 0 || static_cast<std::size_t>(index) >= record->actions.size()) {
        return nullptr;
    }
    return &record->actions[static_cast<std::size_t>(index)];
}

gboolean action_do(AtkAction* action, gint index)
{
    Accessible* record = record_from(action);
    const Action::Kind* kind = action_at(record, index);
    if (kind == nullptr) {
        return FALSE;
    }
    // Only the kind is filled in; every other field keeps its default.
    Action request;
    request.kind = *kind;
    return record->tree->perform(*record, request) ? TRUE : FALSE;
}

gint action_get_n(AtkAction* action)
{
    const Accessible* record = record_from(action);
    return record != nullptr ? static_cast<gint>(record->actions.size()) : 0;
}

const gchar* action_get_name(AtkAction* action, gint index)
{
    const Accessible* record = record_from(action);
    const Action::Kind* kind = action_at(record, index);
    return kind != nullptr ? action_name_of(*record, *kind) : nullptr;
}

const gchar* action_get_description(AtkAction* action, gint index)
{
    const Accessible* record = record_from(action);
    const Action::Kind* kind = action_at(record, index);
    return kind != nullptr ? action_description_of(*record, *kind) : nullptr;
}

void action_init(gpointer iface, gpointer /*data*/)
{
    auto* action = static_cast<AtkActionIface*>(iface);
    action->do_action = action_do;
    action->get_n_actions = action_get_n;
    action->get_name = action_get_name;
    // The names are not translated, so the localized name is the same string.
    action->get_localized_name = action_get_name;
    action->get_description = action_get_description;
}

// ---- AtkValue ----------------------------------------------------------------------------------------------------

AccessRange range_of(const Accessible* record)
{
    // A record without a range, or a detached one, reads a default-constructed AccessRange.
    return record != nullptr && record->node.range ? *record->node.range : AccessRange{};
}

void set_double(GValue* value, double number)
{
    // g_value_init requires a zero-filled GValue, and the out value may hold anything, so it is
    // cleared first.
    memset(value, 0, sizeof(GValue));
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, number);
}

void value_get_current(AtkValue* value, GValue* out) { set_double(out, range_of(record_from(value)).current); }
void value_get_maximum(AtkValue* value, GValue* out) { set_double(out, range_of(record_from(value)).maximum); }
void value_get_minimum(AtkValue* value, GValue* out) { set_double(out, range_of(record_from(value)).minimum); }
void value_get_minimum_increment(AtkValue* value, GValue* out) { set_double(out, range_of(record_from(value)).step); }

bool set_number(Accessible* record, double number)
{
    // Refused for detached objects, objects without a range, and NaN or infinite numbers; anything
    // else is passed to the tree as a SetNumericValue request.
    if (record == nullptr || !record->node.range || !std::isfinite(number)) {
        return false;
    }
    Action request;
    request.kind = Action::Kind::SetNumericValue;
    request.number = number;
    return record->tree->perform(*record, request);
}

gboolean value_set_current(AtkValue* value, const GValue* number)
{
    // Only a double GValue is accepted; an integer GValue is refused rather than converted.
    if (!G_VALUE_HOLDS_DOUBLE(number)) {
        return FALSE;
    }
    return set_number(record_from(value), g_value_get_double(number)) ? TRUE : FALSE;
}

AtkRange* value_get_range(AtkValue* value)
{
    const Accessible* record = record_from(value);
    if (record == nullptr || !record->node.range) {
        return nullptr;
    }
    // The range carries no description; the caller owns the new AtkRange.
    return atk_range_new(record->node.range->minimum, record->node.range->maximum, nullptr);
}

gdouble value_get_increment(AtkValue* value) { return range_of(record_from(value)).step; }

// set_value returns nothing, so the result is dropped.
void value_set_value(AtkValue* value, gdouble number) { (void)set_number(record_from(value), number); }

// No get_value_and_text: atk-bridge reads a value's number through it and never frees the text it is handed, so
// every read of a slider by a screen reader would leak its text. The number comes through get_current_value, the
// text a slider shows through the "valuetext" attribute.
void value_init(gpointer iface, gpointer /*data*/)
{
    auto* value = static_cast<AtkValueIface*>(iface);
    value->get_current_value = value_get_current;
    value->get_maximum_value = value_get_maximum;
    value->get_minimum_value = value_get_minimum;
    value->get_minimum_increment = value_get_minimum_increment;
    value->set_current_value = value_set_current;
    value->get_range = value_get_range;
    value->get_increment = value_get_increment;
    value->set_value = value_set_value;
}

// ---- AtkText and AtkEditableText ---------------------------------------------------------------------------------

// Character offsets of the shown text (a password field's bullets), clamped.
struct CharSpan {
    // Both fields count characters, not bytes; first is inclusive.
    std::size_t first = 0;
    std::size_t last = 0;  // one past
};

std::string_view shown_text(const Accessible* record)
{
    // The record's text is what the field shows, bullets for a password field; a detached object
    // shows an empty text.
    return record != nullptr ? std::string_view(record->text) : std::string_view();
}

std::size_t clamp_chars(const Accessible* record, gint offset)
{
    // Any negative offset means the end. With 5 characters, 9 clamps to 5 and -1 gives 5.
    const std::size_t length = record != nullptr ? record->text_length : 0;
    if (offset < 0) {
        return length;  // -1: the end
    }
    return std::min(static_cast<std::size_t>(offset), length);
}

gchar* span_text(const Accessible* record, CharSpan span)
{
    const std::string_view text = shown_text(record);
    const std::size_t from = utf8::offset_of_char(text, span.first);
    // The max turns a reversed span into an empty one; g_strndup returns a new string the caller
    // frees.
    const std::size_t to = utf8::offset_of_char(text, std::max(span.first, span.last));
    return g_strndup(text.data() + from, to - from);
}

// Converts a byte offset in the UTF-8 text into a character offset.
std::size_t chars_before(std::string_view text, std::size_t byte) { return utf8::char_count(text.substr(0, byte)); }

// The span of the unit (character, word, or the whole one-line text) around a character offset.
CharSpan unit_at(const Accessible* record, std::size_t offset, AtkTextGranularity granularity)
{
    const std::string_view text = shown_text(record);
    const std::size_t length = record != nullptr ? record->text_length : 0;
    switch (granularity) {
    // A character at or past the end gives an empty span at the end, so the reply text is empty.
    case ATK_TEXT_GRANULARITY_CHAR: return offset < length ? CharSpan{offset, offset + 1} : CharSpan{length, length};
    case ATK_TEXT_GRANULARITY_WORD: {
        // word_at works in bytes, so the character offset goes to bytes and both word edges come
        // back as characters.
        const auto [first, last] = utf8::word_at(text, utf8::offset_of_char(text, offset));
        return {chars_before(text, first), chars_before(text, last)};
    }
    default: return {0, length};  // one line, one sentence, one paragraph
    }
}

AtkTextGranularity granularity_of(AtkTextBoundary boundary)
{
    // Every sentence, line and paragraph boundary maps to LINE, which unit_at treats as the whole
    // text.
    switch (boundary) {
    case ATK_TEXT_BOUNDARY_CHAR: return ATK_TEXT_GRANULARITY_CHAR;
    case ATK_TEXT_BOUNDARY_WORD_START:
    case ATK_TEXT_BOUNDARY_WORD_END: return ATK_TEXT_GRANULARITY_WORD;
    default: return ATK_TEXT_GRANULARITY_LINE;
    }
}

gchar* answer_span(const Accessible* record, CharSpan span, gint* start, gint* end)
{
    // Both out parameters are optional; the returned text is newly allocated.
    if (start != nullptr) {
        *start = static_cast<gint>(span.first);
    }
    if (end != nullptr) {
        *end = static_cast<gint>(span.last);
    }
    return span_text(record, span);
}

gchar* text_get_text(AtkText* text, gint start, gint end)
{
    const Accessible* record = record_from(text);
    // An end of -1 clamps to the length and so reads to the end of the text.
    return span_text(record, {clamp_chars(record, start), clamp_chars(record, end)});
}

gchar* text_get_string_at_offset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end)
{
    const Accessible* record = record_from(text);
    return answer_span(record, unit_at(record, clamp_chars(record, offset), granularity), start, end);
}

gchar* text_get_text_at_offset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    return text_get_string_at_offset(text, offset, granularity_of(boundary), start, end);
}

gchar* text_get_text_before_offset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    const Accessible* record = record_from(text);
    const AtkTextGranularity granularity = granularity_of(boundary);
    const CharSpan here = unit_at(record, clamp_chars(record, offset), granularity);
    // The whole text has no unit before it, nor does a unit starting at 0; both answer an empty
    // span at 0. For characters in "abcde", offset 3 gives here {3, 4}, and the unit before is
    // unit_at(2) = {2, 3}.
    if (granularity == ATK_TEXT_GRANULARITY_LINE || here.first == 0) {
        return answer_span(record, {0, 0}, start, end);
    }
    return answer_span(record, unit_at(record, here.first - 1, granularity), start, end);
}

gchar* text_get_text_after_offset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    const Accessible* record = record_from(text);
    const std::size_t length = record != nullptr ? record->text_length : 0;
    const AtkTextGranularity granularity = granularity_of(boundary);
    const CharSpan here = unit_at(record, clamp_chars(record, offset), granularity);
    // For characters in "abcde", offset 3 gives here {3, 4} and the answer {4, 5}; at offset 4
    // here.last is 5, so the answer is the empty span {5, 5}.
    if (granularity == ATK_TEXT_GRANULARITY_LINE || here.last >= length) {
        return answer_span(record, {length, length}, start, end);
    }
    return answer_span(record, unit_at(record, here.last, granularity), start, end);
}

gunichar text_get_character_at_offset(AtkText* text, gint offset)
{
    // Reads one character through get_text; at or past the end the string is empty and 0 is
    // returned. The string is freed here.
    gchar* one = text_get_text(text, offset, offset + 1);
    const gunichar character = *one != '\0' ? g_utf8_get_char(one) : 0;
    g_free(one);
    return character;
}

gint text_get_caret_offset(AtkText* text)
{
    const Accessible* record = record_from(text);
    // -1 for a detached object; otherwise the record's caret as stored.
    return record != nullptr ? static_cast<gint>(record->caret) : -1;
}

gint text_get_character_count(AtkText* text)
{
    const Accessible* record = record_from(text);
    return record != nullptr ? static_cast<gint>(record->text_length) : 0;
}

void text_get_character_extents(AtkText* text, gint /*offset*/, gint* x, gint* y, gint* width, gint* height,
                                AtkCoordType coords)
{
    // The field's box: the characters' own boxes are not kept.
    component_get_extents(ATK_COMPONENT(text), x, y, width, height, coords);
}

// No selected ranges are reported.
gint text_get_n_selections(AtkText* /*text*/) { return 0; }

void text_init(gpointer iface, gpointer /*data*/)
{
    auto* text = static_cast<AtkTextIface*>(iface);
    text->get_text = text_get_text;
    text->get_text_at_offset = text_get_text_at_offset;
    text->get_text_before_offset = text_get_text_before_offset;
    text->get_text_after_offset = text_get_text_after_offset;
    text->get_string_at_offset = text_get_string_at_offset;
    text->get_character_at_offset = text_get_character_at_offset;
    text->get_caret_offset = text_get_caret_offset;
    text->get_character_count = text_get_character_count;
    text->get_character_extents = text_get_character_extents;
    text->get_n_selections = text_get_n_selections;
}

// An editable text's new contents. A password field's characters are not known here (its text is its bullets):
// it can be given new contents whole or emptied, nothing else.
bool set_contents(Accessible* record, std::string contents)
{
    if (record == nullptr) {
        return false;
    }
    Action request;
    // Editing always sends the whole new text as one SetValue request, never an insertion or
    // deletion.
    request.kind = Action::Kind::SetValue;
    request.text = std::move(contents);
    const bool done = record->tree->perform(*record, request);
    // The request's copy of the contents, which may be a password, is overwritten with zero bytes
    // before the request is destroyed.
    std::fill(request.text.begin(), request.text.end(), '\0');
    return done;
}

// Masking is decided by the password-text role alone.
bool is_masked(const Accessible* record) { return record != nullptr && record->role == ATK_ROLE_PASSWORD_TEXT; }

void editable_set_text_contents(AtkEditableText* text, const gchar* contents)
{
    (void)set_contents(record_from(text), contents != nullptr ? contents : "");
}

void editable_insert_text(AtkEditableText* text, const gchar* inserted, gint length, gint* position)
{
    Accessible* record = record_from(text);
    if (record == nullptr || inserted == nullptr || position == nullptr) {
        return;
    }
    // A negative length means inserted is NUL-terminated; otherwise exactly length bytes are
    // taken.
    const std::string_view addition =
        length < 0 ? std::string_view(inserted) : std::string_view(inserted, static_cast<std::size_t>(length));
    if (is_masked(record)) {
        // A password field only takes an insertion while it is empty; position then moves to the
        // inserted character count. Otherwise nothing changes and position is left as it was.
        if (record->text_length == 0 && set_contents(record, std::string(addition))) {
            *position = static_cast<gint>(utf8::char_count(addition));
        }
        return;
    }
    // The character position becomes a byte offset for splicing. In "héllo", position 2 is byte 3
    // because é takes two bytes, giving "hé" + addition + "llo".
    const std::size_t at = utf8::offset_of_char(record->text, clamp_chars(record, *position));
    std::string contents = record->text.substr(0, at);
    contents.append(addition);
    contents.append(record->text.substr(at));
    // Position advances past the insertion only if the tree accepted it: position 2 with "abc"
    // becomes 5.
    if (set_contents(record, std::move(contents))) {
        *position = static_cast<gint>(clamp_chars(record, *position) + utf8::char_count(addition));
    }
}

void editable_delete_text(AtkEditableText* text, gint start, gint end)
{
    Accessible* record = record_from(text);
    if (record == nullptr) {
        return;
    }
    const std::size_t first = clamp_chars(record, start);
    // End -1 clamps to the length, and the max keeps last at or after first, so a reversed range
    // deletes nothing.
    const std::size_t last = std::max(first, clamp_chars(record, end));
    if (is_masked(record)) {
        // A password field can only be emptied completely; any partial range is ignored.
        if (first == 0 && last >= record->text_length) {
            (void)set_contents(record, std::string());
        }
        return;
    }
    // Both character offsets become byte offsets, and the text outside them is sent as the new
    // contents.
    const std::size_t from = utf8::offset_of_char(record->text, first);
    const std::size_t to = utf8::offset_of_char(record->text, last);
    (void)set_contents(record, record->text.substr(0, from) + record->text.substr(to));
}

void editable_init(gpointer iface, gpointer /*data*/)
{
    auto* editable = static_cast<AtkEditableTextIface*>(iface);
    editable->set_text_contents = editable_set_text_contents;
    editable->insert_text = editable_insert_text;
    editable->delete_text = editable_delete_text;
}

// ---- AtkSelection ------------------------------------------------------------------------------------------------
// A list's selection is its selected items. A drop-down's, as GTK's combo boxes have it, is its choices: the
// indexes count the choices of its menu, whose own selection is the same.

Accessible* choice_holder(Accessible* record)
{
    // A combo box's selectable choices are its first child's children (its menu); any other object
    // holds its own. A combo box with no children has no holder.
    if (record == nullptr) {
        return nullptr;
    }
    if (record->role == ATK_ROLE_COMBO_BOX) {
        return record->children.empty() ? nullptr : record->children.front().get();
    }
    return record;
}

// Selected children come back in child order.
std::vector<Accessible*> selected_children(Accessible* record)
{
    std::vector<Accessible*> selected;
    if (Accessible* holder = choice_holder(record)) {
        for (const auto& child : holder->children) {
            if (child->has_state(ATK_STATE_SELECTED)) {
                selected.push_back(child.get());
            }
        }
    }
    return selected;
}

Accessible* selectable_child(Accessible* record, gint index)
{
    Accessible* holder = choice_holder(record);
    if (holder == nullptr || index < 0 || static_cast<std::size_t>(index) >= holder->children.size()) {
        return nullptr;
    }
    return holder->children[static_cast<std::size_t>(index)].get();
}

gboolean selection_add(AtkSelection* selection, gint index)
{
    Accessible* child = selectable_child(record_from(selection), index);
    // Only selectable children can be added; an already selected child reports success without a
    // request, and any other is selected by activating it.
    if (child == nullptr || !child->has_state(ATK_STATE_SELECTABLE)) {
        return FALSE;
    }
    if (child->has_state(ATK_STATE_SELECTED)) {
        return TRUE;
    }
    return child->tree->perform(*child, Action::activate()) ? TRUE : FALSE;
}

// Clearing and selecting all are always refused.
gboolean selection_refuse(AtkSelection* /*selection*/) { return FALSE; }
// Removing a child from the selection is always refused.
gboolean selection_remove(AtkSelection* /*selection*/, gint /*index*/) { return FALSE; }

AtkObject* selection_ref(AtkSelection* selection, gint index)
{
    // Here index counts only selected children, whereas selection_add and selection_is_selected
    // count every child of the holder.
    const std::vector<Accessible*> selected = selected_children(record_from(selection));
    if (index < 0 || static_cast<std::size_t>(index) >= selected.size()) {
        return nullptr;
    }
    return ATK_OBJECT(g_object_ref(selected[static_cast<std::size_t>(index)]->object));
}

gint selection_count(AtkSelection* selection)
{
    return static_cast<gint>(selected_children(record_from(selection)).size());
}

gboolean selection_is_selected(AtkSelection* selection, gint index)
{
    const Accessible* child = selectable_child(record_from(selection), index);
    return child != nullptr && child->has_state(ATK_STATE_SELECTED) ? TRUE : FALSE;
}

void selection_init(gpointer iface, gpointer /*data*/)
{
    auto* selection = static_cast<AtkSelectionIface*>(iface);
    selection->add_selection = selection_add;
    selection->clear_selection = selection_refuse;
    selection->ref_selection = selection_ref;
    selection->get_selection_count = selection_count;
    selection->is_child_selected = selection_is_selected;
    selection->remove_selection = selection_remove;
    selection->select_all_selection = selection_refuse;
}

// AtkWindow has signals only.
void window_init(gpointer /*iface*/, gpointer /*data*/) {}

// ---- Types -------------------------------------------------------------------------------------------------------

GType base_type()
{
    // Registered once, on first call, through the static initializer; AtkComponent is added to the
    // base, so every object here has it.
    static const GType type = [] {
        const GType registered = g_type_register_static_simple(
            ATK_TYPE_OBJECT, "VornAccessible", sizeof(VornAccessibleClass), vorn_accessible_class_init,
            sizeof(VornAccessible), nullptr, static_cast<GTypeFlags>(0));
        static const GInterfaceInfo component{component_init, nullptr, nullptr};
        g_type_add_interface_static(registered, ATK_TYPE_COMPONENT, &component);
        return registered;
    }();
    return type;
}

GType type_for(unsigned facets)
{
    // One cached type per combination of the five facet bits; higher bits are masked off, so
    // facets 37 and 5 both give "VornAccessible5".
    static std::array<GType, 32> types{};
    facets &= 31U;
    if (types[facets] != 0) {
        return types[facets];
    }
    const std::string name = "VornAccessible" + std::to_string(facets);
    const GType type = g_type_register_static_simple(base_type(), name.c_str(), sizeof(VornAccessibleClass), nullptr,
                                                     sizeof(VornAccessible), nullptr, static_cast<GTypeFlags>(0));
    const auto add = [type](GType iface, GInterfaceInitFunc init) {
        const GInterfaceInfo info{init, nullptr, nullptr};
        g_type_add_interface_static(type, iface, &info);
    };
    // Text facets get both AtkText and AtkEditableText; read-only text still exposes the editing
    // calls.
    if ((facets & facet::action) != 0) {
        add(ATK_TYPE_ACTION, action_init);
    }
    if ((facets & facet::value) != 0) {
        add(ATK_TYPE_VALUE, value_init);
    }
    if ((facets & facet::text) != 0) {
        add(ATK_TYPE_TEXT, text_init);
        add(ATK_TYPE_EDITABLE_TEXT, editable_init);
    }
    if ((facets & facet::selection) != 0) {
        add(ATK_TYPE_SELECTION, selection_init);
    }
    if ((facets & facet::window) != 0) {
        add(ATK_TYPE_WINDOW, window_init);
    }
    types[facets] = type;
    return type;
}

// ---- AtkUtil -----------------------------------------------------------------------------------------------------

AtkObject* util_root = nullptr;

// g_signal_remove_emission_hook needs both the signal id and the hook id, so each listener keeps
// both.
struct Hook {
    guint signal = 0;
    gulong hook = 0;
};
std::map<guint, Hook>& hooks()
{
    // A function-local static, created on first use.
    static std::map<guint, Hook> table;
    return table;
}
// Listener ids start at 1 because 0 is the failure answer of util_add_global_event_listener.
guint next_listener = 1;

AtkObject* util_get_root() { return util_root; }
const gchar* util_get_toolkit_name() { return "vorn"; }
const gchar* util_get_toolkit_version() { return "1.0"; }

// "Toolkit:Type:signal" or "Toolkit:Type:signal:detail": an emission hook on the signal of that ATK type. The old
// "window:event" form is not offered: atk-bridge then listens to AtkWindow's signals, which the frame emits.
guint util_add_global_event_listener(GSignalEmissionHook listener, const gchar* event_type)
{
    if (listener == nullptr || event_type == nullptr) {
        return 0;
    }
    // Split into at most four parts; the toolkit part is ignored.
    // "Toolkit:AtkObject:property-change:accessible-name" gives type AtkObject, signal
    // property-change and detail accessible-name.
    gchar** parts = g_strsplit(event_type, ":", 4);
    guint id = 0;
    if (g_strv_length(parts) >= 3) {
        // g_type_from_name gives 0 for a type not yet registered, which is why install_atk_util
        // registers every interface type first.
        const GType type = g_type_from_name(parts[1]);
        guint signal = 0;
        if (type != 0) {
            signal = g_signal_lookup(parts[2], type);
        }
        if (signal != 0) {
            // With only three parts the split array ends at index 3, so there is no detail.
            const GQuark detail = parts[3] != nullptr ? g_quark_from_string(parts[3]) : 0;
            // The hook stays until util_remove_global_event_listener removes it by its listener
            // id.
            const gulong hook = g_signal_add_emission_hook(signal, detail, listener, nullptr, nullptr);
            id = next_listener++;
            hooks()[id] = Hook{signal, hook};
        }
    }
    g_strfreev(parts);
    return id;
}

void util_remove_global_event_listener(guint id)
{
    // Unknown or already removed ids are ignored.
    const auto it = hooks().find(id);
    if (it != hooks().end()) {
        g_signal_remove_emission_hook(it->second.signal, it->second.hook);
        hooks().erase(it);
    }
}

}  // namespace

AtkObject* new_atk_object(Accessible& record)
{
    // The GType is chosen from the record's facet bits, so the object implements exactly the
    // interfaces those bits select.
    auto* object = static_cast<VornAccessible*>(g_object_new(type_for(record.facets), nullptr));
    object->record = &record;
    // The role is stored on the object so it outlives the record.
    object->role = static_cast<AtkRole>(record.role);
    if (record.node.id) {
        atk_object_set_accessible_id(&object->parent, record.node.id->c_str());
    }
    return &object->parent;
}

Accessible* record_of(AtkObject* object)
{
    // The check is against the base type, so every facet subtype passes and any other object gives
    // null.
    if (object == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(object, base_type())) {
        return nullptr;
    }
    return record_from(object);
}

void detach_atk_object(AtkObject* object)
{
    if (object != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(object, base_type())) {
        // After this, every callback sees a null record: the state set is DEFUNCT, counts are 0
        // and lookups return null, while the role remains.
        reinterpret_cast<VornAccessible*>(object)->record = nullptr;
    }
}

void install_atk_util(AtkObject* root)
{
    // Interface registration and class overrides happen once; only the root is replaced on later
    // calls.
    static const bool installed = [] {
        // The interfaces' signals are looked up by type name: every ATK interface type is registered first.
        for (const GType iface :
             {ATK_TYPE_ACTION, ATK_TYPE_COMPONENT, ATK_TYPE_DOCUMENT, ATK_TYPE_EDITABLE_TEXT, ATK_TYPE_HYPERTEXT,
              ATK_TYPE_IMAGE, ATK_TYPE_SELECTION, ATK_TYPE_TABLE, ATK_TYPE_TEXT, ATK_TYPE_VALUE, ATK_TYPE_WINDOW}) {
            g_type_default_interface_ref(iface);
        }
        // Referencing AtkObject's class registers its signals so that they can be found by name.
        g_type_class_ref(ATK_TYPE_OBJECT);
        // The class is kept referenced, so the overridden hooks stay in the class structure that
        // AtkUtil calls read.
        auto* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
        util->add_global_event_listener = util_add_global_event_listener;
        util->remove_global_event_listener = util_remove_global_event_listener;
        util->get_root = util_get_root;
        util->get_toolkit_name = util_get_toolkit_name;
        util->get_toolkit_version = util_get_toolkit_version;
        return true;
    }();
    (void)installed;
    // util_get_root always answers the root from the latest call.
    util_root = root;
}

}  // namespace vorn_ui::atspi
