/*
 * Runs a widget tree offscreen and lets callers drive it with synthetic input and inspect the
 * result. A HeadlessWindow gives its driver the theme, viewport and optional document, and draws
 * each frame into a Cairo ARGB32 image surface sized to the viewport times the scale factor. Input
 * helpers turn logical coordinates into physical ones and pass every event through send, which
 * makes sure a frame exists, dispatches the event, then draws again so the image shows the event's
 * effect. The readers (pixel, coverage, distinct_colors, png, find_text_bounds) look only at the
 * surface and at the text log from the latest frame or paint. Text recording is switched on only
 * while a frame is drawn.
 */
#include "vorn_ui/headless.hpp"

#include "text_utf8/text_utf8.hpp"
#include "vorn_ui/widget.hpp"

#include <cairo.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <set>

namespace vorn_ui {

namespace {

// Clamps before scaling so out-of-range values saturate at 0 or 255; e.g. 0.5 gives lround(127.5)
// = 128.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

// Compares only r, g and b with the colour's rounded bytes, so alpha never affects the result;
// with tolerance 2, a red of 126 matches 0.5 (128) but 125 does not.
bool Pixel::near(const Color& color, int tolerance) const
{
    return std::abs(static_cast<int>(r) - channel(color.r)) <= tolerance &&
           std::abs(static_cast<int>(g) - channel(color.g)) <= tolerance &&
           std::abs(static_cast<int>(b) - channel(color.b)) <= tolerance;
}

Color Pixel::color() const
{
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
            static_cast<float>(a) / 255.0f};
}

// Always nine characters, each channel as two lowercase hex digits; e.g. 255, 0, 16, 255 gives
// "#ff0010ff".
std::string Pixel::to_hex() const { return fmt::format("#{:02x}{:02x}{:02x}{:02x}", r, g, b, a); }

// The viewport must be set before make_surface, which reads the driver's width, height and scale
// factor to size the image.
HeadlessWindow::HeadlessWindow(Widget& root, WindowSize size, HeadlessOptions options)
    : driver_(root), options_(std::move(options))
{
    driver_.set_theme(options_.theme);
    driver_.set_viewport(size.width, size.height, options_.scale_factor);
    make_surface();
}

// driver_ binds to *owned_root_, which works only because members are initialised in declaration
// order, so owned_root_ must stay declared before driver_.
HeadlessWindow::HeadlessWindow(std::unique_ptr<Widget> root, WindowSize size, HeadlessOptions options)
    : owned_root_(std::move(root)), driver_(*owned_root_), options_(std::move(options))
{
    driver_.set_theme(options_.theme);
    driver_.set_viewport(size.width, size.height, options_.scale_factor);
    make_surface();
}

// The document is attached by address and not owned, so it must outlive the window.
HeadlessWindow::HeadlessWindow(Widget& root, page_doc::Document& document, WindowSize size, HeadlessOptions options)
    : HeadlessWindow(root, size, std::move(options))
{
    attach_document(document);
}

HeadlessWindow::~HeadlessWindow()
{
    // Detaches any draw log so the text engine keeps no pointer into drawn_ once this object is
    // gone.
    driver_.text().set_draw_log(nullptr);
    if (surface_ != nullptr) {
        cairo_surface_destroy(surface_);
    }
}

void HeadlessWindow::attach_document(page_doc::Document& document) { driver_.attach_document(&document); }

void HeadlessWindow::set_theme(Theme theme)
{
    // A copy stays in options_ before the theme is moved into the driver.
    options_.theme = theme;
    driver_.set_theme(std::move(theme));
}

void HeadlessWindow::resize(WindowSize size, std::optional<double> scale_factor)
{
    // With no scale factor given, the previous one is kept; the new surface is blank until the
    // next frame or paint.
    if (scale_factor) {
        options_.scale_factor = *scale_factor;
    }
    driver_.set_viewport(size.width, size.height, options_.scale_factor);
    make_surface();
}

void HeadlessWindow::make_surface()
{
    if (surface_ != nullptr) {
        cairo_surface_destroy(surface_);
    }
    // Rounds the physical size up; e.g. width 101 at scale 1.5 is 151.5, giving 152 pixels.
    const int width = static_cast<int>(std::ceil(driver_.width() * driver_.scale_factor()));
    const int height = static_cast<int>(std::ceil(driver_.height() * driver_.scale_factor()));
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

FrameStats HeadlessWindow::frame()
{
    // drawn_ is emptied first so find_text_bounds only sees text drawn in this frame.
    drawn_.clear();
    driver_.text().set_draw_log(options_.record_text ? &drawn_ : nullptr, driver_.scale_factor());
    cairo_t* cr = cairo_create(surface_);
    last_ = driver_.run_frame(cr);
    cairo_destroy(cr);
    // Flushing after the context is gone makes the surface data current for the direct reads in
    // pixel and png.
    cairo_surface_flush(surface_);
    driver_.text().set_draw_log(nullptr);
    ++frames_;
    return last_;
}

// Like frame, but only draws, using statistics the caller supplies instead of running a whole
// frame; it still counts as a frame.
void HeadlessWindow::paint(FrameStats& stats)
{
    drawn_.clear();
    driver_.text().set_draw_log(options_.record_text ? &drawn_ : nullptr, driver_.scale_factor());
    cairo_t* cr = cairo_create(surface_);
    driver_.draw(cr, stats);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    driver_.text().set_draw_log(nullptr);
    last_ = stats;
    ++frames_;
}

void HeadlessWindow::ensure_frame()
{
    // Only the first call draws, so an event sent right after construction meets a tree that has
    // been drawn once.
    if (frames_ == 0) {
        frame();
    }
}

Point HeadlessWindow::physical(double x, double y) const
{
    // Logical to physical; e.g. (10, 20) at scale 2 becomes (20, 40).
    return {x * driver_.scale_factor(), y * driver_.scale_factor()};
}

DispatchResult HeadlessWindow::send(const Event& event)
{
    ensure_frame();
    const DispatchResult result = driver_.dispatch(event);
    // Drawing after dispatch makes the surface, last_ and the text log reflect the event's
    // outcome.
    frame();
    return result;
}

void HeadlessWindow::move(double x, double y, Modifiers modifiers) { send(PointerMove{physical(x, y), modifiers}); }

void HeadlessWindow::press(double x, double y, MouseButton button, Modifiers modifiers)
{
    send(PointerButton{physical(x, y), button, true, 1, modifiers});
}

void HeadlessWindow::release(double x, double y, MouseButton button, Modifiers modifiers)
{
    send(PointerButton{physical(x, y), button, false, 1, modifiers});
}

// Three separate sends, each followed by a frame; the move comes first so the pointer is at the
// spot before the button goes down.
void HeadlessWindow::click(double x, double y, MouseButton button, Modifiers modifiers)
{
    move(x, y, modifiers);
    press(x, y, button, modifiers);
    release(x, y, button, modifiers);
}

// An ordinary click, then a press and release with click count 2 at the same point, always with
// the left button and no modifiers.
void HeadlessWindow::double_click(double x, double y)
{
    click(x, y);
    send(PointerButton{physical(x, y), MouseButton::Left, true, 2, {}});
    send(PointerButton{physical(x, y), MouseButton::Left, false, 2, {}});
}

// steps is raised to at least 1, and the moves sit at fractions i/count, so the last one lands
// exactly on `to`; e.g. (0,0) to (10,0) with 4 steps moves to x 2.5, 5, 7.5 and 10, then releases.
void HeadlessWindow::drag(Point from, Point to, int steps)
{
    move(from.x, from.y);
    press(from.x, from.y);
    const int count = std::max(steps, 1);
    for (int i = 1; i <= count; ++i) {
        const double t = static_cast<double>(i) / count;
        move(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
    }
    release(to.x, to.y);
}

void HeadlessWindow::wheel(double x, double y, double delta_y, double delta_x)
{
    // The event takes the horizontal delta first, the reverse of this method's parameter order.
    send(PointerWheel{physical(x, y), delta_x, delta_y, false, {}});
}

void HeadlessWindow::leave() { send(PointerLeave{}); }

void HeadlessWindow::key(Key key, Modifiers modifiers)
{
    // A key press with no character, marked as not a repeat, then its release.
    send(KeyDown{key, 0, modifiers, false});
    send(KeyUp{key, 0, modifiers});
}

void HeadlessWindow::key_char(char32_t character, Modifiers modifiers)
{
    // TextEntered is sent only without Control, Alt or Super and for code points of 0x20 and up,
    // as UTF-8 between the down and the up; so Shift+'A' produces text but Ctrl+'a' does not.
    const Key key = character == U' ' ? Key::Space : Key::Character;
    send(KeyDown{key, character, modifiers, false});
    if (!modifiers.control && !modifiers.alt && !modifiers.super && character >= 0x20) {
        std::string text;
        text_utf8::append(text, character);
        send(TextEntered{text});
    }
    send(KeyUp{key, character, modifiers});
}

// Sends one TextEntered with the whole string and no key events.
void HeadlessWindow::type(std::string_view utf8) { send(TextEntered{std::string(utf8)}); }

Pixel HeadlessWindow::pixel(double x, double y) const
{
    const int width = cairo_image_surface_get_width(surface_);
    const int height = cairo_image_surface_get_height(surface_);
    // Floors to the pixel holding the point; points outside the surface return a default Pixel.
    const int px = static_cast<int>(std::floor(x * driver_.scale_factor()));
    const int py = static_cast<int>(std::floor(y * driver_.scale_factor()));
    if (px < 0 || py < 0 || px >= width || py >= height) {
        return {};
    }
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    // Cairo ARGB32 keeps each pixel as one native-endian 32-bit word with premultiplied colour, so
    // the word is read whole and each channel is divided back by alpha with rounding; e.g. alpha
    // 128 and stored red 64 give (64*255+64)/128 = 128. A fully transparent pixel gives zero
    // channels.
    std::uint32_t argb = 0;
    std::memcpy(&argb, data + static_cast<std::ptrdiff_t>(py) * stride + static_cast<std::ptrdiff_t>(px) * 4, 4);
    const std::uint8_t a = static_cast<std::uint8_t>(argb >> 24);
    const auto unpremultiply = [a](std::uint32_t c) -> std::uint8_t {
        return a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>((c * 255 + a / 2) / a, 255));
    };
    return {unpremultiply((argb >> 16) & 0xFF), unpremultiply((argb >> 8) & 0xFF), unpremultiply(argb & 0xFF), a};
}

double HeadlessWindow::coverage(const Rect& rect, const Color& color, int tolerance) const
{
    const double scale = driver_.scale_factor();
    std::size_t total = 0;
    std::size_t matching = 0;
    // Visits each device pixel from the floored near edge while it stays below the scaled far
    // edge; e.g. x from 0 to 1.5 at scale 2 visits columns 0, 1 and 2. An empty or inverted
    // rectangle returns 0.
    for (double y = std::floor(rect.y0 * scale); y < rect.y1 * scale; y += 1.0) {
        for (double x = std::floor(rect.x0 * scale); x < rect.x1 * scale; x += 1.0) {
            ++total;
            if (pixel(x / scale, y / scale).near(color, tolerance)) {
                ++matching;
            }
        }
    }
    return total == 0 ? 0.0 : static_cast<double>(matching) / static_cast<double>(total);
}

std::size_t HeadlessWindow::distinct_colors(const Rect& rect) const
{
    const double scale = driver_.scale_factor();
    std::set<std::uint32_t> colours;
    for (double y = std::floor(rect.y0 * scale); y < rect.y1 * scale; y += 1.0) {
        for (double x = std::floor(rect.x0 * scale); x < rect.x1 * scale; x += 1.0) {
            const Pixel p = pixel(x / scale, y / scale);
            // Keeps only the top 4 bits of each channel and ignores alpha, so 0x10 and 0x1f count
            // as one colour.
            colours.insert((std::uint32_t{p.r} >> 4) << 8 | (std::uint32_t{p.g} >> 4) << 4 | (std::uint32_t{p.b} >> 4));
        }
    }
    return colours.size();
}

std::expected<void, std::string> HeadlessWindow::png(const std::string& path) const
{
    const cairo_status_t status = cairo_surface_write_to_png(surface_, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        return std::unexpected(fmt::format("cannot write {}: {}", path, cairo_status_to_string(status)));
    }
    return {};
}

nlohmann::ordered_json HeadlessWindow::accessibility_json() const { return vorn_ui::accessibility_json(root()); }

// An exact match wins over a substring match, each pass skipping runs with no visible area and
// taking the first in draw order. Nothing is found unless record_text was on for the last frame;
// an empty search string matches the first visible run in the second pass.
std::optional<Rect> HeadlessWindow::find_text_bounds(std::string_view text) const
{
    for (const DrawnText& drawn : drawn_) {
        if (drawn.text == text && drawn.visible.area() > 0.0) {
            return drawn.visible;
        }
    }
    for (const DrawnText& drawn : drawn_) {
        if (drawn.text.find(text) != std::string::npos && drawn.visible.area() > 0.0) {
            return drawn.visible;
        }
    }
    return std::nullopt;
}

}  // namespace vorn_ui
