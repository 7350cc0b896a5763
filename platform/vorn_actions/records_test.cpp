/*
 * Tests the plain records of the action model: building resources and finding their actions and
 * children, children made on demand by a ChildSource, specification flags and contracts, typed
 * reading of arguments, error display and invocation addresses.
 */
#include "vorn_actions/context.hpp"
#include "vorn_actions/resource.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn_actions {
namespace {

using ::testing::ElementsAre;

TEST(Resource, BuildersAppendInOrder)
{
    ActionSpec open("open", "Open Power");
    open.effect_class = 2;
    // with_action and with_child append, so actions keep the order "open", "suspend" and the
    // single child carries no children or actions of its own.
    const Resource power = Resource("settings.section:power", "settings.section", "Power")
                               .with_action(std::move(open))
                               .with_action(ActionSpec("suspend", "Set automatic suspend"))
                               .with_child(Resource("settings.battery:0", "settings.battery", "Battery"));
    EXPECT_EQ(power.kind, "settings.section");
    std::vector<std::string> ids;
    ids.reserve(power.actions.size());
    for (const ActionSpec& spec : power.actions) {
        ids.push_back(spec.id);
    }
    EXPECT_THAT(ids, ElementsAre("open", "suspend"));
    ASSERT_EQ(power.children.size(), 1U);
    EXPECT_EQ(power.children[0].id, "settings.battery:0");
    EXPECT_TRUE(power.children[0].children.empty() && power.children[0].actions.empty());
    ASSERT_NE(power.find_action("suspend"), nullptr);
    EXPECT_EQ(power.find_action("suspend")->title, "Set automatic suspend");
    // find_action answers nullptr for an id the resource does not publish.
    EXPECT_EQ(power.find_action("missing"), nullptr);
}

// Children made on demand: counted and walked after the held ones, found by id one at a time, each made once for
// its look-ups (copies of the resource share them), and none made that nobody asked for.
TEST(Resource, MadeChildrenAreMadeOnlyWhenAskedFor)
{
    class Numbered final : public ChildSource {
    public:
        mutable int made = 0;
        // Reports 1000 children without making any; make counts each child it builds in made.
        [[nodiscard]] std::size_t size() const override { return 1000; }
        [[nodiscard]] std::optional<std::size_t> index_of(std::string_view id) const override
        {
            if (!id.starts_with("item:")) {
                return std::nullopt;
            }
            std::size_t index = 0;
            for (const char c : id.substr(5)) {
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            return index < size() ? std::optional(index) : std::nullopt;
        }
        [[nodiscard]] Resource make(std::size_t index) const override
        {
            ++made;
            return Resource("item:" + std::to_string(index), "item", "Item " + std::to_string(index));
        }
    };
    auto source = std::make_shared<Numbered>();
    Resource list("list", "list", "List");
    list.children.emplace_back("held", "item", "Held");
    list.made_children = source;
    // child_count adds the one held child to the source's 1000 without calling make.
    EXPECT_EQ(list.child_count(), 1001U);
    EXPECT_EQ(source->made, 0);

    const Resource copy = list;
    const Resource* last = list.find_child("item:999");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->title, "Item 999");
    // The copy finds the same address, so the child made for the first look-up is kept by the
    // shared source and made only once.
    EXPECT_EQ(copy.find_child("item:999"), last);  // kept by the shared source, not made again
    EXPECT_EQ(source->made, 1);
    // Held children are searched in the children vector and answered by their own address.
    EXPECT_EQ(list.find_child("held"), &list.children[0]);
    // index_of refuses index 1000 as not below size, and "other" lacks the "item:" prefix, so
    // neither look-up makes a child and made stays 1.
    EXPECT_EQ(list.find_child("item:1000"), nullptr);
    EXPECT_EQ(list.find_child("other"), nullptr);
    EXPECT_EQ(source->made, 1);

    std::vector<std::string> walked;
    // The walk visits the held child first, then the made children in index order from 0 to 999.
    list.for_each_child([&](const Resource& child) { walked.push_back(child.id); });
    ASSERT_EQ(walked.size(), 1001U);
    EXPECT_EQ(walked.front(), "held");
    EXPECT_EQ(walked[1], "item:0");
    EXPECT_EQ(walked.back(), "item:999");
}

TEST(ActionSpec, FlagsAndContract)
{
    ActionSpec fresh("forget", "Forget network");
    // A freshly built spec is neither privileged nor destructive and carries an empty contract.
    EXPECT_FALSE(fresh.is_privileged || fresh.is_destructive);
    EXPECT_TRUE(fresh.contract.tags.empty());

    ActionContract contract{.tags = {"device-local", "network"},
                            .result_schema = nlohmann::ordered_json{{"type", "string"}},
                            .effects = EffectSetting::Operation};
    // The builder calls chain on an rvalue spec, each returning it with one more setting.
    const ActionSpec spec = std::move(fresh).with_contract(contract).destructive().privileged();
    EXPECT_TRUE(spec.is_privileged);
    EXPECT_TRUE(spec.is_destructive);
    EXPECT_EQ(spec.contract, contract);
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): specifications are copied into bindings
    const ActionSpec copy = spec;
    EXPECT_EQ(copy.contract.tags, contract.tags);
}

TEST(ActionArgs, ReadersAnswerOnlyTheRightType)
{
    const ActionArgs args =
        ActionArgs().with("value", true).with("level", 0.25).with("count", 3).with("choice", "dark");
    // Each reader answers only for its own JSON type and gives std::nullopt on a mismatch or a
    // missing name; an integer reads as a number.
    EXPECT_EQ(args.boolean("value"), true);
    EXPECT_EQ(args.number("level"), 0.25);
    EXPECT_EQ(args.number("count"), 3.0);  // integers read as numbers
    EXPECT_EQ(args.text("choice"), "dark");

    EXPECT_EQ(args.boolean("choice"), std::nullopt);
    EXPECT_EQ(args.number("value"), std::nullopt);
    EXPECT_EQ(args.text("level"), std::nullopt);
    EXPECT_EQ(args.text("missing"), std::nullopt);

    // Insertion order is kept, and a replaced argument keeps its place.
    ActionArgs ordered = ActionArgs().with("z", 1).with("a", 2);
    // set on an existing name replaces the value in place, so "z" stays first in the dump.
    ordered.set("z", 3);
    EXPECT_EQ(ordered.json().dump(), R"({"z":3,"a":2})");

    // ActionArgs built from JSON refuses anything but an object by throwing std::invalid_argument.
    EXPECT_THROW((void)ActionArgs(nlohmann::ordered_json::array()), std::invalid_argument);
}

TEST(ActionError, DisplayNamesTheFailure)
{
    const ActionError error(ActionError::Kind::UnknownAction, "settings.section:nowhere/open");
    // UnknownAction is displayed with an "unknown action: " prefix, while a Handler error shows
    // its message alone.
    EXPECT_EQ(error.display(), "unknown action: settings.section:nowhere/open");
    EXPECT_EQ(ActionError(ActionError::Kind::Handler, "display brightness must be between 0 and 1").display(),
              "display brightness must be between 0 and 1");
}

TEST(ControlInvocation, CarriesItsAddress)
{
    const ControlInvocation invocation{"vorn.control:save", "invoke", ActionArgs()};
    // address() pairs the invocation's resource id and action id.
    EXPECT_EQ(invocation.address(), (ActionAddress{"vorn.control:save", "invoke"}));
}

}  // namespace
}  // namespace vorn_actions
