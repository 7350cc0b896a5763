/*
 * Builds the sample machine that FakePlatform::sample returns. It fills in the fake's public
 * fields one by one with fixed data: settings, displays, audio, charge limits, Bluetooth,
 * printers, layouts, users, workspaces, apps, default-app kinds, model providers and local models.
 * The fake's overrides hand these fields back unchanged, so a catalogue built on this machine
 * comes out the same every time, and its dump can be compared with a stored one. The data also
 * sets up cases a section must keep apart: repeated display names, repeated app labels, a profile
 * with no title, and objects in differing states.
 */
#include "actions/catalogue/testing/fake_platform.hpp"

namespace settings::actions::catalogue::testing {

FakePlatform FakePlatform::sample()
{
    using config_sections::hardware::DisplayHardwareSnapshot;
    using config_sections::hardware::OutputDescriptor;
    using config_sections::hardware::OutputMode;
    FakePlatform p;

    // "us" is both listed and current. The layout catalogue below also offers "us:colemak", which
    // is not among the configured layouts.
    p.settings.input.keyboard_layouts = {"us", "de"};
    p.settings.input.keyboard_layout = "us";
    p.settings.appearance.theme = "Nord";
    p.settings.appearance.text_scale = 1.15;
    p.settings.accessibility.cursor_size = 48;
    // Chat gets a default-constructed per-app entry. Mail, also listed in notification_app_list,
    // has none, so both cases appear.
    p.settings.notifications.per_app["org.example.Chat"] = {};

    OutputDescriptor panel;
    panel.connector = "eDP-1";
    panel.name = "Sharp LQ134";
    panel.built_in = true;
    panel.enabled = true;
    // Each mode is three numbers. The panel's current mode is its first one; the external monitors
    // set no current mode.
    panel.modes = {{2560, 1600, 60000}, {1920, 1200, 60000}};
    panel.current_mode = panel.modes.front();
    // "unknown" has no entry in color_profile_catalogue, so one listed profile has no title. The
    // catalogue also lists p3 before srgb, the reverse of the profile order.
    panel.color_profiles = {"srgb", "p3", "unknown"};
    panel.color_profile_catalogue = {{"p3", "Display P3"}, {"srgb", "sRGB"}};
    OutputDescriptor left;
    left.connector = "DP-1";
    left.name = "DELL U2720Q";
    left.enabled = true;
    left.modes = {{3840, 2160, 60000}, {2560, 1440, 59951}};
    left.qualifier = "DP-1";
    // The right monitor copies the left, so both have the same name and modes. They differ only by
    // connector and qualifier.
    OutputDescriptor right = left;
    right.connector = "DP-2";
    right.qualifier = "DP-2";
    p.displays = DisplayHardwareSnapshot{{panel, left, right}};

    sound_graph::audio::AudioNode speakers{.node_name = "alsa_output.speakers", .display_name = "Speakers", .id = 40};
    // The two headsets share a display name and differ only in node_name and id.
    sound_graph::audio::AudioNode headset_a{.node_name = "bluez_output.a", .display_name = "WH-1000XM4", .id = 41};
    sound_graph::audio::AudioNode headset_b{.node_name = "bluez_output.b", .display_name = "WH-1000XM4", .id = 42};
    sound_graph::audio::AudioNode microphone{.node_name = "alsa_input.mic", .display_name = "Microphone", .id = 50};
    p.audio.sinks = {speakers, headset_a, headset_b};
    p.audio.sources = {microphone};
    sound_graph::audio::AudioStream music;
    music.id = 70;
    music.application_name = "Music";
    music.media_name = "Song";
    sound_graph::audio::AudioStream call;
    call.id = 71;
    // playback = false makes this the recording stream, matching its place in recording_streams.
    call.playback = false;
    call.application_name = "Meet";
    p.audio.playback_streams = {music};
    p.audio.recording_streams = {call};
    // One device with two profiles; active_profile 0 selects the first.
    p.audio.devices = {
        {.id = 30,
         .display_name = "Built-in Audio",
         .profiles = {{"output:analog-stereo", "Analog Stereo Output", 0, true}, {"off", "Off", 1, true}},
         .active_profile = 0}};

    // Three values, with 80 as the second argument; 80 is also one of the three.
    p.charge = system_ops::battery::ChargeCapability{{60, 80, 100}, 80};

    // Three devices cover paired and connected, paired only, and neither.
    p.bluetooth = std::vector<system_ops::bluez::BluetoothDevice>{
        {.path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01", .name = "MX Master", .paired = true, .connected = true},
        {.path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_02", .name = "Speaker", .paired = true},
        {.path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_03", .name = "Unknown phone"}};

    system_ops::printing::PrintQueue office;
    office.name = "Office";
    office.is_default = true;
    system_ops::printing::PrintQueue label_printer;
    label_printer.name = "Labels";
    // Office is the default queue and Labels is paused. The one job is on Office.
    label_printer.state = system_ops::printing::QueueState::Paused;
    p.queues = std::vector<system_ops::printing::PrintQueue>{office, label_printer};
    system_ops::printing::PrintJob job;
    job.id = "17";
    job.title = "report.pdf";
    job.printer = "Office";
    p.jobs = std::vector<system_ops::printing::PrintJob>{job};

    p.layouts = {{"de", "German"}, {"us", "English (US)"}, {"us:colemak", "English (US) \u2014 English (Colemak)"}};

    // An admin who is signed in, an admin with autologin, and a plain user.
    p.users = std::vector<LocalUser>{{.name = "ada", .full_name = "Ada Lovelace", .admin = true, .signed_in = true},
                                     {.name = "alan", .full_name = "Alan Turing", .admin = true, .autologin = true},
                                     {.name = "grace", .full_name = "Grace Hopper"}};
    p.workspace_list = {{7, "Family"}, {9, "Studio"}};
    p.notification_app_list = {{"org.example.Chat", "Chat"}, {"org.example.Mail", "Mail"}};
    // Two installed apps share the label "Mail" and differ only by id.
    p.installed_app_list = {{"org.example.Browser", "Browser"},
                            {"org.example.Mail", "Mail"},
                            {"org.example.Mail2", "Mail"},
                            {"org.example.Viewer", "Viewer"}};
    // Each kind lists its candidates and its current choice. For mailto the choice is the second
    // of the two apps labelled Mail, so only the id tells them apart.
    p.default_kinds = {{"mime:text/html",
                        "Web pages",
                        {{"org.example.Browser", "Browser"}, {"org.example.Viewer", "Viewer"}},
                        "org.example.Browser"},
                       {"scheme:mailto",
                        "Email links",
                        {{"org.example.Mail", "Mail"}, {"org.example.Mail2", "Mail"}},
                        "org.example.Mail2"}};

    // One enabled profile with its protocol set, one disabled private-network profile, and the
    // local_vllm factory profile.
    model_providers::ProviderProfile anthropic;
    anthropic.id = "anthropic-1";
    anthropic.label = "Anthropic";
    anthropic.endpoint = "https://api.anthropic.com/v1";
    anthropic.protocol = model_providers::ProviderProtocol::Anthropic;
    model_providers::ProviderProfile lab;
    lab.id = "lab";
    lab.label = "Lab server";
    lab.endpoint = "http://10.0.0.5:8000/v1";
    lab.enabled = false;
    lab.kind = model_providers::ProviderKind::PrivateNetwork;
    p.providers = {anthropic, lab, model_providers::ProviderProfile::local_vllm()};

    p.models.packages = {{"qwen-7b", "Qwen 7B", "r3"}};
    // One package, plus four models, one in each of the Running, Stopped, Failed and Installing
    // states. may_install is true.
    p.models.models = {{"llama-8b", "Llama 8B", "r1", LocalModelState::Running},
                       {"phi-3", "Phi 3", "r2", LocalModelState::Stopped},
                       {"mistral", "Mistral", "r4", LocalModelState::Failed},
                       {"gemma", "Gemma", "r5", LocalModelState::Installing}};
    p.models.may_install = true;

    // Both engines are reported present, so actions that depend on them are built.
    p.screen_reader_engine = true;
    p.on_screen_keyboard = true;
    return p;
}

}  // namespace settings::actions::catalogue::testing
