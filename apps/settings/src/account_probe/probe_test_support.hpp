#pragma once
// Helpers of the connection-check tests: accounts built from a config, probe options that trust the test CA (with
// small byte caps when asked), the test certificates (made once per test program) and a capture of log lines.

#include "account_probe/network_probe.hpp"
#include "account_probe/test_servers/test_servers.hpp"

#include "account_registry/records.hpp"
#include "test_buses/patience.hpp"
#include "vorn_log/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace settings::account_probe::testing {

using namespace std::chrono_literals;
using account_registry::Account;
using account_registry::Json;

using Result = std::expected<std::string, std::string>;

inline Result fails(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// What a mail check answers when the server took the saved credential.
inline const Result imap_signed_in = std::string("IMAP sign-in succeeded");

// Waits (at most test_buses::patience) until `condition` holds; for a step another thread takes, never as a timed
// assertion.
inline bool eventually(const std::function<bool()>& condition) { return test_buses::wait_until(condition); }

inline Account account_with(std::string type_id, Json config)
{
    Account account("account-1", std::move(type_id));
    account.config = std::move(config);
    return account;
}

inline Json mail_config(std::string_view host, std::uint16_t port, std::string_view username,
                        std::string_view email = "ada@example.org")
{
    return Json{{"display_name", "Work"}, {"email", email},   {"imap_host", host},
                {"imap_port", port},      {"imap_tls", true}, {"smtp_host", host},
                {"smtp_port", 465},       {"smtp_tls", true}, {"username", username}};
}

// The test CA and certificates; made on first use, kept for the whole test program.
inline const std::expected<test_servers::Certificates, test_servers::StartError>& certificates()
{
    static const auto made = test_servers::Certificates::make();
    return made;
}

// Fails the test (or skips it when the openssl program is missing) unless the certificates exist.
#define VORN_REQUIRE_CERTIFICATES()                                             \
    do {                                                                        \
        const auto& made_ = ::settings::account_probe::testing::certificates(); \
        if (!made_) {                                                           \
            if (made_.error().missing) {                                        \
                GTEST_SKIP() << made_.error().text;                             \
            }                                                                   \
            FAIL() << made_.error().text;                                       \
        }                                                                       \
    } while (false)

// Options that trust the test CA, with the time limits of a check as the program has them (a server that answers
// late on a busy machine is still in time; a silent one is waited out as the program would); with `small_caps`, the
// byte caps are small, so that an endless reply reaches them quickly.
inline NetworkProbeOptions options_trusting_test_ca(bool small_caps = false)
{
    NetworkProbeOptions options;
    if (certificates()) {
        options.trust.extra_ca_file = certificates()->ca;
    }
    if (small_caps) {
        options.imap.max_line_bytes = 1024;
        options.imap.max_received_bytes = 16 * 1024;
        options.dav.max_response_bytes = 16 * 1024;
    }
    return options;
}

// A test suite with one real server (test_servers::Dovecot, Radicale, Lighttpd), started once for the suite and
// stopped after its last test. A test skips only when the server program is not installed. `Base`: the fixture the
// suite builds on (its constructors are the suite's).
template <class Server, class Base = ::testing::Test>
class ServerSuite : public Base {
protected:
    using Base::Base;

    static void SetUpTestSuite()
    {
        if (!certificates()) {
            start_error_ = certificates().error();
            return;
        }
        if (auto started = Server::start(*certificates())) {
            server_ = std::move(*started);
        } else {
            start_error_ = started.error();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        Base::SetUp();
        if (!server_) {
            if (start_error_.missing) {
                GTEST_SKIP() << start_error_.text;
            }
            FAIL() << start_error_.text;
        }
    }

    static Server& server() { return *server_; }

private:
    static inline std::unique_ptr<Server> server_;
    static inline test_servers::StartError start_error_;
};

// Every log line written while the object lives.
class LogCapture {
public:
    LogCapture()
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink->set_pattern("%v");
        vorn_log::set_sink(sink);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { vorn_log::set_sink(nullptr); }
    [[nodiscard]] std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

}  // namespace settings::account_probe::testing
