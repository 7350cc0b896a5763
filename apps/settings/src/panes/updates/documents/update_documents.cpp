/*
 * Reads two documents: the update-policy text, which is split into key/value pairs and mapped to
 * the page's schedule label and metered choice, and the JSON that bootc status prints, from which
 * the staged and previous image descriptions and a release-notes address are taken. The JSON
 * readers parse the whole text with json_text::parse and report an error only when that fails. A
 * document that parses but lacks the expected members yields none or a fixed fallback text, not an
 * error. Image texts pass through cmd_runner::clean_text with a 256-byte bound and trimming, and
 * text that cleans to empty counts as absent.
 */
#include "panes/updates/documents/update_documents.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "json_text/json_text.hpp"
#include "text_utf8/text_utf8.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <initializer_list>

namespace settings::panes::updates {

namespace {

using Json = json_text::Json;

// Longest image description kept, in bytes.
constexpr std::size_t max_image_bytes = 256;

// The text at the path of object members, cleaned; none when a step is missing or the end is not text.
std::optional<std::string> text_at(const Json& value, std::initializer_list<std::string_view> path)
{
    // Walks the path one member at a time; a step into a non-object, such as an array or a string,
    // ends the walk with none rather than throwing.
    const Json* at = &value;
    for (const auto step : path) {
        if (!at->is_object()) {
            return std::nullopt;
        }
        const auto it = at->find(step);
        if (it == at->end()) {
            return std::nullopt;
        }
        at = &*it;
    }
    if (!at->is_string()) {
        return std::nullopt;
    }
    // Cleaning may shorten or empty the text, so the empty check comes after it: a value of only
    // white space becomes none and the caller falls back to its next path.
    std::string text =
        cmd_runner::clean_text(at->get_ref<const std::string&>(), {.max_bytes = max_image_bytes, .trim = true});
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Works like text_at with an empty path: the value itself must be a string, and it is cleaned,
// bounded to 256 bytes, and taken as missing when empty.
std::optional<std::string> cleaned_text(const Json& value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    std::string text = cmd_runner::clean_text(value.get_ref<const std::string&>(), {.max_bytes = 256, .trim = true});
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Gives a null pointer for a non-object or a missing key, so callers can chain lookups such as
// status then staged without checking each type.
const Json* member(const Json& value, std::string_view key)
{
    if (!value.is_object()) {
        return nullptr;
    }
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

bool is_release_notes_address(const Json& value)
{
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    const auto scheme_end = text.find("://");
    return scheme_end != std::string::npos && text.compare(0, scheme_end, "https") == 0 && scheme_end == 5 &&
           text.size() <= max_release_notes_bytes;
}

std::optional<std::string> search_release_notes(const Json& value, std::size_t depth)
{
    // Depth counts nesting from the top value, so values nested deeper than json_text::max_depth
    // are not searched and the recursion stays bounded.
    if (depth > json_text::max_depth) {
        return std::nullopt;
    }
    if (value.is_object()) {
        static constexpr std::array<std::string_view, 5> keys = {
            "org.opencontainers.image.documentation", "org.opencontainers.image.url", "org.opencontainers.image.source",
            "documentation", "releaseNotes"};
        // An object's own keys are tried before any nested value, so a link at the top wins over
        // one deeper down; a key whose address fails cleaning does not end the search.
        for (const auto key : keys) {
            if (const Json* found = member(value, key); found != nullptr && is_release_notes_address(*found)) {
                // An address is shown and opened: it must be free of control and direction characters.
                std::string address = found->get<std::string>();
                if (cmd_runner::clean_text(address) == address) {
                    return address;
                }
            }
        }
        // Recursion follows the items in iteration order, which for ordered_json is document
        // order.
        for (const auto& [key, item] : value.items()) {
            if (auto found = search_release_notes(item, depth + 1)) {
                return found;
            }
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        for (const auto& item : value) {
            if (auto found = search_release_notes(item, depth + 1)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// ---- The policy file -----------------------------------------------------------------------------------------------

UpdatePolicy parse_update_policy(std::string_view text)
{
    UpdatePolicy policy;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (const auto equals = line.find('='); equals != std::string_view::npos) {
            policy.insert_or_assign(std::string(text_utf8::trim_white_space(line.substr(0, equals))),
                                    std::string(text_utf8::trim_white_space(line.substr(equals + 1))));
        }
        // Stepping past the line feed ends the loop after the last line, so text ending in a line
        // feed gives no extra empty line; "a=b=c" yields key "a" and value "b=c".
        start = end + 1;
    }
    return policy;
}

std::string schedule_label_of(const UpdatePolicy& policy)
{
    const auto it = policy.find("schedule");
    if (it != policy.end() && it->second == "daily") {
        return "Daily";
    }
    if (it != policy.end() && it->second == "weekly") {
        return "Weekly";
    }
    return "System schedule";
}

bool metered_allowed_by(const UpdatePolicy& policy)
{
    const auto it = policy.find("metered");
    return it != policy.end() && it->second == "allow";
}

std::optional<std::string_view> policy_action_for(std::string_view label)
{
    if (label == "System schedule") {
        return "schedule-system";
    }
    if (label == "Daily") {
        return "schedule-daily";
    }
    if (label == "Weekly") {
        return "schedule-weekly";
    }
    return std::nullopt;
}

// ---- bootc's status document ----------------------------------------------------------------------------------------

RollbackStatus rollback_image_of(std::string_view status_json)
{
    const auto document = json_text::parse(status_json);
    if (!document) {
        return std::unexpected(std::string("bootc printed a status that is not JSON"));
    }
    // A value that parses but is not an object, such as "[]", reads as no previous image rather
    // than an error.
    if (!document->is_object()) {
        return std::optional<std::string>();
    }
    const auto status = document->find("status");
    if (status == document->end() || !status->is_object()) {
        return std::optional<std::string>();
    }
    const auto rollback = status->find("rollback");
    if (rollback == status->end() || rollback->is_null()) {
        return std::optional<std::string>();
    }
    if (auto image = text_at(*rollback, {"image", "image", "image"})) {
        return image;
    }
    if (auto version = text_at(*rollback, {"image", "version"})) {
        return version;
    }
    return std::optional<std::string>("the previous image");
}

std::expected<std::optional<std::string>, std::string> staged_image_of(std::string_view status_json)
{
    const auto document = json_text::parse(status_json);
    if (!document) {
        return std::unexpected(std::string("bootc printed a status that is not JSON"));
    }
    const Json* status = member(*document, "status");
    const Json* staged = status != nullptr ? member(*status, "staged") : nullptr;
    if (staged == nullptr || staged->is_null()) {
        return std::optional<std::string>();
    }
    // Here the version is preferred over the image reference, the reverse of rollback_image_of.
    if (const Json* version = member(*staged, "version"); version != nullptr) {
        if (auto text = cleaned_text(*version)) {
            return text;
        }
    }
    const Json* image = member(*staged, "image");
    const Json* inner = image != nullptr ? member(*image, "image") : nullptr;
    const Json* reference = inner != nullptr ? member(*inner, "image") : nullptr;
    if (reference != nullptr) {
        if (auto text = cleaned_text(*reference)) {
            return text;
        }
    }
    return std::optional<std::string>("Update staged for next boot");
}

std::optional<std::string> find_release_notes_url(const nlohmann::ordered_json& value)
{
    return search_release_notes(value, 0);
}

}  // namespace settings::panes::updates
