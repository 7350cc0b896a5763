// The libcups side of CupsPrinting: one connection per call, IPP requests, attribute reading.

#include "system_ops/printing.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "file_watch/file_watch.hpp"

#include <cups/cups.h>
#include <cups/ipp.h>

#include <fmt/format.h>

#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace system_ops::printing {

namespace {

// Closes a connection with httpClose when its Http owner goes, so every early return through
// VORN_TRY closes it too.
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

// Frees a response with ippDelete when its Ipp owner goes; requests stay raw pointers because
// cupsDoRequest frees them itself.
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// The settings never ask for a password on a terminal: a request that needs one fails with the scheduler's
// answer ("Unauthorized", "Forbidden").
const char* no_password(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/, const char* /*resource*/,
                        void* /*data*/)
{
    // Answering null tells libcups there is no password, so it gives up rather than asking on a
    // terminal.
    return nullptr;
}

std::string text(const char* value)
{
    // Null becomes the empty text; anything else is cleaned and cut to at most 512 characters, so
    // every text read from the scheduler or a printer is bounded before it is kept or logged.
    return value == nullptr ? std::string() : cmd_runner::clean_text(value, {.max_chars = 512, .trim = true});
}

std::string last_error()
{
    const char* message = cupsLastErrorString();
    std::string out = text(message);
    // When libcups has no words, the status code stands in, with its 0x prefix and four digits:
    // status 1030 reads "IPP status 0x0406".
    return out.empty() ? fmt::format("IPP status {:#06x}", static_cast<int>(cupsLastError())) : out;
}

// Why httpConnect2 failed: libcups notes it as the last error ("Name or service not known").
std::string connect_error()
{
    std::string out = text(cupsLastErrorString());
    // Falls back to "no connection" when libcups noted nothing.
    return out.empty() ? std::string("no connection") : out;
}

// Success codes run up to ok-events-complete; every larger status, errors included, counts as
// failure.
bool request_ok() { return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// Whether the scheduler at `host` is the machine's own: a socket, or a loopback address.
bool local_scheduler(std::string_view host)
{
    return host.starts_with('/') || host == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]";
}

// Why no scheduler answered at `host` and `port` (a socket has none): the machine's own is not running; one on
// another machine cannot be reached, for the reason libcups gives. (libcups says "Host is down" of every connection
// that fails, also of a local socket with nothing behind it: not said of the machine's own.)
std::string unreachable_error(const std::string& host, int port)
{
    // The host is cut to 200 characters for the message; a socket path is shown as it is, with no
    // port.
    const std::string shown = cmd_runner::clean_text(host, {.max_chars = 200});
    std::string where = shown;
    if (!host.starts_with('/')) {
        where = shown.contains(':') && !shown.starts_with('[') ? fmt::format("[{}]:{}", shown, port)
                                                               : fmt::format("{}:{}", shown, port);
    }
    // For "localhost" and port 631 this gives "the CUPS scheduler is not running (cannot connect
    // to localhost:631)", which scheduler_unreachable() recognises by its start.
    if (local_scheduler(host)) {
        return fmt::format("{} (cannot connect to {})", service_unreachable, where);
    }
    return fmt::format("{} at {} ({})", remote_service_unreachable, where, connect_error());
}

Result<Http> connect(const CupsPrinting::Options& options)
{
    // The callback is kept per thread and requests may come from any thread, so it is set again on
    // every connection.
    cupsSetPasswordCB2(no_password, nullptr);  // per thread
    std::string host;
    int port = 0;
    // Nothing configured: libcups picks the scheduler (CUPS_SERVER, client.conf or its own
    // default), and its answer may itself be a socket path.
    if (options.server.empty()) {
        host = cupsServer();
        port = ippPort();
    } else if (options.server.starts_with('/')) {
        host = options.server;
    } else {
        host = options.server;
        port = ippPort();
        // Only a colon with no "]" after it starts a port: "print.example:8631" gives port 8631,
        // "[::1]:8631" gives "[::1]" and 8631, and "[::1]" keeps ippPort().
        const auto colon = host.rfind(':');
        if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
            try {
                // A port that is not a number makes std::stoi throw, so "print.example:x" is
                // refused here without connecting.
                port = std::stoi(host.substr(colon + 1));
            } catch (const std::exception&) {
                return std::unexpected(fmt::format("invalid printing server address {}", host));
            }
            host.erase(colon);
        }
    }
    // The same limit bounds the connection in milliseconds and, below, each read and write in
    // seconds: 10000 ms gives a 10.0 s timeout.
    const int timeout_ms = static_cast<int>(options.time_limit.count());
    int cancel = 0;
    // A blocking connection with the configured encryption; the cancel flag is never set, so only
    // the timeout ends a wait.
    http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1, timeout_ms, &cancel);
    if (http == nullptr) {
        VORN_WARN("printing", "cannot connect to the print scheduler at {}: {}", host, connect_error());
        // libcups's own words go to the log; the caller gets the sentence that starts with
        // service_unreachable or remote_service_unreachable.
        return std::unexpected(unreachable_error(host, port));
    }
    httpSetTimeout(http, static_cast<double>(options.time_limit.count()) / 1000.0, nullptr, nullptr);
    return Http(http);
}

std::string printer_uri(std::string_view queue)
{
    // The address always names localhost, whichever scheduler the connection reaches; the queue is
    // picked by the escaped resource "/printers/<queue>".
    char uri[HTTP_MAX_URI];
    const std::string resource = "/printers/" + std::string(queue);
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, resource.c_str());
    return uri;
}

void add_user(ipp_t* request)
{
    // Names the caller as libcups knows the user, so the scheduler acts for that user.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
}

// Sends the request (taking it over) and answers the response, or the scheduler's error text. The requesting user
// is added at the end unless the request names it already (a request with more than operation attributes must).
Result<Ipp> send(http_t* http, ipp_t* request, const char* resource)
{
    if (ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME) == nullptr) {
        add_user(request);
    }
    // cupsDoRequest frees the request whatever happens, and the response may be null on failure,
    // which is why success is judged by the last status rather than by the pointer.
    Ipp response(cupsDoRequest(http, request, resource));
    if (!request_ok()) {
        return std::unexpected(last_error());
    }
    return response;
}

void add_requested(ipp_t* request, std::initializer_list<const char*> names)
{
    // The initializer list becomes a vector so its pointers can be handed over as one array with a
    // count.
    const std::vector<const char*> list(names);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(list.size()),
                  nullptr, list.data());
}

std::vector<std::string> strings(ipp_attribute_t* attr)
{
    // A negative count would make reserve() ask for a huge size once cast, so it is held at 0 and
    // the loop does not run.
    const int count = ippGetCount(attr);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        out.push_back(text(ippGetString(attr, i, nullptr)));
    }
    return out;
}

std::optional<std::uint32_t> non_negative(ipp_attribute_t* attr)
{
    // A negative value gives none instead of wrapping to a huge unsigned number: -1 would become
    // 4294967295.
    const int value = ippGetInteger(attr, 0);
    if (value < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Walks the attribute groups of one tag, calling `begin` at each and `each` for its attributes.
template <class Begin, class Each, class End>
void for_each_group(ipp_t* response, ipp_tag_t group, Begin begin, Each each, End end)
{
    // Walks the response with libcups's own cursor, so `begin`, `each` and `end` must not move it,
    // for instance with ippFindAttribute on the same response.
    ipp_attribute_t* attr = ippFirstAttribute(response);
    while (attr != nullptr) {
        // Skips attributes of other groups and the unnamed separators libcups puts between two
        // objects of the same group.
        while (attr != nullptr && ippGetGroupTag(attr) != group) {
            attr = ippNextAttribute(response);
        }
        if (attr == nullptr) {
            break;
        }
        // One object starts here: for two jobs the callbacks run begin, each for every named
        // attribute of the first, end, then the same for the second.
        begin();
        for (; attr != nullptr && ippGetGroupTag(attr) == group; attr = ippNextAttribute(response)) {
            if (const char* name = ippGetName(attr); name != nullptr) {
                each(std::string_view(name), attr);
            }
        }
        end();
    }
}

// Asks on the caller's connection; a scheduler without a default queue answers not-found, which
// counts as no default rather than an error.
Result<std::optional<std::string>> default_queue(http_t* http)
{
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
    add_requested(request, {"printer-name"});
    auto response = send(http, request, "/");
    if (!response) {
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            return std::optional<std::string>{};
        }
        return std::unexpected(response.error());
    }
    ipp_attribute_t* name = ippFindAttribute(response->get(), "printer-name", IPP_TAG_NAME);
    if (name == nullptr) {
        return std::optional<std::string>{};
    }
    return std::optional<std::string>(text(ippGetString(name, 0, nullptr)));
}

Result<std::vector<PrintJob>> get_jobs(http_t* http, const char* which)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    // The scheduler's root address asks for the jobs of every queue at once.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    // `which` is "not-completed" or "completed", as jobs() passes it.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
    add_requested(request, {"job-id", "job-name", "job-originating-user-name", "job-printer-uri", "job-state",
                            "job-state-reasons", "job-printer-state-message", "job-impressions-completed",
                            "job-impressions", "job-k-octets"});
    VORN_TRY(auto response, send(http, request, "/"));
    std::vector<PrintJob> found;
    PrintJob job;
    std::string message;
    std::vector<std::string> reasons;
    for_each_group(
        response.get(), IPP_TAG_JOB,
        [&] {
            // Each job starts from empty fields, so nothing of the previous job leaks into one
            // that lacks an attribute.
            job = {};
            message.clear();
            reasons.clear();
        },
        [&](std::string_view name, ipp_attribute_t* attr) {
            if (name == "job-id") {
                // The number is kept as decimal text, the form is_job_id() accepts back for
                // cancelling and retrying.
                job.id = std::to_string(ippGetInteger(attr, 0));
            } else if (name == "job-name") {
                job.title = text(ippGetString(attr, 0, nullptr));
            } else if (name == "job-originating-user-name") {
                job.owner = text(ippGetString(attr, 0, nullptr));
            } else if (name == "job-printer-uri") {
                const std::string uri = text(ippGetString(attr, 0, nullptr));
                job.printer = uri.substr(uri.rfind('/') + 1);
            } else if (name == "job-state") {
                const int state = ippGetInteger(attr, 0);
                // IPP numbers job states 3 (pending) to 9 (completed) in JobState's order, so 3
                // gives Waiting and 8, aborted, gives Failed; any other value leaves the state
                // empty.
                if (state >= IPP_JSTATE_PENDING && state <= IPP_JSTATE_COMPLETED) {
                    job.state = static_cast<JobState>(state - IPP_JSTATE_PENDING);
                }
            } else if (name == "job-state-reasons") {
                reasons = strings(attr);
            } else if (name == "job-printer-state-message") {
                message = text(ippGetString(attr, 0, nullptr));
            } else if (name == "job-impressions-completed") {
                job.impressions_completed = non_negative(attr);
            } else if (name == "job-impressions") {
                job.impressions_total = non_negative(attr);
            } else if (name == "job-k-octets") {
                // Sizes come in kilo-octets: 12 gives 12288 bytes, and a missing or negative size
                // gives 0.
                job.size = static_cast<std::uint64_t>(non_negative(attr).value_or(0)) * 1024;
            }
        },
        [&] {
            // The printer's message wins; without one the first reason other than none,
            // job-printing and job-incoming is shown, so ["job-printing",
            // "job-hold-until-specified"] gives "job-hold-until-specified".
            if (message.empty()) {
                for (const auto& reason : reasons) {
                    if (reason != "none" && reason != "job-printing" && reason != "job-incoming") {
                        message = reason;
                        break;
                    }
                }
            }
            job.state_detail = message;
            // A group without a job-id is dropped, since its job could not be cancelled or
            // retried.
            if (!job.id.empty()) {
                found.push_back(std::move(job));
            }
        });
    return found;
}

Status admin(const CupsPrinting::Options& options, ipp_op_t op, std::string_view queue, const char* resource)
{
    // The name is checked before connecting, so a name CUPS would refuse costs no request.
    if (!is_queue_name(queue)) {
        return std::unexpected(fmt::format("\"{}\" is not a printer queue name", cmd_runner::clean_text(queue)));
    }
    VORN_TRY(auto http, connect(options));
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(queue).c_str());
    // Any refusal, such as "Forbidden" for a user without rights, comes back as the error text.
    VORN_TRY_OK(send(http.get(), request, resource));
    return {};
}

Status job_operation(const CupsPrinting::Options& options, ipp_op_t op, std::string_view id)
{
    // The number is checked before connecting, so "007" or "abc" costs no request.
    if (!is_job_id(id)) {
        return std::unexpected(fmt::format("\"{}\" is not a print job number", cmd_runner::clean_text(id)));
    }
    VORN_TRY(auto http, connect(options));
    ipp_t* request = ippNewRequest(op);
    // The job is addressed by number under localhost's /jobs/ path; being digits only, it needs no
    // escaping.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                 fmt::format("ipp://localhost/jobs/{}", id).c_str());
    VORN_TRY_OK(send(http.get(), request, "/jobs/"));
    return {};
}

std::vector<PrinterSupply> supplies_from_markers(const std::vector<std::string>& names, const std::vector<int>& levels)
{
    std::vector<PrinterSupply> supplies;
    // Levels pair with names by position: names ["Black", "Cyan"] and levels [80, -1] give Black
    // at 80 and Cyan with none; extra levels are ignored, and a missing level or one above 100
    // gives none.
    for (std::size_t i = 0; i < names.size(); ++i) {
        PrinterSupply supply{.name = names[i]};
        // Negative levels mean "unknown" or "some left".
        if (i < levels.size() && levels[i] >= 0 && levels[i] <= 100) {
            supply.level = static_cast<std::uint8_t>(levels[i]);
        }
        supplies.push_back(std::move(supply));
    }
    return supplies;
}

std::vector<int> integers(ipp_attribute_t* attr)
{
    // A negative count reserves nothing and reads nothing, as in strings().
    const int count = ippGetCount(attr);
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        out.push_back(ippGetInteger(attr, i));
    }
    return out;
}

// A queue as the scheduler lists it, with the address of its device.
struct ListedQueue {
    PrintQueue queue;
    std::string device_uri;
};

// One connection serves both requests: the default queue first, so each queue can be marked while
// the list is read.
Result<std::vector<ListedQueue>> list_queues(const CupsPrinting::Options& options)
{
    VORN_TRY(auto http, connect(options));
    VORN_TRY(const auto default_name, default_queue(http.get()));

    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    add_requested(request, {"printer-name", "printer-state", "printer-state-reasons", "printer-state-message",
                            "printer-is-accepting-jobs", "marker-names", "marker-levels", "device-uri"});
    auto response = send(http.get(), request, "/");
    if (!response) {
        // The scheduler answers "not found" when no printer has been added.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            return std::vector<ListedQueue>{};
        }
        return std::unexpected(response.error());
    }

    std::vector<ListedQueue> found;
    ListedQueue entry;
    // A queue without a printer-state counts as idle.
    int state = IPP_PSTATE_IDLE;
    std::vector<std::string> marker_names;
    std::vector<int> marker_levels;
    for_each_group(
        response->get(), IPP_TAG_PRINTER,
        [&] {
            // Each queue starts from empty fields and markers, so one printer's values never carry
            // into the next.
            entry = {};
            state = IPP_PSTATE_IDLE;
            marker_names.clear();
            marker_levels.clear();
        },
        [&](std::string_view name, ipp_attribute_t* attr) {
            PrintQueue& queue = entry.queue;
            if (name == "printer-name") {
                queue.name = text(ippGetString(attr, 0, nullptr));
            } else if (name == "printer-state") {
                state = ippGetInteger(attr, 0);
            } else if (name == "printer-state-reasons") {
                // "none" and empty reasons are dropped, so a queue with no trouble has an empty
                // list.
                for (auto& reason : strings(attr)) {
                    if (!reason.empty() && reason != "none") {
                        queue.state_reasons.push_back(std::move(reason));
                    }
                }
            } else if (name == "printer-state-message") {
                if (auto message = text(ippGetString(attr, 0, nullptr)); !message.empty()) {
                    // The message is kept only when something is left after cleaning, so
                    // state_message is either absent or non-empty.
                    queue.state_message = std::move(message);
                }
            } else if (name == "printer-is-accepting-jobs") {
                queue.accepting_jobs = ippGetBoolean(attr, 0) != 0;
            } else if (name == "marker-names") {
                marker_names = strings(attr);
            } else if (name == "marker-levels") {
                marker_levels = integers(attr);
            } else if (name == "device-uri") {
                if (const char* uri = ippGetString(attr, 0, nullptr); uri != nullptr) {
                    // Kept as sent, not cleaned or cut, because queues_with_live_details() checks
                    // and dials it as an address.
                    entry.device_uri = uri;
                }
            }
        },
        [&] {
            PrintQueue& queue = entry.queue;
            // A group without a name makes no queue.
            if (queue.name.empty()) {
                return;
            }
            // The state is worked out at the end, once every reason of the group has been read,
            // whatever order the attributes came in.
            queue.state = queue_state(state, queue.state_reasons);
            // Without marker names supplies stay absent, which differs from an empty list: the
            // scheduler knows nothing of them.
            if (!marker_names.empty()) {
                queue.supplies = supplies_from_markers(marker_names, marker_levels);
            }
            // Compared exactly; with no default queue nothing is marked.
            queue.is_default = default_name && *default_name == queue.name;
            found.push_back(std::move(entry));
        });
    return found;
}

// What a printer answered when asked directly.
struct DeviceAnswer {
    std::optional<std::vector<PrinterSupply>> supplies;  // none when it reports no supply levels
    std::vector<std::string> document_formats;
};

// The text of one value of a string or octetString attribute.
std::string raw_string(ipp_attribute_t* attr, int element)
{
    // printer-supply values come as octet strings that need not end in a zero byte, so they are
    // copied by their length; other tags are read as ordinary strings.
    if (ippGetValueTag(attr) == IPP_TAG_STRING) {
        int length = 0;
        const void* data = ippGetOctetString(attr, element, &length);
        return data == nullptr || length <= 0
                   ? std::string()
                   : std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    const char* value = ippGetString(attr, element, nullptr);
    return value == nullptr ? std::string() : std::string(value);
}

// Asks the printer at `uri` (an IPP address) for its supply levels and the formats it prints.
Result<DeviceAnswer> query_device(const std::string& uri, std::chrono::milliseconds limit)
{
    char scheme[32];
    char userpass[256];
    char host[256];
    char resource[1024];
    int port = 0;
    // The address is split because the connection needs host, port and resource apart; a malformed
    // one fails before any network use.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass, sizeof userpass, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
        return std::unexpected("not an IPP printer address");
    }
    // ipps demands TLS from the start; plain ipp lets the printer upgrade if it asks.
    const http_encryption_t encryption =
        std::string_view(scheme) == "ipps" ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
    int cancel = 0;
    // The same limit bounds connecting and, below, each read and write, so a silent printer costs
    // about one limit per step.
    http_t* raw = httpConnect2(host, port, nullptr, AF_UNSPEC, encryption, 1, static_cast<int>(limit.count()), &cancel);
    if (raw == nullptr) {
        return std::unexpected(connect_error());
    }
    // From here the Http owns the connection, so every return below closes it.
    const Http http(raw);
    httpSetTimeout(raw, static_cast<double>(limit.count()) / 1000.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    add_requested(request, {"printer-supply", "printer-supply-description", "marker-names", "marker-levels",
                            "document-format-supported"});
    VORN_TRY(auto response, send(raw, request, resource));
    DeviceAnswer answer;
    std::vector<std::string> supplies;
    std::vector<std::string> descriptions;
    std::vector<std::string> marker_names;
    std::vector<int> marker_levels;
    // Every attribute is read whatever its group; a later copy of a name replaces an earlier one,
    // except printer-supply, whose values accumulate.
    for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr != nullptr;
         attr = ippNextAttribute(response.get())) {
        const char* name = ippGetName(attr);
        const std::string_view key = name == nullptr ? std::string_view() : std::string_view(name);
        if (key == "printer-supply") {
            for (int i = 0; i < ippGetCount(attr); ++i) {
                supplies.push_back(raw_string(attr, i));
            }
        } else if (key == "printer-supply-description") {
            descriptions = strings(attr);
        } else if (key == "marker-names") {
            marker_names = strings(attr);
        } else if (key == "marker-levels") {
            marker_levels = integers(attr);
        } else if (key == "document-format-supported") {
            answer.document_formats = strings(attr);
        }
    }
    // The printer's printer-supply values are preferred and marker-names are the fallback; with
    // neither, supplies stay absent.
    if (!supplies.empty()) {
        answer.supplies = parse_supplies(supplies, descriptions);
    } else if (!marker_names.empty()) {
        answer.supplies = supplies_from_markers(marker_names, marker_levels);
    }
    return answer;
}

// The names of the scheduler's printers and classes (they share one name space).
Result<std::vector<std::string>> taken_names(http_t* http)
{
    // Printers and classes share one name space, so both lists are gathered; a not-found answer
    // means the scheduler has none of that kind.
    std::vector<std::string> names;
    for (const ipp_op_t op : {IPP_OP_CUPS_GET_PRINTERS, IPP_OP_CUPS_GET_CLASSES}) {
        ipp_t* request = ippNewRequest(op);
        add_requested(request, {"printer-name"});
        auto response = send(http, request, "/");
        if (!response) {
            if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
                continue;
            }
            return std::unexpected(response.error());
        }
        for (ipp_attribute_t* attr = ippFindAttribute(response->get(), "printer-name", IPP_TAG_NAME); attr != nullptr;
             attr = ippFindNextAttribute(response->get(), "printer-name", IPP_TAG_NAME)) {
            if (const char* name = ippGetString(attr, 0, nullptr); name != nullptr) {
                // Names are kept as sent, not through text(), so unused_queue_name() compares
                // against exactly what the scheduler holds.
                names.emplace_back(name);
            }
        }
    }
    return names;
}

}  // namespace

CupsPrinting::CupsPrinting(Options options) : options_(std::move(options)) {}

Result<std::vector<PrintQueue>> CupsPrinting::queues()
{
    // The same listing as the live variant, with the device addresses dropped and no printer
    // asked.
    VORN_TRY(auto listed, list_queues(options_));
    std::vector<PrintQueue> out;
    out.reserve(listed.size());
    for (auto& entry : listed) {
        out.push_back(std::move(entry.queue));
    }
    return out;
}

Result<std::vector<PrintQueue>> CupsPrinting::queues_with_live_details()
{
    VORN_TRY(auto listed, list_queues(options_));
    // A few printers are asked at a time, so that printers that do not answer cost one time limit per batch.
    constexpr std::size_t batch_size = 8;
    const auto limit = options_.live_time_limit;
    std::vector<PrintQueue> out;
    out.reserve(listed.size());
    // With 20 queues the batches are 0–7, 8–15 and 16–19, each waiting for its slowest printer
    // before the next begins.
    for (std::size_t first = 0; first < listed.size(); first += batch_size) {
        const std::size_t end = std::min(listed.size(), first + batch_size);
        std::vector<std::future<Result<DeviceAnswer>>> answers;
        for (std::size_t i = first; i < end; ++i) {
            // The address is copied, since the query runs on another thread while the list is read
            // below.
            const std::string uri = (listed)[i].device_uri;
            if (!is_driverless_uri(uri)) {
                // An empty future marks a queue that was not asked.
                answers.emplace_back();  // not an IPP printer: nothing to ask
                continue;
            }
            try {
                // When no thread can be started std::async throws std::system_error; the printer
                // is then asked here, on this thread, and its answer put in a ready future.
                answers.push_back(std::async(std::launch::async, [uri, limit] { return query_device(uri, limit); }));
            } catch (const std::system_error&) {
                std::promise<Result<DeviceAnswer>> inline_answer;
                inline_answer.set_value(query_device(uri, limit));
                answers.push_back(inline_answer.get_future());
            }
        }
        for (std::size_t i = first; i < end; ++i) {
            PrintQueue queue = std::move((listed)[i].queue);
            // A printer that did not answer keeps the scheduler's supplies with live_details
            // false; one that did replaces them, even with none.
            if (auto& answer = answers[i - first]; answer.valid()) {
                if (auto device = answer.get()) {
                    queue.live_details = true;
                    queue.supplies = std::move(device->supplies);
                }
            }
            out.push_back(std::move(queue));
        }
    }
    return out;
}

Result<std::vector<PrintJob>> CupsPrinting::jobs()
{
    // Both lists are read on one connection, and either failing fails the whole call.
    VORN_TRY(auto http, connect(options_));
    VORN_TRY(auto open, get_jobs(http.get(), "not-completed"));
    VORN_TRY(auto finished, get_jobs(http.get(), "completed"));
    // Of the completed jobs only canceled and failed ones stay, the ones that can be retried.
    std::erase_if(finished,
                  [](const PrintJob& job) { return job.state != JobState::Canceled && job.state != JobState::Failed; });
    // Sorted by job number, highest first, so the cap below keeps the jobs with the largest
    // numbers.
    std::ranges::sort(finished, std::greater<>{}, [](const PrintJob& job) { return std::stoull(job.id); });
    // With recent_finished_jobs at 20, 35 canceled or failed jobs are cut to the 20
    // highest-numbered.
    if (finished.size() > options_.recent_finished_jobs) {
        finished.resize(options_.recent_finished_jobs);
    }
    // The unfinished jobs come first, in the scheduler's order, then the finished ones.
    open.insert(open.end(), std::make_move_iterator(finished.begin()), std::make_move_iterator(finished.end()));
    return open;
}

Status CupsPrinting::set_default(std::string_view queue)
{
    return admin(options_, IPP_OP_CUPS_SET_DEFAULT, queue, "/admin/");
}

Status CupsPrinting::set_enabled(std::string_view queue, bool enabled)
{
    // enabled chooses Resume-Printer, otherwise Pause-Printer, both sent to "/admin/" like the
    // other queue changes.
    return admin(options_, enabled ? IPP_OP_RESUME_PRINTER : IPP_OP_PAUSE_PRINTER, queue, "/admin/");
}

Status CupsPrinting::remove_queue(std::string_view queue)
{
    return admin(options_, IPP_OP_CUPS_DELETE_PRINTER, queue, "/admin/");
}

Status CupsPrinting::cancel_job(std::string_view id) { return job_operation(options_, IPP_OP_CANCEL_JOB, id); }

// Restart-Job is what sends a canceled or failed job through again.
Status CupsPrinting::retry_job(std::string_view id) { return job_operation(options_, IPP_OP_RESTART_JOB, id); }

Result<std::string> CupsPrinting::add_driverless(std::string_view uri, std::string_view name)
{
    if (!is_driverless_uri(uri)) {
        return std::unexpected(fmt::format("\"{}\" is not the address of an IPP printer",
                                           cmd_runner::clean_text(uri, {.max_chars = 200})));
    }
    const std::string address(uri);
    // The advertised name is cut to 256 bytes; it becomes the queue's description and the source
    // of its name.
    const std::string title = cmd_runner::clean_text(name, {.max_bytes = 256, .trim = true});
    // The scheduler accepts any address and builds the driverless setup later, in the background: a printer that
    // does not answer would leave a queue that cannot print. Ask the printer first.
    const auto device = query_device(address, options_.live_time_limit);
    if (!device) {
        VORN_INFO("printing", "the printer at {} does not answer: {}",
                  cmd_runner::clean_text(address, {.max_chars = 200}), device.error());
        return std::unexpected(std::string(printer_not_answering));
    }
    // A printer offering PWG raster, Apple raster or PDF can print without a driver; one offering
    // none of them is refused before any queue exists.
    constexpr std::array<std::string_view, 3> driverless_formats = {"image/pwg-raster", "image/urf", "application/pdf"};
    if (std::ranges::none_of(device->document_formats, [&](const std::string& format) {
            return std::ranges::find(driverless_formats, format) != driverless_formats.end();
        })) {
        return std::unexpected(std::string(printer_needs_driver));
    }

    VORN_TRY(auto http, connect(options_));
    // The names are read just before the request, on the same connection; unused_queue_name() then
    // adds "-2", "-3" as needed, ignoring case.
    VORN_TRY(const auto taken, taken_names(http.get()));
    std::string queue = unused_queue_name(title, taken);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    // CUPS-Add-Modify-Printer creates the queue at this address; as the name was unused, no
    // existing queue is changed.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(queue).c_str());
    // The user is named here, ahead of the printer group, because send() would otherwise append it
    // after the printer attributes.
    add_user(request);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, address.c_str());
    // "everywhere" asks the scheduler to build the queue's setup from the printer's own IPP
    // answers.
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "ppd-name", nullptr, "everywhere");
    if (!title.empty()) {
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, title.c_str());
    }
    // The new queue accepts jobs and starts idle, so it can print at once instead of waiting to be
    // enabled.
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    VORN_TRY_OK(send(http.get(), request, "/admin/"));
    return queue;
}

// ---- Reading answers -------------------------------------------------------------------------------------------

QueueState queue_state(int printer_state, const std::vector<std::string>& reasons)
{
    // Stopped is checked first, so a stopped queue with "offline-report" is Paused and can be
    // resumed.
    if (printer_state == IPP_PSTATE_STOPPED) {
        return QueueState::Paused;
    }
    // Any reason starting with "offline" counts, such as "offline-report"; otherwise 4
    // (processing) gives Printing, and idle or an unknown state gives Ready.
    if (std::ranges::any_of(reasons, [](const std::string& reason) { return reason.starts_with("offline"); })) {
        return QueueState::Offline;
    }
    return printer_state == IPP_PSTATE_PROCESSING ? QueueState::Printing : QueueState::Ready;
}

std::vector<PrinterSupply> parse_supplies(const std::vector<std::string>& supplies,
                                          const std::vector<std::string>& descriptions)
{
    std::vector<PrinterSupply> out;
    // Each value is split into key=value fields; pieces without "=" are skipped, and a repeated
    // key keeps its first value, since emplace does not overwrite.
    for (std::size_t i = 0; i < supplies.size(); ++i) {
        // "index=1;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=75;colorantname=black;"
        std::map<std::string, std::string, std::less<>> fields;
        std::string_view rest = supplies[i];
        while (!rest.empty()) {
            const auto end = rest.find(';');
            const std::string_view field = rest.substr(0, end);
            if (const auto eq = field.find('='); eq != std::string_view::npos) {
                fields.emplace(std::string(field.substr(0, eq)), std::string(field.substr(eq + 1)));
            }
            // A trailing ";" leaves nothing to read, which ends the loop.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        PrinterSupply supply;
        if (i < descriptions.size()) {
            // The description at the same position names the supply, cleaned and cut to 256 bytes.
            supply.name = cmd_runner::clean_text(descriptions[i], {.max_bytes = 256, .trim = true});
        }
        if (supply.name.empty()) {
            // No description, or one with nothing to show once cleaned: "black toner" from the colorant and the type.
            std::string name;
            // colorantname=cyan with type=ink gives "cyan ink"; an unknown colorant leaves just
            // "ink", and with neither the name becomes "supply".
            if (const auto colour = fields.find("colorantname");
                colour != fields.end() && colour->second != "unknown") {
                name = colour->second + " ";
            }
            if (const auto type = fields.find("type"); type != fields.end()) {
                name += type->second;
            }
            supply.name = cmd_runner::clean_text(name, {.max_bytes = 256, .trim = true});
        }
        if (supply.name.empty()) {
            supply.name = "supply";
        }
        // IPP integers: 32 bits; anything larger is not a level.
        const auto number = [&](std::string_view key) -> std::optional<std::int32_t> {
            const auto it = fields.find(key);
            if (it == fields.end()) {
                return std::nullopt;
            }
            std::int32_t value = 0;
            const auto* first = it->second.data();
            const auto* last = first + it->second.size();
            // The whole text must be a number: "75%" or "7.5" give none, and so does anything
            // outside 32 bits.
            const auto [ptr, ec] = std::from_chars(first, last, value);
            if (ec != std::errc() || ptr != last) {
                return std::nullopt;
            }
            return value;
        };
        const auto level = number("level");
        const auto capacity = number("maxcapacity");
        // Negative levels give none.
        if (level && *level >= 0) {
            // Without a usable capacity the level is taken as a percentage already.
            const std::int64_t max = capacity && *capacity > 0 ? *capacity : 100;
            // 64 bits keep level × 100 from overflowing: maxcapacity=200 with level=50 gives 25,
            // level=250 of 200 is held at 100, and level=50 without a positive capacity gives 50.
            supply.level = static_cast<std::uint8_t>(std::min<std::int64_t>(100, std::int64_t{*level} * 100 / max));
        }
        out.push_back(std::move(supply));
    }
    return out;
}

bool is_driverless_uri(std::string_view uri)
{
    // Blanks, control bytes and DEL anywhere, and any address of HTTP_MAX_URI bytes or more, are
    // refused before parsing.
    if (uri.empty() || uri.size() >= HTTP_MAX_URI ||
        std::ranges::any_of(uri, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
        return false;
    }
    char scheme[32];
    char userpass[256];
    char host[256];
    char resource[HTTP_MAX_URI];
    int port = 0;
    const std::string text(uri);
    // Parse errors fail; results at or above HTTP_URI_STATUS_OK, warnings included, go on to the
    // scheme check.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, text.c_str(), scheme, sizeof scheme, userpass, sizeof userpass, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
        return false;
    }
    const std::string_view kind(scheme);
    return (kind == "ipp" || kind == "ipps") && host[0] != '\0' && port > 0;
}

// ---- Change notices ------------------------------------------------------------------------------------------------

namespace {

constexpr std::string_view notifier_interface = "org.cups.cupsd.Notifier";
// What the watch's subscription asks to be told of.
constexpr std::array<const char*, 8> watched_events = {
    "printer-added", "printer-deleted", "printer-state-changed", "printer-config-changed",
    "job-created",   "job-completed",   "job-state-changed",     "job-progress"};
// The subscriptions of this program carry "vorn-settings {pid} {boot id}" as their user data (at most 63 bytes), so
// that one left behind by a run that is gone can be told apart.
constexpr std::string_view subscription_mark = "vorn-settings";

std::string this_boot()
{
    // The kernel's boot id tells one boot from another; an unreadable file gives an empty id.
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id.substr(0, 36);
}

// The process number and boot id together let a later run tell whether the run that made the
// subscription is gone.
std::string subscription_tag() { return fmt::format("{} {} {}", subscription_mark, ::getpid(), this_boot()); }

// Whether a subscription with this user data is one of ours that nobody will cancel: its program is gone.
bool left_behind(std::string_view tag)
{
    // Parsed back into mark, process number and boot id; any other text, a non-positive number, or
    // a tag made when the boot id was unreadable (no third field) is never cancelled.
    std::istringstream fields{std::string(tag)};
    std::string mark;
    long pid = 0;
    std::string boot;
    if (!(fields >> mark >> pid >> boot) || mark != subscription_mark || pid <= 0) {
        return false;
    }
    // A different boot id means the process that made it is gone.
    if (boot != this_boot()) {
        return true;
    }
    // Same boot: never this process itself, and gone only when kill with signal 0 reports ESRCH;
    // EPERM means the process still exists, so its subscription is kept.
    return pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void add_subscription_target(ipp_t* request)
{
    // The scheduler's root address: subscriptions are asked for, listed and cancelled there, not
    // on a single queue.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
}

Status cancel_subscription(http_t* http, int id)
{
    ipp_t* request = ippNewRequest(IPP_OP_CANCEL_SUBSCRIPTION);
    add_subscription_target(request);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    VORN_TRY_OK(send(http, request, "/"));
    return {};
}

// Cancels the subscriptions of this user that runs of this program left behind.
void cancel_left_behind(http_t* http)
{
    // my-subscriptions limits the list to this user's own, so other users' subscriptions are never
    // touched.
    ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    add_subscription_target(request);
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 1);
    add_requested(request, {"notify-subscription-id", "notify-user-data"});
    auto response = send(http, request, "/");
    if (!response) {
        return;  // "not found" when there are none
    }
    std::vector<int> stale;
    int id = 0;
    std::string tag;
    for_each_group(
        response->get(), IPP_TAG_SUBSCRIPTION,
        [&] {
            // Each subscription starts from no id and no tag, so a group missing either is not
            // cancelled.
            id = 0;
            tag.clear();
        },
        [&](std::string_view name, ipp_attribute_t* attr) {
            if (name == "notify-subscription-id") {
                id = ippGetInteger(attr, 0);
            } else if (name == "notify-user-data") {
                // notify-user-data is an octet string, so it is read by length.
                tag = raw_string(attr, 0);
            }
        },
        [&] {
            // Only a real id with a tag judged left behind is kept; cancelling waits until the
            // walk is over and every stale id is known.
            if (id > 0 && left_behind(tag)) {
                stale.push_back(id);
            }
        });
    for (const int old : stale) {
        // A failed cancel is logged and the watch goes on.
        if (auto cancelled = cancel_subscription(http, old); !cancelled) {
            VORN_INFO("printing", "could not cancel the left-behind subscription {}: {}", old, cancelled.error());
        }
    }
}

// A subscription to every queue's and job's changes, told through the scheduler's D-Bus notifier; its id.
Result<int> subscribe(http_t* http)
{
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    add_subscription_target(request);
    add_user(request);
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri", nullptr, "dbus://");
    ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                  static_cast<int>(watched_events.size()), nullptr, watched_events.data());
    // No lease to renew on a timer: the watch cancels it, and a later run cancels one left behind.
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", 0);
    const std::string tag = subscription_tag();
    // The tag goes in as an octet string so left_behind() can read it back in a later run.
    ippAddOctetString(request, IPP_TAG_SUBSCRIPTION, "notify-user-data", tag.data(), static_cast<int>(tag.size()));
    VORN_TRY(auto response, send(http, request, "/"));
    // A response without an id means this subscription was refused even though the request as a
    // whole succeeded.
    ipp_attribute_t* id = ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER);
    if (id == nullptr) {
        // Refused one by one: the status says why ("client-error-uri-scheme-not-supported": no D-Bus notifier).
        ipp_attribute_t* status = ippFindAttribute(response.get(), "notify-status-code", IPP_TAG_ENUM);
        return std::unexpected(status == nullptr
                                   ? std::string("no subscription was made")
                                   : text(ippErrorString(static_cast<ipp_status_t>(ippGetInteger(status, 0)))));
    }
    return ippGetInteger(id, 0);
}

// What the dbus-monitor thread and the starting thread share until the monitor listens.
struct NotifierListening {
    std::mutex mutex;
    std::condition_variable changed;
    // Turns true at the first signal and never back.
    bool listening = false;
    // Why dbus-monitor stopped, so the starting thread can stop waiting before the time limit.
    std::optional<std::string> ended;
};

class CupsWatch final : public PrintingWatch {
public:
    CupsWatch(std::unique_ptr<cmd_runner::FollowedCommand> monitor, CupsPrinting::Options options, int subscription)
        : monitor_(std::move(monitor)), options_(std::move(options)), subscription_(subscription)
    {}
    ~CupsWatch() override
    {
        // The monitor stops first, so no notice comes while or after the subscription is
        // cancelled.
        monitor_.reset();
        // The scheduler may take its time: cancelled on a thread of its own, which the program's end waits for.
        auto cancel = [options = options_, id = subscription_] {
            auto http = connect(options);
            const Status cancelled =
                http ? cancel_subscription(http->get(), id) : Status(std::unexpected(http.error()));
            if (!cancelled) {
                VORN_INFO("printing", "could not cancel the subscription {}: {}", id, cancelled.error());
            }
        };
        try {
            std::thread([mark = cmd_runner::BackgroundWork(), cancel] { cancel(); }).detach();
        } catch (const std::system_error&) {
            // Without a thread the cancel runs here, and dropping the watch waits for the
            // scheduler.
            cancel();
        }
    }
    CupsWatch(const CupsWatch&) = delete;
    CupsWatch& operator=(const CupsWatch&) = delete;

private:
    std::unique_ptr<cmd_runner::FollowedCommand> monitor_;
    CupsPrinting::Options options_;
    int subscription_;
};

}  // namespace

Result<std::unique_ptr<PrintingWatch>> CupsPrinting::watch_changes(PrintingNotices notices)
{
    // Listening first, so that nothing the subscription tells is missed.
    auto listening = std::make_shared<NotifierListening>();
    auto monitor = options_.runner->follow(
        {.program = "dbus-monitor",
         .args = {"--system", "--profile", fmt::format("type='signal',interface='{}'", notifier_interface)},
         .env = {{"LC_ALL", "C"}},
         .message_limit = 64 * 1024,
         .on_message =
             [listening, changed = notices.changed](std::string_view line) {
                 // "sig <time> <serial> <sender> <destination> <path> <interface> <member>", tab-separated; the
                 // first message (the bus's own NameAcquired) comes once the monitor listens.
                 std::vector<std::string_view> fields;
                 // Splits on tabs: "sig\t1.0\t..." gives "sig", "1.0", ...; a trailing tab adds an
                 // empty last field, and the loop ends once start passes the end.
                 for (std::size_t start = 0; start <= line.size();) {
                     const std::size_t end = std::min(line.find('\t', start), line.size());
                     fields.push_back(line.substr(start, end - start));
                     start = end + 1;
                 }
                 if (fields.empty() || fields[0] != "sig") {
                     return;  // the header
                 }
                 {
                     // The first signal of any kind, the bus's NameAcquired included, proves the
                     // monitor listens and wakes the starting thread once.
                     const std::lock_guard lock(listening->mutex);
                     if (!listening->listening) {
                         listening->listening = true;
                         listening->changed.notify_all();
                     }
                 }
                 // Only signals whose seventh field is the CUPS notifier's interface count as
                 // changes.
                 if (fields.size() >= 8 && fields[6] == notifier_interface) {
                     changed();
                 }
             },
         .on_end =
             [listening, ended = notices.ended](const cmd_runner::Result& end) {
                 // Why it ended: the command's exit described, or the runner's own error message.
                 std::string why =
                     end ? fmt::format("dbus-monitor ended: {}", cmd_runner::failure_text(*end, "dbus-monitor"))
                         : end.error().message;
                 bool told = false;
                 {
                     const std::lock_guard lock(listening->mutex);
                     // The notices hear of the end only when the watch had started; an earlier end
                     // reaches the waiting starter through `ended`, and ended() runs outside the
                     // lock.
                     told = listening->listening;
                     listening->ended = why;
                     listening->changed.notify_all();
                 }
                 if (told) {
                     ended(std::move(why));
                 }
             }});
    // The command could not be started at all.
    if (!monitor) {
        return std::unexpected(
            fmt::format("the printing system's changes cannot be followed: {}", monitor.error().message));
    }
    {
        std::unique_lock lock(listening->mutex);
        // Waits at most time_limit, ending early on the first signal or on the monitor's end.
        listening->changed.wait_for(lock, options_.time_limit,
                                    [&] { return listening->listening || listening->ended.has_value(); });
        if (!listening->listening) {
            // Returning drops the started monitor with it, which stops dbus-monitor; with no end
            // reported, the reason given is that it never listened.
            return std::unexpected(fmt::format("the printing system's changes cannot be followed: {}",
                                               listening->ended.value_or("dbus-monitor does not listen")));
        }
    }
    // A scheduler out of reach returns its error here, and the monitor is dropped with it.
    VORN_TRY(auto http, connect(options_));
    // Stale subscriptions are cleared on the same connection before the new one is made; failures
    // there are only logged.
    cancel_left_behind(http.get());
    auto subscription = subscribe(http.get());
    if (!subscription) {
        return std::unexpected(
            fmt::format("the printing service refused to tell of its changes: {}", subscription.error()));
    }
    // The watch takes the monitor and the subscription id, so dropping it ends both.
    return std::make_unique<CupsWatch>(std::move(*monitor), options_, *subscription);
}

// ---- The scheduler's start ------------------------------------------------------------------------------------

namespace {

// The socket's folder watched until the page drops it.
class SchedulerSocketWatch final : public PrintingWatch {
public:
    // Holds the file watch; dropping this drops it and ends the watching.
    explicit SchedulerSocketWatch(std::unique_ptr<file_watch::FileWatch> watch) : watch_(std::move(watch)) {}

private:
    std::unique_ptr<file_watch::FileWatch> watch_;
};

}  // namespace

Result<std::unique_ptr<PrintingWatch>> CupsPrinting::watch_scheduler(std::function<void()> appeared)
{
    // The scheduler libcups asks: the one given, else CUPS_SERVER or client.conf's, else the machine's own (libcups
    // answers "localhost" while the machine's socket is missing).
    std::string server = options_.server;
    // configured marks a server someone named; only an unnamed "localhost" is taken to mean the
    // machine's own socket.
    bool configured = !server.empty();
    if (!configured) {
        if (const char* named = std::getenv("CUPS_SERVER"); named != nullptr && *named != '\0') {
            server = named;
            configured = true;
        } else {
            server = cupsServer();
        }
    }
    std::filesystem::path socket;
    if (server.starts_with('/')) {
        socket = server;
    } else if (!configured && server == "localhost") {
        socket = std::string(default_scheduler_socket);
    } else {
        return std::unexpected(
            fmt::format("the print scheduler at {} is reached over the network, where its start "
                        "cannot be seen",
                        cmd_runner::clean_text(server, {.max_chars = 200})));
    }
    // `appeared` is handed over to a file watch on the socket's path.
    auto watch = file_watch::FileWatch::start(socket, std::move(appeared));
    if (!watch) {
        return std::unexpected(
            fmt::format("the print scheduler's socket {} cannot be watched: {}", socket.string(), watch.error()));
    }
    return std::make_unique<SchedulerSocketWatch>(std::move(*watch));
}

}  // namespace system_ops::printing
