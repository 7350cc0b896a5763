// The strict decoder of the workspace access record and the grant rows the privacy page lists from it.
#include "workspace_access/workspace_access.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace workspace_access {
namespace {

// Builds the JSON of one override in which app `app` holds a Read grant on `scope`. `scope` is
// pasted in as raw JSON, either a quoted unit variant or an object of one member. `extra` must
// carry its own leading comma, as in `,"expiry":"AfterUse"`. The doubled braces are literal braces
// for fmt.
std::string app_grant(std::string_view app, std::string_view scope, std::string_view extra = {})
{
    return fmt::format(R"({{"subject":{{"Principal":{{"App":"{}"}}}},"scope":{},"effect":"Grant","verb":"Read"{}}})",
                       app, scope, extra);
}

std::string record(std::string_view name, const std::vector<std::string>& caps)
{
    std::string list;
    for (const auto& cap : caps) {
        // A comma goes only before the second and later overrides, so an empty list gives
        // "capabilities":[].
        list += (list.empty() ? "" : ",") + cap;
    }
    return fmt::format(R"({{"workspaces":[{{"name":"{}","capabilities":[{}]}}]}})", name, list);
}

// Each case states only whether decoding succeeds. Refusals are checked case by case: a wrong case
// in an enum name, an extra member, a two-member enum object or an unknown variant each makes the
// whole record fail.
TEST(WorkspaceAccessDecoder, AcceptsWhatTheDesktopWritesAndRefusesTheRest)
{
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    // The user key must have exactly 32 elements, each from 0 to 255: 255 passes, while 31
    // elements or a 256 fail. A negative AtUnix fails because the expiry time is an unsigned
    // 64-bit value.
    const std::vector<Case> cases{
        {"a workspace with only a name", R"({"workspaces":[{"name":"Home"}]})", true},
        {"members the settings do not read", R"({"workspaces":[],"version":3})", true},
        {"no workspaces member", R"({"spaces":[]})", false},
        {"records as arrays",
         R"({"workspaces":[["Home",[[{"Principal":{"App":"a"}},{"FsPath":"/x"},"Grant","Write",null]]]]})", true},
        {"the whole record as an array", R"([[]])", true},
        {"lower-case effect",
         record("W", {R"({"subject":{"Principal":{"App":"a"}},"scope":"Workspace","effect":"grant","verb":"Read"})"}),
         false},
        {"an unknown member of an override", record("W", {app_grant("a", R"({"Device":"camera"})", R"(,"note":"x")")}),
         false},
        {"a unit variant as an object with null", record("W", {app_grant("a", R"({"Workspace":null})")}), true},
        {"an enum object with two members", record("W", {app_grant("a", R"({"Device":"camera","NetHost":"x"})")}),
         false},
        {"an unknown scope", record("W", {app_grant("a", R"({"Printer":"x"})")}), false},
        {"a role subject",
         record("W", {R"({"subject":{"Role":"Owner"},"scope":"Workspace","effect":"Grant","verb":"Admin"})"}), true},
        {"a user key of 32 bytes",
         record(
             "W",
             {R"({"subject":{"User":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,255]},"scope":"Workspace","effect":"Grant","verb":"Read"})"}),
         true},
        {"a user key of 31 bytes",
         record(
             "W",
             {R"({"subject":{"User":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]},"scope":"Workspace","effect":"Grant","verb":"Read"})"}),
         false},
        {"a user key byte over 255",
         record(
             "W",
             {R"({"subject":{"User":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,256]},"scope":"Workspace","effect":"Grant","verb":"Read"})"}),
         false},
        {"an action scope", record("W", {app_grant("a", R"({"Action":{"app":"b","action":"share"}})")}), true},
        {"an action scope missing its action", record("W", {app_grant("a", R"({"Action":{"app":"b"}})")}), false},
        {"a resource instance that is not a UUID", record("W", {app_grant("a", R"({"ResourceInstance":"nope"})")}),
         false},
        {"a resource instance UUID",
         record("W", {app_grant("a", R"({"ResourceInstance":"67e55044-10b1-426f-9247-bb680e5fe0c8"})")}), true},
        {"a negative expiry time", record("W", {app_grant("a", "\"Workspace\"", R"(,"expiry":{"AtUnix":-1})")}), false},
        {"not JSON", "{\"workspaces\":", false},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the case name on any failure, and the decoder's error text is printed
        // when a case that should decode does not.
        SCOPED_TRACE(c.name);
        const auto decoded = decode_tree_view(c.text);
        EXPECT_EQ(decoded.has_value(), c.decodes) << (decoded ? "" : decoded.error());
    }
}

TEST(WorkspaceAccessDecoder, DefaultsAndErrorsNameWhatWasExpected)
{
    // "id":null decodes to an empty id. The absent "expiry" and "granted_by" fall back to Never
    // and to no value.
    const auto decoded = decode_tree_view(record("W", {app_grant("a", "\"Workspace\"", R"(,"id":null)")}));
    ASSERT_TRUE(decoded) << decoded.error();
    const auto& cap = decoded->workspaces.at(0).capabilities.at(0);
    EXPECT_EQ(cap.id, "");
    EXPECT_EQ(cap.expiry.kind, ExpiryKind::Never);
    EXPECT_EQ(cap.subject, Principal(Subject{SubjectKind::App, "a"}));
    EXPECT_FALSE(cap.granted_by.has_value());

    // The error for an unknown member names it and then lists the accepted members, starting with
    // `subject` and including `granted_by`.
    const auto unknown = decode_tree_view(record("W", {app_grant("a", "\"Workspace\"", R"(,"extra":1)")}));
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error(), ::testing::HasSubstr("unknown field `extra`, expected one of `subject`"));
    EXPECT_THAT(unknown.error(), ::testing::HasSubstr("`granted_by`"));
}

TEST(WorkspaceGrants, RowsAreGroupedByWorkspaceAndAppAndSkipWhatIsNotShown)
{
    // Eight overrides fill three workspaces. In the first, the grants to zeta and alpha stay. The
    // bluetooth device, the Person subject and the Restrict effect are dropped. Team keeps both
    // cam rows. Empty holds only an App scope, which is not shown, so it drops out: 2 groups, 4
    // rows.
    const std::string text = fmt::format(
        R"({{"workspaces":[{{"name":"  ","capabilities":[{},{},{},{},{}]}},{{"name":"Team","capabilities":[{},{}]}},{{"name":"Empty","capabilities":[{}]}}]}})",
        app_grant("zeta", R"({"NetHost":"*"})", R"(,"expiry":"AfterUse")"),
        app_grant("alpha", R"({"FsPath":"/home/ana/Notes"})", R"(,"expiry":{"AtUnix":1700000000})"),
        app_grant("alpha", R"({"Device":"bluetooth"})"),
        R"({"subject":{"Principal":{"Person":"ana"}},"scope":{"Device":"camera"},"effect":"Grant","verb":"Read"})",
        R"({"subject":{"Principal":{"App":"beta"}},"scope":{"Device":"camera"},"effect":"Restrict","verb":"Read"})",
        app_grant("cam", R"({"Device":"camera"})", R"(,"expiry":"EndOfSession")"),
        app_grant("cam", R"({"Device":"remote-desktop"})"), app_grant("x", R"({"App":"y"})"));
    const auto decoded = decode_tree_view(text);
    ASSERT_TRUE(decoded) << decoded.error();
    const auto groups = grant_groups(*decoded);
    ASSERT_EQ(groups.size(), 2U) << "a workspace holding only skipped overrides is not listed";
    // The first workspace's name is two spaces, so it takes the fallback title.
    EXPECT_EQ(groups[0].title, "Workspace");
    ASSERT_EQ(groups[0].apps.size(), 2U);
    // Rows sit in a std::map keyed by app identifier, so "alpha" comes before "zeta" whatever
    // order the record uses.
    EXPECT_EQ(groups[0].apps.begin()->first, "alpha") << "apps in identifier order";
    // An FsPath with a Read verb shows as "path · read-only". An AtUnix expiry shows as Temporary.
    EXPECT_THAT(groups[0].apps.at("alpha"), ::testing::ElementsAre(GrantRow{"/home/ana/Notes  \u00b7  read-only",
                                                                            "Files", "Temporary", GrantKind::Files}));
    EXPECT_THAT(groups[0].apps.at("zeta"),
                ::testing::ElementsAre(GrantRow{"Any host", "Network", "Once", GrantKind::Network}));
    EXPECT_THAT(groups[1].apps.at("cam"),
                ::testing::ElementsAre(
                    GrantRow{"Capture video", "Camera", "Until log out", GrantKind::Camera},
                    GrantRow{"Inject pointer & keyboard", "Remote control", "Always", GrantKind::RemoteControl}));
    // The summary counts rows, not apps: 2 + 2 = 4. With one row or one workspace it drops the
    // plural "s".
    EXPECT_EQ(grants_summary(groups), "4 grants across 2 workspaces");
    EXPECT_EQ(grants_summary({groups[0]}), "2 grants across 1 workspace");

    const auto one = decode_tree_view(record("Solo", {app_grant("a", R"({"Device":"microphone"})")}));
    ASSERT_TRUE(one);
    EXPECT_EQ(grants_summary(grant_groups(*one)), "1 grant across 1 workspace");
    // A Restrict effect is never listed, so a workspace holding only one yields no group at all.
    const auto restricted = decode_tree_view(record(
        "R",
        {R"({"subject":{"Principal":{"App":"a"}},"scope":{"Device":"camera"},"effect":"Restrict","verb":"Read"})"}));
    ASSERT_TRUE(restricted);
    EXPECT_TRUE(grant_groups(*restricted).empty());
}

// The desktop and its apps write the record: its names reach the page without escape sequences, control or
// direction-changing characters.
TEST(WorkspaceGrants, TextsFromTheRecordAreCleanedBeforeThePageSeesThem)
{
    const auto decoded = decode_tree_view(
        record("Team\\u202egpj.exe\\u001b[2J",
               {app_grant("org.example.Ch\\u0007at", R"({"FsPath":"/home/ana/\u001b]0;x\u0007Notes"})"),
                app_grant("org.example.Web", R"({"NetHost":"exam\u202eple.org"})")}));
    ASSERT_TRUE(decoded) << decoded.error();
    const auto groups = grant_groups(*decoded);
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_EQ(groups[0].title, "Teamgpj.exe");
    ASSERT_TRUE(groups[0].apps.contains("org.example.Chat"));
    // The whole ESC ] 0;x BEL sequence in the path is removed, so the path text reads as it would
    // without it.
    EXPECT_EQ(groups[0].apps.at("org.example.Chat").front().text, "/home/ana/Notes  \u00b7  read-only");
    EXPECT_EQ(groups[0].apps.at("org.example.Web").front().text, "example.org");
    // A name of nothing but control characters is a workspace without a name.
    const auto blank = decode_tree_view(record("\\u0007\\u202e", {app_grant("a", R"({"Device":"camera"})")}));
    ASSERT_TRUE(blank);
    EXPECT_EQ(grant_groups(*blank).front().title, "Workspace");
}

// nullopt stands for having no configuration folder. A path that does not exist fails as well,
// instead of giving an empty record.
TEST(WorkspaceAccessRecord, AMissingPathOrFileIsAnError)
{
    EXPECT_FALSE(read_record(std::nullopt));
    EXPECT_FALSE(read_record(std::filesystem::path("/nonexistent/vorn/state.json")));
}

}  // namespace
}  // namespace workspace_access
