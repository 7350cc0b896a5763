// The trusted devices of the Devices & Sync page: the fleet read and revoked on the page's worker.
#include "panes/device_mesh/mesh_model.hpp"
#include "panes/device_mesh/mesh_text.hpp"

#include "vorn_log/log.hpp"
#include "vorn_ui/state.hpp"

#include <fmt/format.h>

namespace settings::panes::device_mesh {

namespace fleet = device_fleet;

// What the worker answers through the page's inbox (dropped once the page has gone): the fleet as it now is,
// after a revocation when one was asked for.
struct DeviceMeshModel::FleetAnswer {
    fleet::FleetResult<std::vector<fleet::FleetDeviceRow>> rows;
    std::optional<std::expected<void, std::string>> revoked;  // a revocation's outcome
    std::string label;                                        // the revoked device's label
};

DeviceMeshModel::~DeviceMeshModel()
{
    if (fleet_inbox_) {
        fleet_inbox_->close();
    }
}

void DeviceMeshModel::load_fleet()
{
    if (!fleet_inbox_) {
        fleet_inbox_ = std::make_shared<page_workers::Inbox<FleetAnswer>>(vorn_ui::WakeHandle::create());
    }
    fleet_loading_ = true;
    fleet::FleetSources sources{.identity_dir = environment_.identity_dir, .identity_root = environment_.identity_root};
    environment_.worker([sources = std::move(sources), inbox = fleet_inbox_] {
        (void)inbox->put({.rows = fleet::load_device_fleet(sources)});
    });
}

void DeviceMeshModel::take_fleet_answers()
{
    if (!fleet_inbox_) {
        return;
    }
    for (auto& answer : fleet_inbox_->take()) {
        fleet_loading_ = false;
        structure_dirty_ = true;
        if (answer.revoked && !*answer.revoked) {
            fleet_error_ = cmd_runner::error_line(answer.revoked->error());
            continue;
        }
        if (answer.revoked) {
            status_ = fmt::format("{} can no longer access your workspaces", shown_label(answer.label));
            // After a revocation a fleet that cannot be read again lists nothing rather than an old row.
            fleet_rows_ = answer.rows ? std::move(*answer.rows) : std::vector<fleet::FleetDeviceRow>{};
            fleet_error_.reset();
            continue;
        }
        if (answer.rows) {
            fleet_rows_ = std::move(*answer.rows);
            fleet_error_.reset();
        } else {
            fleet_rows_.clear();
            if (answer.rows.error().not_found) {
                fleet_error_.reset();
            } else {
                fleet_error_ = cmd_runner::error_line(answer.rows.error().message);
            }
        }
        std::erase_if(revoke_confirmations_, [&](const fleet::Key& key) {
            return std::ranges::none_of(fleet_rows_, [&](const auto& row) { return row.device_key == key; });
        });
    }
}

void DeviceMeshModel::take_device_presses(page_doc::Document& doc)
{
    // Presses act on the rows as shown; a revocation answers through the inbox.
    const auto rows = fleet_rows_;
    for (const auto& row : rows) {
        const std::string hex = device_certs::key_hex(row.device_key);
        if (page_doc::take_doc_flag(doc, personal_device_key(hex, "cancel"))) {
            revoke_confirmations_.erase(row.device_key);
            structure_dirty_ = true;
        }
        if (!page_doc::take_doc_flag(doc, personal_device_key(hex, "revoke"))) {
            continue;
        }
        structure_dirty_ = true;
        if (revoke_confirmations_.erase(row.device_key) > 0) {
            const auto reason =
                fleet::reason_from_text(page_doc::doc_text(doc, personal_device_key(hex, "reason")).value_or(""));
            fleet::FleetSources sources{.identity_dir = environment_.identity_dir,
                                        .identity_root = environment_.identity_root};
            environment_.worker(
                [sources = std::move(sources), row, reason, now = environment_.wall_now(), inbox = fleet_inbox_] {
                    auto revoked = fleet::revoke_device(sources, row, reason, now);
                    if (!revoked) {
                        VORN_WARN("device_revoke", "device {} was not revoked: {}", row.fingerprint, revoked.error());
                    }
                    auto rows = revoked ? fleet::load_device_fleet(sources)
                                        : fleet::FleetResult<std::vector<fleet::FleetDeviceRow>>{};
                    (void)inbox->put({.rows = std::move(rows), .revoked = std::move(revoked), .label = row.label});
                });
        } else if (!row.this_device && !row.revoked) {
            revoke_confirmations_.insert(row.device_key);
        }
    }
}

}  // namespace settings::panes::device_mesh
