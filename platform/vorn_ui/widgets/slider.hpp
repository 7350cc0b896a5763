#pragma once
// Slider: a value in a range, chosen by dragging the handle, clicking the track, or the keys Left/Down and
// Right/Up (one step), Page Up/Page Down (ten steps), Home/End (the ends) while focused. A press on the handle takes
// hold of it where it is (a click on it changes nothing); a press elsewhere on the track moves the handle there.
//
// Where the value lives (any combination): a document key (the slider writes the user's change into it on its next
// sync and follows the key otherwise), a state cell (from_state; published at once), a bound action (on_action: a
// key change queues an invocation {"value": v} at once, a drag one when the handle is let go).
//
//   vorn_ui::Slider("settings.display.brightness", "display.brightness.edit")   // 0..1
//   vorn_ui::Slider::from_state(volume).with_range(0.0, 150.0).with_step(1.0).with_label("Volume")

#include "vorn_ui/widget.hpp"
#include "vorn_ui/widgets/value_control.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorn_ui::widget::slider {

class Slider final : public ValueControl<Slider, double> {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::widget::slider::Slider", "Slider")

    // The name `label` answers without a widget id.
    static constexpr std::string_view unnamed = "slider";

    Slider() = default;
    // A slider with a control id bound to a document key (empty key: none); range 0..1.
    using ValueControl::ValueControl;

    [[nodiscard]] Slider with_range(double min, double max) &&;
    // The key step (0: a hundredth of the range).
    [[nodiscard]] Slider with_step(double step) &&;
    [[nodiscard]] Slider with_value(double value) &&;
    [[nodiscard]] Slider with_width(float width) &&;
    // How the value reads for assistive tools (default: a percentage of the range).
    [[nodiscard]] Slider with_value_format(std::function<std::string(double)> format) &&;
    [[nodiscard]] std::unique_ptr<Widget> boxed() && { return std::make_unique<Slider>(std::move(*this)); }

    [[nodiscard]] double min() const { return min_; }
    [[nodiscard]] double max() const { return max_; }
    [[nodiscard]] double step() const;
    // A change by the program: shown (clamped), not written anywhere.
    void set_value(double value);
    // Changes the value as a user would (clamped to the range); false when disabled or unchanged.
    bool change_to(double value, bool emit_now = true);
    [[nodiscard]] std::string value_description() const;
    // The track and the handle's centre, from the last layout.
    [[nodiscard]] Rect track_rect() const;
    [[nodiscard]] Point handle_centre() const;

    void sync(page_doc::Document& doc, SyncContext& ctx) override;
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override;
    void draw(DrawContext& ctx) const override;
    void handle_event(const Event& event, DispatchContext& ctx) override;
    [[nodiscard]] std::optional<AccessNode> accessibility() const override;
    bool perform_action(const Action& action, ActionCtx ctx) override;
    [[nodiscard]] bool wants_pointer_capture() const override { return capturing_; }

private:
    [[nodiscard]] double clamp(double value) const;
    [[nodiscard]] double value_at(double x) const;
    void emit();

    double min_ = 0.0;
    double max_ = 1.0;
    double step_ = 0.0;
    float width_ = 0.0f;
    bool capturing_ = false;  // the pointer-capture flag
    bool drag_changed_ = false;
    double grab_offset_ = 0.0;  // where on the knob the drag took hold of it (x, from the knob's centre)
    std::function<std::string(double)> format_;
    double scale_ = 1.0;
};

}  // namespace vorn_ui::widget::slider

namespace vorn_ui {
using widget::slider::Slider;
}
