#pragma once
// A service a page needs and cannot reach, said once, in words a user can act on.
//
// The backends pass on what their tool or library said when a call failed ("Could not create NMClient object: Could
// not connect: No such file or directory", "bootc command failed: bootc not found", "(Host is down)"). That text is
// for the log. Whether it means that the service is missing, and how, is decided here, once for every page, from the
// failure itself: no message bus to reach it over, no socket where it should listen, no program installed, a daemon
// that says it is not running. The page then says one sentence at its top (the preference pane's service_notice())
// and disables what cannot act; any other failure is said beside the control that caused it.
//
//   if (auto sentence = missing_service::recognise(missing_service::Service::NetworkManager, error)) {
//       notice = *sentence;   // "Network settings need NetworkManager, which is not running on this computer."
//   }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace missing_service {

// The services pages read the machine through.
enum class Service : std::uint8_t {
    NetworkManager,
    PipeWire,
    TimeService,
    PrinterDiscovery,
    ImageUpdates,  // bootc, which stages the system's images
};

// How a failure shows its service missing.
enum class Cause : std::uint8_t {
    NoBus,       // the message bus it is reached over is not there
    NoSocket,    // nothing listens where it should
    NoTool,      // its program is not installed
    NotRunning,  // it says, or its bus says, that it is not running
};

// What a failure's text says of the service behind it; none when it tells of anything else (a refusal, a bad
// answer, a time limit), which the page says beside the control that caused it.
[[nodiscard]] std::optional<Cause> cause_of(std::string_view failure);

// The sentence a page shows at its top: "<what> need(s) <service>, which is not running on this computer." ("not
// installed" when its program is missing).
[[nodiscard]] std::string sentence(Service service, Cause cause);

// The same as the reason a change was not made, for a sentence said beside its control ("… could not be applied:
// PipeWire is not running on this computer"): "<service> is not running on this computer" ("not installed" when its
// program is missing).
[[nodiscard]] std::string reason(Service service, Cause cause);

// The same as a backend's error, for a page whose text quotes the error in its own place: "<what> need(s) <service>,
// which is not installed" ("not running" when it does not run), starting in lower case, without "on this computer"
// and the full stop ("printer discovery needs ippfind (package cups-ipp-utils), which is not installed").
[[nodiscard]] std::string backend_error(Service service, Cause cause);

// The sentence when `failure` says that `service` is missing, with the failure's own text logged; none otherwise.
[[nodiscard]] std::optional<std::string> recognise(Service service, std::string_view failure);

}  // namespace missing_service
