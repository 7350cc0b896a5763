/*
 * The Sound settings page: it builds cards for output, input, device capabilities and application
 * streams from an AudioModel, binding each control to an action of the Sound catalogue section.
 * sync_model first takes any refusal from the shared refusal cell, then syncs the model at the
 * injected clock's time and moves the model's note beside the control it concerns. structure_key
 * sums up every model fact the layout of build_view depends on, while show_values rewrites texts
 * and button captions in place. Refusals come in as a resource and action pair, are turned into a
 * document key, handed to the model as not taken, and then turned into a control id for the note.
 * next_wake_deadline adds a short poll while a speaker test or the microphone meter runs.
 */
#include "panes/audio/audio_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/catalogue.hpp"
#include "sections/section.hpp"
#include "page_helpers/layout.hpp"
#include "prefs/settings_file.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>
#include <utility>

namespace settings::panes::audio {

namespace {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
using vorn_ui::Button;
using vorn_ui::Column;
using vorn_ui::Dropdown;
using vorn_ui::Row;
using vorn_ui::Slider;
using vorn_ui::Spacer;
using vorn_ui::Text;
using vorn_ui::Toggle;
using WidgetBox = ph::WidgetBox;

// While a speaker test or the meter runs the page looks at it this often.
constexpr std::chrono::milliseconds test_poll{100};

// The Sound section's actions: every one the page offers a control for must be published, whether this machine shows
// that control or not.
cat::SectionBindings section_bindings()
{
    // Keep this list in step with the ids passed to bindings.slider, toggle and button in
    // output_card and input_card below.
    cat::SectionBindings bindings = cat::sound_bindings();
    for (const std::string_view id : {"volume", "muted", "balance", "mono", "diagnostics", "test-left", "test-right",
                                      "input-volume", "microphone-meter"}) {
        bindings.require(id);
    }
    return bindings;
}

// These ids label text widgets so that show_values can find them again and rewrite their text
// without a rebuild.
std::string stream_title_id(std::uint32_t stream_id) { return fmt::format("audio.text.stream.{}", stream_id); }
std::string codec_text_id(std::uint32_t sink_id) { return fmt::format("audio.text.codec.{}", sink_id); }
// Only called for sinks whose codec is set, so the empty fallback never reaches the screen.
std::string codec_text(const sg::AudioNode& sink) { return fmt::format("{} codec", sink.codec.value_or("")); }

// Used both when the button is built and by show_values, so the caption flips without rebuilding
// the page.
std::string_view diagnostics_caption(bool shown) { return shown ? "Hide speaker test" : "Test speakers"; }
std::string_view mic_caption(bool running) { return running ? "Stop test" : "Test microphone"; }

// Names come out in the same order as the choices, matching records_of over the same vector, so a
// dropdown's index picks the record at that index.
std::vector<std::string> names_of(const std::vector<sg::DeviceChoice>& choices)
{
    std::vector<std::string> names;
    names.reserve(choices.size());
    for (const auto& choice : choices) {
        names.push_back(choice.name);
    }
    return names;
}

std::vector<actions::ChoiceRecord> records_of(const std::vector<sg::DeviceChoice>& choices)
{
    std::vector<actions::ChoiceRecord> records;
    records.reserve(choices.size());
    for (const auto& choice : choices) {
        records.push_back({.label = choice.name, .value = choice.id});
    }
    return records;
}

// True only for a default sink with exactly two channels; it gates the balance, mono and speaker
// test rows and is part of structure_key.
bool stereo_output(const AudioModel& model)
{
    const auto* sink = model.graph().default_sink();
    return sink != nullptr && sink->channels == 2;
}

// Balance on an output with a left and a right channel (as far as the graph says: two channels when it tells no
// positions), when the session can set it.
bool balance_shown(const AudioModel& model)
{
    // In output_card this is only asked inside stereo_output, so the two-channel rule holds there
    // as well; structure_key asks it on its own.
    const auto* sink = model.graph().default_sink();
    return model.capabilities().balance && sink != nullptr &&
           (sink->has_left_and_right() || (sink->positions.empty() && sink->channels == 2));
}

bool meter_shown(const AudioModel& model)
{
    // The meter needs both the session capability and a default input; without either the meter
    // row and its caption are left out.
    return model.capabilities().microphone_meter && model.graph().default_source() != nullptr;
}

WidgetBox card(std::string_view title, std::vector<WidgetBox> rows)
{
    // Rows are packed into a compact stack inside a card headed by the title.
    return ph::labelled_card(title, std::make_unique<Column>(ph::compact_stack(std::move(rows))));
}

WidgetBox buttons(std::vector<WidgetBox> items)
{
    // The trailing flexible spacer keeps the buttons at the start of the row at their natural
    // width.
    return Row().with_spacing(8.0f).with_children(std::move(items)).push(Spacer::flexible()).boxed();
}

// "Output device" or "Input device": a choice among two or more devices, bound to its action over them.
WidgetBox device_row(const cat::SectionBindings& bindings, std::string_view title, std::string_view id,
                     std::string_view selector, const std::vector<sg::DeviceChoice>& choices,
                     const sg::DeviceChoice* current)
{
    // The dropdown's id and document key are the same string; without a current device it has no
    // placeholder.
    auto dropdown =
        Dropdown(std::string(id), names_of(choices)).with_key(std::string(id)).with_label(std::string(title));
    if (current != nullptr) {
        dropdown = std::move(dropdown).with_placeholder(current->name);
    }
    // The binding carries the same choices as records, so the chosen index maps to that device's
    // id.
    dropdown = std::move(dropdown).on_action(
        bindings.required(cat::audio_device_choice_binding(selector, records_of(choices)), selector));
    return ph::setting_row_fixed(title, std::move(dropdown).boxed());
}

// The row of a control with the sentence beside it when its change was not taken (PreferencePane::noted).
using Noted = std::function<WidgetBox(std::string_view, WidgetBox)>;

// Output rows in order: device picker, volume and mute, the stereo-only rows, then the status
// line.
WidgetBox output_card(const cat::SectionBindings& bindings, const AudioModel& model, const Noted& noted)
{
    std::vector<WidgetBox> rows;
    const auto& choices = model.choices();
    // A single device needs no picker, so the row appears only with two or more outputs.
    if (choices.outputs.size() >= 2) {
        rows.push_back(device_row(bindings, "Output device", output_device_key, "output-device", choices.outputs,
                                  choices.default_output()));
    }
    if (!model.output_volume()) {
        // Not read: shown as not known, with nothing to move.
        rows.push_back(ph::value_row("Volume", unknown_value));
        rows.push_back(ph::value_row("Mute", unknown_value));
    } else {
        // noted puts the refusal sentence beside this row when the note's key equals the control
        // id; noted_control_of must produce that same id for the volume key.
        rows.push_back(
            noted(volume_control_id, ph::setting_row("Volume", Slider("settings.audio.volume", std::string(volume_key))
                                                                   .with_id(std::string(volume_control_id))
                                                                   .with_label("Volume")
                                                                   .on_action(bindings.slider("volume"))
                                                                   .boxed())));
        rows.push_back(
            noted(mute_control_id, ph::setting_row("Mute", Toggle("settings.audio.mute", std::string(muted_key))
                                                               .with_id(std::string(mute_control_id))
                                                               .with_label("Mute")
                                                               .on_action(bindings.toggle("muted"))
                                                               .boxed())));
    }
    // Balance, mono and the speaker test make sense only on a two-channel default output.
    if (stereo_output(model)) {
        const auto& capabilities = model.capabilities();
        if (balance_shown(model)) {
            rows.push_back(noted(balance_control_id,
                                 ph::setting_row("Balance", Slider("settings.audio.balance", std::string(balance_key))
                                                                .with_id(std::string(balance_control_id))
                                                                .with_label("Balance")
                                                                .on_action(bindings.slider("balance"))
                                                                .boxed())));
        }
        if (capabilities.mono) {
            rows.push_back(noted(mono_control_id,
                                 ph::setting_row("Mono audio", Toggle("settings.audio.mono", std::string(mono_key))
                                                                   .with_id(std::string(mono_control_id))
                                                                   .with_label("Mono audio")
                                                                   .on_action(bindings.toggle("mono"))
                                                                   .boxed())));
            rows.push_back(ph::caption(mono_caption));
        }
        // The diagnostics button shows or hides the left and right test buttons; diagnostics_shown
        // is in structure_key, so toggling it rebuilds the card.
        if (capabilities.channel_test) {
            rows.push_back(buttons(ph::widgets(Button(std::string(advanced_button_id),
                                                      std::string(diagnostics_caption(model.diagnostics_shown())),
                                                      std::string(advanced_key))
                                                   .on_action(bindings.button("diagnostics"))
                                                   .boxed())));
            if (model.diagnostics_shown()) {
                rows.push_back(
                    buttons(ph::widgets(Button(std::string(test_left_button_id), "Left", std::string(test_left_key))
                                            .on_action(bindings.button("test-left"))
                                            .boxed(),
                                        Button(std::string(test_right_button_id), "Right", std::string(test_right_key))
                                            .on_action(bindings.button("test-right"))
                                            .boxed())));
                rows.push_back(ph::caption(speaker_test_caption));
            }
        }
    }
    // The status caption gets an id so show_values can keep its text current; whether it exists at
    // all is part of structure_key.
    if (const auto& status = model.status_line()) {
        rows.push_back(ph::caption(*status, status_text_id));
    }
    return card("Output", std::move(rows));
}

WidgetBox input_card(const cat::SectionBindings& bindings, const AudioModel& model, const Noted& noted)
{
    std::vector<WidgetBox> rows;
    const auto& choices = model.choices();
    if (choices.inputs.size() >= 2) {
        rows.push_back(device_row(bindings, "Input device", input_device_key, "input-device", choices.inputs,
                                  choices.default_input()));
    }
    // With no level read, a plain "unknown" value row stands in for the slider.
    if (!model.input_level()) {
        rows.push_back(ph::value_row("Input level", unknown_value));
    } else {
        rows.push_back(
            noted(input_volume_control_id,
                  ph::setting_row("Input level", Slider("settings.audio.input_volume", std::string(input_volume_key))
                                                     .with_id(std::string(input_volume_control_id))
                                                     .with_label("Input level")
                                                     .on_action(bindings.slider("input-volume"))
                                                     .boxed())));
    }
    if (meter_shown(model)) {
        // The activity text and the start/stop button share one row; both are rewritten by
        // show_values as the meter starts, stops or its level moves.
        rows.push_back(Row()
                           .with_spacing(8.0f)
                           .push(Text(activity_text(model.meter_running(), model.meter_level()))
                                     .with_size(ph::kCaptionText)
                                     .with_label(std::string(activity_text_id)))
                           .push(Spacer::flexible())
                           .push(Button(std::string(mic_test_button_id),
                                        std::string(mic_caption(model.meter_running())), std::string(mic_test_key))
                                     .on_action(bindings.button("microphone-meter")))
                           .boxed());
        rows.push_back(ph::caption(microphone_caption));
    }
    return card("Input", std::move(rows));
}

// Sound cards with a choice of profiles, and the codecs of Bluetooth outputs; none when there is nothing to show.
WidgetBox capabilities_card(const cat::SectionBindings& bindings, const AudioModel& model)
{
    // One dropdown per device that offers two or more profiles, then one value row per sink that
    // reports a codec.
    std::vector<WidgetBox> rows;
    for (const auto& device : model.graph().devices) {
        const auto profiles = model.profile_choices(device);
        // A device with zero or one profile has nothing to choose and is skipped.
        if (profiles.size() < 2) {
            continue;
        }
        std::vector<std::string> labels;
        std::vector<actions::ChoiceRecord> records;
        for (const auto& profile : profiles) {
            labels.push_back(profile.label);
            // Labels and records are filled in the same order, so a chosen index maps to that
            // profile's index.
            records.push_back({.label = profile.label, .value = profile.index});
        }
        // The placeholder is always "Choose a profile"; the dropdown does not show which profile
        // is current.
        auto dropdown =
            Dropdown(profile_control_id(device.id), std::move(labels))
                .with_key(device_profile_id(device.id))
                .with_placeholder("Choose a profile")
                .with_label(device.display_name)
                .on_action(bindings.required(cat::audio_profile_binding(device.id, std::move(records)), "profile"));
        rows.push_back(ph::setting_row_described_fixed(device.display_name, "PipeWire device profile",
                                                       std::move(dropdown).boxed()));
    }
    for (const auto& sink : model.graph().sinks) {
        if (sink.codec) {
            rows.push_back(ph::value_row(sink.display_name, codec_text(sink), codec_text_id(sink.id)));
        }
    }
    if (rows.empty()) {
        // build_view leaves the card out when this returns null.
        return nullptr;
    }
    return card("Device capabilities", std::move(rows));
}

// A stream's block: its title, a route dropdown, and volume and mute rows, each wrapped by noted
// under its own control id.
WidgetBox stream_block(const cat::SectionBindings& bindings, const AudioModel& model, const sg::AudioStream& stream,
                       const Noted& noted)
{
    const std::string label = stream.label();
    const std::string route_key = stream_sink_id(stream.id);
    // Playback streams are routed among outputs and recording streams among inputs.
    std::vector<actions::ChoiceRecord> devices =
        records_of(stream.playback ? model.choices().outputs : model.choices().inputs);
    auto route = Dropdown(stream_route_control_id(stream.id), model.route_choices(stream.playback))
                     .with_key(route_key)
                     .with_placeholder(model.route_label(stream))
                     .with_label(fmt::format("{} {}", label, stream.playback ? "output" : "input"))
                     .on_action(bindings.required(
                         cat::stream_route_binding(stream.id, stream.playback, label, std::move(devices)), "route"));
    auto volume =
        Slider("settings.audio.volume", stream_volume_id(stream.id))
            .with_id(stream_volume_control_id(stream.id))
            .with_label(fmt::format("{} volume", label))
            .on_action(bindings.required(cat::stream_volume_binding(stream.id, stream.playback, label), "volume"));
    auto mute = Toggle("settings.audio.mute", stream_muted_id(stream.id))
                    .with_id(stream_muted_control_id(stream.id))
                    .with_label(fmt::format("{} mute", label))
                    .on_action(bindings.required(cat::stream_mute_binding(stream.id, stream.playback, label), "muted"));
    // noted_control_of rebuilds the route, volume and mute control ids from document keys by the
    // same .dd, .sl and .tg suffixes, so the two must stay in step.
    return Column()
        .with_spacing(ph::kRowSpacing)
        .push(Text(label).with_size(ph::kBodyText).bold().with_label(stream_title_id(stream.id)))
        .push(noted(stream_route_control_id(stream.id),
                    Row().push(ph::control_slot(std::move(route).boxed())).push(Spacer::flexible()).boxed()))
        .push(noted(stream_volume_control_id(stream.id), ph::setting_row("Volume", std::move(volume).boxed())))
        .push(noted(stream_muted_control_id(stream.id), ph::setting_row("Mute", std::move(mute).boxed())))
        .boxed();
}

WidgetBox streams_card(const cat::SectionBindings& bindings, const AudioModel& model, bool playback, const Noted& noted)
{
    const auto& streams = playback ? model.graph().playback_streams : model.graph().recording_streams;
    std::vector<WidgetBox> rows;
    // One extra slot for the caption shown when the list is empty.
    rows.reserve(streams.size() + 1);
    for (const auto& stream : streams) {
        rows.push_back(stream_block(bindings, model, stream, noted));
    }
    // With no streams the card still appears, holding a sentence that none plays or records.
    if (rows.empty()) {
        rows.push_back(ph::caption(playback ? no_playback_caption : no_recording_caption));
    }
    return card(playback ? "Applications" : "Recording", std::move(rows));
}

}  // namespace

std::string profile_control_id(std::uint32_t device_id) { return fmt::format("audio.profile.{}", device_id); }
std::string stream_route_control_id(std::uint32_t stream_id) { return stream_sink_id(stream_id) + ".dd"; }
std::string stream_volume_control_id(std::uint32_t stream_id) { return stream_volume_id(stream_id) + ".sl"; }
std::string stream_muted_control_id(std::uint32_t stream_id) { return stream_muted_id(stream_id) + ".tg"; }

// The level is read as a fraction and rounded to a whole percent: 0.426 gives "Input activity:
// 43%"; with the meter stopped the fixed sentence is shown instead.
std::string activity_text(bool meter_running, float level)
{
    if (!meter_running) {
        return "Microphone test records no audio";
    }
    return fmt::format("Input activity: {}%", std::lround(static_cast<double>(level) * 100.0));
}

// Uses the system backends and the shared settings file.
AudioPane::AudioPane() : AudioPane(AudioBackends::system(), *prefs::shared_settings_file()) {}

// NOLINTNEXTLINE(performance-unnecessary-value-param): moved into the constructor it delegates to
AudioPane::AudioPane(AudioBackends backends, const prefs::SettingsFile& file)
    : AudioPane(std::move(backends), page_workers::serial_executor(), file.audio)
{
    settings_notice_ = prefs::unreadable_settings_notice(file.read_error);
}

// The clock is injected so sync times and poll deadlines can be driven from outside; the
// DevicePane argument gives the section id, title and summary.
AudioPane::AudioPane(AudioBackends backends, page_workers::Executor worker, prefs::AudioPrefs prefs,
                     std::function<Clock::time_point()> clock)
    : DevicePane({"sound", "Sound", "Output, input, volume, and system sounds"}),
      model_(std::make_unique<AudioModel>(std::move(backends), std::move(worker), std::move(prefs))),
      clock_(std::move(clock))
{}

void AudioPane::share_operation_cells(operations::OperationRequestCell requests, operations::OperationStatusCell status)
{
    // The model gets both cells, for requests it makes and the status it reads.
    model_->share_operation_requests(std::move(requests));
    model_->share_operation_status(std::move(status));
}

void AudioPane::share_control_refusals(operations::ControlRefusalCell refusals)
{
    // The cell's current version is marked as seen, so a refusal already in the cell before
    // sharing is never taken.
    refusals_seen_ = refusals.version();
    refusals_ = std::move(refusals);
}

namespace {

// The document key of the Sound section's level or switch, or of a stream's route, volume or mute, that an action of
// a resource changes; empty for any other.
std::string section_key_of(const std::string& resource_id, const std::string& action_id)
{
    static const std::string sound = cat::section_resource_id(Section::Sound);
    if (resource_id == sound) {
        for (const auto& [action, key] :
             {std::pair{"volume", volume_key}, std::pair{"muted", muted_key}, std::pair{"balance", balance_key},
              std::pair{"mono", mono_key}, std::pair{"input-volume", input_volume_key}}) {
            if (action_id == action) {
                return std::string(key);
            }
        }
        return {};
    }
    for (const std::string_view prefix : {"settings.audio-playback:", "settings.audio-recording:"}) {
        if (!resource_id.starts_with(prefix)) {
            continue;
        }
        const std::string_view digits = std::string_view(resource_id).substr(prefix.size());
        std::uint32_t id = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        // An empty id, any non-digit, trailing text or a value beyond 32 bits yields no key.
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
            return {};
        }
        // A stream action other than route, volume or muted leaves the loop and ends in an empty
        // key.
        if (action_id == "route") {
            return stream_sink_id(id);
        }
        if (action_id == "volume") {
            return stream_volume_id(id);
        }
        if (action_id == "muted") {
            return stream_muted_id(id);
        }
    }
    return {};
}

// The id of the control beside which the note of a change to the document key `key` is said.
std::string noted_control_of(const std::string& key)
{
    // The Sound mute key is the one document key whose control id is spelled differently.
    if (key == muted_key) {
        return std::string(mute_control_id);
    }
    // Stream keys take the same suffixes as the stream control id helpers above.
    if (key.starts_with("audio.stream.")) {
        if (key.ends_with(".sink")) {
            return key + ".dd";
        }
        if (key.ends_with(".volume")) {
            return key + ".sl";
        }
        if (key.ends_with(".muted")) {
            return key + ".tg";
        }
    }
    // Any other key is returned as it is, so it names a control only where the key and the control
    // id are the same string.
    return key;
}

}  // namespace

void AudioPane::take_refusal()
{
    // The version check makes each refusal count once; nothing happens before
    // share_control_refusals.
    if (!refusals_ || refusals_->version() == refusals_seen_) {
        return;
    }
    // The version is marked seen before reading, so an empty cell also uses it up.
    refusals_seen_ = refusals_->version();
    const std::optional<operations::ControlRefusal> refused = refusals_->get();
    if (!refused) {
        return;
    }
    // Refusals of actions this page has no key for are dropped without a log line.
    if (std::string key = section_key_of(refused->resource_id, refused->action_id); !key.empty()) {
        VORN_INFO("audio_pane", "the runner refused a change of {}: {}", key, refused->reason);
        // Only a refusal made by a check passes its reason on to be shown; otherwise the model
        // gets no sentence.
        model_->not_taken(key, refused->by_check ? std::optional<std::string_view>(refused->reason) : std::nullopt);
    }
}

std::optional<vorn_ui::ControlInvocation> AudioPane::take_control_invocation()
{
    // The loop started the change handed over last before it asks again: should the runner have refused it, its
    // control goes back now.
    take_refusal();
    return DevicePane::take_control_invocation();
}

page_doc::Document& AudioPane::working_document(page_doc::Document& toolkit)
{
    return model_->working_document(toolkit);
}

void AudioPane::sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    // Taking the refusal first lets not_taken affect this same sync.
    take_refusal();
    // The time is kept so next_wake_deadline can poll relative to the last sync.
    last_sync_ = clock_();
    model_->sync(doc, last_sync_);
    if (model_->take_structure_dirty()) {
        ctx.changed = true;
    }
    // A change not taken is said beside its control.
    std::optional<page_workers::NotSaved> note = model_->note();
    // The model's note names a document key; it is turned into the id of the control it is shown
    // beside.
    if (note) {
        note->key = noted_control_of(note->key);
    }
    if (note_saves(std::nullopt, note, ctx.now)) {
        ctx.changed = true;
    }
}

std::optional<vorn_ui::Instant> AudioPane::next_wake_deadline() const
{
    // Starts from the base's deadline and keeps whichever deadline is earliest.
    std::optional<vorn_ui::Instant> deadline = PreferencePane::next_wake_deadline();
    const auto earliest = [&](std::optional<vorn_ui::Instant> other) {
        if (other && (!deadline || *other < *deadline)) {
            deadline = other;
        }
    };
    earliest(model_->next_refresh());
    if (model_->speaker_test_running() || model_->meter_running()) {
        // While a test or the meter runs, the page wakes again 100 ms after its last sync,
        // whatever else is due.
        earliest(last_sync_ + test_poll);
    }
    return deadline;
}

std::string AudioPane::structure_key() const
{
    const AudioModel& model = *model_;
    // Until the model loads, the key stays "loading", matching the loading-only view.
    if (!model.loaded()) {
        return "loading";
    }
    const auto& capabilities = model.capabilities();
    // Device names are joined with "/" in model order, so any renamed, added or removed device
    // changes the key.
    std::string key = fmt::format("out:{}|in:{}|", fmt::join(names_of(model.choices().outputs), "/"),
                                  fmt::join(names_of(model.choices().inputs), "/"));
    if (stereo_output(model)) {
        key += fmt::format("stereo:{}{}{}:{}|", capabilities.balance, capabilities.mono, capabilities.channel_test,
                           model.diagnostics_shown());
    }
    key += fmt::format("meter:{}|status:{}|balance:{}|", meter_shown(model), model.status_line().has_value(),
                       balance_shown(model));
    const auto absence = model.absence();
    // A missing absence is written as -1; the two known flags follow whether the volume and level
    // rows show sliders or "unknown".
    key += fmt::format("absent:{}|known:{}{}|", absence ? static_cast<int>(*absence) : -1,
                       model.output_volume().has_value(), model.input_level().has_value());

    // This mirrors capabilities_card: only devices with two or more profiles, and every profile
    // label.
    for (const auto& device : model.graph().devices) {
        const auto profiles = model.profile_choices(device);
        if (profiles.size() >= 2) {
            key += fmt::format("card {} {}:", device.id, device.display_name);
            for (const auto& profile : profiles) {
                key += profile.label + '/';
            }
            key += '|';
        }
    }
    for (const auto& sink : model.graph().sinks) {
        if (sink.codec) {
            key += fmt::format("codec {} {}|", sink.id, sink.display_name);
        }
    }
    // Stream ids and labels for both lists; volumes and mutes are left out, as the built controls
    // follow them through their keys.
    for (const bool playback : {true, false}) {
        key += playback ? "play:" : "rec:";
        for (const auto& stream : playback ? model.graph().playback_streams : model.graph().recording_streams) {
            key += fmt::format("{} {};", stream.id, stream.label());
        }
        key += '|';
    }
    return key;
}

std::optional<std::string> AudioPane::service_notice() const
{
    std::optional<std::string> missing;
    // A missing audio service is reported only once the model has loaded, joined with any notice
    // about an unreadable settings file.
    if (const auto& absence = model_->absence(); model_->loaded() && absence) {
        missing = sg::absence_sentence(*absence);
    }
    return preference_pane::joined_notice(std::move(missing), settings_notice_);
}

std::unique_ptr<vorn_ui::Widget> AudioPane::build_view()
{
    const AudioModel& model = *model_;
    // Bindings are made anew for each build.
    const cat::SectionBindings bindings = section_bindings();
    std::vector<WidgetBox> cards;
    // Before the model loads, the page is just the loading caption.
    if (!model.loaded()) {
        cards.push_back(ph::caption(loading_caption));
        return std::make_unique<Column>(ph::section_stack(std::move(cards)));
    }
    // Lets the helpers above use the pane's noted without access to the pane itself.
    const Noted noted = [this](std::string_view id, WidgetBox row) { return this->noted(id, std::move(row)); };
    // A missing PipeWire is said once, at the top, by the base (service_notice); the cards below show nothing the
    // page could not read, and the applications' cards say that none plays or records.
    cards.push_back(output_card(bindings, model, noted));
    cards.push_back(input_card(bindings, model, noted));
    if (auto capabilities = capabilities_card(bindings, model)) {
        cards.push_back(std::move(capabilities));
    }
    cards.push_back(streams_card(bindings, model, true, noted));
    cards.push_back(streams_card(bindings, model, false, noted));
    return std::make_unique<Column>(ph::section_stack(std::move(cards)));
}

bool AudioPane::show_values()
{
    // Updates texts and captions of the built view in place and returns whether anything changed;
    // before loading nothing is built, so nothing changes.
    const AudioModel& model = *model_;
    if (!model.loaded()) {
        return false;
    }
    bool changed = false;
    if (const auto& status = model.status_line()) {
        changed |= show_text(status_text_id, *status);
    }
    changed |= show_text(activity_text_id, activity_text(model.meter_running(), model.meter_level()));
    const auto caption = [&](std::string_view id, std::string_view text) {
        // control returns null when the button was not built, as when the meter is hidden, and
        // then nothing is done; an unchanged caption is left alone.
        if (auto* button = control<Button>(id); button != nullptr && button->caption() != text) {
            button->set_caption(std::string(text));
            changed = true;
        }
    };
    caption(mic_test_button_id, mic_caption(model.meter_running()));
    caption(advanced_button_id, diagnostics_caption(model.diagnostics_shown()));
    // Codec rows exist for exactly these sinks, matching capabilities_card and structure_key.
    for (const auto& sink : model.graph().sinks) {
        if (sink.codec) {
            changed |= show_text(codec_text_id(sink.id), codec_text(sink));
        }
    }
    return changed;
}

std::unique_ptr<vorn_ui::Widget> boxed_audio_pane(const operations::OperationRequestCell& requests,
                                                  const operations::OperationStatusCell& status,
                                                  const operations::ControlRefusalCell& refusals,
                                                  std::shared_ptr<system_ops::Dispatcher> dispatcher)
{
    // The dispatcher goes into the system backends; both cells are shared before the pane is
    // handed out, so no refusal from before that moment is acted on.
    auto pane =
        std::make_unique<AudioPane>(AudioBackends::system(std::move(dispatcher)), *prefs::shared_settings_file());
    pane->share_operation_cells(requests, status);
    pane->share_control_refusals(refusals);
    return pane;
}

}  // namespace settings::panes::audio
