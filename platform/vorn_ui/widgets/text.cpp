/*
 * Text holds a string and its look, and text_color maps a colour role to a theme colour. Builder
 * methods that change the look call look_changed, and set_text sets content_changed_; both also
 * mark layout dirty. The node is a measured leaf: measure asks the TextRenderer for a size without
 * a wrap width, apply_layout stores the rect and clears layout_dirty_, draw wraps at the laid-out
 * width, and mark_drawn clears the flags that needs_redraw reports. accessibility reports a label
 * or a heading, and infers a heading level for large bold text.
 */
#include "vorn_ui/widgets/text.hpp"

#include "vorn_ui/access.hpp"

namespace vorn_ui::widget::text {

// The four status roles come from theme.tone; the others are direct theme fields.
Color text_color(const Theme& theme, TextColor role)
{
    switch (role) {
    case TextColor::Primary: return theme.text;
    case TextColor::Secondary: return theme.text_secondary;
    case TextColor::Disabled: return theme.text_disabled;
    case TextColor::Accent: return theme.accent;
    case TextColor::Info: return theme.tone(Tone::Info);
    case TextColor::Success: return theme.tone(Tone::Success);
    case TextColor::Warning: return theme.tone(Tone::Warning);
    case TextColor::Danger: return theme.tone(Tone::Danger);
    }
    // Reached only for a value outside the enumerators, which then draws in the primary colour.
    return theme.text;
}

// Unscaled size; renderer_input_style turns it into the renderer's size when measuring and
// drawing.
Text Text::with_size(float size) &&
{
    size_ = size;
    look_changed();
    return std::move(*this);
}

Text Text::with_style(TextStyle style) &&
{
    style_ = style;
    look_changed();
    return std::move(*this);
}

// Sets both the style and the colour role. A custom colour set earlier is not cleared and still
// takes precedence.
Text Text::caption() &&
{
    style_ = TextStyle::Caption;
    color_ = TextColor::Secondary;
    look_changed();
    return std::move(*this);
}

Text Text::with_color(TextColor color) &&
{
    color_ = color;
    // Dropping the custom colour lets the role take effect. Otherwise with_custom_color wins over
    // any role until with_color is called.
    custom_color_.reset();
    look_changed();
    return std::move(*this);
}

Text Text::with_custom_color(Color color) &&
{
    custom_color_ = color;
    look_changed();
    return std::move(*this);
}

Text Text::with_align(TextAlign align) &&
{
    align_ = align;
    look_changed();
    return std::move(*this);
}

Text Text::no_wrap() &&
{
    wrap_ = false;
    look_changed();
    return std::move(*this);
}

Text Text::with_max_lines(std::uint16_t lines) &&
{
    max_lines_ = lines;
    look_changed();
    return std::move(*this);
}

// The label is not drawn, so it sets no redraw or layout flag.
Text Text::with_label(std::string label) &&
{
    label_ = std::move(label);
    return std::move(*this);
}

void Text::set_text(std::string text)
{
    // Setting the same text does nothing, so it causes no redraw or relayout.
    if (text == text_) {
        return;
    }
    text_ = std::move(text);
    content_changed_ = true;
    layout_dirty_ = true;
}

void Text::look_changed()
{
    look_changed_ = true;
    layout_dirty_ = true;
}

TextSpec Text::spec(const TextRenderer& text, std::optional<float> wrap_width) const
{
    TextSpec s;
    // Only the size from renderer_input_style is used.
    s.size = text.renderer_input_style(size_).size;
    s.style = style_;
    s.align = align_;
    s.wrap_width = wrap_width;
    // When not wrapping, the text is cut with an ellipsis rather than breaking onto more lines.
    s.ellipsize = !wrap_;
    s.max_lines = max_lines_;
    return s;
}

// Text takes nothing from the document; its string changes only through set_text.
void Text::sync(page_doc::Document& /*doc*/, SyncContext& /*ctx*/) {}

NodeId Text::build_layout(flex_layout::Tree& tree, const StyleContext& /*style*/, NodeWidgetMap& widgets)
{
    flex_layout::Style s;
    s.flex_shrink = 1.0f;
    // A measured leaf, so layout calls measure; flex_shrink lets it narrow, after which draw wraps
    // it.
    const NodeId node = tree.new_measured_leaf(s);
    widgets.insert(node, *this);
    return node;
}

Size Text::measure(flex_layout::KnownSize known, flex_layout::AvailableSize available, TextRenderer& text) const
{
    // Empty text still takes one line's height, at 1.2 times the size, so the layout does not
    // collapse. A renderer size of 13 gives 15.6.
    if (text_.empty()) {
        return {known.width.value_or(0.0f), known.height.value_or(text.renderer_input_style(size_).size * 1.2f)};
    }
    // No wrap width is passed here. wrap_ tells measure_for_layout whether the available width may
    // break lines.
    return text.measure_for_layout(text_, spec(text, std::nullopt), known, available, wrap_);
}

void Text::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    // Only the layout flag is cleared; the redraw flags wait for mark_drawn.
    layout_dirty_ = false;
}

void Text::draw(DrawContext& ctx) const
{
    TextRenderer* text = ctx.text();
    if (ctx.cairo() == nullptr || text == nullptr || text_.empty()) {
        return;
    }
    // A custom colour wins over the role.
    const Color color = custom_color_ ? *custom_color_ : text_color(ctx.theme(), color_);
    // Wrapped (or cut with an ellipsis) at the laid-out width; measuring rounded widths up, a text that was laid
    // out on one line stays on one line.
    text->draw(ctx.cairo(), text_, spec(*text, static_cast<float>(rect_.width())), {rect_.x0, rect_.y0}, color);
}

void Text::handle_event(const Event& /*event*/, DispatchContext& /*ctx*/) {}

// Answers only the with_label text, never the shown text.
std::optional<std::string_view> Text::label() const
{
    if (label_) {
        return std::string_view(*label_);
    }
    return std::nullopt;
}

// Level 0 lets accessibility infer a level from size and style.
Text Text::as_heading(std::uint8_t level) &&
{
    heading_level_ = level;
    return std::move(*this);
}

Text Text::announced(std::uint8_t live) &&
{
    live_ = live;
    return std::move(*this);
}

Text Text::describing(std::vector<std::string> control_ids) &&
{
    describes_ = std::move(control_ids);
    return std::move(*this);
}

std::optional<AccessNode> Text::accessibility() const
{
    std::uint8_t level = heading_level_;
    // The level is inferred only when none was given and the style is Bold. Bold at 20 gives level
    // 2, bold at 24 gives level 1, and Medium at 30 stays a label.
    if (level == 0 && style_ == TextStyle::Bold && size_ >= 18.0f) {
        level = static_cast<std::uint8_t>(size_ >= 24.0f ? 1 : 2);
    }
    AccessNode node =
        AccessNode(level != 0 ? access_role::heading : access_role::label).with_label(text_).with_bounds(rect_);
    if (level != 0) {
        node.level = level;
    }
    // The live setting and the described control ids pass through unchanged.
    node.live = live_;
    node.describes = describes_;
    return node;
}

// layout_dirty_ is not touched; only apply_layout clears it.
void Text::mark_drawn()
{
    content_changed_ = false;
    look_changed_ = false;
}

}  // namespace vorn_ui::widget::text
