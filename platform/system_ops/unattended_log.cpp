#include "system_ops/unattended_log.hpp"

#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"

#include <filesystem>
#include <system_error>

namespace system_ops {

std::expected<std::string, std::string> unattended_log(std::string_view name)
{
    constexpr std::uintmax_t kept_bytes = 1024 * 1024;
    const auto state = user_dirs::state_dir();
    if (!state) {
        return std::unexpected(std::string("there is no home folder to keep the installation's log in"));
    }
    const std::filesystem::path folder = *state / "vorn";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        VORN_WARN("unattended_log", "could not make {}: {}", folder.string(), error.message());
        return std::unexpected(std::string("the folder for the installation's log could not be made"));
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    const std::filesystem::path log = folder / name;
    if (std::filesystem::file_size(log, error) > kept_bytes && !error) {
        std::filesystem::rename(log, folder / (std::string(name) + ".old"), error);
    }
    return log.string();
}

}  // namespace system_ops
