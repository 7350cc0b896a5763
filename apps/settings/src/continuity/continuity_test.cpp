/*
 * Tests the continuity policy: decoding with missing, unknown and wrongly typed members, the
 * 24-entry log, the wording of log rows, the states set by the master switch, and loading and
 * saving against a settings file in a temporary directory. The store tests write whole files with
 * the test_buses helpers, then call load_policy and save_policy and check either the raw file or
 * the reloaded policy. One test replays three outside writers between a page's load and its save,
 * to show that save_policy applies the page's changes onto what the file holds.
 */
#include "continuity/continuity.hpp"

#include "test_buses/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace settings::continuity {
namespace {

using Json = config_sections::Json;
using ::testing::HasSubstr;

// Builds count consecutive Media entries timed first, first+1, and so on, with enabled alternating
// from true. For example, entries(1, 3) gives times 1, 2, 3 with true, false, true.
std::vector<AuditEntry> entries(std::uint64_t first, std::uint64_t count)
{
    std::vector<AuditEntry> log;
    log.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        log.push_back({first + i, Capability::Media, i % 2 == 0});
    }
    return log;
}

TEST(ContinuityPolicy, DecodesTheSectionAndReadsMissingMembersAsOff)
{
    // The third entry has no capability member and lists its keys in a different order; both still
    // decode.
    const auto policy = decode_policy(Json::parse(R"({"enabled": true, "clipboard": true, "wifi_settings": true,
        "audit": [{"recorded_at_secs": 5, "capability": "clipboard", "enabled": true},
                  {"recorded_at_secs": 6, "capability": null, "enabled": true},
                  {"enabled": false, "recorded_at_secs": 7}]})"));
    ASSERT_TRUE(policy.has_value()) << policy.error();
    EXPECT_TRUE(policy->enabled);
    EXPECT_TRUE(policy->allows(Capability::Clipboard));
    EXPECT_TRUE(policy->allows(Capability::WifiSettings));
    EXPECT_FALSE(policy->allows(Capability::Media));
    const std::vector<AuditEntry> log{
        {5, Capability::Clipboard, true}, {6, std::nullopt, true}, {7, std::nullopt, false}};
    EXPECT_EQ(policy->audit, log);
    // An empty object is a complete section: every missing switch reads as off and the log as
    // empty.
    EXPECT_EQ(decode_policy(Json::object()), ContinuityPrivacy{});
}

TEST(ContinuityPolicy, AMemberThisVersionDoesNotKnowDoesNotCostTheUsersChoices)
{
    // debug is not a known member of the section, so it is skipped, and the known members still
    // decode.
    const auto policy = decode_policy(Json::parse(R"({"enabled": true, "media": true, "debug": {"verbose": 1}})"));
    ASSERT_TRUE(policy.has_value()) << policy.error();
    EXPECT_TRUE(policy->enabled);
    EXPECT_TRUE(policy->allows(Capability::Media));
}

TEST(ContinuityPolicy, RefusesWrongTypesAndBrokenAuditEntries)
{
    // Each case pairs a section with a fragment its error must contain, and the fragment pins down
    // which check fired.
    const struct {
        const char* section;
        const char* error;
    } cases[] = {
        {R"([])", "not an object"},
        {R"({"enabled": 1})", "\"enabled\" of the continuity section is not true or false"},
        {R"({"clipboard": "yes"})", "\"clipboard\""},
        {R"({"audit": {}})", "\"audit\" of the continuity section is not a list"},
        {R"({"audit": [3]})", "an audit entry is not an object"},
        {R"({"audit": [{"enabled": true}]})", "an audit entry has no \"recorded_at_secs\""},
        {R"({"audit": [{"recorded_at_secs": 1}]})", "an audit entry has no \"enabled\""},
        {R"({"audit": [{"recorded_at_secs": -1, "enabled": true}]})", "\"recorded_at_secs\""},
        {R"({"audit": [{"recorded_at_secs": 1, "enabled": true, "capability": "wifi-settings"}]})",
         "\"capability\" of an audit entry is not a capability"},
        {R"({"audit": [{"recorded_at_secs": 1, "enabled": true, "note": "x"}]})", "unknown member \"note\""},
    };
    // The ASSERT stops the loop at the first section that decodes, and the streamed text names
    // that section.
    for (const auto& c : cases) {
        const auto policy = decode_policy(Json::parse(c.section));
        ASSERT_FALSE(policy.has_value()) << c.section;
        EXPECT_THAT(policy.error(), HasSubstr(c.error)) << c.section;
    }
}

TEST(ContinuityLog, KeepsTheNewest24Changes)
{
    // entries(1, 24) fills the log to its limit with times 1 to 24, so one more push must drop
    // time 1.
    std::vector<AuditEntry> log = entries(1, 24);
    push_control_log(log, Capability::Clipboard, true, 100);
    ASSERT_EQ(log.size(), 24U);
    EXPECT_EQ(log.front().recorded_at_secs, 2U) << "the 25th change removes the oldest";
    EXPECT_EQ(log.back(), (AuditEntry{100, Capability::Clipboard, true}));

    // encode_policy writes all 30 entries untrimmed, and the trim happens on decode: dropping
    // times 1 to 6 leaves 7 to 30.
    Json section = encode_policy({.audit = entries(1, 30)});
    const auto loaded = decode_policy(section);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->audit.size(), 24U);
    EXPECT_EQ(loaded->audit.front().recorded_at_secs, 7U) << "a loaded log of 30 keeps its newest 24";
    EXPECT_EQ(loaded->audit.back().recorded_at_secs, 30U);
}

TEST(ContinuityLog, WordsEachChange)
{
    EXPECT_EQ(log_row_text({1700000000, Capability::WifiSettings, true}),
              "Wi-Fi & settings allowed · local record 1700000000");
    EXPECT_EQ(log_row_text({0, std::nullopt, false}), "All Continuity stopped · local record 0");
}

TEST(ContinuityPolicy, TheMasterSwitchStopsCapabilitiesWithoutForgettingThem)
{
    // The default policy has the master switch off, so Media, once switched on, reads Stopped
    // rather than Active.
    ContinuityPrivacy policy;
    policy.set(Capability::Media, true);
    EXPECT_EQ(capability_state(policy, Capability::Media), CapabilityState::Stopped);
    EXPECT_EQ(capability_state(policy, Capability::Clipboard), CapabilityState::Off);
    policy.enabled = true;
    EXPECT_EQ(capability_state(policy, Capability::Media), CapabilityState::Active);
    EXPECT_EQ(capability_state(policy, Capability::Clipboard), CapabilityState::Off);
}

// Gives each test its own temporary directory, with the settings file under a vorn folder inside
// it.
class ContinuityStore : public ::testing::Test {
protected:
    test_buses::TempDir dir{"continuity"};
    std::filesystem::path settings = dir.path() / "vorn" / "settings.json";
};

TEST_F(ContinuityStore, SavesThePolicyAndKeepsEverythingElseOfTheFile)
{
    // The section holds an unknown member and only one switch, so the save must add the other
    // members without dropping debug.
    test_buses::write_file(settings, R"({"version": 1, "audio": {"volume": 0.5},
        "continuity": {"debug": {"verbose": 1}, "clipboard": true}})");
    const ContinuityPrivacy shown = load_policy(settings);
    EXPECT_TRUE(shown.allows(Capability::Clipboard));
    ContinuityPrivacy policy = shown;
    policy.enabled = true;
    push_control_log(policy.audit, std::nullopt, true, 42);
    // shown and policy differ in enabled and in audit, so the save writes those two members.
    ASSERT_TRUE(save_policy(settings, shown, policy).has_value());

    const Json file = Json::parse(test_buses::read_file(settings));
    EXPECT_EQ(file["audio"], Json::parse(R"({"volume": 0.5})"));
    EXPECT_EQ(file["continuity"]["debug"], Json::parse(R"({"verbose": 1})"))
        << "a member the page does not know stays in the section";
    EXPECT_EQ(file["continuity"]["enabled"], true);
    EXPECT_EQ(file["continuity"]["audit"], Json::parse(R"([{"recorded_at_secs": 42, "capability": null,
                                                             "enabled": true}])"));
    // Reloading gives exactly the saved policy, including the log entry that has no capability.
    EXPECT_EQ(load_policy(settings), policy);
}

// A page shows the policy while another writer changes the section: removes it (as a reset to defaults does), leaves
// one this version cannot read, or stops Continuity from another window with its own log entry. The page's next
// change, Media allowed, writes that switch and its log entry onto what the file holds: nothing the page only showed
// comes back, and what the other writer changed stays.
TEST_F(ContinuityStore, APagesChangeWritesOnlyWhatItChangedOntoTheFile)
{
    test_buses::write_file(settings, R"({"version": 1, "continuity": {"enabled": true, "clipboard": true,
        "audit": [{"recorded_at_secs": 5, "capability": "clipboard", "enabled": true},
                  {"recorded_at_secs": 6, "capability": null, "enabled": true}]}})");
    const ContinuityPrivacy opened = load_policy(settings);
    const AuditEntry media_allowed{100, Capability::Media, true};
    // The expected file when the section was removed or unreadable: the default policy plus the
    // page's Media switch and its one log entry. The clipboard and master switches that the page
    // only showed do not come back.
    ContinuityPrivacy media_only{.audit = {media_allowed}};
    media_only.set(Capability::Media, true);
    // The expected file when another window stopped Continuity: that window's stop and its entry
    // at 50 stay, and the page's Media switch and its entry at 100 follow them.
    ContinuityPrivacy stopped_elsewhere = opened;
    stopped_elsewhere.enabled = false;
    stopped_elsewhere.set(Capability::Media, true);
    stopped_elsewhere.audit.push_back({50, std::nullopt, false});
    stopped_elsewhere.audit.push_back(media_allowed);
    struct Writer {
        std::string_view name;
        std::function<void()> write;
        ContinuityPrivacy after;  // the policy in the file once the page's change is saved
    };
    const Writer writers[] = {
        {"a script removing the section", [&] { test_buses::write_file(settings, R"({"version": 1})"); }, media_only},
        {"a section this version cannot read",
         [&] { test_buses::write_file(settings, R"({"continuity": {"enabled": "on", "clipboard": true}})"); },
         media_only},
        {"another window stopping Continuity",
         [&] {
             // This writer is itself a page loaded from the same start, saving a stop of the
             // master switch. Its save finds the file's log unchanged and so writes its whole log.
             ContinuityPrivacy stopped = opened;
             stopped.enabled = false;
             push_control_log(stopped.audit, std::nullopt, false, 50);
             ASSERT_TRUE(save_policy(settings, opened, stopped).has_value());
         },
         stopped_elsewhere},
    };
    // Each writer starts from the same file content, which is restored at the top of the loop.
    const std::string start = test_buses::read_file(settings);
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        test_buses::write_file(settings, start);
        // shown is loaded before the writer runs, so the page's view is already stale when it
        // saves.
        const ContinuityPrivacy shown = load_policy(settings);
        writer.write();
        ContinuityPrivacy wanted = shown;
        wanted.set(Capability::Media, true);
        push_control_log(wanted.audit, Capability::Media, true, 100);
        ASSERT_TRUE(save_policy(settings, shown, wanted).has_value());
        // The unreadable section is treated as the default policy, which is why that case ends
        // equal to media_only, like the removed section.
        EXPECT_EQ(load_policy(settings), writer.after);
    }
}

TEST_F(ContinuityStore, AnUnreadableSectionOrFileGivesTheDefaultPolicy)
{
    // A missing path, a missing file, a wrongly typed member and a file that is not JSON all give
    // the default policy rather than an error.
    EXPECT_EQ(load_policy(std::nullopt), ContinuityPrivacy{});
    EXPECT_EQ(load_policy(settings), ContinuityPrivacy{}) << "no file";
    test_buses::write_file(settings, R"({"continuity": {"enabled": "on", "media": true}})");
    EXPECT_EQ(load_policy(settings), ContinuityPrivacy{});
    test_buses::write_file(settings, "not json");
    EXPECT_EQ(load_policy(settings), ContinuityPrivacy{});
}

TEST_F(ContinuityStore, AFailedSaveSaysWhy)
{
    // A directory at the file's path makes the write fail; the test only requires that some
    // message comes back.
    std::filesystem::create_directories(settings);  // a folder where the file should be
    // wanted differs from shown, so save_policy does not return early and actually attempts the
    // write.
    const auto saved = save_policy(settings, ContinuityPrivacy{}, ContinuityPrivacy{.enabled = true});
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().empty());
}

}  // namespace
}  // namespace settings::continuity
