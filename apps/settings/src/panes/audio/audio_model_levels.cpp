// The handlers of the output and input levels, balance and mono output, the speaker test and the microphone meter.

#include "panes/audio/audio_model_common.hpp"

namespace settings::panes::audio {

namespace {

// Upper-cases only a leading ASCII lower-case letter and leaves every other character as it is, so
// "left speaker test started." becomes "Left speaker test started."; an empty string or one that
// starts with a digit or a non-ASCII byte comes back unchanged.
std::string capitalised(std::string text)
{
    // The emptiness check comes first so that text[0] is never read on an empty string.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

}  // namespace

// ---- Handlers ------------------------------------------------------------------------------------------------------

void AudioModel::run_handlers(Document& doc)
{
    // Runs the handlers in this fixed order on every call. Each one compares the keys it owns in
    // the document against the values last applied, and starts a change only where the two differ.
    handle_levels(doc);
    handle_balance_and_mono(doc);
    handle_diagnostics(doc);
    handle_default_devices(doc);
    handle_streams(doc);
    handle_profiles(doc);
}

// Logs the failure and marks the structure dirty, so that the next take_structure_dirty reports
// that the view must be built again.
void AudioModel::report_failure(std::string_view op, std::string_view log_message, const std::string& error)
{
    VORN_WARN(op, "{}: {}", log_message, error);
    structure_dirty_ = true;
}

// Handles the output level, the input level and the output mute. A key whose change is already in
// flight is passed over, so a second change to it does not start until the first one ends.
void AudioModel::handle_levels(Document& doc)
{
    // The current level is handed to changed_level as the baseline; a value comes back only when
    // the control holds a new level the user chose.
    if (const auto level = changed_level(doc, volume_key, applied_volume_);
        level && !in_flight_.contains(std::string(volume_key))) {
        const double v = *level;
        // When may_run gives no key, the change is refused, and the else branch puts the control
        // back to the last applied level.
        if (auto key = may_run(Op(Op::SetOutputVolume{v}))) {
            // wpctl sets every channel to the level: a balance that leans to one side is set again at the new level.
            const auto* sink = graph_.default_sink();
            std::optional<sg::AudioNode> leaning;
            const std::optional<float> balance = sink != nullptr ? sink->balance() : std::nullopt;
            // A balance within level_tolerance of 0.5 counts as centred, and no balance call is
            // made. With channel volumes of 0.125 and 0.015625 the balance reads 0.25, so setting
            // 0.8 leads to set_volume 80 and then set_balance 0.25.
            if (capabilities_.balance && balance && std::abs(*balance - 0.5F) > level_tolerance) {
                leaning = *sink;
                // The copied node carries the new level, clamped to 0..1, so that set_balance
                // works from the level just set and not from the old one.
                leaning->volume = static_cast<float>(std::clamp(v, 0.0, 1.0));
            }
            perform(std::move(*key),
                    {.doc_key = std::string(volume_key),
                     .call = [d = backends_.dispatcher, v, r = backends_.runtime, leaning]() -> sg::Status {
                         // The balance is set again only after the volume succeeds. If set_volume
                         // fails, its error is returned and the balance is left alone.
                         auto done = d->set_volume(to_percent(v));
                         if (!done || !leaning) {
                             return done;
                         }
                         return r->set_balance(*leaning, *leaning->balance());
                     },
                     .done_text = fmt::format("Output volume set to {}%.", percent(v)),
                     .status_prefix = "Volume could not be changed: ",
                     .failure_prefix = "Output volume could not be changed: ",
                     .log_op = "set_volume",
                     .log_message = "audio pane dispatch failed",
                     .applied =
                         [v](AudioModel& model, Document&) {
                             // Runs only after the change succeeds. Setting volume_known_ stops
                             // follow_levels from seeding the control again from the graph.
                             model.applied_volume_ = v;
                             model.volume_known_ = true;
                         },
                     .restore = [v](AudioModel& model,
                                    Document& doc) { restore_f64(doc, volume_key, v, model.applied_volume_); }});
        } else {
            // A refused change must not leave the control showing a level that was never set, so
            // the applied level is written back.
            doc.put_f64(volume_key, applied_volume_);
        }
    }

    // Follows the same pattern as the output level, but goes through the source_volume backend and
    // has no balance to keep.
    if (const auto level = changed_level(doc, input_volume_key, applied_input_);
        level && !in_flight_.contains(std::string(input_volume_key))) {
        const double v = *level;
        if (auto key = may_run(Op(Op::SetInputVolume{v}))) {
            perform(std::move(*key),
                    {.doc_key = std::string(input_volume_key),
                     .call = [s = backends_.source_volume, v] { return s->set_volume(to_percent(v)); },
                     .done_text = fmt::format("Input level set to {}%.", percent(v)),
                     .status_prefix = "Input level could not be changed: ",
                     .failure_prefix = "Input level could not be changed: ",
                     .log_op = "set_input_volume",
                     .log_message = "audio pane dispatch failed",
                     .applied =
                         [v](AudioModel& model, Document&) {
                             model.applied_input_ = v;
                             model.input_known_ = true;
                         },
                     .restore = [v](AudioModel& model,
                                    Document& doc) { restore_f64(doc, input_volume_key, v, model.applied_input_); }});
        } else {
            doc.put_f64(input_volume_key, applied_input_);
        }
    }

    // A missing mute key gives nullopt, and nothing happens; only a value that differs from muted_
    // starts a change.
    const auto muted = page_doc::doc_bool(doc, muted_key);
    if (muted && *muted != muted_ && !in_flight_.contains(std::string(muted_key))) {
        const bool m = *muted;
        if (auto key = may_run(Op(Op::SetOutputMuted{m}))) {
            perform(
                std::move(*key),
                {.doc_key = std::string(muted_key),
                 .call = [d = backends_.dispatcher, m] { return d->set_mute(m); },
                 .done_text = m ? "Output muted." : "Output unmuted.",
                 .status_prefix = "Mute could not be changed: ",
                 .failure_prefix = "Output mute could not be changed: ",
                 .log_op = "set_mute",
                 .log_message = "audio pane dispatch failed",
                 .applied = [m](AudioModel& model, Document&) { model.muted_ = m; },
                 .restore = [m](AudioModel& model, Document& doc) { restore_bool(doc, muted_key, m, model.muted_); }});
        } else {
            // A refused mute puts the control back to the last applied state.
            doc.put_bool(muted_key, muted_);
        }
    }
}

namespace {

// Writes a change of the "audio" section; on the page's worker.
std::expected<void, std::string> save_audio_prefs(const std::function<void(prefs::AudioPrefs&)>& change)
{
    // On failure the error is logged and then returned unchanged, so the caller can show it.
    if (auto saved = prefs::change_section(change); !saved) {
        VORN_WARN("audio_prefs_save", "failed to persist audio prefs: {}", saved.error());
        return std::unexpected(std::move(saved.error()));
    }
    return {};
}

}  // namespace

// The model's own prefs_ is changed only after the file has been saved, so that it matches what is
// on disk. The `then` callback runs on the page's side whether the save worked or failed, and it
// receives the result.
void AudioModel::save_prefs(std::string doc_key, std::function<void(prefs::AudioPrefs&)> change, AfterSave then)
{
    // The settings file's lock may be held by another program for seconds: the save runs on the worker.
    auto save = [change] { return save_audio_prefs(change); };
    run_job<std::expected<void, std::string>>(
        std::move(doc_key), std::move(save),
        [change = std::move(change), then = std::move(then)](AudioModel& model, Document& doc,
                                                             const std::expected<void, std::string>& saved) {
            if (saved) {
                change(model.prefs_);
            }
            if (then) {
                then(model, doc, saved);
            }
        });
}

// Balance and mono output are preferences of the desktop session. They are saved, and applied when this session has
// something that applies them; otherwise the sentence says that only the preference was saved.
void AudioModel::handle_balance_and_mono(Document& doc)
{
    // The balance control is clamped to 0..1 before it is saved. The unclamped value is kept as
    // `attempted` so that a failed save can be undone with restore_f64.
    if (const auto level = changed_level(doc, balance_key, balance_);
        level && !in_flight_.contains(std::string(balance_key))) {
        const double value = std::clamp(*level, 0.0, 1.0);
        const auto key = may_run(Op(Op::SetBalance{value}));
        if (!key) {
            doc.put_f64(balance_key, balance_);
        } else {
            save_prefs(
                std::string(balance_key), [value](prefs::AudioPrefs& p) { p.balance = static_cast<float>(value); },
                [key = *key, value, attempted = *level](AudioModel& model, Document& doc,
                                                        const std::expected<void, std::string>& saved) {
                    // If the preference was not written, the control goes back and the change ends
                    // with the error; nothing is applied to the session.
                    if (!saved) {
                        restore_f64(doc, balance_key, attempted, model.balance_);
                        model.structure_dirty_ = true;
                        model.end_change(key, std::unexpected("Audio preference could not be saved: " +
                                                              cmd_runner::error_line(saved.error())));
                        return;
                    }
                    // The preference is now saved, so balance_ takes the new value, even in a
                    // session that cannot apply balance.
                    model.balance_ = value;
                    if (!model.capabilities_.balance) {
                        model.end_change(key,
                                         fmt::format("Output balance preference saved ({}%); this session does not "
                                                     "apply balance.",
                                                     percent(value)));
                        return;
                    }
                    // The default sink is copied when the job is scheduled, so the job works with
                    // that node and does not read graph_ when it runs.
                    const auto* sink = model.graph_.default_sink();
                    model.run_job<sg::Status>(
                        std::string(balance_key),
                        [r = model.backends_.runtime, value,
                         sink = sink != nullptr ? std::optional(*sink) : std::nullopt]() -> sg::Status {
                            // With no default sink there is nothing to balance, and the job fails
                            // with "there is no output".
                            if (!sink) {
                                return std::unexpected(std::string("there is no output"));
                            }
                            return r->set_balance(*sink, static_cast<float>(value));
                        },
                        [key, value](AudioModel& model, Document&, const sg::Status& done) {
                            if (done) {
                                model.end_change(key, fmt::format("Output balance set to {}%.", percent(value)));
                                return;
                            }
                            // The saved preference stays in place, while the failure is logged and
                            // shown as the change's error.
                            model.report_failure("set_balance", "output balance not applied", done.error());
                            model.end_change(key,
                                             std::unexpected("Output balance was saved but could not be applied: " +
                                                             cmd_runner::error_line(done.error())));
                        });
                });
        }
    }

    // Mono output follows the balance steps: first save, then apply if the session can, otherwise
    // report that only the preference was saved.
    const auto mono = page_doc::doc_bool(doc, mono_key);
    if (mono && *mono != mono_ && !in_flight_.contains(std::string(mono_key))) {
        const bool enabled = *mono;
        const auto key = may_run(Op(Op::SetMono{enabled}));
        if (!key) {
            doc.put_bool(mono_key, mono_);
        } else {
            save_prefs(
                std::string(mono_key), [enabled](prefs::AudioPrefs& p) { p.mono_output = enabled; },
                [key = *key, enabled](AudioModel& model, Document& doc, const std::expected<void, std::string>& saved) {
                    if (!saved) {
                        restore_bool(doc, mono_key, enabled, model.mono_);
                        model.structure_dirty_ = true;
                        model.end_change(key, std::unexpected("Audio preference could not be saved: " +
                                                              cmd_runner::error_line(saved.error())));
                        return;
                    }
                    model.mono_ = enabled;
                    // Unlike balance, the mono outcome is also written to status_line_, and the
                    // structure is marked dirty so that the sentence shows.
                    if (!model.capabilities_.mono) {
                        const std::string text =
                            fmt::format("Mono output preference saved ({}); this session does not apply mono output.",
                                        enabled ? "on" : "off");
                        model.status_line_ = text;
                        model.structure_dirty_ = true;
                        model.end_change(key, text);
                        return;
                    }
                    // start_mono runs on the worker, and its result sets both the status line and
                    // the end of the change.
                    model.run_job<sg::Status>(
                        std::string(mono_key),
                        [r = model.backends_.runtime, enabled] { return r->start_mono(enabled); },
                        [key, enabled](AudioModel& model, Document&, const sg::Status& done) {
                            model.structure_dirty_ = true;
                            if (done) {
                                model.status_line_ = enabled ? "Mono output is active for this desktop session."
                                                             : "Mono output is off; the physical output is restored.";
                                model.end_change(
                                    key, std::string(enabled ? "Mono output enabled." : "Mono output disabled."));
                                return;
                            }
                            const std::string text = "Mono output was saved but could not be applied: " +
                                                     cmd_runner::error_line(done.error());
                            model.status_line_ = text;
                            model.report_failure("start_mono", "mono output not applied", done.error());
                            model.end_change(key, std::unexpected(text));
                        });
                });
        }
    }
}

void AudioModel::handle_diagnostics(Document& doc)
{
    // The key works as a button: it is cleared at once, so one press toggles the diagnostics only
    // once. Hiding the diagnostics also stops any speaker test that is running.
    if (page_doc::doc_bool(doc, advanced_key) == true) {
        doc.put_bool(advanced_key, false);
        if (const auto key = may_run(Op(Op::ToggleDiagnostics{}))) {
            diagnostics_shown_ = !diagnostics_shown_;
            if (!diagnostics_shown_) {
                speaker_test_.reset();
            }
            structure_dirty_ = true;
            end_change(*key,
                       std::string(diagnostics_shown_ ? "Speaker diagnostics shown." : "Speaker diagnostics hidden."));
        }
    }

    // Both channel buttons share one path; `left` chooses the channel passed to the test, and
    // `side` fills the sentences.
    for (const auto& [trigger, side, left] :
         {std::tuple{test_left_key, "left", true}, std::tuple{test_right_key, "right", false}}) {
        if (page_doc::doc_bool(doc, trigger) != true) {
            continue;
        }
        doc.put_bool(trigger, false);
        const auto key = may_run(Op(Op::TestChannel{left}));
        if (!key) {
            continue;
        }
        // Any earlier test is dropped before the new one starts, so a new press replaces it. The
        // old test is dropped even when the new one then fails to start.
        speaker_test_.reset();
        const auto* sink = graph_.default_sink();
        // Only a default sink with exactly 2 channels is tested. Any other case builds the error
        // here, without calling the runtime.
        auto started = sink == nullptr || sink->channels != 2
                           ? sg::Result<std::unique_ptr<sg::ChannelTest>>(
                                 std::unexpected(std::string("Speaker test requires a stereo PipeWire sink")))
                           : backends_.runtime->start_channel_test(sink->node_name, left);
        structure_dirty_ = true;
        if (started) {
            speaker_test_ = std::move(*started);
            status_line_ = fmt::format("Playing a short {}-channel tone…", side);
            // The format string begins with a lower-case side, so capitalised turns it into "Left
            // speaker test started." or "Right speaker test started.".
            end_change(*key, capitalised(fmt::format("{} speaker test started.", side)));
        } else {
            const std::string text =
                fmt::format("Could not test the {} speaker: {}", side, cmd_runner::error_line(started.error()));
            status_line_ = text;
            end_change(*key, std::unexpected(text));
        }
    }

    // This is a toggle: a press while a meter is running stops it and returns, and a press with no
    // meter starts one on the default source.
    if (page_doc::doc_bool(doc, mic_test_key) == true) {
        doc.put_bool(mic_test_key, false);
        if (const auto key = may_run(Op(Op::ToggleMicrophoneMeter{}))) {
            structure_dirty_ = true;
            if (meter_) {
                meter_.reset();
                status_line_ = "Microphone test stopped; no audio was saved.";
                end_change(*key, *status_line_);
                return;
            }
            const auto* source = graph_.default_source();
            auto started = source == nullptr
                               ? sg::Result<std::unique_ptr<sg::MicrophoneMeter>>(
                                     std::unexpected(std::string("No PipeWire microphone is available")))
                               : backends_.runtime->start_microphone_meter(source->node_name, meter_duration);
            if (started) {
                meter_ = std::move(*started);
                // The level starts at zero, so a reading from an earlier meter is not shown for
                // the new one.
                meter_level_ = 0.0F;
                status_line_ = "Microphone level test started for eight seconds.";
                end_change(*key, *status_line_);
            } else {
                status_line_ = "Could not test the microphone: " + cmd_runner::error_line(started.error());
                end_change(*key, std::unexpected(*status_line_));
            }
        }
    }
}

}  // namespace settings::panes::audio
