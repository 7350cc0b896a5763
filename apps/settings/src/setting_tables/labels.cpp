/*
 * Converts between stored preference values and the labels that choices show, and looks for speech
 * engines on a PATH-style list. value_of and label_of do exact linear lookups in each direction.
 * nearest_label maps continuous values, such as scales and pixel sizes, onto the closest entry.
 * The read-side label functions never fail: exact lookups fall back to their table's first entry,
 * and the nearest-label and threshold functions always pick one. The from_label functions return
 * nullopt for unknown text, which lets callers refuse it. Each ChoiceList pairs a table's label
 * array with its written hint.
 */
#include "setting_tables/labels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace settings::setting_tables {
namespace {

// Exact, case-sensitive match on the label; the first matching row wins, and nullopt means the
// label is not in the table.
template <class T, std::size_t N>
std::optional<T> value_of(const std::array<Choice<T>, N>& table, std::string_view label)
{
    const auto it = std::ranges::find(table, label, &Choice<T>::label);
    if (it == table.end()) {
        return std::nullopt;
    }
    return it->value;
}

// Needs exact value equality, which suits codes and strings; floating or pixel values go through
// nearest_label instead.
template <class T, std::size_t N>
std::optional<std::string_view> label_of(const std::array<Choice<T>, N>& table, T value)
{
    const auto it = std::ranges::find(table, value, &Choice<T>::value);
    if (it == table.end()) {
        return std::nullopt;
    }
    return it->label;
}

// The entry nearest to `value`; on a tie (and for NaN) the earlier entry.
template <class T, std::size_t N, class Distance>
std::string_view nearest_label(const std::array<Choice<T>, N>& table, T value, Distance distance)
{
    // The table must be non-empty, because front() seeds the search. The strict < keeps the
    // earlier entry on a tie: with entries 24 and 32 and a value of 28, both distances are 4 and
    // 24's label is returned. A NaN makes every comparison false, so the first entry stays.
    const Choice<T>* best = &table.front();
    auto best_distance = distance(best->value, value);
    for (const Choice<T>& choice : table) {
        const auto d = distance(choice.value, value);
        if (d < best_distance) {
            best = &choice;
            best_distance = d;
        }
    }
    return best->label;
}

double float_distance(double a, double b) { return std::fabs(a - b); }

// The larger operand is subtracted from first, so unsigned subtraction never wraps around.
std::uint64_t pixel_distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// Hints of the lists whose hint names every choice.
constexpr std::string_view kThemeHint = "Dark, Light, Dracula, Nord, Gruvbox, Solarized";
// The hints are written out, not derived from the tables, so changing a table's labels needs the
// matching hint changed by hand.
constexpr std::string_view kTextSizeHint = "Small, Default, Large, Larger";
constexpr std::string_view kUiScaleHint = "90%, 100%, 110%, 125%, 150%";
constexpr std::string_view kCursorSizeHint = "Default, Large, Larger, Largest";
constexpr std::string_view kColourFilterHint = "Off, Grayscale, Inverted, Grayscale + inverted";
constexpr std::string_view kMagnifierHint = "Off, 2\u00D7, 3\u00D7";
constexpr std::string_view kSwitchKeysHint = "F6 / F7, F9 / F10, 1 / 2";
constexpr std::string_view kSwitchScanHint = "Manual, 1 second, 2 seconds, 3 seconds";
constexpr std::string_view kSpeechRateHint = "Slow, Default, Fast, Very fast";
constexpr std::string_view kSpeechVoiceHint = "System voice, English (US), English (UK), German, French, Spanish";

// Each label array is built at compile time from its table, in table order, so a choice list
// offers labels in the same order the table declares them.
constexpr auto kTextScaleLabels = labels_of(kTextScales);
constexpr auto kUiScaleLabels = labels_of(kUiScales);
constexpr auto kCursorSizeLabels = labels_of(kCursorSizes);
constexpr auto kColorFilterLabels = labels_of(kColorFilters);
constexpr auto kMagnifierLabels = labels_of(kMagnifierLenses);
constexpr auto kSwitchKeyPairLabels = labels_of(kSwitchKeyPairs);
constexpr auto kSwitchScanLabels = labels_of(kSwitchScans);
constexpr auto kSpeechRateLabels = labels_of(kSpeechRates);
constexpr auto kScreenReaderVoiceLabels = labels_of(kScreenReaderVoices);

struct SpeechEngine {
    std::string_view program;
    std::string_view shown_name;
};
// Order is the order of preference: detection returns the first engine found, so when both are on
// PATH, the first is the one reported.
constexpr std::array<SpeechEngine, 2> kSpeechEngines{{
    {"speech-dispatcher", "Speech Dispatcher"},
    {"espeak-ng", "eSpeak NG"},
}};

}  // namespace

// A missing code, or one not in the table, shows as the disabled label.
std::string_view compose_key_label(const std::optional<std::string>& code)
{
    if (code) {
        if (const auto label = label_of(kComposeKeys, std::string_view(*code))) {
            return *label;
        }
    }
    return kComposeKeyDisabled;
}

// Three outcomes: an outer nullopt means an unknown label, an inner empty value means compose is
// disabled, and an inner view is the chosen code, pointing into the static table.
std::optional<std::optional<std::string_view>> compose_key_from_label(std::string_view label)
{
    if (label == kComposeKeyDisabled) {
        return std::optional<std::string_view>{};
    }
    if (const auto code = value_of(kComposeKeys, label)) {
        return std::optional<std::optional<std::string_view>>(std::in_place, code);
    }
    return std::nullopt;
}

std::string_view acceleration_label(std::string_view stored)
{
    // An unrecognised stored profile shows as the table's first label rather than failing.
    return label_of(kAccelerationProfiles, stored).value_or(kAccelerationProfiles.front().label);
}

std::optional<std::string_view> acceleration_from_label(std::string_view label)
{
    return value_of(kAccelerationProfiles, label);
}

bool is_theme_name(std::string_view text) { return std::ranges::find(kThemeNames, text) != kThemeNames.end(); }

std::string_view text_scale_label(double factor) { return nearest_label(kTextScales, factor, float_distance); }

std::optional<double> text_scale_from_label(std::string_view label) { return value_of(kTextScales, label); }

std::string_view ui_scale_label(double factor) { return nearest_label(kUiScales, factor, float_distance); }

std::optional<double> ui_scale_from_label(std::string_view label) { return value_of(kUiScales, label); }

std::string_view cursor_size_label(std::uint32_t pixels) { return nearest_label(kCursorSizes, pixels, pixel_distance); }

std::optional<std::uint32_t> cursor_size_from_label(std::string_view label) { return value_of(kCursorSizes, label); }

std::string_view color_filter_label(std::uint8_t filter)
{
    return label_of(kColorFilters, filter).value_or(kColorFilters.front().label);
}

std::optional<std::uint8_t> color_filter_from_label(std::string_view label) { return value_of(kColorFilters, label); }

std::string_view magnifier_label(std::uint8_t zoom)
{
    return label_of(kMagnifierLenses, zoom).value_or(kMagnifierLenses.front().label);
}

std::optional<std::uint8_t> magnifier_zoom_from_label(std::string_view label)
{
    return value_of(kMagnifierLenses, label);
}

std::string_view switch_key_pair_label(std::uint8_t pair)
{
    return label_of(kSwitchKeyPairs, pair).value_or(kSwitchKeyPairs.front().label);
}

std::optional<std::uint8_t> switch_key_pair_from_label(std::string_view label)
{
    return value_of(kSwitchKeyPairs, label);
}

std::string_view switch_scan_label(std::uint16_t milliseconds)
{
    return label_of(kSwitchScans, milliseconds).value_or(kSwitchScans.front().label);
}

std::optional<std::uint16_t> switch_scan_from_label(std::string_view label) { return value_of(kSwitchScans, label); }

// Fixed bands, not table values, so any rate gets a label: below 76 gives the first, 76–115 the
// second, 116–160 the third, and above 160 the fourth. For example, 120 gives the third label.
std::string_view speech_rate_label(std::uint16_t rate)
{
    if (rate < 76) {
        return kSpeechRates[0].label;
    }
    if (rate <= 115) {
        return kSpeechRates[1].label;
    }
    if (rate <= 160) {
        return kSpeechRates[2].label;
    }
    return kSpeechRates[3].label;
}

std::optional<std::uint16_t> speech_rate_from_label(std::string_view label) { return value_of(kSpeechRates, label); }

std::string_view screen_reader_voice_label(std::uint8_t voice)
{
    return label_of(kScreenReaderVoices, voice).value_or(kScreenReaderVoices.front().label);
}

std::optional<std::uint8_t> screen_reader_voice_from_label(std::string_view label)
{
    return value_of(kScreenReaderVoices, label);
}

ChoiceList theme_choices() { return {kThemeNames, kThemeHint}; }

ChoiceList text_size_choices() { return {kTextScaleLabels, kTextSizeHint}; }

ChoiceList ui_scale_choices() { return {kUiScaleLabels, kUiScaleHint}; }

ChoiceList cursor_size_choices() { return {kCursorSizeLabels, kCursorSizeHint}; }

ChoiceList colour_filter_choices() { return {kColorFilterLabels, kColourFilterHint}; }

ChoiceList magnifier_choices() { return {kMagnifierLabels, kMagnifierHint}; }

ChoiceList switch_keys_choices() { return {kSwitchKeyPairLabels, kSwitchKeysHint}; }

ChoiceList switch_scan_choices() { return {kSwitchScanLabels, kSwitchScanHint}; }

ChoiceList speech_rate_choices() { return {kSpeechRateLabels, kSpeechRateHint}; }

ChoiceList speech_voice_choices() { return {kScreenReaderVoiceLabels, kSpeechVoiceHint}; }

// Splits on ':' and tries each directory in turn. An empty entry tests the bare name, resolved
// against the current directory, so "/a::/b" tries /a/name, name and /b/name. Only a regular file
// counts, and a filesystem error is treated as not found.
bool find_on_path(std::string_view name, std::string_view path_list)
{
    if (name.empty()) {
        return false;
    }
    while (true) {
        const std::size_t colon = path_list.find(':');
        const std::string_view dir = path_list.substr(0, colon);
        const std::filesystem::path candidate =
            dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            return true;
        }
        // The final segment, the one after the last colon, has already been tried when npos is
        // reached.
        if (colon == std::string_view::npos) {
            return false;
        }
        path_list.remove_prefix(colon + 1);
    }
}

bool find_on_path(std::string_view name)
{
    // An unset PATH finds nothing, rather than falling back to some default list.
    const char* path = std::getenv("PATH");
    return path != nullptr && find_on_path(name, path);
}

std::optional<std::string_view> detect_screen_reader_engine(std::string_view path_list)
{
    for (const SpeechEngine& engine : kSpeechEngines) {
        if (find_on_path(engine.program, path_list)) {
            return engine.shown_name;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> detect_screen_reader_engine()
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    return detect_screen_reader_engine(path);
}

// Reads PATH and searches again on every call; nothing is cached.
bool has_screen_reader_engine() { return detect_screen_reader_engine().has_value(); }

}  // namespace settings::setting_tables
