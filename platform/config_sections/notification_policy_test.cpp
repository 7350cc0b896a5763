#include "config_sections/notification_policy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace config_sections::notification_policy {
namespace {

std::vector<std::string> ids_of(const AppRules& rules)
{
    std::vector<std::string> ids;
    for (const auto& [id, rule] : rules) {
        ids.emplace_back(id);
    }
    return ids;
}

// The rules are kept by id in byte order whatever order they come in, the last of a repeated id counts, and they are
// stored as an object in that order.
TEST(AppRules, KeptAndStoredByIdInByteOrder)
{
    const AppRules rules{{"org.b", {.banners = true}},
                         {"org.B", {.sounds = false}},
                         {"org.a", {.priority = true}},
                         {"org.b", {.muted_until = 12}}};
    EXPECT_EQ(ids_of(rules), (std::vector<std::string>{"org.B", "org.a", "org.b"}));
    EXPECT_EQ(rules.at("org.b"), AppNotificationRule{.muted_until = 12});
    EXPECT_FALSE(rules.contains("org.c"));
    EXPECT_EQ(rules.find("org.c"), rules.end());
    EXPECT_THROW((void)rules.at("org.c"), std::out_of_range);

    const Json stored = rules;
    EXPECT_EQ(stored.dump(),
              R"({"org.B":{"banners":null,"sounds":false,"badges":null,"previews":null,"lock_screen":null,)"
              R"("cross_device":null,"priority":false,"priority_contacts":false,"muted_until":null},)"
              R"("org.a":{"banners":null,"sounds":null,"badges":null,"previews":null,"lock_screen":null,)"
              R"("cross_device":null,"priority":true,"priority_contacts":false,"muted_until":null},)"
              R"("org.b":{"banners":null,"sounds":null,"badges":null,"previews":null,"lock_screen":null,)"
              R"("cross_device":null,"priority":false,"priority_contacts":false,"muted_until":12}})");
    AppRules back;
    ASSERT_TRUE(read_value(stored, back));
    EXPECT_EQ(back, rules);

    struct Case {
        const char* text;
        bool reads;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {R"({"z": {}, "a": {"banners": true}, "z": {"sounds": true}})", true, {"a", "z"}},
        {R"({})", true, {}},
        {R"({"a": {}, "b": {"priority": "yes"}})", false, {}},
        {R"([])", false, {}},
    };
    for (const Case& c : cases) {
        AppRules read{{"kept", {}}};
        EXPECT_EQ(read_value(Json::parse(c.text), read).has_value(), c.reads) << c.text;
        EXPECT_EQ(ids_of(read), c.reads ? c.ids : std::vector<std::string>{"kept"}) << c.text;
    }
    AppRules repeated;
    ASSERT_TRUE(read_value(Json::parse(R"({"z": {}, "z": {"sounds": true}})"), repeated));
    EXPECT_EQ(repeated.at("z").sounds, true);
}

// A copy costs nothing until one side changes a rule; then the other side keeps what it had.
TEST(AppRules, ACopyKeepsItsRulesWhenTheOriginalChanges)
{
    AppRules original{{"org.a", {.banners = true}}, {"org.c", {}}};
    const AppRules copy = original;
    EXPECT_EQ(&*copy.begin(), &*original.begin()) << "shared until changed";

    original["org.a"].banners = false;
    original["org.b"].priority = true;  // added in its place
    EXPECT_EQ(ids_of(original), (std::vector<std::string>{"org.a", "org.b", "org.c"}));
    EXPECT_EQ(original.at("org.a").banners, false);
    EXPECT_EQ(ids_of(copy), (std::vector<std::string>{"org.a", "org.c"}));
    EXPECT_EQ(copy.at("org.a").banners, true);
    EXPECT_NE(original, copy);

    AppRules empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, AppRules{});
    empty["x"];
    EXPECT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty.at("x"), AppNotificationRule{});
}

// The rules keep their ids' characters themselves: an id stays as it was read when the text it came from changes or
// goes, when the rules are copied and changed, and when a lookup's id views the characters of the rules it changes.
TEST(AppRules, IdsOutliveTheTextTheyCameFrom)
{
    AppRules rules;
    {
        std::string id = "org.example.Temporary";
        rules[id].banners = true;
        id.assign(id.size(), 'x');
        std::string text = R"({"org.example.Read": {"sounds": false}})";
        AppRules read;
        ASSERT_TRUE(read_value(Json::parse(text), read));
        text.assign(text.size(), 'x');
        rules = AppRules{{read.begin()->first, read.begin()->second}, {rules.begin()->first, rules.begin()->second}};
    }
    const AppRules copy = rules;
    for (int i = 0; i < 200; ++i) {
        rules["org.example.App" + std::to_string(i)];  // the array grows and moves
    }
    rules[copy.begin()->first].priority = true;   // an id viewing the copy's characters
    rules[rules.find("org.example.Read")->first].badges = false;  // and one viewing its own
    EXPECT_EQ(ids_of(copy), (std::vector<std::string>{"org.example.Read", "org.example.Temporary"}));
    EXPECT_EQ(rules.size(), 202u);
    EXPECT_EQ(rules.at("org.example.Read"), (AppNotificationRule{.sounds = false, .badges = false, .priority = true}));
    EXPECT_EQ(rules.at("org.example.Temporary"), AppNotificationRule{.banners = true});
    EXPECT_EQ(rules.at("org.example.App199"), AppNotificationRule{});
    EXPECT_EQ(Json(rules).size(), 202u);
}

}  // namespace
}  // namespace config_sections::notification_policy
