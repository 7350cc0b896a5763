#pragma once
// Helpers of the preference pages' headless tests: the accessibility tree as a flat list of lines, the keyboard
// focus by control id, and whether a change kept the keyboard user's place (keeps_place).

#include "panes/preference_pane/pane_base.hpp"
#include "test_buses/patience.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace settings::panes::testing {

// One line per node of the dump: "<role> <label>" with " = <value>" and " [<state>,...]" when present, in tree
// order; roles without a label or value (groups, the window) are left out.
inline void flatten_access(const nlohmann::ordered_json& node, std::vector<std::string>& out)
{
    std::string line;
    if (node.contains("label") || node.contains("value")) {
        line = node.value("role", std::string("?")) + " " + node.value("label", std::string());
        if (node.contains("value")) {
            line += " = " + node["value"].get<std::string>();
        }
        if (node.contains("states")) {
            std::string states;
            for (const auto& state : node["states"]) {
                states += (states.empty() ? "" : ",") + state.get<std::string>();
            }
            line += " [" + states + "]";
        }
        out.push_back(std::move(line));
    }
    if (node.contains("children")) {
        for (const auto& child : node["children"]) {
            flatten_access(child, out);
        }
    }
}

inline std::vector<std::string> access_lines(const nlohmann::ordered_json& root)
{
    std::vector<std::string> out;
    flatten_access(root, out);
    return out;
}

// The control ids the view's nodes saying `sentence` describe, in tree order (empty when none does): a sentence said
// beside a control is also that control's description for screen readers.
inline std::vector<std::string> described_by(const nlohmann::ordered_json& node, std::string_view sentence)
{
    std::vector<std::string> ids;
    if (node.value("label", "").find(sentence) != std::string::npos && node.contains("describes")) {
        ids = node["describes"].get<std::vector<std::string>>();
    }
    for (const auto& child : node.value("children", nlohmann::ordered_json::array())) {
        std::vector<std::string> more = described_by(child, sentence);
        ids.insert(ids.end(), more.begin(), more.end());
    }
    return ids;
}

// Frames of `w` until `done` holds (pages read the machine and answer on their workers), at most `limit`; whether it
// came to hold.
inline bool frames_until(vorn_ui::HeadlessWindow& w, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = test_buses::patience)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        w.frame();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The first widget of the view of this type whose label (its id) is `id`; any of the type without an id.
template <class W>
W* find_control(vorn_ui::Widget& root, std::string_view id = {})
{
    if (auto* widget = dynamic_cast<W*>(&root); widget != nullptr && (id.empty() || root.label() == id)) {
        return widget;
    }
    for (vorn_ui::Widget* child : root.children_mut()) {
        if (W* found = find_control<W>(*child, id)) {
            return found;
        }
    }
    return nullptr;
}

// The accessibility node whose control id is `id`, searched depth first from `node`.
inline std::optional<nlohmann::ordered_json> node_with_id(const nlohmann::ordered_json& node, std::string_view id)
{
    if (node.value("id", std::string()) == id) {
        return node;
    }
    if (node.contains("children")) {
        for (const auto& child : node["children"]) {
            if (auto found = node_with_id(child, id)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// Clicks the middle of the accessibility node whose control id is `id`; false when no such node shows.
inline bool click_control(vorn_ui::HeadlessWindow& w, std::string_view id)
{
    const auto found = node_with_id(w.accessibility_json(), id);
    if (!found) {
        return false;
    }
    const auto& b = (*found)["bounds"];
    w.click(b["x"].get<double>() + b["width"].get<double>() / 2.0,
            b["y"].get<double>() + b["height"].get<double>() / 2.0);
    return true;
}

// The control id of the focused widget ("" when nothing, or nothing with an id, has the focus).
inline std::string focused_id(const vorn_ui::HeadlessWindow& w)
{
    const vorn_ui::Widget* focused = w.focused();
    if (focused == nullptr) {
        return {};
    }
    return std::string(preference_pane::control_id(*focused).value_or(""));
}

// Gives the focus to the control with this id, as Tab would, or as a click would for a control in a list's row
// that is not the list's current one (Tab passes such rows; see vorn_ui::LazyList); false when the window shows no
// such control that can take the focus.
inline bool focus_control(vorn_ui::HeadlessWindow& w, std::string_view id)
{
    vorn_ui::Widget* found = nullptr;
    for (vorn_ui::Widget* widget : w.driver().focus_order()) {
        if (preference_pane::control_id(*widget) == id) {
            found = widget;
            break;
        }
    }
    const auto visit = [&](auto& self, vorn_ui::Widget& widget) -> void {
        if (found != nullptr || !w.driver().in_layout(&widget)) {
            return;
        }
        if (widget.is_focusable() && widget.is_enabled() && widget.get_rect().area() > 0.0 &&
            preference_pane::control_id(widget) == id) {
            found = &widget;
            return;
        }
        for (vorn_ui::Widget* child : widget.children_mut()) {
            self(self, *child);
        }
    };
    visit(visit, w.root());
    if (found == nullptr) {
        return false;
    }
    w.driver().focus(found);
    w.frame();
    return true;
}

// The control id that follows `id` in the window's focus order ("" when none does).
inline std::string next_in_focus_order(vorn_ui::HeadlessWindow& w, std::string_view id)
{
    const auto order = w.driver().focus_order();
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        if (preference_pane::control_id(*order[i]) == id) {
            return std::string(preference_pane::control_id(*order[i + 1]).value_or(""));
        }
    }
    return {};
}

// A page in a scroll view, as the application shows every page (the pane factory puts it in one): in a window
// lower than the page, its lower cards are reached by scrolling, and a change must leave the scroll where it was.
//
//   testing::InScrollView<AccessibilityPane> scrolled(std::make_unique<AccessibilityPane>(...));
//   vorn_ui::HeadlessWindow w(scrolled.view, doc, {1280, 600});
//   ... scrolled.page.model() ...
template <class Page>
struct InScrollView {
    explicit InScrollView(std::unique_ptr<Page> owned)
        : page(*owned), view(vorn_ui::Scrollable::with_child(std::move(owned)))
    {}
    Page& page;
    vorn_ui::Scrollable view;
};

namespace detail {

template <class Visit>
void each_widget(vorn_ui::Widget& widget, Visit&& visit)
{
    visit(widget);
    for (vorn_ui::Widget* child : widget.children_mut()) {
        each_widget(*child, visit);
    }
}

// Where the keyboard user is: every scroll view of the window with its offset, and how many times the pages of the
// window built their views.
struct Place {
    std::vector<std::pair<const vorn_ui::Scrollable*, double>> scrolls;
    std::uint64_t view_builds = 0;
    friend bool operator==(const Place&, const Place&) = default;
};

inline Place place_of(vorn_ui::HeadlessWindow& w)
{
    Place place;
    each_widget(w.root(), [&](vorn_ui::Widget& widget) {
        if (const auto* scroll = dynamic_cast<const vorn_ui::Scrollable*>(&widget)) {
            place.scrolls.emplace_back(scroll, scroll->scroll_offset());
        }
        if (const auto* page = dynamic_cast<const preference_pane::PreferencePane*>(&widget)) {
            place.view_builds += page->view_builds();
        }
    });
    return place;
}

inline std::string describe(const Place& place)
{
    std::string text = "view builds " + std::to_string(place.view_builds) + ", scroll offsets";
    for (const auto& [scroll, offset] : place.scrolls) {
        text += " " + std::to_string(offset);
    }
    return text;
}

}  // namespace detail

// Whether a change keeps the keyboard user's place. Gives the control `id` the focus as Tab would (scrolling it into
// view), remembers the control after it in the focus order, the scroll offsets of the window's scroll views and how
// often the pages built their views, then runs `change` (keys, a click or a drag on the control, and whatever the
// page needs to take it). The place was kept when the control still has the focus, no scroll view moved or was
// replaced, no page built its view anew, and Tab goes on to the control that followed it.
//
//   EXPECT_TRUE(testing::keeps_place(w, "a11y.sticky_keys", [&] { w.key(vorn_ui::Key::Space); w.frame(); }));
inline ::testing::AssertionResult keeps_place(vorn_ui::HeadlessWindow& w, std::string_view id,
                                              const std::function<void()>& change)
{
    if (!focus_control(w, id)) {
        return ::testing::AssertionFailure() << id << " is not in the window's focus order";
    }
    // The control after it (Tab from the last control goes round to the first).
    std::string next;
    if (const auto order = w.driver().focus_order(); !order.empty()) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (preference_pane::control_id(*order[i]) == id) {
                next = std::string(preference_pane::control_id(*order[(i + 1) % order.size()]).value_or(""));
                break;
            }
        }
    }
    const detail::Place before = detail::place_of(w);
    change();
    if (const std::string focused = focused_id(w); focused != id) {
        return ::testing::AssertionFailure() << "after a change of " << id << " the focus is on \"" << focused << "\"";
    }
    if (const detail::Place after = detail::place_of(w); after != before) {
        return ::testing::AssertionFailure() << "a change of " << id << " moved the page: " << detail::describe(before)
                                             << " before, " << detail::describe(after) << " after";
    }
    w.tab();
    if (const std::string focused = focused_id(w); focused != next) {
        return ::testing::AssertionFailure()
               << "Tab after a change of " << id << " went to \"" << focused << "\", not to \"" << next << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Changes of a control as a user makes them, for keeps_place.
// Space on the focused control (a switch flips).
inline std::function<void()> press_space(vorn_ui::HeadlessWindow& w)
{
    return [&w] {
        w.key(vorn_ui::Key::Space);
        w.frame();
    };
}
// The next choice of the focused drop-down list: Space opens it, Down and Enter pick the next entry.
inline std::function<void()> choose_next(vorn_ui::HeadlessWindow& w)
{
    return [&w] {
        w.key(vorn_ui::Key::Space);
        w.key(vorn_ui::Key::Down);
        w.key(vorn_ui::Key::Enter);
        w.frame();
    };
}
// One step of the focused slider with the arrow keys.
inline std::function<void()> step_right(vorn_ui::HeadlessWindow& w)
{
    return [&w] {
        w.key(vorn_ui::Key::Right);
        w.frame();
    };
}
// A drag of the slider `id`'s knob by a fifth of its track (left when it is in the right half).
inline std::function<void()> drag_knob(vorn_ui::HeadlessWindow& w, std::string_view id)
{
    return [&w, id = std::string(id)] {
        auto* slider = find_control<vorn_ui::Slider>(w.root(), id);
        ASSERT_NE(slider, nullptr) << id;
        const vorn_ui::Point from = slider->handle_centre();
        const vorn_ui::Rect track = slider->track_rect();
        const double by = (from.x < (track.x0 + track.x1) / 2.0 ? 0.2 : -0.2) * track.width();
        w.drag(from, {from.x + by, from.y});
        w.frame();
    };
}

}  // namespace settings::panes::testing
