// A stored object read member by member: what cannot be read costs only itself and is written back as it was.

#include "json_text/object_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_text {
namespace {

std::string nested(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ObjectText, MembersThatCannotBeReadAreLeftOutAndWrittenBackAsTheyWere)
{
    struct Case {
        const char* what;
        std::string member;  // the text of a member "bad" that the strict reader refuses
    };
    const Case cases[] = {
        {"invalid UTF-8", "\"bad\": \"caf\xe9\""},
        {"a number beyond the double range", "\"bad\": [1e400]"},
        {"nesting deeper than 128", "\"bad\": " + nested(129)},
        {"a raw control character", "\"bad\": \"a\tb\""},
        {"an unreadable name", "\"b\xff\": 1"},
    };
    for (const Case& c : cases) {
        const std::string first = "{\n  \"first\": {\n    \"n\": 1.0\n  },\n  ";
        const std::string text = first + c.member + ",\n  \"last\": \"x\"\n}";
        ASSERT_FALSE(parse(text)) << c.what;  // the strict reader refuses all of it
        auto object = ObjectText::read(text);
        ASSERT_TRUE(object) << c.what << ": " << object.error();
        EXPECT_FALSE(object->complete()) << c.what;
        EXPECT_EQ(object->readable(), Json::parse(R"({"first": {"n": 1.0}, "last": "x"})")) << c.what;
        ASSERT_EQ(object->unreadable().size(), 1u) << c.what;
        EXPECT_EQ(object->unreadable()[0], c.member) << c.what;

        // Unchanged, the text comes back byte for byte.
        EXPECT_EQ(object->write(object->readable()), text) << c.what;
        EXPECT_FALSE(object->loses_unreadable(object->readable())) << c.what;

        // A changed member is printed anew; the unreadable one stays in its place.
        Json root = object->readable();
        root["last"] = "y";
        root["new"] = true;
        EXPECT_EQ(object->write(root), first + c.member + ",\n  \"last\": \"y\",\n  \"new\": true\n}") << c.what;
    }
}

TEST(ObjectText, AnObjectMemberIsReadFieldByFieldWhenItCannotBeReadWhole)
{
    const std::string text = R"({"display": {"night_light": true, "scale": 1e400, "name": "x"}, "other": 1})";
    auto object = ObjectText::read(text);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->readable(), Json::parse(R"({"display": {"night_light": true, "name": "x"}, "other": 1})"));
    EXPECT_FALSE(object->complete());

    // Kept as written while unchanged; once another field changed, it is written field by field: the field that
    // could not be read keeps its text in its place, until the caller sets a field of its name.
    Json root = object->readable();
    EXPECT_FALSE(object->loses_unreadable(root));
    EXPECT_EQ(object->write(root),
              "{\n  \"display\": {\"night_light\": true, \"scale\": 1e400, \"name\": \"x\"},\n  \"other\": 1\n}");
    root["display"]["night_light"] = false;
    EXPECT_FALSE(object->loses_unreadable(root));
    EXPECT_EQ(object->write(root),
              "{\n  \"display\": {\n    \"night_light\": false,\n    \"scale\": 1e400,\n    \"name\": \"x\"\n  },\n"
              "  \"other\": 1\n}");
    root["display"]["scale"] = 2.0;
    EXPECT_TRUE(object->loses_unreadable(root));
    EXPECT_EQ(object->write(root).find("1e400"), std::string::npos);

    // Further down the same way: an object field that cannot be read whole keeps its fields that can, as a member cut
    // by the end of the text keeps them (so a text written back is read as it was).
    auto nested = ObjectText::read(R"({"n": {"per_app": {"a": {"x": 1}, "b": 1e400}, "on": true}})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->readable(), Json::parse(R"({"n": {"per_app": {"a": {"x": 1}}, "on": true}})"));
    EXPECT_TRUE(nested->unreadable_fields("n").empty()) << "read in part, not unreadable";
    auto cut = ObjectText::read(R"({"n": {"per_app": {"a": {"x": 1}, "b": 1e4)");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->readable(), Json::parse(R"({"n": {"per_app": {"a": {"x": 1}}}})"));

    // A member of the same name set by the caller replaces one that could not be read at all.
    auto whole_bad = ObjectText::read("{\"a\": \"\xff\", \"b\": 2}");
    ASSERT_TRUE(whole_bad);
    Json replaced = whole_bad->readable();
    replaced["a"] = 1;
    EXPECT_TRUE(whole_bad->loses_unreadable(replaced));
    EXPECT_EQ(whole_bad->write(replaced), "{\n  \"a\": 1,\n  \"b\": 2\n}");
}

TEST(ObjectText, PrintsLikePrettyAndRefusesBrokenStructure)
{
    const Json value = Json::parse(R"({"a": {"b": [1, 2.5, {"c": "d"}], "e": {}}, "f": [], "g": null})");
    auto from_nothing = ObjectText::read("  ");
    ASSERT_TRUE(from_nothing);
    EXPECT_EQ(from_nothing->readable(), Json::object());
    EXPECT_EQ(from_nothing->write(value), pretty(value));
    EXPECT_EQ(from_nothing->write(Json::object()), "{}");

    // What the caller left as it was read keeps its text exactly, numbers as they were written; what it changed or
    // added is printed in the usual form, and so is a changed object's field, while its other fields keep theirs.
    const std::string as_written = R"({"a": 1.50, "b": "caf\u00e9", "c": 1E2, "d": 123456789012345678901234567890,)"
                                   R"( "e": {"f": 1E2, "g": [1.0e0], "h": {"i": 0.10}}})";
    auto normal = ObjectText::read(as_written);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->write(normal->readable()),
              "{\n  \"a\": 1.50,\n  \"b\": \"caf\\u00e9\",\n  \"c\": 1E2,\n  \"d\": 123456789012345678901234567890,\n"
              "  \"e\": {\"f\": 1E2, \"g\": [1.0e0], \"h\": {\"i\": 0.10}}\n}");
    Json changed = normal->readable();
    changed["a"] = 2.5;
    changed["e"]["h"]["j"] = true;
    changed["e"]["k"] = 1;
    EXPECT_EQ(normal->write(changed),
              "{\n  \"a\": 2.5,\n  \"b\": \"caf\\u00e9\",\n  \"c\": 1E2,\n  \"d\": 123456789012345678901234567890,\n"
              "  \"e\": {\n    \"f\": 1E2,\n    \"g\": [1.0e0],\n    \"h\": {\n      \"i\": 0.10,\n      \"j\": true\n "
              "   },\n"
              "    \"k\": 1\n  }\n}");

    auto removed = ObjectText::read(pretty(value));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->complete());
    Json root = removed->readable();
    root.erase("f");
    EXPECT_EQ(removed->write(root), pretty(root));

    // The last of a repeated name counts, at the place of the first.
    auto repeated = ObjectText::read(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->readable().dump(), R"({"a":3,"b":2})");

    // A repeated name keeps what readers take, whichever of its members could be read in part or not at all.
    struct Repeated {
        const char* text;
        const char* read;  // the readable value of "a"
        bool loses_unreadable;  // writing it unchanged drops some text that could not be read
    };
    const Repeated cases[] = {
        {R"({"a": {"x": 1}, "a": {"x": 2, "bad": 1e400}, "a": {"x": 3}})", R"({"x":3})", true},
        {R"({"a": {"x": 1}, "a": {"x": 2, "bad": 1e400}})", R"({"x":2})", false},
        {R"({"a": {"x": 1}, "a": {"x" ; : 2}, "b": 0})", R"({"x":2})", true},
        {R"({"a": {"x": 1}, "a": {"x" 2 3}, "b": 0})", R"({})", true},
        {R"({"a": {"x" 2}, "a": {"x": 1}})", R"({"x":1})", true},
    };
    for (const Repeated& c : cases) {
        auto object = ObjectText::read(c.text);
        ASSERT_TRUE(object) << c.text;
        EXPECT_EQ(object->readable()["a"].dump(), c.read) << c.text;
        EXPECT_EQ(object->loses_unreadable(object->readable()), c.loses_unreadable) << c.text;
        const std::string written = object->write(object->readable());
        auto again = ObjectText::read(written);
        ASSERT_TRUE(again) << written;
        EXPECT_EQ(again->readable(), object->readable()) << written;
        if (!c.loses_unreadable) {
            EXPECT_EQ(again->unreadable(), object->unreadable()) << written;
        }
    }

    for (const char* not_an_object : {"[]", "\"text\"", "1", "x{}"}) {
        EXPECT_FALSE(ObjectText::read(not_an_object)) << not_an_object;
    }
}

// Where the structure breaks (a file cut short, a stray character, text after the object), the members before the
// break are kept, and so are the complete fields of an object member the cut ran into; nothing from the break on is
// written back, since that would break the new file too.
TEST(ObjectText, ABrokenStructureKeepsTheMembersBeforeTheBreak)
{
    const std::string whole = R"({"a": 1E2, "b": {"c": true, "d": [1, 2], "e": "x"}, "f": "y"})";
    struct Case {
        std::string text;
        const char* readable;
        const char* written;  // the text written back unchanged
    };
    const auto cut_at = [&](std::string_view end) { return whole.substr(0, whole.find(end)); };
    const Case cases[] = {
        {"{", "{}", "{}"},
        {cut_at(", \"b\""), R"({})", "{}"},  // a number that may go on
        {cut_at(", \"b\"") + ",", R"({"a":100.0})", "{\n  \"a\": 1E2\n}"},
        {cut_at("\"b\"") + "\"b", R"({"a":100.0})", "{\n  \"a\": 1E2\n}"},
        {cut_at("[1, 2]") + "[1, ", R"({"a":100.0,"b":{"c":true}})",
         "{\n  \"a\": 1E2,\n  \"b\": {\n    \"c\": true\n  }\n}"},
        {cut_at(", \"f\""), R"({"a":100.0,"b":{"c":true,"d":[1,2],"e":"x"}})",
         "{\n  \"a\": 1E2,\n  \"b\": {\"c\": true, \"d\": [1, 2], \"e\": \"x\"}\n}"},
        {whole.substr(0, whole.size() - 1), R"({"a":100.0,"b":{"c":true,"d":[1,2],"e":"x"},"f":"y"})",
         "{\n  \"a\": 1E2,\n  \"b\": {\"c\": true, \"d\": [1, 2], \"e\": \"x\"},\n  \"f\": \"y\"\n}"},
        {whole + " trailing", R"({"a":100.0,"b":{"c":true,"d":[1,2],"e":"x"},"f":"y"})",
         "{\n  \"a\": 1E2,\n  \"b\": {\"c\": true, \"d\": [1, 2], \"e\": \"x\"},\n  \"f\": \"y\"\n}"},
    };
    for (const Case& c : cases) {
        auto object = ObjectText::read(c.text);
        ASSERT_TRUE(object) << c.text;
        EXPECT_FALSE(object->complete()) << c.text;
        EXPECT_EQ(object->readable().dump(), c.readable) << c.text;
        const std::string written = object->write(object->readable());
        EXPECT_EQ(written, c.written) << c.text;
        ASSERT_TRUE(parse(written)) << written;
    }

    // What stands between members and is no member is passed over: the members after it are read, and it is never
    // written back (it would break the new file too).
    struct Stray {
        std::string text;
        const char* readable;
        std::vector<std::string> unreadable;
    };
    const Stray strays[] = {
        {R"({"a": 1E2, b: 2, "c": 3})", R"({"a":100.0,"c":3})", {"b: 2, "}},
        {"{\"a\": 1, x \"c\": 3}", R"({"a":1,"c":3})", {"x "}},
        {"{\"a\": 1 x, \"c\": 3}", R"({"a":1,"c":3})", {"x, "}},
        {"{\n  // a note, \"quoted\"\n  \"a\": 1,\n  /* another */ \"c\": 3\n}",
         R"({"a":1,"c":3})",
         {"// a note, \"quoted\"", "/* another */"}},
        {"{\"a\": 1}, \"c\": 3}", R"({"a":1,"c":3})", {"}, "}},
        {"{\"a\" ; : 1, \"c\": [}, \"d\": {\"e\" ] 4}}", R"({"a":1})", {"; ", "\"c\": [}, ", "\"d\": {\"e\" ] 4", "}"}},
        {"{\"a\": 1,, \"c\": 3,}", R"({"a":1,"c":3})", {}},
        {"\xEF\xBB\xBF{\"a\": 1}", R"({"a":1})", {}},
    };
    for (const Stray& c : strays) {
        SCOPED_TRACE(c.text);
        auto object = ObjectText::read(c.text);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->readable().dump(), c.readable);
        EXPECT_EQ(object->unreadable(), c.unreadable);
        const std::string written = object->write(object->readable());
        EXPECT_TRUE(parse(written)) << written;
        EXPECT_EQ(object->loses_unreadable(object->readable()), !c.unreadable.empty());
    }
    // A missing comma or colon costs nothing: the members are read whole, and the text written back has them.
    for (const char* text : {R"({"a": 1E2 "b": [2]})", R"({"a" 1E2, "b" [2]})"}) {
        auto object = ObjectText::read(text);
        ASSERT_TRUE(object) << text;
        EXPECT_TRUE(object->complete()) << text;
        EXPECT_EQ(object->readable().dump(), R"({"a":100.0,"b":[2]})") << text;
        EXPECT_EQ(object->write(object->readable()), "{\n  \"a\": 1E2,\n  \"b\": [2]\n}") << text;
    }

    // A change of the cut member keeps the text of its complete fields.
    auto cut = ObjectText::read(cut_at("[1, 2]") + "[1, ");
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->loses_unreadable(cut->readable()));
    Json root = cut->readable();
    root["b"]["e"] = "z";
    EXPECT_EQ(cut->write(root), "{\n  \"a\": 1E2,\n  \"b\": {\n    \"c\": true,\n    \"e\": \"z\"\n  }\n}");
}

// A reader of a few members of a large text gets each exactly as the whole reading has it, and what the other
// members hold, readable or not, costs it nothing.
TEST(ObjectText, AMemberIsReadAloneAsTheWholeReadingHasIt)
{
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"read whole", R"({"rules": {"a": 1}, "wanted": {"x": [1, 2], "y": "z"}, "after": 2})"},
        {"read in part", R"({"wanted": {"x": 1e400, "y": true, "deep": {"n": "caf)"
                         "\xe9"
                         R"(", "m": 3}}})"},
        {"repeated: the last one read counts", R"({"wanted": 1, "other": 0, "wanted": {"k": 2}, "wanted": 1e400})"},
        {"named with escapes", R"({"want\u0065d": [true], "wanted\u0000": 5})"},
        {"cut short inside it", R"({"a": 1, "wanted": {"x": 1, "y": [1, )"},
        {"missing", R"({"a": "wanted", "b": {"wanted": 1}})"},
        {"others unreadable",
         "{\"bad\": \"caf\xe9\", \"wanted\": 7, \"deep\": " + std::string(200, '[') + std::string(200, ']') + "}"},
        {"not an object", "[1, 2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto whole = ObjectText::read(c.text);
        const std::optional<Json> expected =
            whole && whole->readable().contains("wanted") ? std::optional(whole->readable()["wanted"]) : std::nullopt;
        EXPECT_EQ(ObjectText::read_member(c.text, "wanted"), expected);

        const std::string_view names[] = {"wanted", "after"};
        const auto only = ObjectText::read_only(c.text, names);
        ASSERT_EQ(only.has_value(), whole.has_value());
        if (only) {
            EXPECT_EQ(only->unreadable_fields("wanted"), whole->unreadable_fields("wanted"));
            EXPECT_FALSE(only->readable().contains("a"));
            EXPECT_FALSE(only->readable().contains("rules"));
            if (std::string_view(c.what) == "others unreadable") {
                EXPECT_TRUE(only->complete()) << "what the reader does not read is none of its concern";
                EXPECT_FALSE(whole->complete());
            }
        }
    }

    // Quotes and brackets inside the strings of the members passed over, escaped or not, end nothing; a text that
    // ends inside such a string (after a backslash too) is cut there.
    struct Passed {
        std::string text;
        std::optional<Json> wanted;
    };
    const Passed passed[] = {
        {R"({"rules": {"a\"]}": "\\", "b": ["}\"", "[\\\"", "{"]}, "wanted": {"x": "]"}})", Json{{"x", "]"}}},
        {R"({"rules": [["]", "}"], {"\\": "\\\\"}], "wanted": 2})", Json(2)},
        {R"({"wanted": 1, "rules": {"a": "x\)", Json(1)},
        {R"({"wanted": 1, "rules": {"a": "x\"]}, "wanted": 2})", Json(1)},
        {R"({"rules": {"a": ["x"}], "wanted": 2})", Json(2)},  // a broken member is passed over
    };
    for (const Passed& c : passed) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ObjectText::read_member(c.text, "wanted"), c.wanted);
    }
}

}  // namespace
}  // namespace json_text
