#pragma once
// The members of an object text, found by the structure of JSON alone (quotes, escapes and brackets): what the values
// hold is left to the reader. Shared by ObjectText, which reads what it finds, and ObjectPatch, which leaves unread
// whatever it does not change.
//
// A text edited by hand, or damaged, costs only what cannot be taken for a member: a UTF-8 byte-order mark before the
// object is passed over; a comment ("// note" to the end of its line, or "/* ... */"), a stray character, a missing or
// doubled comma and a stray closing brace between members are skipped (the text skipped is "stray"), and the members
// after them are found as if it were not there. Where the structure itself ends (a file cut short), the members before
// the cut are kept.

#include "json_text/json_text.hpp"
#include "json_text/object_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_text::object_split {

// Finds where values end by the structure of JSON alone.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    [[nodiscard]] std::size_t position() const { return pos_; }
    void move_to(std::size_t position) { pos_ = std::min(position, text_.size()); }
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek(std::size_t ahead = 0) const
    {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    void skip_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    // A comment at the position ("// ..." to the end of its line, "/* ... */" or to the end of the text): passed over.
    bool comment()
    {
        if (peek() != '/' || (peek(1) != '/' && peek(1) != '*')) {
            return false;
        }
        if (peek(1) == '/') {
            const std::size_t end = text_.find('\n', pos_);
            pos_ = end == std::string_view::npos ? text_.size() : end;
        } else {
            const std::size_t end = text_.find("*/", pos_ + 2);
            pos_ = end == std::string_view::npos ? text_.size() : end + 2;
        }
        return true;
    }

    bool take(char c)
    {
        if (at_end() || peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }

    // A string token, from its opening quote past its closing one.
    bool string()
    {
        if (!take('"')) {
            return false;
        }
        const char* at = text_.data() + pos_;
        const bool closed = pass_string(at, text_.data() + text_.size());
        pos_ = closed ? static_cast<std::size_t>(at - text_.data()) : text_.size();
        return closed;
    }

    // One value: a string, a bracketed value (any depth, without recursion) or a bare token. On failure the position
    // is where the value broke (the end of the text when it ran out).
    bool value()
    {
        const char first = peek();
        bare_ = first != '"' && first != '{' && first != '[';
        if (first == '"') {
            return string();
        }
        if (first == '{' || first == '[') {
            // The text of a large file is mostly in values like these (100,000 notification rules): only quotes and
            // brackets matter here, and the bytes between them are passed over a run at a time.
            const char* const begin = text_.data();
            const char* const end = begin + text_.size();
            const char* at = begin + pos_;
            std::string closers;
            while (at < end) {
                while (at < end && !structural(*at)) {
                    ++at;
                }
                if (at == end) {
                    break;
                }
                const char c = *at++;
                if (c == '"') {
                    if (!pass_string(at, end)) {
                        break;
                    }
                } else if (c == '{') {
                    closers += '}';
                } else if (c == '[') {
                    closers += ']';
                } else {
                    pos_ = static_cast<std::size_t>(at - begin);
                    if (closers.empty() || closers.back() != c) {
                        return false;
                    }
                    closers.pop_back();
                    if (closers.empty()) {
                        return true;
                    }
                }
            }
            pos_ = text_.size();
            return false;
        }
        const std::size_t start = pos_;
        while (!at_end() && !ends_bare(peek())) {
            ++pos_;
        }
        return pos_ > start;
    }

    // Whether the last value() was a bare token (a number, true, false, null), whose end only the next character
    // shows: one that runs to the end of the text may have been cut.
    [[nodiscard]] bool bare() const { return bare_; }

    [[nodiscard]] static bool ends_bare(char c)
    {
        return c == ',' || c == '}' || c == ']' || c == '{' || c == '[' || c == '"' || c == ':' || c == ' ' ||
               c == '\t' || c == '\n' || c == '\r';
    }

private:
    // What a byte is to the scan: 1 a quote or a bracket (structural), 2 a quote or a backslash (ends a run in a
    // string).
    static constexpr std::array<unsigned char, 256> byte_kinds = [] {
        std::array<unsigned char, 256> kinds{};
        for (const unsigned char c : {'{', '}', '[', ']'}) {
            kinds[c] = 1;
        }
        kinds['"'] = 1 | 2;
        kinds['\\'] = 2;
        return kinds;
    }();

    [[nodiscard]] static bool structural(char c) { return (byte_kinds[static_cast<unsigned char>(c)] & 1) != 0; }

    // Passes `at` over the rest of a string whose opening quote is behind it, past its closing quote; false when the
    // text ends first.
    static bool pass_string(const char*& at, const char* end)
    {
        while (at < end) {
            const char c = *at++;
            if ((byte_kinds[static_cast<unsigned char>(c)] & 2) == 0) {
                continue;
            }
            if (c == '"') {
                return true;
            }
            ++at;  // the character a backslash escapes
        }
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    bool bare_ = false;
};

// The members of an object text. Where its structure ends early (a cut file), the members before the break are kept:
// `rest` is the text from the break on (from the start of the member it cut), and `cut` the member the break ran
// into when its name was complete (its value as far as it goes). `stray` holds, in text order, what was skipped
// between members.
struct Split {
    std::vector<MemberText> spans;
    std::optional<std::string_view> rest;
    std::optional<MemberText> cut;
    std::vector<std::string_view> stray;

    // Whether the text was one whole object with nothing skipped.
    [[nodiscard]] bool clean() const { return !rest && !cut && stray.empty(); }
};

inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

namespace detail {

// Passes over white space and comments, noting the comments as stray.
inline void skip_layout(Scanner& scan, std::string_view text, Split& split)
{
    for (;;) {
        scan.skip_space();
        const std::size_t start = scan.position();
        if (!scan.comment()) {
            return;
        }
        split.stray.push_back(text.substr(start, scan.position() - start));
    }
}

// Passes over what stands where a member should, a character at a time: up to the next quote (a member's name) or
// closing brace, past commas and comments. Notes the text from `from` on as stray when it is not blank.
inline void skip_stray(Scanner& scan, std::string_view text, Split& split, std::size_t from)
{
    while (!scan.at_end() && scan.peek() != '"' && scan.peek() != '}') {
        if (!scan.comment()) {
            scan.move_to(scan.position() + 1);
        }
    }
    const std::string_view skipped = text.substr(from, scan.position() - from);
    if (skipped.find_first_not_of(" \t\r\n,") != std::string_view::npos) {
        split.stray.push_back(skipped);
    }
}

}  // namespace detail

inline std::expected<Split, std::string> split_members(std::string_view text)
{
    Scanner scan(text);
    Split split;
    const auto broken = [&](std::size_t from) -> Split& {
        split.rest = text.substr(std::min(from, text.size()));
        return split;
    };
    if (text.starts_with(byte_order_mark)) {
        scan.move_to(byte_order_mark.size());
    }
    detail::skip_layout(scan, text, split);
    if (scan.at_end()) {
        return split;
    }
    if (!scan.take('{')) {
        return std::unexpected(fmt::format("not a JSON object at byte {}", scan.position()));
    }
    for (;;) {
        detail::skip_layout(scan, text, split);
        if (scan.at_end()) {
            return broken(scan.position());
        }
        if (scan.take('}')) {
            // A closing brace with more members after it is a stray one.
            const std::size_t brace = scan.position() - 1;
            detail::skip_layout(scan, text, split);
            if (scan.at_end()) {
                return split;
            }
            if (scan.peek() == ',') {
                detail::skip_stray(scan, text, split, brace);
                continue;
            }
            split.stray.push_back(text.substr(brace + 1));  // text after the object
            return split;
        }
        if (scan.peek() != '"') {
            detail::skip_stray(scan, text, split, scan.position());
            continue;
        }
        const std::size_t key_start = scan.position();
        if (!scan.string()) {
            return broken(key_start);
        }
        const std::string_view key = text.substr(key_start, scan.position() - key_start);
        detail::skip_layout(scan, text, split);
        if (!scan.take(':')) {
            // Stray characters between a name and its colon are passed over, and so is a missing colon before a
            // value that ends where a member ends; a name with no such value is no member.
            const std::size_t after_key = scan.position();
            while (!scan.at_end() && std::string_view(":\"{}[],").find(scan.peek()) == std::string_view::npos) {
                scan.move_to(scan.position() + 1);
            }
            if (scan.at_end()) {
                return broken(key_start);
            }
            const std::size_t colon = scan.position();
            if (scan.take(':') || scan.peek() == '{' || scan.peek() == '[') {
                if (colon > after_key) {
                    split.stray.push_back(text.substr(after_key, colon - after_key));
                }
            } else {
                scan.move_to(after_key);
                bool plain_value = scan.value() && !scan.at_end();
                if (plain_value) {
                    scan.skip_space();
                    plain_value = scan.peek() == ',' || scan.peek() == '}';
                }
                scan.move_to(after_key);
                if (!plain_value) {
                    detail::skip_stray(scan, text, split, key_start);
                    continue;
                }
            }
        }
        detail::skip_layout(scan, text, split);
        const std::size_t value_start = scan.position();
        const bool value_complete = scan.value() && !(scan.bare() && scan.at_end());
        if (!value_complete) {
            if (scan.at_end()) {
                split.cut = MemberText{key, text.substr(value_start)};
                return broken(key_start);
            }
            // A value that breaks before the end (a bracket that does not match, no value at all) is no member: the
            // text from its name to where it broke, and on to the next member, is passed over.
            detail::skip_stray(scan, text, split, key_start);
            continue;
        }
        split.spans.push_back(MemberText{key, text.substr(value_start, scan.position() - value_start)});
        detail::skip_layout(scan, text, split);
        if (scan.take(',') || scan.peek() == '}' || scan.peek() == '"' || scan.at_end()) {
            continue;  // a missing comma costs nothing
        }
        detail::skip_stray(scan, text, split, scan.position());
    }
}

// The pretty text of a value that stands `depth` levels down (the members of the top-level object stand one down).
inline std::string indented(const Json& value, std::size_t depth)
{
    const std::string text = pretty(value);
    const std::string indent(2 * depth, ' ');
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // Line by line, not character by character: a value may be megabytes long. Strings never hold a raw line break,
    // so every one starts a line.
    std::string_view rest = text;
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        out.append(rest.substr(0, end + 1));
        out += indent;
        rest.remove_prefix(end + 1);
    }
    out.append(rest);
    return out;
}

}  // namespace json_text::object_split
