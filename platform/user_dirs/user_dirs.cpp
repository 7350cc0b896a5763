/*
 * Resolves the XDG per-user directories from the environment. Each directory tries its XDG
 * variable, then a fixed folder under HOME, and takes either one only when it is set, non-empty
 * and absolute. data_dirs builds the ordered data search list, without repeats, from data_dir and
 * XDG_DATA_DIRS.
 */
#include "user_dirs/user_dirs.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace user_dirs {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value counts as unset, so XDG_CONFIG_HOME="" falls back to HOME.
    if (value == nullptr || std::string_view(value).empty()) {
        return std::nullopt;
    }
    std::filesystem::path path(value);
    if (!path.is_absolute()) {
        return std::nullopt;  // relative XDG paths are invalid and must be ignored
    }
    return path;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative)
{
    if (auto dir = absolute_env(variable)) {
        return dir;
    }
    if (auto home = absolute_env("HOME")) {
        // With HOME=/home/ana and ".config" this gives /home/ana/.config; a relative HOME gives
        // none, never a path relative to the working folder.
        return *home / home_relative;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::vector<std::filesystem::path> data_dirs(const std::filesystem::path& below)
{
    std::vector<std::filesystem::path> dirs;
    const auto add = [&](const std::filesystem::path& base) {
        std::filesystem::path dir = below.empty() ? base : base / below;
        // Paths are compared after `below` is appended, so the entries "/usr/share/" and
        // "/usr/share" both become /usr/share/sounds and only the first is kept.
        if (std::ranges::find(dirs, dir) == dirs.end()) {
            dirs.push_back(std::move(dir));
        }
    };
    if (auto home = data_dir()) {
        add(*home);
    }
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = value == nullptr || *value == '\0' ? "/usr/local/share:/usr/share" : value;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // With no colon left this is the last entry and the loop ends; an empty entry from "::" is
        // skipped below because it does not start with '/'.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.starts_with('/')) {
            add(std::filesystem::path(entry));
        }
    }
    return dirs;
}

std::optional<std::filesystem::path> state_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }

std::optional<std::filesystem::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

}  // namespace user_dirs
