/*
 * Tests json_text's printing and parsing and the scalar readers from record.hpp: float layout with
 * read-back, minimal string escaping, pretty and compact layout, and the limits of parse. It also
 * checks that a stop token changes nothing until triggered and then calls off both parse and
 * read_value, and it pins the exact error texts of scalar reads.
 */
#include "json_text/json_text.hpp"
#include "json_text/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace json_text {
namespace {

TEST(JsonText, FloatsPrintShortestWithFractionOrExponent)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {12.34, "12.34"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {static_cast<double>(0.7f), "0.699999988079071"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e17, "1.5e17"},
        {1e-5, "0.00001"},
        {1.234e-5, "0.00001234"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_f64(c.value), c.text);
        if (std::isfinite(c.value)) {
            // strtod reading each printed text back to the same double shows that no layout loses
            // precision.
            EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text << " must read back";
        }
    }
}

TEST(JsonText, StringsEscapeOnlyWhatJsonNeeds)
{
    const Json value = std::string("q\" b\\ \b\f\n\r\t \x01\x1f \x7f / é 😀");
    // DEL, '/' and non-ASCII characters stay raw; only quote, backslash and bytes below 0x20 are
    // escaped.
    EXPECT_EQ(compact(value), R"("q\" b\\ \b\f\n\r\t \u0001\u001f )"
                              "\x7f"
                              R"( / é 😀")");
    // Bytes that are not UTF-8 become U+FFFD, so the text always parses back.
    const std::string printed = compact(Json(std::string("ok \xff\xc3 end")));
    // Each of the two bad bytes gets its own replacement character.
    EXPECT_EQ(printed, "\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\"");
    EXPECT_TRUE(parse(printed));
}

TEST(JsonText, PrettyAndCompactLayout)
{
    const Json value = Json::parse(R"({"b": [1, -2, 3.0, true, null], "a": {}, "c": [], "d": {"e": "x"}})");
    EXPECT_EQ(pretty(value),
              "{\n"
              "  \"b\": [\n"
              "    1,\n"
              "    -2,\n"
              "    3.0,\n"
              "    true,\n"
              "    null\n"
              "  ],\n"
              "  \"a\": {},\n"
              "  \"c\": [],\n"
              "  \"d\": {\n"
              "    \"e\": \"x\"\n"
              "  }\n"
              "}");
    EXPECT_EQ(compact(value), R"({"b":[1,-2,3.0,true,null],"a":{},"c":[],"d":{"e":"x"}})");
    EXPECT_EQ(pretty(Json::object()), "{}");
    // The largest unsigned 64-bit value prints exactly, through the number_unsigned branch.
    EXPECT_EQ(compact(Json(18446744073709551615u)), "18446744073709551615");
}

TEST(JsonText, ParseAcceptsOneValueWithinLimits)
{
    EXPECT_TRUE(parse(" {\"a\": 1} \n"));
    EXPECT_FALSE(parse("{\"a\": 1} x"));
    EXPECT_FALSE(parse("{\"a\": 1,}"));
    EXPECT_FALSE(parse("1e400"));
    EXPECT_FALSE(parse(""));
    // parse accepts duplicate keys: the last value wins and the key keeps its first position.
    EXPECT_EQ(compact(*parse(R"({"a": 1, "b": 2, "a": 3})")), R"({"a":3,"b":2})");

    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 128 nested arrays are exactly the limit; one more is refused with a fixed message.
    EXPECT_TRUE(parse(nested(128)));
    const auto too_deep = parse(nested(129));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "nesting deeper than 128 levels");
    const auto bad = parse("{\"a\" 1}");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("parse error")) << bad.error();
}

// A reading with a stop token reads what a reading without one reads (every value kept, the same limits and
// errors) until the token is triggered; then the parse and the reading of a sequence are called off.
TEST(JsonText, AReadingWithAStopTokenIsCalledOffOnceItIsTriggered)
{
    const std::array texts{R"({"a": [1, {"b": null}], "c": "x", "a": 2})", "[[[]]]", "{\"a\" 1}", "1e400"};
    std::vector<std::string> names;
    const auto stop = std::make_shared<std::stop_source>();
    const std::stop_token watching = stop->get_token();
    for (const char* text : texts) {
        // Each text must give the same value, or the same error text, with and without an
        // untriggered token.
        const auto plain = parse(text);
        const auto watched = parse(text, watching);
        ASSERT_EQ(plain.has_value(), watched.has_value()) << text;
        EXPECT_EQ(plain ? compact(*plain) : plain.error(), watched ? compact(*watched) : watched.error()) << text;
    }
    ASSERT_TRUE(read_value(*parse(R"(["a", "b"])"), names, watching));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    stop->request_stop();
    // This text is far under 64 KiB, so WatchedText never looks at the token; the refusal comes
    // from parse's check after the parse completes.
    const auto parsed = parse(R"({"a": [1, 2, 3]})", watching);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), stopped_error);
    const auto read = read_value(*parse(R"(["c"])"), names, watching);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), stopped_error);
    // A called-off read leaves its target untouched, so the values read earlier remain.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"})) << "left as it was";
}

TEST(JsonText, ScalarReadsAreExact)
{
    // `out` is taken by value so that its type picks which read_value overload runs.
    const auto read = [](const char* text, auto out) -> std::string {
        auto ok = read_value(*parse(text), out);
        return ok ? "ok" : ok.error();
    };
    EXPECT_EQ(read("255", std::uint8_t{}), "ok");
    EXPECT_EQ(read("256", std::uint8_t{}), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read("-1", std::uint32_t{}), "invalid value: integer `-1`, expected u32");
    // A floating-point number is refused for an integer type even when it has no fraction.
    EXPECT_EQ(read("3700.0", std::uint32_t{}), "invalid type: floating point `3700.0`, expected u32");
    EXPECT_EQ(read("-5", std::int64_t{}), "ok");
    EXPECT_EQ(read("9223372036854775808", std::int64_t{}),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(read("1", double{}), "ok");
    EXPECT_EQ(read("\"1\"", double{}), "invalid type: string \"1\", expected f64");
    // A float takes the nearest float of any number in its range; past it, it would be an infinity.
    EXPECT_EQ(read("0.1", float{}), "ok");
    EXPECT_EQ(read("-3.4e38", float{}), "ok");
    // Past the float range a value is refused rather than read as an infinity, and the message
    // shows it in exponent form with a '+'.
    EXPECT_EQ(read("6e300", float{}), "invalid value: floating point `6e+300`, expected f32");
    EXPECT_EQ(read("-1e39", float{}), "invalid value: floating point `-1e+39`, expected f32");
    EXPECT_EQ(read("null", bool{}), "invalid type: null, expected a boolean");
    EXPECT_EQ(read("null", std::optional<bool>{}), "ok");
    EXPECT_EQ(read("[\"a\", 1]", std::vector<std::string>{}), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace json_text
