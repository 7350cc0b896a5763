/*
 * Implements the Sound page's model: it turns the audio graph into output and input choices,
 * builds the system backends, and runs the per-frame sync that loads the machine's state, takes
 * worker answers and followed graph changes, polls the speaker test and microphone meter, and
 * schedules polled refreshes. Once loaded, it seeds the document once with the read levels and
 * devices, then seeds each new stream and device a single time before taking requests and running
 * handlers. Lookups translate between the labels shown in the document and graph node ids through
 * choices_ and graph_.
 */
#include "panes/audio/audio_model.hpp"

#include "panes/audio/audio_model_common.hpp"

namespace settings::panes::audio {

// Each stream or device gets its own document keys; stream 42 uses "audio.stream.42.sink",
// "audio.stream.42.volume" and "audio.stream.42.muted".
std::string stream_sink_id(std::uint32_t stream_id) { return fmt::format("audio.stream.{}.sink", stream_id); }

std::string stream_volume_id(std::uint32_t stream_id) { return fmt::format("audio.stream.{}.volume", stream_id); }

std::string stream_muted_id(std::uint32_t stream_id) { return fmt::format("audio.stream.{}.muted", stream_id); }

std::string device_profile_id(std::uint32_t device_id) { return fmt::format("audio.device.{}.profile", device_id); }

AudioBackends AudioBackends::system(std::shared_ptr<system_ops::Dispatcher> dispatcher)
{
    return {.output = system_ops::audio::current(),
            .dispatcher = page_helpers::default_dispatcher(std::move(dispatcher)),
            .source_volume = std::make_shared<sg::WpctlSourceVolume>(),
            .default_device = std::make_shared<sg::WpctlDefaultDevice>(),
            .graph_control = sg::current_graph_control(),
            .enumerator = sg::current_enumerator(),
            .runtime = std::make_shared<sg::RealAudioRuntime>()};
}

// Outputs come from the graph's sinks and inputs from its sources; labels are computed per list
// and indexed in step with the nodes, so the i-th label names the i-th node.
sg::DeviceChoices choices_from_graph(const sg::AudioGraph& graph)
{
    sg::DeviceChoices choices;
    // Runs twice, first for outputs (true), then for inputs (false), filling the matching list in
    // choices.
    for (const bool output : {true, false}) {
        const auto& nodes = output ? graph.sinks : graph.sources;
        auto& list = output ? choices.outputs : choices.inputs;
        auto labels = actions::catalogue::audio_device_labels(nodes);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            list.push_back({.name = std::move(labels[i]),
                            .id = nodes[i].id,
                            .is_default = nodes[i].is_default,
                            .node_name = nodes[i].node_name});
        }
    }
    return choices;
}

// ---- Construction and sync -----------------------------------------------------------------------------------------

AudioModel::AudioModel(AudioBackends backends, page_workers::Executor worker, prefs::AudioPrefs prefs)
    : backends_(std::move(backends)),
      worker_(std::move(worker)),
      inbox_(std::make_shared<page_workers::Inbox<Answer>>(vorn_ui::WakeHandle::create())),
      prefs_(std::move(prefs)),
      updates_(backends_.enumerator->follows_changes() ? GraphUpdates::Followed : GraphUpdates::Polled),
      followed_(std::make_shared<Followed>()),
      balance_(std::isfinite(prefs_.balance) ? std::clamp(static_cast<double>(prefs_.balance), 0.0, 1.0) : 0.5),
      mono_(prefs_.mono_output)
{}

// Closing the inbox first means answers from jobs still running are dropped; an operation still
// waiting is then answered with a failure sentence so its caller is not left waiting.
AudioModel::~AudioModel()
{
    inbox_->close();  // the jobs still on their way answer nobody
    if (active_ && status_) {
        (void)operations::answer_operation(*status_, active_->key,
                                           std::unexpected("The Sound page closed before the change was confirmed."));
    }
}

void AudioModel::share_operation_requests(operations::OperationRequestCell requests)
{
    requests_ = std::move(requests);
}

void AudioModel::share_operation_status(operations::OperationStatusCell status) { status_ = std::move(status); }

// No refresh is scheduled when the graph follows changes by itself, before the first load, or
// while an enumeration is running; otherwise the next one is due one refresh_interval after the
// last.
std::optional<AudioModel::Clock::time_point> AudioModel::next_refresh() const
{
    if (updates_ != GraphUpdates::Polled || !loaded_ || enumeration_in_flight_) {
        return std::nullopt;
    }
    return last_enumeration_ + refresh_interval;
}

// Returns the flag and clears it, so each structural change is reported once.
bool AudioModel::take_structure_dirty() { return std::exchange(structure_dirty_, false); }

void AudioModel::sync(Document& toolkit_doc, Clock::time_point now)
{
    now_ = now;
    // With a shared request cell, the model works on its own document rather than the toolkit's.
    Document& doc = requests_ ? own_doc_ : toolkit_doc;
    if (!load_posted_) {
        post_load();
    }
    take_answers(doc);
    take_followed(doc);
    poll_test_and_meter();
    post_refresh();
    // Everything below needs the loaded graph and choices, so nothing is seeded and no request is
    // taken before the load answers.
    if (!loaded_) {
        return;  // a request waits in its cell until the page knows the machine
    }
    if (seed_document_) {
        seed(doc);
    }
    seed_streams_and_devices(doc);
    take_request(doc);
    if (handlers_may_run()) {
        run_handlers(doc);
    }
    // Taken again so that answers from workers that ran at once during this sync are seen in the
    // same frame.
    take_answers(doc);  // what a worker answered at once
    answer_unchanged_request();
}

void AudioModel::poll_test_and_meter()
{
    if (speaker_test_ && !speaker_test_->running()) {
        speaker_test_.reset();
        status_line_ = "Speaker test finished.";
        structure_dirty_ = true;
    }
    if (meter_) {
        const float level = meter_->level();
        // Small meter changes are ignored: a move from 0.30 to 0.31 redraws nothing, while one to
        // 0.33 does.
        if (std::abs(level - meter_level_) >= 0.02F) {
            meter_level_ = level;
            structure_dirty_ = true;
        }
        if (!meter_->running()) {
            meter_.reset();
            status_line_ = "Microphone test finished; no audio was saved.";
            structure_dirty_ = true;
        }
    }
}

void AudioModel::seed(Document& doc)
{
    // Only what was read: a level not known leaves its key unset.
    if (volume_known_) {
        doc.put_f64(volume_key, applied_volume_);
        doc.put_bool(muted_key, muted_);
    }
    // Balance and mono come from prefs, which are always known; the constructor has already turned
    // a non-finite balance into 0.5 and clamped others into 0 to 1.
    doc.put_f64(balance_key, balance_);
    doc.put_bool(mono_key, mono_);
    // The advanced view and the test switches always start off.
    for (const auto key : {advanced_key, test_left_key, test_right_key, mic_test_key}) {
        doc.put_bool(key, false);
    }
    if (input_known_) {
        doc.put_f64(input_volume_key, applied_input_);
    }
    // The label written is remembered as the applied one, to compare against later edits of the
    // device key.
    if (const auto* output = choices_.default_output()) {
        applied_output_label_ = output->name;
        doc.put_str(output_device_key, applied_output_label_);
    }
    if (const auto* input = choices_.default_input()) {
        applied_input_label_ = input->name;
        doc.put_str(input_device_key, applied_input_label_);
    }
    seed_document_ = false;
}

void AudioModel::seed_streams_and_devices(Document& doc)
{
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams}) {
        for (const auto& stream : *list) {
            // A stream is seeded only on the first sync that sees it, so later syncs do not
            // overwrite the user's edits; an unknown volume starts at 1.0.
            if (!seeded_streams_.insert(stream.id).second) {
                continue;
            }
            stream_routes_[stream.id] = route_label(stream);
            stream_volumes_[stream.id] = stream.volume.value_or(1.0F);
            stream_mutes_[stream.id] = stream.muted;
            doc.put_str(stream_sink_id(stream.id), stream_routes_[stream.id]);
            doc.put_f64(stream_volume_id(stream.id), stream_volumes_[stream.id]);
            doc.put_bool(stream_muted_id(stream.id), stream.muted);
        }
    }
    for (const auto& device : graph_.devices) {
        // The insert runs before the profile check, so a device is looked at only on the first
        // sync that sees it.
        if (!seeded_devices_.insert(device.id).second || !device.active_profile) {
            continue;
        }
        const auto labels = actions::catalogue::audio_profile_labels(device.profiles);
        for (std::size_t i = 0; i < device.profiles.size(); ++i) {
            // The active profile is matched by the profile's index field, not by its position in
            // the list.
            if (device.profiles[i].index == *device.active_profile) {
                device_profiles_[device.id] = labels[i];
                doc.put_str(device_profile_id(device.id), labels[i]);
                break;
            }
        }
    }
}

// ---- Lookups -------------------------------------------------------------------------------------------------------

const sg::DeviceChoice* AudioModel::choice_by_label(bool output, std::string_view label) const
{
    const auto& list = output ? choices_.outputs : choices_.inputs;
    const auto it = std::ranges::find(list, label, &sg::DeviceChoice::name);
    // The first choice with that exact label is returned; null when no choice has it.
    return it == list.end() ? nullptr : &*it;
}

const sg::DeviceChoice* AudioModel::choice_by_id(bool output, std::uint32_t id) const
{
    const auto& list = output ? choices_.outputs : choices_.inputs;
    const auto it = std::ranges::find(list, id, &sg::DeviceChoice::id);
    return it == list.end() ? nullptr : &*it;
}

const sg::AudioNode* AudioModel::node_by_label(bool output, std::string_view label) const
{
    const auto* choice = choice_by_label(output, label);
    if (choice == nullptr) {
        return nullptr;
    }
    // Null when the label names no choice or the choice's id is not in the current graph.
    return output ? graph_.sink_by_id(choice->id) : graph_.source_by_id(choice->id);
}

std::string AudioModel::label_of(bool output, std::uint32_t id) const
{
    const auto* choice = choice_by_id(output, id);
    return choice != nullptr ? choice->name : std::string();
}

std::string AudioModel::route_label(const sg::AudioStream& stream) const
{
    if (stream.target) {
        const auto* node = stream.playback ? graph_.sink_by_id(*stream.target) : graph_.source_by_id(*stream.target);
        // A stream with no target, a target on the default node, or a node without a label is
        // shown with the default route.
        if (node != nullptr && !node->is_default) {
            if (auto label = label_of(stream.playback, node->id); !label.empty()) {
                return label;
            }
        }
    }
    return std::string(default_route);
}

std::vector<std::string> AudioModel::route_choices(bool playback) const
{
    // The default route is always the first entry, followed by the device labels in choice order.
    std::vector<std::string> labels{std::string(default_route)};
    for (const auto& choice : playback ? choices_.outputs : choices_.inputs) {
        labels.push_back(choice.name);
    }
    return labels;
}

std::vector<ProfileChoice> AudioModel::profile_choices(const sg::AudioDevice& device) const
{
    // Labels are computed over all profiles, matching the seeding, and only available profiles are
    // offered.
    const auto labels = actions::catalogue::audio_profile_labels(device.profiles);
    std::vector<ProfileChoice> offered;
    for (std::size_t i = 0; i < device.profiles.size(); ++i) {
        if (device.profiles[i].available) {
            offered.push_back({.label = labels[i], .index = device.profiles[i].index});
        }
    }
    return offered;
}

}  // namespace settings::panes::audio
