/*
 * Runs the machine's tools through a cmd_runner::Runner and picks apart their text output.
 * run_tool builds the command with LC_ALL=C, wipes any standard input when it returns, and turns a
 * failed exit into a one-line error without nmcli's "Hint:" lines or a leading "Error: ".
 * glib_error_message peels a GLib quark prefix and then a GDBus remote error name off such a
 * message. The remaining helpers share split_lines and trim to read line-based, key=value, terse
 * colon-separated, flag and integer output.
 */
#include "system_ops/tool.hpp"

#include "sysfs/sysfs.hpp"

#include <algorithm>
#include <sodium.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace system_ops::detail {

namespace {

// Wipes the secret a command carried, whatever way the run ends.
class InputWipe {
public:
    // Holds a reference, so it must not outlive the optional; run_tool declares it right after
    // `command`, so it is destroyed before `command` is.
    explicit InputWipe(std::optional<std::string>& input) : input_(input) {}
    ~InputWipe()
    {
        if (input_ && !input_->empty()) {
            // sodium_memzero is used because a plain write to memory about to be freed may be
            // optimised away.
            sodium_memzero(input_->data(), input_->size());
        }
    }
    InputWipe(const InputWipe&) = delete;
    InputWipe& operator=(const InputWipe&) = delete;

private:
    std::optional<std::string>& input_;
};

// Whether `c` may be part of an error domain's name as GLib writes it ("g-io-error-quark").
bool domain_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Whether `c` may be part of a D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown").
bool error_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Whether a word that starts at `at` starts the text or follows a blank.
bool starts_word(std::string_view text, std::size_t at) { return at == 0 || text[at - 1] == ' '; }

// Where the message after the first "<domain>-quark: " begins; none without one.
std::optional<std::size_t> after_quark(std::string_view text)
{
    constexpr std::string_view suffix = "-quark: ";
    // Each occurrence is tried in turn. For "Error: g-io-error-quark: Could not connect (1)", the
    // walk back covers "g-io-error", which follows a blank, so the result points at "Could".
    // "Foo-quark: " is refused: the walk stops at the capital F, so the domain neither starts the
    // text nor follows a blank.
    for (auto at = text.find(suffix); at != std::string_view::npos; at = text.find(suffix, at + 1)) {
        std::size_t begin = at;
        while (begin > 0 && domain_char(text[begin - 1])) {
            --begin;
        }
        // `begin < at` refuses an empty domain, as in " -quark: ".
        if (begin < at && starts_word(text, begin)) {
            return at + suffix.size();
        }
    }
    return std::nullopt;
}

// `message` without a trailing " (<code>)", the error's number ("(1)", "(-3)").
std::string_view without_code(std::string_view message)
{
    if (!message.ends_with(')')) {
        return message;
    }
    const auto open = message.rfind(" (");
    if (open == std::string_view::npos) {
        return message;
    }
    // The code sits between " (" and the final ')'. For "Could not connect (1)", open is 17 and
    // code is "1".
    std::string_view code = message.substr(open + 2, message.size() - open - 3);
    if (code.starts_with('-')) {
        code.remove_prefix(1);
    }
    // A parenthesis that is not a plain signed number, such as "(busy)", stays part of the
    // message.
    if (code.empty() || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) {
        return message;
    }
    return message.substr(0, open);
}

// Where the message after the first "GDBus.Error:<error name>: " begins; none without one.
std::optional<std::size_t> after_remote_error(std::string_view text)
{
    constexpr std::string_view marker = "GDBus.Error:";
    for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
        const std::size_t name = at + marker.size();
        std::size_t end = name;
        while (end < text.size() && error_name_char(text[end])) {
            ++end;
        }
        // The marker must start a word, the name must be non-empty, and ": " must follow it
        // directly, or the next occurrence is tried.
        if (starts_word(text, at) && end > name && text.substr(end).starts_with(": ")) {
            return end + 2;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string glib_error_message(std::string_view error)
{
    // The quark is taken first and the remote error is then looked for in what is left. So
    // "g-io-error-quark: GDBus.Error:a.B: gone (1)" becomes "GDBus.Error:a.B: gone" and then
    // "gone".
    std::string_view message = trim(error);
    if (const auto quark = after_quark(message)) {
        message = without_code(message.substr(*quark));
    }
    if (const auto remote = after_remote_error(message)) {
        message = message.substr(*remote);
    }
    message = trim(message);
    // If nothing is left, the untrimmed input comes back. For example, "q-quark:  (1)" leaves "
    // (1)", and without_code reduces that to "".
    return std::string(message.empty() ? error : message);
}

Result<std::string> run_tool(cmd_runner::Runner& runner, ToolCall call)
{
    cmd_runner::Command command{.program = call.program,
                                .args = std::move(call.args),
                                .env = {{"LC_ALL", "C"}},
                                .input = std::move(call.input),
                                .time_limit = call.time_limit,
                                .output_limit = call.output_limit};
    // Declared before the run, so the input is wiped on every return path, including a runner
    // error.
    const InputWipe wipe(command.input);
    auto out = runner.run(command);
    if (!out) {
        // The runner itself failed (for example, not found or timed out), so its own sentence is
        // the error.
        return std::unexpected(out.error().message);
    }
    if (!out->status.success()) {
        // nmcli follows its error with lines such as "Hint: use 'journalctl -xe ...'" that mean nothing to users.
        std::string err;
        // Hint lines are dropped before failure_text sees stderr, so they never reach the error
        // text.
        for (const auto line : split_lines(out->stderr_bytes)) {
            if (!trim(line).starts_with("Hint:")) {
                err.append(line).push_back('\n');
            }
        }
        out->stderr_bytes = std::move(err);
        std::string text = cmd_runner::failure_text(*out, call.program);
        constexpr std::string_view prefix = "Error: ";
        // The size check keeps an error that is only "Error: " from turning empty.
        if (text.starts_with(prefix) && text.size() > prefix.size()) {
            text.erase(0, prefix.size());
        }
        return std::unexpected(std::move(text));
    }
    return std::move(out->stdout_bytes);
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // "a\r\nb\n" gives {"a","b"}: the loop stops when the text is used up after the last line
    // feed, so no final empty line is added. "a\n\nb" gives {"a","","b"}.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        // Text made only of blanks gives an empty view.
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> parse_int(std::string_view text)
{
    // from_chars takes a leading '-' but not '+', so '+' is dropped here by hand. "+-5" is refused
    // so that it is not read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): from_chars reads up to `end`, no NUL needed
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Refused: "" and a lone "+" (empty text), " 7" and "7x" (ptr stops short), and out-of-range
    // values (ec is set).
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> sysfs_number(const std::filesystem::path& file)
{
    const auto text = sysfs::attribute(file);
    return text ? parse_int(*text) : std::nullopt;
}

std::vector<std::string> split_terse(std::string_view line)
{
    // Starts with one empty field, so "" gives {""} and "a:" gives {"a",""}. "a\:b:c" gives
    // {"a:b","c"}, and a lone trailing backslash is kept as it is.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::map<std::string, std::string, std::less<>> parse_key_values(std::string_view text)
{
    std::map<std::string, std::string, std::less<>> values;
    for (const auto line : split_lines(text)) {
        const auto eq = line.find('=');
        // A line starting with "=" has no key and is skipped.
        if (eq == std::string_view::npos || eq == 0) {
            continue;
        }
        // Only the key is trimmed; the value keeps its blanks. insert_or_assign lets a repeated
        // key take its last value.
        values.insert_or_assign(std::string(trim(line.substr(0, eq))), std::string(line.substr(eq + 1)));
    }
    return values;
}

std::optional<bool> parse_flag(std::string_view text)
{
    text = trim(text);
    // The comparison is exact after trimming, so "Yes" or "ON" gives none.
    for (const auto yes : {"yes", "true", "1", "enabled", "on"}) {
        if (text == yes) {
            return true;
        }
    }
    for (const auto no : {"no", "false", "0", "disabled", "off"}) {
        if (text == no) {
            return false;
        }
    }
    return std::nullopt;
}

bool has_control_character(std::string_view text)
{
    return std::ranges::any_of(text, [](char c) {
        // The cast keeps bytes of 0x80 and above, such as UTF-8 sequences, from reading as
        // negative and counting as control characters.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

}  // namespace system_ops::detail
