// The handlers of the default devices, the streams' routes, volumes and mutes, and the sound cards' profiles.

#include "panes/audio/audio_model_common.hpp"

namespace settings::panes::audio {

// On each sync this compares the output and input labels in the document with the labels last
// applied. A difference becomes a SelectOutput or SelectInput operation that sets the machine's
// default on the worker. The model's labels and graph change only when the worker's answer reports
// success.
void AudioModel::handle_default_devices(Document& doc)
{
    // The output is handled first, then the input. Both take the same steps, each with its own
    // document key, applied label and backend call.
    for (const bool output : {true, false}) {
        const std::string_view doc_key = output ? output_device_key : input_device_key;
        const std::string& applied = output ? applied_output_label_ : applied_input_label_;
        const auto label = page_doc::doc_text(doc, doc_key);
        // There is nothing to do when the key is absent, when it already holds the applied label,
        // or when its change is still on the worker. The last check keeps a second switch from
        // starting before the first one's answer clears the key.
        if (!label || *label == applied || in_flight_.contains(std::string(doc_key))) {
            continue;
        }
        // choice_by_label looks the label up among the current choices. A label none of them has
        // is neither sent nor reset.
        const auto* choice = choice_by_label(output, *label);
        if (choice == nullptr) {
            continue;  // a name no device has
        }
        const std::uint32_t id = choice->id;
        // The operation names the chosen device by its id, not by its label.
        auto key = may_run(output ? Op(Op::SelectOutput{id}) : Op(Op::SelectInput{id}));
        // When may_run gives no key, nothing is run and the control snaps back at once to the
        // label in force.
        if (!key) {
            doc.put_str(doc_key, applied);
            continue;
        }
        // The preferences keep the node name. A choice without one falls back to its label:
        // node_name "" with label "Speakers" saves "Speakers".
        const std::string remembered = choice->node_name.empty() ? *label : choice->node_name;
        perform(
            std::move(*key),
            {.doc_key = std::string(doc_key),
             .call = [d = backends_.default_device, id] { return d->set_default(id); },
             .done_text = output ? "Audio output device changed." : "Audio input device changed.",
             .status_prefix = output ? "Output device could not be changed: " : "Input device could not be changed: ",
             .failure_prefix = output ? "Output device could not be changed: " : "Input device could not be changed: ",
             .log_op = output ? "set_default_sink" : "set_default_source",
             .log_message = "audio pane device switch failed",
             .applied =
                 [output, id, label = *label, remembered](AudioModel& model, Document& doc) {
                     (output ? model.applied_output_label_ : model.applied_input_label_) = label;
                     // Marking the default in graph_ and choices_ right away lets the rebuilt view
                     // show it before the graph is read again.
                     model.set_default_in_graph(output, id);
                     model.structure_dirty_ = true;
                     // The level shown is the new device's.
                     model.follow_device_levels(doc, output);
                     // The settings file remembers the device by its system name, which no other device shares.
                     model.save_prefs({}, [output, remembered](prefs::AudioPrefs& p) {
                         (output ? p.output_device : p.input_device) = remembered;
                     });
                 },
             .restore =
                 [output, label = *label](AudioModel& model, Document& doc) {
                     // The control is reverted only if the document still holds the attempted
                     // label, so a newer choice made while the switch was running is kept.
                     restore_text(doc, output ? output_device_key : input_device_key, label,
                                  output ? model.applied_output_label_ : model.applied_input_label_);
                 }});
    }
}

// Walks every playback stream, then every recording stream, checking route, volume and mute
// separately. Each change becomes its own operation with its own in-flight key, so one stream can
// have all three on the worker at once.
void AudioModel::handle_streams(Document& doc)
{
    for (const auto* list : {&graph_.playback_streams, &graph_.recording_streams}) {
        for (const auto& stream : *list) {
            const std::uint32_t id = stream.id;
            const bool playback = stream.playback;

            const std::string route_key = stream_sink_id(id);
            const auto route = page_doc::doc_text(doc, route_key);
            // stream_routes_ holds the route label in force. Its operator[] adds an empty entry
            // for an id it does not hold yet, and the document's route is compared against that.
            if (route && *route != stream_routes_[id] && !in_flight_.contains(route_key)) {
                // "Default" gives no node and so no device. The worker then calls unroute_stream
                // instead of route_stream.
                const auto* node = *route == default_route ? nullptr : node_by_label(playback, *route);
                const std::optional<std::uint32_t> device = node ? std::optional(node->id) : std::nullopt;
                if (auto key = may_run(Op(Op::RouteStream{id, playback, device}))) {
                    // The worker is handed the node's routing_number rather than its id. With no
                    // device this is 0 and is not used.
                    const std::uint32_t routing = node ? node->routing_number : 0;
                    perform(
                        std::move(*key),
                        {.doc_key = route_key,
                         .call = [g = backends_.graph_control, id, device,
                                  routing] { return device ? g->route_stream(id, routing) : g->unroute_stream(id); },
                         .done_text = "Audio stream route changed.",
                         .status_prefix = "Audio stream route could not be changed: ",
                         .failure_prefix = "Audio stream route could not be changed: ",
                         .log_op = "route_stream",
                         .log_message = "audio pane stream route failed",
                         .applied = [id, text = *route](AudioModel& model,
                                                        Document&) { model.stream_routes_[id] = text; },
                         .restore =
                             [id, route_key, text = *route](AudioModel& model, Document& doc) {
                                 // As with the default devices, only a document still showing the
                                 // attempted route is put back to the route in force.
                                 restore_text(doc, route_key, text, model.stream_routes_[id]);
                             }});
                } else {
                    // may_run refused the change, so the route control returns to the route in
                    // force.
                    doc.put_str(route_key, stream_routes_[id]);
                }
            }

            const std::string volume_id = stream_volume_id(id);
            // changed_level ignores moves within level_tolerance. With 0.40 applied, 0.4005 is no
            // change while 0.41 is. A missing or non-finite value counts as no change either.
            if (const auto level = changed_level(doc, volume_id, stream_volumes_[id]);
                level && !in_flight_.contains(volume_id)) {
                const double v = *level;
                if (auto key = may_run(Op(Op::SetStreamVolume{id, v}))) {
                    // The operation carries v as the f64 the document held. Only the worker's call
                    // clamps it to 0..1 and narrows it to float.
                    perform(
                        std::move(*key),
                        {.doc_key = volume_id,
                         .call = [g = backends_.graph_control, id,
                                  v] { return g->set_node_volume(id, static_cast<float>(std::clamp(v, 0.0, 1.0))); },
                         .done_text = "Audio stream volume changed.",
                         .status_prefix = "Audio stream volume could not be changed: ",
                         .failure_prefix = "Audio stream volume could not be changed: ",
                         .log_op = "stream_volume",
                         .log_message = "audio pane stream volume failed",
                         .applied = [id, v](AudioModel& model, Document&) { model.stream_volumes_[id] = v; },
                         .restore = [id, volume_id, v](
                                        AudioModel& model,
                                        Document& doc) { restore_f64(doc, volume_id, v, model.stream_volumes_[id]); }});
                } else {
                    // may_run refused the change, so the slider goes back to the stream's volume
                    // in force.
                    doc.put_f64(volume_id, stream_volumes_[id]);
                }
            }

            const std::string muted_id = stream_muted_id(id);
            const auto muted = page_doc::doc_bool(doc, muted_id);
            // Mute takes the same steps: compare with stream_mutes_, skip while in flight, then
            // either run the change or snap back.
            if (muted && *muted != stream_mutes_[id] && !in_flight_.contains(muted_id)) {
                const bool m = *muted;
                if (auto key = may_run(Op(Op::SetStreamMuted{id, m}))) {
                    perform(std::move(*key),
                            {.doc_key = muted_id,
                             .call = [g = backends_.graph_control, id, m] { return g->set_node_mute(id, m); },
                             .done_text = "Audio stream mute changed.",
                             .status_prefix = "Audio stream mute could not be changed: ",
                             .failure_prefix = "Audio stream mute could not be changed: ",
                             .log_op = "stream_mute",
                             .log_message = "audio pane stream mute failed",
                             .applied = [id, m](AudioModel& model, Document&) { model.stream_mutes_[id] = m; },
                             .restore =
                                 [id, muted_id, m](AudioModel& model, Document& doc) {
                                     restore_bool(doc, muted_id, m, model.stream_mutes_[id]);
                                 }});
                } else {
                    doc.put_bool(muted_id, stream_mutes_[id]);
                }
            }
        }
    }
}

// For each sound card in the graph, a profile label in the document that differs from the one in
// force is looked up among the card's offered profiles. The match is then set by its index.
void AudioModel::handle_profiles(Document& doc)
{
    for (const auto& device : graph_.devices) {
        const std::uint32_t id = device.id;
        const std::string doc_key = device_profile_id(id);
        const auto label = page_doc::doc_text(doc, doc_key);
        if (!label || *label == device_profiles_[id] || in_flight_.contains(doc_key)) {
            continue;
        }
        const auto offered = profile_choices(device);
        // Profiles are matched by label among profile_choices. The operation and the worker's call
        // both use the matched profile's index.
        const auto choice = std::ranges::find(offered, *label, &ProfileChoice::label);
        if (choice == offered.end()) {
            continue;  // a name no available profile has
        }
        const std::uint32_t index = choice->index;
        // may_run refused the change, so the profile control returns to the label in force.
        auto key = may_run(Op(Op::SetDeviceProfile{id, index}));
        if (!key) {
            doc.put_str(doc_key, device_profiles_[id]);
            continue;
        }
        // The two prefixes differ: the status line reads "Device profile could not be changed: ",
        // while the outcome reads "Audio device profile could not be changed: ".
        perform(std::move(*key),
                {.doc_key = doc_key,
                 .call = [g = backends_.graph_control, id, index] { return g->set_device_profile(id, index); },
                 .done_text = "Audio device profile changed.",
                 .status_prefix = "Device profile could not be changed: ",
                 .failure_prefix = "Audio device profile could not be changed: ",
                 .log_op = "set_device_profile",
                 .log_message = "audio profile change failed",
                 .applied =
                     [id, index, text = *label](AudioModel& model, Document&) {
                         // Records the label in force and updates active_profile on the matching
                         // card in graph_. The model's graph then shows the new profile before it
                         // is read again.
                         model.device_profiles_[id] = text;
                         for (auto& card : model.graph_.devices) {
                             if (card.id == id) {
                                 card.active_profile = index;
                             }
                         }
                     },
                 .restore = [id, doc_key, text = *label](
                                AudioModel& model,
                                Document& doc) { restore_text(doc, doc_key, text, model.device_profiles_[id]); }});
    }
}

// On the chosen side, marks as default only the nodes and choices whose id matches and clears the
// rest. With sinks 3 and 5 and id 5, sink 3 is cleared and sink 5 is set. An id the graph lacks
// clears them all.
void AudioModel::set_default_in_graph(bool output, std::uint32_t id)
{
    for (auto& node : output ? graph_.sinks : graph_.sources) {
        node.is_default = node.id == id;
    }
    for (auto& choice : output ? choices_.outputs : choices_.inputs) {
        choice.is_default = choice.id == id;
    }
}

}  // namespace settings::panes::audio
