#pragma once
// The window loop on an X11 session: the connection it waits on, and what it does when the window or the display goes
// away under it.
//
// Xlib's default handlers print an X error or a broken connection and exit() on the spot, in the middle of whatever
// the program was doing: no change saved, no worker joined, the tools it runs left behind. From watch_x11_errors()
// on, instead:
// - an X protocol error is logged. One that says the window itself no longer exists (BadWindow or BadDrawable for
//   its id: it was destroyed by another client or a crashing window manager) is the window's close: `on_gone` is
//   called.
//   A BadWindow answer to SendEvent is a wake that reached the window after it closed, and is passed over.
// - a broken connection to the X server (the server ended, the connection was killed) is logged and is the window's
//   close too. Xlib is kept from exiting for the window's connection, which is the only one the program uses from
//   then on (the loop waits on its descriptor itself, so SDL never writes to its second connection, the one it wakes
//   its event wait through). x11_connection_lost() then answers true: the window system must not be closed (SDL_Quit
//   would flush that second connection into the dead server, and Xlib would exit).
// `on_gone` runs on the thread that made the failing call, which is the loop's: it must not call Xlib, and it may be
// called more than once.

#include <SDL.h>

#include <functional>

namespace vorn_ui::launch {

// Installs the handlers for the connection `window` was made on (SDL's X11 video driver). Answers the descriptor of
// that connection, which the loop can wait on together with its own wakes; -1 when the window is not on X11 (nothing
// is installed then).
int watch_x11_errors(SDL_Window* window, std::function<void()> on_gone);

// From now on X errors are only logged: `on_gone` is dropped. The answers to the requests already sent are taken in
// first (the window's destruction fails when it was destroyed from outside), so that they are only logged too.
void end_x11_watch();

// Takes the watched window off the screen and waits until the server did (one round trip, which a broken connection
// answers at once); the unmap's event is then in the queue, and once SDL took it in (SDL_PumpEvents) it knows the
// window is hidden, so that destroying the window afterwards waits for nothing. Call it just before the window is
// destroyed: SDL 2's X11 driver hides a shown window by waiting for its UnmapNotify event without a time limit, and
// when the server goes away before or during that wait, Xlib (kept from exiting) answers the wait at once for ever:
// the program would spin there instead of ending.
void unmap_before_destroying();

// Whether the connection to the X server broke.
[[nodiscard]] bool x11_connection_lost();

}  // namespace vorn_ui::launch
