// Resources and resource-operation routing: the first answer, Pending and the poll.

#include "vorn_ui/testing/probe_widget.hpp"
#include "vorn_ui/testing/stub_document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn_ui {
namespace {

using testing::CallLog;
using ::testing::ElementsAre;
using testing::ProbeWidget;
using ::testing::UnorderedElementsAre;

// Tests how the base Widget answers a resource operation across a tree of probe widgets that log
// every start, route, handle and poll into one CallLog. ResourceTree builds R with children A
// (which has A1) and B, and its start helper always sends the same id, kind and payload. Starts,
// routes and default handlers each walk the children, so one handler is consulted several times
// until some widget settles the answer, and the tests trace that order and those counts. Further
// cases cover Pending and the later poll by id, the Unclassified class, leaf conversions between
// the three answer types, and the union of handled kinds.
constexpr std::string_view kind = "settings.display-operation";
// The probe handlers here decide on class and kind alone, so this payload is carried along but
// never read by them.
constexpr std::string_view payload = R"({"SetBrightness":{"level":0.5}})";
// One fixed id is used for start and poll alike, so the poll after a Pending answer refers to the
// same operation.
const OperationId op_id = OperationId::from_parts(0x0102030405060708ULL, 0x1112131415161718ULL);

// Returns the given answer for exactly the wanted kind and not-handled for any other kind,
// ignoring the class. Because the match is exact, a kind differing only in case goes unclaimed.
ResourceOperationAnswer handles(std::string_view wanted, const ResourceOperationAnswer& answer, OperationClass,
                                std::string_view k)
{
    return k == wanted ? answer : ResourceOperationAnswer::not_handled();
}

// R with children A (with child A1) and B.
struct ResourceTree {
    CallLog log;
    page_doc::Document doc;
    ProbeWidget root{"R", &log};
    ProbeWidget& a = root.add("A");
    ProbeWidget& a1 = a.add("A1");
    ProbeWidget& b = root.add("B");

    // Defaults to the Effect class, which the default handler passes on to children, unlike
    // Unclassified.
    ResourceOperationStart start(OperationClass op_class = OperationClass::Effect)
    {
        return root.start_resource_operation_with_document(op_id, op_class, kind, payload, doc);
    }
};

TEST(ResourceRouting, HandlersAreConsultedPostOrderUntilTheFirstAnswer)
{
    ResourceTree t;
    // With no handler set, the whole tree is walked: A1 is consulted by its own start, by A's
    // route and by A's default handler. R's route then repeats A's subtree and B, and R's own
    // handler walks the tree once more, giving 13 consultations.
    EXPECT_EQ(t.start(), ResourceOperationStart::not_handled());
    // Starts let every child subtree start before the widget routes, routes let every child subtree route before
    // the widget invokes its own handler, and a default handler asks its children's handlers again.
    EXPECT_THAT(testing::calls_of(t.log, "handle"),
                ElementsAre("A1", "A1", "A", "A1", "B", "A1", "A", "A1", "B", "R", "A", "A1", "B"));

    // A handler that answers ends the walk where it is first consulted.
    t.log.clear();
    t.a.handler = [](OperationClass c, std::string_view k) {
        return handles(kind, ResourceOperationAnswer::handled(), c, k);
    };
    EXPECT_EQ(t.start(), ResourceOperationStart::completed_with({}));
    // A is first consulted while start(A) routes, after A1 answered twice, so the walk ends there
    // and B's start never runs.
    EXPECT_THAT(testing::calls_of(t.log, "handle"), ElementsAre("A1", "A1", "A"));
    EXPECT_THAT(testing::calls_of(t.log, "start"), ElementsAre("R", "A", "A1"));  // B never reached
}

TEST(ResourceRouting, ConsultationsGrowWithDepthInAChainOfDefaults)
{
    CallLog log;
    page_doc::Document doc;
    ProbeWidget root("D0", &log);
    ProbeWidget& d1 = root.add("D1");
    ProbeWidget& d2 = d1.add("D2");
    d2.add("D3");
    EXPECT_EQ(root.start_resource_operation_with_document(op_id, OperationClass::Effect, kind, payload, doc),
              ResourceOperationStart::not_handled());
    const auto handles = testing::calls_of(log, "handle");
    const auto count = [&](std::string_view name) { return std::ranges::count(handles, name); };
    // In a chain of defaults, the node at depth k is consulted (k+1)(k+2)/2 times (1, 3, 6, 10 for
    // depths 0 to 3), so the cost of one operation grows quickly with depth.
    EXPECT_EQ(count("D0"), 1);
    EXPECT_EQ(count("D1"), 3);
    EXPECT_EQ(count("D2"), 6);
    EXPECT_EQ(count("D3"), 10);
}

TEST(ResourceRouting, FirstChildInListOrderAnswers)
{
    ResourceTree t;
    t.a1.handler = [](OperationClass c, std::string_view k) {
        return handles(kind, ResourceOperationAnswer::failed("display brightness must be between 0 and 1"), c, k);
    };
    t.b.handler = [](OperationClass c, std::string_view k) {
        return handles(kind, ResourceOperationAnswer::handled(), c, k);
    };
    // The grandchild's failure reaches the root unchanged; B is never asked.
    EXPECT_EQ(t.start(), ResourceOperationStart::failed("display brightness must be between 0 and 1"));
    EXPECT_THAT(testing::calls_of(t.log, "handle"), ElementsAre("A1"));
    EXPECT_THAT(testing::calls_of(t.log, "start"), ElementsAre("R", "A", "A1"));

    // The kind is compared exactly by the handlers: another kind goes unclaimed everywhere.
    EXPECT_EQ(t.root.start_resource_operation_with_document(op_id, OperationClass::Effect, "settings.Display-operation",
                                                            payload, t.doc),
              ResourceOperationStart::not_handled());
}

TEST(ResourceRouting, PendingFromAChildRouteEndsTheWalk)
{
    ResourceTree t;
    // A's route answers Pending without walking A's children or consulting A's handler. Pending
    // counts as settled, so R never routes or consults its own handler.
    t.a.route_answer = ResourceOperationStart::pending();
    t.root.handler = [](OperationClass, std::string_view) { return ResourceOperationAnswer::handled(); };
    EXPECT_EQ(t.start(), ResourceOperationStart::pending());
    EXPECT_THAT(testing::calls_of(t.log, "handle"), ElementsAre("A1"));  // R's own handler is not consulted
    EXPECT_THAT(testing::calls_of(t.log, "route"), ElementsAre("A1", "A"));
    EXPECT_THAT(testing::calls_of(t.log, "start"), ElementsAre("R", "A", "A1"));

    // Later the toolkit polls the root with the same id; the report comes from the widget that owns the operation.
    t.log.clear();
    // Nothing is reported yet, so the poll asks every widget with each one before its children.
    EXPECT_EQ(t.root.poll_resource_operation(op_id, false, {}), std::nullopt);  // nothing to report yet
    EXPECT_THAT(testing::calls_of(t.log, "poll"), ElementsAre("R", "A", "A1", "B"));

    t.a1.report = OperationCompletion::completed_with(op_id, CompletedOperation{{}, "brightness set"});
    t.b.report = OperationCompletion::completed_with(op_id, {});
    t.log.clear();
    EXPECT_EQ(t.root.poll_resource_operation(op_id, false, {}),
              OperationCompletion::completed_with(op_id, CompletedOperation{{}, "brightness set"}));
    // A1 is reached first in that order, so its report wins, and B's report for the same id is
    // never read.
    EXPECT_THAT(testing::calls_of(t.log, "poll"), ElementsAre("R", "A", "A1"));  // B not asked

    // Another id is not this operation; the cancel flag travels with the poll.
    t.log.clear();
    // A1's report is for op_id, so a different id finds nothing, and every widget is asked with
    // cancel set.
    EXPECT_EQ(t.root.poll_resource_operation(OperationId::from_parts(1, 2), true, {}), std::nullopt);
    EXPECT_THAT(testing::calls_of(t.log, "poll:cancel"), ElementsAre("R", "A", "A1", "B"));
}

TEST(ResourceRouting, ClassZeroIsNotForwardedByHandlersButRoutesStillReachChildren)
{
    ResourceTree t;
    t.b.handler = [](OperationClass c, std::string_view) {
        return c == OperationClass::Unclassified ? ResourceOperationAnswer::handled()
                                                 : ResourceOperationAnswer::not_handled();
    };
    // The default handler returns not-handled at once for Unclassified, so R's walk never reaches
    // B, even though B would accept the operation.
    EXPECT_EQ(t.root.handle_resource_operation(OperationClass::Unclassified, kind, payload, t.doc),
              ResourceOperationAnswer::not_handled());
    EXPECT_THAT(testing::calls_of(t.log, "handle"), ElementsAre("R"));

    t.log.clear();
    // Routes still walk the children, and each route invokes its own handler with the class
    // unchanged: A1 and A decline, B accepts, and its Handled becomes completed with an empty
    // result.
    EXPECT_EQ(t.root.route_resource_operation(op_id, OperationClass::Unclassified, kind, payload, t.doc),
              ResourceOperationStart::completed_with({}));
    EXPECT_THAT(testing::calls_of(t.log, "handle"), ElementsAre("A1", "A", "B"));
}

TEST(ResourceRouting, LeafAnswersAndConversions)
{
    page_doc::Document doc;
    ProbeWidget leaf("leaf");
    for (auto c : {OperationClass::Unclassified, OperationClass::Effect, OperationClass::Presentation}) {
        // A leaf with no handler answers not-handled for every class in all three answer types.
        EXPECT_EQ(leaf.handle_resource_operation(c, kind, payload, doc), ResourceOperationAnswer::not_handled());
        EXPECT_EQ(leaf.invoke_resource_operation_v2(c, kind, payload, doc), ResourceOperationResult::not_handled());
        EXPECT_EQ(leaf.route_resource_operation(op_id, c, kind, payload, doc), ResourceOperationStart::not_handled());
    }
    EXPECT_EQ(leaf.poll_resource_operation(op_id, false, {}), std::nullopt);

    leaf.handler = [](OperationClass, std::string_view) { return ResourceOperationAnswer::handled(); };
    // Handled becomes Completed with an empty result, while Failed keeps its message through
    // invoke and on into the start answer.
    EXPECT_EQ(leaf.invoke_resource_operation_v2(OperationClass::Effect, kind, payload, doc),
              ResourceOperationResult::completed_with(CompletedOperation{}));
    leaf.handler = [](OperationClass, std::string_view) { return ResourceOperationAnswer::failed("no such output"); };
    EXPECT_EQ(leaf.invoke_resource_operation_v2(OperationClass::Effect, kind, payload, doc),
              ResourceOperationResult::failed("no such output"));
    EXPECT_EQ(leaf.start_resource_operation_with_document(op_id, OperationClass::Effect, kind, payload, doc),
              ResourceOperationStart::failed("no such output"));
}

TEST(ResourceRouting, HandledKindsAreTheUnionOfTheSubtree)
{
    ResourceTree t;
    t.root.kinds = {"settings.open-pane"};
    t.a1.kinds = {"settings.display-operation", "settings.audio-operation"};
    t.b.kinds = {"settings.display-operation"};
    // Each widget's kinds are merged with those of its whole subtree; the kind listed by both A1
    // and B appears once.
    EXPECT_THAT(t.root.resource_operation_handlers(),
                UnorderedElementsAre("settings.open-pane", "settings.display-operation", "settings.audio-operation"));

    ProbeWidget leaf("leaf");
    leaf.kinds = {"settings.power-operation"};
    EXPECT_THAT(leaf.resource_operation_handlers(), UnorderedElementsAre("settings.power-operation"));
}

TEST(OperationId, ComparesAllSixteenBytes)
{
    // Equality needs both parts to match, and either part differing alone makes the ids unequal.
    EXPECT_EQ(OperationId::from_parts(1, 2), OperationId::from_parts(1, 2));
    EXPECT_NE(OperationId::from_parts(1, 2), OperationId::from_parts(1, 3));
    EXPECT_NE(OperationId::from_parts(1, 2), OperationId::from_parts(2, 2));
    // The first part fills the leading bytes, most significant byte first, and the second part
    // fills the trailing bytes, ending with its least significant byte.
    EXPECT_EQ(OperationId::from_parts(0x0102030405060708ULL, 0).bytes[0], 0x01);
    EXPECT_EQ(OperationId::from_parts(0, 0x0102030405060708ULL).bytes[15], 0x08);
}

}  // namespace
}  // namespace vorn_ui
