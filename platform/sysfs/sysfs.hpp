#pragma once
// The kernel's attribute files (sysfs): one value a file, on its first line, ended by a line feed. The backends that
// read batteries, backlights and display connectors read them through here.

#include <filesystem>
#include <optional>
#include <string>

namespace sysfs {

// The first line of an attribute file, white space removed at both ends; none when it cannot be read (no such file,
// no permission, or nothing in it).
[[nodiscard]] std::optional<std::string> attribute(const std::filesystem::path& file);

}  // namespace sysfs
