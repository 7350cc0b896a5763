#include "missing_service/missing_service.hpp"

#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace missing_service {

namespace {

// Whether `text` holds `part`, ASCII letters compared without case.
bool holds(std::string_view text, std::string_view part)
{
    return !std::ranges::search(text, part, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }).empty();
}

// Each cause with the words that tell of it, the more particular causes first: a failure to reach a bus says "No such
// file or directory" too, and a missing program "not found".
struct Sign {
    Cause cause;
    std::string_view words;
};
constexpr std::array signs = {
    // systemd's tools on a machine it did not boot, or without its bus.
    Sign{Cause::NotRunning, "has not been booted with systemd"},
    Sign{Cause::NotRunning, "Daemon not running"},
    Sign{Cause::NotRunning, "is not running"},
    Sign{Cause::NotRunning, "ServiceUnknown"},
    Sign{Cause::NotRunning, "NameHasNoOwner"},
    Sign{Cause::NotRunning, "was not provided by any .service files"},
    Sign{Cause::NotRunning, "is not answering"},
    // A client library when nothing listens at the socket it connects to (pw-dump's "can't connect: Host is down").
    Sign{Cause::NotRunning, "Host is down"},
    Sign{Cause::NoTool, "command not found"},
    Sign{Cause::NoTool, "is not installed"},
    Sign{Cause::NoTool, "Error accessing /"},
    Sign{Cause::NoSocket, "could not connect to /"},
    Sign{Cause::NoSocket, "Connection refused"},
    // GLib's D-Bus connection (NetworkManager's client, GIO's "g-io-error-quark") and libdbus without a bus.
    Sign{Cause::NoBus, "Could not connect: No such file or directory"},
    Sign{Cause::NoBus, "Failed to connect to socket"},
    Sign{Cause::NoBus, "Failed to connect to bus"},
    Sign{Cause::NoBus, "Could not create NMClient object"},
    Sign{Cause::NoBus, "Cannot autolaunch D-Bus"},
    Sign{Cause::NoBus, "DBUS_SESSION_BUS_ADDRESS"},
};

struct Wording {
    std::string_view what;  // "Network settings"
    std::string_view needs;  // "need" or "needs", as `what` takes it
    std::string_view service;  // "NetworkManager"
};

constexpr Wording wording(Service service)
{
    switch (service) {
    case Service::NetworkManager: return {"Network settings", "need", "NetworkManager"};
    case Service::PipeWire: return {"Sound settings", "need", "PipeWire"};
    case Service::TimeService: return {"Setting the time and time zone", "needs", "systemd's time service"};
    case Service::PrinterDiscovery: return {"Printer discovery", "needs", "ippfind (package cups-ipp-utils)"};
    case Service::ImageUpdates: return {"Image updates", "need", "bootc"};
    }
    return {"This page", "needs", "a system service"};
}

std::string_view service_name(Service service) { return wording(service).service; }

// The command runner's word for a program that is not installed: "<program> not found", alone or after the step
// that ran it ("bootc command failed: bootc not found"). Anything else "not found" (a connection, a device) is not.
bool program_not_found(std::string_view failure)
{
    if (const auto colon = failure.rfind(": "); colon != std::string_view::npos) {
        failure.remove_prefix(colon + 2);
    }
    constexpr std::string_view tail = " not found";
    if (!failure.ends_with(tail)) {
        return false;
    }
    const std::string_view program = failure.substr(0, failure.size() - tail.size());
    return !program.empty() && std::ranges::all_of(program, [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) != 0 || std::string_view("-_.+/").contains(ch);
    });
}

std::string_view state_words(Cause cause)
{
    return cause == Cause::NoTool ? "not installed on this computer" : "not running on this computer";
}

}  // namespace

std::optional<Cause> cause_of(std::string_view failure)
{
    if (program_not_found(failure)) {
        return Cause::NoTool;
    }
    for (const Sign& sign : signs) {
        if (holds(failure, sign.words)) {
            return sign.cause;
        }
    }
    return std::nullopt;
}

std::string sentence(Service service, Cause cause)
{
    const Wording words = wording(service);
    return fmt::format("{} {} {}, which is {}.", words.what, words.needs, words.service, state_words(cause));
}

std::string backend_error(Service service, Cause cause)
{
    const Wording words = wording(service);
    std::string what(words.what);
    if (!what.empty()) {
        what.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(what.front())));
    }
    return fmt::format("{} {} {}, which is {}", what, words.needs, words.service,
                       cause == Cause::NoTool ? "not installed" : "not running");
}

std::string reason(Service service, Cause cause)
{
    const Wording words = wording(service);
    return fmt::format("{} is {}", words.service, state_words(cause));
}

std::optional<std::string> recognise(Service service, std::string_view failure)
{
    const std::optional<Cause> cause = cause_of(failure);
    if (!cause) {
        return std::nullopt;
    }
    VORN_INFO("missing_service", "{} is missing: {}", service_name(service), failure);
    return sentence(service, *cause);
}

}  // namespace missing_service
