/*
 * Keeps the Power settings page's document in step with the machine's power state and the stored
 * power preferences, and turns edits in that document into changes. Each sync pass first collects
 * what background workers have finished: battery and profile readings, a profile switch, a
 * charge-cap write and a preferences save. It then copies any operation request from the shared
 * request cell into the document. Next, the handlers compare document values with the applied ones
 * and start at most one change of each kind. A request that no handler starts is ended by
 * settle_request with an outcome; applied_, applied_profile_ and battery_ are the state every step
 * compares against.
 */
#include "panes/power/power_model.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "page_workers/unsaved.hpp"

#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <utility>
#include "vorn_visit/overloaded.hpp"

namespace settings::panes::power {

namespace {

// Tag for most warnings logged here; the change and save warnings further down use their own tags.
constexpr std::string_view log_tag = "power_pane";

using vorn_visit::Overloaded;

using Op = PowerOperation;
using page_doc::Document;
using page_workers::try_receive;

// A key with no text yet compares unequal to any text and is written; equal text is left alone, so
// a pass that changes nothing leaves the document untouched.
void put_text_if_changed(Document& doc, std::string_view key, std::string_view text)
{
    if (page_doc::doc_text(doc, key) != text) {
        doc.put_str(key, text);
    }
}

// Same rule as for text: a missing value counts as different and is written.
void put_bool_if_changed(Document& doc, std::string_view key, bool value)
{
    if (page_doc::doc_bool(doc, key) != value) {
        doc.put_bool(key, value);
    }
}

// Names the timer when suspend_timer_name knows the profile word; an unknown word gives the
// generic "Suspend timeout".
std::string suspend_timer_title(std::string_view profile_word)
{
    const auto name = suspend_timer_name(profile_word);
    return name ? fmt::format("{} suspend timeout", *name) : std::string("Suspend timeout");
}

// No profile is known: the service could not be asked.
ProfileState unavailable_profiles(std::string_view reason)
{
    // Only the unavailable sentence is set, and the other members take their default values.
    return {.unavailable = fmt::format("Power-profile service is unavailable: {}.", cmd_runner::error_line(reason))};
}

}  // namespace

// ---- Sentences -----------------------------------------------------------------------------------------------------

std::string profile_active_text(PowerProfile profile)
{
    // Page notice after a successful profile switch; its text is also the operation's outcome.
    return fmt::format("{} is now active.", power_profile_label(profile));
}

// Shown when a profile exists by label but is not in the service's list of available profiles.
std::string profile_unsupported_notice(std::string_view label)
{
    return fmt::format("{} is not supported by this device.", label);
}

std::string profile_failed_text(std::string_view error)
{
    // error_line shapes the worker's error before it is put into the sentence.
    return fmt::format("Could not change the power profile: {}", cmd_runner::error_line(error));
}

std::string cap_confirmed_notice(std::uint32_t percent)
{
    // Capitalised form shown on the page, whereas the lower-case form below is the outcome handed
    // to the status cell.
    return fmt::format("Hardware confirmed a {}% charge cap.", percent);
}

// Passed to end_change after a successful cap write, and also used by saved_text.
std::string cap_confirmed_outcome(std::uint32_t percent)
{
    return fmt::format("hardware confirmed a {}% charge cap", percent);
}

std::string cap_failed_text(std::string_view error)
{
    // Notice and failed outcome when the hardware rejected or could not take the cap.
    return fmt::format("Charge cap was not applied: {}", cmd_runner::error_line(error));
}

std::string prefs_not_saved_text(std::string_view error)
{
    // Sentence shown under a control whose preference save failed, and the failed outcome of that
    // operation.
    return fmt::format("Power preference was not saved: {}", cmd_runner::error_line(error));
}

// Success outcome for each kind of operation; std::visit requires every alternative to be covered,
// so adding an operation kind means adding a case here.
std::string saved_text(const PowerOperation& operation)
{
    return std::visit(
        Overloaded{
            [](const Op::SetChargeLimit& op) { return cap_confirmed_outcome(op.percent); },
            [](const Op::SetProfile& op) { return fmt::format("{} is now active.", op.profile); },
            [](const Op::SetAutoSuspend&) { return std::string("Automatic suspend preference saved."); },
            [](const Op::SetBlankTimeout&) { return std::string("Screen blank timeout saved."); },
            [](const Op::SetLockTimeout&) { return std::string("Automatic lock timeout saved."); },
            [](const Op::SetSuspendTimeout& op) { return fmt::format("{} saved.", suspend_timer_title(op.profile)); },
            [](const Op::SetLidAction&) { return std::string("Lid-close action saved."); },
            [](const Op::SetPowerKeyAction&) { return std::string("Power-key action saved."); },
            [](const Op::SetCriticalAction&) { return std::string("Critical-battery action saved."); },
        },
        operation.value);
}

// Outcome used by settle_request when a request asks for exactly what is already applied, so the
// runner still gets a success answer.
std::string already_text(const PowerOperation& operation)
{
    return std::visit(
        Overloaded{
            [](const Op::SetChargeLimit& op) { return fmt::format("The charge cap is already {}%.", op.percent); },
            [](const Op::SetProfile& op) { return fmt::format("{} is already active.", op.profile); },
            [](const Op::SetAutoSuspend& op) {
                return fmt::format("Automatic suspend is already {}.", op.enabled ? "on" : "off");
            },
            [](const Op::SetBlankTimeout& op) {
                return fmt::format("Screen blank timeout is already set to {}.", op.label);
            },
            [](const Op::SetLockTimeout& op) {
                return fmt::format("Automatic lock timeout is already set to {}.", op.label);
            },
            [](const Op::SetSuspendTimeout& op) {
                return fmt::format("{} is already set to {}.", suspend_timer_title(op.profile), op.label);
            },
            [](const Op::SetLidAction& op) { return fmt::format("Lid-close action is already set to {}.", op.action); },
            [](const Op::SetPowerKeyAction& op) {
                return fmt::format("Power-key action is already set to {}.", op.action);
            },
            [](const Op::SetCriticalAction& op) {
                return fmt::format("Critical-battery action is already set to {}.", op.action);
            },
        },
        operation.value);
}

// Gives the reason a request cannot be carried out because its label is in no table, or nullopt
// when the labels are known; the charge limit and auto-suspend carry no label, and the percent is
// checked later in settle_request.
std::optional<std::string> unknown_value_text(const PowerOperation& operation)
{
    using Text = std::optional<std::string>;
    // Shared by the three button-action kinds, which all read from one label table.
    const auto action = [](const std::string& label) -> Text {
        return button_action_from_label(label) ? Text() : Text("unsupported power action");
    };
    return std::visit(
        Overloaded{
            [](const Op::SetChargeLimit&) -> Text { return std::nullopt; },
            [](const Op::SetAutoSuspend&) -> Text { return std::nullopt; },
            [](const Op::SetProfile& op) -> Text {
                return power_profile_from_label(op.profile) ? Text() : Text("unsupported power profile");
            },
            [](const Op::SetBlankTimeout& op) -> Text {
                return short_timeout_minutes_from_label(op.label) ? Text() : Text("unsupported screen blank timeout");
            },
            [](const Op::SetLockTimeout& op) -> Text {
                return short_timeout_minutes_from_label(op.label) ? Text() : Text("unsupported automatic lock timeout");
            },
            [](const Op::SetSuspendTimeout& op) -> Text {
                // The timeout label is checked first, so a request with both a bad label and a bad
                // profile word reports the timeout.
                if (!timeout_minutes_from_label(op.label)) {
                    return "unsupported suspend timeout";
                }
                return is_suspend_timer_word(op.profile) ? Text() : Text("unsupported power profile timeout");
            },
            [&](const Op::SetLidAction& op) { return action(op.action); },
            [&](const Op::SetPowerKeyAction& op) { return action(op.action); },
            [&](const Op::SetCriticalAction& op) { return action(op.action); },
        },
        operation.value);
}

// ---- The model -----------------------------------------------------------------------------------------------------

namespace {

// The save of the values wanted: the fields that differ from the ones in force are written over what the file holds
// (another writer's changes to the others stay).
page_workers::PendingSave<prefs::PowerPrefs>::Save save_changed_fields(SavePowerPrefs save)
{
    // Returns the save function PendingSave calls with the values in force and the values wanted;
    // for example, in force blank 5 and lock 1, wanted blank 10 and lock 1, only blank_minutes is
    // copied into what the file holds.
    return [save = std::move(save)](const prefs::PowerPrefs& in_force, const prefs::PowerPrefs& wanted) {
        return save([&](prefs::PowerPrefs& stored) {
            // Takes a pointer to a PowerPrefs member and copies it only when the wanted value
            // differs from the one in force.
            const auto carry = [&](auto field) {
                if (wanted.*field != in_force.*field) {
                    stored.*field = wanted.*field;
                }
            };
            using P = prefs::PowerPrefs;
            // Only the twelve members named below are compared; any other PowerPrefs member is
            // never written by this save.
            carry(&P::auto_suspend);
            carry(&P::suspend_minutes);
            carry(&P::saver_suspend_minutes);
            carry(&P::balanced_suspend_minutes);
            carry(&P::performance_suspend_minutes);
            carry(&P::blank_minutes);
            carry(&P::lock_minutes);
            carry(&P::lid_close_action);
            carry(&P::power_key_action);
            carry(&P::low_battery_percent);
            carry(&P::critical_battery_percent);
            carry(&P::critical_action);
        });
    };
}

// The values read, with what the page says when the settings file could not be read put into `notice`.
prefs::PowerPrefs read_noting(const prefs::SectionRead<prefs::PowerPrefs>& read, std::optional<std::string>& notice)
{
    // The notice is overwritten on every call with whatever unreadable_settings_notice gives for
    // this read's error.
    notice = prefs::unreadable_settings_notice(read.read_error);
    return read.values;
}

}  // namespace

// The initialisers below read environment_ after it has been moved into the member, so it must be
// declared before them; saves_ starts from the stored values and records any read problem in
// settings_notice_.
PowerModel::PowerModel(Environment environment)
    : environment_(std::move(environment)),
      wake_(vorn_ui::WakeHandle::create()),
      saves_(read_noting(environment_.load_prefs(), settings_notice_), save_changed_fields(environment_.save_prefs),
             environment_.start_thread, wake_, "vorn-power-save"),
      profile_changes_(environment_.start_thread, "vorn-profile-set", wake_),
      cap_changes_(environment_.start_thread, "vorn-charge-cap", wake_)
{
    // The page starts from the values the save queue holds in force.
    applied_ = saves_.in_force();
    // Readings kept from an earlier page are shown at once while the fresh reads run.
    if (environment_.last_readings) {
        battery_ = environment_.last_readings->battery();
        profiles_ = environment_.last_readings->profiles();
    }
    // The cached profile state seeds the applied profile and its notice until the new reading
    // arrives.
    if (profiles_) {
        applied_profile_ = profiles_->active;
        profile_notice_ = profiles_->unavailable;
    }
    // Results of these reads arrive later through their channels and wake_, and are picked up by
    // sync.
    start_reads();
}

PowerModel::~PowerModel()
{
    // A request still open when the page goes away is answered as failed, so the runner is not
    // left waiting.
    if (active_) {
        (void)operations::answer_operation(status_cell_, active_->key, std::unexpected(std::string(page_closed_text)));
    }
}

// From now on take_request reads operation requests from this cell.
void PowerModel::share_operation_requests(operations::OperationRequestCell cell)
{
    requests_ = std::move(cell);
    shares_requests_ = true;
}

// With a shared status cell, handlers start changes only for the operation the cell reports as
// running, and keys become non-empty.
void PowerModel::share_operation_status(operations::OperationStatusCell cell)
{
    status_cell_ = std::move(cell);
    shares_status_ = true;
}

// Returns whether anything that alters the page's layout happened since the last call, and clears
// the flag.
bool PowerModel::take_structure_dirty() { return std::exchange(structure_dirty_, false); }

// An empty key means no status cell is shared (see key_of), so there is nothing to answer;
// otherwise the answer is sent whether or not the key was the active request.
void PowerModel::end_change(const std::string& key, const operations::OperationOutcome& outcome)
{
    if (key.empty()) {
        return;
    }
    if (active_ && active_->key == key) {
        active_.reset();
    }
    (void)operations::answer_operation(status_cell_, key, outcome);
}

bool PowerModel::operation_allows(const PowerOperation& operation) const
{
    // Without a shared status cell every change is allowed; with one, only the operation whose key
    // the cell reports running may start, so a change of another kind waits.
    return !shares_status_ || status_cell_.get().is_running(operations::operation_key(operation));
}

// The empty key returned when nothing is shared turns end_change into a no-op.
std::string PowerModel::key_of(const PowerOperation& operation) const
{
    return shares_status_ ? operations::operation_key(operation) : std::string();
}

// Order matters: worker results are taken first so handlers compare against fresh state, and the
// request is written before handlers run so they see it as a document change.
void PowerModel::sync(Document& document)
{
    Document& doc = working_document(document);
    receive_battery(doc);
    receive_profiles(doc);
    receive_profile_change(doc);
    receive_cap_change(doc);
    receive_prefs_save(doc);
    // When flagged, the whole document is rewritten from the applied state once, and the flag is
    // cleared.
    if (refresh_document_) {
        write_applied_state(doc);
        refresh_document_ = false;
    }
    take_request(doc);
    if (active_) {
        write_request(doc, active_->operation);  // again, should a worker's answer have put its key back
    }
    // When a status cell is shared but no operation is running, edits are not acted on and the
    // applied values are written back over them.
    if (!shares_status_ || status_cell_.get().state == operations::OperationStatus::State::Running) {
        run_handlers(doc);
    } else {
        write_applied_state(doc);
    }
    // Runs last, after the handlers had their chance to take the active request.
    settle_request();
}

// ---- Readings ------------------------------------------------------------------------------------------------------

void PowerModel::start_reads()
{
    // If no worker can be started, the battery counts as read with an empty state, so
    // waits_for_worker does not hold requests back for a reading that will never come.
    auto battery = page_workers::start_one_shot<std::optional<BatteryState>>(
        environment_.start_thread, "vorn-battery", wake_,
        [backends = environment_.backends] { return std::optional(read_battery(backends)); });
    if (battery) {
        battery_channel_ = std::move(*battery);
    } else {
        VORN_WARN(log_tag, "battery not read: could not start a worker: {}", battery.error());
        battery_read_ = true;
        if (!battery_) {
            battery_ = BatteryState{};
        }
    }

    // Same fallback for profiles, with an unavailable state whose sentence carries the start
    // error.
    auto profiles = page_workers::start_one_shot<std::optional<ProfileState>>(
        environment_.start_thread, "vorn-profiles", wake_,
        [backends = environment_.backends] { return std::optional(read_profiles(backends)); });
    if (profiles) {
        profiles_channel_ = std::move(*profiles);
    } else {
        profiles_ = unavailable_profiles(fmt::format("could not start a worker: {}", profiles.error()));
        profiles_read_ = true;
        applied_profile_ = profiles_->active;
        profile_notice_ = profiles_->unavailable;
    }
}

void PowerModel::receive_battery(Document& doc)
{
    // Nothing has arrived yet when arrival is empty; an arrival whose inner optional is empty is a
    // reading that ended without a result.
    auto arrival = try_receive(battery_channel_, [] { return std::optional<BatteryState>(); });
    if (!arrival) {
        return;
    }
    // The channel is dropped so later passes stop polling it.
    battery_channel_.reset();
    battery_read_ = true;
    structure_dirty_ = true;
    if (!*arrival) {
        VORN_WARN(log_tag, "the battery reading ended without a result");
        if (!battery_) {
            battery_ = BatteryState{};
        }
        return;
    }
    // The text for the cap shown so far is taken before battery_ is replaced, so it can be
    // compared with the document below.
    std::optional<std::string> shown;
    if (battery_ && battery_->capability) {
        shown = charge_limit_text(battery_->capability->current_percent);
    }
    battery_ = std::move(**arrival);
    if (environment_.last_readings) {
        environment_.last_readings->keep(*battery_);
    }
    // The cap in force, unless the user chose another one meanwhile.
    if (!refresh_document_ && battery_->capability) {
        const auto current = page_doc::doc_text(doc, charge_limit_key);
        // The document is overwritten only if it shows nothing or still shows the old cap; a
        // different value means the user picked one and it is kept.
        if (!current || current == shown) {
            put_text_if_changed(doc, charge_limit_key, charge_limit_text(battery_->capability->current_percent));
        }
    }
}

void PowerModel::receive_profiles(Document& doc)
{
    auto arrival = try_receive(profiles_channel_, [] { return std::optional<ProfileState>(); });
    if (!arrival) {
        return;
    }
    profiles_channel_.reset();
    profiles_read_ = true;
    structure_dirty_ = true;
    // An empty reading becomes an unavailable state, so the page explains why no profiles are
    // listed.
    if (!*arrival) {
        *arrival = unavailable_profiles("the reading ended without a result");
    }
    // Label of the profile shown so far, or nullopt when there was no earlier state, in which case
    // only an empty document value is replaced.
    const std::optional<std::string> shown =
        profiles_ ? std::optional(std::string(power_profile_label(applied_profile_))) : std::nullopt;
    profiles_ = std::move(**arrival);
    applied_profile_ = profiles_->active;
    profile_notice_ = profiles_->unavailable;
    if (environment_.last_readings) {
        environment_.last_readings->keep(*profiles_);
    }
    if (!refresh_document_) {
        const auto current = page_doc::doc_text(doc, profile_key);
        if (!current || current == shown) {
            put_text_if_changed(doc, profile_key, power_profile_label(applied_profile_));
        }
    }
}

void PowerModel::receive_profile_change(Document& doc)
{
    // Answers are looked at only while a profile change is pending.
    if (!profile_change_) {
        return;
    }
    std::deque<system_ops::Status> answers = profile_changes_.take();
    if (answers.empty()) {
        return;
    }
    // Only one change is handed over at a time, so the last answer belongs to profile_change_.
    const std::optional<system_ops::Status> answer = std::move(answers.back());  // one runs at a time
    const ProfileChange change = std::move(*profile_change_);
    profile_change_.reset();
    structure_dirty_ = true;
    const std::string_view label = power_profile_label(change.profile);
    // The service accepted the switch, so the requested profile is recorded as active and known.
    if (*answer) {
        applied_profile_ = change.profile;
        if (profiles_) {
            profiles_->active = change.profile;
            profiles_->active_known = true;
            if (environment_.last_readings) {
                environment_.last_readings->keep(*profiles_);
            }
        }
        profile_notice_ = profile_active_text(change.profile);
        end_change(change.key, *profile_notice_);
        return;
    }
    VORN_WARN("set_power_profile", "power pane dispatch failed: {}", answer->error());
    // The applied label goes back only if the document still shows the attempted one; this also
    // keeps handle_profile from trying the same switch again on the next pass.
    if (page_doc::doc_text(doc, profile_key) == label) {
        doc.put_str(profile_key, power_profile_label(applied_profile_));
    }
    profile_notice_ = profile_failed_text(answer->error());
    end_change(change.key, std::unexpected(*profile_notice_));
}

void PowerModel::receive_cap_change(Document& doc)
{
    if (!cap_change_) {
        return;
    }
    // Answers are read only while a cap change is pending; one change runs at a time.
    std::deque<system_ops::Result<ChargeCapability>> answers = cap_changes_.take();
    if (answers.empty()) {
        return;
    }
    const std::optional<system_ops::Result<ChargeCapability>> answer = std::move(answers.back());  // one at a time
    const CapChange change = std::move(*cap_change_);
    cap_change_.reset();
    structure_dirty_ = true;
    // Worked out before the state changes: whether the document still shows the percent that was
    // asked for.
    const bool shows_attempt = page_doc::doc_text(doc, charge_limit_key) == charge_limit_text(change.percent);
    if (*answer) {
        // The percent the hardware reports is used, not the one asked for; 80 gives charge_limited
        // true, 100 gives false.
        const std::uint32_t percent = (*answer)->current_percent;
        if (battery_) {
            battery_->capability = **answer;
            battery_->battery.charge_limited = percent < 100;
            battery_->battery.charge_limit_percent = percent;
            if (environment_.last_readings) {
                environment_.last_readings->keep(*battery_);
            }
        }
        // The document follows the confirmed value only if the user has not picked another since.
        if (shows_attempt) {
            put_text_if_changed(doc, charge_limit_key, charge_limit_text(percent));
        }
        cap_notice_ = cap_confirmed_notice(percent);
        end_change(change.key, cap_confirmed_outcome(percent));
        return;
    }
    VORN_WARN("set_charge_limit", "battery cap failed: {}", answer->error());
    // The cap in force goes back into the document, so that the privileged write is not tried again by itself.
    if (shows_attempt && battery_ && battery_->capability) {
        doc.put_str(charge_limit_key, charge_limit_text(battery_->capability->current_percent));
    }
    // The same sentence is the page notice and the failed outcome.
    cap_notice_ = cap_failed_text(answer->error());
    end_change(change.key, std::unexpected(*cap_notice_));
}

// ---- The document --------------------------------------------------------------------------------------------------

void PowerModel::write_applied_state(Document& doc)
{
    // The profile is written only once some profile state exists.
    if (profiles_) {
        put_text_if_changed(doc, profile_key, power_profile_label(applied_profile_));
    }
    put_bool_if_changed(doc, auto_suspend_key, applied_.auto_suspend);
    put_text_if_changed(doc, blank_key, blank_timeout_label(applied_.blank_minutes));
    put_text_if_changed(doc, lock_key, lock_timeout_label(applied_.lock_minutes));
    put_text_if_changed(doc, suspend_key, suspend_timeout_label(applied_.suspend_minutes));
    put_text_if_changed(doc, saver_suspend_key, suspend_timeout_label(applied_.saver_suspend_minutes));
    put_text_if_changed(doc, balanced_suspend_key, suspend_timeout_label(applied_.balanced_suspend_minutes));
    put_text_if_changed(doc, performance_suspend_key, suspend_timeout_label(applied_.performance_suspend_minutes));
    put_text_if_changed(doc, lid_key, button_action_label(applied_.lid_close_action));
    put_text_if_changed(doc, power_key_key, button_action_label(applied_.power_key_action));
    put_text_if_changed(doc, critical_key, button_action_label(applied_.critical_action));
    // The cap is written only when the battery reports a capability.
    if (battery_ && battery_->capability) {
        put_text_if_changed(doc, charge_limit_key, charge_limit_text(battery_->capability->current_percent));
    }
}

void PowerModel::take_request(Document& doc)
{
    // At most one request is taken per pass.
    auto operation = operations::take_operation_request<PowerOperation>(requests_);
    if (!operation) {
        return;
    }
    std::string key = operations::operation_key(*operation);
    // active_ is set before the check so that end_change clears it for an unknown label.
    active_ = ActiveRequest{.key = key, .operation = *operation};
    // A label in no table ends the request at once and the document is left as it was.
    if (auto unknown = unknown_value_text(*operation)) {
        end_change(key, std::unexpected(std::move(*unknown)));
        return;
    }
    // Writing the requested value makes the document differ from the applied state, which the
    // handlers then act on.
    write_request(doc, *operation);
}

// The document holds labels, so the charge-limit percent is turned into its text first.
void PowerModel::write_request(Document& doc, const PowerOperation& operation)
{
    std::visit(
        Overloaded{
            [&](const Op::SetChargeLimit& op) {
                put_text_if_changed(doc, charge_limit_key, charge_limit_text(op.percent));
            },
            [&](const Op::SetProfile& op) { put_text_if_changed(doc, profile_key, op.profile); },
            [&](const Op::SetAutoSuspend& op) { put_bool_if_changed(doc, auto_suspend_key, op.enabled); },
            [&](const Op::SetBlankTimeout& op) { put_text_if_changed(doc, blank_key, op.label); },
            [&](const Op::SetLockTimeout& op) { put_text_if_changed(doc, lock_key, op.label); },
            [&](const Op::SetSuspendTimeout& op) { put_text_if_changed(doc, suspend_key_for(op.profile), op.label); },
            [&](const Op::SetLidAction& op) { put_text_if_changed(doc, lid_key, op.action); },
            [&](const Op::SetPowerKeyAction& op) { put_text_if_changed(doc, power_key_key, op.action); },
            [&](const Op::SetCriticalAction& op) { put_text_if_changed(doc, critical_key, op.action); },
        },
        operation.value);
}

// ---- Requests that no handler took ---------------------------------------------------------------------------------

bool PowerModel::waits_for_worker(const PowerOperation& operation) const
{
    // Profile requests wait for the profile reading and for a running switch; cap requests do the
    // same for the battery; all other kinds wait only for a pending preferences save.
    if (std::holds_alternative<Op::SetProfile>(operation.value)) {
        return !profiles_read_ || profile_change_.has_value();
    }
    if (std::holds_alternative<Op::SetChargeLimit>(operation.value)) {
        return !battery_read_ || cap_change_.has_value();
    }
    return prefs_save_.has_value();
}

bool PowerModel::in_effect(const PowerOperation& operation) const
{
    // An unknown label gives nullopt, which never equals an applied value, so it is never in
    // effect.
    const auto minutes = [](const std::optional<std::uint32_t>& wanted, std::uint32_t applied) {
        return wanted == applied;
    };
    const auto action = [](const std::string& label, PowerAction applied) {
        return button_action_from_label(label) == applied;
    };
    return std::visit(
        Overloaded{
            [&](const Op::SetChargeLimit& op) {
                // Without a capability no cap counts as in effect.
                return battery_ && battery_->capability && battery_->capability->current_percent == op.percent;
            },
            [&](const Op::SetProfile& op) { return power_profile_from_label(op.profile) == applied_profile_; },
            [&](const Op::SetAutoSuspend& op) { return op.enabled == applied_.auto_suspend; },
            [&](const Op::SetBlankTimeout& op) {
                return minutes(short_timeout_minutes_from_label(op.label), applied_.blank_minutes);
            },
            [&](const Op::SetLockTimeout& op) {
                return minutes(short_timeout_minutes_from_label(op.label), applied_.lock_minutes);
            },
            [&](const Op::SetSuspendTimeout& op) {
                // suspend_field_for picks the PowerPrefs member for the profile word, and the
                // comparison uses the long timeout table.
                return minutes(timeout_minutes_from_label(op.label), applied_.*suspend_field_for(op.profile));
            },
            [&](const Op::SetLidAction& op) { return action(op.action, applied_.lid_close_action); },
            [&](const Op::SetPowerKeyAction& op) { return action(op.action, applied_.power_key_action); },
            [&](const Op::SetCriticalAction& op) { return action(op.action, applied_.critical_action); },
        },
        operation.value);
}

// A request the handlers left alone asks for what is in effect, or for what this machine cannot do; either way it
// ends here, so that the runner is free again.
void PowerModel::settle_request()
{
    // Nothing to settle while the request still waits for a reading or a change in flight.
    if (!active_ || waits_for_worker(active_->operation)) {
        return;
    }
    const ActiveRequest request = *active_;
    const auto& operation = request.operation;
    // handle_charge_cap silently ignores percents outside the supported list, so a request for one
    // is refused here with cap_unavailable_text.
    if (const auto* limit = std::get_if<Op::SetChargeLimit>(&operation.value)) {
        const bool offered = battery_ && battery_->capability &&
                             std::ranges::find(battery_->capability->supported_percentages, limit->percent) !=
                                 battery_->capability->supported_percentages.end();
        if (!offered) {
            end_change(request.key, std::unexpected(std::string(cap_unavailable_text)));
            return;
        }
    }
    if (!in_effect(operation)) {
        // Not this page's running operation (the runner gave up on it), or a change no handler could carry out.
        end_change(request.key, std::unexpected(std::string("The Power page could not carry out this change.")));
        active_.reset();
        return;
    }
    if (std::holds_alternative<Op::SetProfile>(operation.value) && profiles_ && !profiles_->active_known) {
        // What is "in effect" is only assumed: the service never said.
        end_change(request.key,
                   std::unexpected(profiles_->unavailable.value_or(profile_failed_text("the active power "
                                                                                       "profile is unknown"))));
        return;
    }
    // The request asked for what is applied, so it ends as a success with an "already" sentence.
    end_change(request.key, already_text(operation));
}

// ---- Handlers ------------------------------------------------------------------------------------------------------

void PowerModel::run_handlers(Document& doc)
{
    // All four run on each pass in this order; the preference handlers share prefs_save_, so at
    // most one preference save starts per pass, with timeouts ahead of actions.
    handle_profile(doc);
    handle_charge_cap(doc);
    handle_timeouts(doc);
    handle_actions(doc);
}

void PowerModel::handle_profile(Document& doc)
{
    // Nothing is started before the profiles are read, or while another switch is in flight.
    if (!profiles_read_ || !profiles_ || profile_change_) {
        return;
    }
    const auto label = page_doc::doc_text(doc, profile_key);
    const auto profile = label ? power_profile_from_label(*label) : std::nullopt;
    // Only a known label that differs from the applied profile starts a switch.
    if (!profile || *profile == applied_profile_) {
        return;
    }
    const PowerOperation operation{Op::SetProfile{*label}};
    if (!operation_allows(operation)) {
        return;
    }
    const std::string key = key_of(operation);
    structure_dirty_ = true;
    // Puts the applied label back so this handler does not try the same refused switch on the next
    // pass, then records the notice and the failed outcome.
    const auto refuse = [&](std::string notice, std::string outcome) {
        doc.put_str(profile_key, power_profile_label(applied_profile_));
        profile_notice_ = std::move(notice);
        end_change(key, std::unexpected(std::move(outcome)));
    };
    if (std::ranges::find(profiles_->available, *profile) == profiles_->available.end()) {
        // An empty list with an unavailable sentence means the service could not be asked;
        // otherwise the device simply lacks this profile.
        if (profiles_->available.empty() && profiles_->unavailable) {
            refuse(*profiles_->unavailable, *profiles_->unavailable);
        } else {
            refuse(profile_unsupported_notice(*label), std::string(profile_not_supported_text));
        }
        return;
    }
    // Set before hand_over so that receive_profile_change can pair the answer with this change.
    profile_change_ = ProfileChange{.key = key, .profile = *profile};
    profile_changes_.hand_over(
        [dispatcher = environment_.backends.dispatcher, wanted = *profile] {
            return dispatcher->set_power_profile(wanted);
        },
        [](std::string_view why) { return system_ops::Status(std::unexpected(std::string(why))); },
        "the power profile " + *label);
    receive_profile_change(doc);  // one no worker could start for is said in this pass
}

void PowerModel::handle_charge_cap(Document& doc)
{
    // Nothing is started before the battery is read, without a capability, or while another cap
    // write is in flight.
    if (!battery_read_ || !battery_ || !battery_->capability || cap_change_) {
        return;
    }
    const auto text = page_doc::doc_text(doc, charge_limit_key);
    const auto percent = text ? charge_limit_from_text(*text) : std::nullopt;
    const ChargeCapability& capability = *battery_->capability;
    // An unknown text, the current cap or an unsupported percent starts nothing; settle_request
    // reports the unsupported case for a request.
    if (!percent || *percent == capability.current_percent ||
        std::ranges::find(capability.supported_percentages, *percent) == capability.supported_percentages.end()) {
        return;
    }
    const PowerOperation operation{Op::SetChargeLimit{*percent}};
    if (!operation_allows(operation)) {
        return;
    }
    const std::string key = key_of(operation);
    structure_dirty_ = true;
    // Recorded before hand_over so receive_cap_change can match the answer.
    cap_change_ = CapChange{.key = key, .percent = *percent};
    cap_changes_.hand_over(
        [battery = environment_.backends.battery, wanted = *percent] {
            return battery->set_charge_limit_checked(wanted);
        },
        [](std::string_view why) { return system_ops::Result<ChargeCapability>(std::unexpected(std::string(why))); },
        "the battery's charge limit");
    receive_cap_change(doc);  // one no worker could start for is said in this pass
}

// Control key of the setting whose save is in flight, or nullopt when none is.
std::optional<std::string> PowerModel::saving() const
{
    if (!prefs_save_) {
        return std::nullopt;
    }
    return prefs_save_->control;
}

void PowerModel::save_setting(std::string_view control, const PowerOperation& operation,
                              const std::function<void(prefs::PowerPrefs&)>& change,
                              std::function<void(Document&)> write_back)
{
    // Empty when no status cell is shared, so the later end_change sends nothing.
    const std::string key = key_of(operation);
    structure_dirty_ = true;
    not_saved_.reset();  // the next change clears what was said about the last one
    // Starting from applied_ makes the one changed member the only difference, which is all
    // save_changed_fields writes.
    prefs::PowerPrefs wanted = applied_;
    change(wanted);
    prefs_save_ = PrefsSave{
        .key = key, .control = std::string(control), .operation = operation, .write_back = std::move(write_back)};
    // The save runs in the background; receive_prefs_save collects its end.
    saves_.want(wanted);
}

void PowerModel::receive_prefs_save(Document& doc)
{
    if (!prefs_save_) {
        return;
    }
    // poll gives nothing until the save ends, then success or a failure with its error.
    const auto ended = saves_.poll();
    if (!ended) {
        return;
    }
    const PrefsSave save = std::move(*prefs_save_);
    prefs_save_.reset();
    structure_dirty_ = true;
    // Taken on both outcomes; after a failure, the values in force are still the earlier ones.
    applied_ = saves_.in_force();
    if (*ended) {
        end_change(save.key, saved_text(save.operation));
        return;
    }
    VORN_WARN("power_prefs_save", "failed to persist power prefs: {}", ended->error().error);
    // What is in force stays in force, the control shows it again, and the page says why right below it.
    not_saved_ = page_workers::NotSaved{.key = save.control, .sentence = prefs_not_saved_text(ended->error().error)};
    // Puts the value still in force back into the control that asked for the change.
    save.write_back(doc);
    end_change(save.key, std::unexpected(not_saved_->sentence));
}

// short_table picks the label table for blank and lock timeouts; the long table serves the suspend
// timers.
void PowerModel::handle_minutes(Document& doc, std::string_view key, std::uint32_t prefs::PowerPrefs::* field,
                                std::string_view (*label_of)(std::uint32_t), bool short_table,
                                const std::function<PowerOperation(std::string)>& operation_for)
{
    const auto label = page_doc::doc_text(doc, key);
    if (!label) {
        return;
    }
    // A label in neither table starts nothing.
    const auto minutes = short_table ? short_timeout_minutes_from_label(*label) : timeout_minutes_from_label(*label);
    if (!minutes || *minutes == applied_.*field || prefs_save_) {
        return;  // (a change made while another is saved waits for it)
    }
    const PowerOperation operation = operation_for(*label);
    if (!operation_allows(operation)) {
        return;
    }
    // A stored value no label names is shown by the table's fallback label; showing it is no choice of the user's.
    if (!shares_status_ && *label == label_of(applied_.*field)) {
        return;
    }
    save_setting(
        key, operation, [field, value = *minutes](prefs::PowerPrefs& p) { p.*field = value; },
        [this, key, field, label_of](Document& d) { d.put_str(key, label_of(applied_.*field)); });
}

void PowerModel::handle_timeouts(Document& doc)
{
    // Auto-suspend is handled first; if it starts a save, prefs_save_ makes every minute handler
    // below wait.
    if (const auto wanted = page_doc::doc_bool(doc, auto_suspend_key);
        wanted && *wanted != applied_.auto_suspend && !prefs_save_) {
        const PowerOperation operation{Op::SetAutoSuspend{*wanted}};
        if (operation_allows(operation)) {
            save_setting(
                auto_suspend_key, operation, [value = *wanted](prefs::PowerPrefs& p) { p.auto_suspend = value; },
                [this](Document& d) { d.put_bool(auto_suspend_key, applied_.auto_suspend); });
        }
    }
    using P = prefs::PowerPrefs;
    handle_minutes(doc, blank_key, &P::blank_minutes, blank_timeout_label, true,
                   [](std::string label) { return PowerOperation{Op::SetBlankTimeout{std::move(label)}}; });
    handle_minutes(doc, lock_key, &P::lock_minutes, lock_timeout_label, true,
                   [](std::string label) { return PowerOperation{Op::SetLockTimeout{std::move(label)}}; });
    const auto suspend = [](std::string_view word) {
        return [word](std::string label) {
            return PowerOperation{Op::SetSuspendTimeout{std::string(word), std::move(label)}};
        };
    };
    // The word passed in becomes the profile of the SetSuspendTimeout operation, so each timer
    // reports under its own title.
    handle_minutes(doc, suspend_key, &P::suspend_minutes, suspend_timeout_label, false, suspend("default"));
    handle_minutes(doc, saver_suspend_key, &P::saver_suspend_minutes, suspend_timeout_label, false, suspend("saver"));
    handle_minutes(doc, balanced_suspend_key, &P::balanced_suspend_minutes, suspend_timeout_label, false,
                   suspend("balanced"));
    handle_minutes(doc, performance_suspend_key, &P::performance_suspend_minutes, suspend_timeout_label, false,
                   suspend("performance"));
}

// Same flow as handle_minutes, but the value is a PowerAction from the button-action table.
void PowerModel::handle_action(Document& doc, std::string_view key, PowerAction prefs::PowerPrefs::* field,
                               const std::function<PowerOperation(std::string)>& operation_for)
{
    const auto label = page_doc::doc_text(doc, key);
    const auto action = label ? button_action_from_label(*label) : std::nullopt;
    // An unknown label, the applied action or a save already in flight starts nothing.
    if (!action || *action == applied_.*field || prefs_save_) {
        return;
    }
    const PowerOperation operation = operation_for(*label);
    if (!operation_allows(operation)) {
        return;
    }
    save_setting(
        key, operation, [field, value = *action](prefs::PowerPrefs& p) { p.*field = value; },
        [this, key, field](Document& d) { d.put_str(key, button_action_label(applied_.*field)); });
}

// Lid, then power key, then critical battery; the first to start a save makes the others wait for
// the next pass.
void PowerModel::handle_actions(Document& doc)
{
    using P = prefs::PowerPrefs;
    handle_action(doc, lid_key, &P::lid_close_action,
                  [](std::string label) { return PowerOperation{Op::SetLidAction{std::move(label)}}; });
    handle_action(doc, power_key_key, &P::power_key_action,
                  [](std::string label) { return PowerOperation{Op::SetPowerKeyAction{std::move(label)}}; });
    handle_action(doc, critical_key, &P::critical_action,
                  [](std::string label) { return PowerOperation{Op::SetCriticalAction{std::move(label)}}; });
}

}  // namespace settings::panes::power
