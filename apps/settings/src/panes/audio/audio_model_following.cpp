// Following the graph: the levels and labels it tells, and the devices the user chose made the default again.

#include "panes/audio/audio_model_common.hpp"

namespace settings::panes::audio {

namespace {

// The node the settings file names: by node name, or (as older files stored) by a display name only one node has.
const sg::AudioNode* preferred_node(const std::vector<sg::AudioNode>& nodes, const std::optional<std::string>& pref)
{
    if (!pref || pref->empty()) {
        return nullptr;
    }
    if (const auto it = std::ranges::find(nodes, *pref, &sg::AudioNode::node_name); it != nodes.end()) {
        return &*it;
    }
    const auto named = [&](const sg::AudioNode& node) { return node.display_name == *pref; };
    if (std::ranges::count_if(nodes, named) == 1) {
        return &*std::ranges::find_if(nodes, named);
    }
    return nullptr;
}

// Whether the control at `key` shows `applied` (within the tolerance): no change of the user's waits there.
bool shows_level(const Document& doc, std::string_view key, double applied)
{
    const auto level = page_doc::doc_f64(doc, key);
    return !level || !std::isfinite(*level) || std::abs(*level - applied) <= level_tolerance;
}

}  // namespace

// The levels and mutes as the graph tells them: a change made elsewhere (wpctl, another mixer) shows, and so does
// the level of a device that has become the default. A control whose change is on its way keeps its value, and so
// does one the user has moved since.
void AudioModel::follow_levels(Document& doc)
{
    const auto level = [&](std::string_view key, const std::optional<float>& told, double& applied) {
        if (!told || in_flight_.contains(std::string(key))) {
            return;
        }
        const double value = std::clamp(static_cast<double>(*told), 0.0, 1.0);
        if (std::abs(value - applied) <= level_tolerance) {
            return;
        }
        if (shows_level(doc, key, applied)) {
            doc.put_f64(key, value);
        }
        applied = value;
    };
    const auto toggle = [&](std::string_view key, bool told, bool& applied) {
        if (told == applied || in_flight_.contains(std::string(key))) {
            return;
        }
        if (page_doc::doc_bool(doc, key).value_or(applied) == applied) {
            doc.put_bool(key, told);
        }
        applied = told;
    };
    if (const auto* sink = graph_.default_sink(); sink != nullptr && sink->volume && !volume_known_) {
        // Not known until now: nothing of the user's can be waiting on a control that showed none.
        volume_known_ = true;
        applied_volume_ = std::clamp(static_cast<double>(*sink->volume), 0.0, 1.0);
        muted_ = sink->muted;
        doc.put_f64(volume_key, applied_volume_);
        doc.put_bool(muted_key, muted_);
        structure_dirty_ = true;
    }
    if (const auto* source = graph_.default_source(); source != nullptr && source->volume && !input_known_) {
        input_known_ = true;
        applied_input_ = std::clamp(static_cast<double>(*source->volume), 0.0, 1.0);
        doc.put_f64(input_volume_key, applied_input_);
        structure_dirty_ = true;
    }
    if (const auto* sink = graph_.default_sink(); sink != nullptr && sink->volume) {
        level(volume_key, sink->volume, applied_volume_);
        toggle(muted_key, sink->muted, muted_);
        if (capabilities_.balance) {
            level(balance_key, sink->balance(), balance_);
        }
    }
    if (const auto* source = graph_.default_source(); source != nullptr && source->volume) {
        level(input_volume_key, source->volume, applied_input_);
    }
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams}) {
        for (const auto& stream : *list) {
            if (!seeded_streams_.contains(stream.id)) {
                continue;
            }
            level(stream_volume_id(stream.id), stream.volume, stream_volumes_[stream.id]);
            toggle(stream_muted_id(stream.id), stream.muted, stream_mutes_[stream.id]);
        }
    }
}

// After the page made another device the default: its levels, from the graph when it tells them, else read.
void AudioModel::follow_device_levels(Document& doc, bool output)
{
    const auto* node = output ? graph_.default_sink() : graph_.default_source();
    if (node != nullptr && node->volume) {
        follow_levels(doc);
        return;
    }
    run_job<sg::Result<system_ops::audio::VolumeState>>(
        "",
        [b = backends_, output] { return output ? b.output->get_volume_state() : b.source_volume->get_volume_state(); },
        [output](AudioModel& model, Document& doc, const sg::Result<system_ops::audio::VolumeState>& state) {
            if (!state) {
                VORN_INFO("audio_read", "{} level unknown: {}", output ? "output" : "input", state.error());
                return;
            }
            const std::string_view key = output ? volume_key : input_volume_key;
            double& applied = output ? model.applied_volume_ : model.applied_input_;
            if (model.in_flight_.contains(std::string(key))) {
                return;
            }
            bool& known = output ? model.volume_known_ : model.input_known_;
            if (!known || shows_level(doc, key, applied)) {
                doc.put_f64(key, state->volume);
            }
            applied = std::clamp(static_cast<double>(state->volume), 0.0, 1.0);
            known = true;
            if (output && !model.in_flight_.contains(std::string(muted_key))) {
                if (page_doc::doc_bool(doc, muted_key).value_or(model.muted_) == model.muted_) {
                    doc.put_bool(muted_key, state->muted);
                }
                model.muted_ = state->muted;
            }
            model.structure_dirty_ = true;
        });
}

// Labels can move when devices come or go ("Headset (2)" becomes "Headset"): the keys that show a device are
// written again where no change of the user's is pending.
void AudioModel::relabel(Document& doc)
{
    for (const bool output : {true, false}) {
        const std::string_view key = output ? output_device_key : input_device_key;
        std::string& applied = output ? applied_output_label_ : applied_input_label_;
        if (in_flight_.contains(std::string(key)) || page_doc::doc_text(doc, key).value_or("") != applied) {
            continue;
        }
        const auto* current = output ? choices_.default_output() : choices_.default_input();
        if (current != nullptr && current->name != applied) {
            applied = current->name;
            doc.put_str(key, applied);
        }
    }
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams}) {
        for (const auto& stream : *list) {
            const std::string key = stream_sink_id(stream.id);
            if (!seeded_streams_.contains(stream.id) || in_flight_.contains(key) ||
                page_doc::doc_text(doc, key) != stream_routes_[stream.id]) {
                continue;
            }
            if (std::string label = route_label(stream); label != stream_routes_[stream.id]) {
                doc.put_str(key, label);
                stream_routes_[stream.id] = std::move(label);
            }
        }
    }
}

// The devices the user chose are made the default again when they appear (a headset switched on, a dock plugged
// in) while the page is open; a device that was already there keeps whatever default the user has since chosen.
void AudioModel::restore_preferred(const sg::AudioGraph& previous)
{
    for (const bool output : {true, false}) {
        const auto& pref = output ? prefs_.output_device : prefs_.input_device;
        const auto* node = preferred_node(output ? graph_.sinks : graph_.sources, pref);
        if (node == nullptr || node->is_default ||
            preferred_node(output ? previous.sinks : previous.sources, pref) != nullptr) {
            continue;
        }
        const std::uint32_t id = node->id;
        run_job<sg::Status>(
            "",
            [control = backends_.graph_control, id, output] {
                return output ? control->set_default_sink(id) : control->set_default_source(id);
            },
            [id, output](AudioModel& model, Document& doc, const sg::Status& done) {
                model.after_change();
                if (!done) {
                    VORN_WARN(output ? "set_default_sink" : "set_default_source",
                              "could not make the preferred {} device the default again: {}",
                              output ? "output" : "input", done.error());
                    return;
                }
                std::string& applied = output ? model.applied_output_label_ : model.applied_input_label_;
                const std::string_view key = output ? output_device_key : input_device_key;
                const bool pending =
                    model.in_flight_.contains(std::string(key)) || page_doc::doc_text(doc, key).value_or("") != applied;
                model.set_default_in_graph(output, id);
                if (!pending) {
                    applied = model.label_of(output, id);
                    doc.put_str(key, applied);
                }
                model.structure_dirty_ = true;
            });
    }
}

}  // namespace settings::panes::audio
