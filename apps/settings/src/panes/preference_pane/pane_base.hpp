#pragma once
// The widget side every preference page shares: the page's view (one content widget, built by the page), its
// rectangle, the input flag behind the page's search descriptor (page_helpers::preference_pane_search_descriptor),
// and the rule for keeping the view.
//
// The view is built once and then changed in place: a page derives from PreferencePane, syncs its model in sync(), then
// calls refresh_view(doc, ctx). Controls bound to document keys follow the document by themselves; what the view shows
// beyond them (a value row, a slider the runner moved, a status sentence) is put into the built view by show_values(),
// which finds its widgets by control id. The view is built anew only when structure_key() changes, that is when rows
// appear or vanish (a refusal sentence below a row, a source added, a save error); the control that had the focus and a
// drop-down list that was open (with the row it highlighted) are then found again by their control id, so a change
// never throws the keyboard user back to the top of the page, and Enter in a list that was built anew between an arrow
// key and Enter chooses the row the user moved to. The toolkit learns about a rebuild through take_structure_dirty().
//
// A list that builds only the rows in view (vorn_ui::LazyList) builds its rows after the view: they are not among
// the controls found by id (show_text and the others leave them alone; the page puts its values into the rows it
// builds, and into the built ones with find_control), and a rebuild gives the focus back to the same control of the
// row with the same id.
//
// A control id is what the control answers as its id: `with_id` of a toggle or slider, the id of a drop-down,
// a shortcut recorder or a button, the label of a text (`Text::with_label`).
//
// Beside a control the page can say how its change is being saved: "Saving…" once a save has run for
// saving_note_delay (a save normally ends within a frame, and a note that came and went at once would only make the
// page jump), and why a change was not saved. The page reports its saves in sync() with note_saves() and builds
// each row through noted(); the note's text is "<key>.note". A note coming or going rebuilds the view like any
// other row.
//
// Beside a control whose change the application holds or makes (held_changes()), the page says so once it has waited
// for saving_note_delay: "Waiting for another change to finish…" while it waits behind another operation (an update
// check, a change waiting for a password), "Applying…" while it is being made, so that a value not yet in force is
// never taken for one that is. A change of a control that ended without being made (refused, cut off at a deadline
// or by a cancel, or failed where the runner makes it itself: control_refusals) is said beside it, and the control
// shows what is in force again, until a newer change of that control. These notes go through noted() like the note
// of a save: a row built through noted() carries the notes of the controls it holds.
//
// A page that cannot reach a service it needs (no bus, no socket, no tool, the daemon not running) says so once, at
// its top, above its own view: service_notice() gives the sentence (missing_service::recognise turns the backend's
// failure into it and logs the failure's own text), the base shows it and builds the view anew when it comes or goes.
// The page disables what cannot act and repeats the failure nowhere else.

#include "operations/control_refusal.hpp"
#include "page_helpers/layout.hpp"
#include "page_workers/pending_save.hpp"
#include "page_workers/unsaved.hpp"
#include "vorn_actions/context.hpp"
#include "vorn_ui/widget.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace settings::panes::preference_pane {

// The page's top sentence when it has two to say (a missing service, and a settings file that could not be read):
// both, in that order, in the one notice.
[[nodiscard]] std::optional<std::string> joined_notice(std::optional<std::string> first,
                                                       std::optional<std::string> second);

// The id a widget answers as a control of the view (none for a widget without one).
[[nodiscard]] std::optional<std::string_view> control_id(const vorn_ui::Widget& widget);

class PreferencePane : public vorn_ui::Widget {
public:
    struct Descriptor {
        std::string_view id;
        std::string_view title;
        std::string_view description;
    };

    std::vector<const vorn_ui::Widget*> children() const override;
    std::vector<vorn_ui::Widget*> children_mut() override;
    vorn_ui::NodeId build_layout(flex_layout::Tree& tree, const vorn_ui::StyleContext& style,
                                 vorn_ui::NodeWidgetMap& widgets) override;
    void apply_layout(const flex_layout::Tree& tree, vorn_ui::NodeId node, double parent_x, double parent_y) override;
    void draw(vorn_ui::DrawContext& ctx) const override;
    void handle_event(const vorn_ui::Event& event, vorn_ui::DispatchContext& ctx) override;
    [[nodiscard]] vorn_ui::Rect get_rect() const override { return rect_; }
    std::optional<vorn_actions::ActionContext> pane_descriptor() override;
    bool take_structure_dirty() override;
    [[nodiscard]] std::optional<vorn_ui::Instant> next_wake_deadline() const override;

    // What the page has under way of its own: the changes counted while the application asked something of the page
    // (page_workers::PageWorkScope), such as its saves, the changes on its workers and the tools it runs for a change.
    // The application keeps a page the user left until this has ended, and until the user comes back when one of them
    // failed meanwhile.
    [[nodiscard]] const std::shared_ptr<page_workers::PageWork>& own_work() const { return own_work_; }

    // The changes the user made with the controls: one made with a control of a view the page has since built anew
    // (in the same pass) first, then the view's own.
    std::optional<vorn_ui::ControlInvocation> take_control_invocation() override;

    // The current view (none before the first sync or layout).
    [[nodiscard]] vorn_ui::Widget* content() const { return content_.get(); }
    // How many times the view was built (a value change in place builds nothing).
    [[nodiscard]] std::uint64_t view_builds() const { return builds_; }

    // How long a save runs before the page says "Saving…" beside its control.
    static constexpr std::chrono::milliseconds saving_note_delay{400};
    static constexpr std::string_view saving_note_text = "Saving\u2026";

    // The note shown beside a control now.
    struct ControlNote {
        std::string key;
        std::string text;
        page_helpers::NoticeKind kind = page_helpers::NoticeKind::Pending;
        friend bool operator==(const ControlNote&, const ControlNote&) = default;
    };
    [[nodiscard]] const std::optional<ControlNote>& control_note() const { return note_; }

    // The application's cell of the controls whose change waits for, or is, the device-local operation that runs
    // (operations::HeldChangesCell): until that change has been reported, such a control shows what the user left
    // it at. show_toggle() and the others keep the value they are given for it and show it once the control is no
    // longer held (unless a newer one came), and a view built anew meanwhile shows the user's value in it too.
    void share_held_changes(operations::HeldChangesCell cell) { held_changes_ = std::move(cell); }
    // The application's cell of the control changes that were refused or ended without being made
    // (operations::ControlRefusalCell): the page says why beside the control (see above). Not for a page that says
    // these in its own words (says_own_refusals()).
    void follow_control_refusals(operations::ControlRefusalCell cell);
    [[nodiscard]] virtual bool says_own_refusals() const { return false; }
    // Whether the page says in its own words that a change waits or is being applied (Devices & Sync: "Saving latest
    // changes…"), so that the base adds no note of its own for it.
    [[nodiscard]] virtual bool says_own_waits() const { return false; }

    static constexpr std::string_view waiting_note_text = "Waiting for another change to finish\u2026";
    static constexpr std::string_view applying_note_text = "Applying\u2026";
    // "The change was not made: {why}", the reason made one safe line (a live check's sentence as it is).
    [[nodiscard]] static std::string not_made_text(const operations::ControlRefusal& refusal);
    // The notes beside controls for their held, running or unmade changes now, by control id.
    [[nodiscard]] const std::map<std::string, ControlNote>& change_notes() const { return change_notes_; }

protected:
    explicit PreferencePane(Descriptor descriptor)
        : descriptor_(descriptor), own_work_(std::make_shared<page_workers::PageWork>(std::string(descriptor.title)))
    {}

    // What the page's saves are doing, seen at `now`: the key of the control whose change is being saved (none when
    // no save runs), and the key and sentence of a change that was not saved (none: nothing to say); `waiting`, the
    // key of a control whose change waits in the page behind that save (page_workers::PendingSave::waiting_key), which
    // shows the user's value and says "Waiting for another change to finish…" once it has waited a moment. Answers
    // whether a note beside a control changed.
    bool note_saves(std::optional<std::string> saving, const std::optional<page_workers::NotSaved>& not_saved,
                    vorn_ui::Instant now, std::optional<std::string> waiting = std::nullopt);
    // The row of the control `key`, with the control's note below it when it has one, and the notes of the changes of
    // the controls it holds.
    [[nodiscard]] page_helpers::WidgetBox noted(std::string_view key, page_helpers::WidgetBox row) const;
    // The note of the change of the control `id` on its own (for a control whose row is not built through noted(),
    // such as a card's switch); null when it has none. A note no row or call placed is said at the page's top.
    [[nodiscard]] page_helpers::WidgetBox change_notice(std::string_view id) const;

    // The one sentence the page says at its top because a service it needs is missing; none while every service it
    // asked answered (or before it asked).
    [[nodiscard]] virtual std::optional<std::string> service_notice() const { return std::nullopt; }

    // Which rows the view has; a change builds the view anew. Values never belong here.
    [[nodiscard]] virtual std::string structure_key() const = 0;
    [[nodiscard]] virtual std::unique_ptr<vorn_ui::Widget> build_view() = 0;
    // Puts the values the document does not carry into the built view (show_text, show_toggle, ...); answers
    // whether anything shown changed.
    virtual bool show_values() { return false; }
    // Builds the view when there is none or its rows changed (the old view's controls first write what they took in
    // this pass, a click included, into the document), shows the values, then syncs it with the document.
    void refresh_view(page_doc::Document& doc, vorn_ui::SyncContext& ctx);

    // The control of the built view with this id and type (null when there is none).
    template <class W>
    [[nodiscard]] W* control(std::string_view id) const
    {
        const auto found = controls_.find(std::string(id));
        return found == controls_.end() ? nullptr : dynamic_cast<W*>(found->second);
    }
    // Whether the change the user made with this control (of the built view, or `widget`) is held by the
    // application, or made by the running operation, until that operation has been reported.
    [[nodiscard]] bool change_held(std::string_view id) const;
    [[nodiscard]] bool change_held(const vorn_ui::Widget& widget) const;
    // Whether a change made with a control of the view waits for the running operation to be reported.
    [[nodiscard]] bool changes_waiting() const;
    // What the user left the controls bound to a document key at, by key, for those whose change has not been
    // carried out yet: `untaken` (made since the loop last took the page's changes), held, or being made. Put back
    // into the document (keep_held_values) after a model that writes what is in force at every pass has written it,
    // so that they go on showing it. Empty unless the page shares the application's held changes.
    struct HeldValue {
        std::string key;
        std::variant<bool, double, std::string> value;
    };
    [[nodiscard]] std::vector<HeldValue> held_document_values(
        const std::deque<vorn_actions::ControlInvocation>& untaken) const;
    // Whether the application holds a control's change or makes one now.
    [[nodiscard]] bool changes_held() const { return held_changes_ && !held_changes_->get().empty(); }
    static void keep_held_values(page_doc::Document& doc, const std::vector<HeldValue>& held);
    // Shows a value in the control with this id, as a change by the program (nothing is written or sent);
    // answers whether what it shows changed. An id the view does not hold changes nothing, nor does a control whose
    // change is held (change_held()).
    bool show_text(std::string_view id, std::string_view text);
    bool show_toggle(std::string_view id, bool on);
    bool show_slider(std::string_view id, double value);
    bool show_choice(std::string_view id, std::string_view choice);
    bool show_choices(std::string_view id, std::vector<std::string> choices);
    // The values given for held controls are out of date (a change's outcome came, and the page asked for a new
    // reading of the machine): none of them is shown once its control is no longer held; the control keeps what the
    // user left it at until the new reading is shown.
    void forget_kept_values() { kept_values_.clear(); }
    // The control with this id and type inside `root` (a row of a list that builds only the rows in view), found by
    // a walk; null when there is none.
    template <class W>
    [[nodiscard]] static W* find_control(vorn_ui::Widget& root, std::string_view id)
    {
        return dynamic_cast<W*>(find_control_widget(root, id));
    }
    [[nodiscard]] static vorn_ui::Widget* find_control_widget(vorn_ui::Widget& root, std::string_view id);

private:
    void build();
    void index_controls();
    // The structure key with the note beside a control (a note coming or going adds or removes a row).
    [[nodiscard]] std::string view_key() const;
    // A value a switch, slider or drop-down shows.
    using ShownValue = decltype(HeldValue::value);
    // Shows `value` in the control `id`, or keeps it for later while the control's change is held.
    bool show_value(std::string_view id, ShownValue value);
    // Shows the values kept for controls no longer held.
    bool show_kept_values();
    // Follows the held changes and the refusals into the notes beside controls at `now`; whether the notes changed.
    bool follow_change_notes(vorn_ui::Instant now);
    // What the held controls of the view show, by control id.
    [[nodiscard]] std::unordered_map<std::string, ShownValue> held_values() const;

    Descriptor descriptor_;
    std::shared_ptr<page_workers::PageWork> own_work_;
    // Changes made with controls of a view built over before the loop took them, oldest first.
    std::deque<vorn_ui::ControlInvocation> carried_changes_;
    std::unique_ptr<vorn_ui::Widget> content_;
    std::unordered_map<std::string, vorn_ui::Widget*> controls_;
    std::string built_key_;
    std::uint64_t builds_ = 0;
    vorn_ui::NodeId content_node_{};
    vorn_ui::Rect rect_{};
    bool input_ = false;
    bool structure_dirty_ = false;
    // The control whose change is being saved, and since when; the one whose change waits behind that save, and
    // since when.
    std::optional<std::string> saving_key_;
    vorn_ui::Instant saving_since_{};
    std::optional<std::string> waiting_save_key_;
    vorn_ui::Instant waiting_save_since_{};
    std::optional<ControlNote> note_;
    std::optional<operations::HeldChangesCell> held_changes_;
    // The values given for held controls (show_toggle() and the others), shown once they are no longer held.
    struct KeptValue {
        ShownValue value;
        bool from_build = false;  // what a view built anew during the hold was built with, not a value given
    };
    std::unordered_map<std::string, KeptValue> kept_values_;
    // Since when each control's change has been waiting (or being made), by control id.
    struct HeldSince {
        bool running = false;
        vorn_ui::Instant since{};
    };
    std::unordered_map<std::string, HeldSince> held_since_;
    // Why a control's last change was not made, by control id, until a newer change of it.
    std::unordered_map<std::string, std::string> not_made_;
    std::optional<operations::ControlRefusalCell> refusals_;
    std::uint64_t refusals_seen_ = 0;
    std::map<std::string, ControlNote> change_notes_;
    // The notes a build of the view placed beside their controls.
    mutable std::set<std::string> placed_notes_;
};

}  // namespace settings::panes::preference_pane
