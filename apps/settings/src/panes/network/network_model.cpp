#include "panes/network/network_model.hpp"
#include "panes/network/network_reading.hpp"

#include "page_workers/unsaved.hpp"

#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <type_traits>
#include <utility>

namespace settings::panes::network {

namespace {

using page_doc::Document;
using Op = NetworkOperation;
namespace net = system_ops::network;

// Acts on a press once: answers whether it was set, and clears it first.
bool consume(Document& doc, std::string_view key)
{
    if (page_doc::doc_bool(doc, key) != true) {
        return false;
    }
    doc.put_bool(key, false);
    return true;
}

std::string_view on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

// ---- Keys and labels ----

std::string id_part(std::string_view id)
{
    std::string part;
    part.reserve(id.size());
    for (const char c : id) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-') {
            part.push_back(c);
        } else {
            part += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return part;
}

std::string vpn_key(std::string_view uuid) { return fmt::format("network.vpn.{}", id_part(uuid)); }
std::string connect_key(std::string_view ssid) { return fmt::format("network.connect.{}", id_part(ssid)); }
std::string join_key(std::string_view ssid) { return fmt::format("network.join.{}", id_part(ssid)); }

std::string_view connectivity_label(Connectivity connectivity)
{
    switch (connectivity) {
    case Connectivity::Offline: return "Offline";
    case Connectivity::SignInRequired: return "Sign-in required";
    case Connectivity::Limited: return "Limited connectivity";
    case Connectivity::Connected: return "Connected to the internet";
    case Connectivity::NotChecked: break;
    }
    return "Connectivity not checked";
}

std::uint8_t signal_level(const WifiNetwork& network)
{
    return static_cast<std::uint8_t>(std::min(3, network.signal / 25));
}

std::string wifi_status_label(const NetworkSnapshot& state)
{
    if (!state.wifi_enabled || !state.wifi_device) {
        return wifi_status_label(state.wifi_enabled, state.wifi_networks);
    }
    if (state.wifi_device->connected && state.wifi_device->connection) {
        return fmt::format("Connected to {}", *state.wifi_device->connection);
    }
    return "Not connected";
}

std::string wifi_status_label(bool wifi_enabled, const std::vector<WifiNetwork>& networks)
{
    if (!wifi_enabled) {
        return "Wi-Fi is off";
    }
    const auto in_use = std::ranges::find_if(networks, &WifiNetwork::in_use);
    return in_use == networks.end() ? std::string("Not connected") : fmt::format("Connected to {}", in_use->ssid);
}

namespace {

// The page's switches of the machine: Wi-Fi, wired, airplane mode, the hotspot and mobile broadband. Each is changed
// by its own call and answered from the state read again right after it (the radio's, or the wired device's), never
// from a scan.
struct SwitchRow {
    std::string_view key;
    std::string_view done;     // "<done> enabled." / "<done> disabled."
    std::string_view failure;  // "<failure>: <error>"
    std::string_view name;     // "<name> is already on."
    // A failure in the log: "<log_message>: op=<log_op> error=<error>" (the link switches by their call, the radio
    // switches by their label).
    std::string_view log_message;
    std::string_view log_op;
    system_ops::Status (system_ops::Dispatcher::*set)(bool);  // the switch's one route to the machine
    Op (*operation)(bool);
    bool (*in_force)(const NetworkSnapshot&);
};

const std::array<SwitchRow, 5> switch_rows{{
    {wifi_key, "Wi-Fi", "Could not change Wi-Fi power", "Wi-Fi", "network pane dispatch failed", "set_wifi",
     &system_ops::Dispatcher::set_wifi, [](bool on) { return Op(Op::SetWifiEnabled{on}); },
     [](const NetworkSnapshot& s) { return s.wifi_enabled; }},
    {wired_key, "Wired networking", "Could not change wired networking", "Wired networking",
     "network pane dispatch failed", "set_wired", &system_ops::Dispatcher::set_wired,
     [](bool on) { return Op(Op::SetWiredEnabled{on}); },
     [](const NetworkSnapshot& s) { return s.wired && s.wired->enabled; }},
    {airplane_key, "airplane", "Could not change airplane state", "Airplane mode", "radio action failed", "airplane",
     &system_ops::Dispatcher::set_airplane_mode, [](bool on) { return Op(Op::SetAirplaneMode{on}); },
     [](const NetworkSnapshot& s) { return s.radio.airplane_mode; }},
    {hotspot_key, "hotspot", "Could not change hotspot state", "The hotspot", "radio action failed", "hotspot",
     &system_ops::Dispatcher::set_hotspot, [](bool on) { return Op(Op::SetHotspot{on}); },
     [](const NetworkSnapshot& s) { return s.radio.hotspot_active; }},
    {mobile_key, "mobile", "Could not change mobile state", "Mobile broadband", "radio action failed", "mobile",
     &system_ops::Dispatcher::set_mobile_broadband, [](bool on) { return Op(Op::SetMobileBroadband{on}); },
     [](const NetworkSnapshot& s) { return s.radio.mobile_broadband; }},
}};

const SwitchRow& switch_row(std::string_view key) { return *std::ranges::find(switch_rows, key, &SwitchRow::key); }

std::string done_text(const SwitchRow& row, bool enabled)
{
    return fmt::format("{} {}.", row.done, enabled ? "enabled" : "disabled");
}

}  // namespace

// The state a switch is answered from, read right after its change.
struct NetworkModel::SwitchReading {
    std::optional<system_ops::Result<bool>> wifi;
    std::optional<system_ops::Result<std::optional<WiredDevice>>> wired;
    system_ops::Result<RadioState> radio;

    static SwitchReading take(NetworkBackend& backend, std::string_view key)
    {
        SwitchReading reading{.radio = backend.network->get_radio_state()};
        if (key == wired_key) {
            reading.wired = backend.network->get_wired();
        } else {
            reading.wifi = backend.network->get_wifi();
        }
        return reading;
    }
};

// ---- The model ----

NetworkModel::NetworkModel(NetworkBackend backend, NetworkWorkers workers)
    : NetworkModel(std::move(backend), std::move(workers), NetworkSnapshot{})
{
    loading_ = true;
    cards_read_ = false;
    // The cards first, from the radio and the devices; the rest of the page follows them, and the networks in range
    // show as the last scan left them until a new scan, on its own worker, ends.
    post(workers_.actions, [](NetworkBackend& backend) -> Answer {
        auto reading = Reading::take_cards(backend);
        return [reading = std::move(reading)](NetworkModel& model, Document& doc) {
            model.loading_ = false;
            model.apply_reading(doc, reading);
            if (reading.wifi_networks && !*reading.wifi_networks) {
                (void)model.read_failed(reading.wifi_networks->error());
            }
            if (reading.stopped) {
                // NetworkManager cannot be reached, or its tool did not answer: the rest would fail alike, or wait as
                // long. A refresh reads everything again.
                return;
            }
            model.post(model.workers_.actions, [](NetworkBackend& backend) -> Answer {
                auto rest = Reading::take_rest(backend, true);
                return [rest = std::move(rest)](NetworkModel& model, Document& doc) { model.apply_reading(doc, rest); };
            });
            if (model.state_.wifi_enabled) {
                model.start_scan();
            }
        };
    });
}

NetworkModel::NetworkModel(NetworkBackend backend, NetworkWorkers workers, NetworkSnapshot state)
    : backend_(std::move(backend)),
      workers_(std::move(workers)),
      inbox_(std::make_shared<page_workers::Inbox<Answer>>(vorn_ui::WakeHandle::create())),
      state_(std::move(state)),
      requests_(std::nullopt),
      status_(operations::OperationStatus::idle())
{
    cards_read_ = true;  // a known reading
}

NetworkModel::~NetworkModel()
{
    for (auto& [ssid, buffer] : wifi_passwords_) {
        buffer->clear();
    }
    hotspot_password_->clear();
    enterprise_password_->clear();
    mobile_pin_->clear();
}

void NetworkModel::share_operation_requests(operations::OperationRequestCell cell)
{
    requests_ = std::move(cell);
    shares_requests_ = true;
}

void NetworkModel::share_operation_status(operations::OperationStatusCell cell)
{
    status_ = std::move(cell);
    shares_status_ = true;
}

vorn_ui::SharedLockedText NetworkModel::password_buffer(std::string_view ssid) const
{
    if (expanded_ != ssid) {
        return nullptr;
    }
    const auto found = wifi_passwords_.find(ssid);
    return found == wifi_passwords_.end() ? nullptr : found->second;
}

void NetworkModel::post(const Executor& executor, std::function<Answer(NetworkBackend&)> work)
{
    ++in_flight_;
    executor([backend = backend_, inbox = inbox_, work = std::move(work)]() mutable {
        Answer answer = work(backend);
        (void)inbox->put([answer = std::move(answer)](NetworkModel& model, Document& doc) {
            --model.in_flight_;
            answer(model, doc);
        });
    });
}

void NetworkModel::take_answers(Document& doc)
{
    // An answer may hand over more work (a switch's follow-up reading): what that brings in is taken too.
    for (auto answers = inbox_->take(); !answers.empty(); answers = inbox_->take()) {
        for (auto& answer : answers) {
            answer(*this, doc);
        }
    }
}

void NetworkModel::sync(Document& doc)
{
    take_answers(doc);
    if (loading_) {
        clear_unheard_presses(doc);
        return;
    }
    seed(doc);
    replay(doc);
    apply_switches(doc);
    apply_vpns(doc);
    profile_changes(doc);
    share_presses(doc);
    hotspot_presses(doc);
    profile_choosers(doc);
    apply_ipv4(doc);
    create_mobile_profile(doc);
    editor_presses(doc);
    run_diagnostics(doc);
    apply_policy(doc);
    unlock_sim(doc);
    connect_enterprise(doc);
    choose_certificate(doc);
    open_captive_portal(doc);
    vpn_tool_presses(doc);
    refresh(doc);
    follow_expanded(doc);
    connect_presses(doc);
    clear_unheard_presses(doc);
    // A worker that answered at once is heard in this same pass, and a switch's newer value starts after it.
    take_answers(doc);
    apply_switches(doc);
    settle_switch_operation(doc);
}

void NetworkModel::seed(Document& doc)
{
    if (!std::exchange(needs_seed_, false)) {
        return;
    }
    // A press an earlier visit left is not this visit's.
    clear_unheard_presses(doc);
    // The switches show the machine as it is now, whatever an earlier visit left in the document.
    for (const auto& row : switch_rows) {
        doc.put_bool(row.key, row.in_force(state_));
    }
    for (const auto key : {refresh_key, diagnostics_key, captive_portal_key, vpn_tool_open_key, hotspot_apply_key,
                           hotspot_qr_key, mobile_create_key, mobile_unlock_key, enterprise_connect_key,
                           enterprise_editor_key, enterprise_choose_ca_key, policy_editor_key}) {
        doc.put_bool(key, false);
    }
    doc.put_str(expanded_key, "");
    seed_vpn_keys(doc);
    for (const auto& vpn : state_.vpns) {
        doc.put_bool(vpn_tool_key(vpn.uuid), false);
    }
    (void)doc.update_text(page_doc::seed_text_object(doc, hotspot_ssid_key), hotspot_name_);
    doc.put_str(hotspot_band_key, hotspot_band_);
    for (const auto key : {enterprise_profile_key, enterprise_ssid_key, enterprise_identity_key,
                           enterprise_anonymous_key, enterprise_ca_key, enterprise_client_cert_key,
                           enterprise_private_key_key, mobile_profile_key, mobile_apn_key}) {
        (void)page_doc::seed_text_object(doc, key);
    }
    doc.put_str(enterprise_method_key, eap_method_choices[0]);
    doc.put_str(enterprise_phase2_key, phase2_choices[0]);
    if (!state_.sims.empty()) {
        doc.put_str(mobile_sim_key, state_.sims.front().label);
    }
    if (const auto* profile = policy_profile(); profile && !doc.contains(policy_profile_key)) {
        doc.put_str(policy_profile_key, profile_choice_label(*profile));
    }
    if (const auto* profile = ipv4_profile(); profile && !doc.contains(ipv4_profile_key)) {
        doc.put_str(ipv4_profile_key, profile_choice_label(*profile));
    }
    seed_profile_keys(doc, {});
}

void NetworkModel::seed_vpn_keys(Document& doc)
{
    // A connection listed for the first time gets its key, so that its switch shows whether it is up.
    for (const auto& vpn : state_.vpns) {
        if (seeded_vpns_.insert(vpn.uuid).second && !vpn_asked_.contains(vpn.uuid)) {
            doc.put_bool(vpn_key(vpn.uuid), vpn.active);
        }
    }
}

void NetworkModel::apply_reading(Document& doc, const Reading& reading)
{
    const SwitchStates switches_before = switches_in_force();
    if (reading.cards) {
        apply_cards(reading);
    }
    show_switches(doc, switches_before);
    if (reading.rest) {
        apply_rest(doc, reading);
    }
}

void NetworkModel::apply_cards(const Reading& reading)
{
    if (!reading.cards_stopped) {
        cards_read_ = true;
    }
    if (reading.wifi_enabled) {
        state_.wifi_enabled = *reading.wifi_enabled;
        manager_missing_.reset();
    } else if (auto absent = net::manager_absence(reading.wifi_enabled.error())) {
        // Said once at the top of the page; nmcli's own words go to the log.
        if (!manager_missing_) {
            VORN_WARN(kLogTag, "NetworkManager unavailable: op=get_wifi error={}", reading.wifi_enabled.error());
        }
        manager_missing_ = std::move(*absent);
    }
    if (reading.wifi_device) {
        state_.wifi_device = *reading.wifi_device;
    } else {
        state_.wifi_device.reset();
    }
    if (reading.wifi_networks && *reading.wifi_networks) {
        state_.wifi_networks = **reading.wifi_networks;
    }
    if (!state_.wifi_enabled) {
        state_.wifi_networks.clear();
    }
    if (reading.wired) {
        state_.wired = *reading.wired;
    } else if (loading_ || needs_seed_) {
        state_.wired.reset();
    }
    if (reading.radio) {
        state_.radio = *reading.radio;
    }
}

void NetworkModel::apply_rest(Document& doc, const Reading& reading)
{
    state_.connectivity = reading.connectivity.value_or(Connectivity::NotChecked);
    if (reading.vpns) {
        state_.vpns = *reading.vpns;
        for (const auto& vpn : state_.vpns) {
            // A connection brought up or down elsewhere: its switch follows, unless a change of it is under way.
            if (!needs_seed_ && seeded_vpns_.contains(vpn.uuid) && !vpn_asked_.contains(vpn.uuid)) {
                doc.put_bool(vpn_key(vpn.uuid), vpn.active);
            }
        }
        if (!needs_seed_) {
            seed_vpn_keys(doc);
        }
    }
    state_.profiles = reading.profiles.value_or(std::vector<SavedNetworkProfile>{});
    auto before = std::exchange(state_.profile_settings, reading.profile_settings);
    // The editors keep their profile while it is there; else they show the first of its kind.
    const auto keep = [&](std::optional<std::string>& choice, std::string_view type) {
        if (choice && std::ranges::any_of(state_.profiles, [&](const SavedNetworkProfile& p) {
                return p.uuid == *choice && p.connection_type == type;
            })) {
            return;
        }
        const auto first = std::ranges::find(state_.profiles, type, &SavedNetworkProfile::connection_type);
        choice = first == state_.profiles.end() ? std::nullopt : std::optional<std::string>(first->uuid);
    };
    const auto old_policy = policy_profile_;
    const auto old_ipv4 = ipv4_profile_;
    keep(policy_profile_, net::wifi_profile_type);
    keep(ipv4_profile_, net::ethernet_profile_type);
    // A chooser whose profile went shows the one the editor took in its place.
    const auto follow = [&](std::string_view key, const std::optional<std::string>& old,
                            const SavedNetworkProfile* shown) {
        if (needs_seed_ || !old || shown == nullptr || shown->uuid == *old) {
            return;
        }
        doc.put_str(key, profile_choice_label(*shown));
    };
    follow(policy_profile_key, old_policy, policy_profile());
    follow(ipv4_profile_key, old_ipv4, ipv4_profile());
    // Choosers of profiles (and the SIM) that arrive after the page was seeded get their first value.
    if (!needs_seed_) {
        if (const auto* profile = policy_profile(); profile && !doc.contains(policy_profile_key)) {
            doc.put_str(policy_profile_key, profile_choice_label(*profile));
        }
        if (const auto* profile = ipv4_profile(); profile && !doc.contains(ipv4_profile_key)) {
            doc.put_str(ipv4_profile_key, profile_choice_label(*profile));
        }
        if (reading.sims_read && !state_.sims.empty() && !doc.contains(mobile_sim_key)) {
            doc.put_str(mobile_sim_key, state_.sims.front().label);
        }
    }
    state_.hotspot_clients = reading.hotspot_clients.value_or(std::vector<HotspotClient>{});
    if (reading.sims_read) {
        state_.sims = reading.sims.value_or(std::vector<MobileSim>{});
    }
    if (!needs_seed_) {
        seed_profile_keys(doc, before);
    }
}

NetworkModel::SwitchStates NetworkModel::switches_in_force() const
{
    SwitchStates states{};
    for (std::size_t i = 0; i < switch_rows.size(); ++i) {
        states[i] = switch_rows[i].in_force(state_);
    }
    return states;
}

void NetworkModel::show_switches(Document& doc, const SwitchStates& before, std::string_view skip)
{
    if (needs_seed_) {
        return;  // the seed writes them all
    }
    // A switch follows the machine, unless a change of it is under way or the user has just asked for one (the
    // document no longer shows what was in force): then it shows what was asked for.
    for (std::size_t i = 0; i < switch_rows.size(); ++i) {
        const SwitchRow& row = switch_rows[i];
        if (row.key == skip || switching_.contains(row.key) || page_doc::doc_bool(doc, row.key) != before[i]) {
            continue;
        }
        doc.put_bool(row.key, row.in_force(state_));
    }
}

// ---- Operations ----

void NetworkModel::replay(Document& doc)
{
    auto operation = operations::take_operation_request<NetworkOperation>(requests_);
    if (!operation) {
        return;
    }
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, Op::Refresh>) {
                doc.put_bool(refresh_key, true);
            } else if constexpr (std::is_same_v<T, Op::RunDiagnostics>) {
                doc.put_bool(diagnostics_key, true);
            } else {
                const SwitchRow& row = switch_row(std::is_same_v<T, Op::SetWifiEnabled>    ? wifi_key
                                                  : std::is_same_v<T, Op::SetWiredEnabled> ? wired_key
                                                  : std::is_same_v<T, Op::SetAirplaneMode> ? airplane_key
                                                  : std::is_same_v<T, Op::SetHotspot>      ? hotspot_key
                                                                                           : mobile_key);
                take_switch_operation(doc, row.key, *operation, op.enabled);
            }
        },
        operation->value);
}

void NetworkModel::take_switch_operation(Document& doc, std::string_view key, const NetworkOperation& operation,
                                         bool enabled)
{
    const SwitchRow& row = switch_row(key);
    if (key == wired_key && !state_.wired) {
        (void)operations::answer_operation(status_, operation,
                                           std::unexpected("wired networking is unavailable on this device"));
        return;
    }
    const auto made = changed_unanswered_.find(key);
    const bool made_here = made != changed_unanswered_.end() && made->second == enabled;
    if (made != changed_unanswered_.end()) {
        changed_unanswered_.erase(made);
    }
    doc.put_bool(key, enabled);
    if (!switching_.contains(key) && row.in_force(state_) == enabled) {
        // In force already: by the page's own change this operation stands for, or before it came.
        (void)operations::answer_operation(
            status_, operation,
            made_here ? done_text(row, enabled) : fmt::format("{} is already {}.", row.name, on_off(enabled)));
        return;
    }
    // Answered when its change ends (started in this pass, or after the change of the switch under way).
    taken_switch_ = TakenSwitch{.operation = operation, .key = std::string(key), .enabled = enabled};
}

void NetworkModel::settle_switch_operation(Document& doc)
{
    if (!taken_switch_ || switching_.contains(taken_switch_->key)) {
        return;
    }
    const SwitchRow& row = switch_row(taken_switch_->key);
    const bool enabled = taken_switch_->enabled;
    if (row.in_force(state_) != enabled && page_doc::doc_bool(doc, row.key) == enabled) {
        return;  // its change starts in the next pass
    }
    const TakenSwitch taken = std::move(*taken_switch_);
    taken_switch_.reset();
    if (row.in_force(state_) == enabled) {
        (void)operations::answer_operation(status_, taken.operation, done_text(row, enabled));
        return;
    }
    // The user put the switch back on the page before this change could start: the last value wins.
    (void)operations::answer_operation(
        status_, taken.operation,
        std::unexpected(fmt::format("{} was not switched {}: it was switched {} on this page meanwhile.", row.name,
                                    on_off(enabled), on_off(!enabled))));
}

// ---- Switches ----

void NetworkModel::apply_switches(Document& doc)
{
    for (const auto& row : switch_rows) {
        const auto requested = page_doc::doc_bool(doc, row.key);
        // One change of a switch at a time: a newer value waits in the document and is applied when it ends.
        if (!requested || switching_.contains(row.key) || *requested == row.in_force(state_)) {
            continue;
        }
        if (row.key == wired_key && !state_.wired) {
            doc.put_bool(row.key, false);
            continue;
        }
        start_switch(row.key, *requested);
    }
}

void NetworkModel::start_switch(std::string_view key, bool enabled)
{
    const SwitchRow& row = switch_row(key);
    switching_[std::string(key)] = enabled;
    // Counted from here until the switch has reached the machine: the program's end waits for it.
    post(workers_.actions,
         [&row, enabled,
          change = page_workers::change_queued(fmt::format("{} switched {}", row.name, enabled ? "on" : "off"))](
             NetworkBackend& backend) -> Answer {
             change->started(page_workers::default_change_limit);
             auto changed = ((*backend.dispatcher).*row.set)(enabled);
             change->end_by(changed);
             auto after = SwitchReading::take(backend, row.key);
             return [&row, enabled, changed = std::move(changed), after = std::move(after)](
                        NetworkModel& model, Document& doc) { model.switched(doc, row.key, enabled, changed, after); };
         });
}

void NetworkModel::switched(Document& doc, std::string_view key, bool enabled, const system_ops::Status& changed,
                            const SwitchReading& after)
{
    const SwitchRow& row = switch_row(key);
    const SwitchStates before = switches_in_force();
    switching_.erase(std::string(key));
    // What the radio (or the wired device) says now; a change made counts as in force when it could not be read.
    if (after.radio) {
        state_.radio = *after.radio;
    }
    if (after.wifi && *after.wifi) {
        state_.wifi_enabled = **after.wifi;
    } else if (after.radio && key != wired_key) {
        state_.wifi_enabled = after.radio->wifi_enabled;
    }
    if (after.wired && *after.wired) {
        state_.wired = **after.wired;
    }
    const bool read_again = key == wired_key  ? after.wired && *after.wired
                            : key == wifi_key ? after.wifi && *after.wifi
                                              : after.radio.has_value();
    if (changed && !read_again) {
        if (key == wifi_key) {
            state_.wifi_enabled = enabled;
        } else if (key == wired_key) {
            if (state_.wired) {
                state_.wired->enabled = enabled;
            }
        } else if (key == airplane_key) {
            state_.radio.airplane_mode = enabled;
        } else if (key == hotspot_key) {
            state_.radio.hotspot_active = enabled;
        } else {
            state_.radio.mobile_broadband = enabled;
        }
    }
    if (!state_.wifi_enabled) {
        state_.wifi_networks.clear();
    }

    operations::OperationOutcome outcome = done_text(row, enabled);
    if (!changed) {
        VORN_WARN(kLogTag, "{}: op={} error={}", row.log_message, row.log_op, changed.error());
        // Said on the page too: the user's own flip has no operation to answer.
        std::string sentence = fmt::format("{}: {}", row.failure, cmd_runner::error_line(changed.error()));
        say(sentence);
        outcome = std::unexpected(std::move(sentence));
    }
    if (taken_switch_ && taken_switch_->key == key && taken_switch_->enabled == enabled) {
        (void)operations::answer_operation(status_, taken_switch_->operation, outcome);
        taken_switch_.reset();
        changed_unanswered_.erase(std::string(key));
    } else if (changed) {
        // The operation of the page's own flip may still be on its way: it is answered by this change.
        changed_unanswered_[std::string(key)] = enabled;
    }
    // The switch shows what is in force, unless the user (or an operation) asked for another value meanwhile: that
    // change starts now.
    if (page_doc::doc_bool(doc, key) == enabled) {
        doc.put_bool(key, row.in_force(state_));
    }
    show_switches(doc, before, key);
    // The rest of the page follows in the background: the profiles, VPNs and connectivity, and the networks in
    // range when Wi-Fi is on.
    if (changed) {
        post(workers_.actions, [](NetworkBackend& backend) -> Answer {
            auto reading = Reading::take(backend);
            return [reading = std::move(reading)](NetworkModel& model, Document& doc) {
                model.apply_reading(doc, reading);
            };
        });
        if (state_.wifi_enabled) {
            start_scan();
        }
    }
}

void NetworkModel::apply_vpns(Document& doc)
{
    for (const auto& vpn : state_.vpns) {
        // A connection without a key yet (listed after the page opened) is left as it is.
        const auto requested = page_doc::doc_bool(doc, vpn_key(vpn.uuid));
        if (!requested || *requested == vpn.active || vpn_asked_.contains(vpn.uuid)) {
            continue;
        }
        const bool enabled = *requested;
        vpn_asked_[vpn.uuid] = enabled;
        post(workers_.actions,
             [name = vpn.name, uuid = vpn.uuid, enabled,
              change = page_workers::change_queued(fmt::format(
                  "the VPN {} switched {}", vpn.name, enabled ? "on" : "off"))](NetworkBackend& backend) -> Answer {
                 change->started(page_workers::default_change_limit);
                 auto changed = backend.dispatcher->set_vpn_connection(name, enabled);
                 change->end_by(changed);
                 auto vpns = backend.network->list_vpn_connections();
                 return [=](NetworkModel& model, Document& doc) {
                     model.vpn_asked_.erase(uuid);
                     if (vpns) {
                         model.state_.vpns = *vpns;
                     }
                     const auto listed = std::ranges::find(model.state_.vpns, uuid, &VpnConnection::uuid);
                     if (changed && listed != model.state_.vpns.end() && !vpns) {
                         listed->active = enabled;
                     }
                     if (changed) {
                         model.vpn_failures_.erase(uuid);
                     } else {
                         VORN_WARN(kLogTag, "VPN action failed: op=set_vpn_connection profile={} error={}", name,
                                   changed.error());
                         model.vpn_failures_[uuid] =
                             fmt::format("Could not {} {}: {}", enabled ? "connect" : "disconnect", name,
                                         cmd_runner::error_line(changed.error()));
                     }
                     if (listed != model.state_.vpns.end()) {
                         doc.put_bool(vpn_key(uuid), listed->active);
                     }
                     model.seed_vpn_keys(doc);
                 };
             });
    }
}

void NetworkModel::clear_unheard_presses(Document& doc)
{
    // What is still pressed now names something the page could not act on: cleared, never acted on later.
    for (const auto& key : doc.keys()) {
        const bool press = key.starts_with("network.connect.") || key.starts_with("network.join.") ||
                           key.starts_with("network.vpn.vessix.");
        if (press && page_doc::doc_bool(doc, key) == true) {
            VORN_INFO(kLogTag, "press dropped: key={} reason=nothing to act on", key);
            doc.put_bool(key, false);
        }
    }
}

// ---- Presses ----

void NetworkModel::run_diagnostics(Document& doc)
{
    if (!consume(doc, diagnostics_key)) {
        return;
    }
    post(workers_.actions, [](NetworkBackend& backend) -> Answer {
        auto result = backend.connections->connection_diagnostics();
        return [result = std::move(result)](NetworkModel& model, Document&) {
            const NetworkOperation operation = Op::RunDiagnostics{};
            if (result) {
                model.diagnostics_ = *result;
                (void)operations::answer_operation(model.status_, operation, "Network diagnostics completed.");
            } else {
                std::string sentence =
                    fmt::format("Diagnostics unavailable: {}", cmd_runner::error_line(result.error()));
                model.say(sentence);
                (void)operations::answer_operation(model.status_, operation, std::unexpected(std::move(sentence)));
            }
        };
    });
}

void NetworkModel::open_captive_portal(Document& doc)
{
    if (!consume(doc, captive_portal_key)) {
        return;
    }
    post(workers_.actions, [](NetworkBackend& backend) -> Answer {
        system_ops::Status opened;
        if (auto uri = backend.connections->captive_portal_uri(); !uri) {
            opened = std::unexpected(uri.error());
        } else {
            opened = backend.open_uri(*uri);
        }
        return [opened](NetworkModel& model, Document&) {
            if (!opened) {
                model.say(fmt::format("Could not open network sign-in: {}", cmd_runner::error_line(opened.error())));
            }
        };
    });
}

void NetworkModel::refresh(Document& doc)
{
    if (!consume(doc, refresh_key)) {
        return;
    }
    post(workers_.actions, [](NetworkBackend& backend) -> Answer {
        auto reading = Reading::take(backend);
        return
            [reading = std::move(reading)](NetworkModel& model, Document& doc) { model.apply_reading(doc, reading); };
    });
    // Answered by a scan that starts after the press.
    refresh_scan_ = scan_number_ + 1;
    start_scan();
}

void NetworkModel::start_scan()
{
    if (scanning_) {
        scan_again_ = true;
        return;
    }
    scanning_ = true;
    const std::uint64_t number = ++scan_number_;
    post(workers_.scans, [number](NetworkBackend& backend) -> Answer {
        auto networks = backend.network->list_wifi_networks();
        return [number, networks = std::move(networks)](NetworkModel& model, Document&) {
            model.scanned(number, networks);
        };
    });
}

void NetworkModel::scanned(std::uint64_t number, const system_ops::Result<std::vector<WifiNetwork>>& networks)
{
    scanning_ = false;
    if (networks) {
        // A scan that ended after Wi-Fi was switched off finds nothing in range.
        state_.wifi_networks = state_.wifi_enabled ? *networks : std::vector<WifiNetwork>{};
    } else {
        VORN_WARN(kLogTag, "rescan failed: op=list_wifi_networks error={}", networks.error());
    }
    if (refresh_scan_ && number >= *refresh_scan_) {
        refresh_scan_.reset();
        const NetworkOperation operation = Op::Refresh{};
        operations::OperationOutcome outcome = std::string("Network list refreshed.");
        if (!networks) {
            outcome = std::unexpected(read_failed(networks.error()));
        } else if (status_is_read_failure_) {
            status_text_.reset();  // read now
            status_is_read_failure_ = false;
        }
        (void)operations::answer_operation(status_, operation, outcome);
    }
    if (std::exchange(scan_again_, false)) {
        start_scan();
    }
}

// ---- Joining a Wi-Fi network ----

void NetworkModel::switch_secret_field(Document& doc, std::optional<std::string> ssid)
{
    if (ssid == expanded_) {
        return;
    }
    doc.put_str(expanded_key, ssid.value_or(""));
    if (ssid && !wifi_passwords_.contains(*ssid)) {
        wifi_passwords_.emplace(*ssid, vorn_ui::LockedText::create());
    }
    if (expanded_) {
        if (const auto old = wifi_passwords_.find(*expanded_); old != wifi_passwords_.end()) {
            old->second->clear();
            wifi_passwords_.erase(old);
        }
    }
    expanded_ = std::move(ssid);
}

void NetworkModel::follow_expanded(Document& doc)
{
    // The open row as the document names it, with its buffer made or wiped as when the page moves it itself, so
    // that the field shown is always the buffer Join reads.
    const std::string named = page_doc::doc_text(doc, expanded_key).value_or("");
    std::optional<std::string> wanted = named.empty() ? std::nullopt : std::optional<std::string>(named);
    if (wanted != expanded_) {
        switch_secret_field(doc, std::move(wanted));
    }
}

void NetworkModel::connect_presses(Document& doc)
{
    const std::vector<WifiNetwork> networks = state_.wifi_networks;
    for (const auto& network : networks) {
        const bool busy = pending_joins_.contains(network.ssid);
        if (consume(doc, connect_key(network.ssid)) && !network.in_use && !busy) {
            if (network.open()) {
                start_join(doc, network, nullptr, false);
            } else if (expanded_ == network.ssid) {
                switch_secret_field(doc, std::nullopt);  // "Cancel"
            } else if (wanting_password_.erase(network.ssid) > 0) {
                // Its sealed password was unavailable: the row opens for the user's own.
                switch_secret_field(doc, network.ssid);
                say(fmt::format("Enter the password for {}.", network.ssid));
            } else {
                // A saved network joins with what NetworkManager keeps for it; any other with the password sealed
                // on another of the user's devices, if there is one.
                const bool saved = std::ranges::any_of(state_.profiles, [&](const SavedNetworkProfile& p) {
                    return p.name == network.ssid && p.connection_type == net::wifi_profile_type;
                });
                start_join(doc, network, nullptr, !saved);
            }
        }
        if (consume(doc, join_key(network.ssid)) && !busy) {
            std::shared_ptr<vorn_ui::SecretBytes> password;
            if (const auto buffer = password_buffer(network.ssid); buffer && !buffer->empty()) {
                password = std::make_shared<vorn_ui::SecretBytes>(buffer->copy());
            }
            // A password NetworkManager would refuse is not sent: the page says why, and the row stays open to mend it.
            if (auto valid = password ? net::check_wifi_password(password->view()) : system_ops::Status{}; !valid) {
                job_failed(network.ssid, valid.error());
                continue;
            }
            start_join(doc, network, std::move(password), false);
        }
    }
}

namespace {

using vorn_ui::collaboration::broker::Lookup;
using vorn_ui::collaboration::broker::Seal;
namespace broker = vorn_ui::collaboration::broker;

// The kind of a network's key management as the continuity broker names it; none when it takes no part in sharing.
std::optional<std::uint8_t> continuity_kind(std::uint8_t sharing)
{
    switch (sharing) {
    case 1: return 0;
    case 2: return 1;
    default: return std::nullopt;
    }
}

// What a join ends in, as the worker sees it.
struct JoinOutcome {
    enum class Kind : std::uint8_t { Connected, NeedsPassword, Failed };
    Kind kind = Kind::Failed;
    std::optional<std::string> text;  // the note, the reason or the error
};

// With a password: join, then seal it for the certified devices when the user shares Wi-Fi with them. The join's
// success never depends on the seal.
JoinOutcome join_with_password(NetworkBackend& backend, const std::string& ssid, std::uint8_t sharing,
                               std::shared_ptr<vorn_ui::SecretBytes> password)
{
    auto joined = backend.dispatcher->connect_wifi(
        ssid, password ? std::optional<std::string_view>(password->view()) : std::nullopt);
    if (!joined) {
        return {JoinOutcome::Kind::Failed, joined.error()};
    }
    const auto kind = continuity_kind(sharing);
    // Sharing is the user's choice: without "Wi-Fi & settings" on under Continuity the password stays here.
    if (!password || !kind || !backend.wifi_sharing_on || !backend.wifi_sharing_on()) {
        return {JoinOutcome::Kind::Connected, std::nullopt};
    }
    auto sealed = backend.continuity->command(
        Seal{.ssid = ssid, .password = system_ops::SecretText(password->view()), .kind = *kind});
    password.reset();
    if (!sealed) {
        return {JoinOutcome::Kind::Connected,
                fmt::format("Password could not be shared: {}", cmd_runner::error_line(sealed.error()))};
    }
    if (std::holds_alternative<broker::Sealed>(*sealed)) {
        return {JoinOutcome::Kind::Connected, "Password sealed for your certified devices."};
    }
    if (const auto* error = std::get_if<broker::Error>(&*sealed)) {
        return {JoinOutcome::Kind::Connected,
                fmt::format("Password could not be shared: {}", cmd_runner::error_line(error->message))};
    }
    return {JoinOutcome::Kind::Connected,
            "Password could not be shared: the continuity service returned an invalid reply."};
}

// Without a password: the password sealed on another of the user's devices, when the user shares Wi-Fi with them and
// there is one.
JoinOutcome join_with_sealed_password(NetworkBackend& backend, const std::string& ssid, std::uint8_t sharing)
{
    const auto kind = continuity_kind(sharing);
    // Only a user who shares Wi-Fi with their certified devices has passwords sealed there: with sharing off nothing
    // is looked up, and nothing is said of it.
    if (!kind || !backend.wifi_sharing_on || !backend.wifi_sharing_on()) {
        return {JoinOutcome::Kind::NeedsPassword, std::nullopt};
    }
    auto found = backend.continuity->command(Lookup{.ssid = ssid, .kind = *kind});
    if (!found) {
        return {JoinOutcome::Kind::NeedsPassword, found.error()};
    }
    if (auto* sealed = std::get_if<broker::Password>(&*found)) {
        auto joined = backend.dispatcher->connect_wifi(ssid, sealed->password.view());
        sealed->password.wipe();
        if (!joined) {
            return {JoinOutcome::Kind::Failed, joined.error()};
        }
        return {JoinOutcome::Kind::Connected, "Used the sealed password from your certified devices."};
    }
    if (std::holds_alternative<broker::NotFound>(*found)) {
        return {JoinOutcome::Kind::NeedsPassword, std::nullopt};
    }
    if (const auto* error = std::get_if<broker::Error>(&*found)) {
        return {JoinOutcome::Kind::NeedsPassword, error->message};
    }
    return {JoinOutcome::Kind::NeedsPassword, "the Wi-Fi continuity service returned an invalid lookup reply"};
}

}  // namespace

void NetworkModel::start_join(Document& doc, const WifiNetwork& network, std::shared_ptr<vorn_ui::SecretBytes> password,
                              bool use_sealed)
{
    const std::string& ssid = network.ssid;
    // The typed password now lives only in the copy the worker holds; the field's buffer is wiped with its row.
    if (expanded_ == ssid) {
        switch_secret_field(doc, std::nullopt);
    }
    if (!pending_joins_.insert(ssid).second) {
        return;  // this network is being joined already
    }
    wanting_password_.erase(ssid);
    say(fmt::format("Connecting to {}…", ssid));
    post(workers_.joins,
         [ssid, use_sealed, sharing = sharing_kind(network), password = std::move(password),
          change = page_workers::change_queued("joining the Wi-Fi network " + ssid)](
             NetworkBackend& backend) mutable -> Answer {
             change->started(page_workers::default_change_limit);
             const JoinOutcome outcome = use_sealed ? join_with_sealed_password(backend, ssid, sharing)
                                                    : join_with_password(backend, ssid, sharing, std::move(password));
             if (outcome.kind == JoinOutcome::Kind::Failed) {
                 change->fail(outcome.text.value_or("the network was not joined"));
             } else {
                 change->end();  // joined, or it asks for a password: the page says so
             }
             std::optional<Reading> reading;
             if (outcome.kind == JoinOutcome::Kind::Connected) {
                 reading = Reading::take(backend);
             }
             return [ssid, outcome, reading = std::move(reading)](NetworkModel& model, Document& doc) {
                 model.pending_joins_.erase(ssid);
                 switch (outcome.kind) {
                 case JoinOutcome::Kind::Connected:
                     model.apply_reading(doc, *reading);
                     model.joined(doc, ssid, outcome.text);
                     break;
                 case JoinOutcome::Kind::NeedsPassword: model.needs_password(doc, ssid, outcome.text); break;
                 case JoinOutcome::Kind::Failed: model.job_failed(ssid, outcome.text.value_or("")); break;
                 }
             };
         });
}

void NetworkModel::joined(Document& doc, const std::string& ssid, std::optional<std::string> note)
{
    say(note ? fmt::format("Connected to {}. {}", ssid, *note) : fmt::format("Connected to {}.", ssid));
    // Only the joined network's own row closes: a row the user is typing in for another network stays as it is.
    if (expanded_ == ssid) {
        switch_secret_field(doc, std::nullopt);
    }
}

void NetworkModel::needs_password(Document& doc, const std::string& ssid, std::optional<std::string> reason)
{
    say(reason ? fmt::format("Enter the password for {}. Shared password unavailable: {}", ssid,
                             cmd_runner::error_line(*reason))
               : fmt::format("Enter the password for {}.", ssid));
    const auto open = expanded_ ? wifi_passwords_.find(*expanded_) : wifi_passwords_.end();
    if (expanded_ && expanded_ != ssid && open != wifi_passwords_.end() && !open->second->empty()) {
        // The user is typing another network's password: that row stays, and this network's Connect opens its own.
        wanting_password_.insert(ssid);
        return;
    }
    switch_secret_field(doc, ssid);
}

}  // namespace settings::panes::network
