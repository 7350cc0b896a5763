/*
 * Builds the IMAP LOGIN line and reads the server's greeting and tagged replies as plain text. A
 * login and secret must first pass is_quotable; quoted_size then gives each argument's exact
 * quoted length, so the SecureBuffer is sized once before append_quoted writes it. Status words
 * are compared with ASCII-only case folding, so "ok" and "OK" read the same.
 */
#include "account_probe/imap_text.hpp"

#include "text_utf8/text_utf8.hpp"

namespace settings::account_probe::imap {

namespace {

// Only A–Z are folded, so bytes of multibyte UTF-8 compare exactly; strings of different length
// never match.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The atom after `prefix` up to the next space or the end ("OK" in "* OK [ALERT] x"), when the line starts with it.
std::optional<std::string_view> status_after(std::string_view line, std::string_view prefix)
{
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    line.remove_prefix(prefix.size());
    // Without a space, find gives npos and substr keeps the rest of the line, so "* ok" yields
    // "ok".
    return line.substr(0, line.find(' '));
}

bool is_quotable(std::string_view text)
{
    // The length 3 is spelled out because a string_view built from the literal alone would end at
    // its NUL and never search for it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::size_t quoted_size(std::string_view text)
{
    // Two bytes for the surrounding quotes, plus two for each backslash or quote: `a "b"` has 5
    // bytes, 2 of them quotes, so 2 + 3 + 4 = 9.
    std::size_t size = 2;
    for (const char c : text) {
        size += (c == '\\' || c == '"') ? 2 : 1;
    }
    return size;
}

void append_quoted(vorn_net::SecureBuffer& out, std::string_view text)
{
    out.append('"');
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out.append('\\');
        }
        out.append(c);
    }
    out.append('"');
}

}  // namespace

bool has_control_characters(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        // Invalid UTF-8 is decoded with replacement rather than rejected; C0 controls (tab
        // included), DEL and the C1 range all count, so "pass\tword" is refused.
        const auto [code_point, length] = text_utf8::decode(text, i, text_utf8::Invalid::replace);
        if (code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F)) {
            return true;
        }
        i += length;
    }
    return false;
}

std::optional<vorn_net::SecureBuffer> login_command(std::string_view tag, std::string_view login,
                                                    std::string_view secret)
{
    if (!is_quotable(login) || !is_quotable(secret)) {
        return std::nullopt;
    }
    constexpr std::string_view verb = " LOGIN ";
    // For tag "a1", login "ada" and secret "pw": 2 + 7 + 5 + 1 + 4 + 2 = 21, the exact length of
    // the finished line with its CRLF.
    auto command = vorn_net::SecureBuffer::with_capacity(tag.size() + verb.size() + quoted_size(login) + 1 +
                                                         quoted_size(secret) + 2);
    command.append(tag).append(verb);
    append_quoted(command, login);
    command.append(' ');
    append_quoted(command, secret);
    command.append("\r\n");
    return command;
}

bool is_ok_greeting(std::string_view line)
{
    const auto status = status_after(line, "* ");
    return status && equals_ignoring_case(*status, "OK");
}

Reply classify_reply(std::string_view line, std::string_view tag)
{
    if (line.starts_with("* ")) {
        return Reply::Untagged;
    }
    // The size test comes first so that line[tag.size()] is in range; requiring a space there
    // rejects "a12 OK" for tag "a1", and "a1" alone.
    if (line.size() <= tag.size() || line[tag.size()] != ' ' || !line.starts_with(tag)) {
        return Reply::Invalid;
    }
    std::string_view status = line.substr(tag.size() + 1);
    // The status ends at the next space or at the line's end; any word other than OK, NO or BAD,
    // such as PREAUTH, gives Invalid.
    status = status.substr(0, status.find(' '));
    if (equals_ignoring_case(status, "OK")) {
        return Reply::Ok;
    }
    if (equals_ignoring_case(status, "NO")) {
        return Reply::No;
    }
    if (equals_ignoring_case(status, "BAD")) {
        return Reply::Bad;
    }
    return Reply::Invalid;
}

}  // namespace settings::account_probe::imap
