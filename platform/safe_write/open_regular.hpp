#pragma once
// Internal to safe_write: the opening of a stored file for a whole read, shared by read_file and read_file_bytes.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace safe_write::detail {

struct OpenRegular {
    int fd = -1;  // the caller closes it
    std::size_t size = 0;  // as fstat gave it
};

// The file opened without blocking: none when it does not exist; read_file's errors when it cannot be opened, is not
// a regular file, is larger than `max_size` or (without `follow_link`) is a link.
[[nodiscard]] std::expected<std::optional<OpenRegular>, std::string> open_regular(const std::filesystem::path& path,
                                                                                  std::size_t max_size,
                                                                                  bool follow_link);

// Reads `fd` to its end onto `text` and closes it; read_file's errors when a read fails or the text grows past
// `max_size`.
[[nodiscard]] std::expected<void, std::string> read_to_end(int fd, const std::filesystem::path& path,
                                                           std::size_t max_size, std::string& text);

}  // namespace safe_write::detail
