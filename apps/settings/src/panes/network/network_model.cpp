#include "panes/network/network_model.hpp"
#include "panes/network/network_reading.hpp"

#include "vorn_log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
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

std::string vpn_key(std::string_view name) { return fmt::format("network.vpn.{}", name); }
std::string connect_key(std::string_view ssid) { return fmt::format("network.connect.{}", ssid); }
std::string join_key(std::string_view ssid) { return fmt::format("network.join.{}", ssid); }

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

std::string wifi_row_label(const WifiNetwork& network)
{
    static constexpr std::array<std::string_view, 4> signal_glyphs = {"\U000F092B", "\U000F091F", "\U000F0922",
                                                                      "\U000F0925"};
    const std::string_view lock = network.open() ? "\U000F033F" : "\U000F033E";
    return fmt::format("{}  {}  {}", signal_glyphs[signal_level(network)], lock, network.ssid);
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

// The radio switches: airplane mode, the hotspot and mobile broadband.
struct RadioRow {
    std::string_view key;
    std::string_view label;  // in "<label> enabled." and "Could not change <label> state: …"
    std::string_view name;   // in "<name> is already on."
    bool RadioState::*flag;
    system_ops::Status (net::NetworkService::*set)(bool);
    Op (*operation)(bool);
};

const std::array<RadioRow, 3> radio_rows{{
    {airplane_key, "airplane", "Airplane mode", &RadioState::airplane_mode, &net::NetworkService::set_airplane_mode,
     [](bool on) { return Op(Op::SetAirplaneMode{on}); }},
    {hotspot_key, "hotspot", "The hotspot", &RadioState::hotspot_active, &net::NetworkService::set_hotspot,
     [](bool on) { return Op(Op::SetHotspot{on}); }},
    {mobile_key, "mobile", "Mobile broadband", &RadioState::mobile_broadband,
     &net::NetworkService::set_mobile_broadband, [](bool on) { return Op(Op::SetMobileBroadband{on}); }},
}};

const RadioRow& radio_row(std::string_view key)
{
    return *std::ranges::find(radio_rows, key, &RadioRow::key);
}

}  // namespace

// ---- The model ----

NetworkModel::NetworkModel(NetworkBackend backend, NetworkWorkers workers)
    : NetworkModel(std::move(backend), std::move(workers), NetworkSnapshot{})
{
    loading_ = true;
    post(workers_.actions, [](NetworkBackend& backend) -> Answer {
        auto reading = Reading::take(backend, true);
        return [reading = std::move(reading)](NetworkModel& model, Document& doc) {
            model.loading_ = false;
            model.apply_reading(doc, reading);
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
    for (auto& answer : inbox_->take()) {
        answer(*this, doc);
    }
}

void NetworkModel::sync(Document& doc)
{
    take_answers(doc);
    if (loading_) {
        return;
    }
    seed(doc);
    replay(doc);
    apply_wifi(doc);
    apply_wired(doc);
    apply_radios(doc);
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
    // A worker that answered at once is heard in this same pass.
    take_answers(doc);
}

void NetworkModel::seed(Document& doc)
{
    if (!std::exchange(needs_seed_, false)) {
        return;
    }
    // The switches show the machine as it is now, whatever an earlier visit left in the document.
    doc.put_bool(wifi_key, state_.wifi_enabled);
    doc.put_bool(wired_key, state_.wired && state_.wired->enabled);
    for (const auto& row : radio_rows) {
        doc.put_bool(row.key, state_.radio.*row.flag);
    }
    for (const auto key : {refresh_key, diagnostics_key, captive_portal_key, vpn_tool_open_key, hotspot_apply_key,
                           hotspot_qr_key, mobile_create_key, mobile_unlock_key, enterprise_connect_key,
                           enterprise_editor_key, enterprise_choose_ca_key, policy_editor_key}) {
        doc.put_bool(key, false);
    }
    doc.put_str(expanded_key, "");
    seed_vpn_keys(doc);
    for (const auto& vpn : state_.vpns) {
        doc.put_bool(vpn_tool_key(vpn.name), false);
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
        if (seeded_vpns_.insert(vpn.name).second && !vpn_asked_.contains(vpn.name)) {
            doc.put_bool(vpn_key(vpn.name), vpn.active);
        }
    }
}

void NetworkModel::apply_reading(Document& doc, const Reading& reading)
{
    if (reading.wifi_enabled) {
        state_.wifi_enabled = *reading.wifi_enabled;
        if (!needs_seed_ && !wifi_asked_) {
            doc.put_bool(wifi_key, state_.wifi_enabled);
        }
    }
    if (reading.wifi_networks) {
        state_.wifi_networks = *reading.wifi_networks;
    } else if (!state_.wifi_enabled) {
        state_.wifi_networks.clear();
    }
    if (reading.wired) {
        state_.wired = *reading.wired;
    } else if (loading_ || needs_seed_) {
        state_.wired.reset();
    }
    if (!needs_seed_ && !wired_asked_) {
        doc.put_bool(wired_key, state_.wired && state_.wired->enabled);
    }
    if (reading.radio) {
        state_.radio = *reading.radio;
        if (!needs_seed_) {
            for (const auto& row : radio_rows) {
                if (!radio_asked_.contains(row.key)) {
                    doc.put_bool(row.key, state_.radio.*row.flag);
                }
            }
        }
    }
    state_.connectivity = reading.connectivity.value_or(Connectivity::NotChecked);
    if (reading.vpns) {
        state_.vpns = *reading.vpns;
        for (const auto& vpn : state_.vpns) {
            // A connection brought up or down elsewhere: its switch follows, unless a change of it is under way.
            if (!needs_seed_ && seeded_vpns_.contains(vpn.name) && !vpn_asked_.contains(vpn.name)) {
                doc.put_bool(vpn_key(vpn.name), vpn.active);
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
    state_.hotspot_clients = reading.hotspot_clients.value_or(std::vector<HotspotClient>{});
    if (reading.sims_read) {
        state_.sims = reading.sims.value_or(std::vector<MobileSim>{});
    }
    if (!needs_seed_) {
        seed_profile_keys(doc, before);
    }
}

bool NetworkModel::may_change(const NetworkOperation& operation) const
{
    if (!shares_status_) {
        return true;
    }
    const operations::OperationStatus status = status_.get();
    return status.state != operations::OperationStatus::State::Running ||
           status.key == operations::operation_key(operation);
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
            } else if constexpr (std::is_same_v<T, Op::SetWifiEnabled>) {
                if (op.enabled == state_.wifi_enabled && !wifi_asked_) {
                    (void)operations::answer_operation(status_, *operation,
                                                       fmt::format("Wi-Fi is already {}.", on_off(op.enabled)));
                }
                doc.put_bool(wifi_key, op.enabled);
            } else if constexpr (std::is_same_v<T, Op::SetWiredEnabled>) {
                if (!state_.wired) {
                    (void)operations::answer_operation(
                        status_, *operation, std::unexpected("wired networking is unavailable on this device"));
                    return;
                }
                if (op.enabled == state_.wired->enabled && !wired_asked_) {
                    (void)operations::answer_operation(
                        status_, *operation, fmt::format("Wired networking is already {}.", on_off(op.enabled)));
                }
                doc.put_bool(wired_key, op.enabled);
            } else {
                const RadioRow& row = radio_row(std::is_same_v<T, Op::SetAirplaneMode> ? airplane_key
                                                : std::is_same_v<T, Op::SetHotspot>    ? hotspot_key
                                                                                       : mobile_key);
                if (op.enabled == state_.radio.*row.flag && !radio_asked_.contains(row.key)) {
                    (void)operations::answer_operation(status_, *operation,
                                                       fmt::format("{} is already {}.", row.name, on_off(op.enabled)));
                }
                doc.put_bool(row.key, op.enabled);
            }
        },
        operation->value);
}

// ---- Switches ----

void NetworkModel::apply_wifi(Document& doc)
{
    const auto requested = page_doc::doc_bool(doc, wifi_key);
    // One change at a time: a different request is looked at again once the answer is in.
    if (!requested || wifi_asked_ || *requested == state_.wifi_enabled) {
        return;
    }
    const bool enabled = *requested;
    const NetworkOperation operation = Op::SetWifiEnabled{enabled};
    if (!may_change(operation)) {
        doc.put_bool(wifi_key, state_.wifi_enabled);
        return;
    }
    wifi_asked_ = enabled;
    post(workers_.actions, [enabled, operation](NetworkBackend& backend) -> Answer {
        auto changed = backend.network->set_wifi(enabled);
        auto reading = Reading::take(backend);
        return [=](NetworkModel& model, Document& doc) {
            model.wifi_asked_.reset();
            if (changed) {
                model.state_.wifi_enabled = enabled;
                (void)operations::answer_operation(model.status_, operation,
                                                   enabled ? "Wi-Fi enabled." : "Wi-Fi disabled.");
            } else {
                VORN_WARN(kLogTag, "network pane dispatch failed: op=set_wifi error={}", changed.error());
                const std::string message = fmt::format("Could not change Wi-Fi power: {}", changed.error());
                model.status_text_ = message;
                (void)operations::answer_operation(model.status_, operation, std::unexpected(message));
            }
            model.apply_reading(doc, reading);
            doc.put_bool(wifi_key, model.state_.wifi_enabled);
        };
    });
}

void NetworkModel::apply_wired(Document& doc)
{
    const auto requested = page_doc::doc_bool(doc, wired_key);
    if (!requested || wired_asked_) {
        return;
    }
    const bool current = state_.wired && state_.wired->enabled;
    if (*requested == current) {
        return;
    }
    const bool enabled = *requested;
    const NetworkOperation operation = Op::SetWiredEnabled{enabled};
    if (!state_.wired || !may_change(operation)) {
        doc.put_bool(wired_key, current);
        return;
    }
    wired_asked_ = enabled;
    post(workers_.actions, [enabled, operation](NetworkBackend& backend) -> Answer {
        auto changed = backend.network->set_wired(enabled);
        auto reading = Reading::take(backend);
        return [=](NetworkModel& model, Document& doc) {
            model.wired_asked_.reset();
            if (changed) {
                (void)operations::answer_operation(
                    model.status_, operation, enabled ? "Wired networking enabled." : "Wired networking disabled.");
            } else {
                VORN_WARN(kLogTag, "network pane dispatch failed: op=set_wired error={}", changed.error());
                const std::string message = fmt::format("Could not change wired networking: {}", changed.error());
                model.status_text_ = message;
                (void)operations::answer_operation(model.status_, operation, std::unexpected(message));
            }
            model.apply_reading(doc, reading);
        };
    });
}

void NetworkModel::apply_radios(Document& doc)
{
    for (const auto& row : radio_rows) {
        const auto requested = page_doc::doc_bool(doc, row.key);
        if (!requested || radio_asked_.contains(row.key) || *requested == state_.radio.*row.flag) {
            continue;
        }
        const bool enabled = *requested;
        radio_asked_[std::string(row.key)] = enabled;
        post(workers_.actions, [&row, enabled](NetworkBackend& backend) -> Answer {
            auto changed = ((*backend.network).*row.set)(enabled);
            auto reading = Reading::take(backend);
            return [=, &row](NetworkModel& model, Document& doc) {
                model.radio_asked_.erase(std::string(row.key));
                const NetworkOperation operation = row.operation(enabled);
                if (changed) {
                    model.state_.radio.*row.flag = enabled;
                    (void)operations::answer_operation(
                        model.status_, operation, fmt::format("{} {}.", row.label, enabled ? "enabled" : "disabled"));
                } else {
                    VORN_WARN(kLogTag, "radio action failed: op={} error={}", row.label, changed.error());
                    const std::string message =
                        fmt::format("Could not change {} state: {}", row.label, changed.error());
                    model.status_text_ = message;
                    (void)operations::answer_operation(model.status_, operation, std::unexpected(message));
                }
                model.apply_reading(doc, reading);
                if (!changed) {
                    doc.put_bool(row.key, model.state_.radio.*row.flag);
                }
            };
        });
    }
}

void NetworkModel::apply_vpns(Document& doc)
{
    for (const auto& vpn : state_.vpns) {
        // A connection without a key yet (listed after the page opened) is left as it is.
        const auto requested = page_doc::doc_bool(doc, vpn_key(vpn.name));
        if (!requested || *requested == vpn.active || vpn_asked_.contains(vpn.name)) {
            continue;
        }
        const bool enabled = *requested;
        vpn_asked_[vpn.name] = enabled;
        post(workers_.actions, [name = vpn.name, enabled](NetworkBackend& backend) -> Answer {
            auto changed = backend.network->set_vpn_connection(name, enabled);
            auto vpns = backend.network->list_vpn_connections();
            return [=](NetworkModel& model, Document& doc) {
                model.vpn_asked_.erase(name);
                if (vpns) {
                    model.state_.vpns = *vpns;
                }
                const auto listed = std::ranges::find(model.state_.vpns, name, &VpnConnection::name);
                if (changed && listed != model.state_.vpns.end() && !vpns) {
                    listed->active = enabled;
                }
                if (!changed) {
                    VORN_WARN(kLogTag, "VPN action failed: op=set_vpn_connection profile={} error={}", name,
                              changed.error());
                    model.status_text_ = fmt::format("Could not {} {}: {}", enabled ? "connect" : "disconnect",
                                                     name, changed.error());
                }
                if (listed != model.state_.vpns.end()) {
                    doc.put_bool(vpn_key(name), listed->active);
                }
                model.seed_vpn_keys(doc);
            };
        });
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
                model.status_text_ = fmt::format("Diagnostics unavailable: {}", result.error());
                (void)operations::answer_operation(model.status_, operation, std::unexpected(*model.status_text_));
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
                model.status_text_ = fmt::format("Could not open network sign-in: {}", opened.error());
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
        return [reading = std::move(reading)](NetworkModel& model, Document& doc) {
            const NetworkOperation operation = Op::Refresh{};
            if (reading.wifi_networks) {
                (void)operations::answer_operation(model.status_, operation, "Network list refreshed.");
            } else {
                VORN_WARN(kLogTag, "rescan failed: op=list_wifi_networks error={}", reading.wifi_networks.error());
                (void)operations::answer_operation(
                    model.status_, operation,
                    std::unexpected(fmt::format("Could not refresh network list: {}", reading.wifi_networks.error())));
            }
            model.apply_reading(doc, reading);
        };
    });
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
                status_text_ = fmt::format("Enter the password for {}.", network.ssid);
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
    auto joined = backend.network->connect_wifi(
        ssid, password ? std::optional<std::string_view>(password->view()) : std::nullopt);
    if (!joined) {
        return {JoinOutcome::Kind::Failed, joined.error()};
    }
    const auto kind = continuity_kind(sharing);
    // Sharing is the user's choice: without "Wi-Fi & settings" on under Continuity the password stays here.
    if (!password || !kind || !backend.wifi_sharing_on || !backend.wifi_sharing_on()) {
        return {JoinOutcome::Kind::Connected, std::nullopt};
    }
    auto sealed = backend.continuity->command(Seal{.ssid = ssid,
                                                   .password = system_ops::SecretText(password->view()),
                                                   .kind = *kind});
    password.reset();
    if (!sealed) {
        return {JoinOutcome::Kind::Connected, fmt::format("Password could not be shared: {}", sealed.error())};
    }
    if (std::holds_alternative<broker::Sealed>(*sealed)) {
        return {JoinOutcome::Kind::Connected, "Password sealed for your certified devices."};
    }
    if (const auto* error = std::get_if<broker::Error>(&*sealed)) {
        return {JoinOutcome::Kind::Connected, fmt::format("Password could not be shared: {}", error->message)};
    }
    return {JoinOutcome::Kind::Connected,
            "Password could not be shared: the continuity service returned an invalid reply."};
}

// Without a password: the password sealed on another of the user's devices, when there is one.
JoinOutcome join_with_sealed_password(NetworkBackend& backend, const std::string& ssid, std::uint8_t sharing)
{
    const auto kind = continuity_kind(sharing);
    if (!kind) {
        return {JoinOutcome::Kind::NeedsPassword, std::nullopt};
    }
    auto found = backend.continuity->command(Lookup{.ssid = ssid, .kind = *kind});
    if (!found) {
        return {JoinOutcome::Kind::NeedsPassword, found.error()};
    }
    if (auto* sealed = std::get_if<broker::Password>(&*found)) {
        auto joined = backend.network->connect_wifi(ssid, sealed->password.view());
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
    status_text_ = fmt::format("Connecting to {}…", ssid);
    post(workers_.joins, [ssid, use_sealed, sharing = sharing_kind(network),
                          password = std::move(password)](NetworkBackend& backend) mutable -> Answer {
        const JoinOutcome outcome = use_sealed ? join_with_sealed_password(backend, ssid, sharing)
                                               : join_with_password(backend, ssid, sharing, std::move(password));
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
    status_text_ = note ? fmt::format("Connected to {}. {}", ssid, *note) : fmt::format("Connected to {}.", ssid);
    // Only the joined network's own row closes: a row the user is typing in for another network stays as it is.
    if (expanded_ == ssid) {
        switch_secret_field(doc, std::nullopt);
    }
}

void NetworkModel::needs_password(Document& doc, const std::string& ssid, std::optional<std::string> reason)
{
    status_text_ = reason ? fmt::format("Enter the password for {}. Shared password unavailable: {}", ssid, *reason)
                          : fmt::format("Enter the password for {}.", ssid);
    const auto open = expanded_ ? wifi_passwords_.find(*expanded_) : wifi_passwords_.end();
    if (expanded_ && expanded_ != ssid && open != wifi_passwords_.end() && !open->second->empty()) {
        // The user is typing another network's password: that row stays, and this network's Connect opens its own.
        wanting_password_.insert(ssid);
        return;
    }
    switch_secret_field(doc, ssid);
}

void NetworkModel::job_failed(std::string_view subject, const std::string& error)
{
    VORN_WARN(kLogTag, "network pane operation failed: op=network_job subject={} error={}", subject, error);
    status_text_ = fmt::format("Could not configure {}: {}", subject, error);
}

}  // namespace settings::panes::network
