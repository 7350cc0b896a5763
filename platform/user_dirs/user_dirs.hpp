#pragma once
// The user's per-user directories, from the environment (XDG base directories).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace user_dirs {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config when HOME is an absolute path, else none.
[[nodiscard]] std::optional<std::filesystem::path> config_dir();

// The stores' error when there is no configuration folder to keep anything in. A sentence that quotes a store's error
// quotes this; a page without a sentence of its own says it in plain words (settings::prefs::change_not_saved_text).
inline constexpr std::string_view no_config_dir_text = "no config dir";

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share when HOME is an absolute path, else none.
[[nodiscard]] std::optional<std::filesystem::path> data_dir();

// The folders to look for data in, the user's first: `below` in data_dir(), then in each absolute entry of
// $XDG_DATA_DIRS ("/usr/local/share:/usr/share" when it is unset or empty), each folder once. A relative entry is
// ignored, as the XDG base directories ask.
[[nodiscard]] std::vector<std::filesystem::path> data_dirs(const std::filesystem::path& below = {});

// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state when HOME is an absolute path, else none.
// For state that outlives a session but is not worth backing up (histories, caches of what was last seen).
[[nodiscard]] std::optional<std::filesystem::path> state_dir();

// $XDG_RUNTIME_DIR when it is an absolute path (the session's private folder for sockets and state files that
// live as long as the login), else none: there is no fallback, since any other folder may be shared or outlive the
// session.
[[nodiscard]] std::optional<std::filesystem::path> runtime_dir();

}  // namespace user_dirs
