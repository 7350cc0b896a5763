#include "panes/device_mesh/mesh_text.hpp"

#include <gtest/gtest.h>

namespace settings::panes::device_mesh {
namespace {

// What a tool said becomes one safe line of at most 512 characters, or the fallback when it said nothing.
TEST(CommandDetail, MakesOneSafeLineOrGivesTheFallback)
{
    std::string long_text(300, 'a');
    long_text.push_back('\n');
    long_text.append(299, 'b');
    std::string kept(300, 'a');
    kept.append(211, 'b');
    std::string controls;
    for (int i = 0; i < 100; ++i) {
        controls += '\x01';
    }
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"", "fallback"},
        {" \t\n\u00a0\u2003", "fallback"},  // only white space, Unicode's included
        {"\x1b[0m\x07\x7f", "fallback"},    // only an escape sequence and control characters
        {"  refused by policy \n", "refused by policy"},
        // Tab, line feed and the C1 characters are removed, not made blanks.
        {"line one\nline two\ttab\x7f\u0085end", "line oneline twotabend"},
        {"\x1b[31mred\x1b[0m and \u202eturned\u202c", "red and turned"},
        {"one\u2028two\u2029three", "onetwothree"},
        {"\xff\xfe bad", "\ufffd\ufffd bad"},
        // 600 characters: the first 512 are kept, the line feed among them removed.
        {long_text, kept},
        // What is removed counts towards the 512: control characters and escape sequences alike.
        {controls + std::string(500, 'x'), std::string(412, 'x')},
        {"\x1b[31m" + std::string(600, 'r'), std::string(507, 'r')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_detail(c.bytes, "fallback"), c.expected) << c.bytes;
    }
}

TEST(MeshLabels, NameRolesAndPoliciesExactly)
{
    using relay_config::ReplicationPolicy;
    using relay_config::Role;
    const std::pair<std::string_view, Role> roles[] = {
        {"Personal device", Role::Interactive},
        {"Available while active", Role::Hybrid},
        {"Always-on server", Role::AlwaysOn},
    };
    for (const auto& [label, role] : roles) {
        EXPECT_EQ(role_from_label(label), role) << label;
        EXPECT_EQ(role_label(role), label);
    }
    const std::pair<std::string_view, ReplicationPolicy> policies[] = {
        {"On demand", ReplicationPolicy::OnDemand},
        {"Workspace state", ReplicationPolicy::WorkspaceOnly},
        {"Full workspace copy", ReplicationPolicy::Full},
    };
    for (const auto& [label, policy] : policies) {
        EXPECT_EQ(policy_from_label(label), policy) << label;
        EXPECT_EQ(policy_label(policy), label);
    }
    // The drop-downs offer these, in this order.
    for (std::size_t i = 0; i < role_options.size(); ++i) {
        EXPECT_EQ(role_options[i], roles[i].first);
        EXPECT_EQ(policy_options[i], policies[i].first);
    }
    EXPECT_FALSE(role_from_label("Personal device ").has_value());
    EXPECT_FALSE(policy_from_label("on demand").has_value());
}

}  // namespace
}  // namespace settings::panes::device_mesh
