/*
 * Keeps the clip rectangle as an optional value. clip_to narrows it, and each returned guard puts
 * back the previous value when destroyed. When there is a cairo context, it pairs this with cairo
 * save, clip and restore.
 */
#include "vorn_ui/draw_context.hpp"

#include <cairo.h>

namespace vorn_ui {

DrawContext::DrawContext(cairo_t* cairo, TextRenderer* text, const Theme& theme, double scale_factor)
    : cairo_(cairo), text_(text), theme_(&theme), scale_factor_(scale_factor)
{}

// Without a clip every rectangle counts as visible. A rectangle whose overlap with the clip has
// zero area is skipped.
bool DrawContext::is_visible(const Rect& rect) const { return !clip_ || rect.intersect(*clip_).area() != 0.0; }

DrawContext::ClipGuard DrawContext::clip_to(const Rect& rect)
{
    std::optional<Rect> previous = clip_;
    // The first clip is the rectangle itself. Nested clips keep only the overlap with the
    // enclosing one.
    clip_ = clip_ ? rect.intersect(*clip_) : rect;
    if (cairo_ != nullptr) {
        cairo_save(cairo_);
        cairo_rectangle(cairo_, rect.x0, rect.y0, rect.width(), rect.height());
        cairo_clip(cairo_);
    }
    return ClipGuard(*this, previous);
}

DrawContext::ClipGuard::~ClipGuard()
{
    if (ctx_.cairo_ != nullptr) {
        cairo_restore(ctx_.cairo_);
    }
    ctx_.clip_ = previous_;
}

}  // namespace vorn_ui
