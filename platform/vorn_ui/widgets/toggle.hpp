#pragma once
// Toggle: an on/off switch. Clicking it, Enter or Space while focused, or an assistive tool's activation flips it.
//
// Where the value lives (any combination):
//   - a document key: the toggle shows the key's boolean and writes the user's change into it on its next sync;
//   - a state cell (from_state): shown from the cell, published into it at once;
//   - a bound action (on_action): every user change queues an invocation {"value": on}.
//
//   vorn_ui::Toggle("settings.display.auto_brightness", "display.auto_brightness.edit").with_id("display.auto")
//   vorn_ui::Toggle::from_state(cell).with_label("Reduce motion")

#include "vorn_ui/widget.hpp"
#include "vorn_ui/widgets/value_control.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorn_ui::widget::toggle {

class Toggle final : public ValueControl<Toggle, bool> {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::widget::toggle::Toggle", "Toggle")

    // The name `label` answers without a widget id.
    static constexpr std::string_view unnamed = "toggle";

    Toggle() = default;
    // A toggle with a control id bound to a document key (empty key: none).
    using ValueControl::ValueControl;

    [[nodiscard]] Toggle with_value(bool on) &&;
    [[nodiscard]] std::unique_ptr<Widget> boxed() && { return std::make_unique<Toggle>(std::move(*this)); }

    // A change by the program: shown, not written anywhere.
    void set_value(bool on);
    // Flips the toggle as a user would; false when it is disabled.
    bool flip();

    void sync(page_doc::Document& doc, SyncContext& ctx) override;
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override;
    void draw(DrawContext& ctx) const override;
    void handle_event(const Event& event, DispatchContext& ctx) override;
    [[nodiscard]] std::optional<AccessNode> accessibility() const override;
    bool perform_action(const Action& action, ActionCtx ctx) override;
    // The switch's track inside the widget's rectangle.
    [[nodiscard]] Rect track_rect() const;
};

}  // namespace vorn_ui::widget::toggle

namespace vorn_ui {
using widget::toggle::Toggle;
}
