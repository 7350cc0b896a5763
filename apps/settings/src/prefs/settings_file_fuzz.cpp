// Any text may stand in the settings file. Decoding never fails; the merged text is a JSON object whenever the text
// was one, and decoding the merged text gives back the record that was merged; a change of one field of one section
// leaves every member it did not touch as it was written, and reads back as the record with that change; notification
// rules read one at a time are the ones the whole tree gives.

#include "json_text/json_text.hpp"
#include "json_text/object_patch.hpp"
#include "json_text/object_split.hpp"
#include "prefs/settings_file.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The member's name as readers take it; none when it cannot be read.
std::optional<std::string> read_name(std::string_view key)
{
    const auto name = json_text::parse(key);
    if (!name || !name->is_string()) {
        return std::nullopt;
    }
    return name->get<std::string>();
}

// Every member of `text` found by its structure, other than those named `changed` and "version", stands in `written`
// with its text as it was.
void expect_untouched_members_kept(std::string_view text, const std::string& written, std::string_view changed)
{
    const auto split = json_text::object_split::split_members(text);
    if (!split) {
        return;
    }
    for (const auto& member : split->spans) {
        const auto name = read_name(member.name);
        if (name && (*name == changed || *name == "version")) {
            continue;
        }
        std::string kept(member.name);
        kept.append(": ").append(member.value);
        if (written.find(kept) == std::string::npos) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = settings::prefs::parse_settings_file(text);
    const std::string merged = settings::prefs::write_settings_json(file, text);
    const auto original = json_text::parse(text);
    const auto reparsed = json_text::parse(merged);
    if (original && original->is_object() && (!reparsed || !reparsed->is_object())) {
        std::abort();
    }
    if (!(settings::prefs::parse_settings_file(merged) == file)) {
        std::abort();
    }

    // One field of the appearance section changed, as a page saves it.
    settings::prefs::AppearancePrefs changed = file.appearance;
    changed.reduce_motion = !changed.reduce_motion;
    settings::prefs::SettingsChanges changes;
    changes.section(file.appearance, changed);
    const std::string saved = json_text::patch_object_text(text, changes.patch()).text;
    expect_untouched_members_kept(text, saved, "appearance");
    const auto after = settings::prefs::parse_settings_file(saved);
    if (!(after.appearance == changed) || !(after.power == file.power) ||
        !(after.notifications == file.notifications)) {
        std::abort();
    }

    // Notification rules read one at a time are the ones the whole tree gives.
    using settings::prefs::RuleReading;
    if (!(settings::prefs::parse_settings_file(text, RuleReading::apart_always) ==
          settings::prefs::parse_settings_file(text, RuleReading::as_tree))) {
        std::abort();
    }
    return 0;
}
