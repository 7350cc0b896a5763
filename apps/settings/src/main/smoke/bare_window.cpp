// bare_window: the least a window of this kind costs to show, for scripts/bench-window --bare to set the program's
// start-up beside. It opens a 1280×800 window "Settings" with SDL2 as the program does (drawing on the CPU into the
// window's surface), draws a sidebar of 22 lines of text and a page title with cairo and pango, shows the frame,
// draws again whenever the window changes or is exposed, and exits 0 when it is asked to close.
#include <SDL.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>

namespace {

void draw(cairo_t* cr, int height)
{
    cairo_set_source_rgb(cr, 0.98, 0.98, 0.99);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.93, 0.94, 0.96);
    cairo_rectangle(cr, 0, 0, 280, height);
    cairo_fill(cr);

    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans 11");
    pango_layout_set_font_description(layout, font);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
    for (int row = 0; row < 22; ++row) {
        const std::string label = "Section " + std::to_string(row + 1);
        pango_layout_set_text(layout, label.c_str(), -1);
        cairo_move_to(cr, 24, 64 + row * 30);
        pango_cairo_show_layout(cr, layout);
    }
    pango_font_description_free(font);
    font = pango_font_description_from_string("Sans Bold 20");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "Settings", -1);
    cairo_move_to(cr, 320, 32);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

void present(SDL_Window* window)
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) {
        return;
    }
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, surface->w, surface->h);
    cairo_t* cr = cairo_create(target);
    draw(cr, surface->h);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    SDL_Surface* frame =
        SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(target), surface->w, surface->h, 32,
                                           cairo_image_surface_get_stride(target), SDL_PIXELFORMAT_RGB888);
    if (frame != nullptr) {
        SDL_BlitSurface(frame, nullptr, surface, nullptr);
        SDL_FreeSurface(frame);
    }
    cairo_surface_destroy(target);
    SDL_UpdateWindowSurface(window);
}

}  // namespace

int main()
{
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow("Settings", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 800, SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    present(window);
    SDL_Event event;
    while (SDL_WaitEvent(&event) != 0) {
        if (event.type == SDL_QUIT) {
            break;
        }
        if (event.type == SDL_WINDOWEVENT) {
            present(window);
        }
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
