/*
 * Checks a saved IMAP credential by signing in over TLS from the first byte, driving all socket
 * I/O from one single-threaded asio context on the calling thread. probe_imap builds a Session
 * whose run() goes resolve, connect, handshake, greeting, LOGIN and LOGOUT in that order, stopping
 * at the first step that returns a failure sentence. Each asynchronous operation sets a local done
 * flag that run_until polls in slices of at most 50 ms, so a deadline or a stop request can end
 * any wait. An abandoned operation is drained after its socket is closed, so its handler, which
 * writes into that step's locals, runs before they go out of scope. Name resolution runs on a
 * detached thread that shares a Resolution with the waiting session.
 */
#include "account_probe/imap_session.hpp"

#include "account_probe/imap_text.hpp"
#include "cmd_runner/cmd_runner.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <netdb.h>
#include <sys/socket.h>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace settings::account_probe {

namespace {

using Clock = std::chrono::steady_clock;
using Result = std::expected<std::string, std::string>;
using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

// The longest slice a wait runs before it checks the stop token and the clock again, so a stop is
// noticed within about 50 ms.
constexpr auto stop_poll = std::chrono::milliseconds(50);
// Fixed tags: LOGIN's reply is recognised by "a1" and LOGOUT's by "a2".
constexpr std::string_view login_tag = "a1";
constexpr std::string_view logout_tag = "a2";

Result session_failure(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// How run_until ended: its flag was set, the deadline passed, or a stop was requested.
enum class Wait : std::uint8_t { Done, TimedOut, Stopped };

// Why read_line gave up; greeting() and login() each turn these into their own sentences.
enum class LineError : std::uint8_t {
    TimedOut,
    Stopped,
    Closed,   // the stream ended
    Failed,   // a read error
    TooLong,  // a line or everything received passed its cap
};

// The resolution running on its own thread; whoever finishes last frees it.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    // Empty until the resolver thread stores its answer under the mutex.
    std::optional<std::expected<std::vector<std::string>, std::string>> result;
};

class Session {
public:
    // Keeps references to sign_in, limits and resolve, so they must outlive the session, which
    // probe_imap keeps within its own call.
    Session(const ImapSignIn& sign_in, const ImapLimits& limits, const Resolver& resolve, std::stop_token stop)
        : sign_in_(sign_in), limits_(limits), resolve_(resolve), stop_(std::move(stop))
    {}

    Result run();

private:
    // Runs the I/O of this thread until `done` is set, `deadline` passes or a stop is requested.
    Wait run_until(const bool& done, Clock::time_point deadline);
    // Lets an abandoned operation finish (with operation_aborted) after its socket was closed.
    void drain(const bool& done);
    void close();

    std::expected<std::vector<asio::ip::tcp::endpoint>, Result> resolve();
    std::optional<Result> connect(const std::vector<asio::ip::tcp::endpoint>& endpoints);
    std::optional<Result> handshake();
    std::expected<std::string, LineError> read_line(Clock::time_point deadline);
    std::expected<void, Wait> write(std::string_view bytes, Clock::time_point deadline, std::error_code& error);
    std::optional<Result> greeting();
    std::optional<Result> login();
    void logout();

    const ImapSignIn& sign_in_;
    const ImapLimits& limits_;
    const Resolver& resolve_;
    std::stop_token stop_;

    // The I/O context comes first, so that the socket and the stream on it go before it.
    asio::io_context io_{1};
    asio::ip::tcp::socket socket_{io_};
    // Empty until handshake() moves the connected socket into it; close() closes whichever one
    // holds the connection.
    std::optional<Stream> stream_;
    std::string buffer_;  // received and not yet taken as a line
    // Total bytes read over the whole session, checked against max_received_bytes, so many short
    // lines are capped as well.
    std::size_t received_ = 0;
};

Wait Session::run_until(const bool& done, Clock::time_point deadline)
{
    while (!done) {
        if (stop_.stop_requested()) {
            return Wait::Stopped;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return Wait::TimedOut;
        }
        // Once run_one_for runs out of work the context counts as stopped, and without restart
        // every later run returns at once.
        if (io_.stopped()) {
            io_.restart();
        }
        // With 3 s left it waits at most 50 ms before checking the stop and the clock again; with
        // 20 ms left it waits 20 ms.
        io_.run_one_for(std::min<Clock::duration>(deadline - now, stop_poll));
    }
    return Wait::Done;
}

// After the handshake the socket has been moved into the stream, so its lowest layer is the live
// socket; close errors are ignored.
void Session::close()
{
    std::error_code ignored;
    if (stream_) {
        stream_->lowest_layer().close(ignored);
    } else {
        socket_.close(ignored);
    }
}

// Closing completes the pending operation with operation_aborted, and running until done lets its
// handler write into the caller's locals while they still exist. It gives up after a 1 s slice in
// which no handler ran.
void Session::drain(const bool& done)
{
    close();
    while (!done) {
        if (io_.stopped()) {
            io_.restart();
        }
        if (io_.run_one_for(std::chrono::seconds(1)) == 0) {
            break;
        }
    }
}

std::expected<std::vector<asio::ip::tcp::endpoint>, Result> Session::resolve()
{
    auto resolution = std::make_shared<Resolution>();
    // The thread holds its own copies of the host, port and resolver, and shares the Resolution
    // through a shared_ptr, so it can finish after the session gave up. It falls back to
    // system_resolve when no resolver was given.
    std::thread([resolution, resolve = resolve_ ? resolve_ : Resolver(system_resolve), host = sign_in_.host,
                 port = sign_in_.port, mark = cmd_runner::BackgroundWork()] {
        auto result = resolve(host, port);
        const std::lock_guard lock(resolution->mutex);
        resolution->result = std::move(result);
        resolution->done.notify_all();
    }).detach();

    // For example with a 200 ms resolve limit, a resolver that blocks gives "server name
    // resolution timed out" after about 200 ms.
    const auto deadline = Clock::now() + limits_.resolve;
    std::unique_lock lock(resolution->mutex);
    while (!resolution->result) {
        if (stop_.stop_requested()) {
            return std::unexpected(session_failure(accounts::AccountProbe::cancelled_message));
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return std::unexpected(session_failure("server name resolution timed out"));
        }
        // Wakes when the answer is stored, or after at most 50 ms to check the stop and the
        // deadline.
        resolution->done.wait_until(lock, std::min(deadline, now + stop_poll));
    }
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the wait above ends only once the result is in
    const auto& resolved = *resolution->result;
    if (!resolved) {
        return std::unexpected(session_failure("server name could not be resolved"));
    }
    std::vector<asio::ip::tcp::endpoint> endpoints;
    // Entries that are not numeric addresses are skipped, so a list with none usable gets the same
    // sentence as an empty list.
    for (const auto& address : *resolved) {
        std::error_code error;
        const auto ip = asio::ip::make_address(address, error);
        if (!error) {
            endpoints.emplace_back(ip, sign_in_.port);
        }
    }
    if (endpoints.empty()) {
        return std::unexpected(session_failure("server name returned no address"));
    }
    return endpoints;
}

std::optional<Result> Session::connect(const std::vector<asio::ip::tcp::endpoint>& endpoints)
{
    const auto deadline = Clock::now() + limits_.connect_budget;
    std::string last_error;
    for (const auto& endpoint : endpoints) {
        // Once the budget is spent, the remaining addresses are not tried and the last error seen
        // is reported.
        if (Clock::now() >= deadline) {
            break;
        }
        bool done = false;
        std::error_code error;
        socket_.async_connect(endpoint, [&](const std::error_code& result) {
            error = result;
            done = true;
        });
        const Wait wait = run_until(done, deadline);
        // On success socket_ stays open for the handshake.
        if (wait == Wait::Done && !error) {
            return std::nullopt;
        }
        // Only an operation still pending needs draining; one that completed with an error has
        // already run its handler.
        if (wait != Wait::Done) {
            drain(done);
        }
        if (wait == Wait::Stopped) {
            return session_failure(accounts::AccountProbe::cancelled_message);
        }
        last_error = wait == Wait::TimedOut ? "connection timed out" : error.message();
        // Closed before the next attempt; async_connect opens the socket again for the next
        // endpoint's address family.
        close();
    }
    return session_failure(fmt::format("could not reach {}:{}: {}", sign_in_.host, sign_in_.port,
                                       last_error.empty() ? "connection timed out" : last_error));
}

std::optional<Result> Session::handshake()
{
    // From here on socket_ is empty and close() goes through the stream.
    stream_.emplace(std::move(socket_), *sign_in_.tls->context);
    // The expected server name is set before the handshake starts; if setting it fails, the
    // sentence carries no reason.
    if (!vorn_net::verify_server_name(stream_->native_handle(), sign_in_.server_name)) {
        return session_failure("could not establish the secure IMAP connection");
    }
    bool done = false;
    std::error_code error;
    stream_->async_handshake(asio::ssl::stream_base::client, [&](const std::error_code& result) {
        error = result;
        done = true;
    });
    // The handshake gets one step limit, like the greeting and LOGIN.
    switch (run_until(done, Clock::now() + limits_.step)) {
    case Wait::Done: break;
    case Wait::TimedOut: return session_failure("IMAP server did not answer before the timeout");
    case Wait::Stopped: return session_failure(accounts::AccountProbe::cancelled_message);
    }
    if (error) {
        // The reason may quote the server (a certificate's name): cleaned like any text from outside.
        return session_failure(
            fmt::format("could not establish the secure IMAP connection: {}",
                        cmd_runner::clean_text(vorn_net::tls_failure_reason(stream_->native_handle(), error),
                                               {.max_bytes = 256, .trim = true})));
    }
    return std::nullopt;
}

// Hands out lines already buffered before reading again, so several lines from one read come out
// one by one. The caps are checked only when no full line is buffered: with max_line_bytes 1024, a
// 1500-byte partial line fails as TooLong on the next pass.
std::expected<std::string, LineError> Session::read_line(Clock::time_point deadline)
{
    // The handler stores only the byte count; the bytes themselves stay in chunk, which drain
    // keeps from being left behind with a read still pending.
    std::array<char, 4096> chunk{};
    while (true) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            return line;
        }
        if (buffer_.size() > limits_.max_line_bytes || received_ > limits_.max_received_bytes) {
            return std::unexpected(LineError::TooLong);
        }
        bool done = false;
        std::error_code error;
        std::size_t count = 0;
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): lines are read only once connect() made the stream
        stream_->async_read_some(asio::buffer(chunk), [&](const std::error_code& result, std::size_t bytes) {
            error = result;
            count = bytes;
            done = true;
        });
        switch (run_until(done, deadline)) {
        case Wait::Done: break;
        case Wait::TimedOut: drain(done); return std::unexpected(LineError::TimedOut);
        case Wait::Stopped: drain(done); return std::unexpected(LineError::Stopped);
        }
        // Bytes that arrived together with an error are kept; only an error with no bytes ends the
        // read.
        buffer_.append(chunk.data(), count);
        received_ += count;
        if (error && count == 0) {
            // stream_truncated means the peer closed without a TLS close_notify, and it counts as
            // a close, like eof.
            const bool ended = error == asio::error::eof || error == asio::ssl::error::stream_truncated;
            return std::unexpected(ended ? LineError::Closed : LineError::Failed);
        }
    }
}

// Returns the Wait when the write did not complete in time; a write that completed can still carry
// an error in `error`, which callers check as well.
std::expected<void, Wait> Session::write(std::string_view bytes, Clock::time_point deadline, std::error_code& error)
{
    bool done = false;
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): bytes are written only once connect() made the stream
    asio::async_write(*stream_, asio::buffer(bytes.data(), bytes.size()),
                      [&](const std::error_code& result, std::size_t) {
                          error = result;
                          done = true;
                      });
    const Wait wait = run_until(done, deadline);
    if (wait != Wait::Done) {
        drain(done);
        return std::unexpected(wait);
    }
    return {};
}

std::optional<Result> Session::greeting()
{
    // The greeting must arrive as one line within one step.
    auto line = read_line(Clock::now() + limits_.step);
    if (!line) {
        switch (line.error()) {
        case LineError::TimedOut: return session_failure("IMAP server response timed out");
        case LineError::Stopped: return session_failure(accounts::AccountProbe::cancelled_message);
        case LineError::Closed: return session_failure("IMAP server closed the connection unexpectedly");
        // A read error and an overlong greeting are both reported as an invalid greeting.
        case LineError::Failed:
        case LineError::TooLong: return session_failure("server did not provide a valid IMAP greeting");
        }
    }
    if (!imap::is_ok_greeting(*line)) {
        return session_failure("server did not provide a valid IMAP greeting");
    }
    return std::nullopt;
}

std::optional<Result> Session::login()
{
    constexpr std::string_view timed_out = "IMAP server did not answer before the timeout";
    constexpr std::string_view closed = "IMAP server closed the connection unexpectedly";
    // One deadline covers writing LOGIN and reading every reply up to its tagged one, so untagged
    // lines cannot extend the wait.
    const auto deadline = Clock::now() + limits_.step;
    {
        // The only copy of the secret this check makes: wiped as soon as it is on the stream.
        auto command = imap::login_command(login_tag, sign_in_.login, sign_in_.secret);
        if (!command) {
            return session_failure("login contains unsupported control characters");
        }
        std::error_code error;
        if (auto written = write(command->view(), deadline, error); !written) {
            return session_failure(written.error() == Wait::Stopped ? accounts::AccountProbe::cancelled_message
                                                                    : timed_out);
        }
        // The write completed with an error, so the connection is gone.
        if (error) {
            return session_failure(closed);
        }
    }
    while (true) {
        auto line = read_line(deadline);
        if (!line) {
            switch (line.error()) {
            case LineError::TimedOut: return session_failure(timed_out);
            case LineError::Stopped: return session_failure(accounts::AccountProbe::cancelled_message);
            case LineError::Closed:
            case LineError::Failed:
            case LineError::TooLong: return session_failure(closed);
            }
        }
        switch (imap::classify_reply(*line, login_tag)) {
        // Untagged lines such as "* CAPABILITY" are skipped; only the reply carrying LOGIN's tag
        // decides.
        case imap::Reply::Untagged: continue;
        case imap::Reply::Ok: return std::nullopt;
        case imap::Reply::No:
        case imap::Reply::Bad: return session_failure("IMAP server rejected the saved credential");
        // A continuation such as "+ go ahead" or a reply with another tag ends the check like a
        // closed connection.
        case imap::Reply::Invalid: return session_failure(closed);
        }
    }
}

// Best effort: it stops at a write failure, at the first line that is not untagged, or at any read
// failure, and reports nothing.
void Session::logout()
{
    const auto deadline = Clock::now() + limits_.step;
    const std::string command = std::string(logout_tag) + " LOGOUT\r\n";
    std::error_code error;
    if (!write(command, deadline, error) || error) {
        return;
    }
    while (true) {
        auto line = read_line(deadline);
        if (!line || imap::classify_reply(*line, logout_tag) != imap::Reply::Untagged) {
            return;
        }
    }
}

Result Session::run()
{
    // A failed connect needs no close here, since connect() closes after every failed attempt.
    auto endpoints = resolve();
    if (!endpoints) {
        return std::move(endpoints.error());
    }
    if (auto failed = connect(*endpoints)) {
        return std::move(*failed);
    }
    if (auto failed = handshake()) {
        close();
        return std::move(*failed);
    }
    if (auto failed = greeting()) {
        close();
        return std::move(*failed);
    }
    if (auto failed = login()) {
        close();
        return std::move(*failed);
    }
    logout();  // its outcome does not change the result
    close();
    return std::string("IMAP sign-in succeeded");
}

}  // namespace

std::expected<std::vector<std::string>, std::string> system_resolve(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0) {
        return std::unexpected(std::string(::gai_strerror(code)));
    }
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
            addresses.emplace_back(text);
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

// Exceptions from building or running the session become one fixed sentence; the Session is built
// inside the try because its I/O context and socket are set up in its construction.
std::expected<std::string, std::string> probe_imap(const ImapSignIn& sign_in, const ImapLimits& limits,
                                                   const Resolver& resolve, std::stop_token stop)
{
    try {
        Session session(sign_in, limits, resolve, std::move(stop));
        return session.run();
    } catch (const std::exception&) {
        return session_failure("could not start the IMAP probe");
    }
}

}  // namespace settings::account_probe
