#pragma once
// The user's device fleet: every device the active signing identity certified, and the revocations it signed, in
// one file per identity, "<identity folder>/fleets/<identity id>.json" (the identity folder of signing_ids):
//
//   {"schema_version": 1, "identity_id": "<id>", "certificates": [DeviceCert, ...], "revocations": [RevocationEntry,
//    ...]}
//
// (device_certs.hpp has the records.) The file is read whole and strictly; it is refused as a whole when it names
// another identity or another schema, when a record's signature does not verify, or when a record was signed by
// another identity than the active one.
//
// Devices & Sync lists the fleet as trusted devices and revokes one by appending a revocation the active identity
// signs. The enrolment tools append certificates to the same file; both sides change it only while holding the lock
// "<fleet file>.lock" (safe_write::FileLock), so that neither loses the other's write. The file is written whole
// and atomically, mode 0600.
//
// Every call may block (the file lock, the Secret Service holding the identity's key): call it off the UI thread.

#include "device_certs/device_certs.hpp"
#include "signing_ids/signing_ids.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::device_fleet {

using device_certs::DeviceCert;
using device_certs::Key;
using device_certs::RevocationEntry;
using device_certs::RevocationReason;

struct StoredFleet {
    std::uint64_t schema_version = 1;
    std::string identity_id;
    std::vector<DeviceCert> certificates;
    std::vector<RevocationEntry> revocations;
    friend bool operator==(const StoredFleet&, const StoredFleet&) = default;
};

[[nodiscard]] std::expected<StoredFleet, std::string> decode_fleet(std::string_view text);
// Two-space JSON, members in their order.
[[nodiscard]] std::string encode_fleet(const StoredFleet& fleet);

// "<identity folder>/fleets/<id>.json".
[[nodiscard]] std::filesystem::path fleet_path(const std::filesystem::path& identity_dir, std::string_view id);

// An error, and whether it only means that something is not there yet (no active identity, no fleet file).
struct FleetError {
    bool not_found = false;
    std::string message;
};
template <class T>
using FleetResult = std::expected<T, FleetError>;

// Where the fleet and this device's key are found.
struct FleetSources {
    std::function<std::expected<std::filesystem::path, std::string>()> identity_dir =
        signing_ids::unix::identity_dir_from_env;
    std::filesystem::path identity_root;  // this device's identity material (device_identity.hpp)
};

struct ActiveIdentity {
    std::filesystem::path dir;
    signing_ids::IdentitySummary summary;
};
// The identity folder and its first identity marked active; "no active identity" (not found) without one.
[[nodiscard]] FleetResult<ActiveIdentity> active_identity(const FleetSources& sources);

// The fleet file of an identity, decoded and verified. A missing file is not found; a file of another schema or
// identity is "device fleet identity/schema mismatch"; a record that does not verify says which.
[[nodiscard]] FleetResult<StoredFleet> load_stored_fleet(const std::filesystem::path& identity_dir,
                                                         std::string_view id);

// One trusted device.
struct FleetDeviceRow {
    std::string label;        // the certificate's label, as stored
    std::string fingerprint;  // "0A FF 10 00 7F 80"
    Key device_key{};
    bool this_device = false;
    bool revoked = false;
    bool host = false;  // the certificate lets it act as a host (a home server)
    friend bool operator==(const FleetDeviceRow&, const FleetDeviceRow&) = default;
};

// Removes the temporary files an interrupted write of the fleet file `path` left beside it (the program killed
// while it revoked a device), when no writer holds the file's lock at the moment; load_device_fleet does it first.
void remove_interrupted_writes(const std::filesystem::path& path);

// The active identity's fleet as rows, in certificate order. Besides load_stored_fleet's errors: "device fleet
// contains another identity" when a record names another identity's key, and this device's key error.
[[nodiscard]] FleetResult<std::vector<FleetDeviceRow>> load_device_fleet(const FleetSources& sources);

// The revocation reason a chooser's text names: "Lost", "Stolen", "Compromised", anything else Retired.
[[nodiscard]] RevocationReason reason_from_text(std::string_view text);

// Revokes a device: a revocation of the row's key at `now`, signed by the active identity, appended to its fleet
// under the file's lock. Nothing is written when the device is already revoked. Refused for this device ("use
// another trusted device to revoke the device you are using") and for a device the fleet does not hold ("device is
// not enrolled").
[[nodiscard]] std::expected<void, std::string> revoke_device(const FleetSources& sources, const FleetDeviceRow& row,
                                                             RevocationReason reason,
                                                             std::chrono::system_clock::time_point now);

}  // namespace settings::device_fleet
