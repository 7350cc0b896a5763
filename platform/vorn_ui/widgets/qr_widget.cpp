/*
 * Turns a text into a QR code, kept as one byte per module in a SecretBuffer, and paints it as
 * black squares on white inside a white quiet zone. encode replaces the modules, width_ and error_
 * together. On success, width_ is the number of modules per side and error_ is empty. When the
 * encoder throws, width_ becomes 0, the modules are wiped and the exception's text is kept;
 * measure and draw then show that text in place of a code. measure sizes the widget from the
 * module size and ui scale, and module_pixels and code_rect fit whole-pixel modules, centred, into
 * the laid-out rectangle for draw.
 */
#include "vorn_ui/widgets/qr_widget.hpp"

#include "secret_memory/secret_buffer.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/paint.hpp"
#include "vorn_ui/text.hpp"

#include <cairo.h>
#include <qrcodegen.hpp>
#include <sodium.h>

#include <cmath>

namespace vorn_ui::widget::qr {

namespace {

// Maps the widget's level to the encoder's; a value outside the four named levels falls back to
// medium.
qrcodegen::QrCode::Ecc ecc_of(ErrorCorrection ecc)
{
    switch (ecc) {
    case ErrorCorrection::Low: return qrcodegen::QrCode::Ecc::LOW;
    case ErrorCorrection::Medium: return qrcodegen::QrCode::Ecc::MEDIUM;
    case ErrorCorrection::Quartile: return qrcodegen::QrCode::Ecc::QUARTILE;
    case ErrorCorrection::High: return qrcodegen::QrCode::Ecc::HIGH;
    }
    return qrcodegen::QrCode::Ecc::MEDIUM;
}

}  // namespace

QrWidget QrWidget::from_text(std::string_view text)
{
    QrWidget widget;
    widget.encode(text);
    return widget;
}

void QrWidget::encode(std::string_view text)
{
    // The previous modules are wiped before encoding starts, so none of the old code survives a
    // failure.
    modules_.wipe();
    try {
        // The level is kept as chosen (no boosting), the smallest version that fits, automatic segment modes.
        // A text with a NUL byte is encoded as bytes (the text form would stop at the NUL). The encoder takes a C
        // string or a byte vector: the text is handed over from locked memory, and the byte vector is wiped after.
        std::vector<qrcodegen::QrSegment> segments;
        if (text.find('\0') == std::string_view::npos) {
            const secret_memory::SecretBuffer terminated(text);
            segments = qrcodegen::QrSegment::makeSegments(terminated.c_str());
        } else {
            std::vector<std::uint8_t> bytes(text.begin(), text.end());
            segments.push_back(qrcodegen::QrSegment::makeBytes(bytes));
            sodium_memzero(bytes.data(), bytes.size());
        }
        // A mask of -1 lets the encoder choose the mask. A text too long for the largest version
        // makes the encoder throw, which the catch below turns into error_.
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
            segments, ecc_of(ecc_), qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION, -1, false);
        const int width = code.getSize();
        // Holds width × width bytes indexed y × width + x; e.g. a 21-module code takes 441 bytes,
        // and module (3,2) sits at 2 × 21 + 3 = 45.
        secret_memory::SecretBuffer modules(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
        for (int y = 0; y < width; ++y) {
            for (int x = 0; x < width; ++x) {
                modules.data()[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)] = code.getModule(x, y) ? 1 : 0;
            }
        }
        // The buffer is moved in only after the whole grid is filled.
        modules_ = std::move(modules);
        width_ = width;
        error_.reset();
    } catch (const std::exception& error) {
        width_ = 0;
        modules_.wipe();
        error_ = error.what();
    }
}

QrWidget QrWidget::with_module_size(float size) &&
{
    module_size_ = size;
    return std::move(*this);
}

bool QrWidget::is_dark(int x, int y) const
{
    // Any out-of-range coordinate reads as light, and so does every coordinate after a failed
    // encode (width 0).
    if (x < 0 || y < 0 || x >= width_ || y >= width_) {
        return false;
    }
    return modules_
               .data()[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] !=
           0;
}

void QrWidget::sync(page_doc::Document& /*doc*/, SyncContext& /*ctx*/) {}

NodeId QrWidget::build_layout(flex_layout::Tree& tree, const StyleContext& style, NodeWidgetMap& widgets)
{
    scale_ = style.ui_scale();
    flex_layout::Style s;
    // A shrink of 0 keeps the layout from squeezing the code below its measured side.
    s.flex_shrink = 0.0f;
    const NodeId node = tree.new_measured_leaf(s);
    widgets.insert(node, *this);
    return node;
}

Size QrWidget::measure(flex_layout::KnownSize known, flex_layout::AvailableSize /*available*/, TextRenderer& text) const
{
    if (width_ == 0) {
        // The error text, in a box of at most 240 wide.
        const float size = text.renderer_input_style(12.0f).size;
        // The error text wraps at 240 scaled units; sizes the layout already knows still win.
        const Size error = text.measure(error_.value_or(""), size, TextStyle::Caption, 240.0f * text.ui_scale());
        return {known.width.value_or(error.width), known.height.value_or(error.height)};
    }
    // Side = whole pixels per module × (modules + both quiet zones); e.g. size 5 at scale 1.5
    // rounds 7.5 to 8, and a 21-module code gives 8 × 29 = 232.
    const float side = std::round(module_size_ * text.ui_scale()) * static_cast<float>(width_ + 2 * quiet_zone_);
    return {known.width.value_or(side), known.height.value_or(side)};
}

void QrWidget::apply_layout(const flex_layout::Tree& tree, NodeId node, double parent_x, double parent_y)
{
    rect_ = rect_from_layout(tree, node, parent_x, parent_y);
}

double QrWidget::module_pixels() const
{
    if (width_ == 0) {
        return 0.0;
    }
    // e.g. a 240 by 232 rectangle holding 29 cells gives floor(232 / 29) = 8 pixels; a rectangle
    // that is too small still gets 1.
    const double cells = width_ + 2 * quiet_zone_;
    // Whole pixels per module keep the edges sharp; the layout gives at least round(module size × scale).
    return std::max(std::floor(std::min(rect_.width(), rect_.height()) / cells), 1.0);
}

Rect QrWidget::code_rect() const
{
    const double module = module_pixels();
    const double side = module * width_;
    const double total = module * (width_ + 2 * quiet_zone_);
    // The code with its quiet zones is centred, its corner is rounded to a whole pixel, and then
    // the quiet zone is stepped over; e.g. x0 10, width 240, total 232: round(10 + 4) = 14, plus 8
    // × 4 = 46.
    const double x = std::round(rect_.x0 + (rect_.width() - total) / 2.0) + module * quiet_zone_;
    const double y = std::round(rect_.y0 + (rect_.height() - total) / 2.0) + module * quiet_zone_;
    return Rect::from_origin_size(x, y, side, side);
}

void QrWidget::draw(DrawContext& ctx) const
{
    cairo_t* cr = ctx.cairo();
    if (cr == nullptr) {
        return;
    }
    // After a failed encode, the error is drawn in the danger tone, wrapped to the rectangle's
    // width.
    if (width_ == 0) {
        if (TextRenderer* text = ctx.text()) {
            text->draw_text(cr, error_.value_or(""), ctx.theme().tone(Tone::Danger), {rect_.x0, rect_.y0},
                            TextStyle::Caption, text->renderer_input_style(12.0f).size,
                            static_cast<float>(rect_.width()));
        }
        return;
    }
    const double module = module_pixels();
    const Rect code = code_rect();
    const double zone = module * quiet_zone_;
    // The code and its quiet zone are filled white first, so only dark modules need painting.
    paint::fill_rect(cr, {code.x0 - zone, code.y0 - zone, code.x1 + zone, code.y1 + zone}, Color::rgb(0xFFFFFF));
    cairo_save(cr);
    // Antialiasing is off so that neighbouring squares meet without seams; cairo_restore brings
    // back the saved setting.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    paint::set_color(cr, Color::rgb(0x000000));
    for (int y = 0; y < width_; ++y) {
        for (int x = 0; x < width_; ++x) {
            if (is_dark(x, y)) {
                // All dark squares join one path, which is filled once below.
                cairo_rectangle(cr, code.x0 + x * module, code.y0 + y * module, module, module);
            }
        }
    }
    cairo_fill(cr);
    cairo_restore(cr);
}

void QrWidget::handle_event(const Event& /*event*/, DispatchContext& /*ctx*/) {}

std::optional<AccessNode> QrWidget::accessibility() const
{
    // Only the fixed name and the bounds are exposed, never the encoded text; a failed encode adds
    // its error as the description.
    AccessNode node = AccessNode(access_role::image).with_label(name_).with_bounds(rect_);
    if (error_) {
        return std::move(node).with_description(*error_);
    }
    return node;
}

}  // namespace vorn_ui::widget::qr
