/*
 * Decides whether an AT-SPI accessibility bus is reachable and, if one is, builds an AtspiBridge
 * that joins it. The checks run cheapest first: NO_AT_BRIDGE, then AT_SPI_BUS_ADDRESS, then a
 * NameHasOwner query on the session bus. Joining makes the accessible tree's application object
 * ATK's root, then starts the adaptor from libatk-bridge, which is loaded at run time. From then
 * on a GlibPump serves GLib work on the default main context whenever the host wakes the bridge,
 * and the tree is refreshed after every pass. Teardown undoes join in reverse order: the pump goes
 * first, then the adaptor is cleaned up, then ATK's root is cleared.
 */
#include "vorn_ui/atspi/bridge.hpp"

#include "vorn_log/log.hpp"
#include "vorn_ui/atspi/accessible_tree.hpp"
#include "vorn_ui/atspi/atk_objects.hpp"
#include "vorn_ui/atspi/glib_pump.hpp"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace vorn_ui::atspi {

namespace {

// Only an exact match counts, so "NO_AT_BRIDGE=true" or "1 " does not disable the bridge.
bool environment_says(const char* name, std::string_view value)
{
    const char* set = std::getenv(name);
    return set != nullptr && std::string_view(set) == value;
}

// NameHasOwner("org.a11y.Bus") on the session bus, with a short time limit: a session bus that does not answer
// quickly is no reason to hold the window up.
bool session_bus_has_accessibility_bus()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    (void)sd_bus_set_method_call_timeout(bus, std::chrono::microseconds(std::chrono::seconds(2)).count());
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    int has_owner = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error, &reply, "s", "org.a11y.Bus") >= 0) {
        // A reply that cannot be read as a boolean counts as no owner.
        if (sd_bus_message_read(reply, "b", &has_owner) < 0) {
            has_owner = 0;
        }
    } else {
        VORN_DEBUG("atspi", "the session bus did not say whether it has an accessibility bus: {}",
                   error.message != nullptr ? error.message : "no answer");
    }
    // reply is still null after a failed call; sd-bus unref functions accept null, so one cleanup
    // path serves both outcomes.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return has_owner != 0;
}

// libatk-bridge, and with it the AT-SPI client library, is loaded when the bridge first joins (after the window's
// first frame), not with the program, which then starts the sooner. Loaded once and kept; none when it cannot be.
struct BridgeAdaptor {
    decltype(&atk_bridge_adaptor_init) init = nullptr;
    decltype(&atk_bridge_adaptor_cleanup) cleanup = nullptr;
};

const BridgeAdaptor* bridge_adaptor()
{
    // The lambda runs once, on the first call. A failed load is remembered as nullopt, so it is
    // never retried.
    static const std::optional<BridgeAdaptor> adaptor = []() -> std::optional<BridgeAdaptor> {
        void* library = ::dlopen("libatk-bridge-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            VORN_WARN("atspi", "the accessibility bridge's library could not be loaded: {}",
                      why != nullptr ? why : "no reason given");
            return std::nullopt;
        }
        BridgeAdaptor loaded;
        // dlsym answers with an object pointer; POSIX makes it convertible to the function's.
        loaded.init = reinterpret_cast<decltype(loaded.init)>(::dlsym(library, "atk_bridge_adaptor_init"));
        loaded.cleanup = reinterpret_cast<decltype(loaded.cleanup)>(::dlsym(library, "atk_bridge_adaptor_cleanup"));
        if (loaded.init == nullptr || loaded.cleanup == nullptr) {
            VORN_WARN("atspi", "the accessibility bridge's library lacks its adaptor");
            return std::nullopt;
        }
        return loaded;
    }();
    return adaptor ? &*adaptor : nullptr;
}

class AtspiBridge final : public launch::AccessibilityBridge {
public:
    AtspiBridge(launch::BridgeHost host, std::string application_name)
        : wake_(host.wake), tree_(std::move(host), std::move(application_name))
    {}

    AtspiBridge(const AtspiBridge&) = delete;
    AtspiBridge& operator=(const AtspiBridge&) = delete;

    // cleanup is called only if init succeeded. Clearing the ATK util afterwards leaves
    // atk_get_root with no root.
    ~AtspiBridge() override
    {
        pump_.reset();
        if (joined_) {
            bridge_adaptor()->cleanup();
        }
        install_atk_util(nullptr);
    }

    // The util and a freshly refreshed tree are set up before the adaptor starts, so the adaptor
    // finds the root already in place.
    bool join()
    {
        install_atk_util(tree_.application());
        tree_.refresh();
        const BridgeAdaptor* adaptor = bridge_adaptor();
        // On failure joined_ stays false, so the destructor skips cleanup when the caller drops
        // the bridge.
        if (adaptor == nullptr || adaptor->init(nullptr, nullptr) != 0) {
            VORN_WARN("atspi", "the accessibility bridge could not join the accessibility bus");
            return false;
        }
        joined_ = true;
        // The registration and the first requests are served from here on.
        pump_ = std::make_unique<GlibPump>(g_main_context_default(), wake_);
        return true;
    }

    void after_pass(bool /*drew*/) override { tree_.refresh(); }
    // Before a successful join there is no pump, so a wake does nothing.
    void woken() override
    {
        if (pump_) {
            pump_->dispatch();
        }
    }
    void window_focus(bool focused) override { tree_.set_window_active(focused); }

private:
    std::function<void()> wake_;
    AccessibleTree tree_;
    std::unique_ptr<GlibPump> pump_;
    bool joined_ = false;
};

}  // namespace

bool accessibility_bus_present()
{
    if (environment_says("NO_AT_BRIDGE", "1")) {
        return false;
    }
    // An empty AT_SPI_BUS_ADDRESS does not count and falls through to the session bus query.
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return true;
    }
    return session_bus_has_accessibility_bus();
}

// Returns null when no bus is present or the join fails. The logged time includes the bus check.
std::unique_ptr<launch::AccessibilityBridge> start_bridge(launch::BridgeHost host, std::string application_name)
{
    const auto start = std::chrono::steady_clock::now();
    if (!accessibility_bus_present()) {
        VORN_INFO("atspi", "no accessibility bus to join: screen readers cannot see the window");
        return nullptr;
    }
    auto bridge = std::make_unique<AtspiBridge>(std::move(host), std::move(application_name));
    if (!bridge->join()) {
        return nullptr;
    }
    VORN_INFO("atspi", "the window's accessibility tree is on the accessibility bus (joined in {:.1f} ms)",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return bridge;
}

}  // namespace vorn_ui::atspi
