#include "portal_client/portal_client.hpp"

#include "cmd_runner/cmd_runner.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <random>

namespace portal_client {

namespace {

// Well-known name and object path of the desktop portal; request objects are created under
// request_namespace.
constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* request_namespace = "/org/freedesktop/portal/desktop/request";

// Frees what sd-bus handed out, also on early returns.
struct Bus {
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal

    Bus() = default;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    // Releases everything in the reverse order of acquisition; the connection is flushed before it
    // is closed.
    ~Bus()
    {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(bus);
    }
};

// Bus and URI text is shown to users only through this, with a limit of 256 characters and
// trimming requested.
std::string clean(std::string_view text) { return cmd_runner::clean_text(text, {.max_chars = 256, .trim = true}); }

// The four error names that mean no portal (or no such portal method) answer with one fixed
// sentence. Otherwise the bus error's message is cleaned, and failing that the negated sd-bus
// return code is named with strerror.
std::string bus_error_text(const sd_bus_error& error, int code)
{
    const std::string_view name = error.name != nullptr ? error.name : "";
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.UnknownMethod" || name == "org.freedesktop.DBus.Error.UnknownInterface") {
        return "the desktop portal is not available";
    }
    if (error.message != nullptr && *error.message != '\0') {
        return clean(error.message);
    }
    return std::strerror(-code);
}

std::expected<void, PortalError> fail(std::string text) { return std::unexpected(PortalError{std::move(text)}); }

// Opens the session bus; an error sentence otherwise.
std::expected<void, std::string> open_session(Bus& bus)
{
    // sd-bus returns negative errno values, hence the negation before strerror.
    if (const int r = sd_bus_open_user(&bus.bus); r < 0) {
        return std::unexpected(fmt::format("the session bus cannot be reached ({})", std::strerror(-r)));
    }
    return {};
}

// Calls OpenURI with an empty parent window, the address and an empty options dictionary, and
// waits for the reply.
std::expected<void, std::string> call_open_uri(std::string_view uri)
{
    Bus bus;
    if (auto opened = open_session(bus); !opened) {
        return opened;
    }
    const std::string text(uri);
    int r = sd_bus_message_new_method_call(bus.bus, &bus.call, portal_name, portal_path,
                                           "org.freedesktop.portal.OpenURI", "OpenURI");
    if (r >= 0) {
        r = sd_bus_message_append(bus.call, "ss", "", text.c_str());
    }
    if (r >= 0) {
        // An a{sv} with a count of 0, that is an empty options dictionary.
        r = sd_bus_message_append(bus.call, "a{sv}", 0);
    }
    if (r < 0) {
        return std::unexpected(fmt::format("the request could not be built ({})", std::strerror(-r)));
    }
    // The timeout is in microseconds: 10,000,000 µs is 10 seconds.
    r = sd_bus_call(bus.bus, bus.call, 10'000'000, &bus.error, &bus.reply);
    if (r < 0) {
        return std::unexpected(bus_error_text(bus.error, r));
    }
    return {};
}

// Shared between FileChooser::open and on_response through the match's userdata pointer, so it
// must outlive the match.
struct ChooserState {
    std::string token;
    std::string handle;  // the request object the portal answered with
    // Set by the first matching Response; later signals are ignored, and the wait loop ends on it.
    bool done = false;
    // Starts at 2 so that a response which was never read ends in the "without a choice" branch of
    // the final switch.
    std::uint32_t response = 2;
    std::vector<ChosenFile> files;
    std::string error;
};

// Reads the "uris" entry of the Response's results.
int read_results(sd_bus_message* message, ChooserState& state)
{
    // The results dictionary is walked entry by entry: "uris" is entered as a variant holding an
    // array of strings, and every other value is skipped whole.
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read(message, "s", &key);
        if (r < 0) {
            return r;
        }
        if (std::strcmp(key, "uris") == 0) {
            r = sd_bus_message_enter_container(message, 'v', "as");
            if (r < 0) {
                return r;
            }
            r = sd_bus_message_enter_container(message, 'a', "s");
            if (r < 0) {
                return r;
            }
            const char* uri = nullptr;
            // Reading stops when it returns 0 at the end of the array; a negative value is an
            // error.
            while ((r = sd_bus_message_read(message, "s", &uri)) > 0) {
                state.files.push_back({uri});
            }
            if (r < 0) {
                return r;
            }
            sd_bus_message_exit_container(message);
            sd_bus_message_exit_container(message);
        } else {
            r = sd_bus_message_skip(message, "v");
            if (r < 0) {
                return r;
            }
        }
        // Leaves the dict entry, on both the "uris" branch and the skip branch.
        sd_bus_message_exit_container(message);
    }
    // When the loop ends, r is 0 at the end of the array or negative on error; only in the first
    // case is the outer array closed.
    return r < 0 ? r : sd_bus_message_exit_container(message);
}

// Match callback for every Response under the request namespace; it picks out the one meant for
// this chooser and stores its outcome in the ChooserState.
int on_response(sd_bus_message* message, void* data, sd_bus_error* /*error*/)
{
    auto& state = *static_cast<ChooserState*>(data);
    const std::string_view path = sd_bus_message_get_path(message) != nullptr ? sd_bus_message_get_path(message) : "";
    // Ours: the handle the portal answered with, or (before its answer arrived) a path ending in our token.
    const bool ours = path == state.handle || (path.ends_with("/" + state.token));
    if (!ours || state.done) {
        // Returning 0 keeps the match installed and lets processing go on.
        return 0;
    }
    state.done = true;
    int r = sd_bus_message_read(message, "u", &state.response);
    // Only response 0, a confirmed choice, carries results worth reading; 1 (cancelled) and other
    // codes leave files empty.
    if (r >= 0 && state.response == 0) {
        r = read_results(message, state);
    }
    if (r < 0) {
        state.error = fmt::format("the file chooser's answer could not be read ({})", std::strerror(-r));
    }
    return 0;
}

// Appends the "filters" value as a variant: a "Certificates" filter with 4 glob patterns and an
// "All files" filter with 1. The numbers 2, 4 and 1 are the array counts sd_bus_message_append
// needs.
int append_filters(sd_bus_message* m)
{
    // a(sa(us)): a name and its glob patterns (kind 0).
    int r = sd_bus_message_open_container(m, 'v', "a(sa(us))");
    if (r >= 0) {
        r = sd_bus_message_append(m, "a(sa(us))", 2, "Certificates", 4, 0u, "*.pem", 0u, "*.crt", 0u, "*.cer", 0u,
                                  "*.der", "All files", 1, 0u, "*");
    }
    // Closes the variant only if every append succeeded.
    return r < 0 ? r : sd_bus_message_close_container(m);
}

}  // namespace

std::expected<void, PortalError> OpenUri::open(std::string_view uri)
{
    // Only http and https addresses are accepted, so file: and other schemes never reach the
    // portal or xdg-open.
    const bool web = uri.starts_with("http://") || uri.starts_with("https://");
    // The explicit length 5 is needed because the set starts with a NUL, which a plain C string
    // would end at. Addresses longer than 4096 bytes, or containing NUL, CR, LF, space or tab, are
    // refused.
    if (!web || uri.size() > 4096 || uri.find_first_of(std::string_view("\0\r\n \t", 5)) != std::string_view::npos) {
        return fail(fmt::format("\"{}\" is not a web address", clean(uri)));
    }
    const auto through_portal = call_open_uri(uri);
    if (through_portal) {
        return {};
    }
    // No portal: the desktop's own opener, started on its own.
    const auto launched = cmd_runner::launch_detached({.program = "xdg-open", .args = {std::string(uri)}});
    if (launched) {
        return {};
    }
    // Both failures are reported together: the portal's first, then xdg-open's.
    return fail(fmt::format("{}; xdg-open: {}", through_portal.error(), launched.error().message));
}

std::optional<std::filesystem::path> ChosenFile::local_path() const
{
    // Every exit after this point goes through the cleanup below.
    CURLU* url = curl_url();
    if (url == nullptr) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> path;
    char* scheme = nullptr;
    char* decoded = nullptr;
    if (curl_url_set(url, CURLUPART_URL, uri.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::strcmp(scheme, "file") == 0 &&
        curl_url_get(url, CURLUPART_PATH, &decoded, CURLU_URLDECODE) == CURLUE_OK && decoded[0] == '/' &&
        std::strlen(decoded) == std::string_view(decoded).size()) {
        path = std::filesystem::path(decoded);
    }
    curl_free(decoded);
    curl_free(scheme);
    curl_url_cleanup(url);
    return path;
}

// Uses default Options, so the Options defaults set the time limit and there is no stop request.
std::expected<std::vector<ChosenFile>, PortalError> FileChooser::open(std::string_view title)
{
    return open(title, Options{});
}

std::expected<std::vector<ChosenFile>, PortalError> FileChooser::open(std::string_view title, const Options& options)
{
    const auto failed = [](std::string text) { return std::unexpected(PortalError{std::move(text)}); };
    Bus bus;
    if (auto opened = open_session(bus); !opened) {
        return failed(opened.error());
    }
    ChooserState state;
    // The handle_token sent to the portal; the Response's object path ends with it, which
    // on_response relies on.
    state.token = fmt::format("vorn{}", std::random_device{}());

    // Matches every Response from the portal under the request namespace; on_response then filters
    // by path.
    const std::string rule = fmt::format(
        "type='signal',sender='{}',interface='org.freedesktop.portal.Request',"
        "member='Response',path_namespace='{}'",
        portal_name, request_namespace);
    // The match is installed before OpenFile is called, so a Response sent at once is not missed.
    if (const int r = sd_bus_add_match(bus.bus, &bus.match, rule.c_str(), on_response, &state); r < 0) {
        return failed(fmt::format("the file chooser's answer cannot be awaited ({})", std::strerror(-r)));
    }

    // The title is cleaned and capped at 200 characters before it reaches the dialog.
    const std::string title_text = cmd_runner::clean_text(title, {.max_chars = 200});
    int r = sd_bus_message_new_method_call(bus.bus, &bus.call, portal_name, portal_path,
                                           "org.freedesktop.portal.FileChooser", "OpenFile");
    if (r >= 0) {
        // Empty parent window, then the title.
        r = sd_bus_message_append(bus.call, "ss", "", title_text.c_str());
    }
    if (r >= 0) {
        // The options dictionary: handle_token and modal as simple entries, and filters as an
        // entry opened by hand because append_filters builds its variant.
        r = sd_bus_message_open_container(bus.call, 'a', "{sv}");
    }
    if (r >= 0) {
        r = sd_bus_message_append(bus.call, "{sv}", "handle_token", "s", state.token.c_str());
    }
    if (r >= 0) {
        r = sd_bus_message_append(bus.call, "{sv}", "modal", "b", 1);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(bus.call, 'e', "sv");
    }
    if (r >= 0) {
        r = sd_bus_message_append(bus.call, "s", "filters");
    }
    if (r >= 0) {
        r = append_filters(bus.call);
    }
    if (r >= 0) {
        // The first close ends the "filters" dict entry, the second ends the options array.
        r = sd_bus_message_close_container(bus.call);
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(bus.call);
    }
    if (r < 0) {
        return failed(fmt::format("the file chooser request could not be built ({})", std::strerror(-r)));
    }
    r = sd_bus_call(bus.bus, bus.call, 10'000'000, &bus.error, &bus.reply);
    if (r < 0) {
        return failed(bus_error_text(bus.error, r));
    }
    // If the reply cannot be read, handle stays empty; then only the token suffix identifies the
    // Response, and no Close can be sent on timeout.
    const char* handle = nullptr;
    if (sd_bus_message_read(bus.reply, "o", &handle) >= 0 && handle != nullptr) {
        state.handle = handle;
    }

    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    // sd_bus_process is called until it reports no more work, before any wait; a positive return
    // means something was handled, so it loops again at once.
    while (!state.done) {
        r = sd_bus_process(bus.bus, nullptr);
        if (r < 0) {
            return failed(fmt::format("the session bus connection failed ({})", std::strerror(-r)));
        }
        if (r > 0) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || options.stop.stop_requested()) {
            // On timeout or stop, the portal request is closed so the dialog goes away; the
            // outcome of Close is ignored.
            if (!state.handle.empty()) {
                (void)sd_bus_call_method(bus.bus, portal_name, state.handle.c_str(), "org.freedesktop.portal.Request",
                                         "Close", nullptr, nullptr, "");
            }
            // A stop request is answered like a cancellation, with an empty list rather than an
            // error.
            if (options.stop.stop_requested()) {
                return std::vector<ChosenFile>{};
            }
            return failed("no file was chosen in time");
        }
        // Short waits, so that a stop request is seen soon.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        // Waits at most 200,000 µs (0.2 s) or the time left, whichever is smaller; with 50 ms left
        // it waits 50,000 µs.
        const auto wait = std::min<std::int64_t>(left.count(), 200'000);
        r = sd_bus_wait(bus.bus, static_cast<std::uint64_t>(wait));
        // An interrupted wait is not a failure; the loop simply checks again.
        if (r < 0 && r != -EINTR) {
            return failed(fmt::format("the session bus connection failed ({})", std::strerror(-r)));
        }
    }
    // An unreadable answer takes precedence over the response code.
    if (!state.error.empty()) {
        return failed(state.error);
    }
    switch (state.response) {
    case 0: return std::move(state.files);
    case 1: return std::vector<ChosenFile>{};  // cancelled by the user
    // Any code other than 0 or 1 is reported as a failure.
    default: return failed("the file chooser ended without a choice");
    }
}

}  // namespace portal_client
