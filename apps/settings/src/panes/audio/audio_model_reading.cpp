// Reading the machine: the first reading when the page opens, the changes the page makes on its worker, and
// the graph as it is read again or as the follower tells it.

#include "panes/audio/audio_model_common.hpp"

namespace settings::panes::audio {

// ---- Jobs ----------------------------------------------------------------------------------------------------------

// The first reading of the machine when the page opens.
struct AudioModel::Reading {
    std::optional<system_ops::audio::VolumeState> output;  // none: not read
    std::optional<double> input;
    sg::AudioGraph graph;
    // PipeWire missing, as the failures of the tools said.
    std::optional<sg::PipeWireAbsence> absence;
    sg::DeviceChoices listed;  // from wpctl status, read only when the graph has no device
    bool graph_unread = false;  // pw-dump failed: the graph is unknown, not empty
    sg::AudioCapabilities capabilities;
    // The failure of the tool that did not answer in its time limit, where the reading stopped: what was not read
    // by then stays unknown.
    std::optional<std::string> stopped;
    // Following the graph, started before it was read; or why it could not start.
    std::shared_ptr<sg::GraphFollower> follower;
    std::optional<std::string> follow_error;
};

void AudioModel::perform(std::string key, Change change)
{
    const std::string doc_key = change.doc_key;
    // Counted from here until the change has reached PipeWire: the program's end waits for it.
    std::function<sg::Status()> call = [call = std::move(change.call),
                                        taken = page_workers::change_taken("the sound change " + change.doc_key)] {
        sg::Status done = call();
        taken->end_by(done);
        return done;
    };
    run_job<sg::Status>(
        doc_key, std::move(call),
        [key = std::move(key), change = std::move(change)](AudioModel& model, Document& doc, const sg::Status& done) {
            if (done) {
                change.applied(model, doc);
                model.end_change(key, change.done_text);
                model.after_change();
                return;
            }
            change.restore(model, doc);
            const std::string reason = cmd_runner::error_line(done.error());
            if (!change.status_prefix.empty()) {
                model.status_line_ = change.status_prefix + reason;
            }
            model.report_failure(change.log_op, change.log_message, done.error());
            model.end_change(key, std::unexpected(change.failure_prefix + reason));
            model.after_change();  // a change that failed may still have changed something
        });
}

void AudioModel::take_answers(Document& doc)
{
    // An answer may post a job of its own (restoring a device), whose answer may already be here too.
    for (auto answers = inbox_->take(); !answers.empty(); answers = inbox_->take()) {
        for (auto& answer : answers) {
            answer(*this, doc);
        }
    }
}

void AudioModel::post_load()
{
    load_posted_ = true;
    run_job<Reading>(
        "",
        [b = backends_, followed = updates_ == GraphUpdates::Followed ? followed_ : nullptr] {
            Reading reading;
            if (followed) {
                // Set up before the graph is read, so that no change after the reading is missed.
                if (auto follower = b.enumerator->follow(Followed::notices(followed))) {
                    reading.follower = std::move(*follower);
                } else {
                    reading.follow_error = std::move(follower.error());
                }
            }
            const auto failed = [&reading](const std::string& failure) {
                if (!reading.absence) {
                    reading.absence = sg::pipewire_absence(failure);
                }
                // PipeWire's tools wait on the same daemon: after one that did not answer, the others would wait
                // as long.
                if (!reading.stopped && sg::timed_out(failure)) {
                    reading.stopped = failure;
                }
            };
            if (auto output = b.output->get_volume_state()) {
                reading.output = *output;
            } else {
                VORN_INFO("audio_read", "output volume unknown: {}", output.error());
                failed(output.error());
            }
            if (!reading.stopped) {
                if (auto input = b.source_volume->get_volume_state()) {
                    reading.input = input->volume;
                } else {
                    VORN_INFO("audio_read", "input level unknown: {}", input.error());
                    failed(input.error());
                }
            }
            if (reading.stopped) {
                reading.graph_unread = true;
            } else if (auto graph = b.enumerator->try_enumerate()) {
                reading.graph = std::move(*graph);
                reading.absence.reset();  // the graph was read: whatever failed, PipeWire is there
            } else {
                VORN_WARN("audio_enumerate", "could not read the sound graph: {}", graph.error());
                failed(graph.error());
                reading.graph_unread = true;  // the graph is unknown, not empty
            }
            if (!reading.stopped && reading.graph.sinks.empty() && reading.graph.sources.empty()) {
                if (auto listed = b.default_device->list_devices()) {
                    reading.listed = std::move(*listed);
                } else if (sg::timed_out(listed.error())) {
                    reading.stopped = listed.error();
                }
            }
            reading.capabilities = b.runtime->capabilities();
            return reading;
        },
        [](AudioModel& model, Document&, const Reading& reading) { model.apply_reading(reading); });
}

void AudioModel::apply_reading(const Reading& reading)
{
    volume_known_ = reading.output.has_value();
    applied_volume_ = reading.output ? std::clamp(static_cast<double>(reading.output->volume), 0.0, 1.0) : 0.0;
    muted_ = reading.output && reading.output->muted;
    input_known_ = reading.input.has_value();
    applied_input_ = std::clamp(reading.input.value_or(0.0), 0.0, 1.0);
    absence_ = reading.absence;
    graph_ = reading.graph;
    capabilities_ = reading.capabilities;
    // The graph's levels where it tells them: those the page follows from now on.
    if (const auto* sink = graph_.default_sink(); sink != nullptr && sink->volume) {
        applied_volume_ = std::clamp(static_cast<double>(*sink->volume), 0.0, 1.0);
        volume_known_ = true;
        muted_ = sink->muted;
        if (const auto balance = sink->balance(); balance && capabilities_.balance) {
            balance_ = *balance;
        }
    }
    if (const auto* source = graph_.default_source(); source != nullptr && source->volume) {
        applied_input_ = std::clamp(static_cast<double>(*source->volume), 0.0, 1.0);
        input_known_ = true;
    }
    choices_ = graph_.sinks.empty() && graph_.sources.empty() ? reading.listed : choices_from_graph(graph_);
    last_enumeration_ = now_;
    loaded_ = true;
    seed_document_ = true;
    structure_dirty_ = true;
    follower_ = reading.follower;
    if (reading.stopped && !reading.absence) {
        // A tool that did not answer is said with its time-out; what was not read by then shows as not known.
        status_line_ = fmt::format("The sound devices could not be read: {}", cmd_runner::error_line(*reading.stopped));
    } else if (reading.graph_unread && !reading.absence) {
        // Said, not shown as a graph without devices (a missing PipeWire is said once, at the top, instead).
        status_line_ = "The sound devices could not be read, so the lists below may be incomplete.";
    }
    if (reading.follow_error) {
        read_on_demand(*reading.follow_error, false);  // just read
    }
}

void AudioModel::post_refresh()
{
    if (updates_ != GraphUpdates::Polled || !loaded_ || enumeration_in_flight_ ||
        now_ - last_enumeration_ < refresh_interval) {
        return;
    }
    post_read();
}

void AudioModel::post_read()
{
    if (enumeration_in_flight_) {
        read_again_ = true;  // the reading on its way may have started before the change
        return;
    }
    last_enumeration_ = now_;
    enumeration_in_flight_ = true;
    run_job<sg::Result<sg::AudioGraph>>(
        "", [enumerator = backends_.enumerator] { return enumerator->try_enumerate(); },
        [](AudioModel& model, Document& doc, const sg::Result<sg::AudioGraph>& graph) {
            model.enumeration_in_flight_ = false;
            if (!graph) {
                // Keep showing the last graph; say so once, not at every reading.
                if (!model.enumeration_failing_) {
                    VORN_WARN("audio_enumerate", "could not read the sound graph: {}", graph.error());
                }
                model.enumeration_failing_ = true;
                model.set_absence(sg::pipewire_absence(graph.error()));
            } else {
                model.enumeration_failing_ = false;
                model.set_absence(std::nullopt);
                model.apply_graph(doc, *graph);
            }
            if (std::exchange(model.read_again_, false)) {
                model.post_read();
            }
        });
}

void AudioModel::take_followed(Document& doc)
{
    if (updates_ != GraphUpdates::Followed || !loaded_) {
        return;  // a graph told before the first reading arrived waits for it
    }
    std::optional<sg::AudioGraph> graph;
    std::optional<std::string> ended;
    {
        const std::lock_guard lock(followed_->mutex);
        graph = std::exchange(followed_->graph, std::nullopt);
        ended = std::exchange(followed_->ended, std::nullopt);
    }
    if (graph) {
        apply_graph(doc, std::move(*graph));
    }
    if (ended) {
        if (const auto absence = sg::pipewire_absence(*ended)) {
            set_absence(absence);  // PipeWire went away
        }
        read_on_demand(*ended, true);  // what changed since it stopped was not told
    }
}

void AudioModel::read_on_demand(const std::string& why, bool read_now)
{
    VORN_WARN("audio_follow", "the Sound page reads the sound graph only when it changes something itself: {}", why);
    updates_ = GraphUpdates::OnDemand;
    follower_.reset();
    if (read_now) {
        post_read();
    }
}

void AudioModel::set_absence(std::optional<sg::PipeWireAbsence> absence)
{
    if (absence != absence_) {
        absence_ = absence;
        structure_dirty_ = true;
    }
}

void AudioModel::after_change()
{
    if (updates_ == GraphUpdates::OnDemand && loaded_) {
        post_read();
    }
}

void AudioModel::apply_graph(Document& doc, sg::AudioGraph next)
{
    if (next.topology_signature() == graph_.topology_signature()) {
        // The same devices and streams: their levels, mutes and the defaults may have changed.
        if (next != graph_) {
            graph_ = std::move(next);
            auto choices = choices_from_graph(graph_);
            // The controls follow their keys; only another default or codec changes what the view was built from.
            structure_dirty_ = structure_dirty_ || choices != choices_;
            choices_ = std::move(choices);
            relabel(doc);
            follow_levels(doc);
        }
        return;
    }
    std::set<std::uint32_t> streams;
    for (const auto* list : {&next.playback_streams, &next.recording_streams}) {
        for (const auto& stream : *list) {
            streams.insert(stream.id);
        }
    }
    std::erase_if(seeded_streams_, [&](std::uint32_t id) { return !streams.contains(id); });
    std::erase_if(stream_routes_, [&](const auto& entry) { return !streams.contains(entry.first); });
    std::erase_if(stream_volumes_, [&](const auto& entry) { return !streams.contains(entry.first); });
    std::erase_if(stream_mutes_, [&](const auto& entry) { return !streams.contains(entry.first); });
    const auto gone_device = [&](std::uint32_t id) { return next.device_by_id(id) == nullptr; };
    std::erase_if(seeded_devices_, gone_device);
    std::erase_if(device_profiles_, [&](const auto& entry) { return gone_device(entry.first); });
    // A test or meter of a device that may be gone ends without a notice.
    speaker_test_.reset();
    meter_.reset();
    meter_level_ = 0.0F;

    const sg::AudioGraph previous = std::exchange(graph_, std::move(next));
    choices_ = choices_from_graph(graph_);
    relabel(doc);
    seed_streams_and_devices(doc);
    follow_levels(doc);
    restore_preferred(previous);
    structure_dirty_ = true;
}

}  // namespace settings::panes::audio
