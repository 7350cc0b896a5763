/*
 * Converts an ActionAddress to and from its text form. encode escapes only '%' and '#', so the
 * single '#' separator is unambiguous; decode splits on that one '#' and then unescapes each side.
 */
#include "vorn_actions/address.hpp"

#include "vorn_try/vorn_try.hpp"

namespace vorn_actions {
namespace {

void append_escaped(std::string& out, std::string_view id)
{
    for (const char c : id) {
        // '%' must be escaped too, or a literal "%23" inside an id would come back from decode as
        // '#'.
        if (c == '%') {
            out += "%25";
        } else if (c == '#') {
            out += "%23";
        } else {
            out += c;
        }
    }
}

std::expected<std::string, std::string> unescape(std::string_view part)
{
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            out += part[i];
            continue;
        }
        // substr stops at the end of the text, so a '%' among the last two bytes gives a shorter
        // escape that matches neither form and is refused.
        const std::string_view escape = part.substr(i, 3);
        if (escape == "%25") {
            out += '%';
        } else if (escape == "%23") {
            out += '#';
        } else {
            return std::unexpected("invalid escape in action address at byte " + std::to_string(i));
        }
        // Together with the loop's ++i, this moves past all three bytes of the escape.
        i += 2;
    }
    return out;
}

}  // namespace

std::string ActionAddress::encode() const
{
    std::string text;
    text.reserve(resource_id.size() + action_id.size() + 1);
    append_escaped(text, resource_id);
    text += '#';
    append_escaped(text, action_id);
    return text;
}

std::expected<ActionAddress, std::string> ActionAddress::decode(std::string_view text)
{
    const std::size_t separator = text.find('#');
    if (separator == std::string_view::npos) {
        return std::unexpected(std::string("action address has no '#' between resource and action"));
    }
    // encode writes any '#' inside an id as "%23", so a second raw '#' cannot come from encode.
    if (text.find('#', separator + 1) != std::string_view::npos) {
        return std::unexpected(std::string("action address has more than one '#'"));
    }
    // For example, "a%23b#open" gives resource "a#b" and action "open".
    VORN_TRY(auto resource, unescape(text.substr(0, separator)));
    VORN_TRY(auto action, unescape(text.substr(separator + 1)));
    ActionAddress address;
    address.resource_id = std::move(resource);
    address.action_id = std::move(action);
    return address;
}

}  // namespace vorn_actions
