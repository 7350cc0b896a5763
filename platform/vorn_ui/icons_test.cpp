#include "vorn_ui/icons.hpp"
#include "vorn_ui/theme.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vorn_ui {
namespace {

struct IconCase {
    Icon icon;
    double scale;  // of the window's drawing
    Rect box;
    double stroke;
};

constexpr int picture_side = 80;
constexpr std::uint32_t background = 0xfff0f0f0;

// The pixels of the icon drawn over a plain background: into the image itself, or (`as_paths`) recorded first and
// played back onto it, which strokes the paths into the image as they are.
std::vector<std::uint32_t> picture(const IconCase& c, const Color& ink, bool as_paths)
{
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture_side, picture_side);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 0xf0 / 255.0, 0xf0 / 255.0, 0xf0 / 255.0);
    cairo_paint(cr);
    if (as_paths) {
        cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
        cairo_t* rec = cairo_create(recording);
        cairo_scale(rec, c.scale, c.scale);
        icons::draw(rec, c.icon, c.box, ink, c.stroke);
        cairo_destroy(rec);
        cairo_set_source_surface(cr, recording, 0.0, 0.0);
        cairo_paint(cr);
        cairo_surface_destroy(recording);
    } else {
        cairo_scale(cr, c.scale, c.scale);
        icons::draw(cr, c.icon, c.box, ink, c.stroke);
    }
    cairo_destroy(cr);
    cairo_surface_flush(image);
    std::vector<std::uint32_t> pixels;
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < picture_side; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        pixels.insert(pixels.end(), row, row + picture_side);
    }
    cairo_surface_destroy(image);
    return pixels;
}

// The largest difference of one colour channel between two pictures.
int largest_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int x = static_cast<int>((a[i] >> shift) & 0xff);
            const int y = static_cast<int>((b[i] >> shift) & 0xff);
            largest = std::max(largest, std::abs(x - y));
        }
    }
    return largest;
}

// A window draws the same icons at every frame, painted from their coverage once it was drawn: the pixels are those
// the paths give, at any scale and place within a pixel, when the coverage is made and when it is kept; a
// translucent colour is drawn from the paths.
TEST(Icons, PaintedAsTheirPathsPaintThemWhereverTheyStand)
{
    const IconCase cases[] = {
        {Icon::Wifi, 1.0, Rect::from_origin_size(10, 12, 18, 18), 1.5},
        {Icon::Bluetooth, 1.0, Rect::from_origin_size(10.25, 12.5, 18, 18), 1.5},
        {Icon::Printer, 2.0, Rect::from_origin_size(7, 9, 20, 20), 1.5},
        {Icon::Globe, 1.5, Rect::from_origin_size(3.3, 4.7, 30, 24), 2.0},
        {Icon::Apps, 1.25, Rect::from_origin_size(0.6, 0.1, 40, 40), 1.0},
        {Icon{200}, 1.0, Rect::from_origin_size(20, 20, 18, 18), 1.5},  // the placeholder mark
    };
    for (const Color& ink : {Color::rgb(0x1f6feb), Color::rgb(0x1a334d).with_alpha(0.6f)}) {
        for (const IconCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << icons::name(c.icon) << " at scale " << c.scale << ", alpha " << ink.a);
            const std::vector<std::uint32_t> paths = picture(c, ink, true);
            ASSERT_TRUE(std::ranges::any_of(paths, [](std::uint32_t pixel) { return pixel != background; }));
            for (const char* time : {"first", "again"}) {
                EXPECT_LE(largest_difference(picture(c, ink, false), paths), 2) << time;
            }
        }
    }
}

}  // namespace
}  // namespace vorn_ui
