#pragma once
// Internal to safe_write: writes all of `data` to `fd`, going on after a signal interrupted a write.
//
//   if (!detail::write_all(fd, contents)) { const int error = errno; ... }

#include <string_view>

namespace safe_write::detail {

// False, with errno set, when a write failed; the file then holds only a part of `data`.
[[nodiscard]] bool write_all(int fd, std::string_view data);

}  // namespace safe_write::detail
