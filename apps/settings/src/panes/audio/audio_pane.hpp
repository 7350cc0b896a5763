#pragma once
// The Sound page's widget over the AudioModel: the cards "Output" (the device when there is a choice, volume, mute,
// and on a stereo output balance, mono audio and the speaker test), "Input" (the device, the input level and the
// microphone test), "Device capabilities" (sound card profiles and Bluetooth codecs, when there are any),
// "Applications" (what plays) and "Recording" (what records), each stream with its route, volume and mute.
//
// Every control follows its document key in the document the model works on (the page's own while it takes the
// application's requests) and is bound to its action of the Sound section or of the device or stream resource; a
// change reaches the model through that document (without the application's cells) or as the operation its action
// starts. The view is built once; the status sentence, the microphone's activity and button, the codecs and the
// stream titles change in place, and the view is built anew only when rows appear or go (devices or streams come
// and go, the speaker test row opens, a notice shows), the focused control then found again by its id.
//
// The graph is read on the model's worker, never on the UI thread, when the page opens; then the page follows it as
// the model does (GraphUpdates): woken when PipeWire tells of a change, with no timer of its own (but every 100 ms
// while a test or the meter runs, to follow them).
//
//   pane->share_operation_cells(app.requests, app.status);

#include "operations/cells.hpp"
#include "operations/control_refusal.hpp"
#include "vorn_actions/resource.hpp"
#include "panes/audio/audio_model.hpp"
#include "panes/preference_pane/device_pane.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::prefs {
struct SettingsFile;
}

namespace settings::panes::audio {

inline constexpr std::string_view loading_caption = "Loading…";
inline constexpr std::string_view mono_caption =
    "Combines left and right across this desktop session. The session restores the physical output when you turn "
    "it off.";
inline constexpr std::string_view speaker_test_caption =
    "Plays a short, quiet tone only on the selected channel. Tests stop automatically.";
inline constexpr std::string_view microphone_caption =
    "The test reads an eight-second level meter in memory. It never stores audio or routes the microphone to "
    "speakers.";
inline constexpr std::string_view no_playback_caption = "No applications are playing audio.";
inline constexpr std::string_view no_recording_caption = "No applications are recording.";

// Control ids.
inline constexpr std::string_view volume_control_id = "audio.volume";
inline constexpr std::string_view mute_control_id = "audio.mute";
inline constexpr std::string_view balance_control_id = "audio.balance";
inline constexpr std::string_view mono_control_id = "audio.mono";
inline constexpr std::string_view input_volume_control_id = "audio.input_volume";
inline constexpr std::string_view output_device_control_id = "audio.output_device";
inline constexpr std::string_view input_device_control_id = "audio.input_device";
inline constexpr std::string_view advanced_button_id = "settings.audio.advanced";
inline constexpr std::string_view test_left_button_id = "settings.audio.test.left";
inline constexpr std::string_view test_right_button_id = "settings.audio.test.right";
inline constexpr std::string_view mic_test_button_id = "settings.audio.mic_test";
// The texts the view changes in place.
inline constexpr std::string_view status_text_id = "audio.text.status";
inline constexpr std::string_view activity_text_id = "audio.text.activity";
// A level not known.
inline constexpr std::string_view unknown_value = "\u2014";
[[nodiscard]] std::string profile_control_id(std::uint32_t device_id);  // "audio.profile.{id}"
[[nodiscard]] std::string stream_route_control_id(std::uint32_t stream_id);   // "audio.stream.{id}.sink.dd"
[[nodiscard]] std::string stream_volume_control_id(std::uint32_t stream_id);  // "audio.stream.{id}.volume.sl"
[[nodiscard]] std::string stream_muted_control_id(std::uint32_t stream_id);   // "audio.stream.{id}.muted.tg"

// "Input activity: 13%" while the meter runs (the level rounded half away from zero), else "Microphone test
// records no audio".
[[nodiscard]] std::string activity_text(bool meter_running, float level);

class AudioPane final : public preference_pane::DevicePane {
public:
    VORN_WIDGET_IDENTITY("settings::panes::audio::AudioPane", "AudioPane")
    using Clock = AudioModel::Clock;

    // The machine's backends on a worker thread of the page and the settings file's "audio" section.
    AudioPane();
    // Given backends on a worker thread of the page, and the settings file as read: its "audio" section, and the
    // sentence at the page's top when the file exists and could not be read.
    AudioPane(AudioBackends backends, const prefs::SettingsFile& file);
    // Given backends, worker, preferences and clock (tests).
    AudioPane(
        AudioBackends backends, page_workers::Executor worker, prefs::AudioPrefs prefs,
        std::function<Clock::time_point()> clock = [] { return Clock::now(); });

    // The application's cells in place of the page's own.
    void share_operation_cells(operations::OperationRequestCell requests, operations::OperationStatusCell status);
    // The application's word on the changes of controls that the runner refused (only those told after this call).
    void share_control_refusals(operations::ControlRefusalCell refusals);
    // It says those in its own sentences.
    [[nodiscard]] bool says_own_refusals() const override { return true; }

    [[nodiscard]] std::optional<vorn_ui::Instant> next_wake_deadline() const override;
    // The page's controls' changes, handed to the loop as they are made: while another change runs, the application
    // holds them (the newest of each control), keeps the page until they are made and shows what the user left the
    // control at. A change of the section's levels and switches or of a stream that the runner refused puts its
    // control back, with a sentence beside it.
    std::optional<vorn_ui::ControlInvocation> take_control_invocation() override;

    [[nodiscard]] const AudioModel& model() const { return *model_; }

private:
    [[nodiscard]] page_doc::Document& working_document(page_doc::Document& toolkit) override;
    void sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    // With the application's cells, a control's change reaches the model as its operation (once, never also as the
    // document value the control writes).
    [[nodiscard]] bool model_reads_control_changes() const override { return !model_->shares_requests(); }
    // PipeWire missing (not running, or its tools not installed), or the settings file that could not be read: the
    // base's notice at the page's top.
    [[nodiscard]] std::optional<std::string> service_notice() const override;
    [[nodiscard]] std::string structure_key() const override;
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_view() override;
    bool show_values() override;

    // Puts back the control of a change the runner refused since the last look, with the sentence beside it.
    void take_refusal();

    std::unique_ptr<AudioModel> model_;
    // The runner's refusals, and the version of the cell last looked at.
    std::optional<operations::ControlRefusalCell> refusals_;
    std::uint64_t refusals_seen_ = 0;
    std::function<Clock::time_point()> clock_;
    Clock::time_point last_sync_{};
    std::optional<std::string> settings_notice_;  // the settings file could not be read
};

// The page as the pane factory builds it, taking the application's operation cells, its word on refused changes and
// the dispatcher the page changes the output's volume and mute through.
[[nodiscard]] std::unique_ptr<vorn_ui::Widget> boxed_audio_pane(const operations::OperationRequestCell& requests,
                                                                const operations::OperationStatusCell& status,
                                                                const operations::ControlRefusalCell& refusals,
                                                                std::shared_ptr<system_ops::Dispatcher> dispatcher);

}  // namespace settings::panes::audio
