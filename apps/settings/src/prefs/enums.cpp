/*
 * Defines the JSON form of each preferences enum: writing stores the enum's json_name as a string,
 * reading hands the value to json_text::read_enum with that enum's EnumTable names, and the macro
 * below instantiates both for each listed enum.
 */
#include "prefs/enums.hpp"

#include "json_text/record.hpp"

namespace settings::prefs {

template <PrefsEnum E>
void to_json(json_text::Json& j, E value)
{
    j = std::string(json_name(value));
}

template <PrefsEnum E>
json_text::Status read_value(const json_text::Json& v, E& out)
{
    // The stored text is matched against EnumTable<E>::json_names, so for a value to read back,
    // json_name must give a name from that table.
    return json_text::read_enum(v, out, std::span<const std::string_view>(EnumTable<E>::json_names));
}

// NOLINTBEGIN(bugprone-macro-parentheses): a template argument is a type, which takes no parentheses
#define VORN_PREFS_ENUM_CODEC(Enum)                      \
    template void to_json<Enum>(json_text::Json&, Enum); \
    template json_text::Status read_value<Enum>(const json_text::Json&, Enum&)
// NOLINTEND(bugprone-macro-parentheses)

VORN_PREFS_ENUM_CODEC(PowerAction);
VORN_PREFS_ENUM_CODEC(ColorFilter);
VORN_PREFS_ENUM_CODEC(SwitchKeyPair);
VORN_PREFS_ENUM_CODEC(ScreenReaderVoice);
VORN_PREFS_ENUM_CODEC(Currency);
VORN_PREFS_ENUM_CODEC(DateFormat);
VORN_PREFS_ENUM_CODEC(HourCycle);
VORN_PREFS_ENUM_CODEC(Measurement);
VORN_PREFS_ENUM_CODEC(NumberStyle);
VORN_PREFS_ENUM_CODEC(Weekday);

}  // namespace settings::prefs
