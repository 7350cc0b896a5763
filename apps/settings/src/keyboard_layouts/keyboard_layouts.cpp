/*
 * Builds the list of keyboard layouts from a rules registry XML file. parse_rules checks the
 * UTF-8, parses with pugixml, and walk passes element starts, text and element ends in document
 * order to RulesReader. RulesReader collects one entry per layout and per named variant; finish
 * then drops repeated ids, sorts by lower-cased label and marks shared labels with their id.
 * load_catalog tries files in the given order and falls back to the fixed list when none yields
 * entries. keyboard_layout_catalog does this once and keeps the result for the life of the
 * process.
 */
#include "keyboard_layouts/keyboard_layouts.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "config_sections/hardware.hpp"
#include "text_utf8/text_utf8.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

namespace settings::keyboard_layouts {
namespace {

// The longest label kept of a rules file's description (Debian's longest is under 60 bytes).
constexpr std::size_t max_label_bytes = 256;

// Unicode White_Space.
bool is_space(char32_t c)
{
    // The code points trim treats as white space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view s)
{
    // begin and end are the byte offsets of the first non-space code point and of the end of the
    // last one, so inner spaces stay: "  a b  " becomes "a b".
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = text_utf8::decode(s, i);
        // A zero length is raised to one so the loop always moves forward.
        len = std::max<std::size_t>(len, 1);
        if (!is_space(cp)) {
            if (!seen) {
                begin = i;
                seen = true;
            }
            end = i + len;
        }
        i += len;
    }
    return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

// Lower case by the Unicode case mapping of the C.UTF-8 locale ("Ū" -> "ū"); ASCII only when that is missing.
std::string to_lower(std::string_view s)
{
    // The locale is created once and reused; if it cannot be created the handle is null and
    // non-ASCII code points pass through unchanged.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = text_utf8::decode(s, i);
        // Bytes that do not decode are copied as they are.
        if (len == 0) {
            out += s[i++];
            continue;
        }
        if (cp < 0x80) {
            // ASCII is folded directly, without the locale.
            cp = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
        } else if (utf8 != static_cast<locale_t>(nullptr)) {
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
        }
        text_utf8::append(out, cp);
        i += len;
    }
    return out;
}

std::string_view local_name(const char* name)
{
    // Drops any namespace prefix, so "xkb:layout" is handled as "layout".
    std::string_view n(name);
    const auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// --- the rules reader: a small state machine over start tags, end tags and text

class RulesReader {
public:
    // Every start tag clears the text buffer, so at an end tag text_ holds only the text since the
    // latest start tag, which is the content of a name or description element. A layout start
    // resets the layout fields and the pending variants; a variant start counts only inside a
    // layout.
    void start(std::string_view name)
    {
        text_.clear();
        if (name == "layout") {
            in_layout_ = true;
            layout_name_.clear();
            layout_description_.clear();
            variants_.clear();
        } else if (name == "variant" && in_layout_) {
            in_variant_ = true;
            variant_name_.clear();
            variant_description_.clear();
        }
    }

    void text(std::string_view s)
    {
        // Text outside any layout is ignored.
        if (in_layout_) {
            text_ += s;
        }
    }

    void end(std::string_view name)
    {
        // Whether a variant is open decides which fields a name or description fills, so the
        // layout's configItem and each variant's configItem stay apart.
        if (name == "name" && in_layout_) {
            (in_variant_ ? variant_name_ : layout_name_) = trim(text_);
        } else if (name == "description" && in_layout_) {
            (in_variant_ ? variant_description_ : layout_description_) = trim(text_);
        } else if (name == "variant" && in_variant_) {
            // A variant with an empty name is dropped.
            if (!variant_name_.empty()) {
                variants_.emplace_back(variant_name_, variant_description_);
            }
            in_variant_ = false;
        } else if (name == "layout" && in_layout_) {
            // Entries are added only at the layout's end tag, once its name and all its variants
            // are known: first the layout, then each variant labelled "<layout description> —
            // <variant description>", or the variant name when its description is empty.
            add(layout_name_, std::nullopt, layout_description_);
            for (const auto& [variant, description] : variants_) {
                add(layout_name_, variant, layout_description_ + " — " + (description.empty() ? variant : description));
            }
            in_layout_ = false;
        }
    }

    std::vector<KeyboardLayout> finish() &&
    {
        // First occurrence of an id wins.
        std::vector<KeyboardLayout> unique;
        // The first entry for each id is kept; later entries with that id are dropped, whatever
        // their labels.
        std::set<std::string, std::less<>> seen;
        for (auto& entry : entries_) {
            if (seen.insert(entry.id).second) {
                unique.push_back(std::move(entry));
            }
        }
        // Sort by the lower-cased label; equal keys keep their order (the index breaks ties).
        struct Keyed {
            std::string key;
            std::size_t index;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(unique.size());
        for (std::size_t i = 0; i < unique.size(); ++i) {
            // Sorts on the lower-cased label plus the entry's index, so the order is total and
            // equal keys keep their earlier order.
            keyed.push_back({to_lower(unique[i].label), i});
        }
        std::ranges::sort(
            keyed, [](const Keyed& a, const Keyed& b) { return std::tie(a.key, a.index) < std::tie(b.key, b.index); });
        std::vector<KeyboardLayout> sorted;
        // Counts exact labels, not lower-cased ones, so only byte-equal labels are marked.
        std::map<std::string, int> label_count;
        for (const auto& k : keyed) {
            ++label_count[unique[k.index].label];
            sorted.push_back(std::move(unique[k.index]));
        }
        // Labels shared by several entries name their id.
        for (auto& entry : sorted) {
            // Every entry with a shared label gets " · " and its id: two layouts labelled "Same"
            // become "Same · aa" and "Same · bb".
            if (label_count[entry.label] > 1) {
                entry.label += " · " + entry.id;
            }
        }
        return sorted;
    }

private:
    void add(const std::string& layout, const std::optional<std::string>& variant, std::string_view description)
    {
        // The id is the layout name or "layout:variant"; a candidate that
        // KeyboardInputSource::parse refuses, such as "bad/name" in the tests, adds nothing.
        const std::string candidate = variant ? layout + ":" + *variant : layout;
        auto source = config_sections::hardware::KeyboardInputSource::parse(candidate);
        if (!source) {
            return;
        }
        // Rules files are system data, but their names reach the screen: cleaned as any text from outside is.
        std::string label = trim(cmd_runner::clean_text(description, {.max_bytes = max_label_bytes}));
        // The description is cleaned, capped at max_label_bytes and trimmed; if nothing is left
        // the id becomes the label, so a blank description for "q" gives "q".
        if (label.empty()) {
            label = source->id();
        }
        entries_.push_back({source->id(), std::move(label)});
    }

    bool in_layout_ = false;
    bool in_variant_ = false;
    std::string text_;
    std::string layout_name_;
    std::string layout_description_;
    std::string variant_name_;
    std::string variant_description_;
    std::vector<std::pair<std::string, std::string>> variants_;
    std::vector<KeyboardLayout> entries_;
};

// Feeds the document to the reader in document order without recursion (rules files are trusted only so far).
void walk(const pugi::xml_node& root, RulesReader& reader)
{
    // Walks the tree in pre-order without recursion. An element with children gets its start call
    // and the walk moves down; an element without children gets start and end at once. Only
    // element and character-data nodes reach the reader; other node kinds are passed over.
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            reader.start(local_name(node.name()));
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            reader.end(local_name(node.name()));
        } else if (node.type() == pugi::node_pcdata) {
            reader.text(node.value());
        }
        // Next in document order: the next sibling, or close parents until one has a next sibling.
        while (node && !node.next_sibling()) {
            // Each parent reached on the way up gets its end call; reaching the root stops the
            // walk, and the root itself is never closed.
            node = node.parent();
            if (node == root || !node) {
                return;
            }
            reader.end(local_name(node.name()));
        }
        node = node.next_sibling();
    }
}

std::optional<std::string> read_whole(const std::filesystem::path& path)
{
    // Reads in binary so bytes reach the UTF-8 check unchanged; a stream that cannot open or goes
    // bad gives none.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(text).str();
}

}  // namespace

std::optional<std::vector<KeyboardLayout>> parse_rules(std::string_view xml)
{
    // Invalid UTF-8, such as a stray 0xFF byte, is refused before parsing.
    if (!text_utf8::valid(xml)) {
        return std::nullopt;
    }
    pugi::xml_document document;
    // Default parsing: character references and the predefined entities are resolved; a DOCTYPE is skipped, so
    // no entity of a DTD (internal or external) is ever expanded and nothing is fetched.
    const auto result =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
    if (!result) {
        return std::nullopt;
    }
    RulesReader reader;
    walk(document, reader);
    auto entries = std::move(reader).finish();
    // A document with no usable entry counts as a failure, so load_catalog moves on to the next
    // file.
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries;
}

std::vector<KeyboardLayout> load_catalog(std::span<const std::filesystem::path> rules_files)
{
    // The first file that reads and yields entries wins, and later files are not opened.
    for (const auto& path : rules_files) {
        const auto text = read_whole(path);
        if (!text) {
            continue;
        }
        if (auto entries = parse_rules(*text)) {
            return std::move(*entries);
        }
    }
    return fallback_catalog();
}

const std::vector<KeyboardLayout>& keyboard_layout_catalog()
{
    // A function-local static: the language runs the initialiser once, even when first calls
    // overlap, and every later call returns the same vector.
    static const std::vector<KeyboardLayout> catalog = [] {
        const std::vector<std::filesystem::path> files(system_rules_files.begin(), system_rules_files.end());
        return load_catalog(files);
    }();
    return catalog;
}

const std::vector<KeyboardLayout>& fallback_catalog()
{
    // Kept in this order rather than sorted by label, and returned as it stands.
    static const std::vector<KeyboardLayout> fallback = {
        {"us", "English (US)"},
        {"gb", "English (UK)"},
        {"us:colemak", "English (US) — Colemak"},
        {"us:dvorak", "English (US) — Dvorak"},
        {"de", "German"},
        {"fr", "French"},
        {"nl", "Dutch"},
        {"es", "Spanish"},
        {"it", "Italian"},
        {"pt", "Portuguese"},
        {"br", "Portuguese (Brazil)"},
        {"pl", "Polish"},
        {"ru", "Russian"},
        {"se", "Swedish"},
        {"no", "Norwegian"},
        {"dk", "Danish"},
    };
    return fallback;
}

const KeyboardLayout* find_by_id(std::span<const KeyboardLayout> catalog, std::string_view id)
{
    // A linear search that returns the first match; the pointer refers into the span's storage and
    // is null when nothing matches.
    const auto it = std::ranges::find(catalog, id, &KeyboardLayout::id);
    return it == catalog.end() ? nullptr : &*it;
}

const KeyboardLayout* find_by_label(std::span<const KeyboardLayout> catalog, std::string_view label)
{
    const auto it = std::ranges::find(catalog, label, &KeyboardLayout::label);
    return it == catalog.end() ? nullptr : &*it;
}

}  // namespace settings::keyboard_layouts
