// The application's requests: taken into the model's document, checked against the page's graph, answered.

#include "panes/audio/audio_model_common.hpp"

namespace settings::panes::audio {

// ---- Requests ------------------------------------------------------------------------------------------------------

void AudioModel::take_request(Document& doc)
{
    // Without a request source the page takes changes only from its own controls, and nothing here
    // is read.
    if (!requests_) {
        return;
    }
    // At most one request is taken per call; any other waits for a later sync.
    auto operation = operations::take_operation_request<AudioOperation>(*requests_);
    if (!operation) {
        return;
    }
    const std::string key = operations::operation_key(*operation);
    // Kept until end_change answers under this key, so that may_run can tie the page's own change
    // back to it and answer_unchanged_request can close it if no change came of it.
    active_ = ActiveRequest{.key = key, .operation = *operation};
    note_.reset();  // a change was taken: what was said of the one before no longer holds
    // A refused request never touches the document; the runner is answered with the reason as a
    // failure at once.
    if (auto refused = refusal(*operation)) {
        end_change(key, std::unexpected(std::move(*refused)));
        return;
    }
    // Otherwise the request becomes the same document edit its control would make.
    write_request(doc, *operation);
}

// What the page's own graph says against a request: the runner checked it against a graph read a moment earlier.
std::optional<std::string> AudioModel::refusal(const AudioOperation& operation) const
{
    // Only the list for the given direction is searched, so a playback stream's id sent as a
    // recording route is not found.
    const auto stream_of = [&](std::uint32_t id, bool playback) -> const sg::AudioStream* {
        const auto& list = playback ? graph_.playback_streams : graph_.recording_streams;
        const auto it = std::ranges::find(list, id, &sg::AudioStream::id);
        return it == list.end() ? nullptr : &*it;
    };
    // is_level decides the range; the messages name 0 to 1.
    const auto level = [](double value, const char* words) -> std::optional<std::string> {
        return is_level(value) ? std::nullopt : std::optional<std::string>(words);
    };
    // With PipeWire absent, every request, controls and triggers alike, is refused with the
    // absence's reason before its kind is looked at.
    if (absence_) {
        return std::string(sg::absence_reason(*absence_));
    }
    return std::visit(
        Overloaded{
            [&](const Op::SetOutputVolume& op) { return level(op.value, "output volume must be between 0 and 1"); },
            [&](const Op::SetInputVolume& op) { return level(op.value, "input volume must be between 0 and 1"); },
            [&](const Op::SetBalance& op) { return level(op.value, "output balance must be between 0 and 1"); },
            [&](const Op::SetDeviceProfile& op) -> std::optional<std::string> {
                // Both the device and the profile index are checked here, so write_request can
                // look them up without a check of its own.
                const auto* device = graph_.device_by_id(op.device_id);
                if (device == nullptr) {
                    return "audio hardware is no longer available";
                }
                // Offered means one of the device's profile choices carries this very index.
                const bool offered = std::ranges::any_of(profile_choices(*device), [&](const ProfileChoice& choice) {
                    return choice.index == op.profile_index;
                });
                return offered ? std::nullopt : std::optional<std::string>("audio profile is no longer available");
            },
            [&](const Op::RouteStream& op) -> std::optional<std::string> {
                // stream_of matches the request's direction as well as its id.
                if (stream_of(op.stream_id, op.playback) == nullptr) {
                    return "audio stream is no longer available";
                }
                // No device id means the default route, which is not checked; only a named device
                // must still be among the choices.
                if (op.device_id && choice_by_id(op.playback, *op.device_id) == nullptr) {
                    return "audio route is no longer available";
                }
                return std::nullopt;
            },
            [&](const Op::SetStreamVolume& op) -> std::optional<std::string> {
                // The range is checked before the stream, so an out-of-range value for a stream
                // that is gone is refused for its value.
                if (auto refused = level(op.value, "stream volume must be between 0 and 1")) {
                    return refused;
                }
                return graph_.stream_by_id(op.stream_id) == nullptr
                           ? std::optional<std::string>("audio stream is no longer available")
                           : std::nullopt;
            },
            [&](const Op::SetStreamMuted& op) -> std::optional<std::string> {
                return graph_.stream_by_id(op.stream_id) == nullptr
                           ? std::optional<std::string>("audio stream is no longer available")
                           : std::nullopt;
            },
            [&](const Op::SelectOutput& op) -> std::optional<std::string> {
                return choice_by_id(true, op.device_id) == nullptr
                           ? std::optional<std::string>("audio output device is no longer available")
                           : std::nullopt;
            },
            [&](const Op::SelectInput& op) -> std::optional<std::string> {
                return choice_by_id(false, op.device_id) == nullptr
                           ? std::optional<std::string>("audio input device is no longer available")
                           : std::nullopt;
            },
            [&](const Op::RoutePlayback& op) -> std::optional<std::string> {
                // RoutePlayback and RouteRecording always name a device, and the stream is looked
                // for only in their own direction.
                if (stream_of(op.stream_id, true) == nullptr) {
                    return "playback stream is no longer available";
                }
                return choice_by_id(true, op.device_id) == nullptr
                           ? std::optional<std::string>("audio output device is no longer available")
                           : std::nullopt;
            },
            [&](const Op::RouteRecording& op) -> std::optional<std::string> {
                if (stream_of(op.stream_id, false) == nullptr) {
                    return "recording stream is no longer available";
                }
                return choice_by_id(false, op.device_id) == nullptr
                           ? std::optional<std::string>("audio input device is no longer available")
                           : std::nullopt;
            },
            [](const auto&) -> std::optional<std::string> { return std::nullopt; },
        },
        operation.value);
}

// The request becomes the control change it stands for.
void AudioModel::write_request(Document& doc, const AudioOperation& operation)
{
    // A route is written as the label the choice list shows, or default_route when no device is
    // named, since the stream's control holds labels rather than ids.
    const auto route = [&](std::uint32_t stream, bool playback, std::optional<std::uint32_t> device) {
        doc.put_str(stream_sink_id(stream), device ? label_of(playback, *device) : std::string(default_route));
    };
    std::visit(Overloaded{
                   [&](const Op::SetOutputVolume& op) { doc.put_f64(volume_key, op.value); },
                   [&](const Op::SetOutputMuted& op) { doc.put_bool(muted_key, op.muted); },
                   [&](const Op::SetInputVolume& op) { doc.put_f64(input_volume_key, op.value); },
                   [&](const Op::SetBalance& op) { doc.put_f64(balance_key, op.value); },
                   [&](const Op::SetMono& op) { doc.put_bool(mono_key, op.enabled); },
                   [&](const Op::SetDeviceProfile& op) {
                       // Reached only after refusal found the device and offered the profile
                       // index, so the device lookup finds it and one choice matches; its label is
                       // written, as the profile control holds labels.
                       for (const auto& choice : profile_choices(*graph_.device_by_id(op.device_id))) {
                           if (choice.index == op.profile_index) {
                               doc.put_str(device_profile_id(op.device_id), choice.label);
                               break;
                           }
                       }
                   },
                   [&](const Op::RouteStream& op) { route(op.stream_id, op.playback, op.device_id); },
                   [&](const Op::SetStreamVolume& op) { doc.put_f64(stream_volume_id(op.stream_id), op.value); },
                   [&](const Op::SetStreamMuted& op) { doc.put_bool(stream_muted_id(op.stream_id), op.muted); },
                   // A trigger, whether the row is open or not: the handler flips it.
                   [&](const Op::ToggleDiagnostics&) { doc.put_bool(advanced_key, true); },
                   [&](const Op::TestChannel& op) { doc.put_bool(op.left ? test_left_key : test_right_key, true); },
                   [&](const Op::ToggleMicrophoneMeter&) { doc.put_bool(mic_test_key, true); },
                   [&](const Op::SelectOutput& op) { doc.put_str(output_device_key, label_of(true, op.device_id)); },
                   [&](const Op::SelectInput& op) { doc.put_str(input_device_key, label_of(false, op.device_id)); },
                   [&](const Op::RoutePlayback& op) { route(op.stream_id, true, op.device_id); },
                   [&](const Op::RouteRecording& op) { route(op.stream_id, false, op.device_id); },
               },
               operation.value);
}

// Without a status cell the handlers always run; with one, only while some audio operation is
// running, whichever it is.
bool AudioModel::handlers_may_run() const { return !status_ || status_->get().is_running_kind(AudioOperation::kind); }

// Whether a change may run now, and under which operation key it is answered: always without the status cell;
// with it, only while that very operation runs. A route request the runner took as RoutePlayback or RouteRecording
// is the same change as the RouteStream the page builds for it.
std::optional<std::string> AudioModel::may_run(const AudioOperation& operation)
{
    // Example: the runner runs RoutePlayback for stream 42 to device 7; the page builds
    // RouteStream{42, playback, 7}, whose key differs, so is_running fails, same_route compares
    // the fields, and the change is answered under the RoutePlayback key.
    std::string key = operations::operation_key(operation);
    if (!status_) {
        return key;
    }
    const auto running = status_->get();
    if (!running.is_running(key)) {
        const auto same_route = [&] {
            const auto* route = std::get_if<Op::RouteStream>(&operation.value);
            // A route to the default, with no device id, never matches, since RoutePlayback and
            // RouteRecording always name a device.
            if (route == nullptr || !route->device_id || !active_) {
                return false;
            }
            if (const auto* playback = std::get_if<Op::RoutePlayback>(&active_->operation.value)) {
                return route->playback && playback->stream_id == route->stream_id &&
                       playback->device_id == *route->device_id;
            }
            if (const auto* recording = std::get_if<Op::RouteRecording>(&active_->operation.value)) {
                return !route->playback && recording->stream_id == route->stream_id &&
                       recording->device_id == *route->device_id;
            }
            return false;
        };
        // Neither this change's own key nor a matching route is running, so the change must not
        // run now.
        if (!active_ || !running.is_running(active_->key) || !same_route()) {
            return std::nullopt;
        }
        key = active_->key;
    }
    // Marks the active request as reached by a handler, which keeps answer_unchanged_request from
    // answering it as unchanged.
    if (active_ && active_->key == key) {
        active_->handled = true;
    }
    return key;
}

void AudioModel::end_change(const std::string& key, const operations::OperationOutcome& outcome)
{
    // An answer under another key leaves the active request in place, though it is still sent to
    // the status cell below.
    if (active_ && active_->key == key) {
        active_.reset();
    }
    if (status_) {
        (void)operations::answer_operation(*status_, key, outcome);
    }
}

// A request that asked for what is already in effect is answered as done, so that the runner is free again.
void AudioModel::answer_unchanged_request()
{
    // Not handled and nothing in flight means the document edit led to no change job, such as a
    // value equal to the applied one; the request is answered as done, with a sentence giving the
    // state already in effect.
    if (active_ && !active_->handled && in_flight_.empty()) {
        const std::string key = active_->key;
        end_change(key, unchanged_sentence(active_->operation));
    }
}

std::string AudioModel::unchanged_sentence(const AudioOperation& operation) const
{
    // A stream with no stored volume is reported as percent(1.0), the full level.
    const auto stream_volume = [&](std::uint32_t id) {
        const auto it = stream_volumes_.find(id);
        return percent(it == stream_volumes_.end() ? 1.0 : it->second);
    };
    // A stream with no stored route reports the word unchanged instead of a device label.
    const auto route = [&](std::uint32_t id) {
        const auto it = stream_routes_.find(id);
        return fmt::format("Audio stream route is already {}.", it == stream_routes_.end() ? "unchanged" : it->second);
    };
    return std::visit(
        Overloaded{
            [&](const Op::SetOutputVolume&) {
                // The sentences read the applied state, not the request's value, since the request
                // asked for what was already there.
                return fmt::format("Output volume is already {}%.", percent(applied_volume_));
            },
            [&](const Op::SetOutputMuted&) {
                return std::string(muted_ ? "Output is already muted." : "Output is already unmuted.");
            },
            [&](const Op::SetInputVolume&) {
                return fmt::format("Input level is already {}%.", percent(applied_input_));
            },
            [&](const Op::SetBalance&) { return fmt::format("Output balance is already {}%.", percent(balance_)); },
            [&](const Op::SetMono&) {
                return std::string(mono_ ? "Mono output is already on." : "Mono output is already off.");
            },
            [&](const Op::SetDeviceProfile& op) {
                // Without a stored profile for the device the sentence says "in use".
                const auto it = device_profiles_.find(op.device_id);
                return fmt::format("Audio device profile is already {}.",
                                   it == device_profiles_.end() ? "in use" : it->second);
            },
            [&](const Op::RouteStream& op) { return route(op.stream_id); },
            [&](const Op::RoutePlayback& op) { return route(op.stream_id); },
            [&](const Op::RouteRecording& op) { return route(op.stream_id); },
            [&](const Op::SetStreamVolume& op) {
                return fmt::format("Audio stream volume is already {}%.", stream_volume(op.stream_id));
            },
            [&](const Op::SetStreamMuted& op) {
                // A stream with no stored mute counts as unmuted.
                const auto it = stream_mutes_.find(op.stream_id);
                return std::string(it != stream_mutes_.end() && it->second ? "Audio stream is already muted."
                                                                           : "Audio stream is already unmuted.");
            },
            [&](const Op::SelectOutput& op) {
                // label_of gives the same label the output list shows for this id.
                return fmt::format("{} is already the output device.", label_of(true, op.device_id));
            },
            [&](const Op::SelectInput& op) {
                return fmt::format("{} is already the input device.", label_of(false, op.device_id));
            },
            [](const auto&) { return std::string("Nothing needed to change."); },
        },
        operation.value);
}

std::string not_changed_text(std::string_view check_sentence)
{
    // For example, the check sentence "the stream is gone" gives "Not changed: the stream is
    // gone.".
    return fmt::format("Not changed: {}.", check_sentence);
}

void AudioModel::not_taken(std::string_view doc_key, std::optional<std::string_view> check_sentence)
{
    // Edits go to the model's own document, putting the control back to the value last applied so
    // it no longer shows the one that was not taken.
    Document& doc = own_doc_;
    const std::string key(doc_key);
    // Fixed keys are compared one by one; stream keys carry the stream's id, so they are matched
    // in put_back_stream.
    if (key == volume_key) {
        doc.put_f64(key, applied_volume_);
    } else if (key == input_volume_key) {
        doc.put_f64(key, applied_input_);
    } else if (key == balance_key) {
        doc.put_f64(key, balance_);
    } else if (key == muted_key) {
        doc.put_bool(key, muted_);
    } else if (key == mono_key) {
        doc.put_bool(key, mono_);
    } else if (!put_back_stream(key)) {
        return;
    }
    // note_ keeps the key and sentence until take_request resets it on the next request; without a
    // check sentence the fixed not_taken_text is used.
    note_ = page_workers::NotSaved{
        .key = key, .sentence = check_sentence ? not_changed_text(*check_sentence) : std::string(not_taken_text)};
}

bool AudioModel::put_back_stream(const std::string& key)
{
    Document& doc = own_doc_;
    // Only streams with a stored route are searched, so a stream's volume or mute key is put back
    // only if its route was stored too; the first key that matches decides.
    for (const auto& [id, route] : stream_routes_) {
        if (key == stream_sink_id(id)) {
            doc.put_str(key, route);
            return true;
        }
        if (key == stream_volume_id(id)) {
            doc.put_f64(key, stream_volumes_[id]);
            return true;
        }
        if (key == stream_muted_id(id)) {
            doc.put_bool(key, stream_mutes_[id]);
            return true;
        }
    }
    // None of the stored streams' keys matched, so the caller leaves the note unset.
    return false;
}

}  // namespace settings::panes::audio
