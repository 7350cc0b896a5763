/*
 * Builds the certificate store and the TLS client context for outgoing connections, checks and
 * applies server names, and turns handshake failures into sentences. system_roots fills an OpenSSL
 * X509_STORE from the default paths plus an optional extra CA. client_config_with_roots hands that
 * store to an asio ssl::context that requires TLS 1.2 or newer and verifies the peer. For each
 * connection, verify_server_name sets the expected name on the SSL object before the handshake,
 * and tls_failure_reason reads that object's verify result after a failure.
 */
#include "vorn_net/tls.hpp"

#include <asio/ip/address.hpp>
#include <asio/ssl/context.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

namespace vorn_net {

namespace {

// ERR_get_error returns the oldest queued error; clearing the rest stops them showing up in a
// later, unrelated message.
std::string openssl_error()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool is_ip_literal(std::string_view name)
{
    std::error_code error;
    (void)asio::ip::make_address(std::string(name), error);
    return !error;
}

bool is_label_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_dns_name(std::string_view name)
{
    // "mail.example.org." is checked as "mail.example.org"; a lone "." becomes empty and fails the
    // next test.
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    if (name.empty() || name.size() > 253) {
        return false;
    }
    // Each pass checks the label up to the next dot, or the rest when there is none;
    // "mail..example" fails on its empty second label.
    while (true) {
        const auto dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (!is_label_char(c)) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        name.remove_prefix(dot + 1);
    }
}

}  // namespace

std::expected<TrustRoots, std::string> system_roots(const TrustOptions& options)
{
    // The deleter frees the store once the last owner lets go, whether that is the TrustRoots or a
    // copy of it.
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
    if (!store) {
        return std::unexpected("could not create a certificate store: " + openssl_error());
    }
    // Missing system files leave the store empty rather than failing: every server is then refused.
    X509_STORE_set_default_paths(store.get());
    // Clears whatever the default paths queued, so an error from the extra file is reported on its
    // own.
    ERR_clear_error();
    if (options.extra_ca_file && X509_STORE_load_file(store.get(), options.extra_ca_file->c_str()) != 1) {
        return std::unexpected("could not read the CA certificate " + options.extra_ca_file->string() + ": " +
                               openssl_error());
    }
    TrustRoots roots;
    roots.store_ = std::move(store);
    return roots;
}

std::expected<TlsClientConfig, std::string> client_config_with_roots(const TrustRoots& roots)
{
    if (roots.store() == nullptr) {
        return std::unexpected("no trust roots");
    }
    try {
        // The context is built inside try because asio reports a failed construction by throwing.
        auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        SSL_CTX* native = context->native_handle();
        if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
            return std::unexpected("could not set the TLS versions: " + openssl_error());
        }
        // The set1 call takes its own reference to the store, so the context keeps the store alive
        // after the TrustRoots is gone.
        SSL_CTX_set1_cert_store(native, roots.store());
        context->set_verify_mode(asio::ssl::verify_peer);
        return TlsClientConfig{std::move(context)};
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

bool is_valid_server_name(std::string_view name) { return is_ip_literal(name) || is_dns_name(name); }

std::string tls_failure_reason(const SSL* ssl, const std::error_code& error)
{
    // A null SSL counts as no verdict, so only the error code is used.
    const long verdict = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (verdict != X509_V_OK) {
        const std::string text = X509_verify_cert_error_string(verdict);
        switch (verdict) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return "the server's certificate is for another name";
        case X509_V_ERR_CERT_HAS_EXPIRED: return "the server's certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID: return "the server's certificate is not valid yet";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED: return "the server's certificate is not trusted (" + text + ")";
        default: return "the server's certificate was refused (" + text + ")";
        }
    }
    // Neither a certificate verdict nor an error code: only the generic sentence is left.
    if (!error) {
        return "the secure handshake failed";
    }
    // The library's text, without the name of the part that raised it: "wrong version number (SSL routines)".
    std::string reason = error.message();
    // A message that does not end in a parenthesised part is kept whole.
    if (const auto part = reason.rfind(" ("); part != std::string::npos && reason.ends_with(")")) {
        reason.erase(part);
    }
    return reason.empty() ? std::string("the secure handshake failed") : "the secure handshake failed: " + reason;
}

bool verify_server_name(SSL* ssl, std::string_view name)
{
    const std::string text(name);
    // An address gets no SNI, which carries only host names; the certificate is checked against
    // the address.
    if (is_ip_literal(name)) {
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), text.c_str()) == 1;
    }
    // A DNS name is sent as SNI and also set as the name the certificate must match; both calls
    // must succeed.
    return SSL_set_tlsext_host_name(ssl, text.c_str()) == 1 && SSL_set1_host(ssl, text.c_str()) == 1;
}

}  // namespace vorn_net
