// A change that names what it changes: everything else keeps its text, unread; nothing that could not be read is lost
// without being handed back.

#include "json_text/object_patch.hpp"

#include "json_text/object_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json_text {
namespace {

TEST(ObjectPatch, WhatThePatchDoesNotNameKeepsItsText)
{
    const std::string text = R"({"version": 7, "big": 1E2, "name": "Caf\u00e9",
 "power": {"auto_suspend": false, "odd": 1.50, "blank_minutes": 3},
 "notifications": {"per_app": {"org.a": {"priority": true}, "org.b": {"sounds": null}}, "do_not_disturb": false}})";
    ObjectPatch patch;
    patch.set("version", 1);
    patch.within("power").set("blank_minutes", 5).set("lock_minutes", 2);
    auto& notifications = patch.within("notifications");
    notifications.within("per_app").within("org.b").set("sounds", false);
    notifications.within("per_app").within("org.c", [](const Json&) { return Json::parse(R"({"badges": true})"); });
    patch.within("display", [](const Json&) { return Json::parse(R"({"night_light": true})"); });
    patch.remove("name");

    const PatchedText patched = patch_object_text(text, patch);
    EXPECT_TRUE(patched.dropped.empty());
    EXPECT_EQ(patched.text, R"({
  "version": 1,
  "big": 1E2,
  "power": {
    "auto_suspend": false,
    "odd": 1.50,
    "blank_minutes": 5,
    "lock_minutes": 2
  },
  "notifications": {
    "per_app": {
      "org.a": {"priority": true},
      "org.b": {
        "sounds": false
      },
      "org.c": {
        "badges": true
      }
    },
    "do_not_disturb": false
  },
  "display": {
    "night_light": true
  }
})");
    // Patching again with nothing to change gives the same text: what the patch wrote is in the form it keeps.
    EXPECT_EQ(patch_object_text(patched.text, ObjectPatch()).text, patched.text);

    // A member that stands twice is changed wherever it stands, so that every reader takes the change.
    ObjectPatch twice;
    twice.within("a").set("x", 2);
    EXPECT_EQ(patch_object_text(R"({"a": {"x": 1, "y": 1}, "b": 0, "a": {"x": 3}})", twice).text,
              "{\n  \"a\": {\n    \"x\": 2,\n    \"y\": 1\n  },\n  \"b\": 0,\n  \"a\": {\n    \"x\": 2\n  }\n}");

    // A name written with escapes is the name it reads as.
    ObjectPatch escaped;
    escaped.set("appearance", true);
    EXPECT_EQ(patch_object_text(R"({"appe\u0061rance": false})", escaped).text, "{\n  \"appe\\u0061rance\": true\n}");
}

// The whole value is made from the member as it stands (null where it is missing or cannot be read).
TEST(ObjectPatch, AMemberWithoutAnObjectToChangeIsWrittenWhole)
{
    struct Case {
        const char* text;
        const char* written;
        std::vector<std::string> dropped;
    };
    const Case cases[] = {
        {"", "{\n  \"s\": {\n    \"a\": 1,\n    \"was\": null\n  }\n}", {}},
        {"  \n", "{\n  \"s\": {\n    \"a\": 1,\n    \"was\": null\n  }\n}", {}},
        {R"({"s": null})", "{\n  \"s\": {\n    \"a\": 1,\n    \"was\": null\n  }\n}", {}},
        {R"({"s": [true, 2]})",
         "{\n  \"s\": {\n    \"a\": 1,\n    \"was\": [\n      true,\n      2\n    ]\n  }\n}",
         {}},
        {R"({"s": [1, ]})", "{\n  \"s\": {\n    \"a\": 1,\n    \"was\": null\n  }\n}", {"[1, ]"}},
        {R"({"s": {}})", "{\n  \"s\": {\n    \"b\": 2\n  }\n}", {}},
    };
    for (const Case& c : cases) {
        ObjectPatch patch;
        patch
            .within("s",
                    [](const Json& stored) {
                        Json whole = Json::parse(R"({"a": 1})");
                        whole["was"] = stored;
                        return whole;
                    })
            .set("b", 2);
        const PatchedText patched = patch_object_text(c.text, patch);
        EXPECT_EQ(patched.text, c.written) << c.text;
        EXPECT_EQ(patched.dropped, c.dropped) << c.text;
    }
    // Without a whole value, what the inner patch sets.
    ObjectPatch patch;
    patch.within("s").set("b", 2);
    EXPECT_EQ(patch_object_text("{}", patch).text, "{\n  \"s\": {\n    \"b\": 2\n  }\n}");
}

TEST(ObjectPatch, WhatCouldNotBeReadAndIsLeftOutIsHandedBack)
{
    struct Case {
        const char* what;
        std::string text;
        std::string written;
        std::vector<std::string> dropped;
    };
    const Case cases[] = {
        {"a stray character between members",
         "{\"a\": 1, x \"b\": 2}",
         "{\n  \"a\": 1,\n  \"b\": 2,\n  \"v\": 1\n}",
         {"x "}},
        {"a note line", "{\n  // note\n  \"a\": 1\n}", "{\n  \"a\": 1,\n  \"v\": 1\n}", {"// note"}},
        {"a byte-order mark", "\xEF\xBB\xBF{\"a\": 1}", "{\n  \"a\": 1,\n  \"v\": 1\n}", {}},
        {"a stray character inside a member, which keeps its text",
         "{\"s\": {\"x\": 1, ; \"y\": 2}}",
         "{\n  \"s\": {\"x\": 1, ; \"y\": 2},\n  \"v\": 1\n}",
         {}},
        {"the same member changed",
         "{\"s\": {\"x\": 1, ; \"y\": 2}}",
         "{\n  \"s\": {\n    \"x\": 1,\n    \"y\": 2,\n    \"z\": 3\n  },\n  \"v\": 1\n}",
         {"; "}},
        {"a file cut inside a member",
         "{\"a\": 1, \"s\": {\"x\": 1, \"y\": [1, ",
         "{\n  \"a\": 1,\n  \"s\": {\n    \"x\": 1\n  },\n  \"v\": 1\n}",
         {"\"s\": {\"x\": 1, \"y\": [1, "}},
        {"a value that could not be read, replaced", "{\"v\": \"caf\xe9\"}", "{\n  \"v\": 1\n}", {"\"caf\xe9\""}},
        {"no object at all", "[1, 2]", "{\n  \"v\": 1\n}", {"[1, 2]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPatch patch;
        if (std::string_view(c.what) == "the same member changed") {
            patch.within("s").set("z", 3);
        }
        patch.set("v", 1);
        const PatchedText patched = patch_object_text(c.text, patch);
        EXPECT_EQ(patched.text, c.written);
        EXPECT_EQ(patched.dropped, c.dropped);
        EXPECT_EQ(patched.not_an_object.empty(), c.text != "[1, 2]");
    }
}

TEST(ObjectPatch, AnEditedMemberKeepsTheTextOfWhatItLeaves)
{
    const std::string text = R"({"t": {"on": true, "big": 1E2, "bad": 1e400}, "u": 5})";
    ObjectPatch patch;
    patch.edit("t", [](Json& t) { t["on"] = false; });
    patch.edit("u", [](Json& u) { u = u.get<int>() + 1; });
    patch.edit("missing", [](Json&) {});
    patch.edit("added", [](Json& a) { a = Json::object({{"k", 1}}); });
    const PatchedText patched = patch_object_text(text, patch);
    EXPECT_EQ(patched.text,
              "{\n  \"t\": {\n    \"on\": false,\n    \"big\": 1E2,\n    \"bad\": 1e400\n  },\n"
              "  \"u\": 6,\n  \"added\": {\n    \"k\": 1\n  }\n}");
    EXPECT_TRUE(patched.dropped.empty());
}

}  // namespace
}  // namespace json_text
