#include "device_identity/identity_root.hpp"

#include "user_dirs/user_dirs.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace device_identity {

std::filesystem::path identity_root_from(const RootSources& sources)
{
    if (sources.variable && !sources.variable->empty()) {
        return std::filesystem::path(std::string(*sources.variable));
    }
    std::error_code ignored;
    if (std::filesystem::is_directory(sources.system_root / "device", ignored)) {
        return sources.system_root;
    }
    return sources.data_dir.value_or(std::filesystem::path(".local/share")) / "vorn";
}

std::filesystem::path identity_root()
{
    const char* variable = std::getenv(std::string(identity_root_variable).c_str());
    return identity_root_from({.variable = variable != nullptr ? std::optional<std::string_view>(variable)
                                                               : std::nullopt,
                               .data_dir = user_dirs::data_dir()});
}

IdentityFiles IdentityFiles::under(const std::filesystem::path& root)
{
    return {.user_public_key = root / "user-identity" / "pubkey.bin",
            .user_private_key = root / "user-identity" / "privkey.bin",
            .device_key_pair = root / "device-private" / "keypair.bin",
            .device_certificate = root / "device" / "cert.bin"};
}

}  // namespace device_identity
