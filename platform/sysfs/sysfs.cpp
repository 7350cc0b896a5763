#include "sysfs/sysfs.hpp"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace sysfs {

std::optional<std::string> attribute(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    // The kernel ends the value with a line feed; a value written by hand may carry blanks around it.
    constexpr std::string_view blanks = " \t\r\f\v";
    line.erase(0, std::min(line.find_first_not_of(blanks), line.size()));
    line.erase(line.find_last_not_of(blanks) + 1);
    return line;
}

}  // namespace sysfs
