/*
 * Sends HTTPS requests through libcurl and builds the clients that send them. Each send sets up a
 * fresh easy handle and points every callback at one Transfer on its stack. That Transfer carries
 * the settings, trust roots, stop token and the growing body. After the transfer, send maps
 * libcurl's result and the flags set by the callbacks onto an ErrorKind. ClientBuilder's setters
 * consume the builder and return it, so calls chain on a temporary and end in build().
 */
#include "vorn_net/http.hpp"

#include "vorn_net/curl_global.hpp"
#include "vorn_net/secure_buffer.hpp"
#include "vorn_try/vorn_try.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sodium.h>

#include <memory>
#include <utility>

namespace vorn_net::http {

namespace {

// These deleters let unique_ptr free the handle and the header list on every early return from
// send.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks of one transfer share with send().
struct Transfer {
    // The pointers are borrowed from the Client and the Request. They stay valid because a
    // Transfer lives only inside one call to send.
    const ClientSettings* settings = nullptr;
    const TrustRoots* roots = nullptr;
    const std::stop_token* stop = nullptr;
    std::string body;
    // Set by the callbacks that abort the transfer, so that send can tell its own abort from other
    // write errors.
    bool too_large = false;
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
};

// All the header lines of one answer (redirects included) together; a server's real headers are a few KiB.
constexpr std::size_t max_header_bytes = std::size_t{256} << 10;
constexpr std::string_view headers_too_large_text = "the server sent response headers longer than the limit";

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Written as a subtraction so that body.size() + bytes cannot overflow. body.size() never
    // exceeds the limit, because data is appended only when it fits. With a limit of 100, a body
    // of 90 and a chunk of 20, 20 > 10 and the transfer stops.
    if (bytes > transfer.settings->max_body_bytes - transfer.body.size()) {
        transfer.too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer.body.append(data, bytes);
    return bytes;
}

std::size_t on_header(char* /*data*/, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // The count is never reset between answers, so a chain of redirects shares one budget of 256
    // KiB.
    transfer.header_bytes += size * count;
    if (transfer.header_bytes > max_header_bytes) {
        transfer.headers_too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return size * count;
}

int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/, curl_off_t /*ulnow*/)
{
    const auto& transfer = *static_cast<Transfer*>(user);
    // libcurl calls this while the transfer runs. A non-zero return aborts it with
    // CURLE_ABORTED_BY_CALLBACK.
    return transfer.stop->stop_requested() ? 1 : 0;
}

// The connection trusts exactly the client's roots (the system's, plus a test's CA).
CURLcode on_ssl_context(CURL* /*easy*/, void* ssl_context, void* user)
{
    const auto& transfer = *static_cast<Transfer*>(user);
    // Replaces the context's certificate store with the client's. The set1 form takes its own
    // reference, so the roots keep their owner.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), transfer.roots->store());
    return CURLE_OK;
}

// "Authorization: Basic base64(user:password)", built in locked memory.
SecureBuffer authorization_header(const BasicAuth& auth)
{
    auto plain = SecureBuffer::with_capacity(auth.user.size() + 1 + auth.password.size());
    plain.append(auth.user).append(':').append(auth.password);
    // The encoded length counts the terminating NUL: "user:pass" is 9 bytes, which gives 12
    // characters plus the NUL, 13 in all.
    const std::size_t encoded_size = sodium_base64_ENCODED_LEN(plain.size(), sodium_base64_VARIANT_ORIGINAL);
    auto encoded = SecureBuffer::with_capacity(encoded_size);
    sodium_bin2base64(encoded.chars(), encoded_size, plain.data(), plain.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded_size - 1);  // without the terminating NUL
    constexpr std::string_view prefix = "Authorization: Basic ";
    auto header = SecureBuffer::with_capacity(prefix.size() + encoded.size());
    header.append(prefix).append(encoded.view());
    return header;
}

}  // namespace

std::expected<Response, Error> Client::send(const Request& request) const
{
    const auto fail = [](std::string text) { return std::unexpected(Error{ErrorKind::Transport, std::move(text)}); };
    if (!detail::ensure_curl()) {
        return fail("could not initialise the HTTP library");
    }
    // A new handle for every call, so nothing set for one request carries over to the next.
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return fail("could not initialise the HTTP library");
    }
    CURL* handle = easy.get();
    // libcurl needs NUL-terminated text. These copies live until send returns, past
    // curl_easy_perform.
    const std::string url(request.url);
    const std::string method(request.method);
    char error_text[CURL_ERROR_SIZE] = {};

    Transfer transfer;
    transfer.settings = &settings_;
    transfer.roots = &roots_;
    transfer.stop = &request.stop;

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Both the first URL and every redirect target are limited to https.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, settings_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, as a multithreaded program requires.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // HTTP/1.1 only: some servers break HTTP/2 streams that they answer before reading the request body.
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // TLS 1.2 is the lowest version accepted.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    if (settings_.connect_timeout) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout->count()));
    }
    if (settings_.user_agent) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, settings_.user_agent->c_str());
    }
    // Sets the method word as given. A body, when there is one, is attached separately below.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!request.body.empty()) {
        // The body's length is given next: libcurl reads no terminator.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
                         request.body.data());  // NOLINT(bugprone-suspicious-stringview-data-usage)
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    // Without this, libcurl never calls on_progress, and a stop request would have no effect until
    // the timeout.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // The buffer lives on send's stack through curl_easy_perform, and libcurl writes its detailed
    // message into it.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

    std::unique_ptr<curl_slist, ListDeleter> headers;
    // curl_slist_append returns the list head, or null with the old list left intact. Once the
    // list is not empty, the head it returns is the one already held, and reset with the same
    // pointer would free the list. Releasing first avoids that.
    const auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown != nullptr) {
            (void)headers.release();
            headers.reset(grown);
        }
        return grown != nullptr;
    };
    // "Expect:" with no value removes libcurl's own header. It also guarantees the list has at
    // least one node for the tail walk below.
    bool headers_ok = add_header("Expect:");  // no 100-continue round trip
    for (const auto& header : request.headers) {
        // After one append fails, && skips the rest.
        headers_ok = headers_ok && add_header(header.name + ": " + header.value);
    }
    if (!headers_ok) {
        return fail("could not build the request headers");
    }
    // The Authorization header is a list node of our own that points into locked memory: curl_slist_append would
    // copy it into ordinary heap. It is unlinked again before the list is freed.
    SecureBuffer authorization;
    // A stack node whose data points into the locked buffer. It lives until send returns.
    curl_slist authorization_node{};
    // Walks to the tail so the Authorization node can be linked after the last header.
    curl_slist* last = headers.get();
    while (last->next != nullptr) {
        last = last->next;
    }
    if (request.basic_auth) {
        authorization = authorization_header(*request.basic_auth);
        authorization_node.data = authorization.chars();
        last->next = &authorization_node;
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(handle);
    // Unlinked straight after the transfer, so that ListDeleter frees only the nodes made by
    // curl_slist_append and never the stack node.
    last->next = nullptr;

    if (code != CURLE_OK) {
        // Only the progress callback aborts this way, and only once a stop has been requested. The
        // check keeps any other abort out of Cancelled.
        if (code == CURLE_ABORTED_BY_CALLBACK && request.stop.stop_requested()) {
            return std::unexpected(Error{ErrorKind::Cancelled, "request cancelled"});
        }
        if (code == CURLE_WRITE_ERROR && transfer.too_large) {
            return std::unexpected(Error{ErrorKind::TooLarge, "response body exceeds the size limit"});
        }
        // libcurl refuses a single header line over its own limit as if memory had run out; once the request has
        // gone out, that is what it means.
        long request_size = 0;
        // A request size above zero means request bytes went out, so the out-of-memory code is
        // read as an oversized header line.
        const bool request_sent =
            curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &request_size) == CURLE_OK && request_size > 0;
        if ((code == CURLE_WRITE_ERROR && transfer.headers_too_large) ||
            (code == CURLE_OUT_OF_MEMORY && request_sent)) {
            return fail(std::string(headers_too_large_text));
        }
        // libcurl's generic text for the code, followed by the error buffer's detail when it has
        // one.
        std::string text = curl_easy_strerror(code);
        if (error_text[0] != '\0') {
            text += ": ";
            text += error_text;
        }
        return fail(std::move(text));
    }
    Response response;
    // Any completed transfer is a success here, whatever its HTTP status. The caller reads the
    // status from the response.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

// Each setter works only on an rvalue builder, sets one field and moves the builder on.
ClientBuilder ClientBuilder::timeout(std::chrono::milliseconds limit) &&
{
    settings_.timeout = limit;
    return std::move(*this);
}

ClientBuilder ClientBuilder::connect_timeout(std::chrono::milliseconds limit) &&
{
    settings_.connect_timeout = limit;
    return std::move(*this);
}

ClientBuilder ClientBuilder::user_agent(std::string agent) &&
{
    settings_.user_agent = std::move(agent);
    return std::move(*this);
}

ClientBuilder ClientBuilder::no_redirects() &&
{
    settings_.follow_redirects = false;
    return std::move(*this);
}

ClientBuilder ClientBuilder::max_body_bytes(std::size_t bytes) &&
{
    settings_.max_body_bytes = bytes;
    return std::move(*this);
}

ClientBuilder ClientBuilder::trust(TrustOptions options) &&
{
    settings_.trust = std::move(options);
    return std::move(*this);
}

// The library is set up before the roots are built from the trust options. An error in either is
// returned in place of a client.
std::expected<Client, std::string> ClientBuilder::build() &&
{
    if (!detail::ensure_curl()) {
        return std::unexpected("could not initialise the HTTP library");
    }
    VORN_TRY(auto roots, system_roots(settings_.trust));
    return Client(std::move(settings_), std::move(roots));
}

// Starts from default settings, which the chained setters then change.
ClientBuilder blocking_client() { return ClientBuilder{}; }

}  // namespace vorn_net::http
