/*
 * Checks the text-cleaning functions against fixed tables of input bytes and expected results.
 * decode_lossy turns bytes into valid UTF-8. clean_text strips escape sequences and control and
 * formatting characters and can limit the result by characters or bytes. error_line and
 * failure_text reduce an error to one line for display. Most tables are also fed their own
 * results, to show that cleaning a second time changes nothing.
 */
#include "cmd_runner/cmd_runner.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace cmd_runner {
namespace {

// The three-byte UTF-8 form of U+FFFD, the character that stands in for bytes that cannot be
// decoded.
const std::string fffd = "\xEF\xBF\xBD";

// A sequence that starts validly and is cut short becomes one U+FFFD. A byte that can neither
// start nor continue any sequence becomes one U+FFFD of its own. So the count of replacements
// follows the structure of the input, not its length.
TEST(DecodeLossy, InvalidSequencesBecomeOneReplacementPerMaximalSubpart)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},  // valid, left for clean_text
        {"\x80", fffd},                                  // lone continuation byte
        {"a\xE2\x82z", "a" + fffd + "z"},                // truncated three-byte sequence: one replacement
        {"\xF0\x9F\x98", fffd},                          // truncated at the end
        {"\xC0\xAF", fffd + fffd},                       // overlong form: neither byte can start a sequence
        {"\xED\xA0\x80", fffd + fffd + fffd},            // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xFF\xFE", fffd + fffd},
        {fffd, fffd},  // a real U+FFFD stays itself
    };
    for (const Case& c : cases) {
        // Traces the expected text, so that a failing case can be told apart from the others.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_lossy(c.bytes), c.text);
    }
}

TEST(CleanText, ControlCharactersAndEscapeSequencesAreRemoved)
{
    // An options value of {} is the default: line breaks and tabs become spaces, nothing is
    // trimmed and nothing is limited, as the "as spaces" cases show.
    struct Case {
        std::string name;
        std::string bytes;
        CleanOptions options;
        std::string text;
    };
    // Escape sequences end at their own terminator (BEL, ST, a final byte) or at a line break.
    // Nothing inside them, not even a URL or a title, survives.
    const std::vector<Case> cases = {
        {"colours", "\x1b[1;31mError\x1b[0m: failed", {}, "Error: failed"},
        {"cursor movement", "50%\x1b[2K\x1b[1G100%", {}, "50%100%"},
        {"window title with BEL", "\x1b]0;owned\x07text", {}, "text"},
        {"hyperlink with ST", "\x1b]8;;https://example.org\x1b\\link\x1b]8;;\x1b\\ end", {}, "link end"},
        {"unterminated title ends at the line", "\x1b]0;title\nnext", {.keep_newline = true}, "\nnext"},
        {"character set", "\x1b(Bplain", {}, "plain"},
        {"two-character sequence",
         "\x1b"
         "7saved\x1b"
         "8",
         {},
         "saved"},
        {"lone escape at the end", "text\x1b", {}, "text"},
        {"C1 control sequence",
         "\xC2\x9B"
         "31mred",
         {},
         "red"},
        {"C1 characters, next line a break",
         "a\xC2\x80"
         "b\xC2\x85"
         "c\xC2\x9F"
         "d",
         {},
         "ab cd"},
        {"C0 and DEL, vertical tab a break",
         std::string("a\0b\x07"
                     "c\x08"
                     "d\x7f"
                     "e\x0b"
                     "f",
                     11),
         {},
         "abcde f"},
        // NOLINTNEXTLINE(misc-misleading-bidirectional): the overrides the cleaning must drop
        {"bidirectional overrides", "file\xE2\x80\xAEtxt.exe\xE2\x81\xA6x\xE2\x81\xA9", {}, "filetxt.exex"},
        {"line breaks kept", "one\r\ntwo\nthree", {.keep_newline = true}, "one\ntwo\nthree"},
        {"line breaks as spaces", "one\r\ntwo\nthree", {}, "one two three"},
        {"every line break kept as a line feed",
         "1\u2028"
         "2\u2029"
         "3\v4\f5\u0085"
         "6",
         {.keep_newline = true},
         "1\n2\n3\n4\n5\n6"},
        {"every line break a space",
         "1\u2028"
         "2\u2029"
         "3\v4\f5\u0085"
         "6",
         {},
         "1 2 3 4 5 6"},
        {"line separators trimmed", "\u2029 name\u2028", {.trim = true}, "name"},
        {"tabs kept", "a\tb", {.keep_tab = true}, "a\tb"},
        {"tabs as spaces", "a\tb", {}, "a b"},
        {"invalid bytes replaced, not dropped", "bad \xFF byte", {}, "bad " + fffd + " byte"},
        {"ordinary text untouched",
         "Wi-Fi \xE2\x80\x9CHome\xE2\x80\x9D: \xC3\xA9t\xC3\xA9 \xE2\x9C\x93",
         {},
         "Wi-Fi \xE2\x80\x9CHome\xE2\x80\x9D: \xC3\xA9t\xC3\xA9 \xE2\x9C\x93"},
        {"limit counts characters", "\xC3\xA9\xC3\xA9\xC3\xA9", {.max_chars = 2}, "\xC3\xA9\xC3\xA9"},
        {"removed characters do not count",
         "\x1b[31ma\x01"
         "bc",
         {.max_chars = 2},
         "ab"},
        {"trim", "\n  Error: busy \t\n", {.trim = true}, "Error: busy"},
        {"trim after the limit", "  ab cd", {.max_chars = 3, .trim = true}, "ab"},
        {"directional marks",
         "\xE2\x80\x8F"
         "a\xE2\x80\x8E"
         "b\xD8\x9C"
         "c",
         {},
         "abc"},
        {"byte limit: a 5000-byte SSID", std::string(5000, 'x'), {.max_bytes = 32}, std::string(32, 'x')},
        {"byte limit never cuts a character", "abc\xE2\x82\xAC", {.max_bytes = 5}, "abc"},
        {"byte limit counts U+FFFD as three", "ab\xFF", {.max_bytes = 4}, "ab"},
        {"byte limit after removal", "\x1b[1mHome\x01Net", {.max_bytes = 7, .trim = true}, "HomeNet"},
    };
    // Each case is also cleaned a second time: no option may produce text that a second pass would
    // change further.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In "trim after the limit", "  ab cd" with max_chars 3 gives "ab". The leading blanks do
        // not use up the limit, so the three characters kept are "ab ", and trimming then drops
        // the trailing space.
        const std::string cleaned = clean_text(c.bytes, c.options);
        EXPECT_EQ(cleaned, c.text);
        EXPECT_EQ(clean_text(cleaned, c.options), cleaned) << "cleaning twice changes nothing";
    }
}

// error_line trims the ends, turns each line break into a space without merging neighbours, and
// drops escapes and controls. The 300 + 300 case shows a cut at 512 characters: 300 "a", one
// space, then 211 "b".
TEST(ErrorLine, AnErrorIsQuotedAsOneSafeLine)
{
    const struct {
        std::string error;
        std::string line;
    } cases[] = {
        {"Request dismissed", "Request dismissed"},
        {"  Not authorized.\n\nThis incident has been reported.\n",
         "Not authorized.  This incident has been reported."},
        {"Traceback (most recent call last):\n  File \"/usr/bin/tool\", line 3, in <module>\n"
         "\x1b[31mOSError\x1b[0m: \u202eboom\x07\n",
         "Traceback (most recent call last):   File \"/usr/bin/tool\", line 3, in <module> OSError: boom"},
        {"\n \t\n", ""},
        {std::string(300, 'a') + "\n" + std::string(300, 'b'), std::string(300, 'a') + " " + std::string(211, 'b')},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xef\xbf\xbd"},
        {"Could not connect:\u2028No such device\u2029(wlan0)\f\v\u0085done\u2028",
         "Could not connect: No such device (wlan0)   done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(error_line(c.error), c.line);
        // The second check feeds each expected line back in: a line already made safe must come
        // out unchanged.
        EXPECT_EQ(error_line(c.line), c.line) << "a line made safe stays as it is";
    }
}

// The tests show the order of choice: standard error made into one line when it holds anything
// after cleaning, else the exit code, else the signal by number and name, else a bare "failed".
// Standard output is never used.
TEST(FailureText, StandardErrorMadeIntoOneLineOrTheExitStatus)
{
    struct Case {
        Output output;
        std::string text;
    };
    std::vector<Case> cases;  // (pushed one by one: g++ 12 misjudges a braced list of these)
    cases.push_back({{.stderr_bytes = "\x1b[31mError:\x1b[0m Connection activation failed.\r\nSecrets were required.\n",
                      .status = {.code = 4}},
                     "Error: Connection activation failed. Secrets were required."});
    cases.push_back(
        {{.stdout_bytes = "ignored", .stderr_bytes = " \n", .status = {.code = 2}}, "wpctl ended with exit status 2"});
    cases.push_back({{.status = {.signal = SIGKILL}}, "wpctl was terminated by signal 9 (SIGKILL)"});
    cases.push_back({{.status = {}}, "wpctl failed"});
    // 700 bytes of standard error come out as 512, the same cut that error_line makes.
    cases.push_back({{.stderr_bytes = std::string(700, 'e'), .status = {.code = 1}}, std::string(512, 'e')});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The program name given here is the one the fallback messages name.
        EXPECT_EQ(failure_text(c.output, "wpctl"), c.text);
    }
}

}  // namespace
}  // namespace cmd_runner
