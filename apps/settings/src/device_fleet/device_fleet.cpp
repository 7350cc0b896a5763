/*
 * Keeps each signing identity's device fleet, a JSON file under the identity directory at
 * fleets/<id>.json holding device certificates and signed revocations. Reading goes through
 * read_fleet, which decodes strictly, requires schema 1 and the matching identity, and checks
 * every certificate and revocation before anything uses them. load_device_fleet turns a fleet into
 * rows that flag this device and revoked devices. revoke_device runs its read, change and write
 * while holding the file lock, and appends a revocation signed by the active identity. Errors
 * carry not_found to tell a missing file or identity apart from a bad one.
 */
#include "device_fleet/device_fleet.hpp"

#include "device_identity/identity_root.hpp"
#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace settings::device_fleet {

namespace {

using Json = nlohmann::ordered_json;

// A 16 MiB cap passed to read_file, so an oversized fleet file is refused instead of being loaded.
constexpr std::size_t max_fleet_size = std::size_t{16} << 20;
// The exact key set: decode_fleet refuses any other key and requires each of these four.
constexpr std::array<std::string_view, 4> fleet_fields{"schema_version", "identity_id", "certificates", "revocations"};

// not_found stays false here; only a missing file or a missing active identity set it.
FleetError invalid(std::string message) { return {.not_found = false, .message = std::move(message)}; }

std::uint64_t unix_nanos(std::chrono::system_clock::time_point now)
{
    // Nanoseconds since the epoch fit a u64 for the whole range of the clock; a time before the epoch is 0.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // Clamps a time before the epoch to 0 instead of letting the cast wrap a negative count.
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

// Reads the fleet file: a missing one is not found.
FleetResult<StoredFleet> read_fleet(const std::filesystem::path& path, std::string_view id)
{
    // read_file has two outcomes besides the text: an error, or an empty optional when the file is
    // absent, which the check below turns into not found.
    auto text = safe_write::read_file(path, max_fleet_size);
    if (!text) {
        return std::unexpected(invalid(std::move(text.error())));
    }
    const auto& content = *text;
    if (!content) {
        return std::unexpected(
            FleetError{.not_found = true, .message = fmt::format("{} does not exist", path.string())});
    }
    auto fleet = decode_fleet(*content);
    if (!fleet) {
        return std::unexpected(invalid(std::move(fleet.error())));
    }
    // The file name alone is not trusted: a fleet that records another identity, or any schema
    // other than 1, is refused.
    if (fleet->schema_version != 1 || fleet->identity_id != id) {
        return std::unexpected(invalid("device fleet identity/schema mismatch"));
    }
    // The first certificate or revocation that fails verification rejects the whole file, so
    // callers never see a partly valid fleet.
    for (const auto& cert : fleet->certificates) {
        if (auto verified = device_certs::verify_device_cert(cert); !verified) {
            return std::unexpected(invalid(std::move(verified.error())));
        }
    }
    for (const auto& entry : fleet->revocations) {
        if (auto verified = device_certs::verify_revocation_entry(entry); !verified) {
            return std::unexpected(invalid(std::move(verified.error())));
        }
    }
    return std::move(*fleet);
}

}  // namespace

std::expected<StoredFleet, std::string> decode_fleet(std::string_view text)
{
    VORN_TRY(auto root, device_certs::parse_json_strictly(text));
    if (!root.is_object()) {
        return std::unexpected(std::string("invalid type: expected struct StoredFleet"));
    }
    // Example: {"schema_version":1,"extra":0} fails on `extra` here before the missing fields are
    // checked.
    for (const auto& [key, member] : root.items()) {
        if (std::ranges::find(fleet_fields, key) == fleet_fields.end()) {
            return std::unexpected(fmt::format("unknown field `{}`", key));
        }
    }
    // Missing fields are reported in fleet_fields order, so {"schema_version":1} reports
    // `identity_id`.
    for (const auto field : fleet_fields) {
        if (!root.contains(field)) {
            return std::unexpected(fmt::format("missing field `{}`", field));
        }
    }
    StoredFleet fleet;
    const Json& version = (root)["schema_version"];
    const Json& id = (root)["identity_id"];
    const Json& certificates = (root)["certificates"];
    const Json& revocations = (root)["revocations"];
    // A negative number or 1.0 fails this check; whether the version is 1 is left to read_fleet.
    if (!version.is_number_unsigned()) {
        return std::unexpected(std::string("invalid type for `schema_version`: expected an unsigned integer"));
    }
    if (!id.is_string()) {
        return std::unexpected(std::string("invalid type for `identity_id`: expected a string"));
    }
    if (!certificates.is_array() || !revocations.is_array()) {
        return std::unexpected(std::string("invalid type: expected `certificates` and `revocations` sequences"));
    }
    fleet.schema_version = version.get<std::uint64_t>();
    fleet.identity_id = id.get<std::string>();
    // One certificate or revocation that does not decode fails the whole fleet.
    for (const Json& element : certificates) {
        VORN_TRY(auto cert, device_certs::decode_cert(element));
        fleet.certificates.push_back(std::move(cert));
    }
    for (const Json& element : revocations) {
        VORN_TRY(auto entry, device_certs::decode_revocation(element));
        fleet.revocations.push_back(entry);
    }
    return fleet;
}

std::string encode_fleet(const StoredFleet& fleet)
{
    // ordered_json keeps insertion order, so the keys are written in the same order as
    // fleet_fields.
    Json root = Json::object();
    root["schema_version"] = fleet.schema_version;
    root["identity_id"] = fleet.identity_id;
    Json certificates = Json::array();
    for (const auto& cert : fleet.certificates) {
        certificates.push_back(device_certs::encode_cert(cert));
    }
    root["certificates"] = std::move(certificates);
    Json revocations = Json::array();
    for (const auto& entry : fleet.revocations) {
        revocations.push_back(device_certs::encode_revocation(entry));
    }
    root["revocations"] = std::move(revocations);
    // Indented by two spaces with non-ASCII kept as is; invalid UTF-8 is replaced rather than
    // throwing from dump.
    return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::filesystem::path fleet_path(const std::filesystem::path& identity_dir, std::string_view id)
{
    return identity_dir / "fleets" / fmt::format("{}.json", id);
}

FleetResult<ActiveIdentity> active_identity(const FleetSources& sources)
{
    auto dir = sources.identity_dir();
    if (!dir) {
        return std::unexpected(invalid(std::move(dir.error())));
    }
    auto listed = signing_ids::unix::list_identities(*dir);
    if (!listed) {
        return std::unexpected(invalid(std::move(listed.error())));
    }
    // Picks the first listed identity whose active flag is set.
    const auto active = std::ranges::find_if(*listed, &signing_ids::IdentitySummary::active);
    if (active == listed->end()) {
        return std::unexpected(FleetError{.not_found = true, .message = "no active identity"});
    }
    return ActiveIdentity{std::move(*dir), *active};
}

void remove_interrupted_writes(const std::filesystem::path& path)
{
    std::error_code ec;
    // Without a fleets directory there is nothing to clean, and no lock is taken.
    if (!std::filesystem::is_directory(path.parent_path(), ec)) {
        return;
    }
    // Only while no writer holds the file: one that does may be writing its temporary right now, and is not waited
    // for.
    const safe_write::LockWaitBound at_once(std::chrono::milliseconds(0));
    // If another writer holds the lock, temporaries are left for a later call.
    if (const auto lock = safe_write::FileLock::acquire_for(path)) {
        safe_write::remove_stale_temporaries(path);
    }
}

FleetResult<StoredFleet> load_stored_fleet(const std::filesystem::path& identity_dir, std::string_view id)
{
    return read_fleet(fleet_path(identity_dir, id), id);
}

FleetResult<std::vector<FleetDeviceRow>> load_device_fleet(const FleetSources& sources)
{
    VORN_TRY(auto active, active_identity(sources));
    // Cleaned before reading, so a temporary left by an interrupted write cannot linger next to
    // the file.
    remove_interrupted_writes(fleet_path(active.dir, active.summary.id));
    VORN_TRY(auto fleet, load_stored_fleet(active.dir, active.summary.id));
    const Key& identity_key = active.summary.public_key;
    // A certificate or revocation made for another user key refuses the whole fleet instead of
    // being filtered out.
    const bool foreign = std::ranges::any_of(fleet.certificates,
                                             [&](const DeviceCert& c) { return c.user_public_key != identity_key; }) ||
                         std::ranges::any_of(fleet.revocations, [&](const RevocationEntry& r) {
                             return r.user_public_key != identity_key;
                         });
    if (foreign) {
        return std::unexpected(invalid("device fleet contains another identity"));
    }
    // The local device key is needed to set this_device on the matching row.
    auto own = device_identity::load_device_key(sources.identity_root);
    if (!own) {
        return std::unexpected(invalid(std::move(own.error())));
    }
    std::vector<FleetDeviceRow> rows;
    // Revoked devices still get a row; any revocation naming the key sets revoked.
    for (const auto& cert : fleet.certificates) {
        const Key& key = cert.device_public_key;
        rows.push_back(
            {.label = cert.device_label,
             .fingerprint = device_certs::fingerprint(key),
             .device_key = key,
             .this_device = key == *own,
             .revoked = std::ranges::any_of(
                 fleet.revocations, [&](const RevocationEntry& r) { return r.revoked_device_public_key == key; }),
             .host = cert.capabilities.can_act_as_host});
    }
    return rows;
}

RevocationReason reason_from_text(std::string_view text)
{
    // An unknown reason name falls back to Retired instead of failing.
    const auto reason = device_certs::reason_from_name(text);
    return reason.value_or(RevocationReason::Retired);
}

std::expected<void, std::string> revoke_device(const FleetSources& sources, const FleetDeviceRow& row,
                                               RevocationReason reason, std::chrono::system_clock::time_point now)
{
    auto active = active_identity(sources);
    if (!active) {
        return std::unexpected(std::move(active.error().message));
    }
    VORN_TRY(auto own, device_identity::load_device_key(sources.identity_root));
    // Revoking the device in use is refused; another trusted device has to do it.
    if (row.device_key == own) {
        return std::unexpected(std::string("use another trusted device to revoke the device you are using"));
    }
    const auto path = fleet_path(active->dir, active->summary.id);
    // The enrolment tools append certificates under the same lock: the fleet is read, changed and written while
    // it is held, so neither side writes over the other's change.
    VORN_TRY(auto lock, safe_write::FileLock::acquire_for(path));
    safe_write::remove_stale_temporaries(path);
    // The fleet is read again under the lock rather than trusting the row, so certificates added
    // since the list was shown are kept.
    auto fleet = read_fleet(path, active->summary.id);
    if (!fleet) {
        return std::unexpected(std::move(fleet.error().message));
    }
    if (std::ranges::none_of(fleet->certificates,
                             [&](const DeviceCert& c) { return c.device_public_key == row.device_key; })) {
        return std::unexpected(std::string("device is not enrolled"));
    }
    // A device that is already revoked returns success and nothing is written, so repeating the
    // call changes nothing.
    if (std::ranges::any_of(fleet->revocations,
                            [&](const RevocationEntry& r) { return r.revoked_device_public_key == row.device_key; })) {
        return {};
    }
    const auto identity_path = signing_ids::unix::resolve_active_identity(active->dir);
    if (!identity_path) {
        return std::unexpected(std::string("active identity is unavailable"));
    }
    VORN_TRY(auto identity, signing_ids::unix::load_from_path(*identity_path));
    // The identity that signs must be the one the fleet was checked against, or the new entry
    // would name another user key.
    if (identity.public_key != active->summary.public_key) {
        return std::unexpected(std::string("active signing identity does not match its device fleet"));
    }
    RevocationEntry entry{.user_public_key = identity.public_key,
                          .revoked_device_public_key = row.device_key,
                          .revoked_at_ns = unix_nanos(now),
                          .reason = reason};
    // The entry is signed over its digest and then verified by the same check read_fleet applies,
    // so an entry the next load would refuse is never written.
    const auto digest = device_certs::revocation_signing_digest(entry);
    VORN_TRY(auto signature, identity.sign(digest));
    entry.signature = signature;
    VORN_TRY_OK(device_certs::verify_revocation_entry(entry));
    fleet->revocations.push_back(entry);
    // Written as a private file while the lock is still held; the lock is released only when the
    // function returns.
    VORN_TRY_OK(safe_write::write_file(path, encode_fleet(*fleet), {.private_file = true}));
    VORN_INFO("device_revoke", "revoked device {} ({})", row.fingerprint, device_certs::reason_name(reason));
    return {};
}

}  // namespace settings::device_fleet
