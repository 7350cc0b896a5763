/*
 * Checks the binding routines against the application's whole published tree, built over a fake
 * platform's sample machine: a binding must name the same resource and action and carry the same
 * specification as the tree. Further tests cover routines that answer none for unknown ids or
 * empty lists, contract violations and the audit's record, and the refusal of missing or
 * non-finite levels. They also cover choice lists cut to 128 with repeated labels told apart, the
 * parameter names of choices, and the flags of charge-cap and account actions. Payloads are
 * compared as encoded JSON text built through each binding's own invocation.
 */
#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/sections.hpp"
#include "actions/catalogue/test_support.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"
#include "actions/payloads/codec.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace settings::actions::catalogue {
namespace {

using testing::FakePlatform;
class Bindings : public ::testing::Test {
protected:
    // The fake platform stays installed for the whole test, so every section builder reads the
    // sample machine.
    ScopedPlatform platform_{std::make_shared<FakePlatform>(FakePlatform::sample())};
    page_doc::Document doc_;

    // The action of that address in the whole tree the application publishes.
    const vorn_actions::ActionSpec* published(std::string_view resource_id, std::string_view action_id)
    {
        // The tree is rebuilt from the fixture's empty document on each call and kept in tree_, so
        // the returned pointer stays valid until the next call.
        tree_ = build_root_resource(doc_, {}).at(0);
        const Resource* resource = find_resource_in(tree_, resource_id);
        return resource != nullptr ? resource->find_action(action_id) : nullptr;
    }

    Resource tree_;
};

template <class T>
std::string payload_of(const ActionBinding<T>& binding, const T& value)
{
    // Refusals from invoke and from encoding both come back as "refused: <message>", so a test
    // compares one string whichever step failed.
    auto invocation = binding.invoke(value);
    if (!invocation) {
        return "refused: " + invocation.error().message();
    }
    auto encoded = binding.spec().build_json(invocation->arguments.json());
    return encoded ? encoded->payload : "refused: " + encoded.error().message();
}

// A binding names the resource and action of the published tree and carries the same specification.
TEST_F(Bindings, BindTheActionsThePublishedTreeHolds)
{
    struct Row {
        std::string resource_id;
        std::string action_id;
        std::function<std::optional<vorn_actions::ActionSpec>()> bound;
    };
    // For the routines that may answer none.
    auto spec_of = [](const auto& binding) -> std::optional<vorn_actions::ActionSpec> {
        if (!binding) {
            return std::nullopt;
        }
        return binding->spec();
    };
    // For SectionBindings routines, which either return a binding or stop the program.
    auto section_spec = [](const auto& binding) { return std::optional(binding.spec()); };
    const std::vector<Row> rows{
        {"settings.section:displays", "brightness",
         [&] { return section_spec(displays_bindings().slider("brightness")); }},
        {"settings.section:displays", "night_light",
         [&] { return section_spec(displays_bindings().toggle("night_light")); }},
        {"settings.section:displays", "apply", [&] { return section_spec(displays_bindings().button("apply")); }},
        {"settings.section:sound", "volume", [&] { return section_spec(sound_bindings().slider("volume")); }},
        {"settings.section:sound", "mono", [&] { return section_spec(sound_bindings().toggle("mono")); }},
        {"settings.section:sound", "test-left", [&] { return section_spec(sound_bindings().button("test-left")); }},
        {"settings.section:power", "lid", [&] { return section_spec(power_bindings().choice("lid")); }},
        {"settings.section:power", "auto_suspend",
         [&] { return section_spec(power_bindings().toggle("auto_suspend")); }},
        {"settings.section:power", "set-charge-cap", [&] { return spec_of(charge_limit_binding({60, 80, 100}, 80)); }},
        {"settings.section:mouse_keyboard", "key-repeat",
         [&] { return std::optional(mouse_keyboard_bindings().slider("key-repeat").spec()); }},
        {"settings.section:mouse_keyboard", "add-source",
         [&] { return std::optional(mouse_keyboard_bindings().named_choice("add-source").spec()); }},
        {"settings.section:network", "wifi", [&] { return section_spec(network_bindings().toggle("wifi")); }},
        {"settings.section:bluetooth", "bluetooth",
         [&] { return section_spec(bluetooth_bindings().toggle("bluetooth")); }},
        {"settings.section:printers", "discover", [&] { return section_spec(printers_bindings().button("discover")); }},
        {"settings.section:updates", "schedule", [&] { return section_spec(updates_bindings().choice("schedule")); }},
        {"settings.section:updates", "rollback", [&] { return section_spec(updates_bindings().button("rollback")); }},
        {"settings.section:time_date", "timezone", [&] { return spec_of(time_zone_binding()); }},
        {"settings.section:devices_sync", "role", [&] { return section_spec(devices_sync_bindings().choice("role")); }},
        {"settings.section:devices_sync", "continuity-media",
         [&] { return section_spec(devices_sync_bindings().toggle("continuity-media")); }},
        {"settings.device-mesh-workspace:9", "set-available",
         [&] {
             // Workspace 9 is a child of this build of the section; its toggle is bound on that
             // child directly through toggle_binding.
             const SectionBindings devices_sync = devices_sync_bindings();
             const Resource* workspace = find_resource_in(devices_sync.section(), "settings.device-mesh-workspace:9");
             return workspace != nullptr ? spec_of(toggle_binding(*workspace, "set-available")) : std::nullopt;
         }},
        {"settings.input-source:de", "remove",
         [&] {
             return std::optional(mouse_keyboard_bindings().child_button("settings.input-source:de", "remove").spec());
         }},
        {"settings.display-output:DP-1", "hdr",
         [&] { return spec_of(display_output_toggle_binding("DP-1", "x", "hdr")); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.resource_id + "#" + row.action_id);
        auto bound = row.bound();
        ASSERT_TRUE(bound);
        const auto* expected = published(row.resource_id, row.action_id);
        ASSERT_NE(expected, nullptr);
        // Each spec is placed in an identical dummy resource and dumped, so the whole
        // specification is compared as text rather than field by field.
        Resource left("r", "k", "t");
        left.actions.push_back(*bound);
        Resource right("r", "k", "t");
        right.actions.push_back(*expected);
        EXPECT_EQ(testing::dump_tree(left), testing::dump_tree(right));
    }
    // Also pins the address that a section binding names.
    const auto brightness = displays_bindings().slider("brightness");
    EXPECT_EQ(brightness.resource_id(), "settings.section:displays");
    EXPECT_EQ(brightness.action_id(), "brightness");
}

TEST_F(Bindings, RoutinesForKnownIdsAnswerNoneForOthers)
{
    EXPECT_EQ(sound_bindings().slider("volume").resource_id(), "settings.section:sound");
    // "mode" is not one of the output toggles, "hdr" is not one of the output choices, and "route"
    // is not a device selector, so all three answer none.
    EXPECT_FALSE(display_output_toggle_binding("DP-1", "Monitor", "mode"));
    EXPECT_FALSE(display_output_choice_binding("DP-1", "Monitor", "hdr", {"On"}));
    EXPECT_FALSE(audio_device_choice_binding("route", {{"Speakers", 1}}));
    // The sample machine has no French input source, and the section builds no child for it.
    EXPECT_TRUE(std::ranges::none_of(mouse_keyboard_bindings().section().children,
                                     [](const Resource& source) { return source.id == "settings.input-source:fr"; }));
    EXPECT_EQ(find_resource_in(devices_sync_bindings().section(), "settings.device-mesh-workspace:404"), nullptr);
}

// An action a page asks for that its section does not publish stops the program with the section and the action;
// what the pages asked is what a running audit lists.
TEST_F(Bindings, AnUnpublishedActionIsAContractViolationAndAskedActionsAreAudited)
{
    // Each death test runs in a child process; the message must carry the section title and the
    // action id.
    EXPECT_DEATH((void)sound_bindings().toggle("loudness"), "Sound action loudness must be published");
    EXPECT_DEATH(printers_bindings().require("print"), "Printers action print must be published");
    // An empty device list gives none, which required reports as the Sound section's missing
    // action.
    EXPECT_DEATH((void)sound_bindings().required(audio_device_choice_binding("output-device", {}), "output-device"),
                 "Sound action output-device must be published");

    // Recording starts here, so only the three requests below are listed.
    const BindingAudit audit;
    const SectionBindings sound = sound_bindings();
    (void)sound.slider("volume");
    sound.require("diagnostics");
    (void)sound.required(stream_mute_binding(70, true, "Music"), "muted");
    // Sorted by the record's std::set; the stream's entry names its own resource, not the section.
    EXPECT_EQ(audit.asked(),
              (std::vector<std::string>{"settings.audio-playback:70#muted", "settings.section:sound#diagnostics",
                                        "settings.section:sound#volume"}));
}

TEST_F(Bindings, AbsentOrNonFiniteLevelsAreRefusedNotReadAsZero)
{
    const auto brightness = displays_bindings().slider("brightness");
    EXPECT_EQ(payload_of(brightness, 0.25), R"({"SetBrightness":{"value":0.25}})");
    // NaN is refused at invoke instead of being encoded.
    auto refused = brightness.invoke(std::numeric_limits<double>::quiet_NaN());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "brightness needs a number for value, and none was given");
    // An argument object with no value gets the same refusal, so an absent level is never read as
    // zero.
    auto empty = brightness.spec().build_json(nlohmann::ordered_json::object());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "brightness needs a number for value, and none was given");
}

TEST_F(Bindings, DeviceChoicesAreBoundAsFarAsTheyArePublished)
{
    EXPECT_FALSE(audio_device_choice_binding("output-device", {}));

    std::vector<ChoiceRecord> devices;
    // 129 devices, one more than the choice list holds.
    devices.reserve(129);
    for (std::uint32_t id = 0; id < 129; ++id) {
        devices.push_back({fmt::format("Device {}", id), 1000 + id});
    }
    // Exactly 128 fit with no cut.
    auto exactly = audio_device_choice_binding("output-device", {devices.begin(), devices.begin() + 128});
    ASSERT_TRUE(exactly);
    EXPECT_EQ(exactly->spec().params.at(0).choices.size(), 128U);
    // One more than fits: bound with the first 128 instead of failing the page.
    auto more = audio_device_choice_binding("output-device", devices);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->spec().params.at(0).choices.size(), 128U);
    // "Device 128" was cut off and is not one of the bound choices; the test pins the payload
    // built for it all the same.
    EXPECT_EQ(payload_of(*more, std::string("Device 128")), R"({"SelectOutput":{"device_id":4294967295}})");
}

TEST_F(Bindings, TwoDevicesWithOneLabelStaySelectable)
{
    const std::vector<ChoiceRecord> headsets{{"Headset", 41}, {"Headset", 42}};
    // The distinct labels keep their order, and only the repeat gets a suffix.
    const auto shown = distinct_choice_records(headsets);
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0].label, "Headset");
    EXPECT_EQ(shown[1].label, "Headset (2)");
    auto binding = audio_device_choice_binding("output-device", headsets);
    ASSERT_TRUE(binding);
    // Each shown label selects its own device id.
    EXPECT_EQ(payload_of(*binding, std::string("Headset")), R"({"SelectOutput":{"device_id":41}})");
    EXPECT_EQ(payload_of(*binding, std::string("Headset (2)")), R"({"SelectOutput":{"device_id":42}})");

    // The route action over the same records uses the same distinct labels.
    auto route = stream_route_binding(70, true, "Music", headsets);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->resource_id(), "settings.audio-playback:70");
    EXPECT_EQ(payload_of(*route, std::string("Headset (2)")),
              R"({"RouteStream":{"stream_id":70,"playback":true,"device_id":42}})");
    // "Default", the choice ahead of the devices, routes with a null device id.
    EXPECT_EQ(payload_of(*route, std::string("Default")),
              R"({"RouteStream":{"stream_id":70,"playback":true,"device_id":null}})");
}

TEST_F(Bindings, AnOutputWithManyModesBindsTheFirst128)
{
    std::vector<std::string> modes;
    modes.reserve(200);
    for (int i = 0; i < 200; ++i) {
        modes.push_back(fmt::format("Mode {}", i));
    }
    // 200 modes pass through capped_texts, which leaves 128 choices.
    auto binding = display_output_choice_binding("DP-1", "Monitor", "mode", modes);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->resource_id(), "settings.display-output:DP-1");
    EXPECT_EQ(binding->spec().params.at(0).choices.size(), 128U);
    EXPECT_EQ(payload_of(*binding, std::string("Mode 3")), R"({"SetModeLabel":{"connector":"DP-1","label":"Mode 3"}})");
    // An empty mode list answers none.
    EXPECT_FALSE(display_output_choice_binding("DP-1", "Monitor", "mode", {}));
}

TEST_F(Bindings, ChargeCapIsPrivilegedAndReadsPercentages)
{
    auto binding = charge_limit_binding({60, 80, 100}, 80);
    ASSERT_TRUE(binding);
    // The charge cap is marked privileged.
    EXPECT_TRUE(binding->spec().is_privileged);
    EXPECT_EQ(payload_of(*binding, std::string("60%")), R"({"SetChargeLimit":{"percent":60}})");
    // "most" is not a percentage, yet the payload carries 80, equal to the default_percent given
    // above.
    EXPECT_EQ(payload_of(*binding, std::string("most")), R"({"SetChargeLimit":{"percent":80}})");
}

TEST_F(Bindings, MouseKeyboardChoicesUseTheActionsParameterName)
{
    const SectionBindings bindings = mouse_keyboard_bindings();
    // add-source sends its text under "label" and compose-key under "choice", following each
    // action's own parameter.
    EXPECT_EQ(bindings.named_choice("add-source").arguments("German"), (nlohmann::ordered_json{{"label", "German"}}));
    EXPECT_EQ(bindings.named_choice("compose-key").arguments("Menu"), (nlohmann::ordered_json{{"choice", "Menu"}}));
    // Removing the sample's German input source sends index 1.
    EXPECT_EQ(payload_of(bindings.child_button("settings.input-source:de", "remove"), Unit{}),
              R"({"Remove":{"index":1}})");
}

TEST_F(Bindings, AgentProviderButtonsBindWithAndWithoutAProvider)
{
    // Built without a page document; provider "lab" is one of its children.
    const Resource agents = agent_models_resource();
    EXPECT_TRUE(agent_provider_unit_binding(agents, std::nullopt, "add-anthropic"));
    auto enable = agent_provider_unit_binding(agents, "lab", "enable");
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->resource_id(), "settings.agent-provider:lab");
    EXPECT_EQ(payload_of(*enable, Unit{}), R"({"SetEnabled":{"id":"lab","enabled":true}})");
    EXPECT_FALSE(agent_provider_unit_binding(agents, "lab", "disable"));      // it is disabled now
    EXPECT_FALSE(agent_provider_unit_binding(agents, "lab", "set-details"));  // takes parameters
    // A provider that is not a child of the resource answers none.
    EXPECT_FALSE(agent_provider_unit_binding(agents, "local-vllm", "enable"));
}

TEST_F(Bindings, ExternalAccountActionsCarryTheirFlags)
{
    // destructive set to true shows up as is_destructive on the spec.
    auto remove = external_account_binding("settings.account:mail-1", "Work mail", "remove", "Remove from this device",
                                           1, AccountOperation(AccountOperation::Remove{"mail-1"}), true);
    ASSERT_TRUE(remove);
    EXPECT_TRUE(remove->spec().is_destructive);
    EXPECT_EQ(remove->resource_id(), "settings.account:mail-1");
    auto save = external_account_binding("settings.section:external_accounts", "External Accounts", "save-form",
                                         "Save account", 1, AccountOperation(AccountOperation::SubmitForm{}), false);
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->spec().is_destructive);
    // SubmitForm carries no fields and encodes as a bare string.
    EXPECT_EQ(payload_of(*save, Unit{}), R"("SubmitForm")");

    account_registry::Account files("dav-1", "webdav");
    // The resource for one account is titled with its id "dav-1", has kind
    // settings.external-account, and offers "test" and a destructive "remove".
    const Resource resource = external_account_resource(files);
    EXPECT_EQ(resource.kind, "settings.external-account");
    EXPECT_EQ(resource.title, "dav-1");
    ASSERT_NE(resource.find_action("test"), nullptr);
    EXPECT_EQ(resource.find_action("test")->title, "Verify sign-in");
    EXPECT_TRUE(resource.find_action("remove")->is_destructive);
}

}  // namespace
}  // namespace settings::actions::catalogue
