/*
 * Draws a small rounded label, a pill, around a short text. Its colours come either from a
 * semantic tone looked up in the theme or from an explicit BadgeStyle, whose fill and text colours
 * win over any tone. measure sizes the flex leaf made in build_layout to the text plus padding.
 * draw then recomputes the pill from the laid-out rectangle, so a stretched badge still hugs its
 * text. The badge keeps no document state, ignores events, and reports its text as a status node
 * for accessibility.
 */
#include "vorn_ui/widgets/badge.hpp"

#include "vorn_ui/access.hpp"
#include "vorn_ui/paint.hpp"
#include "vorn_ui/text.hpp"

#include <cmath>

namespace vorn_ui::widget::badge {

namespace {

// These are in style units. The paddings are multiplied by the ui scale before use, and the text
// size first goes through the renderer's input style.
constexpr float badge_text_size = 12.0f;
constexpr float padding_x = 8.0f;
constexpr float padding_y = 3.0f;

}  // namespace

Tone tone_of_kind(std::uint8_t kind)
{
    // Any code other than 0 or 1 falls back to Neutral.
    switch (kind) {
    case 0: return Tone::Success;
    case 1: return Tone::Info;
    default: return Tone::Neutral;
    }
}

// Built this way, the badge has no BadgeStyle, so its colours come from the tone.
Badge::Badge(std::string text, Tone tone) : text_(std::move(text)), tone_(tone) {}

Badge Badge::with_style(std::string text, BadgeStyle style)
{
    Badge badge;
    badge.text_ = std::move(text);
    badge.style_ = style;
    return badge;
}

void Badge::set_text(std::string text)
{
    // Equal text leaves the badge untouched, so it is not redrawn or measured again.
    if (text != text_) {
        text_ = std::move(text);
        redraw_ = true;
        pill_ = {};  // measure again
    }
}

void Badge::set_tone(Tone tone)
{
    // A set style is dropped even when the tone is unchanged, so this always returns the badge to
    // theme colours.
    if (tone_ != tone || style_) {
        tone_ = tone;
        style_.reset();
        redraw_ = true;
    }
}

void Badge::sync(page_doc::Document& /*doc*/, SyncContext& /*ctx*/) {}

NodeId Badge::build_layout(flex_layout::Tree& tree, const StyleContext& /*style*/, NodeWidgetMap& widgets)
{
    flex_layout::Style s;
    // A shrink of zero keeps the badge at its measured size when a row runs short of space.
    s.flex_shrink = 0.0f;
    const NodeId node = tree.new_measured_leaf(s);
    widgets.insert(node, *this);
    return node;
}

Size Badge::measure(flex_layout::KnownSize known, flex_layout::AvailableSize /*available*/, TextRenderer& text) const
{
    const float size = text.renderer_input_style(badge_text_size).size;
    const Size label = text.measure(text_, size, TextStyle::Medium);
    const float scale = text.ui_scale();
    // Example at scale 1: a label 40 wide and 15 high gives ceil(40+16)=56 by ceil(15+6)=21. A
    // width or height the parent already fixed takes precedence.
    const Size pill{std::ceil(label.width + 2.0f * padding_x * scale),
                    std::ceil(label.height + 2.0f * padding_y * scale)};
    return {known.width.value_or(pill.width), known.height.value_or(pill.height)};
}

void Badge::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
    pill_ = rect_;
}

void Badge::draw(DrawContext& ctx) const
{
    TextRenderer* text = ctx.text();
    // Without a cairo context or a text renderer nothing is painted.
    if (ctx.cairo() == nullptr || text == nullptr) {
        return;
    }
    const Theme& theme = ctx.theme();
    const float size = text->renderer_input_style(badge_text_size).size;
    const Size label = text->measure(text_, size, TextStyle::Medium);
    const double scale = theme.ui_scale;
    // The pill hugs the text even when the widget was stretched; it stays inside the rectangle.
    const double width = std::min(rect_.width(), label.width + 2.0 * padding_x * scale);
    const double height = std::min(rect_.height(), label.height + 2.0 * padding_y * scale);
    // The pill is centred vertically but stays at the rectangle's left edge.
    const double y = rect_.y0 + (rect_.height() - height) / 2.0;
    const Rect pill = Rect::from_origin_size(rect_.x0, y, width, height);

    Color fill;
    Color ink;
    if (style_) {
        fill = style_->fill;
        ink = style_->text;
    } else {
        const Color tone = theme.tone(tone_.value_or(Tone::Neutral));
        // In high contrast the fill is fully transparent and the stroke below draws the outline
        // instead. Otherwise the fill is a faint wash of the tone, stronger on dark themes.
        fill = tone.with_alpha(theme.high_contrast ? 0.0f : (theme.is_dark ? 0.16f : 0.12f));
        ink = tone;
    }
    paint::fill_rounded(ctx.cairo(), pill, height / 2.0, fill);
    if (theme.high_contrast && !style_) {
        paint::stroke_rounded(ctx.cairo(), pill, height / 2.0, ink, 1.0);
    }
    // The text is centred horizontally in the pill, with its top padding_y (scaled) below the
    // pill's top.
    text->draw_text(ctx.cairo(), text_, ink,
                    {pill.x0 + (pill.width() - label.width) / 2.0, pill.y0 + padding_y * scale}, TextStyle::Medium,
                    size);
}

void Badge::handle_event(const Event& /*event*/, DispatchContext& /*ctx*/) {}

std::optional<AccessNode> Badge::accessibility() const
{
    return AccessNode(access_role::status).with_label(text_).with_bounds(rect_);
}

}  // namespace vorn_ui::widget::badge
