// What the tree does with large, odd or missing system data.
#include "actions/catalogue/catalogue.hpp"
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/sections.hpp"
#include "actions/catalogue/support.hpp"
#include "actions/catalogue/testing/fake_platform.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace settings::actions::catalogue {
namespace {

using testing::FakePlatform;
// Returns the encoded payload or "refused: " with the error message, so a refused encoding shows
// up as a text mismatch in the expectation instead of an unchecked access to an empty result.
std::string payload_for(const vorn_actions::ActionSpec& action, const nlohmann::ordered_json& args)
{
    auto encoded = action.build_json(args);
    return encoded ? encoded->payload : "refused: " + encoded.error().message();
}

// Each list gets 300 objects, 44 past the cap, so each count below shows the cap and not the
// list's length.
TEST(Limits, LongObjectListsArePublishedUpTo256)
{
    auto platform = std::make_shared<FakePlatform>();
    std::vector<system_ops::bluez::BluetoothDevice> devices;
    std::vector<system_ops::printing::PrintQueue> queues;
    std::vector<system_ops::printing::PrintJob> jobs;
    config_sections::hardware::DisplayHardwareSnapshot snapshot;
    // All devices share the name "Mouse" but have distinct paths, so only the cap and not
    // duplicate removal can shorten the Bluetooth list.
    for (int i = 0; i < 300; ++i) {
        devices.push_back({.path = fmt::format("/org/bluez/hci0/dev_{}", i), .name = "Mouse"});
        system_ops::printing::PrintQueue queue;
        queue.name = fmt::format("Queue{}", i);
        queues.push_back(queue);
        system_ops::printing::PrintJob job;
        job.id = std::to_string(i);
        jobs.push_back(job);
        config_sections::hardware::OutputDescriptor output;
        output.connector = fmt::format("DP-{}", i);
        snapshot.outputs.push_back(output);
    }
    platform->bluetooth = devices;
    platform->queues = queues;
    platform->jobs = jobs;
    platform->displays = snapshot;
    ScopedPlatform scoped(platform);
    EXPECT_EQ(bluetooth_resource().children.size(), 256U);
    // Queues and jobs are capped separately, so 300 of each gives 256 + 256 = 512 children of the
    // Printers resource.
    EXPECT_EQ(printers_resource().children.size(), 512U);
    const Resource displays = displays_resource();
    ASSERT_EQ(displays.children.size(), 256U);
    // Each output offers "Automatic" and four texts for each of the other 255 published outputs.
    EXPECT_EQ(displays.children[0].find_action("position")->params[0].choices.size(), 1U + 4U * 255U);
}

// External Accounts lists its first 256 accounts; an account past them is still reached by its address (the page
// lists it and its controls act on it), and an id no account has is not.
TEST(Limits, AnAccountPastTheListedOnesIsReachedByItsAddress)
{
    // Ids run "dav-000" to "dav-299" because of the {:03} format, so "dav-299" is the 300th
    // account, beyond the 256 listed ones ("dav-000" to "dav-255").
    std::vector<account_registry::Account> accounts;
    accounts.reserve(300);
    for (int i = 0; i < 300; ++i) {
        accounts.emplace_back(fmt::format("dav-{:03}", i), "webdav");
    }
    EXPECT_EQ(external_accounts_resource(accounts).children.size(), 256U);
    const page_doc::Document doc;
    // Runs once outside and once inside a SectionBuildScope, because the address is resolved along
    // a different path in each case and both must reach the unlisted account.
    for (const bool scoped : {false, true}) {
        SCOPED_TRACE(scoped ? "in a build scope" : "alone");
        // Held in an optional so that the scope exists only in the scoped round; it ends when the
        // loop body ends, before the next round begins.
        std::optional<SectionBuildScope> scope;
        if (scoped) {
            scope.emplace();
        }
        const auto far = resolve_resource_address(doc, accounts, "settings.account:dav-299");
        ASSERT_TRUE(far);
        EXPECT_EQ(far->kind, "settings.external-account");
        EXPECT_NE(far->find_action("test"), nullptr);
        EXPECT_NE(far->find_action("remove"), nullptr);
        // Index 300 was never created, so this id matches no account, listed or not.
        EXPECT_FALSE(resolve_resource_address(doc, accounts, "settings.account:dav-300"));
    }
}

// Sinks get ids 100 to 229, so the 128 choices cover "Output 0" to "Output 127" and the last two
// devices are not offered.
TEST(Limits, DeviceChoicesStopAt128AndALaterDeviceMatchesNothing)
{
    auto platform = std::make_shared<FakePlatform>();
    for (std::uint32_t id = 0; id < 130; ++id) {
        sound_graph::audio::AudioNode node;
        node.id = 100 + id;
        node.display_name = fmt::format("Output {}", id);
        platform->audio.sinks.push_back(node);
    }
    sound_graph::audio::AudioStream stream;
    stream.id = 7;
    platform->audio.playback_streams = {stream};
    ScopedPlatform scoped(platform);
    const Resource sound = sound_resource();
    const auto* output = sound.find_action("output-device");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->params[0].choices.size(), 128U);
    // "Output 127" is the 128th choice, so it maps to id 100 + 127 = 227.
    EXPECT_EQ(payload_for(*output, {{"choice", "Output 127"}}), R"({"SelectOutput":{"device_id":227}})");
    // "Output 128" is not a choice, so the encoding carries 4294967295, the largest 32-bit
    // unsigned value, which matches no device id.
    EXPECT_EQ(payload_for(*output, {{"choice", "Output 128"}}), R"({"SelectOutput":{"device_id":4294967295}})");
    EXPECT_EQ(sound.find_action("input-device"), nullptr);  // no input devices

    // The stream's resource id ends in the stream's id, 7.
    const Resource* playback = find_resource_in(sound, "settings.audio-playback:7");
    ASSERT_NE(playback, nullptr);
    const auto* route = playback->find_action("route");
    // Here "Default" uses one of the 128 slots, so only "Output 0" to "Output 126" are offered,
    // and "Output 127" below falls back to a null device id.
    EXPECT_EQ(route->params[0].choices.size(), 128U);  // "Default" and 127 devices
    EXPECT_EQ(payload_for(*route, {{"choice", "Output 127"}}),
              R"({"RouteStream":{"stream_id":7,"playback":true,"device_id":null}})");
}

TEST(Limits, SystemTextsAreCleanedAndBounded)
{
    auto platform = std::make_shared<FakePlatform>();
    // Four cases: control and formatting characters in a name, an overlong name, a line feed in
    // the key, and a name made only of control characters.
    platform->bluetooth = std::vector<system_ops::bluez::BluetoothDevice>{
        {.path = "/org/bluez/hci0/dev_1", .name = "Evil\x1b[31m\u202E name\n"},
        {.path = "/org/bluez/hci0/dev_2", .name = std::string(1000, 'x')},
        {.path = "/org/bluez/hci0/dev_\n3", .name = "Newline in the key"},
        {.path = "/org/bluez/hci0/dev_4", .address = "AA:BB", .name = "\x01\x02"},
    };
    ScopedPlatform scoped(platform);
    const Resource bluetooth = bluetooth_resource();
    ASSERT_EQ(bluetooth.children.size(), 3U);  // the key with a line feed is not published
    // The escape sequence, the direction override and the trailing line feed are removed, leaving
    // only the readable words.
    EXPECT_EQ(bluetooth.children[0].title, "Evil name");
    EXPECT_EQ(bluetooth.children[1].title, std::string(kLabelLimit, 'x'));
    // Once cleaning leaves the name empty, the device's address becomes its title.
    EXPECT_EQ(bluetooth.children[2].title, "AA:BB");  // nothing left of the name
}

TEST(Limits, DistinctLabelsNumberTheRepeats)
{
    EXPECT_EQ(distinct_labels({"A", "B", "A", "A"}), (std::vector<std::string>{"A", "B", "A (2)", "A (3)"}));
    // A label that already reads like a numbered repeat is skipped over.
    EXPECT_EQ(distinct_labels({"A", "A (2)", "A"}), (std::vector<std::string>{"A", "A (2)", "A (3)"}));
}

TEST(ConditionalActions, FollowTheMachine)
{
    // An empty platform reports no charge capability, no screen reader engine and no on-screen
    // keyboard, so the conditional actions are missing at first.
    auto platform = std::make_shared<FakePlatform>();
    ScopedPlatform scoped(platform);
    page_doc::Document doc;
    const prefs::SettingsFile file;
    EXPECT_EQ(power_resource().find_action("set-charge-cap"), nullptr);
    const Resource plain = accessibility_resource(doc, file);
    for (const char* id : {"screen-reader", "speech-rate", "speech-voice", "on-screen-keyboard"}) {
        EXPECT_EQ(plain.find_action(id), nullptr) << id;
    }

    // The same platform object stays installed, and each builder reads it on every call, so the
    // next builds see these capabilities.
    platform->charge = system_ops::battery::ChargeCapability{{80, 100}, 100};
    platform->screen_reader_engine = true;
    platform->on_screen_keyboard = true;
    const Resource power = power_resource();
    const auto* cap = power.find_action("set-charge-cap");
    ASSERT_NE(cap, nullptr);
    // Setting a charge cap is marked privileged, unlike the other actions checked here.
    EXPECT_TRUE(cap->is_privileged);
    const Resource assisted = accessibility_resource(doc, file);
    for (const char* id : {"screen-reader", "speech-rate", "speech-voice", "on-screen-keyboard"}) {
        EXPECT_NE(assisted.find_action(id), nullptr) << id;
    }
}

TEST(CurrentValues, ComeFromTheDocumentThenTheSettingsFile)
{
    ScopedPlatform scoped(std::make_shared<FakePlatform>());
    page_doc::Document doc;
    prefs::SettingsFile file;
    file.appearance.theme = "Nord";
    file.appearance.ui_scale = 1.25;

    // With an empty document, the current values come from the settings file, and the scale 1.25
    // is offered as the choice text "125%".
    const Resource fresh = appearance_resource(doc, file);
    EXPECT_EQ(payload_for(*fresh.find_action("theme"), nlohmann::ordered_json::object()),
              R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Nord"}}})");
    EXPECT_EQ(payload_for(*fresh.find_action("ui_scale"), nlohmann::ordered_json::object()),
              R"({"SetSetting":{"key":"appearance.ui_scale","value":{"Text":"125%"}}})");
    // The toggle's title describes the change from the current value: high contrast is off by
    // default here, so the action turns it on.
    EXPECT_EQ(fresh.find_action("high_contrast")->title, "Turn on high contrast");

    // Values put into the document take precedence over the file for the next build; the resource
    // built before stays as it was.
    doc.put("appearance.theme", page_doc::ScalarValue(std::string("Light")));
    doc.put("appearance.high_contrast", page_doc::ScalarValue(true));
    const Resource edited = appearance_resource(doc, file);
    EXPECT_EQ(payload_for(*edited.find_action("theme"), nlohmann::ordered_json::object()),
              R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Light"}}})");
    EXPECT_EQ(edited.find_action("high_contrast")->title, "Turn off high contrast");

    // Spelling is on until the document says otherwise; the action then turns it on again.
    EXPECT_EQ(mouse_keyboard_resource(doc, file).find_action("spell-checking")->title,
              "Turn off spell checking while typing");
    doc.put("text.check_spelling", page_doc::ScalarValue(false));
    EXPECT_EQ(mouse_keyboard_resource(doc, file).find_action("spell-checking")->title,
              "Turn on spell checking while typing");

    // The date format falls back to a format the locale preferences take.
    EXPECT_EQ(payload_for(*region_formats_resource(page_doc::Document{}).find_action("date"),
                          nlohmann::ordered_json::object()),
              R"json({"SetSetting":{"key":"region.date_format","value":{"Text":"ISO (2023-03-15)"}}})json");
}

// Two candidates share the name "Browser", and "c" is the current handler of the kind.
TEST(Keys, DefaultAppAndNotificationKeysFollowTheirIds)
{
    auto platform = std::make_shared<FakePlatform>();
    platform->default_kinds = {
        {"mime:text/html", "Web pages", {{"a", "Browser"}, {"c", "Browser"}, {"b", "Zed"}}, "c"}};
    platform->notification_app_list = {{"org.example.App", "App"}, {"bad id/with slash", "Bad"}};
    ScopedPlatform scoped(platform);
    page_doc::Document doc;
    const Resource apps = default_apps_resource(doc);
    ASSERT_EQ(apps.children.size(), 1U);
    const auto* handler = apps.children[0].find_action("set-handler");
    // Candidates are offered by the texts the page applies; two of one name stay apart.
    EXPECT_EQ(handler->params[0].choices,
              (std::vector<std::string>{"Browser \u2014 a", "Browser \u2014 c", "Zed \u2014 b"}));
    // With no arguments, the choice defaults to the current handler "c".
    EXPECT_EQ(payload_for(*handler, nlohmann::ordered_json::object()),
              R"({"SetSetting":{"key":"default_apps.mime.text/html","value":{"Text":"Browser — c"}}})");
    EXPECT_EQ(payload_for(*handler, {{"choice", "Zed \u2014 b"}}),
              R"({"SetSetting":{"key":"default_apps.mime.text/html","value":{"Text":"Zed — b"}}})");

    const Resource notifications = notifications_resource(doc, prefs::SettingsFile{});
    // child_count and find_child are used here because notification applications are made
    // children, created when asked for rather than held in children.
    ASSERT_EQ(notifications.child_count(), 1U);  // an id that cannot be a rule key is left out
    const Resource* app = notifications.find_child("settings.notification-app:org.example.App");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(payload_for(*app->find_action("priority"), nlohmann::ordered_json::object()),
              R"({"SetSetting":{"key":"notifications.app.org.example.App.priority","value":{"Bool":true}}})");
}

// The Notifications page lists every application of the machine and Apps & Files every kind, so the contract
// publishes every one (the applications' resources made as they are asked for, from the values the document held
// when the section was built).
TEST(Limits, EveryNotificationApplicationAndDefaultAppKindIsPublished)
{
    // 300 applications and 300 kinds, more than the 256 cap on other lists, to show these two
    // kinds of list are not capped.
    auto platform = std::make_shared<FakePlatform>();
    for (int i = 0; i < 300; ++i) {
        platform->notification_app_list.push_back(
            {fmt::format("org.example.App{:03}", i), fmt::format("App {:03}", i)});
        platform->default_kinds.push_back({fmt::format("mime:application/x-kind{}", i),
                                           fmt::format("Kind {}", i),
                                           {{"org.example.Viewer", "Viewer"}},
                                           "org.example.Viewer"});
    }
    platform->notification_app_list.push_back({"us.zoom.Zoom", "Zoom"});
    ScopedPlatform scoped(platform);
    page_doc::Document doc;
    // Banners are off in the document when the section is built, so the Zoom resource offers to
    // turn them on even after the later put.
    doc.put_bool("notifications.app.us.zoom.Zoom.banners", false);
    const Resource notifications = notifications_resource(doc, prefs::SettingsFile{});
    doc.put_bool("notifications.app.us.zoom.Zoom.banners", true);  // too late for the section built before
    EXPECT_EQ(notifications.child_count(), 301U);
    const Resource* zoom = notifications.find_child("settings.notification-app:us.zoom.Zoom");
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->title, "Zoom");
    EXPECT_EQ(zoom->find_action("banners")->title, "Turn on notification banners");
    // Previews have no value in the document and count as on, so the action offers to turn them
    // off.
    EXPECT_EQ(zoom->find_action("previews")->title, "Turn off message previews");
    EXPECT_EQ(notifications.find_child("settings.notification-app:us.zoom.Other"), nullptr);

    std::size_t walked = 0;
    // for_each_child makes and visits every application, so all 301 are walked.
    notifications.for_each_child([&](const Resource& child) {
        EXPECT_EQ(child.kind, "settings.notification-app");
        ++walked;
    });
    EXPECT_EQ(walked, 301U);
    // Automation's addresses reach them all, the last by name too.
    const auto last = resolve_resource_address(doc, {}, "settings.notification-app:us.zoom.Zoom");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->find_action("banners")->title, "Turn off notification banners");
    EXPECT_TRUE(resolve_resource_address(doc, {}, "settings.notification-app:org.example.App000").has_value());

    EXPECT_EQ(default_apps_resource(doc).children.size(), 300U);
    EXPECT_TRUE(resolve_resource_address(doc, {}, "settings.default-app:mime:application/x-kind299").has_value());
}

// Every resource id of a tree, made children included.
void collect_ids(const Resource& resource, std::vector<std::string>& ids)
{
    // Uses for_each_child instead of children so that made children, such as notification
    // applications, are collected as well.
    ids.push_back(resource.id);
    resource.for_each_child([&](const Resource& child) { collect_ids(child, ids); });
}

// Whatever a machine repeats, each of its objects is published once, under its first name: two resources never
// share an id, in any section that lists the machine's objects.
TEST(Limits, EverySectionPublishesARepeatedObjectOnce)
{
    using Accounts = std::vector<account_registry::Account>;
    // repeat adds a duplicate to the sample machine or the account list; published is how many ids
    // with the prefix the section should still hold afterwards.
    struct Case {
        std::string_view what;
        Section section;
        std::function<void(FakePlatform&, Accounts&)> repeat;
        std::string_view prefix;  // of the objects' ids
        std::size_t published;
    };
    const std::vector<Case> cases{
        {"Bluetooth devices", Section::Bluetooth,
         [](FakePlatform& p, Accounts&) {
             p.bluetooth->push_back({.path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01", .name = "MX Again"});
         },
         "settings.bluetooth-device:", 3},
        {"print queues", Section::Printers, [](FakePlatform& p, Accounts&) { p.queues->push_back(p.queues->front()); },
         "settings.printer:", 2},
        {"print jobs", Section::Printers, [](FakePlatform& p, Accounts&) { p.jobs->push_back(p.jobs->front()); },
         "settings.print-job:", 1},
        {"display outputs", Section::Displays,
         [](FakePlatform& p, Accounts&) { p.displays->outputs.push_back(p.displays->outputs.back()); },
         "settings.display-output:", 3},
        {"audio outputs", Section::Sound,
         [](FakePlatform& p, Accounts&) { p.audio.sinks.push_back({.display_name = "Again", .id = 40}); },
         "settings.audio-output:", 3},
        {"audio inputs", Section::Sound,
         [](FakePlatform& p, Accounts&) { p.audio.sources.push_back({.display_name = "Again", .id = 50}); },
         "settings.audio-input:", 1},
        {"audio cards", Section::Sound,
         [](FakePlatform& p, Accounts&) { p.audio.devices.push_back(p.audio.devices[0]); },
         "settings.audio-device:", 1},
        {"playback streams", Section::Sound,
         [](FakePlatform& p, Accounts&) { p.audio.playback_streams.push_back(p.audio.playback_streams[0]); },
         "settings.audio-playback:", 1},
        {"recording streams", Section::Sound,
         [](FakePlatform& p, Accounts&) { p.audio.recording_streams.push_back(p.audio.recording_streams[0]); },
         "settings.audio-recording:", 1},
        {"keyboard input sources", Section::MouseKeyboard,
         [](FakePlatform& p, Accounts&) { p.settings.input.keyboard_layouts.push_back("us"); },
         "settings.input-source:", 2},
        {"users", Section::Users,
         [](FakePlatform& p, Accounts&) { p.users->push_back({.name = "alan", .full_name = "Alan again"}); },
         "settings.user:", 2},
        {"workspaces", Section::DevicesSync,
         [](FakePlatform& p, Accounts&) { p.workspace_list.push_back({7, "Family again"}); },
         "settings.device-mesh-workspace:", 2},
        {"notification applications", Section::Notifications,
         [](FakePlatform& p, Accounts&) { p.notification_app_list.push_back({"org.example.Chat", "Chat again"}); },
         "settings.notification-app:", 2},
        {"default-application kinds", Section::DefaultApps,
         [](FakePlatform& p, Accounts&) { p.default_kinds.push_back(p.default_kinds.front()); },
         "settings.default-app:", 2},
        {"model providers", Section::AgentModels,
         [](FakePlatform& p, Accounts&) { p.providers.push_back(p.providers.front()); }, "settings.agent-provider:", 2},
        {"local models", Section::AgentModels,
         [](FakePlatform& p, Accounts&) { p.models.models.push_back(p.models.models.front()); },
         "settings.agent-model:", 4},
        {"model packages", Section::AgentModels,
         [](FakePlatform& p, Accounts&) { p.models.packages.push_back(p.models.packages.front()); },
         "settings.agent-model-recommendation:", 1},
        {"external accounts", Section::ExternalAccounts,
         [](FakePlatform&, Accounts& accounts) {
             // The same id with two different types still produces only one account resource.
             accounts.emplace_back("mail-1", "email");
             accounts.emplace_back("mail-1", "caldav");
         },
         "settings.account:", 1},
    };
    for (const Case& c : cases) {
        // A new sample platform for each case, so one case's repeat never reaches another case.
        auto platform = std::make_shared<FakePlatform>(FakePlatform::sample());
        Accounts accounts;
        c.repeat(*platform, accounts);
        ScopedPlatform scoped(platform);
        const page_doc::Document doc;
        // The section is built with the platform's own settings file, as the application would
        // build it.
        const Resource section = section_resource(c.section, doc, *platform->settings_file(), accounts);
        std::vector<std::string> ids;
        collect_ids(section, ids);
        // Sorting places equal ids next to each other, so adjacent_find finds any repeated id in
        // the whole tree.
        std::ranges::sort(ids);
        EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end()) << c.what << ": a resource id is repeated";
        EXPECT_EQ(std::ranges::count_if(ids, [&](const std::string& id) { return id.starts_with(c.prefix); }),
                  static_cast<std::ptrdiff_t>(c.published))
            << c.what;
    }
}

}  // namespace
}  // namespace settings::actions::catalogue

namespace settings::actions::catalogue {
namespace {

// Bytes that are not UTF-8 never reach a payload: a label is repaired, a key that would name the wrong object is
// not published, and every published action still encodes.
TEST(Limits, TextsThatAreNotUtf8NeitherBreakNorVanishSilently)
{
    auto platform = std::make_shared<FakePlatform>();
    // The name byte "\xe9" is not valid UTF-8 and gets repaired; the key byte "\xff" would change
    // the key, so that device is dropped.
    platform->bluetooth = std::vector<system_ops::bluez::BluetoothDevice>{
        {.path = "/org/bluez/hci0/dev_1", .name = "Caf\xe9 speaker"},
        {.path = "/org/bluez/hci0/dev_\xff", .name = "Bad key"},
    };
    system_ops::printing::PrintQueue queue;
    // A queue name is also its key, so the truncated byte sequence keeps the whole queue out of
    // the list rather than only changing its label.
    queue.name = "Queue\xc3";
    platform->queues = std::vector<system_ops::printing::PrintQueue>{queue};
    ScopedPlatform scoped(platform);
    const Resource bluetooth = bluetooth_resource();
    ASSERT_EQ(bluetooth.children.size(), 1U);
    EXPECT_EQ(bluetooth.children[0].title, "Caf\uFFFD speaker");
    EXPECT_TRUE(printers_resource().children.empty());
    // Every action of the surviving device must still encode with no arguments, so the repaired
    // label never reaches a payload unwritten.
    for (const auto& action : bluetooth.children[0].actions) {
        EXPECT_TRUE(action.build_json(nlohmann::ordered_json::object())) << action.id;
    }
}

// The machine this test runs on, through the real system layers: whatever they find or fail to find, the tree has
// its 22 sections, each opening first.
TEST(SystemTree, BuildsOnThisMachine)
{
    // The real platform, so the result depends on this machine; the test checks only what must
    // hold everywhere: one root, 22 sections, "open" first in each.
    ScopedPlatform scoped(std::make_shared<SystemPlatform>());
    page_doc::Document doc;
    const auto roots = build_root_resource(doc, {});
    ASSERT_EQ(roots.size(), 1U);
    ASSERT_EQ(roots[0].children.size(), 22U);
    for (const auto& section : roots[0].children) {
        ASSERT_FALSE(section.actions.empty());
        EXPECT_EQ(section.actions[0].id, "open");
    }
}

}  // namespace
}  // namespace settings::actions::catalogue

namespace settings::actions::catalogue {
namespace {

// Two devices with one path: the first keeps the key and its name, and the second is dropped.
TEST(Limits, ARepeatedKeyIsPublishedOnce)
{
    auto platform = std::make_shared<FakePlatform>();
    platform->bluetooth = std::vector<system_ops::bluez::BluetoothDevice>{
        {.path = "/org/bluez/hci0/dev_1", .name = "First"},
        {.path = "/org/bluez/hci0/dev_1", .name = "Second"},
    };
    ScopedPlatform scoped(platform);
    const Resource bluetooth = bluetooth_resource();
    ASSERT_EQ(bluetooth.children.size(), 1U);
    EXPECT_EQ(bluetooth.children[0].title, "First");
}

}  // namespace
}  // namespace settings::actions::catalogue

namespace settings::actions::catalogue {
namespace {

// Found by the catalogue fuzz target: an output whose name is not UTF-8 used to put an unwritable text into the
// other outputs' position and mirror choices, whose operations then went out with an empty payload.
TEST(Limits, AnOutputWithABrokenNameLeavesTheOthersChoicesWritable)
{
    config_sections::hardware::OutputDescriptor good;
    good.connector = "DP-1";
    good.name = "Monitor";
    config_sections::hardware::OutputDescriptor broken;
    broken.connector = "DP-2";
    broken.name = "Caf\xe9";
    broken.color_profiles = {"bad"};
    broken.color_profile_catalogue = {{"bad", "Prof\xff"}};
    auto platform = std::make_shared<FakePlatform>();
    // The outputs in this order: "DP-1" with a valid name, then "DP-2" with a broken name and a
    // colour profile whose name is also broken.
    platform->displays = config_sections::hardware::DisplayHardwareSnapshot{{good, broken}};
    ScopedPlatform scoped(platform);
    page_doc::Document doc;
    const Resource displays = section_resource(Section::Displays, doc, prefs::SettingsFile{}, {});
    const Resource* first = find_resource_in(displays, "settings.display-output:DP-1");
    ASSERT_NE(first, nullptr);
    const auto* position = first->find_action("position");
    // "Automatic" plus four placements beside the one other output gives 1 + 4 × 1 = 5 choices.
    ASSERT_EQ(position->params[0].choices.size(), 5U);
    EXPECT_EQ(position->params[0].choices[1], "Left of Caf\uFFFD");
    for (const auto& choice : position->params[0].choices) {
        auto encoded = position->build_json({{"choice", choice}});
        ASSERT_TRUE(encoded) << choice;
        EXPECT_FALSE(encoded->payload.empty());
    }
    const Resource* second = find_resource_in(displays, "settings.display-output:DP-2");
    ASSERT_NE(second, nullptr);
    // The profile whose name cannot be written is left out, so only "System default" remains.
    EXPECT_EQ(second->find_action("color-profile")->params[0].choices, (std::vector<std::string>{"System default"}));
    // A text that cannot be written is refused with a reason rather than sent with an empty payload.
    auto refused = second->find_action("mode")->build_json({{"choice", "Mode \xff"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), vorn_actions::ActionError::Kind::PayloadEncoding);
}

}  // namespace
}  // namespace settings::actions::catalogue
