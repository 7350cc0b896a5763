/*
 * Talks to the sync storage service over a Unix stream socket, one newline-terminated JSON request
 * and one newline-terminated JSON reply at a time. The encode functions build request lines,
 * StorageClient::exchange sends a line and reads back exactly one reply line under a deadline, and
 * the decode functions check every member strictly before turning that line into a snapshot or an
 * eviction report. Each failure reaches the caller as a single sentence in the std::expected
 * error. After any transport failure the client closes its socket, so every later call fails with
 * "not connected" instead of reading a stale reply.
 */
#include "synced_files/storage_client.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace synced_files::storage {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Every message shown to the user starts with this phrase, so each error reads as one sentence
// about the service.
constexpr std::string_view service_name = "the sync storage service";
// Longest error sentence kept from the service.
constexpr std::size_t max_error_bytes = 512;

// Wraps a decoding problem in a full sentence, e.g. "not JSON" becomes the service name followed
// by "sent a reply that could not be read (not JSON)".
std::string unreadable(std::string_view detail)
{
    return fmt::format("{} sent a reply that could not be read ({})", service_name, detail);
}

std::string closed_text() { return fmt::format("{} closed the connection without answering", service_name); }

// Rounds down to whole units: 65536 bytes gives "64 KiB", 1.5 MiB gives "1 MiB", and anything
// under 1 KiB gives "0 KiB".
std::string size_text(std::size_t bytes)
{
    return bytes >= (1U << 20U) ? fmt::format("{} MiB", bytes >> 20U) : fmt::format("{} KiB", bytes >> 10U);
}

std::string timed_out_text(std::chrono::milliseconds limit)
{
    return fmt::format("{} did not answer within {}", service_name, duration_text(limit));
}

// Gives the time left as a poll timeout. It is 0 once the deadline has passed and never more than
// 60 s, so a long wait is split into several polls that each re-check the deadline.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until the socket is ready for `events`; false when the deadline passed first.
bool wait_for(int socket, short events, Clock::time_point deadline)
{
    // Loops again on EINTR and on a poll that timed out early because of the 60 s cap; only a
    // timeout at or after the deadline returns false.
    for (;;) {
        pollfd fd{.fd = socket, .events = events, .revents = 0};
        const int ready = ::poll(&fd, 1, remaining_ms(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return true;  // the following call reports the error
        }
        if (ready == 0 && Clock::now() >= deadline) {
            return false;
        }
    }
}

// ---- Reading replies -----------------------------------------------------------------------------------------------

// The reply object's payload under `member`, or the service's error sentence.
std::expected<json, std::string> reply_payload(std::string_view line, std::string_view member)
{
    json reply;
    try {
        reply = json::parse(line);
    } catch (const json::exception&) {
        return std::unexpected(unreadable("not JSON"));
    }
    if (!reply.is_object()) {
        return std::unexpected(unreadable("not an object"));
    }
    // Order matters: a present "error" member wins over any payload, so a reply carrying both is
    // reported as the service's error.
    if (const auto error = reply.find("error"); error != reply.end()) {
        if (!error->is_string()) {
            return std::unexpected(unreadable("\"error\" is not text"));
        }
        // The service's text is cleaned and trimmed to at most max_error_bytes. If nothing is
        // left, e.g. for "  ", a generic refusal sentence is used, so the error is never empty.
        std::string text =
            cmd_runner::clean_text(error->get<std::string>(), {.max_bytes = max_error_bytes, .trim = true});
        if (text.empty()) {
            return std::unexpected(fmt::format("{} refused the request", service_name));
        }
        return std::unexpected(std::move(text));
    }
    // Unknown members next to `member` are ignored; only a missing or non-object payload is an
    // error.
    const auto payload = reply.find(member);
    if (payload == reply.end() || !payload->is_object()) {
        return std::unexpected(unreadable(fmt::format("no \"{}\" object", member)));
    }
    return *payload;
}

// Reads the unsigned integer member `name` of `object` into `out`; the problem's description when it is not one.
std::optional<std::string> read_count(const json& object, std::string_view where, const char* name, std::uint64_t& out)
{
    const auto found = object.find(name);
    if (found == object.end()) {
        return fmt::format("{}{} is missing", where, name);
    }
    // Only JSON non-negative integers pass: -1, 1.5 and "9" are all rejected as not a byte count.
    // `where` is a prefix such as "files[0]." so the message names the exact member.
    if (!found->is_number_unsigned()) {
        return fmt::format("{}{} is not a byte count", where, name);
    }
    out = found->get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::string> read_text(const json& object, std::string_view where, const char* name, std::string& out,
                                     bool required)
{
    const auto found = object.find(name);
    if (found == object.end()) {
        // An optional member that is absent leaves `out` untouched and is not a problem.
        return required ? std::optional(fmt::format("{}{} is missing", where, name)) : std::nullopt;
    }
    if (!found->is_string()) {
        return fmt::format("{}{} is not text", where, name);
    }
    out = found->get<std::string>();
    return std::nullopt;
}

}  // namespace

std::string duration_text(std::chrono::milliseconds duration)
{
    // Whole seconds print as seconds, anything else as milliseconds: 10000 ms gives "10 s" and
    // 1500 ms gives "1500 ms".
    if (duration.count() % 1000 == 0) {
        return fmt::format("{} s", duration.count() / 1000);
    }
    return fmt::format("{} ms", duration.count());
}

EvictionSelection EvictionSelection::from(const SyncedFileState& file)
{
    // The id, generation and reclaimable bytes seen in this snapshot are what the eviction request
    // sends back to the service.
    return {.id = file.id, .generation = file.generation, .expected_bytes = file.reclaimable_bytes};
}

std::string encode_snapshot_request() { return R"({"version":1,"request":"snapshot"})"; }

std::string encode_eviction_request(std::span<const EvictionSelection> selection)
{
    using ordered = nlohmann::ordered_json;
    // ordered_json keeps insertion order, so each entry serialises as id, generation, bytes and
    // the request as version, request, selection, which is the exact text the tests expect.
    ordered files = ordered::array();
    for (const EvictionSelection& file : selection) {
        files.push_back({{"id", file.id}, {"generation", file.generation}, {"bytes", file.expected_bytes}});
    }
    const ordered request = {{"version", 1}, {"request", "evict"}, {"selection", std::move(files)}};
    // Compact output on one line. Invalid UTF-8 in an id is replaced instead of making dump throw.
    return request.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

std::expected<SyncedStorageSnapshot, std::string> decode_snapshot_reply(std::string_view line)
{
    VORN_TRY(auto payload, reply_payload(line, "snapshot"));
    const json& snapshot = payload;
    SyncedStorageSnapshot result;
    // "online" is the only required member; a reply without usage or files decodes to empty lists.
    const auto online = snapshot.find("online");
    if (online == snapshot.end() || !online->is_boolean()) {
        return std::unexpected(unreadable("online is not true or false"));
    }
    result.online = online->get<bool>();

    // Returns nullptr for an absent member, an error for a non-array, and otherwise a pointer into
    // `snapshot`, which lives until the function returns.
    const auto list = [&](const char* name) -> std::expected<const json*, std::string> {
        const auto found = snapshot.find(name);
        if (found == snapshot.end()) {
            return nullptr;
        }
        if (!found->is_array()) {
            return std::unexpected(unreadable(fmt::format("{} is not a list", name)));
        }
        return &*found;
    };

    VORN_TRY(const auto usage, list("usage"));
    if (usage != nullptr) {
        for (std::size_t i = 0; i < usage->size(); ++i) {
            const json& entry = (*usage)[i];
            const std::string where = fmt::format("usage[{}].", i);
            if (!entry.is_object()) {
                return std::unexpected(unreadable(fmt::format("usage[{}] is not an object", i)));
            }
            StorageUsage read;
            std::string label;
            // All reads in the braced list run before the loop checks them, and the first problem
            // in list order is reported. For example, an entry holding only a label reports
            // synced_total as missing.
            for (const auto& problem : {read_text(entry, where, "label", label, false),
                                        read_count(entry, where, "synced_total", read.synced_total),
                                        read_count(entry, where, "on_device", read.on_device),
                                        read_count(entry, where, "remote_only", read.remote_only),
                                        read_count(entry, where, "safe_to_free", read.safe_to_free)}) {
                if (problem) {
                    return std::unexpected(unreadable(*problem));
                }
            }
            // Labels and names come from another process, so they are cleaned and capped at
            // max_name_bytes before they reach the caller.
            read.label = cmd_runner::clean_text(label, {.max_bytes = max_name_bytes, .trim = true});
            result.usage.push_back(std::move(read));
        }
    }

    VORN_TRY(const auto files, list("files"));
    if (files != nullptr) {
        result.files.reserve(files->size());
        for (std::size_t i = 0; i < files->size(); ++i) {
            const json& entry = (*files)[i];
            const std::string where = fmt::format("files[{}].", i);
            if (!entry.is_object()) {
                return std::unexpected(unreadable(fmt::format("files[{}] is not an object", i)));
            }
            SyncedFileState file;
            std::string name;
            for (const auto& problem :
                 {read_text(entry, where, "id", file.id, true), read_text(entry, where, "name", name, true),
                  read_count(entry, where, "reclaimable", file.reclaimable_bytes),
                  read_count(entry, where, "generation", file.generation)}) {
                if (problem) {
                    return std::unexpected(unreadable(*problem));
                }
            }
            // Ids are not cleaned and are copied back unchanged by EvictionSelection::from; here
            // they must be non-empty and at most max_id_bytes.
            if (file.id.empty() || file.id.size() > max_id_bytes) {
                return std::unexpected(unreadable(fmt::format("{}id is empty or too long", where)));
            }
            file.display_name = cmd_runner::clean_text(name, {.max_bytes = max_name_bytes, .trim = true});
            result.files.push_back(std::move(file));
        }
    }
    return result;
}

std::expected<EvictionReport, std::string> decode_eviction_reply(std::string_view line, std::size_t selected)
{
    VORN_TRY(auto payload, reply_payload(line, "eviction"));
    EvictionReport report;
    for (const auto& problem :
         {read_count(payload, "", "freed_bytes", report.freed_bytes),
          read_count(payload, "", "evicted", report.evicted), read_count(payload, "", "queued", report.queued)}) {
        if (problem) {
            return std::unexpected(unreadable(*problem));
        }
    }
    // Checking evicted first keeps selected - evicted from wrapping around. With 2 selected, 2
    // evicted and 1 queued, 2 <= 2 passes, then 1 > 0 fails. freed_bytes has no such bound.
    if (report.evicted > selected || report.queued > selected - report.evicted) {
        return std::unexpected(unreadable(fmt::format("it reports {} evicted and {} queued of {} selected files",
                                                      report.evicted, report.queued, selected)));
    }
    return report;
}

// ---- The connection ------------------------------------------------------------------------------------------------

bool service_socket_present(const std::filesystem::path& socket)
{
    // stat follows symbolic links; the result is true only when the path exists and is a socket.
    struct stat st{};
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::expected<StorageClient, std::string> StorageClient::connect(const std::filesystem::path& socket, Timeouts timeouts)
{
    const auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("could not connect to {}: {}", socket.string(), why));
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socket.native();
    // The path needs a terminating zero inside sun_path. The zero-initialised address supplies it,
    // so the length must be strictly less than the array's size.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return failed("the socket path is empty or too long");
    }
    std::memcpy(address.sun_path, path.data(), path.size());

    // Non-blocking, so that connect and every later send and recv are bounded by poll deadlines.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return failed(std::strerror(errno));
    }
    // `client` owns the descriptor from here on, so every failure return below closes it through
    // the destructor.
    StorageClient client(fd, timeouts);
    const auto deadline = Clock::now() + timeouts.connect;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return client;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            // The service's queue of waiting connections is full: try again until the deadline.
            if (Clock::now() >= deadline) {
                return failed(fmt::format("no answer within {}", duration_text(timeouts.connect)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The connection completes in the background; the socket turns writable when it is done,
        // and SO_ERROR then holds the outcome.
        if (errno == EINPROGRESS) {
            if (!wait_for(fd, POLLOUT, deadline)) {
                return failed(fmt::format("no answer within {}", duration_text(timeouts.connect)));
            }
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) {
                return failed(std::strerror(error));
            }
            return client;
        }
        return failed(std::strerror(errno));
    }
}

StorageClient::StorageClient(int connected_socket, Timeouts timeouts) : socket_(connected_socket), timeouts_(timeouts)
{}

// The moved-from object gets -1, so only one of the two ever closes the socket.
StorageClient::StorageClient(StorageClient&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), timeouts_(other.timeouts_), pending_(std::move(other.pending_))
{}

StorageClient& StorageClient::operator=(StorageClient&& other) noexcept
{
    if (this != &other) {
        // Closes the descriptor this object held before taking over the other's.
        if (socket_ >= 0) {
            ::close(socket_);
        }
        socket_ = std::exchange(other.socket_, -1);
        timeouts_ = other.timeouts_;
        pending_ = std::move(other.pending_);
    }
    return *this;
}

StorageClient::~StorageClient()
{
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

// Sends one request line and returns the next reply line without its newline. One deadline,
// `limit` from now, covers both sending and receiving.
std::expected<std::string, std::string> StorageClient::exchange(const std::string& request,
                                                                std::chrono::milliseconds limit, std::size_t max_reply)
{
    if (socket_ < 0) {
        return std::unexpected(fmt::format("{} is not connected", service_name));
    }
    // After a failure the connection is closed: a late reply could not be told apart from the next one.
    const auto drop = [&](std::string text) {
        ::close(std::exchange(socket_, -1));
        pending_.clear();
        return std::unexpected(std::move(text));
    };
    const auto deadline = Clock::now() + limit;
    // A newline frames each request, as it frames each reply read below.
    const std::string line = request + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(socket_, POLLOUT, deadline)) {
                return drop(timed_out_text(limit));
            }
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET) {
            return drop(closed_text());
        }
        return drop(fmt::format("could not send the request to {}: {}", service_name, std::strerror(errno)));
    }

    // pending_ keeps any bytes received after a reply's newline, so they become the start of the
    // next call's reply.
    std::string& buffer = pending_;
    // Marks how far the buffer is known to hold no newline, so each search starts only at newly
    // received bytes.
    std::size_t searched = 0;
    char chunk[16384];
    for (;;) {
        const std::size_t newline = buffer.find('\n', searched);
        if (newline != std::string::npos) {
            // A reply longer than max_reply fails even when its newline has already arrived.
            if (newline > max_reply) {
                break;
            }
            std::string reply = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return reply;
        }
        searched = buffer.size();
        // Without a newline, the buffer may grow only to max_reply. For example, 70 KiB of spaces
        // against a 64 KiB limit stops here with the "longer than 64 KiB" sentence.
        if (buffer.size() > max_reply) {
            break;
        }
        if (!wait_for(socket_, POLLIN, deadline)) {
            return drop(timed_out_text(limit));
        }
        const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // recv returning 0 means the service closed its end.
        if (n == 0 || errno == ECONNRESET) {
            return drop(closed_text());
        }
        // EINTR and EAGAIN only poll again; the deadline still bounds the loop.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return drop(fmt::format("could not read the reply of {}: {}", service_name, std::strerror(errno)));
        }
    }
    return drop(fmt::format("{}'s reply is longer than {}", service_name, size_text(max_reply)));
}

std::expected<SyncedStorageSnapshot, std::string> StorageClient::snapshot()
{
    VORN_TRY(auto line, exchange(encode_snapshot_request(), timeouts_.snapshot, max_snapshot_reply_bytes));
    return decode_snapshot_reply(line);
}

std::expected<EvictionReport, std::string> StorageClient::evict(std::span<const EvictionSelection> selection)
{
    // An empty selection gives an empty report without contacting the service, even when the
    // connection is closed.
    if (selection.empty()) {
        return EvictionReport{};
    }
    VORN_TRY(auto line, exchange(encode_eviction_request(selection), timeouts_.eviction, max_eviction_reply_bytes));
    return decode_eviction_reply(line, selection.size());
}

}  // namespace synced_files::storage
