#pragma once
// Pressable: the base of the leaf widgets a user presses (Button, Toggle, ShortcutRecorder; Slider, which is dragged,
// keeps its own pointer handling on the rest). It keeps what they share: the rectangle from the layout, the focus,
// the hover under the pointer, the press of the left button held until its release, and the interaction environment. A press starts inside the rectangle (when the widget takes
// one) and takes the focus and the pointer until the release; a release inside is a click.
//
//   void MyWidget::handle_event(const Event& event, DispatchContext& ctx)
//   {
//       if (handle_pointer(event, ctx, is_enabled()) == PointerOutcome::clicked) {
//           activate();
//       }
//   }
//
// A widget whose look is cached overrides look_changed() to hear of every change of hover, press and focus.

#include "vorn_ui/widget.hpp"

namespace vorn_ui::widget {

class Pressable : public Widget {
public:
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y) override;
    [[nodiscard]] Rect get_rect() const override { return rect_; }
    [[nodiscard]] bool is_focusable() const override { return true; }
    void set_focus(bool focused) override;
    [[nodiscard]] bool is_focused() const override { return focused_; }
    void set_interaction_environment(InteractionEnv env) override { env_ = env; }
    [[nodiscard]] bool is_layout_dirty() const override { return rect_.is_zero(); }

    [[nodiscard]] bool is_pressed() const { return pressed_; }
    [[nodiscard]] bool is_hovered() const { return hovered_; }
    // Takes over a press that began on the widget this one replaces (a view built anew between a press and its
    // release): the release ends it here, a click when it is inside.
    void hold_press();

protected:
    // What a pointer event did.
    enum class PointerOutcome {
        not_pointer,  // no pointer movement and no pointer button: the widget's own keys may want it
        handled,  // hover, a press, a release outside, or another button: nothing more to do
        clicked,  // the press was released inside
    };
    // Follows hover and press; `can_press` says whether a press may start (e.g. the widget is enabled).
    PointerOutcome handle_pointer(const Event& event, DispatchContext& ctx, bool can_press);
    virtual void look_changed() {}

    Rect rect_{};
    bool focused_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    InteractionEnv env_{};
};

}  // namespace vorn_ui::widget
