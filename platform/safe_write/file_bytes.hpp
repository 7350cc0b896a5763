#pragma once
// The whole text of a large file read into memory of its own, for a reader that only looks at it.
//
//   auto bytes = safe_write::read_file_bytes(path, max_size);   // read_file's checks and answers
//   if (bytes && *bytes) { scan((*bytes)->text()); }              // freed with the object
//
// A new buffer of tens of megabytes is otherwise faulted in one page at a time as the read first writes it, which on
// a virtual machine costs more than the read itself (about 150 ms for 29 MB, against 5 ms here): the memory is asked
// of the system in one piece, on large pages where it gives them, and filled before the read.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace safe_write {

class FileBytes {
public:
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    [[nodiscard]] std::string_view text() const
    {
        return mapped_ != nullptr ? std::string_view(mapped_, size_) : small_;
    }

private:
    friend std::expected<std::optional<FileBytes>, std::string> read_file_bytes(const std::filesystem::path&,
                                                                                std::size_t, bool);
    explicit FileBytes(std::string small) : small_(std::move(small)) {}
    FileBytes(char* mapped, std::size_t size, void* base, std::size_t length)
        : mapped_(mapped), size_(size), base_(base), length_(length)
    {}

    std::string small_;  // a small file's text, or one that grew while it was read
    char* mapped_ = nullptr;  // else the text in a mapping of its own
    std::size_t size_ = 0;
    void* base_ = nullptr;  // the mapping, as it is given back
    std::size_t length_ = 0;
};

// What read_file(path, max_size, follow_link) answers (none when the file does not exist, the same errors), with the
// text held as above.
[[nodiscard]] std::expected<std::optional<FileBytes>, std::string> read_file_bytes(
    const std::filesystem::path& path, std::size_t max_size = std::numeric_limits<std::size_t>::max(),
    bool follow_link = true);

}  // namespace safe_write
