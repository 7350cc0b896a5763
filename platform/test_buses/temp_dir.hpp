#pragma once
// Test helpers (header only): a private temporary folder "<temp>/<prefix>.XXXXXX", removed with everything in it
// when the object goes (even where a test took away the permissions of a folder in it), and whole-file reads and
// writes. Needs no linking.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace test_buses {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "vorn_test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            let_owner_in(path_);
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    // Gives the owner back every permission on `dir` and the folders in it (a folder is opened once it may be).
    static void let_owner_in(const std::filesystem::path& dir)
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        std::error_code walk;
        for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, walk);
             !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
            if (!it->is_symlink(ignored) && it->is_directory(ignored)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
    }

    std::filesystem::path path_;
};

// The bytes of a file (empty when it cannot be read).
[[nodiscard]] inline std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the file whole, making its folders first.
inline void write_file(const std::filesystem::path& file, std::string_view text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Writes a shell script standing in for a program (`body` after "#!/bin/sh"), runnable by its owner only.
inline void write_script(const std::filesystem::path& file, std::string_view body)
{
    write_file(file, "#!/bin/sh\n" + std::string(body));
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

}  // namespace test_buses
