#pragma once
// The bounded reader of a WebDAV multistatus answer (RFC 4918, 13): the document a server sends with 207 Multi-Status
// to a PROPFIND. Whatever the server sends, the reader stays within its limits: the size, the number of XML nodes,
// the nesting and the number of resources are capped, a DTD is refused (no entity is ever expanded) and the text
// must be UTF-8. A page of a captive portal, an error page or random bytes are not multistatus documents:
//
//   auto answer = dav_client::read_multistatus(response.body);
//   if (!answer) return answer.error().text();   // "DAV response is not a multistatus document"
//   for (const auto& resource : answer->resources) ... resource.href ...

#include "dav_client/dav_client.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::dav_client {

struct MultistatusLimits {
    std::size_t max_bytes = std::size_t{1} << 20;
    std::size_t max_nodes = 100'000;
    std::size_t max_depth = 64;
    std::size_t max_resources = 10'000;
};

// One resource the answer names.
struct DavResource {
    // Its address as the server wrote it (a path beginning with "/" or an absolute http or https address, with
    // surrounding white space removed).
    std::string href;
    // The HTTP status code of the response's own status line ("HTTP/1.1 404 Not Found"), when it has one.
    std::optional<int> status;

    friend bool operator==(const DavResource&, const DavResource&) = default;
};

struct Multistatus {
    std::vector<DavResource> resources;
};

// Reads `body` as a multistatus document: its root element is "multistatus" in the "DAV:" namespace, and each of
// its "response" elements names its resource in an "href" element. Errors are DavError::Response of the kind that
// was found first.
[[nodiscard]] std::expected<Multistatus, DavError> read_multistatus(std::string_view body,
                                                                    const MultistatusLimits& limits = {});

}  // namespace settings::dav_client
