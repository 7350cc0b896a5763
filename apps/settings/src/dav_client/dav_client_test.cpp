/*
 * Pins the DAV client's visible behaviour with exact expected strings: the PROPFIND body and its
 * namespace prefixes, XML escaping, method tokens, Depth texts and error texts, server address
 * parsing, and which multistatus documents the reader accepts or refuses and with which kind. The
 * refusal cases run with deliberately small limits, so a few hundred bytes are enough to trip each
 * cap. Each refusal is checked both as DavError::Kind::Response and by its ResponseKind.
 */
#include "dav_client/dav_client.hpp"
#include "dav_client/multistatus.hpp"

#include <gtest/gtest.h>

namespace settings::dav_client {
namespace {

TEST(PropfindBody, TheConnectionTestsBodyExactly)
{
    // A lone DAV: property registers only "D", so the expected body holds a single xmlns
    // declaration and one empty property element.
    const Property resource_type{"DAV:", "resourcetype"};
    EXPECT_EQ(propfind_body({&resource_type, 1}),
              R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/></D:prop>)"
              R"(</D:propfind>)");
}

TEST(PropfindBody, NamespacesGetTheirPrefixesInOrder)
{
    // Prefix trace: "DAV:" is D; example.org/ns is x1 because one namespace was registered before
    // it; caldav is C; the repeated example.org/ns reuses x1; carddav is CR; the odd URI is x4
    // because four were registered before it.
    const std::vector<Property> properties{{"DAV:", "displayname"},
                                           {"http://example.org/ns", "color"},
                                           {"urn:ietf:params:xml:ns:caldav", "calendar-home-set"},
                                           {"http://example.org/ns", "order"},
                                           {"urn:ietf:params:xml:ns:carddav", "addressbook-home-set"},
                                           {"urn:x?a=1&b=<2>", "odd"}};
    // The last namespace's value shows that the URI is escaped inside the attribute (& < > become
    // entities), while the element names keep the bare prefix.
    EXPECT_EQ(propfind_body(properties),
              R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:" xmlns:x1="http://example.org/ns")"
              R"( xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:CR="urn:ietf:params:xml:ns:carddav")"
              R"( xmlns:x4="urn:x?a=1&amp;b=&lt;2&gt;"><D:prop><D:displayname/><x1:color/><C:calendar-home-set/>)"
              R"(<x1:order/><CR:addressbook-home-set/><x4:odd/></D:prop></D:propfind>)");
}

TEST(NamespaceRegistry, AKnownNamespaceKeepsItsPrefix)
{
    NamespaceRegistry registry;
    // Nothing is registered yet, so the number appended to "x" is 0.
    EXPECT_EQ(register_namespace(registry, "http://example.org/a"), "x0");
    EXPECT_EQ(register_namespace(registry, "DAV:"), "D");
    EXPECT_EQ(register_namespace(registry, "http://example.org/a"), "x0");
    // The upper-case URI is a new namespace, and two were registered before it, hence x2 rather
    // than x1.
    EXPECT_EQ(register_namespace(registry, "http://example.org/A"), "x2");  // compared byte for byte
    EXPECT_EQ(registry.size(), 3u);
    // The declarations follow registration order, not sorting, and the well-known "D" stays in the
    // middle where it was registered.
    EXPECT_EQ(write_xmlns(registry),
              R"( xmlns:x0="http://example.org/a" xmlns:D="DAV:" xmlns:x2="http://example.org/A")");
}

TEST(XmlEscape, TheFivePredefinedEntities)
{
    EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    // Bytes beyond ASCII are not escaped; only the five predefined characters are.
    EXPECT_EQ(xml_escape("zoë"), "zoë");
}

TEST(Requests, MethodsDepthsAndErrorTexts)
{
    EXPECT_EQ(method("PROPFIND"), std::string("PROPFIND"));
    // A space is not a token character and an empty name is no token, so both are errors rather
    // than being sent as written.
    EXPECT_FALSE(method("PROP FIND").has_value());
    EXPECT_FALSE(method("").has_value());
    EXPECT_EQ(depth_text(Depth::Zero), "0");
    EXPECT_EQ(depth_text(Depth::One), "1");
    EXPECT_EQ(depth_text(Depth::Infinity), "infinity");
    // Http errors pass the transport's text through unchanged, while TooLarge and the Response
    // kinds map to fixed sentences.
    EXPECT_EQ(DavError::http("Couldn't connect to server").text(), "Couldn't connect to server");
    EXPECT_EQ(DavError::too_large().text(), "DAV response exceeds the size limit");
    EXPECT_EQ(DavError::response(DavError::ResponseKind::Dtd).text(), "DAV response carries a DTD");
    EXPECT_EQ(DavError::response(DavError::ResponseKind::NotMultistatus).text(),
              "DAV response is not a multistatus document");
}

TEST(ServerUrl, ParsedWithSchemeAndCredentialsFlag)
{
    // The leading spaces and the trailing tab are dropped and the scheme is lower-cased; only the
    // path is compared, so the expectation does not depend on how the host is normalised.
    const auto plain = parse_server_url("  HTTPS://Dav.Example.org/remote.php/dav/files/ada/\t");
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->scheme, "https");
    EXPECT_FALSE(plain->has_credentials);
    EXPECT_EQ(plain->url.find("/remote.php/dav/files/ada/") != std::string::npos, true) << plain->url;

    // A user name alone is enough to set the flag, and the address is then left empty so the
    // credentials never travel further.
    const auto with_user = parse_server_url("https://ada@dav.example.org/");
    ASSERT_TRUE(with_user.has_value());
    EXPECT_TRUE(with_user->has_credentials);
    EXPECT_EQ(with_user->url, "");  // never copied out
    EXPECT_TRUE(parse_server_url("https://:pw@dav.example.org/")->has_credentials);
    // An empty user and an empty password together count as no credentials.
    EXPECT_FALSE(parse_server_url("https://:@dav.example.org/")->has_credentials);

    EXPECT_FALSE(parse_server_url("").has_value());
    // Without a scheme the text is refused rather than guessed to be https.
    EXPECT_FALSE(parse_server_url("dav.example.org/dav").has_value());
    EXPECT_FALSE(parse_server_url("https://").has_value());
    // The scheme is not limited to http and https; checking it is left to the caller.
    EXPECT_EQ(parse_server_url("webcal://dav.example.org/")->scheme, "webcal");
}

// An address as a user types it is percent-encoded as a browser would; what no address may hold is refused.
TEST(ServerUrl, SpacesAndLettersBeyondAsciiArePercentEncoded)
{
    // Each case pairs an address as typed with the exact normalised form expected back.
    const struct {
        std::string_view typed;
        std::string_view url;
    } cases[] = {
        {"https://dav.example.org/files/ada/My Files/", "https://dav.example.org/files/ada/My%20Files/"},
        {"https://dav.example.org/Fichiers \u00e9t\u00e9/", "https://dav.example.org/Fichiers%20%c3%a9t%c3%a9/"},
        {"https://dav.example.org/already%20encoded/", "https://dav.example.org/already%20encoded/"},
    };
    // Example: é is the UTF-8 bytes c3 a9 and comes back as %c3%a9 in lower-case hex, while an
    // existing %20 is kept rather than encoded a second time.
    for (const auto& c : cases) {
        const auto parsed = parse_server_url(c.typed);
        ASSERT_TRUE(parsed.has_value()) << c.typed << ": " << parsed.error();
        EXPECT_EQ(parsed->url, c.url);
    }
    // Unlike a space, a control character inside the address is refused instead of encoded; only
    // control characters at the edges are trimmed.
    EXPECT_FALSE(parse_server_url("https://dav.example.org/a\tb/").has_value());
    EXPECT_FALSE(parse_server_url("https://dav.example.org/a\x1b[2Jb/").has_value());
}

// ---- Multistatus answers -------------------------------------------------------------------------------------------

TEST(Multistatus, ResourcesAreReadWhateverThePrefixes)
{
    // The first response's status sits inside a propstat, not directly under the response, so that
    // resource has no status; the second href loses its surrounding spaces and keeps its own 404.
    const auto prefixed = read_multistatus(
        R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns">)"
        R"(<d:response><d:href>/remote.php/dav/files/ada/</d:href><d:propstat><d:prop><d:resourcetype>)"
        R"(<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)"
        R"(<d:response><d:href> https://cloud.example.org/a%20b.txt </d:href><d:status>HTTP/1.1 404 Not Found)"
        R"(</d:status></d:response></d:multistatus>)");
    ASSERT_TRUE(prefixed.has_value()) << prefixed.error().text();
    EXPECT_EQ(prefixed->resources,
              (std::vector<DavResource>{{.href = "/remote.php/dav/files/ada/"},
                                        {.href = "https://cloud.example.org/a%20b.txt", .status = 404}}));

    // The default namespace, and one declared on the response only; elements of other namespaces are passed over.
    const auto plain = read_multistatus(R"(<multistatus xmlns="DAV:"><x:response xmlns:x="urn:other"/>)"
                                        R"(<R:response xmlns:R="DAV:"><R:href>/cal/</R:href></R:response>)"
                                        R"(</multistatus>)");
    // The response in urn:other is skipped, and the R: prefix declared on its own response element
    // still resolves to DAV:.
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    EXPECT_EQ(plain->resources, (std::vector<DavResource>{{.href = "/cal/"}}));
    // A multistatus with no responses is valid and yields zero resources.
    EXPECT_TRUE(read_multistatus(R"(<D:multistatus xmlns:D="DAV:"/>)").has_value());
}

TEST(Multistatus, AnythingElseIsRefusedWithinTheLimits)
{
    using Kind = DavError::ResponseKind;
    // Small caps let each case trip one limit while staying under the others.
    const MultistatusLimits small{.max_bytes = 4096, .max_nodes = 40, .max_depth = 8, .max_resources = 3};
    const auto repeat = [](std::string_view part, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) {
            text += part;
        }
        return text;
    };
    // Trace for nested(10) under max_depth 8: the root is at depth 1 and the eighth <x> at depth
    // 9, the ninth node counted, so TooDeep comes before the 40-node cap.
    const auto nested = [](int depth) {
        std::string text = R"(<D:multistatus xmlns:D="DAV:">)";
        for (int i = 0; i < depth; ++i) {
            text += "<x>";
        }
        for (int i = 0; i < depth; ++i) {
            text += "</x>";
        }
        return text + "</D:multistatus>";
    };
    // Each response adds three nodes (response, href, text), so four responses make 13 nodes and
    // depth 4, leaving the fourth resource to trip max_resources 3.
    const auto responses = [](int count, std::string_view href = "/a") {
        std::string text = R"(<D:multistatus xmlns:D="DAV:">)";
        for (int i = 0; i < count; ++i) {
            text += "<D:response><D:href>" + std::string(href) + "</D:href></D:response>";
        }
        return text + "</D:multistatus>";
    };
    struct Case {
        std::string name;
        std::string body;
        Kind kind;
    };
    // Each body is built to reach exactly one refusal first, since the reader reports the first
    // kind it finds.
    const std::vector<Case> cases{
        {"too_large", std::string(4097, ' '), Kind::TooLarge},
        {"not_utf8", "<D:multistatus xmlns:D=\"DAV:\">\xc3\x28</D:multistatus>", Kind::NotUtf8},
        {"nul", R"(<D:multistatus xmlns:D="DAV:">)" + std::string(1, '\0') + "</D:multistatus>", Kind::MalformedXml},
        {"dtd", R"(<!DOCTYPE D:multistatus SYSTEM "http://evil.example/x.dtd"><D:multistatus xmlns:D="DAV:"/>)",
         Kind::Dtd},
        {"entities", R"(<!DOCTYPE m [<!ENTITY a "a"><!ENTITY b "&a;&a;">]><m>&b;</m>)", Kind::Dtd},
        {"deep", nested(10), Kind::TooDeep},
        {"many_nodes", R"(<D:multistatus xmlns:D="DAV:">)" + repeat("<y/>", 50) + "</D:multistatus>",
         Kind::TooManyNodes},
        {"many_resources", responses(4), Kind::TooManyResources},
        {"relative_href", responses(1, "files/a"), Kind::InvalidHref},
        {"href_with_a_space", responses(1, "/a b"), Kind::InvalidHref},
        {"href_with_a_control", responses(1, "/a\x1b[31m"), Kind::InvalidHref},
        {"other_scheme", responses(1, "javascript:alert(1)"), Kind::InvalidHref},
        {"no_href", R"(<D:multistatus xmlns:D="DAV:"><D:response/></D:multistatus>)", Kind::InvalidHref},
        {"html", "<html><body>Sign in</body></html>", Kind::NotMultistatus},
        {"unbound_prefix", "<D:multistatus/>", Kind::NotMultistatus},
        {"empty", "", Kind::NotMultistatus},
        {"cut", R"(<D:multistatus xmlns:D="DAV:"><D:response>)", Kind::MalformedXml},
        {"text", "HTTP/1.1 207", Kind::NotMultistatus},
    };
    for (const Case& c : cases) {
        const auto answer = read_multistatus(c.body, small);
        // ASSERT stops at the first accepted body, because error() below would be meaningless on a
        // value.
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error().kind(), DavError::Kind::Response) << c.name;
        EXPECT_EQ(answer.error().response_kind(), c.kind) << c.name << ": " << answer.error().text();
    }
}

}  // namespace
}  // namespace settings::dav_client
