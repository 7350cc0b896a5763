/*
 * Checks a PROPFIND answer in a fixed order before reading it: byte size, UTF-8, NUL bytes, XML
 * parse, DOCTYPE, then node count and depth. Only after that does it check that the root is DAV:
 * multistatus and collect one DavResource for each href of each DAV: response. pugixml does not
 * resolve namespaces, so the helpers split each name at its colon and look up the nearest xmlns
 * declaration themselves. Every failure returns the first ResponseKind found.
 */
#include "dav_client/multistatus.hpp"

#include "text_utf8/text_utf8.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <utility>

namespace settings::dav_client {
namespace {

using ResponseKind = DavError::ResponseKind;

constexpr std::string_view dav_ns = "DAV:";

// Wraps a ResponseKind as the error side of the reader's result, so each refusal is a single
// return.
std::unexpected<DavError> refused(ResponseKind kind) { return std::unexpected(DavError::response(kind)); }

// The namespace `prefix` stands for at `element`: the nearest declaration on it or an ancestor (the depth is bounded
// before this is asked); empty when none is declared.
std::string_view namespace_of(pugi::xml_node element, std::string_view prefix)
{
    // An empty prefix means the default namespace, which is declared by a plain "xmlns" attribute.
    const std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // The walk stops at the document node, and the innermost declaration wins. The returned view
    // points into the document, so it must not outlive it.
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        if (const pugi::xml_attribute declared = node.attribute(attribute.c_str())) {
            return declared.value();
        }
    }
    return {};
}

// Whether the element is `local` in the DAV: namespace.
bool is_dav(pugi::xml_node element, std::string_view local)
{
    // Text, CDATA and any other non-element node never match.
    if (element.type() != pugi::node_element) {
        return false;
    }
    const std::string_view name = element.name();
    const std::size_t colon = name.find(':');
    // "d:href" splits into prefix "d" and local "href"; "href" has no prefix and so falls back to
    // the default namespace.
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    const std::string_view own = colon == std::string_view::npos ? name : name.substr(colon + 1);
    return own == local && namespace_of(element, prefix) == dav_ns;
}

// The element's text (its text and CDATA children), white space around it removed.
std::string text_of(pugi::xml_node element)
{
    // Only direct text and CDATA children are joined; text inside nested elements is ignored.
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return std::string(text_utf8::trim_white_space(text));
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// An absolute path or an absolute http or https address, without white space or control characters.
bool valid_href(std::string_view href)
{
    // This refuses space, tab and the other C0 controls as well as DEL. Bytes from 0x80 up pass,
    // since the body was already checked to be UTF-8.
    if (href.empty() || std::ranges::any_of(href, [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7f;
        })) {
        return false;
    }
    if (href.front() == '/') {
        // "//host/x" is a scheme-relative address, not a path, so it is refused.
        return !href.starts_with("//");
    }
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (starts_with_ignoring_case(href, scheme)) {
            return href.size() > scheme.size() && href[scheme.size()] != '/';
        }
    }
    return false;
}

// The code of a status line "HTTP/1.1 404 Not Found".
std::optional<int> status_code(std::string_view line)
{
    const std::size_t space = line.find(' ');
    // The size check keeps the three-digit substring whole. "HTTP/1.1 404" with nothing after it
    // is accepted.
    if (!line.starts_with("HTTP/") || space == std::string_view::npos || line.size() < space + 4) {
        return std::nullopt;
    }
    const std::string_view digits = line.substr(space + 1, 3);
    // "HTTP/1.1 4040" is refused because the character after the three digits must be a space; the
    // result is therefore always 0 to 999.
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) ||
        (line.size() > space + 4 && line[space + 4] != ' ')) {
        return std::nullopt;
    }
    return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

// Counts the document's nodes and measures its nesting, without recursion.
std::optional<ResponseKind> check_shape(const pugi::xml_document& document, const MultistatusLimits& limits)
{
    std::size_t nodes = 0;
    // Top-level nodes count as depth 1, so with max_depth 8 a node at the ninth level fails.
    std::size_t depth = 1;
    pugi::xml_node node = document.first_child();
    while (node) {
        // Every node pugixml kept is counted, text nodes included, not only elements.
        if (++nodes > limits.max_nodes) {
            return ResponseKind::TooManyNodes;
        }
        if (depth > limits.max_depth) {
            return ResponseKind::TooDeep;
        }
        // This is a pre-order walk that goes down first; the loop below climbs back up.
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // It climbs to the nearest ancestor that has a next sibling and lowers the depth on each
        // step. Reaching the document ends the walk.
        while (node && node != document && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        node = node == document ? pugi::xml_node() : node.next_sibling();
    }
    return std::nullopt;
}

}  // namespace

std::expected<Multistatus, DavError> read_multistatus(std::string_view body, const MultistatusLimits& limits)
{
    // The size is checked first, so the parser and the shape walk only ever see up to max_bytes.
    if (body.size() > limits.max_bytes) {
        return refused(ResponseKind::TooLarge);
    }
    if (!text_utf8::valid(body)) {
        return refused(ResponseKind::NotUtf8);
    }
    if (body.find('\0') != std::string_view::npos) {
        return refused(ResponseKind::MalformedXml);  // no XML text holds U+0000
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    // An empty body or plain text has no element and is reported as not multistatus rather than as
    // malformed XML.
    if (parsed.status == pugi::status_no_document_element) {
        return refused(ResponseKind::NotMultistatus);
    }
    if (!parsed) {
        return refused(parsed.status == pugi::status_bad_doctype ? ResponseKind::Dtd : ResponseKind::MalformedXml);
    }
    // A DOCTYPE can only stand among the top-level nodes, so only those are scanned.
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype) {
            return refused(ResponseKind::Dtd);
        }
    }
    if (const auto too_big = check_shape(document, limits)) {
        return refused(*too_big);
    }
    const pugi::xml_node root = document.document_element();
    if (!is_dav(root, "multistatus")) {
        return refused(ResponseKind::NotMultistatus);
    }
    Multistatus answer;
    // Only direct children of the root are responses; elements in other namespaces are skipped,
    // not refused.
    for (pugi::xml_node response = root.first_child(); response; response = response.next_sibling()) {
        if (!is_dav(response, "response")) {
            continue;
        }
        std::optional<int> status;
        std::vector<std::string> hrefs;
        // Only direct children count, so a status inside a propstat is not read. If there are
        // several status elements, the last one wins, even when it is malformed.
        for (pugi::xml_node part = response.first_child(); part; part = part.next_sibling()) {
            if (is_dav(part, "href")) {
                hrefs.push_back(text_of(part));
            } else if (is_dav(part, "status")) {
                status = status_code(text_of(part));
            }
        }
        // One response without an href refuses the whole answer.
        if (hrefs.empty()) {
            return refused(ResponseKind::InvalidHref);
        }
        for (std::string& href : hrefs) {
            if (!valid_href(href)) {
                return refused(ResponseKind::InvalidHref);
            }
            // The check comes before the push, so at most max_resources are kept: with 3, the
            // fourth href is refused.
            if (answer.resources.size() >= limits.max_resources) {
                return refused(ResponseKind::TooManyResources);
            }
            // A response with several hrefs yields one resource per href, all sharing that
            // response's status.
            answer.resources.push_back({.href = std::move(href), .status = status});
        }
    }
    return answer;
}

}  // namespace settings::dav_client
