// Displays, Sound, Power, Mouse & Keyboard, Keyboard Shortcuts, Appearance and Accessibility.

#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/sections.hpp"
#include "actions/catalogue/support.hpp"
#include "actions/set_setting.hpp"
#include "display_labels/display_labels.hpp"
#include "setting_tables/accessibility.hpp"
#include "setting_tables/appearance.hpp"
#include "setting_tables/device_labels.hpp"
#include "setting_tables/labels.hpp"
#include "setting_tables/mouse_keyboard.hpp"
#include "setting_tables/shortcuts.hpp"

#include <fmt/format.h>

#include <array>

namespace settings::actions::catalogue {

namespace {

namespace labels = display_labels;
namespace choices = setting_tables;

using Tags = std::initializer_list<std::string_view>;

// Attaches a tag contract to a spec. Every switch, level and choice spec below goes through it.
ActionSpec with_tags(ActionSpec spec, Tags list) { return std::move(spec).with_contract(tags(list)); }

// A switch ("value", "Enabled"), a level ("value", 0 to 1) and a choice ("choice") of one operation kind.
ActionSpec switch_spec(std::string_view id, std::string_view title, std::string_view kind, Parser parser, Tags list,
                       std::string_view param_title = param_titles::enabled)
{
    // A switch spec has one switch parameter and the on/off device hint. The parser turns the
    // parameter into an operation of the given kind.
    return with_tags(new_action_spec(id, title, hints::on_off_device, effect_operation, kind,
                                     {switch_param(param_title)}, std::move(parser)),
                     list);
}

ActionSpec level_spec(std::string_view id, std::string_view title, std::string_view kind, Parser parser, Tags list,
                      std::string_view param_title = param_titles::value, std::string_view hint = hints::level)
{
    // A level spec is wrapped in requiring_number, which sets it apart from the switch and choice
    // builders. It can take its own hint and parameter title, as the input levels do.
    return requiring_number(with_tags(
        new_action_spec(id, title, hint, effect_operation, kind, {level_param(param_title)}, std::move(parser)), list));
}

ActionSpec choice_spec(std::string_view id, std::string_view title, std::string_view kind,
                       std::vector<std::string> offered, Parser parser, Tags list,
                       std::string_view param_title = param_titles::choice,
                       std::string_view hint = hints::choice_device)
{
    // The offered list becomes the parameter's choices. The parser receives no copy of it here, so
    // callers that map a label to a value give the parser its own records.
    return with_tags(new_action_spec(id, title, hint, effect_operation, kind,
                                     {choice_param(std::move(offered), param_title)}, std::move(parser)),
                     list);
}

// Copies each view of a static label table into an owned string, keeping the table's order.
std::vector<std::string> texts(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

// Keeps record order, so the n-th offered label belongs to the n-th record handed to the matching
// parser.
std::vector<std::string> labels_of(const std::vector<ChoiceRecord>& records)
{
    std::vector<std::string> out;
    out.reserve(records.size());
    for (const auto& record : records) {
        out.push_back(record.label);
    }
    return out;
}

// Device choices of the audio graph: cleaned labels, repeats told apart, capped.
std::vector<ChoiceRecord> device_records(const std::vector<sound_graph::audio::AudioNode>& nodes, std::size_t limit,
                                         std::string_view what)
{
    // names is produced from the same capped list, and names[i] is paired with shown[i]. The two
    // must stay index-aligned.
    auto shown = capped(nodes, limit, what);
    auto names = audio_device_labels(shown);
    std::vector<ChoiceRecord> records;
    records.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Each record pairs the shown label with the node id. The id later serves as the dedupe
        // key and the resource id suffix.
        records.push_back({std::move(names[i]), shown[i].id});
    }
    return records;
}

}  // namespace

// ---- Displays -------------------------------------------------------------------------------------------------------

std::optional<ActionSpec> display_action(std::string_view id)
{
    const auto kind = DisplayOperation::kind;
    const Tags hardware{"device-local", "display", "hardware"};
    // Maps each Displays setting id to its spec. An unknown id yields nullopt, which
    // displays_resource hands to add_action as is.
    if (id == "auto_brightness") {
        return switch_spec(id, "Set automatic brightness", kind, auto_brightness_parser(), hardware);
    }
    if (id == "night_light") {
        return switch_spec(id, "Set Night Light", kind, night_light_parser(), hardware);
    }
    if (id == "night_light_temperature") {
        return choice_spec(id, "Set Night Light warmth", kind, labels::warmth_choices(),
                           night_light_temperature_parser(), hardware);
    }
    if (id == "brightness") {
        return level_spec(id, "Set brightness", kind, brightness_parser(), hardware);
    }
    if (id == "scale") {
        return choice_spec(id, "Set display scale", kind, labels::scale_choices(), display_scale_parser(), hardware);
    }
    return std::nullopt;
}

std::string display_output_resource_id(std::string_view connector)
{
    // Example: connector "HDMI-A-1" gives "settings.display-output:HDMI-A-1".
    return fmt::format("settings.display-output:{}", connector);
}

std::optional<ActionSpec> display_output_switch_action(std::string_view connector, std::string_view id)
{
    struct Row {
        std::string_view id;
        std::string_view title;
        OutputSwitch which;
    };
    // Each switch id selects an OutputSwitch. The parser gets its own std::string copy of the
    // connector together with that switch.
    static constexpr std::array<Row, 4> rows{{{"enabled", "Set display enabled", OutputSwitch::Enabled},
                                              {"primary", "Set primary display", OutputSwitch::Primary},
                                              {"hdr", "Set HDR", OutputSwitch::Hdr},
                                              {"vrr", "Set variable refresh rate", OutputSwitch::Vrr}}};
    for (const auto& row : rows) {
        if (row.id == id) {
            // The connector and the switch are fixed into the parser. The same id on two outputs
            // therefore gives two specs that act on different connectors.
            return switch_spec(row.id, row.title, DisplayOperation::kind,
                               output_switch_parser(std::string(connector), row.which),
                               {"device-local", "display", "live-output"});
        }
    }
    return std::nullopt;
}

std::optional<ActionSpec> display_output_choice_action(std::string_view connector, std::string_view id,
                                                       std::vector<std::string> offered)
{
    struct Row {
        std::string_view id;
        std::string_view title;
    };
    // Choice ids of one output. The id itself tells output_choice_parser which property it sets.
    static constexpr std::array<Row, 6> rows{{{"scale", "Set output scale"},
                                              {"position", "Set output position"},
                                              {"mirror", "Set output mirroring"},
                                              {"mode", "Set resolution and refresh rate"},
                                              {"transform", "Set display orientation"},
                                              {"color-profile", "Set colour profile"}}};
    for (const auto& row : rows) {
        if (row.id == id) {
            // row.id equals id here, but it refers to the static table's literal, which outlives
            // this call.
            return choice_spec(row.id, row.title, DisplayOperation::kind, std::move(offered),
                               output_choice_parser(std::string(connector), row.id),
                               {"device-local", "display", "live-output"});
        }
    }
    return std::nullopt;
}

Resource displays_resource()
{
    // The section-level actions always come first. Output children follow only when a snapshot is
    // published.
    Resource section = bare_section_resource(Section::Displays);
    for (std::string_view id : {"auto_brightness", "night_light", "night_light_temperature", "brightness", "scale"}) {
        add_action(section, display_action(id));
    }
    // Apply, Keep and Revert take no value and share the "transaction" tag. They act on staged
    // display changes rather than on one output.
    const Tags transaction{"device-local", "display", "transaction"};
    add_action(section, fixed_action("apply", "Apply staged display changes",
                                     DisplayOperation(DisplayOperation::Apply{}), tags(transaction)));
    add_action(section, fixed_action("confirm", "Keep display changes", DisplayOperation(DisplayOperation::Confirm{}),
                                     tags(transaction)));
    add_action(section, fixed_action("revert", "Revert display changes", DisplayOperation(DisplayOperation::Revert{}),
                                     tags(transaction)));

    auto snapshot = current_platform()->display_snapshot();
    // Without a snapshot, the section keeps its global actions and no output children.
    if (!snapshot) {
        VORN_INFO(kLogTag, "no display outputs published: {}", snapshot.error());
        return section;
    }
    // The published outputs, and the text that names each in the others' position and mirror choices: the
    // output label the Displays page reads back, cleaned like every text from the system.
    std::vector<const config_sections::hardware::OutputDescriptor*> outputs;
    std::vector<labels::NamedOutput> names;
    PublishedKeys published("a display output");
    // The first pass collects every output's name before any resource is built. Each output's
    // position and mirror choices list the others, so the full set must exist first.
    for (const auto& output : capped(snapshot->outputs, kObjectLimit, "display outputs")) {
        if (published.admit(output.connector)) {
            outputs.push_back(&output);
            names.push_back({output.connector, clean_label(labels::output_label(output), output.connector)});
        }
    }
    // Each output gets the same fixed order of actions: enabled, scale, position, mirror, primary,
    // mode, transform, HDR, VRR and colour profile.
    for (const auto* published_output : outputs) {
        const auto& output = *published_output;
        const std::string& connector = output.connector;
        // The output name, told apart from another output of the same name by its card qualifier.
        std::string title = labels::output_name(output);
        // Example: two monitors named "Dell U2720Q" on different cards get " · " plus their card
        // qualifier. Without a qualifier the name stands alone.
        if (auto qualifier = output.card_qualifier()) {
            title += " \u00B7 " + *qualifier;
        }
        Resource resource(display_output_resource_id(connector), "settings.display-output",
                          clean_label(title, connector));
        add_action(resource, display_output_switch_action(connector, "enabled"));
        add_action(resource, display_output_choice_action(connector, "scale", labels::scale_choices()));
        add_action(resource, display_output_choice_action(connector, "position",
                                                          labels::catalogue_position_choices(names, connector)));
        add_action(resource, display_output_choice_action(connector, "mirror",
                                                          labels::catalogue_mirror_choices(names, connector)));
        add_action(resource, display_output_switch_action(connector, "primary"));
        // Only a log line is written here. The mode list itself is built by
        // catalogue_mode_choices.
        if (output.modes.size() > labels::kCatalogueModeLimit) {
            VORN_INFO(kLogTag, "modes of {}: publishing the first {} of {}", connector, labels::kCatalogueModeLimit,
                      output.modes.size());
        }
        add_action(resource, display_output_choice_action(
                                 connector, "mode", plain_choices(labels::catalogue_mode_choices(output), "modes")));
        add_action(resource, display_output_choice_action(connector, "transform", labels::orientation_choices()));
        add_action(resource, display_output_switch_action(connector, "hdr"));
        add_action(resource, display_output_switch_action(connector, "vrr"));
        add_action(resource, display_output_choice_action(
                                 connector, "color-profile",
                                 plain_choices(labels::catalogue_color_profile_choices(output), "colour profiles")));
        section = std::move(section).with_child(std::move(resource));
    }
    return section;
}

// ---- Sound ----------------------------------------------------------------------------------------------------------

std::optional<ActionSpec> sound_switch_action(std::string_view id)
{
    // Maps a Sound switch id to its spec. Mute is tagged "hardware" and mono "session", so the two
    // are told apart by contract. Any other id yields nullopt.
    if (id == "muted") {
        return switch_spec(id, "Set output mute", AudioOperation::kind, output_muted_parser(),
                           {"device-local", "audio", "hardware"});
    }
    if (id == "mono") {
        return switch_spec(id, "Set mono output", AudioOperation::kind, mono_parser(),
                           {"device-local", "audio", "session"});
    }
    return std::nullopt;
}

std::optional<ActionSpec> sound_level_action(std::string_view id)
{
    // Volume and input volume are tagged "hardware" and balance "session". All three are numeric
    // levels through level_spec.
    if (id == "volume") {
        return level_spec(id, "Set output volume", AudioOperation::kind, output_volume_parser(),
                          {"device-local", "audio", "hardware"});
    }
    if (id == "input-volume") {
        return level_spec(id, "Set input volume", AudioOperation::kind, input_volume_parser(),
                          {"device-local", "audio", "hardware"});
    }
    if (id == "balance") {
        return level_spec(id, "Set output balance", AudioOperation::kind, balance_parser(),
                          {"device-local", "audio", "session"});
    }
    return std::nullopt;
}

std::optional<ActionSpec> audio_device_choice_action(std::string_view selector, std::vector<ChoiceRecord> devices)
{
    // Only "output-device" and "input-device" are known selectors. Any other selector yields
    // nullopt before the device list is used.
    std::string_view title;
    if (selector == "output-device") {
        title = "Set output device";
    } else if (selector == "input-device") {
        title = "Set input device";
    } else {
        return std::nullopt;
    }
    // The offered labels are taken before devices is moved into the parser, and both keep the same
    // order.
    auto offered = labels_of(devices);
    return choice_spec(selector, title, AudioOperation::kind, std::move(offered),
                       audio_device_choice_parser(selector, std::move(devices)),
                       {"device-local", "audio", "live-device"});
}

ActionSpec audio_profile_action(std::uint32_t card_id, std::vector<ChoiceRecord> profiles)
{
    auto offered = labels_of(profiles);
    // The card id and the profile records are fixed into the parser. A choice on one card's
    // resource only names profiles of that card.
    return choice_spec("profile", "Set audio device profile", AudioOperation::kind, std::move(offered),
                       device_profile_parser(card_id, std::move(profiles)), {"device-local", "audio", "live-device"});
}

std::string stream_resource_id(std::uint32_t stream_id, bool playback)
{
    // Example: stream 42 gives "settings.audio-playback:42" for playback and
    // "settings.audio-recording:42" for recording.
    return fmt::format("{}{}", playback ? "settings.audio-playback:" : "settings.audio-recording:", stream_id);
}

ActionSpec stream_route_action(std::uint32_t stream_id, bool playback, std::vector<ChoiceRecord> devices)
{
    // "Default" is always the first choice, so the device labels sit one place after their
    // records. The parser receives the records without "Default".
    std::vector<std::string> offered{"Default"};
    for (const auto& device : devices) {
        offered.push_back(device.label);
    }
    return choice_spec("route", "Set audio stream route", AudioOperation::kind, std::move(offered),
                       stream_route_parser(stream_id, playback, std::move(devices)),
                       {"device-local", "audio", "live-stream"});
}

ActionSpec stream_volume_action(std::uint32_t stream_id)
{
    return level_spec("volume", "Set audio stream volume", AudioOperation::kind, stream_volume_parser(stream_id),
                      {"device-local", "audio", "live-stream"});
}

ActionSpec stream_muted_action(std::uint32_t stream_id)
{
    return switch_spec("muted", "Set audio stream mute", AudioOperation::kind, stream_muted_parser(stream_id),
                       {"device-local", "audio", "live-stream"});
}

Resource sound_resource()
{
    // The section-wide switches and levels are added in this order: mute, volume, balance, mono,
    // input volume.
    Resource section = bare_section_resource(Section::Sound);
    add_action(section, sound_switch_action("muted"));
    add_action(section, sound_level_action("volume"));
    add_action(section, sound_level_action("balance"));
    add_action(section, sound_switch_action("mono"));
    add_action(section, sound_level_action("input-volume"));

    struct Diagnostic {
        std::string_view id;
        std::string_view title;
        AudioOperation operation;
    };
    // TestChannel{true} tests the left speaker and TestChannel{false} the right. Every row here
    // takes no parameter.
    const std::array<Diagnostic, 4> diagnostics{{
        {"diagnostics", "Show or hide speaker diagnostics", AudioOperation(AudioOperation::ToggleDiagnostics{})},
        {"test-left", "Test left speaker", AudioOperation(AudioOperation::TestChannel{true})},
        {"test-right", "Test right speaker", AudioOperation(AudioOperation::TestChannel{false})},
        {"microphone-meter", "Start or stop microphone meter", AudioOperation(AudioOperation::ToggleMicrophoneMeter{})},
    }};
    for (const auto& row : diagnostics) {
        add_action(section,
                   fixed_action(row.id, row.title, row.operation, tags({"device-local", "audio", "diagnostic"})));
    }

    const auto graph = current_platform()->audio_graph();
    // The device choices use kChoiceLimit, while the device resources below use kObjectLimit. The
    // two lists can therefore differ in length.
    const auto outputs = device_records(graph.sinks, kChoiceLimit, "output device choices");
    const auto inputs = device_records(graph.sources, kChoiceLimit, "input device choices");
    // A device choice is offered only when the graph has at least one device on that side. An
    // empty choice list is never published.
    if (!outputs.empty()) {
        add_action(section, audio_device_choice_action("output-device", outputs));
    }
    if (!inputs.empty()) {
        add_action(section, audio_device_choice_action("input-device", inputs));
    }

    // One resource per device, titled with the same distinct label its choice carries.
    // A graph that repeats a node, card or stream id gets one resource for it, the first.
    const auto output_objects = device_records(graph.sinks, kObjectLimit, "audio outputs");
    PublishedKeys published_outputs("an audio output");
    for (const auto& device : output_objects) {
        // The numeric node id is turned into text because that is the key PublishedKeys admits.
        if (!published_outputs.admit(std::to_string(device.value))) {
            continue;
        }
        Resource resource(fmt::format("settings.audio-output:{}", device.value), "settings.audio-output", device.label);
        add_action(resource, fixed_action("select", "Use as output device",
                                          AudioOperation(AudioOperation::SelectOutput{device.value}),
                                          tags({"device-local", "audio", "live-device"})));
        section = std::move(section).with_child(std::move(resource));
    }
    const auto input_objects = device_records(graph.sources, kObjectLimit, "audio inputs");
    PublishedKeys published_inputs("an audio input");
    for (const auto& device : input_objects) {
        if (!published_inputs.admit(std::to_string(device.value))) {
            continue;
        }
        Resource resource(fmt::format("settings.audio-input:{}", device.value), "settings.audio-input", device.label);
        add_action(resource, fixed_action("select", "Use as input device",
                                          AudioOperation(AudioOperation::SelectInput{device.value}),
                                          tags({"device-local", "audio", "live-device"})));
        section = std::move(section).with_child(std::move(resource));
    }
    PublishedKeys published_cards("an audio card");
    for (const auto& card : capped(graph.devices, kObjectLimit, "audio cards")) {
        // The empty check runs first and short-circuits. A card without profiles is never
        // admitted, so a later entry with the same id and profiles is still published.
        if (card.profiles.empty() || !published_cards.admit(std::to_string(card.id))) {
            continue;
        }
        const auto shown = capped(card.profiles, kChoiceLimit, "audio card profiles");
        auto names = audio_profile_labels(shown);
        std::vector<ChoiceRecord> profiles;
        profiles.reserve(shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // names comes from the same capped profile list. Each record pairs a cleaned label
            // with the profile index.
            profiles.push_back({std::move(names[i]), shown[i].index});
        }
        Resource resource(fmt::format("settings.audio-device:{}", card.id), "settings.audio-device",
                          fmt::format("Audio device {}", card.id));
        resource.actions.push_back(audio_profile_action(card.id, std::move(profiles)));
        section = std::move(section).with_child(std::move(resource));
    }
    // The route lists are capped one below kChoiceLimit because stream_route_action prepends
    // "Default". Example: a limit of 16 gives at most 15 devices plus "Default".
    const auto route_outputs = device_records(graph.sinks, kChoiceLimit - 1, "stream route choices");
    const auto route_inputs = device_records(graph.sources, kChoiceLimit - 1, "stream route choices");
    // Playback and recording are handled by one loop body. Each side has its own PublishedKeys, so
    // equal ids on the two sides do not collide.
    for (bool playback : {true, false}) {
        const auto& streams = playback ? graph.playback_streams : graph.recording_streams;
        PublishedKeys published_streams(playback ? "a playback stream" : "a recording stream");
        for (const auto& stream : capped(streams, kObjectLimit, "audio streams")) {
            if (!published_streams.admit(std::to_string(stream.id))) {
                continue;
            }
            // The stream's own label is used, falling back to "Stream <id>".
            Resource resource(stream_resource_id(stream.id, playback),
                              playback ? "settings.audio-playback" : "settings.audio-recording",
                              clean_label(stream.label(), fmt::format("Stream {}", stream.id)));
            resource.actions.push_back(
                stream_route_action(stream.id, playback, playback ? route_outputs : route_inputs));
            resource.actions.push_back(stream_volume_action(stream.id));
            resource.actions.push_back(stream_muted_action(stream.id));
            section = std::move(section).with_child(std::move(resource));
        }
    }
    return section;
}

// ---- Power ----------------------------------------------------------------------------------------------------------

ActionSpec charge_limit_spec(const std::vector<std::uint32_t>& supported_percentages, std::uint32_t current_percent)
{
    std::vector<std::string> offered;
    offered.reserve(supported_percentages.size());
    for (std::uint32_t percent : supported_percentages) {
        // Each supported percentage becomes a text choice. Example: {60, 80, 100} offers "60%",
        // "80%" and "100%".
        offered.push_back(fmt::format("{}%", percent));
    }
    auto param = vorn_actions::ActionParam("percent", "Charge percentage", vorn_actions::ParamType::Text)
                     .with_choices(std::move(offered));
    // Unlike the other power actions, this spec is privileged and tagged "hardware". Its parser
    // receives the current percentage.
    return new_action_spec("set-charge-cap", "Set battery charge cap", hints::charge_cap, effect_operation,
                           PowerOperation::kind, {std::move(param)}, charge_limit_parser(current_percent))
        .with_contract(tags({"device-local", "hardware"}))
        .privileged();
}

Resource power_resource()
{
    // Builds the Power section in four groups: auto-suspend, seven delay and profile choices,
    // three event reactions, then a charge cap when the platform reports one.
    Resource section = bare_section_resource(Section::Power);
    const Tags power{"device-local", "power"};
    section.actions.push_back(
        switch_spec("auto_suspend", "Set automatic suspend", PowerOperation::kind, power_auto_suspend_parser(), power));

    const auto suspend = texts(setting_tables::suspend_timeout_labels);
    const auto blank = texts(setting_tables::screen_timeout_labels);
    struct ChoiceRow {
        std::string_view id;
        std::string_view title;
        // offered points at the local lists above. They stay alive for as long as the loop below
        // reads them.
        const std::vector<std::string>* offered;
        std::string_view selector;
    };
    const auto profiles = texts(setting_tables::power_profile_labels);
    // Each selector picks what power_choice_parser sets. The blank and lock delays share one label
    // list, and the suspend delays share another.
    const std::array<ChoiceRow, 7> choice_rows{{
        {"profile", "Set power profile", &profiles, "active"},
        {"suspend-after", "Set idle suspend delay", &suspend, "default"},
        {"blank-after", "Set screen blank delay", &blank, "blank"},
        {"lock-after", "Set automatic lock delay", &blank, "lock"},
        {"saver-suspend", "Set Power Saver suspend delay", &suspend, "saver"},
        {"balanced-suspend", "Set Balanced suspend delay", &suspend, "balanced"},
        {"performance-suspend", "Set Performance suspend delay", &suspend, "performance"},
    }};
    for (const auto& row : choice_rows) {
        section.actions.push_back(choice_spec(row.id, row.title, PowerOperation::kind, *row.offered,
                                              power_choice_parser(row.selector), power));
    }
    const auto reactions = texts(setting_tables::power_action_labels);
    struct ReactionRow {
        std::string_view id;
        std::string_view title;
        std::string_view selector;
    };
    // All three reactions offer the same action labels. They differ only in the selector given to
    // the parser.
    static constexpr std::array<ReactionRow, 3> reaction_rows{
        {{"lid", "Set lid-close action", "lid"},
         {"power_key", "Set power-key action", "power-key"},
         {"critical", "Set critical-battery action", "critical"}}};
    for (const auto& row : reaction_rows) {
        section.actions.push_back(
            choice_spec(row.id, row.title, PowerOperation::kind, reactions, power_action_parser(row.selector), power));
    }
    // Without a reported charge capability, no charge-cap action is published.
    if (auto capability = current_platform()->charge_capability()) {
        section.actions.push_back(charge_limit_spec(capability->supported_percentages, capability->current_percent));
    }
    return section;
}

// ---- Mouse & Keyboard -----------------------------------------------------------------------------------------------

namespace {

// Shows the catalogue label of a layout id, or the id itself when the catalogue has no such
// layout.
std::string layout_label(std::span<const keyboard_layouts::KeyboardLayout> catalog, std::string_view id)
{
    if (const auto* layout = keyboard_layouts::find_by_id(catalog, id)) {
        return layout->label;
    }
    return std::string(id);
}

ActionSpec input_choice_spec(std::string_view id, std::string_view title, std::vector<std::string> offered,
                             InputChoiceConstructor make, std::string fallback)
{
    // Input choices carry a fallback string, which the parser receives together with the
    // constructor.
    return choice_spec(id, title, InputOperation::kind, std::move(offered),
                       input_choice_parser(make, std::move(fallback)), {"device-local", "input"},
                       param_titles::device_local_input_value, hints::input_preference);
}

}  // namespace

Resource mouse_keyboard_resource(const page_doc::Document& doc, const prefs::SettingsFile& file)
{
    namespace table = setting_tables::mouse_keyboard;
    Resource section = bare_section_resource(Section::MouseKeyboard);
    const Tags input{"device-local", "input"};
    // Each table row becomes one action, in table order. The row's kind decides which builder and
    // parser are used.
    for (const table::Setting& row : table::settings()) {
        // NOLINTBEGIN(bugprone-unchecked-optional-access): the table gives every Switch and Level row its operation
        switch (row.kind) {
        case table::Kind::Switch:
            section.actions.push_back(switch_spec(row.action, row.action_title, InputOperation::kind,
                                                  input_switch_parser(*row.operation), input,
                                                  param_titles::local_preference));
            break;
        case table::Kind::Level:
            section.actions.push_back(level_spec(row.action, row.action_title, InputOperation::kind,
                                                 input_level_parser(*row.operation), input,
                                                 param_titles::local_input_value, hints::input_level));
            break;
        case table::Kind::Choice:
            section.actions.push_back(input_choice_spec(row.action, row.action_title, texts(row.choices.choices),
                                                        row.make, std::string(row.label(file.input))));
            break;
        case table::Kind::PageSwitch:
            // A page switch reads its current value from the document. When the document lacks the
            // key, it uses the member row.stored of a default-constructed TextAssistance.
            section.actions.push_back(setting_action_spec(
                row.action, row.id, current_bool(doc, row.id, table::TextAssistance{}.*row.stored), row.action_title));
            break;
        }
        // NOLINTEND(bugprone-unchecked-optional-access)
    }

    auto platform = current_platform();
    const auto catalog = platform->keyboard_layouts();
    // sources and source_labels are index-aligned. The resources below read source_labels[index]
    // for each index of sources.
    const auto sources = capped(file.input.keyboard_layouts, kObjectLimit, "keyboard input sources");
    std::vector<std::string> source_labels;
    for (const auto& source : sources) {
        source_labels.push_back(clean_label(layout_label(catalog, source), source));
    }
    // The fallback is the label of the currently active layout, cleaned like the offered labels.
    section.actions.push_back(input_choice_spec(table::active_source_action, table::active_source_action_title,
                                                source_labels, make_active_source,
                                                clean_label(layout_label(catalog, file.input.keyboard_layout))));
    std::vector<std::string> installed;
    installed.reserve(catalog.size());
    for (const auto& layout : catalog) {
        installed.push_back(layout.label);
    }
    // Without a label nothing names a layout: the empty label, which the runner refuses, rather than some layout.
    auto layout_param = vorn_actions::ActionParam("label", "Installed layout", vorn_actions::ParamType::Text)
                            .with_choices(plain_choices(std::move(installed), "keyboard layouts"));
    section.actions.push_back(new_action_spec(table::add_source_action, table::add_source_action_title,
                                              hints::keyboard_layout, effect_operation, KeyboardSourceOperation::kind,
                                              {std::move(layout_param)}, add_source_parser(std::string()))
                                  .with_contract(tags({"device-local", "input-source"})));

    PublishedKeys published("a keyboard input source");
    // index is the position in sources, not a count of resources published. A skipped duplicate
    // therefore does not shift the index of later sources.
    for (std::size_t index = 0; index < sources.size(); ++index) {
        if (!published.admit(sources[index])) {
            continue;
        }
        Resource resource(std::string(table::source_resource_prefix) + sources[index], "settings.input-source",
                          source_labels[index]);
        // Each move and remove operation refers to its source by that index.
        add_action(resource, fixed_action("move-up", "Move input source up",
                                          KeyboardSourceOperation(KeyboardSourceOperation::MoveUp{index}),
                                          tags({"device-local", "input-source"})));
        add_action(resource, fixed_action("move-down", "Move input source down",
                                          KeyboardSourceOperation(KeyboardSourceOperation::MoveDown{index}),
                                          tags({"device-local", "input-source"})));
        add_action(resource, fixed_action("remove", "Remove input source",
                                          KeyboardSourceOperation(KeyboardSourceOperation::Remove{index}),
                                          tags({"device-local", "input-source"})));
        section = std::move(section).with_child(std::move(resource));
    }
    return section;
}

// ---- Keyboard Shortcuts -----------------------------------------------------------------------------------------------

Resource keyboard_shortcuts_resource(const page_doc::Document& doc)
{
    namespace table = setting_tables::shortcuts;
    Resource section = bare_section_resource(Section::KeyboardShortcuts);
    // The vim-mode switch takes its current value from the document and falls back to off.
    section.actions.push_back(setting_action_spec(table::vim_mode_action, table::vim_mode_key,
                                                  current_bool(doc, table::vim_mode_key, false),
                                                  table::vim_mode_action_label));
    // Each catalogue entry becomes one text action whose single parameter is named "choice". The
    // action's name and title come from the entry, and entry.id is passed on as well.
    for (const table::ShortcutEntry& entry : table::shortcut_catalogue()) {
        section.actions.push_back(
            shortcut_text_spec(
                table::shortcut_action_name(entry.id), table::shortcut_action_title(entry), hints::shortcut,
                {vorn_actions::ActionParam("choice", "Shortcut", vorn_actions::ParamType::Text)}, entry.id)
                .with_contract(system_setting_contract()));
    }
    return section;
}

// ---- Appearance -------------------------------------------------------------------------------------------------------

namespace {

ActionSpec list_choice_spec(std::string_view id, std::string_view title, std::string_view key, choices::ChoiceList list,
                            std::string fallback)
{
    // The list's own hint and choices are used. The fallback is the value used when no choice is
    // given.
    return setting_choice_spec(id, title, key, list.hint, texts(list.choices), std::move(fallback));
}

}  // namespace

Resource appearance_resource(const page_doc::Document& doc, const prefs::SettingsFile& file)
{
    namespace table = setting_tables::appearance;
    // Each appearance row becomes a switch or a choice. The kind is the only test, so any kind
    // other than Switch is built as a choice.
    Resource section = bare_section_resource(Section::Appearance);
    const auto& prefs = file.appearance;
    for (const table::Setting& row : table::settings()) {
        if (row.kind == table::Kind::Switch) {
            section.actions.push_back(
                setting_action_spec(row.action, row.key, current_bool(doc, row.key, row.flag(prefs)), row.action_text));
        } else {
            // The stored value, not a fixed default: invoking the action without a choice keeps the user's value.
            section.actions.push_back(list_choice_spec(row.action, row.action_text, row.key, row.choices,
                                                       current_text(doc, row.key, row.label(prefs))));
        }
    }
    return section;
}

// ---- Accessibility ----------------------------------------------------------------------------------------------------

Resource accessibility_resource(const page_doc::Document& doc, const prefs::SettingsFile& file)
{
    namespace table = setting_tables::accessibility;
    Resource section = bare_section_resource(Section::Accessibility);
    auto platform = current_platform();
    // Availability of the screen reader and on-screen keyboard is read once. table::offered uses
    // it to drop rows that need a missing component.
    const bool reader = platform->has_screen_reader_engine();
    const bool keyboard = platform->has_on_screen_keyboard();
    const table::Values values{file.appearance, file.accessibility};
    // The switches, then the choices (the table's order).
    for (const table::Setting& row : table::settings()) {
        if (!table::offered(row, reader, keyboard)) {
            continue;
        }
        if (row.kind == table::Kind::Switch) {
            // Switch rows are built from action, title and key only, with no current value. Choice
            // rows do read one.
            section.actions.push_back(setting_toggle_spec(row.action, row.action_title, row.key));
        } else {
            section.actions.push_back(list_choice_spec(row.action, row.action_title, row.key, row.choices,
                                                       current_text(doc, row.key, row.label(values))));
        }
    }
    return section;
}

}  // namespace settings::actions::catalogue
