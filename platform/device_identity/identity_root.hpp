#pragma once
// The identity root: the folder that holds this device's identity material and the home-peer records of the device
// mesh. Devices & Sync hands it to every privileged helper and tool it runs and reads the home-peer files there.
//
// The root is the first of:
//   - $VORN_IDENTITY_ROOT, as given (a relative path stays relative; one that begins with "-" gets "./" in front,
//     so that it never reads as an option on a helper's command line); set but empty counts as unset;
//   - "/var/lib/vorn" when "/var/lib/vorn/device" is a directory (a device set up system-wide);
//   - the user's data folder joined with "vorn" (".local/share/vorn" relative to the working directory when
//     there is no data folder).
// Nothing is checked for existence beyond that one directory test.
//
//   const auto root = device_identity::identity_root();
//   auto key = device_identity::load_device_key(root);   // this device's public key

#include "device_certs/device_certs.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace device_identity {

inline constexpr std::string_view identity_root_variable = "VORN_IDENTITY_ROOT";
inline constexpr std::string_view system_identity_root = "/var/lib/vorn";

// What the root is chosen from, so that the rule can be tested without the machine's folders.
struct RootSources {
    std::optional<std::string_view> variable;        // the value of VORN_IDENTITY_ROOT, when set
    std::filesystem::path system_root{system_identity_root};  // "/var/lib/vorn"
    std::optional<std::filesystem::path> data_dir;   // user_dirs::data_dir()
};
[[nodiscard]] std::filesystem::path identity_root_from(const RootSources& sources);

// The identity root of this process (from the environment and the machine).
[[nodiscard]] std::filesystem::path identity_root();

// The identity key files under a root.
struct IdentityFiles {
    std::filesystem::path user_public_key;     // "user-identity/pubkey.bin"
    std::filesystem::path user_private_key;    // "user-identity/privkey.bin"
    std::filesystem::path device_key_pair;     // "device-private/keypair.bin"
    std::filesystem::path device_certificate;  // "device/cert.bin"
    std::filesystem::path device_public_key;   // "device/pubkey.bin": the device's 32-byte public key

    [[nodiscard]] static IdentityFiles under(const std::filesystem::path& root);
};

// This device's public key. It is read from the device's certificate (its signature checked, device_certs.hpp),
// else from its public key file; only a device set up before either existed has its key pair file read, into
// locked memory that is wiped before this returns, so the private key never outlives the call and is never logged.
// The error says what is missing or wrong.
[[nodiscard]] std::expected<device_certs::Key, std::string> load_device_key(const std::filesystem::path& root);

}  // namespace device_identity
