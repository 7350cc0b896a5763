/*
 * Builds the settings resource tree over a fake platform and checks it from several sides. It
 * compares whole-tree dumps against golden files, invokes every action with example arguments and
 * decodes the result, and resolves a table of addresses. It also checks the open-pane actions, the
 * mapping from address prefixes to sections, and which sections fetch the settings file. Each test
 * first installs a FakePlatform through ScopedPlatform, which current_platform() then returns, so
 * every build reads the fake's answers. A page_doc::Document supplies the values a page has
 * written, and the tests that change it show those values winning over the platform's stored ones.
 */
#include "actions/catalogue/catalogue.hpp"
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/test_support.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "actions/payloads/codec.hpp"
#include "test_buses/source_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace settings::actions::catalogue {
namespace {

using testing::FakePlatform;

// The three accounts are of different kinds, and one has no display name. The fixture and the
// fetch test both use this list, so the golden dump and the address table see the same account
// ids.
std::vector<account_registry::Account> sample_accounts()
{
    account_registry::Account mail("mail-1", "email");
    mail.display_name = "Work mail";
    account_registry::Account files("dav-1", "webdav");  // no display name: titled by its id
    account_registry::Account cloud("nc-1", "nextcloud");
    cloud.display_name = "Home cloud";
    return {mail, files, cloud};
}

// Members initialize in declaration order, so platform_ is already current before any test body
// calls root().
class SampleTree : public ::testing::Test {
protected:
    // FakePlatform::sample() supplies the printers, users, audio objects and settings file that
    // the golden dump and the address table name.
    ScopedPlatform platform_{std::make_shared<FakePlatform>(FakePlatform::sample())};
    // This document starts empty, as if no page has written a key, so published values come from
    // the platform's stored settings.
    page_doc::Document doc_;
    std::vector<account_registry::Account> accounts_ = sample_accounts();

    // Each call rebuilds the whole tree from doc_ and accounts_. at(0) throws if the builder
    // returns no resource.
    Resource root() { return build_root_resource(doc_, accounts_).at(0); }
};

std::filesystem::path golden_path(std::string_view name)
{
    // The path lies in the source tree rather than the build tree, so an update run rewrites the
    // checked-in file itself.
    return test_buses::source_dir() / "apps/settings/src/actions/catalogue/testdata" / name;
}

void expect_golden(std::string_view name, const std::string& text)
{
    const auto path = golden_path(name);
    // Only the exact text "1" switches to update mode. The dump is then written in binary and the
    // comparison is skipped, so an update run always passes; an unset variable or any other value
    // compares.
    if (const char* update = std::getenv("VORN_UPDATE_GOLDEN"); update != nullptr && std::string_view(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // A fatal assertion here returns only from this helper. The test is still marked failed, and
    // nothing after this point runs.
    ASSERT_TRUE(in) << "missing " << path << " (run with VORN_UPDATE_GOLDEN=1 to write it)";
    std::stringstream expected;
    expected << in.rdbuf();
    // The comparison covers the whole file byte for byte. Because both the read and the write use
    // binary mode, line endings cannot differ between them.
    EXPECT_EQ(text, expected.str()) << "the tree differs from " << path
                                    << "; if the change is intended, run with VORN_UPDATE_GOLDEN=1";
}

// The dump covers every section, object and action of the sample machine, so any change to the
// tree's shape shows up here.
TEST_F(SampleTree, MatchesTheGoldenDump) { expect_golden("sample_tree.golden", testing::dump_tree(root())); }

TEST(EmptyMachineTree, MatchesTheGoldenDump)
{
    // Every query fails or answers nothing: the sections keep their fixed actions and publish no objects.
    auto bare = std::make_shared<FakePlatform>();
    // Each platform query the sections make is given an error result.
    bare->displays = std::unexpected("no DRM devices");
    bare->bluetooth = std::unexpected("bluetoothctl not found");
    bare->queues = std::unexpected("scheduler not running");
    bare->jobs = std::unexpected("scheduler not running");
    bare->users = std::unexpected("could not read /etc/passwd");
    ScopedPlatform platform(bare);
    page_doc::Document doc;
    // An empty account list is passed here, so the accounts section also has nothing to publish.
    expect_golden("empty_machine_tree.golden", testing::dump_tree(build_root_resource(doc, {}).at(0)));
}

TEST_F(SampleTree, RootHoldsTheSectionsInSidebarOrderEachOpeningFirst)
{
    const Resource tree = root();
    EXPECT_EQ(tree.id, "settings.root");
    EXPECT_EQ(tree.kind, "settings.root");
    EXPECT_EQ(tree.title, "Settings");
    // Index 13 is pinned to power independently of sidebar_order(), so reordering that list also
    // fails this check.
    ASSERT_EQ(tree.children.size(), 22U);
    EXPECT_EQ(tree.children[13].id, "settings.section:power");
    for (std::size_t i = 0; i < tree.children.size(); ++i) {
        const Resource& section = tree.children[i];
        // The child at each index must match sidebar_order() at the same index, so the tree
        // follows that list exactly.
        EXPECT_EQ(section.id, section_resource_id(sidebar_order()[i]));
        ASSERT_FALSE(section.actions.empty()) << section.id;
        EXPECT_EQ(section.actions.front().id, "open") << section.id;
        // Every section's first action must carry effect class 2, whatever else the section
        // publishes.
        EXPECT_EQ(section.actions.front().effect_class, 2) << section.id;
    }
}

// Every action, invoked with arguments for each of its parameters, yields a payload that decodes under its kind.
TEST_F(SampleTree, EveryActionsExampleArgumentsYieldADecodablePayload)
{
    // The lower bound guards against a traversal that silently stops early, for example when
    // for_each_child stops reaching the deeper children.
    std::size_t checked = 0;
    // visit is a std::function captured by reference so the lambda can recurse through itself.
    std::function<void(const Resource&)> visit = [&](const Resource& resource) {
        for (const auto& action : resource.actions) {
            SCOPED_TRACE(resource.id + "#" + action.id);
            auto args = testing::example_arguments(action);
            auto encoded = action.build_json(args);
            ASSERT_TRUE(encoded) << encoded.error().display();
            // operation_kind is optional. When an action declares it, the encoded kind must agree
            // with it.
            if (action.operation_kind) {
                EXPECT_EQ(encoded->kind, *action.operation_kind);
            }
            // Open-pane payloads have their own decoder, which returns a section id that must name
            // a known Section. Every other kind goes through decode_operation.
            if (encoded->kind == "settings.open-pane") {
                auto section = decode_open_pane_payload(encoded->payload);
                ASSERT_TRUE(section) << section.error();
                EXPECT_TRUE(Section::from_id(*section));
            } else {
                auto decoded = decode_operation(encoded->kind, encoded->payload);
                EXPECT_TRUE(decoded) << encoded->kind << " " << encoded->payload << ": " << decoded.error();
            }
            ++checked;
        }
        resource.for_each_child(visit);
    };
    visit(root());
    EXPECT_GT(checked, 250U);
}

TEST_F(SampleTree, ASectionResourceEqualsItsPlaceInTheWholeTree)
{
    const Resource tree = root();
    // The file comes from the installed fake platform, which is the same source the whole-tree
    // build reads.
    const auto file = current_platform()->settings_file();
    for (Section section : {Section::Sound, Section::Displays, Section::Printers, Section::ExternalAccounts}) {
        // Each of the four sections is built on its own from the same document, file and accounts.
        // Its dump must equal the dump of its subtree inside the full tree.
        const Resource alone = section_resource(section, doc_, *file, accounts_);
        const Resource* placed = find_resource_in(tree, section_resource_id(section));
        ASSERT_NE(placed, nullptr);
        EXPECT_EQ(testing::dump_tree(alone), testing::dump_tree(*placed));
    }
}

TEST_F(SampleTree, FindResourceSearchesDepthFirst)
{
    const Resource tree = root();
    EXPECT_EQ(find_resource(tree, "settings.root")->id, "settings.root");
    // Matching is on whole ids: a section prefix with an empty name finds nothing.
    EXPECT_FALSE(find_resource(tree, "settings.section:"));
    auto printer = find_resource(tree, "settings.printer:Office");
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->kind, "settings.printer");
}

struct Resolution {
    std::string address;
    // The kind expected when the address resolves; the section rows show it can differ from the
    // generic "settings.section".
    std::optional<std::string> kind;  // none: the address resolves to nothing
};

TEST_F(SampleTree, ResolvesEveryAddressForm)
{
    const std::vector<Resolution> table{
        {"settings.root", "settings.root"},
        {"settings.section:power", "settings.section"},
        {"settings.section:default-apps", "settings.default-apps"},
        {"settings.section:external_accounts", "settings.accounts"},
        {"settings.section:agent_models", "settings.agent-models"},
        {"settings.section:Power", std::nullopt},  // ids compare byte for byte
        {"settings.section:", std::nullopt},
        {"settings.default-app:mime:text/html", "settings.default-app-handler"},
        {"settings.account:mail-1", "settings.external-account"},
        {"settings.account:gone", std::nullopt},
        {"settings.notification-app:org.example.Chat", "settings.notification-app"},
        {"settings.audio-output:42", "settings.audio-output"},
        {"settings.audio-input:50", "settings.audio-input"},
        {"settings.audio-playback:70", "settings.audio-playback"},
        {"settings.audio-recording:71", "settings.audio-recording"},
        {"settings.audio-device:30", std::nullopt},  // in the tree, not reachable by address
        {"settings.display-output:DP-2", "settings.display-output"},
        {"settings.input-source:de", "settings.input-source"},
        {"settings.input-source:fr", std::nullopt},
        {"settings.bluetooth-device:/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01", "settings.bluetooth-device"},
        {"settings.printer:Labels", "settings.printer"},
        {"settings.print-job:17", "settings.print-job"},
        {"settings.user:grace", "settings.user"},
        {"settings.user:ada", std::nullopt},  // the signed-in user has no resource
        {"settings.device-mesh-workspace:9", "settings.device-mesh-workspace"},
        {"settings.agent-model-recommendation:qwen-7b", "settings.agent-model-package"},
        {"settings.agent-model:phi-3", "settings.agent-model"},
        {"settings.agent-provider:lab", "settings.agent-provider"},
        {"settings.agent-provider:local-vllm", std::nullopt},  // on this device: listed as local models instead
        {"settings.unknown:1", std::nullopt},
        {"", std::nullopt},
    };
    // Every row must agree on whether the address resolves. A resolved resource must echo the
    // address as its id and carry the expected kind.
    for (const auto& row : table) {
        SCOPED_TRACE(row.address);
        auto resolved = resolve_resource_address(doc_, accounts_, row.address);
        ASSERT_EQ(resolved.has_value(), row.kind.has_value());
        if (resolved) {
            EXPECT_EQ(resolved->id, row.address);
            EXPECT_EQ(resolved->kind, *row.kind);
        }
    }
}

TEST_F(SampleTree, NavigationRootHoldsOnlyTheOpenActions)
{
    // Resolving the root address gives a navigation view, unlike root(): sections there have the
    // generic kind, no children and only their open action.
    auto root = resolve_resource_address(doc_, accounts_, "settings.root");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children.size(), 22U);
    for (const auto& section : root->children) {
        EXPECT_EQ(section.kind, "settings.section");
        ASSERT_EQ(section.actions.size(), 1U);
        EXPECT_EQ(section.actions[0].id, "open");
        EXPECT_TRUE(section.children.empty());
    }
}

TEST(OpenPane, OpensOnlyASectionsOpenAction)
{
    // open_pane_action turns a section's open action address into a resource with just that one
    // action.
    auto time = open_pane_action(section_open_action(Section::TimeDate));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->id, "settings.section:time_date");
    ASSERT_EQ(time->actions.size(), 1U);
    EXPECT_EQ(time->actions[0].title, "Open Time & Date");
    // The open action takes no arguments. Its payload is the section id as a JSON string.
    auto encoded = time->actions[0].build_json(nlohmann::ordered_json::object());
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->kind, "settings.open-pane");
    EXPECT_EQ(encoded->payload, "\"time_date\"");

    // An action address encodes as the resource id, then "#", then the action id.
    EXPECT_EQ(section_open_action(Section::Power).encode(), "settings.section:power#open");
    // Only an "open" action on a section resource qualifies, so another action id or a non-section
    // resource yields nothing.
    EXPECT_FALSE(open_pane_action(ActionAddress("settings.section:power", "close")));
    EXPECT_FALSE(open_pane_action(ActionAddress("settings.printer:Office", "open")));
}

TEST(SectionOfAddress, TakesTheFirstMatchingPrefix)
{
    // The recommendation prefix maps to AgentModels. The root and audio-device addresses belong to
    // no section.
    EXPECT_EQ(section_of_address("settings.agent-model-recommendation:x"), Section::AgentModels);
    EXPECT_EQ(section_of_address("settings.print-job:3"), Section::Printers);
    EXPECT_EQ(section_of_address("settings.section:about"), Section::About);
    EXPECT_FALSE(section_of_address("settings.root"));
    EXPECT_FALSE(section_of_address("settings.audio-device:1"));
}

}  // namespace
}  // namespace settings::actions::catalogue

namespace settings::actions::catalogue {
namespace {

TEST(SectionResource, WithoutADocumentUsesTheSettingsFile)
{
    auto platform = std::make_shared<FakePlatform>(FakePlatform::sample());
    ScopedPlatform scoped(platform);
    // This overload is given no document and no accounts, so values come from the platform and its
    // settings file. The sample platform yields two user children.
    const Resource users = section_resource(Section::Users);
    EXPECT_EQ(users.actions.front().id, "open");
    EXPECT_EQ(users.children.size(), 2U);
    const Resource appearance = section_resource(Section::Appearance);
    auto theme = appearance.find_action("theme")->build_json(nlohmann::ordered_json::object());
    ASSERT_TRUE(theme);
    // The theme's current value, read from the settings file, becomes the default payload when no
    // arguments are given.
    EXPECT_EQ(theme->payload, R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Nord"}}})");
}

}  // namespace
}  // namespace settings::actions::catalogue

namespace settings::actions::catalogue {
namespace {

// Only the sections whose builders read the settings file fetch it: a big file (100,000 notification rules) is not
// parsed to build Network's section when the window checks which of its controls are published.
TEST(SectionResource, FetchesTheSettingsFileOnlyForASectionThatReadsIt)
{
    auto platform = std::make_shared<FakePlatform>(FakePlatform::sample());
    bool fetched = false;
    // The hook runs on every fetch of the settings file, so the flag records whether a given build
    // fetched it.
    platform->on_settings_file = [&fetched] { fetched = true; };
    ScopedPlatform scoped(platform);
    const page_doc::Document doc;
    const auto accounts = sample_accounts();
    // These four sections are the only ones expected to fetch the file; every other section in
    // sidebar_order() must build without it.
    const auto reads_file = [](Section section) {
        return section == Section::MouseKeyboard || section == Section::Appearance ||
               section == Section::Accessibility || section == Section::Notifications;
    };
    for (Section section : sidebar_order()) {
        SCOPED_TRACE(std::string(section.id()));
        const std::string address = section_resource_id(section);
        // Each section is built in three ways, and the flag is reset before each so every way is
        // judged on its own. A build inside a SectionBuildScope must fetch no more than a plain
        // one.
        const auto build_ways = std::to_array<std::pair<std::string_view, std::function<void()>>>({
            {"section_resource", [&] { (void)section_resource(section); }},
            {"resolve_resource_address", [&] { EXPECT_TRUE(resolve_resource_address(doc, accounts, address)); }},
            {"in a SectionBuildScope",
             [&] {
                 const SectionBuildScope scope;
                 EXPECT_TRUE(resolve_resource_address(doc, accounts, address));
             }},
        });
        for (const auto& [way, build] : build_ways) {
            SCOPED_TRACE(std::string(way));
            fetched = false;
            build();
            EXPECT_EQ(fetched, reads_file(section));
        }
    }
}

// A section that reads the file still builds from it: its published values follow the file.
TEST(SectionResource, ASectionThatReadsTheFileBuildsFromItInAScope)
{
    auto platform = std::make_shared<FakePlatform>(FakePlatform::sample());
    ScopedPlatform scoped(platform);
    const page_doc::Document doc;
    // Network, which does not read the file, is built first in the same scope. Appearance must
    // still see the file's theme afterwards.
    const SectionBuildScope scope;
    ASSERT_TRUE(resolve_resource_address(doc, {}, section_resource_id(Section::Network)));
    const auto appearance = resolve_resource_address(doc, {}, section_resource_id(Section::Appearance));
    ASSERT_TRUE(appearance);
    auto theme = appearance->find_action("theme")->build_json(nlohmann::ordered_json::object());
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->payload, R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Nord"}}})");
}

}  // namespace
}  // namespace settings::actions::catalogue

namespace settings::actions::catalogue {
namespace {

// A missing action and a refused build each return recognizable text. A mismatch then shows which
// case happened instead of failing on a null or empty result.
std::string payload_without_arguments(const Resource& resource, std::string_view action)
{
    const auto* spec = resource.find_action(action);
    if (spec == nullptr) {
        return "no action";
    }
    auto built = spec->build_json(nlohmann::ordered_json::object());
    // The build is called with an empty object, so the payload reflects the action's defaults.
    return built ? built->payload : "refused: " + built.error().message();
}

// An application whose row the Notifications page has not shown (not scrolled to, or the page never opened) has no
// keys in the document: its actions are published from its stored rule, and where the rule is silent, from the global
// choice as the section publishes it.
TEST(SectionResource, AnApplicationThePageHasNotShownPublishesItsStoredRule)
{
    auto platform = std::make_shared<FakePlatform>(FakePlatform::sample());
    // The current time in whole seconds since the epoch; the mute deadline is set relative to it.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto& stored = platform->settings.notifications;
    stored.show_previews = false;
    auto& mail = stored.per_app["org.example.Mail"];
    mail.banners = false;
    mail.sounds = true;
    mail.priority = true;
    mail.muted_until = now + 7200;
    ScopedPlatform scoped(platform);
    const std::string address = "settings.notification-app:org.example.Mail";
    const std::string key = "notifications.app.org.example.Mail.";

    page_doc::Document doc;
    const auto app = resolve_resource_address(doc, {}, address);
    ASSERT_TRUE(app);
    // Each title names the opposite of the current state, and value is what invoking the action
    // sets. Stored banners off, for example, gives "Turn on" with value true.
    const struct {
        std::string_view action;
        std::string_view title;
        std::string_view field;
        bool value;  // what invoking the action sets
    } published[] = {
        {"banners", "Turn on notification banners", "banners", true},
        {"previews", "Turn on message previews", "previews", true},  // the rule is silent: the global choice, off
        {"sounds", "Turn off notification sounds", "sounds", false},
        {"badges", "Turn off notification badges", "badges", false},
        {"priority", "Turn off priority during focus", "priority", false},
        {"priority-contacts", "Turn on priority contacts during focus", "priority_contacts", true},
    };
    for (const auto& row : published) {
        SCOPED_TRACE(std::string(row.action));
        ASSERT_NE(app->find_action(row.action), nullptr);
        EXPECT_EQ(app->find_action(row.action)->title, row.title);
        EXPECT_EQ(payload_without_arguments(*app, row.action),
                  fmt::format(R"({{"SetSetting":{{"key":"{}{}","value":{{"Bool":{}}}}}}})", key, row.field, row.value));
    }
    EXPECT_EQ(payload_without_arguments(*app, "mute"),
              fmt::format(R"({{"SetSetting":{{"key":"{}mute","value":{{"Text":"For 8 hours"}}}}}})", key));

    // What the document holds wins: the page's own keys, and the global choice the page changed.
    doc.put_bool(key + "banners", true);
    doc.put_bool("notifications.show_previews", true);
    const auto shown = resolve_resource_address(doc, {}, address);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->find_action("banners")->title, "Turn off notification banners");
    EXPECT_EQ(shown->find_action("previews")->title, "Turn off message previews");
    // An application without a rule follows the global choices.
    const auto chat = resolve_resource_address(page_doc::Document{}, {}, "settings.notification-app:org.example.Chat");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->find_action("previews")->title, "Turn on message previews");
    EXPECT_EQ(chat->find_action("banners")->title, "Turn off notification banners");
    EXPECT_EQ(payload_without_arguments(*chat, "mute"),
              R"({"SetSetting":{"key":"notifications.app.org.example.Chat.mute","value":{"Text":"Not muted"}}})");
}

}  // namespace
}  // namespace settings::actions::catalogue
