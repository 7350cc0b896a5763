#pragma once
// AccessibleTree: the widget tree's accessibility nodes as ATK objects, the form in which the AT-SPI bridge
// (atk-bridge) shows them to screen readers and other assistive tools.
//
// The objects mirror the nodes as the last pass of the window's loop left them. refresh() walks the widget tree
// (a widget without a node is transparent: its children's nodes join its nearest ancestor's), keeps the object of
// every node it finds again (same parent, same accessibility id, or else the same widget, and the same role),
// creates the new ones, drops the vanished ones, and emits ATK's signals for what changed: children added and
// removed, names, descriptions, states (checked, selected, enabled, expanded, focused), values, text, selections and
// the focus. A live text (a failure said beside a control, a page's title) is announced once when it appears or says
// something new: ATK's "notification" signal with its politeness where ATK has it, else "announcement" (both reach
// screen readers as AT-SPI's Announcement) and, as the screen readers of those ATKs do not speak that, a notification
// that shows with the text (a child of the application after the frame); a live control (the time-zone map) has its
// value announced so while it has the focus, in place of a description that changes. Assistive tools read the
// objects between passes; an action they ask for (Action, Value, EditableText, Selection, grab_focus) is carried out
// on the widget through its perform_action, the same invocation a click or a key makes, and the loop is asked for a
// pass that syncs, draws and hands it on.
//
// The shape shown: the application ("Settings") holds one frame, the window, whose children are the root widget's,
// and after it the notifications above, if any.
// A node of role "none" that clips its children (a scroll view) is a scroll pane, except directly inside a list,
// which scrolls itself. A drop-down holds a menu with one menu item per choice; its selection is the chosen one.
// The accessibility id of a node is its attribute "id".
//
// UI thread only; the widgets must stay as the last refresh() saw them until the next one (the loop's passes).
//
//   AccessibleTree tree(host, "Settings");
//   tree.refresh();                     // after every pass of the loop
//   AtkObject* app = tree.application();

#include "vorn_ui/launch.hpp"
#include "vorn_ui/records.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

extern "C" {
typedef struct _AtkObject AtkObject;  // NOLINT: the same typedef as <atk/atk.h>
}

namespace vorn_ui::atspi {

// What an object offers beyond AtkObject and AtkComponent (a bit each).
namespace facet {
inline constexpr unsigned action = 1U << 0U;
inline constexpr unsigned value = 1U << 1U;
inline constexpr unsigned text = 1U << 2U;  // AtkText and AtkEditableText
inline constexpr unsigned selection = 1U << 3U;
inline constexpr unsigned window = 1U << 4U;
}  // namespace facet

class AccessibleTree;
struct FoundNode;
struct ShownState;

// One object's record. The GObject points at it while it is part of the tree; once it is dropped the GObject
// (which assistive tools may still hold) answers as defunct.
struct Accessible {
    enum class Kind : std::uint8_t { Application, Frame, Node, Menu, Choice };

    AccessibleTree* tree = nullptr;
    AtkObject* object = nullptr;  // the record's own reference
    Accessible* parent = nullptr;
    std::vector<std::unique_ptr<Accessible>> children;
    Kind kind = Kind::Node;
    Widget* widget = nullptr;  // Frame and Node: the widget that answered the node
    AccessNode node;
    int role = 0;  // AtkRole
    unsigned facets = 0;
    std::string key;  // what identifies it among its siblings
    std::string name;
    // The description told: the node's own, then the texts said about it (a failure beside the control), which
    // relate the two (described_by, description_for; up to date from one refresh to the next).
    std::string description;
    std::string own_description;
    bool described = false;  // the description was told once (a new record's first is not a change)
    std::vector<Accessible*> described_by;
    std::vector<Accessible*> description_for;
    std::uint64_t states = 0;  // bit n: AtkStateType n
    Rect bounds{};  // window coordinates, logical pixels
    // Text entries: the text as shown (a password field's as its bullets), its length and the caret, in characters.
    std::string text;
    std::size_t text_length = 0;
    std::size_t caret = 0;
    // Choice: its index among the drop-down's choices.
    std::size_t choice = 0;
    // The actions offered through AtkAction, in order.
    std::vector<Action::Kind> actions;
    // What is selected among the children (a list's items, a drop-down's choice), to tell when it changes.
    std::string selection_mark;

    [[nodiscard]] bool has_state(int state) const { return (states >> state & 1U) != 0; }
    [[nodiscard]] int index_in_parent() const;
};

class AccessibleTree {
public:
    AccessibleTree(launch::BridgeHost host, std::string application_name);
    ~AccessibleTree();
    AccessibleTree(const AccessibleTree&) = delete;
    AccessibleTree& operator=(const AccessibleTree&) = delete;

    // Brings the objects up to date with the widget tree, as described above.
    void refresh();
    // The window gained or lost the keyboard focus: the frame's "active" state and AtkWindow's activate or
    // deactivate.
    void set_window_active(bool active);

    [[nodiscard]] AtkObject* application() const;
    [[nodiscard]] AtkObject* frame() const;
    // The object that has the focus (the open list's highlighted choice), none when no node is focused.
    [[nodiscard]] AtkObject* focused() const;
    // The object of the node with this accessibility id, none when no node has it.
    [[nodiscard]] AtkObject* find_by_id(std::string_view id) const;

    // ---- For the ATK objects ----
    // Carries an action out on the record's widget (a choice: chooses it); true when the widget took it. Asks the
    // loop for a pass.
    bool perform(Accessible& record, const Action& action);
    bool grab_focus(Accessible& record);
    bool scroll_to(Accessible& record);
    // Screen coordinates of a window point, physical pixels.
    [[nodiscard]] Point to_screen(Point window_point) const;
    [[nodiscard]] double scale() const;
    // The showing object deepest under a window point.
    [[nodiscard]] Accessible* at_point(Point window_point) const;

private:
    void reconcile(Accessible& parent, std::vector<FoundNode> found, bool fresh);
    void fill(Accessible& record, FoundNode& found) const;
    void update(Accessible& record, FoundNode& found, bool fresh);
    void reconcile_choices(Accessible& combo, bool fresh);
    void fill_choice(Accessible& choice, const Accessible& combo, std::size_t index) const;
    [[nodiscard]] std::unique_ptr<Accessible> make_record(Accessible& parent, Accessible::Kind kind);
    void emit_changes(Accessible& record, const ShownState& before);
    void drop(std::unique_ptr<Accessible> record);
    void follow_focus();
    void announce_live_texts();
    // Shows the texts as notifications, children of the application, after the latest ones shown before.
    void show_notices(const std::vector<std::string>& texts);
    // Puts the texts said about controls into their descriptions and relates them; tells the descriptions changed.
    void relate_descriptions();
    void ask_for_passes();
    [[nodiscard]] Accessible* find_focused(Accessible& record) const;
    [[nodiscard]] Accessible& frame_record() const { return *application_->children.front(); }

    launch::BridgeHost host_;
    std::unique_ptr<Accessible> application_;
    Accessible* focused_ = nullptr;
    bool window_active_ = false;
    int passes_owed_ = 0;  // passes still to ask for after an action
    // The live texts shown after the last refresh: one that is still shown is not announced again.
    std::unordered_set<std::string> live_texts_;
    // The notifications shown, the application's last children (ATK without "notification" only): the latest
    // `kept_notices` of them stay.
    static constexpr std::size_t kept_notices = 8;
    std::size_t notices_ = 0;
};

}  // namespace vorn_ui::atspi
