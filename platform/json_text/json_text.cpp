/*
 * Prints and parses JSON text in the stored-file layout. compact and pretty walk a value
 * recursively through print, which hands each scalar to append_scalar, strings to append_string
 * and doubles to append_f64, the same routine format_f64 exposes. parse feeds nlohmann either the
 * plain text or, when the stop token can be triggered, a WatchedText range that cuts the input
 * short once a stop is requested. The parsed value is then measured by deeper_than, and errors
 * come back as strings with nlohmann's bracketed prefix removed by without_exception_prefix.
 */
#include "json_text/json_text.hpp"

#include "text_utf8/text_utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace json_text {
namespace {

void append_string(std::string& out, std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Characters written as they are go in runs, not one by one: a value may be megabytes long.
    const auto as_is = [](char byte) {
        const auto c = static_cast<unsigned char>(byte);
        // Printable ASCII other than quote and backslash is copied as is; DEL (0x7f) counts as
        // printable here and stays raw.
        return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const auto run_end = std::find_if_not(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), as_is);
        const auto run = static_cast<std::size_t>(run_end - s.begin()) - i;
        out.append(s.substr(i, run));
        i += run;
        if (i == s.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // A non-ASCII byte is copied with the whole UTF-8 sequence it starts; a length of 0
            // means it starts none, and only that one byte is replaced, so "\xff\xc3" followed by
            // a space gives two U+FFFD.
            const std::size_t len = text_utf8::decode(s, i).length;
            if (len == 0) {
                out += text_utf8::replacement;  // for a byte that does not start valid UTF-8
                ++i;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:  // the other control characters
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
        ++i;
    }
    out += '"';
}

void append_f64(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits, then laid out like the stored files have always been written.
    std::array<char, 40> buf{};
    // Without a precision, to_chars in scientific form gives the shortest digits that read back to
    // the same double, e.g. 12.34 gives "1.234e+01"; the sign is set aside and written again
    // below.
    const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));
    const bool negative = sci.front() == '-';
    if (negative) {
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exp10 = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars does not accept a leading '+', so it is dropped first.
    if (!exp_text.empty() && exp_text.front() == '+') {
        exp_text.remove_prefix(1);
    }
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;       // the decimal point stands after kk digits
    const int k = kk - length;      // value = digits * 10^k
    if (negative) {
        out += '-';
    }
    // Worked through: 1e15 has kk 16 and k 15, giving "1", fifteen zeros and ".0"; 12.34 has
    // digits "1234", kk 2, k -2, and takes the next branch as "12.34"; 1e16 has kk 17 and falls to
    // the exponent form "1e16", written without '+'.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

void append_scalar(std::string& out, const Json& v)
{
    switch (v.type()) {
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: append_f64(out, v.get<double>()); break;
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    // Null and any other type that is not a container print as null.
    default: out += "null"; break;
    }
}

void indent(std::string& out, int level)
{
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void print(std::string& out, const Json& v, bool pretty_form, int level)
{
    if (v.is_object()) {
        // Empty containers print as {} or [] with no line break even in pretty form.
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : v.items()) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (pretty_form) {
                // In pretty form each member starts on its own line one level deeper and the
                // closing brace returns to the container's level; nothing follows the outermost
                // brace, so no final newline.
                indent(out, level + 1);
            }
            append_string(out, key);
            out += pretty_form ? ": " : ":";
            print(out, member, pretty_form, level + 1);
        }
        if (pretty_form) {
            indent(out, level);
        }
        out += '}';
    } else if (v.is_array()) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& element : v) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (pretty_form) {
                indent(out, level + 1);
            }
            print(out, element, pretty_form, level + 1);
        }
        if (pretty_form) {
            indent(out, level);
        }
        out += ']';
    } else {
        append_scalar(out, v);
    }
}

// The text as the parser reads it, one byte after the other. Every 64 KiB it looks at the stop token; once that is
// triggered the text ends there for the parser, which then fails (or, for a bare number, reads part of it: parse()
// answers stopped_error either way).
class WatchedText {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    WatchedText() = default;
    // The stop token is held by pointer, so it must outlive the parse; parse's own token parameter
    // does.
    WatchedText(const char* at, const char* end, const std::stop_token& stop) : at_(at), end_(end), stop_(&stop) {}

    reference operator*() const { return *at_; }
    WatchedText& operator++()
    {
        ++at_;
        // The token is checked once per 64 KiB advanced, not per byte; once a stop is seen the
        // position jumps to end_, which equals the end iterator, so the parser's input ends there,
        // and a text under 64 KiB is never checked here.
        if ((++read_ % kCheckEvery) == 0 && stop_->stop_requested()) {
            at_ = end_;
        }
        return *this;
    }
    WatchedText operator++(int)
    {
        WatchedText before = *this;
        ++*this;
        return before;
    }
    // Only positions are compared, so the jumped iterator meets the end iterator built from the
    // same end pointer.
    friend bool operator==(const WatchedText& a, const WatchedText& b) { return a.at_ == b.at_; }

private:
    static constexpr std::size_t kCheckEvery = 64 * 1024;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    const std::stop_token* stop_ = nullptr;
    std::size_t read_ = 0;
};

bool deeper_than(const Json& root, std::size_t limit)
{
    // An explicit stack instead of recursion. A container at depth d is level d + 1: in 128 nested
    // arrays the innermost is at depth 127, level 128, and passes; a 129th is level 129 and fails.
    std::vector<std::pair<const Json*, std::size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) {
            continue;
        }
        if (depth + 1 > limit) {
            return true;
        }
        for (const auto& child : *v) {
            stack.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

}  // namespace

std::string pretty(const Json& value)
{
    std::string out;
    print(out, value, true, 0);
    return out;
}

std::string compact(const Json& value)
{
    std::string out;
    print(out, value, false, 0);
    return out;
}

std::string format_f64(double value)
{
    std::string out;
    append_f64(out, value);
    return out;
}

std::expected<Json, std::string> parse(std::string_view text, const std::stop_token& stop)
{
    Json value;
    try {
        // When no stop can ever be requested, the plain range is parsed and no watching is done.
        if (stop.stop_possible()) {
            const char* end = text.data() + text.size();
            // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): the text's end goes with it, no terminator
            value = Json::parse(WatchedText(text.data(), end, stop), WatchedText(end, end, stop));
        } else {
            value = Json::parse(text.begin(), text.end());
        }
    } catch (const Json::exception& e) {
        // A parse cut short usually throws; once a stop was requested the error is stopped_error,
        // whatever nlohmann reported.
        if (stop.stop_requested()) {
            return std::unexpected(std::string(stopped_error));
        }
        return std::unexpected(without_exception_prefix(e.what()));
    }
    // Checked again after success: a bare number cut at the stop parses as a shorter number
    // without throwing, and a stop before a short text was ever checked shows up only here.
    if (stop.stop_requested()) {
        return std::unexpected(std::string(stopped_error));
    }
    // The depth limit is applied to the whole parsed value, so this error names no position.
    if (deeper_than(value, max_depth)) {
        return std::unexpected(std::string("nesting deeper than 128 levels"));
    }
    return value;
}

std::string without_exception_prefix(std::string_view what)
{
    // "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
    if (what.starts_with("[json.exception.")) {
        // Only a prefix that both starts with "[json.exception." and closes with "] " is removed;
        // any other text comes back unchanged.
        if (const auto end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
    }
    return std::string(what);
}

}  // namespace json_text
