// The icon drawings. Each is written on a 24 × 24 grid (0..24 on both axes); draw() scales the grid into the box.

#include "vorn_ui/icons.hpp"

#include "vorn_ui/paint.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <string>

namespace vorn_ui::icons {

namespace {

// Cairo takes angles in radians.
constexpr double pi = std::numbers::pi;

// Paths in grid units (the transform scales the grid; draw() sets the line width in grid units too).
class Pen {
public:
    // Holds the context without owning it; each shape method ends with a stroke or fill, which
    // clears Cairo's path, so consecutive shapes never join.
    explicit Pen(cairo_t* cr) : cr_(cr) {}

    void line(double x0, double y0, double x1, double y1) const
    {
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        stroke();
    }
    // The first point starts the path and the rest extend it; closing joins the last point to the
    // first with a round join instead of two caps.
    void polyline(std::initializer_list<std::pair<double, double>> points, bool close = false) const
    {
        bool first = true;
        for (const auto& [x, y] : points) {
            if (first) {
                cairo_move_to(cr_, x, y);
                first = false;
            } else {
                cairo_line_to(cr_, x, y);
            }
        }
        if (close) {
            cairo_close_path(cr_);
        }
        stroke();
    }
    // r is the corner radius handed to paint::rounded_rect_path.
    void rect(double x, double y, double w, double h, double r) const
    {
        paint::rounded_rect_path(cr_, Rect::from_origin_size(x, y, w, h), r);
        stroke();
    }
    void fill_rect(double x, double y, double w, double h, double r) const
    {
        paint::rounded_rect_path(cr_, Rect::from_origin_size(x, y, w, h), r);
        cairo_fill(cr_);
    }
    void circle(double cx, double cy, double r) const
    {
        // Starting a new sub-path keeps cairo_arc from drawing a line in from any current point.
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, cx, cy, r, 0.0, 2.0 * pi);
        stroke();
    }
    void dot(double cx, double cy, double r) const
    {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, cx, cy, r, 0.0, 2.0 * pi);
        cairo_fill(cr_);
    }
    // An arc in degrees, clockwise from the positive x axis (y grows downwards).
    void arc(double cx, double cy, double r, double from_deg, double to_deg) const
    {
        cairo_new_sub_path(cr_);
        // E.g. 90 degrees becomes pi/2, which points down. When to_deg is below from_deg, Cairo
        // raises the end by full turns, so the arc still runs clockwise through 0.
        cairo_arc(cr_, cx, cy, r, from_deg * pi / 180.0, to_deg * pi / 180.0);
        stroke();
    }
    // Lets drawings build raw Cairo paths, which they then finish with stroke().
    [[nodiscard]] cairo_t* cr() const { return cr_; }
    void stroke() const { cairo_stroke(cr_); }

private:
    cairo_t* cr_;
};

void draw_apps(const Pen& p)
{
    // Four 7 by 7 squares with a 2-unit gap, in a 2 by 2 grid.
    p.rect(4, 4, 7, 7, 1.5);
    p.rect(13, 4, 7, 7, 1.5);
    p.rect(4, 13, 7, 7, 1.5);
    p.rect(13, 13, 7, 7, 1.5);
}

void draw_mouse(const Pen& p)
{
    p.rect(7, 3, 10, 18, 5);
    p.line(12, 6.5, 12, 10);
}

void draw_keyboard(const Pen& p)
{
    p.rect(2.5, 6, 19, 12, 2);
    for (double x : {6.0, 9.5, 13.0, 16.5}) {
        // Keys at x 6.5, 10, 13.5 and 17 on the row y = 10.
        p.dot(x + 0.5, 10, 0.9);
    }
    p.line(8, 14.5, 16, 14.5);
}

void draw_users(const Pen& p)
{
    p.circle(9, 8, 3.2);
    p.arc(9, 20, 6.5, 200, 340);
    // 250 to 110 wraps through 0 as Cairo extends the end past the start, giving the second
    // figure's head open on its left, where the first figure stands.
    p.arc(16.5, 8.5, 2.6, 250, 110);
    p.arc(17, 19, 5, 250, 340);
}

void draw_printer(const Pen& p)
{
    p.polyline({{7, 9}, {7, 3.5}, {17, 3.5}, {17, 9}});
    p.rect(3, 9, 18, 8, 2);
    p.rect(7, 14, 10, 6.5, 0.5);
    p.dot(17.5, 12, 0.9);
}

void draw_globe(const Pen& p)
{
    p.circle(12, 12, 9);
    p.line(3, 12, 21, 12);
    // Only the ellipse's path is built under the squashed scale, 0.45 horizontally, so a radius of
    // 9 spans 4.05 across; the stroke runs after restore, under the unscaled matrix, so its line
    // width stays even all round.
    cairo_save(p.cr());
    cairo_translate(p.cr(), 12, 12);
    cairo_scale(p.cr(), 0.45, 1.0);
    cairo_new_sub_path(p.cr());
    cairo_arc(p.cr(), 0, 0, 9, 0, 2 * pi);
    cairo_restore(p.cr());
    p.stroke();
}

void draw_wifi(const Pen& p)
{
    // 225 to 315 degrees is the upper quarter, because y grows downwards; all three arcs share the
    // dot's centre.
    p.arc(12, 19, 15, 225, 315);
    p.arc(12, 19, 10, 225, 315);
    p.arc(12, 19, 5, 225, 315);
    p.dot(12, 19, 1.4);
}

void draw_bluetooth(const Pen& p) { p.polyline({{7, 7.5}, {16.5, 16}, {12, 20.5}, {12, 3.5}, {16.5, 8}, {7, 16.5}}); }

void draw_display(const Pen& p)
{
    p.rect(3, 4, 18, 12.5, 2);
    p.line(12, 16.5, 12, 20);
    p.line(8, 20, 16, 20);
}

void draw_battery(const Pen& p)
{
    p.rect(2.5, 7, 17, 10, 2);
    // A filled terminal at the right end and a filled level bar about half the body's width.
    p.fill_rect(20.5, 10, 1.8, 4, 0.6);
    p.fill_rect(5, 9.5, 8, 5, 0.8);
}

void draw_shield(const Pen& p)
{
    cairo_t* cr = p.cr();
    // Top point, right shoulder, then two curves meeting at the bottom tip; closing returns to the
    // top.
    cairo_move_to(cr, 12, 2.5);
    cairo_line_to(cr, 19.5, 5.5);
    cairo_curve_to(cr, 19.5, 13, 17, 18.5, 12, 21.5);
    cairo_curve_to(cr, 7, 18.5, 4.5, 13, 4.5, 5.5);
    cairo_close_path(cr);
    p.stroke();
    p.polyline({{8.5, 12}, {11, 14.5}, {15.5, 9.5}});
}

void draw_storage(const Pen& p)
{
    p.rect(3, 5, 18, 6, 1.5);
    p.rect(3, 13, 18, 6, 1.5);
    p.dot(17, 8, 1);
    p.dot(17, 16, 1);
}

void draw_palette(const Pen& p)
{
    cairo_t* cr = p.cr();
    cairo_new_sub_path(cr);
    // The arc leaves a gap at the right, where the two curves form the notch.
    cairo_arc(cr, 12, 12, 9, 0.25 * pi, 1.95 * pi);
    cairo_curve_to(cr, 21, 15, 17, 13.5, 16, 16);
    cairo_curve_to(cr, 15, 18.5, 18, 19, 18.4, 18.4);
    p.stroke();
    p.dot(8, 10, 1.3);
    p.dot(12, 7, 1.3);
    p.dot(16.3, 9, 1.3);
    p.dot(8.5, 15, 1.3);
}

void draw_accessibility(const Pen& p)
{
    p.circle(12, 12, 9.5);
    p.dot(12, 7, 1.5);
    p.polyline({{7.5, 10}, {12, 11}, {16.5, 10}});
    p.polyline({{9.5, 18}, {12, 13.5}, {14.5, 18}});
    p.line(12, 11, 12, 13.5);
}

void draw_info(const Pen& p)
{
    p.circle(12, 12, 9.5);
    p.dot(12, 7.7, 1.3);
    p.line(12, 11, 12, 17);
}

void draw_sync(const Pen& p)
{
    p.arc(12, 12, 7.5, 200, 350);
    // Each arc gets an arrowhead at one end; the second pair is the first turned half a circle
    // about the centre.
    p.polyline({{16.5, 3.8}, {19.4, 10.6}, {12.8, 11.2}}, false);
    p.arc(12, 12, 7.5, 20, 170);
    p.polyline({{7.5, 20.2}, {4.6, 13.4}, {11.2, 12.8}}, false);
}

void draw_bell(const Pen& p)
{
    cairo_t* cr = p.cr();
    cairo_move_to(cr, 5, 17);
    cairo_curve_to(cr, 6.5, 15, 6.5, 13, 6.5, 10.5);
    cairo_curve_to(cr, 6.5, 7, 9, 4.5, 12, 4.5);
    cairo_curve_to(cr, 15, 4.5, 17.5, 7, 17.5, 10.5);
    cairo_curve_to(cr, 17.5, 13, 17.5, 15, 19, 17);
    cairo_close_path(cr);
    p.stroke();
    // 0 to 180 degrees is the lower half, forming the clapper under the body.
    p.arc(12, 18.5, 2.2, 0, 180);
}

void draw_update(const Pen& p)
{
    p.line(12, 3.5, 12, 14);
    p.polyline({{7.5, 9.5}, {12, 14}, {16.5, 9.5}});
    p.polyline({{4, 14.5}, {4, 19.5}, {20, 19.5}, {20, 14.5}});
}

void draw_clock(const Pen& p)
{
    p.circle(12, 12, 9);
    // A hand from twelve o'clock to the centre and on towards four.
    p.polyline({{12, 6.5}, {12, 12}, {15.5, 14}});
}

void draw_speaker(const Pen& p)
{
    p.polyline({{4, 9.5}, {7.5, 9.5}, {12, 5.5}, {12, 18.5}, {7.5, 14.5}, {4, 14.5}}, true);
    // Two arcs right of the body, centred on it, as sound waves.
    p.arc(13, 12, 4, -45, 45);
    p.arc(13, 12, 7.5, -50, 50);
}

void draw_search(const Pen& p)
{
    p.circle(10.5, 10.5, 6);
    p.line(15, 15, 20, 20);
}

void draw_chevron_down(const Pen& p) { p.polyline({{6.5, 9.5}, {12, 15}, {17.5, 9.5}}); }

void draw_check(const Pen& p) { p.polyline({{5.5, 12.5}, {10, 17}, {18.5, 7.5}}); }

// Four bars rising to the right; the first `filled` are solid, the others drawn as outlines.
void draw_signal(const Pen& p, int filled)
{
    // Bars at x 3, 8, 13 and 18 with heights 5, 9, 13 and 17, all ending at y = 20; e.g. filled 2
    // fills the two shortest.
    constexpr double width = 3.2;
    constexpr double bottom = 20.0;
    for (int bar = 0; bar < 4; ++bar) {
        const double x = 3.0 + bar * 5.0;
        const double height = 5.0 + bar * 4.0;
        if (bar < filled) {
            p.fill_rect(x, bottom - height, width, height, 0.8);
        } else {
            p.rect(x, bottom - height, width, height, 0.8);
        }
    }
}

// Each level fills one bar more than its number, so Signal0 still shows one solid bar.
void draw_signal0(const Pen& p) { draw_signal(p, 1); }
void draw_signal1(const Pen& p) { draw_signal(p, 2); }
void draw_signal2(const Pen& p) { draw_signal(p, 3); }
void draw_signal3(const Pen& p) { draw_signal(p, 4); }

// The padlock's body and keyhole; its shackle closed into the body, or raised and open on the right.
void draw_padlock(const Pen& p, bool closed)
{
    p.rect(5, 11, 14, 9.5, 2);
    p.dot(12, 15.75, 1.3);
    cairo_t* cr = p.cr();
    // The shackle is a half circle of radius 4 over the top (pi to 2 pi is the upper half).
    // Closed, its right leg returns to the body at 11; open, it is raised to 5.5 and its right leg
    // stops at 7.5, short of the body.
    const double top = closed ? 8.0 : 5.5;
    cairo_move_to(cr, 8, 11);
    cairo_line_to(cr, 8, top);
    cairo_arc(cr, 12, top, 4, pi, 2 * pi);
    cairo_line_to(cr, 16, closed ? 11.0 : top + 2.0);
    p.stroke();
}

void draw_lock(const Pen& p) { draw_padlock(p, true); }
void draw_lock_open(const Pen& p) { draw_padlock(p, false); }

void draw_placeholder(const Pen& p)
{
    // A rounded square with a centre dot, drawn for any code the switch does not name.
    p.rect(4.5, 4.5, 15, 15, 3);
    p.dot(12, 12, 2);
}

using DrawFn = void (*)(const Pen&);

DrawFn drawing_of(Icon icon)
{
    // No default, so compilers can warn about an unhandled enumerator; values outside the named
    // ones fall through to the placeholder. None returns null, meaning nothing is drawn.
    switch (icon) {
    case Icon::Apps: return draw_apps;
    case Icon::Mouse: return draw_mouse;
    case Icon::Keyboard: return draw_keyboard;
    case Icon::Users: return draw_users;
    case Icon::Printer: return draw_printer;
    case Icon::Globe: return draw_globe;
    case Icon::Wifi: return draw_wifi;
    case Icon::Bluetooth: return draw_bluetooth;
    case Icon::Display: return draw_display;
    case Icon::Battery: return draw_battery;
    case Icon::Shield: return draw_shield;
    case Icon::Storage: return draw_storage;
    case Icon::Palette: return draw_palette;
    case Icon::Accessibility: return draw_accessibility;
    case Icon::Info: return draw_info;
    case Icon::Sync: return draw_sync;
    case Icon::Bell: return draw_bell;
    case Icon::Update: return draw_update;
    case Icon::Clock: return draw_clock;
    case Icon::Speaker: return draw_speaker;
    case Icon::Search: return draw_search;
    case Icon::ChevronDown: return draw_chevron_down;
    case Icon::Check: return draw_check;
    case Icon::Signal0: return draw_signal0;
    case Icon::Signal1: return draw_signal1;
    case Icon::Signal2: return draw_signal2;
    case Icon::Signal3: return draw_signal3;
    case Icon::Lock: return draw_lock;
    case Icon::LockOpen: return draw_lock_open;
    case Icon::None: return nullptr;
    }
    return draw_placeholder;
}

}  // namespace

// False for None and for any code that only gets the placeholder.
bool has_drawing(Icon icon)
{
    const DrawFn fn = drawing_of(icon);
    return fn != nullptr && fn != draw_placeholder;
}

std::string name(Icon icon)
{
    switch (icon) {
    case Icon::Apps: return "apps";
    case Icon::Mouse: return "mouse";
    case Icon::Keyboard: return "keyboard";
    case Icon::Users: return "users";
    case Icon::Printer: return "printer";
    case Icon::Globe: return "globe";
    case Icon::Wifi: return "wifi";
    case Icon::Bluetooth: return "bluetooth";
    case Icon::Display: return "display";
    case Icon::Battery: return "battery";
    case Icon::Shield: return "shield";
    case Icon::Storage: return "storage";
    case Icon::Palette: return "palette";
    case Icon::Accessibility: return "accessibility";
    case Icon::Info: return "info";
    case Icon::Sync: return "sync";
    case Icon::Bell: return "bell";
    case Icon::Update: return "update";
    case Icon::Clock: return "clock";
    case Icon::Speaker: return "speaker";
    case Icon::Search: return "search";
    case Icon::ChevronDown: return "chevron-down";
    case Icon::Check: return "check";
    case Icon::Signal0: return "signal-0";
    case Icon::Signal1: return "signal-1";
    case Icon::Signal2: return "signal-2";
    case Icon::Signal3: return "signal-3";
    case Icon::Lock: return "lock";
    case Icon::LockOpen: return "lock-open";
    case Icon::None: return "none";
    }
    // Codes not named above become "icon-" followed by the number from code_of.
    return "icon-" + std::to_string(code_of(icon));
}

namespace {

// The coverage of an icon drawn once, kept by what decides its pixels: the drawing, its size and line width in
// device pixels, where it starts within a pixel, and the antialiasing.
struct CoverageKey {
    std::uint8_t code = 0;
    std::int64_t side = 0;  // in 1/256 of a device pixel, as the others
    std::int64_t stroke = 0;
    std::int64_t x_within = 0;
    std::int64_t y_within = 0;
    // The antialias mode is part of the key, because masks rendered under different modes differ.
    int antialias = 0;
    // The defaulted comparison orders keys member by member, as std::map requires.
    friend auto operator<=>(const CoverageKey&, const CoverageKey&) = default;
};

struct SurfaceFree {
    // Lets unique_ptr release the surface when an entry is erased or the map is cleared.
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Coverage = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// Per thread (a window draws on one); cleared whole when it holds more than a window shows.
constexpr std::size_t max_kept_coverages = 512;
// Maps each key to an A8 mask; being thread_local, each thread builds and keeps its own.
thread_local std::map<CoverageKey, Coverage> kept_coverages;

// Rounds to the nearest 1/256; e.g. 0.6 gives lround(153.6) = 154. Values within 1/512 of each
// other share a key.
std::int64_t in_256ths(double value) { return std::llround(value * 256.0); }

// Paints the icon from its kept coverage (made now when there is none) in the colour: a window draws the same icons
// at every frame (the sidebar's 22), and a stroke of their paths costs far more than painting through a mask. Only
// where that gives the pixels the paths give: an opaque colour painted over what is there, into an image, under a
// transform that scales both axes alike and does not turn. False, with nothing drawn, elsewhere.
bool draw_from_coverage(cairo_t* cr, Icon icon, DrawFn fn, double left, double top, double side, const Color& color,
                        double stroke)
{
    // The group target is the surface really drawn into, including a pushed group; a whole-number
    // device offset keeps its pixel grid aligned with the mask's.
    cairo_surface_t* target = cairo_get_group_target(cr);
    double offset_x = 0.0;
    double offset_y = 0.0;
    cairo_surface_get_device_offset(target, &offset_x, &offset_y);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (color.a < 1.0f || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER ||
        cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE || m.xy != 0.0 || m.yx != 0.0 || m.xx <= 0.0 ||
        m.xx != m.yy || offset_x != std::floor(offset_x) || offset_y != std::floor(offset_y)) {
        return false;
    }
    double x = left;
    double y = top;
    // The box corner in device pixels; e.g. left 10.3 at scale 2 is 20.6, so x_within is 0.6.
    cairo_user_to_device(cr, &x, &y);
    const double side_px = side * m.xx;
    const double stroke_px = stroke * m.xx;
    const double x_within = x - std::floor(x);
    const double y_within = y - std::floor(y);
    // Room for round caps and joins that reach past the grid.
    const int pad = static_cast<int>(std::ceil(stroke_px)) + 1;
    const CoverageKey key{.code = code_of(icon),
                          .side = in_256ths(side_px),
                          .stroke = in_256ths(stroke_px),
                          .x_within = in_256ths(x_within),
                          .y_within = in_256ths(y_within),
                          .antialias = static_cast<int>(cairo_get_antialias(cr))};
    auto kept = kept_coverages.find(key);
    if (kept == kept_coverages.end()) {
        // The mask covers the sub-pixel offset and the side, rounded up, plus pad on each side;
        // e.g. side_px 32, x_within 0.6 and stroke_px 2 give pad 3 and width 33 + 6 = 39.
        const int width = static_cast<int>(std::ceil(x_within + side_px)) + 2 * pad;
        const int height = static_cast<int>(std::ceil(y_within + side_px)) + 2 * pad;
        Coverage coverage(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
        // On failure nothing is kept, and the caller draws the paths instead.
        if (cairo_surface_status(coverage.get()) != CAIRO_STATUS_SUCCESS) {
            return false;
        }
        cairo_t* mask = cairo_create(coverage.get());
        cairo_set_antialias(mask, cairo_get_antialias(cr));
        // The same place within a pixel and the same scale as the paths would have in the target.
        cairo_translate(mask, pad + x_within, pad + y_within);
        // unit maps grid units to device pixels, and the line width is divided by it so strokes
        // come out stroke_px wide; e.g. side_px 48 gives unit 2, so stroke_px 3 becomes 1.5 grid
        // units.
        const double unit = side_px / 24.0;
        cairo_scale(mask, unit, unit);
        cairo_set_line_width(mask, stroke_px / unit);
        cairo_set_line_cap(mask, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(mask, CAIRO_LINE_JOIN_ROUND);
        // Only alpha counts in an A8 mask, so opaque black records full coverage.
        cairo_set_source_rgba(mask, 0.0, 0.0, 0.0, 1.0);
        fn(Pen(mask));
        cairo_destroy(mask);
        cairo_surface_flush(coverage.get());
        // Clearing before inserting keeps the map at or below 512 entries and lets the new mask
        // survive.
        if (kept_coverages.size() >= max_kept_coverages) {
            kept_coverages.clear();
        }
        kept = kept_coverages.emplace(key, std::move(coverage)).first;
    }
    cairo_save(cr);
    // Under the identity matrix the mask lands in device pixels; its drawing began at pad +
    // x_within, so placing it at floor(x) - pad puts the grid origin exactly at x.
    cairo_identity_matrix(cr);
    paint::set_color(cr, color);
    cairo_mask_surface(cr, kept->second.get(), std::floor(x) - pad, std::floor(y) - pad);
    cairo_restore(cr);
    // Leaves no pending path, as the stroked fallback also does.
    cairo_new_path(cr);
    return true;
}

}  // namespace

void draw(cairo_t* cr, Icon icon, const Rect& box, const Color& color, double stroke)
{
    const DrawFn fn = drawing_of(icon);
    // Centres a square of the shorter side in the box; e.g. a 40 by 24 box gives side 24 and left
    // x0 + 8. Nothing is drawn for a null context, None or an empty box.
    const double side = std::min(box.width(), box.height());
    if (cr == nullptr || fn == nullptr || side <= 0.0) {
        return;
    }
    const double left = box.x0 + (box.width() - side) / 2.0;
    const double top = box.y0 + (box.height() - side) / 2.0;
    if (draw_from_coverage(cr, icon, fn, left, top, side, color, stroke)) {
        return;
    }
    const double unit = side / 24.0;
    cairo_save(cr);
    cairo_translate(cr, left, top);
    cairo_scale(cr, unit, unit);
    // stroke is in the caller's units, so it is divided by unit; e.g. side 48 gives unit 2, and
    // stroke 2 becomes 1 grid unit.
    cairo_set_line_width(cr, stroke / unit);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    paint::set_color(cr, color);
    // Drops any path the caller left, so the first shape does not join it.
    cairo_new_path(cr);
    fn(Pen(cr));
    // Restores the caller's transform, line settings and source colour.
    cairo_restore(cr);
}

}  // namespace vorn_ui::icons
