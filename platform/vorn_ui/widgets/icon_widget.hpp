#pragma once
// IconWidget: one icon of the toolkit's set in a square box. An icon that tells something (not one beside a text
// that says it already) has words for assistive tools: its label, answered as an image.
//
//   vorn_ui::IconWidget(vorn_ui::Icon::Display).with_size(34.0f).with_stroke(1.5f)
//   vorn_ui::IconWidget(vorn_ui::Icon::Lock).with_accessible_label("Secured")

#include "vorn_ui/icons.hpp"
#include "vorn_ui/widget.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vorn_ui::widget::icon {

class IconWidget final : public Widget {
public:
    VORN_WIDGET_IDENTITY("vorn_ui::widget::icon::IconWidget", "IconWidget")

    explicit IconWidget(Icon icon) : icon_(icon) {}
    explicit IconWidget(std::uint8_t code) : icon_(static_cast<Icon>(code)) {}

    [[nodiscard]] IconWidget with_size(float size) &&;
    [[nodiscard]] IconWidget with_stroke(float stroke) &&;
    // Default: the theme's text colour.
    [[nodiscard]] IconWidget with_color(Color color) &&;
    // What assistive tools say for the icon (none: the icon is decoration, not in the accessibility tree).
    [[nodiscard]] IconWidget with_accessible_label(std::string label) &&;
    [[nodiscard]] std::unique_ptr<Widget> boxed() && { return std::make_unique<IconWidget>(std::move(*this)); }

    [[nodiscard]] Icon icon() const { return icon_; }
    void set_icon(Icon icon) { icon_ = icon; }
    [[nodiscard]] const std::optional<std::string>& accessible_label() const { return accessible_label_; }
    void set_accessible_label(std::optional<std::string> label) { accessible_label_ = std::move(label); }

    void sync(page_doc::Document& doc, SyncContext& ctx) override;
    NodeId build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets) override;
    void apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y) override;
    void draw(DrawContext& ctx) const override;
    void handle_event(const Event& event, DispatchContext& ctx) override;
    [[nodiscard]] Rect get_rect() const override { return rect_; }
    [[nodiscard]] bool is_layout_dirty() const override { return rect_.is_zero(); }
    [[nodiscard]] std::optional<AccessNode> accessibility() const override;

private:
    Icon icon_;
    std::optional<std::string> accessible_label_;
    float size_ = 20.0f;
    float stroke_ = 1.5f;
    std::optional<Color> color_;
    Rect rect_{};
};

}  // namespace vorn_ui::widget::icon

namespace vorn_ui {
using widget::icon::IconWidget;
}
