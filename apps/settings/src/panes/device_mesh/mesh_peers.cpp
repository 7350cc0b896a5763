// The home servers and pairing of the Devices & Sync page: the home-peer records, the relay administration tool
// polled one peer at a time, and discovery and approval of a new device.
#include "panes/device_mesh/mesh_model.hpp"
#include "panes/device_mesh/mesh_text.hpp"

#include "text_utf8/text_utf8.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace settings::panes::device_mesh {

namespace {

using Json = nlohmann::json;

// A target that is no home peer: the retry of pending removals.
constexpr std::string_view pending_target = "__pending__";
// Handed to command_detail together with a failed relay-admin run's stderr, both in the row's
// availability text and in the failure reported for an unsaved change.
constexpr std::string_view not_reachable = "not reachable";
constexpr std::string_view pairing_closed = "the pairing window closed or was cancelled";
// The rename and removal verbs go to the relay-admin tool as its first argument; they also key
// queued commands, so one rename and one removal per server can wait at a time.
constexpr std::string_view rename_verb = "home-peer-rename";
// Matching this verb decides three things: starting a command clears that server's removal
// confirmation, a cancel drops it from the queue, and a rename queued ahead of it is skipped.
constexpr std::string_view remove_verb = "home-peer-remove";

// Returns milliseconds since the epoch, read from the system clock given by the caller.
std::uint64_t unix_millis(std::chrono::system_clock::time_point at)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Times before the epoch are clamped to 0, so the cast to an unsigned value never wraps
    // around.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The registrations whose ids may reach a tool's arguments; the others are left out, and said so in the log.
std::vector<home_peers::HomePeerRegistration> usable(std::vector<home_peers::HomePeerRegistration> peers)
{
    // Filters the by-value copy in place, so the caller's list is not touched. A registration
    // stays only if both its device and relay-service node ids pass the check.
    std::erase_if(peers, [](const home_peers::HomePeerRegistration& peer) {
        const bool valid =
            home_peers::valid_node_id(peer.device_node_id) && home_peers::valid_node_id(peer.relay_service_node_id);
        if (!valid) {
            VORN_WARN("home_peers", "a home peer with an invalid node id is not listed");
        }
        return !valid;
    });
    return peers;
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------------------------

std::string last_seen_label(std::uint64_t last_seen_ms, std::uint64_t now_ms)
{
    // The age is clamped to 0 when now is earlier than the stored time, so the unsigned
    // subtraction never wraps. For example, last seen at 1,000,000 and now 1,150,000 gives an age
    // of 150,000.
    const std::uint64_t age = now_ms > last_seen_ms ? now_ms - last_seen_ms : 0;
    if (age < 60'000) {
        return "Offline · Last seen just now";
    }
    if (age < 3'600'000) {
        // Integer division rounds down. An age of 150,000 ms shows "2 min ago", and 3,599,999 ms
        // shows "59 min ago".
        return fmt::format("Offline · Last seen {} min ago", age / 60'000);
    }
    // From one hour on, whole hours are shown, rounded down: 7,500,000 ms shows "2 h ago".
    return fmt::format("Offline · Last seen {} h ago", age / 3'600'000);
}

// Order of lookup: a recorded availability sentence comes first, then a last-seen label, and only
// if neither exists the checking text.
std::string DeviceMeshModel::availability(const std::string& device_node_id) const
{
    if (const auto found = availability_.find(device_node_id); found != availability_.end()) {
        return found->second;
    }
    if (const auto seen = last_seen_.find(device_node_id); seen != last_seen_.end()) {
        return last_seen_label(seen->second, unix_millis(environment_.wall_now()));
    }
    return std::string(checking);
}

void DeviceMeshModel::reload_home_peers()
{
    // peers_ holds only registrations whose node ids passed the check, so every id used later in
    // tool arguments or page keys has been checked.
    peers_ = usable(home_peers::load_home_peers(environment_.identity_root));
    peer_count_ = peers_.size();
    // Drops refusals for servers that are no longer listed, so the map never outlives its rows.
    std::erase_if(rename_refusals_, [&](const auto& refusal) {
        return std::ranges::find(peers_, refusal.first, &home_peers::HomePeerRegistration::device_node_id) ==
               peers_.end();
    });
}

std::optional<std::string> DeviceMeshModel::rename_refusal(const std::string& device_node_id) const
{
    if (const auto found = rename_refusals_.find(device_node_id); found != rename_refusals_.end()) {
        return found->second.sentence;
    }
    return std::nullopt;
}

// Seeds the page's controls with their resting values. All buttons start unpressed, a revocation
// reason defaults to "Retired", and each server's name field shows its current label.
void DeviceMeshModel::write_start_values(page_doc::Document& doc) const
{
    doc.put_bool(approve_enrollment_key, false);
    doc.put_bool(approve_personal_key, false);
    for (const auto& row : fleet_rows_) {
        const std::string hex = device_certs::key_hex(row.device_key);
        doc.put_bool(personal_device_key(hex, "revoke"), false);
        doc.put_bool(personal_device_key(hex, "cancel"), false);
        doc.put_str(personal_device_key(hex, "reason"), "Retired");
    }
    for (const auto& peer : peers_) {
        doc.put_str(home_peer_key(peer.device_node_id, "name"), shown_label(peer.label));
        for (const char* word : {"rename", "remove", "cancel_remove"}) {
            doc.put_bool(home_peer_key(peer.device_node_id, word), false);
        }
    }
}

// ---- Relay administration ---------------------------------------------------------------------------------------

void DeviceMeshModel::run_relay_admin(const home_peers::HomePeerRegistration& peer, std::string_view verb,
                                      std::optional<std::string> label)
{
    // Only one relay-admin process runs at a time. A call made while one runs returns without
    // doing anything, so callers check relay_admin_ afterwards to learn whether it started.
    if (relay_admin_) {
        return;
    }
    cmd_runner::Command command{.program = environment_.programs.relay_admin,
                                .args = {std::string(verb), "--identity-root", environment_.identity_root.string(),
                                         "--device", peer.device_node_id, "--service", peer.relay_service_node_id},
                                .time_limit = environment_.time_limits.relay_admin};
    if (label) {
        command.args.push_back("--label");
        command.args.push_back(std::move(*label));
    }
    auto started = environment_.runner->spawn_prepared(std::move(command));
    // The page is marked dirty before the spawn result is known, because both outcomes change the
    // row's availability text.
    structure_dirty_ = true;
    if (!started) {
        availability_[peer.device_node_id] =
            fmt::format("Offline · {}", cmd_runner::error_line(started.error().message));
        return;
    }
    relay_admin_.emplace(std::move(*started));
    relay_admin_target_ = peer.device_node_id;
    // A command started here counts as user work, not a poll; relay_admin_step sets the flag
    // itself after a status run starts.
    relay_admin_polling_ = false;
    availability_[peer.device_node_id] = connecting;
}

// Each background step runs at most one tool. Retrying pending removals takes priority over status
// polls, and if that retry cannot spawn, nothing else runs this step.
void DeviceMeshModel::relay_admin_step()
{
    if (home_peers::removals_pending(environment_.identity_root)) {
        auto started = environment_.runner->spawn_prepared(
            {.program = environment_.programs.relay_admin,
             .args = {"home-peer-retry-removals", "--identity-root", environment_.identity_root.string()},
             .time_limit = environment_.time_limits.relay_admin});
        if (started) {
            relay_admin_.emplace(std::move(*started));
            relay_admin_target_ = std::string(pending_target);
            relay_admin_polling_ = false;
        }
        return;
    }
    if (!peers_.empty()) {
        // Round-robin over the listed servers: with 3 servers and poll_counter_ at 4, server index
        // 1 is asked, and the counter moves to 5.
        const auto peer = peers_[poll_counter_ % peers_.size()];
        ++poll_counter_;
        // Keeps the shown availability as it was, so a poll cut short by a user command can put it
        // back.
        const auto shown = availability_.find(peer.device_node_id);
        std::optional<std::string> before;
        if (shown != availability_.end()) {
            before = shown->second;
        }
        run_relay_admin(peer, "home-peer-status");
        // run_relay_admin may not have started (for example, the spawn failed), and then there is
        // no poll to mark.
        if (relay_admin_) {
            relay_admin_polling_ = true;
            availability_before_poll_ = std::move(before);
        }
    }
}

void DeviceMeshModel::poll_relay_admin()
{
    if (!relay_admin_) {
        return;
    }
    // An empty outer result means the tool is still running. Once it is present, the inner value
    // holds either a run error or the tool's output.
    auto result = relay_admin_->try_wait();
    if (!result) {
        return;
    }
    relay_admin_.reset();
    relay_admin_polling_ = false;
    availability_before_poll_.reset();
    structure_dirty_ = true;
    // The unsaved change is taken out exactly once. Only user commands set one, so polls and
    // removal retries report nothing here.
    if (const std::shared_ptr<page_workers::UnsavedChange> change = std::exchange(relay_admin_change_, nullptr)) {
        if (!*result) {
            change->fail(result->error().message);
        } else if (!(*result)->status.success()) {
            change->fail(command_detail((*result)->stderr_bytes, not_reachable));
        } else {
            change->end();
        }
    }
    // The target is cleared before the result is applied. An empty string stands for no target,
    // and take_relay_admin_result writes no row for it on a run error.
    take_relay_admin_result(std::exchange(relay_admin_target_, std::nullopt).value_or(""), *result);
    // With the tool slot now free, queued renames and removals get their turn.
    start_waiting_peer_commands();
}

void DeviceMeshModel::take_relay_admin_result(const std::string& target, const cmd_runner::Result& result)
{
    if (!result) {
        if (!target.empty()) {
            availability_[target] = fmt::format("Offline · {}", cmd_runner::error_line(result.error().message));
        }
        return;
    }
    const cmd_runner::Output& output = *result;
    // A failed run shows the last-seen time when one is known, so a server that was reached before
    // reads "Last seen…" rather than the tool's error.
    if (!output.status.success()) {
        const std::string detail = command_detail(output.stderr_bytes, not_reachable);
        const auto seen = last_seen_.find(target);
        availability_[target] = seen != last_seen_.end()
                                    ? last_seen_label(seen->second, unix_millis(environment_.wall_now()))
                                    : fmt::format("Offline · {}", detail);
        return;
    }
    // Parses without throwing; an unparsable reply yields a discarded value instead.
    const Json reply = Json::parse(output.stdout_bytes, nullptr, false);
    if (reply.is_discarded()) {
        // A success that says nothing readable is no sign of life.
        availability_[target] = "Offline · invalid status reply";
        return;
    }
    // A key counts only when the reply is an object and the value is the boolean true. A string
    // "true" or a missing key reads as false.
    const auto flag = [&](std::string_view key) {
        if (!reply.is_object()) {
            return false;
        }
        const auto found = reply.find(key);
        return found != reply.end() && found->is_boolean() && found->get<bool>();
    };
    // "decommissioned" outranks "files_ready". A reply with neither key, such as {}, still reads
    // as online and syncing.
    availability_[target] = flag("decommissioned") ? "Removed"
                            : flag("files_ready")  ? "Online · Files ready"
                                                   : "Online · Syncing files";
    // The pending-removals retry and an empty target record no last-seen time, since neither is a
    // home server.
    if (target != pending_target && !target.empty()) {
        last_seen_[target] = unix_millis(environment_.wall_now());
        // Written and flushed to disk on the page's worker (every 2 s on a serving device), in the order taken.
        environment_.worker([root = environment_.identity_root, last_seen = last_seen_] {
            if (auto saved = home_peers::save_last_seen(root, last_seen); !saved) {
                VORN_WARN("home_peers", "the home peers' last-seen times were not saved: {}", saved.error());
            }
        });
    }
    // Reloads after every parsed reply, since a rename or removal changes the stored
    // registrations. Refusals for servers that are gone are pruned at the same time.
    reload_home_peers();
}

void DeviceMeshModel::want_peer_command(PeerCommand command)
{
    // A user command never waits behind a status poll: the poll is stopped and its server's
    // availability restored.
    if (relay_admin_polling_) {
        stop_status_poll();
    }
    // The unsaved-change handle is made before deciding whether the command runs now or waits.
    // Either path then reports through it.
    command.unsaved = page_workers::change_queued(fmt::format("{} of {}", command.verb, command.device_node_id));
    if (!relay_admin_) {
        start_peer_command(command);
        return;
    }
    // At most one waiting command per server and verb. A repeat rename only updates the label of
    // the one already queued.
    const auto waiting = std::ranges::find_if(waiting_peer_commands_, [&](const PeerCommand& kept) {
        return kept.device_node_id == command.device_node_id && kept.verb == command.verb;
    });
    if (waiting == waiting_peer_commands_.end()) {
        waiting_peer_commands_.push_back(std::move(command));
    } else {
        // The latest name wins; a removal already waits.
        waiting->label = std::move(command.label);
    }
}

void DeviceMeshModel::start_peer_command(const PeerCommand& command)
{
    // Starting a removal clears its confirmation, so the row stops offering the second press.
    if (command.verb == remove_verb) {
        remove_confirmations_.erase(command.device_node_id);
    }
    const auto peer =
        std::ranges::find(peers_, command.device_node_id, &home_peers::HomePeerRegistration::device_node_id);
    if (peer != peers_.end()) {
        run_relay_admin(*peer, command.verb, command.label);
        // Once the tool is running, the change waits up to the tool's limit plus the default
        // margin, and poll_relay_admin ends or fails it.
        if (relay_admin_ && command.unsaved) {
            // Made by the tool from now on, within its time limit; a tool that could not start was said in its row.
            relay_admin_change_ = command.unsaved;
            relay_admin_change_->started(environment_.time_limits.relay_admin + page_workers::default_change_limit);
        } else if (command.unsaved) {
            // When the tool did not start, the failure text is the row's availability, which
            // run_relay_admin filled with the spawn error.
            command.unsaved->fail(availability(command.device_node_id));
        }
    }
    // Otherwise the server went while the command waited: there is nothing left to rename or remove.
}

void DeviceMeshModel::start_waiting_peer_commands()
{
    // Loops because a skipped rename, or a command whose server is gone, starts no tool; the next
    // waiting command then gets its turn in the same call.
    while (!relay_admin_ && !waiting_peer_commands_.empty()) {
        const PeerCommand next = std::move(waiting_peer_commands_.front());
        waiting_peer_commands_.erase(waiting_peer_commands_.begin());
        // A rename of a server whose removal waits behind it is not worth the wait (a removal called off keeps it).
        const bool removal_waits = std::ranges::any_of(waiting_peer_commands_, [&](const PeerCommand& kept) {
            return kept.device_node_id == next.device_node_id && kept.verb == remove_verb;
        });
        // Only non-removal commands are skipped. The removal itself still runs when its turn
        // comes.
        if (next.verb != remove_verb && removal_waits) {
            continue;
        }
        start_peer_command(next);
    }
}

void DeviceMeshModel::stop_status_poll()
{
    // Dropping the handle stops the tool's process group; the poll only read, and its server's availability goes
    // back to what it said before (the next poll asks that server again).
    relay_admin_.reset();
    // After this the slot is free, so the user command that called this can start right away.
    relay_admin_polling_ = false;
    structure_dirty_ = true;
    if (const auto target = std::exchange(relay_admin_target_, std::nullopt)) {
        if (auto before = std::exchange(availability_before_poll_, std::nullopt)) {
            availability_[*target] = std::move(*before);
        } else {
            availability_.erase(*target);
        }
    }
    // Undoes the increment from relay_admin_step, guarded at 0 so the unsigned counter never
    // wraps.
    if (poll_counter_ > 0) {
        --poll_counter_;
    }
}

void DeviceMeshModel::end_removal_review(const std::string& device_node_id)
{
    // Only the review for this server is ended; a review shown for another server is left alone.
    if (!removal_review_ || removal_review_->device_node_id != device_node_id) {
        return;
    }
    // The earlier status comes back only while the review sentence is still shown. A newer status
    // set since then is kept.
    if (status_ == removal_review_->sentence) {
        status_ = std::move(removal_review_->replaced);
    }
    removal_review_.reset();
}

void DeviceMeshModel::take_peer_presses(page_doc::Document& doc)
{
    // Iterates over a copy, so the loop is unaffected by any change to peers_ during it.
    const auto peers = peers_;
    for (const auto& peer : peers) {
        const std::string& id = peer.device_node_id;
        const std::string name = page_doc::doc_text(doc, home_peer_key(id, "name")).value_or("");
        // Why a name was refused is said until the user changes that name.
        if (const auto refused = rename_refusals_.find(id);
            refused != rename_refusals_.end() && refused->second.name != name) {
            rename_refusals_.erase(refused);
            structure_dirty_ = true;
        }
        // Within one pass, the buttons are handled in this order: rename, then cancel-removal,
        // then removal.
        if (page_doc::take_doc_flag(doc, home_peer_key(id, "rename"))) {
            // The check runs on the name as typed, but a name that passes is sent trimmed of white
            // space at both ends.
            if (const auto problem = home_peers::home_peer_label_problem(name)) {
                // The name reaches no tool, and a status poll that runs goes on; the sentence beside the name field
                // says why, in the words of what the check found.
                rename_refusals_.insert_or_assign(id, RenameRefusal{.name = name, .sentence = name_refused(*problem)});
            } else {
                rename_refusals_.erase(id);
                want_peer_command({.device_node_id = id,
                                   .verb = std::string(rename_verb),
                                   .label = std::string(text_utf8::trim_white_space(name))});
            }
            structure_dirty_ = true;
        }
        if (page_doc::take_doc_flag(doc, home_peer_key(id, "cancel_remove"))) {
            remove_confirmations_.erase(id);
            std::erase_if(waiting_peer_commands_, [&](const PeerCommand& waiting) {
                return waiting.device_node_id == id && waiting.verb == remove_verb;
            });
            end_removal_review(id);
            structure_dirty_ = true;
        }
        if (page_doc::take_doc_flag(doc, home_peer_key(id, "remove"))) {
            // Removal takes two presses. The first arms the confirmation and shows the review
            // sentence in the status; the second ends the review and queues the removal.
            if (remove_confirmations_.contains(id)) {
                // The confirmation stays shown until the removal starts.
                end_removal_review(id);
                want_peer_command({.device_node_id = id, .verb = std::string(remove_verb)});
            } else {
                remove_confirmations_.insert(id);
                std::string sentence = fmt::format(
                    "Review the file-copy warning, then choose Revoke & remove to stop {} "
                    "permanently",
                    shown_label(peer.label));
                // When another server's review already replaced the status, its saved status is
                // carried over, so ending any review returns to the status from before the first
                // review.
                std::string replaced = removal_review_ && status_ == removal_review_->sentence
                                           ? std::move(removal_review_->replaced)
                                           : status_;
                removal_review_ =
                    RemovalReview{.device_node_id = id, .sentence = sentence, .replaced = std::move(replaced)};
                status_ = std::move(sentence);
            }
            structure_dirty_ = true;
        }
    }
}

// ---- Pairing -----------------------------------------------------------------------------------------------------

void DeviceMeshModel::start_pairing(bool personal)
{
    // Only one pairing process runs at a time; a second press while one runs does nothing.
    if (pairing_) {
        return;
    }
    structure_dirty_ = true;
    // A candidate found by the other kind of discovery is dropped, so this press starts a fresh
    // discovery instead of approving it.
    if (candidate_ && pairing_personal_ != personal) {
        candidate_.reset();
    }
    const auto& programs = environment_.programs;
    // With a candidate, this press approves it through pkexec, pinned to the discovered device and
    // service ids. Without one, the press starts discovery.
    if (candidate_) {
        cmd_runner::Command command{
            .program = programs.pkexec,
            .args = {programs.home_peer_control, personal ? "approve-device" : "approve-enrollment", "--identity-root",
                     environment_.identity_root.string()},
            .time_limit = environment_.time_limits.approval};
        if (personal) {
            auto identity_dir = environment_.identity_dir();
            if (!identity_dir) {
                say_pairing(
                    fmt::format("Could not find your identity: {}", cmd_runner::error_line(identity_dir.error())));
                return;
            }
            command.args.insert(command.args.end(), {"--identity-dir", identity_dir->string()});
        }
        command.args.insert(command.args.end(), {"--expected-device", candidate_->device_node_id, "--expected-service",
                                                 candidate_->relay_service_node_id});
        if (!personal) {
            // Enrolling a home server passes the relay's bound workspace ids. Only when none are
            // bound are all offered workspace choices passed instead.
            std::vector<std::uint64_t> ids;
            ids.reserve(relay_.workspaces.size());
            for (const auto& binding : relay_.workspaces) {
                ids.push_back(binding.workspace_id);
            }
            if (ids.empty()) {
                for (const auto& choice : choices_) {
                    ids.push_back(choice.id);
                }
            }
            for (const auto id : ids) {
                command.args.insert(command.args.end(), {"--workspace-id", std::to_string(id)});
            }
        }
        auto started = environment_.runner->spawn_prepared(std::move(command));
        if (!started) {
            say_pairing(fmt::format("Could not start pairing: {}", cmd_runner::error_line(started.error().message)));
            return;
        }
        pairing_.emplace(std::move(*started));
        // Clearing this marks the running process as an approval, so poll_pairing takes the
        // success path that reloads peers.
        discovery_running_ = false;
        say_pairing(fmt::format("Approving {} with code {}…", candidate_->label, candidate_->verification_code));
        return;
    }
    // Remembers which kind of discovery ran, so the next press approves its candidate only when
    // the kind matches.
    pairing_personal_ = personal;
    auto started =
        environment_.runner->spawn_prepared({.program = programs.enroll,
                                             .args = {personal ? "discover-device" : "discover", "--timeout", "15"},
                                             .time_limit = environment_.time_limits.discovery});
    if (!started) {
        say_pairing(
            fmt::format("Could not start nearby discovery: {}", cmd_runner::error_line(started.error().message)));
        return;
    }
    pairing_.emplace(std::move(*started));
    discovery_running_ = true;
    say_pairing(personal ? "Looking for your new device…" : "Looking for your new home server…");
}

void DeviceMeshModel::poll_pairing()
{
    if (!pairing_) {
        return;
    }
    auto result = pairing_->try_wait();
    if (!result) {
        return;
    }
    pairing_.reset();
    structure_dirty_ = true;
    if (!*result) {
        say_pairing(fmt::format("Pairing stopped: {}. Choose the pairing action to retry.",
                                cmd_runner::error_line(result->error().message)));
        return;
    }
    // The flag is read and cleared once, and every outcome from here on sees which kind of process
    // finished.
    const bool discovery = std::exchange(discovery_running_, false);
    const cmd_runner::Output& output = **result;
    if (!output.status.success()) {
        say_pairing(fmt::format("Device was not paired: {}. Choose the pairing action to retry.",
                                command_detail(output.stderr_bytes, pairing_closed)));
        return;
    }
    if (discovery) {
        // A successful discovery only stores the candidate. Approval needs another start_pairing
        // call with the same kind.
        candidate_ = home_peers::decode_candidate(output.stdout_bytes);
        say_pairing(candidate_ ? fmt::format("Found {}. Confirm code {} on both devices, then approve.",
                                             candidate_->label, candidate_->verification_code)
                               : "Nearby discovery returned an invalid identity");
        return;
    }
    // Only the count is refreshed from disk here; the listed rows themselves are not reloaded in
    // this method.
    peer_count_ = usable(home_peers::load_home_peers(environment_.identity_root)).size();
    refresh_status();
    // The candidate is cleared after approval, so the next pairing press starts with discovery
    // again.
    candidate_.reset();
    if (pairing_personal_) {
        load_fleet();
        say_pairing("Personal device added");
    } else {
        say_pairing("Home server paired");
    }
}

}  // namespace settings::panes::device_mesh
