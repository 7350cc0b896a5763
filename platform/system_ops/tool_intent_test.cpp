#include "system_ops/tool_intent.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "vorn_log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace system_ops::tool_intent {
namespace {

class OpenToolTest : public system_ops::testing::FakeTools {
protected:
    // A fake tool that records its arguments and ends at once.
    void fake(const std::string& name) { tool(name, {{.args = "*"}}); }
};

TEST_F(OpenToolTest, EachIntentStartsItsToolWithItsArguments)
{
    struct Case {
        ToolIntent intent;
        std::vector<std::string> call;
    };
    // Each expected call is the program followed by its arguments, exactly as the fake recorded
    // them.
    const std::vector<Case> cases = {
        {Tool::IdentityBackup, {"vorn-identity-backup"}},
        {Tool::WorkspaceAccess, {"vorn-workspace-settings", "--section=access"}},
        {Tool::WorkspaceAppRules, {"vorn-workspace-settings", "--section=apps"}},
        {Tool::Disks, {"vorn-disks"}},
        {Tool::Backups, {"vorn-backups"}},
        {VpnIntent::general(), {"vorn-vessix"}},
        // The profile arrives as one argument, blanks and a leading dash included.
        {VpnIntent::for_profile("Office VPN (Berlin)"), {"vorn-vessix", "--profile=Office VPN (Berlin)"}},
        {VpnIntent::for_profile("-rf *"), {"vorn-vessix", "--profile=-rf *"}},
    };
    // Every program is faked before the loop, so no case fails as "not installed".
    for (const char* name :
         {"vorn-identity-backup", "vorn-workspace-settings", "vorn-disks", "vorn-backups", "vorn-vessix"}) {
        fake(name);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(open_tool(cases[i].intent).has_value());
        // One tool at a time, so the calls are recorded in order.
        ASSERT_TRUE(wait_for_calls(i + 1));
        EXPECT_EQ(calls().at(i), cases[i].call);
    }
    // The intent codes and scope values are fixed numbers, checked as such.
    EXPECT_EQ(static_cast<int>(Tool::IdentityBackup), 4);
    EXPECT_EQ(VpnIntent::general().scope, 0);
    EXPECT_EQ(VpnIntent::for_profile("Office").scope, 1);
}

TEST_F(OpenToolTest, OpeningReturnsWhileTheToolRuns)
{
    // The tool runs until the test lets it go (or, should opening wait for it, for a minute at most).
    const auto go = dir_ / "go";
    const auto done = dir_ / "finished";
    // Waits for the "go" file, at most 600 rounds of 0.1 s, then creates "finished".
    tool("vorn-disks", {{.args = "*",
                         .shell = "i=0; while [ ! -e '" + go.string() +
                                  "' ] && [ $i -lt 600 ]; do sleep 0.1; "
                                  "i=$((i+1)); done; touch '" +
                                  done.string() + "'"}});
    ASSERT_TRUE(open_tool(Tool::Disks).has_value());
    // "finished" cannot exist yet, since "go" is written only below, so its absence shows that
    // open_tool did not wait.
    EXPECT_FALSE(std::filesystem::exists(done)) << "opening waited for the tool";
    ASSERT_TRUE(wait_for_calls(1));
    // Lets the script end rather than keep polling after the test.
    write(go, "");
}

TEST_F(OpenToolTest, AMissingToolOrABadVpnIntentIsAClearError)
{
    // The user is told by the tool's name; the program looked for goes to the log only.
    std::ostringstream log;
    // The log is captured to show that program file names reach the log while the returned
    // messages use the tools' names.
    vorn_log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    EXPECT_EQ(open_tool(Tool::WorkspaceAppRules),
              Status(std::unexpected("Workspace app rules is not installed on this computer.")));
    EXPECT_EQ(open_tool(Tool::IdentityBackup),
              Status(std::unexpected("Identity backup is not installed on this computer.")));
    EXPECT_EQ(open_tool(VpnIntent::for_profile("Office")),
              Status(std::unexpected("Vessix VPN is not installed on this computer.")));
    // The sink is reset before log.str() is read.
    vorn_log::set_sink(nullptr);
    EXPECT_THAT(log.str(), ::testing::HasSubstr("vorn-workspace-settings was not found on PATH"));
    EXPECT_THAT(log.str(), ::testing::HasSubstr("vorn-identity-backup was not found on PATH"));
    // A tool that exists but cannot be run.
    write(dir_ / "bin" / "vorn-backups", "#!/bin/sh\n");
    // Read permission only and no execute, so the failure is not NotFound and takes the "Could not
    // open" form.
    std::filesystem::permissions(dir_ / "bin" / "vorn-backups", std::filesystem::perms::owner_read);
    const Status denied = open_tool(Tool::Backups);
    ASSERT_FALSE(denied.has_value());
    EXPECT_TRUE(denied.error().starts_with("Could not open Backups: ")) << denied.error();

    // vorn-vessix is not faked yet at this point, so it is missing.
    EXPECT_FALSE(is_installed(VpnIntent::general()));
    fake("vorn-vessix");
    EXPECT_TRUE(is_installed(VpnIntent::general()));
    EXPECT_FALSE(open_tool(VpnIntent{.profile = std::nullopt, .scope = 1}).has_value());
    EXPECT_FALSE(open_tool(VpnIntent{.profile = "Office", .scope = 0}).has_value());
    EXPECT_FALSE(open_tool(VpnIntent::for_profile("")).has_value());
    EXPECT_FALSE(open_tool(VpnIntent::for_profile(std::string("a\0b", 3))).has_value());
    // Code 0 is not in the tool table, so program_for refuses it.
    EXPECT_FALSE(open_tool(static_cast<Tool>(0)).has_value());
    // The pause gives any tool that was started by mistake time to record a call before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(calls().empty()) << "a refused intent starts nothing";
}

}  // namespace
}  // namespace system_ops::tool_intent
