/*
 * Finds character and word boundaries in UTF-8 text measured in byte offsets, and cleans text into
 * a single line. Each move steps over continuation bytes (10xxxxxx), so a returned offset lands on
 * a lead byte or at the end. The word helpers first snap their input down to a boundary with
 * floor_boundary and then walk character by character with next_char and prev_char. A word byte is
 * an ASCII letter, a digit, an underscore or any byte from 0x80 up, so every non-ASCII character
 * is treated as part of a word.
 */
#include "vorn_ui/utf8.hpp"

#include "text_utf8/text_utf8.hpp"

namespace vorn_ui::utf8 {

namespace {

// Masks the top two bits; for example 0xA9 & 0xC0 = 0x80, so 0xA9 is a continuation byte, while
// 0xC3 gives 0xC0 and is a lead byte.
bool is_continuation(unsigned char c) { return (c & 0xC0U) == 0x80U; }

bool is_word_byte(unsigned char c)
{
    return c >= 0x80U || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

std::size_t next_char(std::string_view text, std::size_t index)
{
    if (index >= text.size()) {
        return text.size();
    }
    // Steps past the lead byte and then every continuation byte after it; "é" (C3 A9) at offset 0
    // gives 2. The bytes are not checked, so a stray continuation byte after an ASCII character is
    // absorbed into that character.
    ++index;
    while (index < text.size() && is_continuation(static_cast<unsigned char>(text[index]))) {
        ++index;
    }
    return index;
}

std::size_t prev_char(std::string_view text, std::size_t index)
{
    index = std::min(index, text.size());
    if (index == 0) {
        return 0;
    }
    --index;
    while (index > 0 && is_continuation(static_cast<unsigned char>(text[index]))) {
        --index;
    }
    return index;
}

std::size_t floor_boundary(std::string_view text, std::size_t index)
{
    index = std::min(index, text.size());
    // An offset equal to the size is already a boundary and is never read, which keeps text[index]
    // in range.
    while (index > 0 && index < text.size() && is_continuation(static_cast<unsigned char>(text[index]))) {
        --index;
    }
    return index;
}

std::size_t char_count(std::string_view text)
{
    std::size_t count = 0;
    // Counts every byte that is not a continuation byte, so a malformed sequence still adds one
    // for each such byte.
    for (const char c : text) {
        if (!is_continuation(static_cast<unsigned char>(c))) {
            ++count;
        }
    }
    return count;
}

std::size_t offset_of_char(std::string_view text, std::size_t chars)
{
    std::size_t index = 0;
    // Asking for more characters than the text holds gives text.size().
    while (chars > 0 && index < text.size()) {
        index = next_char(text, index);
        --chars;
    }
    return index;
}

std::size_t next_word_end(std::string_view text, std::size_t index)
{
    index = floor_boundary(text, index);
    // Skips the gap first and then the word, so the result is the end of the next word: "ab  cd"
    // from offset 2 gives 6.
    while (index < text.size() && !is_word_byte(static_cast<unsigned char>(text[index]))) {
        index = next_char(text, index);
    }
    while (index < text.size() && is_word_byte(static_cast<unsigned char>(text[index]))) {
        index = next_char(text, index);
    }
    return index;
}

std::size_t prev_word_start(std::string_view text, std::size_t index)
{
    index = floor_boundary(text, index);
    while (index > 0 && !is_word_byte(static_cast<unsigned char>(text[prev_char(text, index)]))) {
        index = prev_char(text, index);
    }
    while (index > 0 && is_word_byte(static_cast<unsigned char>(text[prev_char(text, index)]))) {
        index = prev_char(text, index);
    }
    return index;
}

std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t index)
{
    index = floor_boundary(text, index);
    // At the end of the text `word` is false, so the run of non-word characters just before the
    // end is collected. In "ab cd", offset 2 (the space) gives {2, 3}.
    const bool word = index < text.size() && is_word_byte(static_cast<unsigned char>(text[index]));
    std::size_t first = index;
    std::size_t last = index;
    const auto same = [&](std::size_t at) { return is_word_byte(static_cast<unsigned char>(text[at])) == word; };
    while (first > 0 && same(prev_char(text, first))) {
        first = prev_char(text, first);
    }
    while (last < text.size() && same(last)) {
        last = next_char(text, last);
    }
    return {first, last};
}

std::string clean_line(std::string_view text)
{
    // Room for the longest result (every byte a three-byte replacement), so that the text, which may be a typed
    // secret, is never left behind in a block given up while the result grows: the caller wipes the one it gets.
    std::string out;
    out.reserve(text.size() * text_utf8::replacement.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = text_utf8::decode(text, i).length;
        // A zero length marks an undecodable byte. It becomes one replacement, and the loop moves
        // on by a single byte.
        if (length == 0) {
            out += text_utf8::replacement;
            ++i;
            continue;
        }
        if (length == 1) {
            // Tab, CR and LF each become one space. DEL and the other C0 controls are dropped.
            if (c == '\n' || c == '\r' || c == '\t') {
                // "\r\n" is one line break
                if (!(c == '\n' && i > 0 && text[i - 1] == '\r')) {
                    out += ' ';
                }
            } else if (c >= 0x20U && c != 0x7FU) {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // C1 controls (U+0080..U+009F) are dropped too
        if (length == 2 && c == 0xC2U && static_cast<unsigned char>(text[i + 1]) < 0xA0U) {
            i += 2;
            continue;
        }
        // Valid multibyte sequences are copied unchanged.
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string_view take_chars(std::string_view text, std::size_t chars)
{
    // The cut falls on a character boundary, so no sequence is split.
    return text.substr(0, offset_of_char(text, chars));
}

}  // namespace vorn_ui::utf8
