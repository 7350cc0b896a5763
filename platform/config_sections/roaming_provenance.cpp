/*
 * Decodes the roaming provenance record from JSON text into RoamingProvenance, and reads it from
 * its file under the state folder. The helpers in the unnamed namespace each check one member or
 * shape and throw DecodeError on failure. decode catches that error once and returns its message,
 * so the first problem found ends decoding and no partial record is returned. Every helper takes a
 * `where` text that callers extend, so a message can read "\"revision\" of the winner of setting
 * \"Clock\" is not an unsigned number".
 */
#include "config_sections/roaming_provenance.hpp"

#include "config_sections/config_sections.hpp"
#include "user_dirs/user_dirs.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace config_sections::roaming_provenance {

namespace {

using Json = nlohmann::json;

// A type of its own, so that decode catches only the failures these helpers raise.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A required member: when it is absent this throws, naming the key and `where`; checking the
// member's type is left to the caller.
const Json& member(const Json& object, std::string_view key, std::string_view where)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        throw DecodeError(fmt::format("{} has no \"{}\"", where, key));
    }
    return *found;
}

std::string text(const Json& object, std::string_view key, std::string_view where)
{
    const Json& value = member(object, key, where);
    if (!value.is_string()) {
        throw DecodeError(fmt::format("\"{}\" of {} is not a text", key, where));
    }
    return value.get<std::string>();
}

void expect_object(const Json& value, std::string_view where)
{
    if (!value.is_object()) {
        throw DecodeError(fmt::format("{} is not an object", where));
    }
}

// An optional array member: none when absent.
const Json* array_member(const Json& object, std::string_view key, std::string_view where)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return nullptr;
    }
    if (!found->is_array()) {
        throw DecodeError(fmt::format("\"{}\" of {} is not an array", key, where));
    }
    return &*found;
}

// A revision must be an object with a text "source" and a non-negative integer "revision". The
// JSON parser reads -1 as a signed number and 3.0 as a float, so both are refused.
Revision revision_of(const Json& value, std::string_view where)
{
    expect_object(value, where);
    const Json& object = value;
    const Json& number = member(object, "revision", where);
    if (!number.is_number_unsigned()) {
        throw DecodeError(fmt::format("\"revision\" of {} is not an unsigned number", where));
    }
    return {text(object, "source", where), number.get<std::uint64_t>()};
}

// The winner is required and a missing "differing" gives an empty list. Nested messages add "the
// winner of" or "a differing revision of" to `where`.
Decision decision_of(const Json& object, std::string_view where)
{
    Decision decision{revision_of(member(object, "winner", where), fmt::format("the winner of {}", where)), {}};
    if (const Json* differing = array_member(object, "differing", where)) {
        for (const Json& element : *differing) {
            decision.differing.push_back(revision_of(element, fmt::format("a differing revision of {}", where)));
        }
    }
    return decision;
}

}  // namespace

std::expected<RoamingProvenance, std::string> RoamingProvenance::decode(std::string_view text_in)
{
    // With exceptions off, text that is not JSON parses to a discarded value. It gets its own
    // error before any DecodeError can be thrown.
    const Json root = Json::parse(text_in, nullptr, false);
    if (root.is_discarded()) {
        return std::unexpected(std::string("the record is not JSON"));
    }
    try {
        expect_object(root, "the record");
        const Json& record = root;
        const Json& format = member(record, "format", "the record");
        // Only the unsigned integer 1 passes; 2, -1, 1.0 and text all give this one error. Members
        // other than the three read here are ignored.
        if (!format.is_number_unsigned() || format.get<std::uint64_t>() != 1) {
            throw DecodeError("the record's format is not 1");
        }
        RoamingProvenance provenance;
        if (const Json* settings = array_member(record, "settings", "the record")) {
            for (const Json& element : *settings) {
                expect_object(element, "a setting");
                const Json& setting = element;
                // The name is read before the decision, so errors in its revisions can name the
                // setting.
                const std::string name = text(setting, "name", "a setting");
                provenance.settings.push_back({name, decision_of(setting, fmt::format("setting \"{}\"", name))});
            }
        }
        if (const Json* profiles = array_member(record, "wifi_profiles", "the record")) {
            for (const Json& element : *profiles) {
                expect_object(element, "a Wi-Fi profile");
                const Json& profile = element;
                const std::string name = text(profile, "name", "a Wi-Fi profile");
                const std::string where = fmt::format("Wi-Fi profile \"{}\"", name);
                // A braced list evaluates left to right, so a profile lacking both "kind" and
                // "winner" reports the missing kind first.
                provenance.wifi_profiles.push_back({name, text(profile, "kind", where), decision_of(profile, where)});
            }
        }
        return provenance;
    } catch (const DecodeError& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<RoamingProvenance, std::string> RoamingProvenance::load_at(const std::filesystem::path& file)
{
    // An error from read_text is passed on unchanged; an empty value means no file and is reported
    // by file name alone.
    auto contents = read_text(file);
    if (!contents) {
        return std::unexpected(std::move(contents.error()));
    }
    const auto& text = *contents;
    if (!text) {
        return std::unexpected(fmt::format("{} does not exist", file.filename().string()));
    }
    return decode(*text);
}

std::optional<std::filesystem::path> path()
{
    auto dir = user_dirs::state_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "vorn" / "roaming-provenance.json";
}

}  // namespace config_sections::roaming_provenance
