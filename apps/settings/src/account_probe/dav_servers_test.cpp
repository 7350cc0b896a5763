// The DAV check against real servers on loopback (radicale for CalDAV, lighttpd for WebDAV and a Nextcloud-style
// path) and against a small TLS server that records the request and plays what real servers will not.

#include "account_probe/probe_test_support.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

namespace settings::account_probe {
namespace {

using namespace std::chrono_literals;

using test_servers::FakeConnection;
using test_servers::FakeTlsServer;
using testing::account_with;
using testing::Json;

using testing::fails;
using testing::Result;

// The value every accepted check is compared with; failing cases compare with fails(...) and their
// sentence instead.
const Result accepted = std::string("Server accepted the signed-in DAV request");

// Builds an account of the given type from the address and user name and probes it once with the
// secret, trusting the test CA unless other options are passed.
Result check(std::string type_id, std::string_view address, std::string_view username, std::string_view secret,
             const NetworkProbeOptions& options = testing::options_trusting_test_ca())
{
    // Only the exact id "webdav" takes base_url; "caldav", "nextcloud" and any other id fall to
    // server_url.
    const std::string member = type_id == "webdav" ? "base_url" : "server_url";
    const NetworkAccountProbe probe(options);
    return probe.probe(account_with(std::move(type_id), Json{{member, address}, {"username", username}}), secret);
}

// Fixture for the real-server tests, with Server as the server type whose port the url helper
// reads.
template <class Server>
class DavSuite : public testing::ServerSuite<Server> {
protected:
    static std::string url(std::string_view path)
    {
        return "https://localhost:" + std::to_string(DavSuite::server().port()) + std::string(path);
    }
};

using RadicaleCalDav = DavSuite<test_servers::Radicale>;
using LighttpdWebDav = DavSuite<test_servers::Lighttpd>;

// Each outcome becomes one fixed sentence: a working account gives the accepted sentence, a wrong
// password the credential sentence, and 301 or 403 their status number.
TEST_F(RadicaleCalDav, StatusesBecomeTheirSentences)
{
    using test_servers::alice;
    using test_servers::alice_password;
    // The server log is printed only when this first check fails, to show why a working account
    // was refused.
    EXPECT_EQ(check("caldav", url("/"), alice, alice_password), accepted) << server().log();
    EXPECT_EQ(check("caldav", url("/alice/"), alice, alice_password), accepted);
    // bob signs in at "/" as well, so the root address is not tied to one user.
    EXPECT_EQ(check("caldav", url("/"), test_servers::bob, test_servers::bob_password), accepted);
    EXPECT_EQ(check("caldav", url("/"), alice, "wrong"), fails("server rejected the saved credential"));
    // A redirect is reported, not followed.
    EXPECT_EQ(check("caldav", url("/.well-known/caldav"), alice, alice_password), fails("server returned HTTP 301"));
    // alice may not read bob's collection, and the 403 is reported by number, not as a credential
    // failure.
    EXPECT_EQ(check("caldav", url("/bob/"), alice, alice_password), fails("server returned HTTP 403"));
}

// WebDAV and the "nextcloud" type are both pointed at the same Nextcloud-style files path served
// by lighttpd.
TEST_F(LighttpdWebDav, StatusesBecomeTheirSentences)
{
    using test_servers::alice;
    using test_servers::alice_password;
    const std::string files = url("/remote.php/dav/files/alice/");
    EXPECT_EQ(check("webdav", files, alice, alice_password), accepted) << server().log();
    EXPECT_EQ(check("nextcloud", files, alice, alice_password), accepted);
    EXPECT_EQ(check("webdav", files, alice, "wrong"), fails("server rejected the saved credential"));
    // An empty user name ends with the same sentence as a wrong password.
    EXPECT_EQ(check("nextcloud", files, "", alice_password), fails("server rejected the saved credential"));
    // "/old" and "/forbidden" are the paths this lighttpd setup answers with 301 and 403.
    EXPECT_EQ(check("webdav", url("/old"), alice, alice_password), fails("server returned HTTP 301"));
    EXPECT_EQ(check("nextcloud", url("/forbidden"), alice, alice_password), fails("server returned HTTP 403"));
}

// ---- A server that records the request ---------------------------------------------------------------------------

class FakeDavServer : public ::testing::Test {
protected:
    // Every server in these tests is built from testing::certificates(), so this check runs before
    // each test.
    void SetUp() override { VORN_REQUIRE_CERTIFICATES(); }

    // Starts a fake TLS server with the trusted test certificate and key, playing the given
    // script.
    std::unique_ptr<FakeTlsServer> serve(FakeTlsServer::Script script)
    {
        return std::make_unique<FakeTlsServer>(testing::certificates()->server_cert,
                                               testing::certificates()->server_key, std::move(script));
    }
    static std::string address(const FakeTlsServer& server, std::string_view path = "/dav/")
    {
        return "https://localhost:" + std::to_string(server.port()) + std::string(path);
    }

    // Each test gets a fresh fixture, so a change to these options stays within that test.
    NetworkProbeOptions options = testing::options_trusting_test_ca(true);
};

// Builds a complete HTTP/1.1 reply, e.g. response("204 No Content") gives "HTTP/1.1 204 No
// Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n".
std::string response(std::string_view status, std::string_view body = {})
{
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Standard padded base64, used to compute the expected Authorization value independently of the
// probe.
std::string base64(std::string_view text)
{
    // sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes, so "ada:x" (5 bytes)
    // gets a 9-byte buffer for its 8 characters, and pop_back drops the NUL.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

TEST_F(FakeDavServer, OnePropfindOfTheResourceTypeWithBasicAuthentication)
{
    // Written by the script when the request arrives, and read only after check() has returned.
    std::optional<FakeConnection::HttpRequest> seen;
    const auto server = serve([&](FakeConnection& c) {
        seen = c.read_http_request();
        c.send(response("207 Multi-Status", R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"/>)"));
    });
    // The secret is sent as it was saved, spaces and all.
    const std::string secret = " s3cret:with colon ";
    // Basic authentication splits user and password at the first colon, so a colon inside the
    // secret survives because "ada" has none.
    EXPECT_EQ(check("webdav", address(*server, "/remote.php/dav/files/ada/"), "ada", secret, options), accepted);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->request_line, "PROPFIND /remote.php/dav/files/ada/ HTTP/1.1");
    // Depth 0 asks about the addressed resource alone, not its members.
    EXPECT_EQ(seen->headers["depth"], "0");
    EXPECT_EQ(seen->headers["content-type"], "application/xml; charset=utf-8");
    // The expected value is "ada:" plus the secret with its spaces, base64-encoded.
    EXPECT_EQ(seen->headers["authorization"], "Basic " + base64("ada:" + secret));
    // The request carries no User-Agent header.
    EXPECT_FALSE(seen->headers.contains("user-agent"));
    EXPECT_EQ(seen->body, R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop>)"
                          R"(<D:resourcetype/></D:prop></D:propfind>)");
    // The credential is in the Authorization header and nowhere else.
    const std::string wire = server->received();
    // The recorded bytes hold neither the whole secret nor its "s3cret" part, so the secret
    // appears only in its base64 form.
    EXPECT_EQ(wire.find(secret), std::string::npos);
    EXPECT_EQ(wire.find("s3cret"), std::string::npos);
    // A single connection means no retry and no second request.
    EXPECT_EQ(server->connections(), 1);
}

TEST_F(FakeDavServer, WhatRealServersRarelyDo)
{
    struct Case {
        std::string name;
        FakeTlsServer::Script script;
        std::string result;  // the sentence, or its start when it ends in "..."
    };
    // Each case gives the script the server plays and the sentence the probe ends on.
    const std::vector<Case> cases{
        {"server_error",
         [](FakeConnection& c) { c.read_http_request(), c.send(response("500 Internal Server Error")); },
         "server returned HTTP 500"},
        // Only a multistatus answer proves a DAV server: a captive portal's page, a bare 2xx or random bytes do not.
        {"plain_ok", [](FakeConnection& c) { c.read_http_request(), c.send(response("200 OK")); },
         "server returned HTTP 200 instead of a DAV answer"},
        {"captive_portal",
         [](FakeConnection& c) {
             c.read_http_request();
             c.send(response("200 OK", "<html><body>Sign in to the guest network</body></html>"));
         },
         "server returned HTTP 200 instead of a DAV answer"},
        {"no_content", [](FakeConnection& c) { c.read_http_request(), c.send(response("204 No Content")); },
         "server returned HTTP 204 instead of a DAV answer"},
        {"multistatus_of_html",
         [](FakeConnection& c) {
             c.read_http_request();
             c.send(response("207 Multi-Status", "<html><body>Welcome</body></html>"));
         },
         "DAV response is not a multistatus document"},
        {"multistatus_without_body",
         [](FakeConnection& c) { c.read_http_request(), c.send(response("207 Multi-Status")); },
         "DAV response is not a multistatus document"},
        {"multistatus_of_random_bytes",
         [](FakeConnection& c) {
             c.read_http_request();
             // The length is given because the literal holds a NUL: 3 bytes, then 15 for
             // "<D:multistatus>", then 1 make 19.
             c.send(response("207 Multi-Status", std::string("\x8f\x00\xfe<D:multistatus>\x01", 19)));
         },
         "DAV response is not UTF-8"},
        {"multistatus_cut_short",
         [](FakeConnection& c) {
             c.read_http_request();
             // The body stops inside the href, so no element is ever closed.
             c.send(response("207 Multi-Status", R"(<D:multistatus xmlns:D="DAV:"><D:response><D:href>/d)"));
         },
         "DAV response is malformed XML"},
        {"multistatus_with_a_dtd",
         [](FakeConnection& c) {
             c.read_http_request();
             // The root is a proper DAV multistatus, yet the internal DTD with an entity is
             // refused on its own.
             c.send(
                 response("207 Multi-Status", R"(<!DOCTYPE m [<!ENTITY a "aaaa">]><D:multistatus xmlns:D="DAV:"/>)"));
         },
         "DAV response carries a DTD"},
        {"multistatus_in_another_namespace",
         [](FakeConnection& c) {
             c.read_http_request();
             // The element name matches but the prefix is bound to another namespace, so it is not
             // a DAV multistatus.
             c.send(response("207 Multi-Status", R"(<D:multistatus xmlns:D="urn:not-dav"/>)"));
         },
         "DAV response is not a multistatus document"},
        {"multistatus_of_the_resource",
         [](FakeConnection& c) {
             c.read_http_request();
             // A default namespace without any prefix is accepted, so the check goes by namespace
             // and not by the "D:" prefix.
             c.send(response("207 Multi-Status",
                             R"(<?xml version="1.0"?><multistatus xmlns="DAV:"><response><href>/dav/</href>)"
                             R"(<propstat><prop><resourcetype><collection/></resourcetype></prop>)"
                             R"(<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)"));
         },
         "Server accepted the signed-in DAV request"},
        // A header without end is refused at a cap, and said so.
        {"endless_header",
         [](FakeConnection& c) {
             c.read_http_request();
             // The header line never ends and filler keeps coming until the client closes, so only
             // the probe's header cap can end it.
             c.send("HTTP/1.1 207 Multi-Status\r\nX-Filler: ");
             c.send_until_closed(std::string(4096, 'a'));
         },
         "connection failed: the server sent response headers longer than the limit"},
        {"endless_headers",
         [](FakeConnection& c) {
             c.read_http_request();
             c.send("HTTP/1.1 207 Multi-Status\r\n");
             // Each header line is complete, but the blank line that ends the headers never comes;
             // the total header size hits the same cap.
             c.send_until_closed("X-Filler: " + std::string(1000, 'a') + "\r\n");
         },
         "connection failed: the server sent response headers longer than the limit"},
        {"temporary_redirect",
         [](FakeConnection& c) {
             c.read_http_request();
             // The 307 sentence shows the Location was not followed.
             c.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: https://localhost:1/\r\nContent-Length: 0\r\n\r\n");
         },
         "server returned HTTP 307"},
        // A body without end is cut at the cap instead of filling memory.
        {"endless_body",
         [](FakeConnection& c) {
             c.read_http_request();
             // There is no Content-Length and the body keeps coming until the client closes, so
             // the probe's body cap ends it.
             c.send("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n\r\n<D:multistatus>");
             c.send_until_closed(std::string(4096, ' '));
         },
         "connection failed: DAV response exceeds the size limit"},
        {"never_answers",
         [](FakeConnection& c) {
             c.read_http_request();
             // The connection is held open without an answer until the client hangs up.
             c.wait_until_closed();
         },
         "connection failed: Timeout was reached..."},
        {"closes_without_answer", [](FakeConnection& c) { c.read_http_request(); }, "connection failed: ..."},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh server.
        const auto server = serve(c.script);
        const auto result = check("caldav", address(*server), "ada", "pw", options);
        // Success and failure texts are compared as one string, so a case expecting acceptance can
        // sit among the failures.
        const std::string text = result ? *result : result.error();
        // For example "connection failed: ..." becomes the prefix "connection failed: " (size
        // minus 3), and such a case must also have failed.
        if (c.result.ends_with("...")) {
            EXPECT_TRUE(text.starts_with(c.result.substr(0, c.result.size() - 3))) << c.name << ": " << text;
            EXPECT_FALSE(result.has_value()) << c.name;
        } else {
            EXPECT_EQ(text, c.result) << c.name;
        }
    }
}

TEST_F(FakeDavServer, CertificatesThatDoNotProveTheServerFailTheConnection)
{
    // The server uses the other certificate pair, and its script answers without reading the
    // request.
    const auto server =
        std::make_unique<FakeTlsServer>(testing::certificates()->other_cert, testing::certificates()->other_key,
                                        [](FakeConnection& c) { c.send(response("207 Multi-Status")); });
    const auto result = check("nextcloud", address(*server), "ada", "pw", options);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("connection failed: ")) << result.error();
    // The message is printed only when the server recorded bytes, which would mean the request
    // went out before the connection failed.
    EXPECT_EQ(server->received(), "") << "the request was sent";
}

TEST_F(FakeDavServer, AStoppedCheckEndsWithoutItsTimeLimit)
{
    // The program's own limit (8 s): only the stop can end this check early.
    const auto server = serve([](FakeConnection& c) {
        c.read_http_request();
        // 20 s outlasts the 8 s limit, so a cancellation sentence can only come from the stop.
        c.wait_until_closed(std::chrono::seconds(20));
    });
    std::stop_source stop;
    Result result;
    // The probe runs on its own thread so that this thread can request the stop while it waits.
    std::thread worker([&] {
        const NetworkAccountProbe probe(options);
        result = probe.probe_cancellable(
            account_with("webdav", Json{{"base_url", address(*server)}, {"username", "ada"}}), "pw", stop.get_token());
    });
    // Waiting for the end of the PROPFIND body puts the stop into the wait for a reply, not into
    // connect or handshake.
    EXPECT_TRUE(testing::eventually([&] { return server->received().find("</D:propfind>") != std::string::npos; }));
    stop.request_stop();
    worker.join();
    EXPECT_EQ(result, fails("connection check cancelled"));
}

}  // namespace
}  // namespace settings::account_probe
