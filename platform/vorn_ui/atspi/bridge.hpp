#pragma once
// The window's accessibility bridge: the widget tree's accessibility nodes on the AT-SPI bus, where screen readers
// (Orca), magnifiers, accerciser and test drivers find them, through ATK and atk-bridge, the libraries made for this
// on a Linux desktop.
//
// The bridge joins only a session that has an accessibility bus: AT_SPI_BUS_ADDRESS names one, or the session bus
// has org.a11y.Bus (asked with NameHasOwner, so no bus is started to find out); NO_AT_BRIDGE=1 keeps it out. It
// registers the application (named `application_name`) with the AT-SPI registry and answers the tools' requests
// from the objects of an AccessibleTree, which it brings up to date after every pass of the window's loop.
//
// ATK and atk-bridge run on GLib's default main context. The bridge acquires it for the UI thread and runs it there
// between the loop's passes, woken by the context's own file descriptors (GlibPump): no timer, so an idle window
// stays silent.
//
//   config.accessibility_bridge = [](vorn_ui::launch::BridgeHost host) {
//       return vorn_ui::atspi::start_bridge(std::move(host), "Settings");
//   };

#include "vorn_ui/launch.hpp"

#include <memory>
#include <string>

namespace vorn_ui::atspi {

// Whether the session has an accessibility bus for the bridge to join (see above).
[[nodiscard]] bool accessibility_bus_present();

// The bridge, started; none when there is no accessibility bus or joining it failed (the log says why).
[[nodiscard]] std::unique_ptr<launch::AccessibilityBridge> start_bridge(launch::BridgeHost host,
                                                                        std::string application_name);

}  // namespace vorn_ui::atspi
