#pragma once
// Reading and writing one section of the settings file field by field.
//
// Reading: the strict decoders of records.hpp fail a whole record on one bad value; the settings file reads its
// sections with decode_section instead: a member that does not read falls back to its field's default alone, and so
// does a member that is missing, required or not; the others are kept. A nested record or an entry of a map ("focus",
// one application's rule in "per_app") that does not read is read the same way, keeping its fields that do. Only a
// section that is no object (and not the positional form either) takes its default as a whole.
//
// Ranges the strict decoders check on load: AppearancePrefs::ui_scale and text_scale within [min_scale, max_scale],
// so that the interface stays usable and the Appearance page that could fix it can be reached (1e308 drew nothing,
// 0 and -1 collapsed the layout).
//
//   decode_section<DisplayPrefs>({"night_light": true, "night_light_temperature": 2^64})
//       -> auto_brightness and the temperature at their defaults, night_light true
//
// Writing: add_section_changes puts into a patch of the section's stored object the fields in which `wanted` differs
// from `shown` (every field when there is no `shown`); a field whose stored form is an object is changed member by
// member, and the applications' rules one rule at a time, each field by field (a rule new to `wanted` from a rule that
// sets nothing), so that what another writer changed beside them survives. Such an object that the file no longer
// holds (another writer removed it: a rule, the focus schedule) is written as the field's default with the changed
// members, and of rules the file no longer holds only the changed ones are written: nothing the page only showed
// comes back.

#include "prefs/records.hpp"

#include <optional>

namespace json_text {
class ObjectPatch;
}

namespace settings::prefs {

inline constexpr double min_scale = 0.5;
inline constexpr double max_scale = 3.0;

// For the eight section records.
template <class R>
[[nodiscard]] std::optional<R> decode_section(const Json& value);

template <class R>
void add_section_changes(json_text::ObjectPatch& section, const R* shown, const R& wanted);

}  // namespace settings::prefs
