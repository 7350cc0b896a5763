#pragma once
// The whole text of a large file, for a reader that only looks at it.
//
//   auto bytes = safe_write::read_file_bytes(path, max_size);   // read_file's checks and answers
//   if (bytes && *bytes) { scan((*bytes)->text()); }              // given back with the object
//
// A large file is mapped as it is, under a read lease that holds off anyone who would write or truncate it until the
// object goes: nothing is copied and no memory of the program's own is taken. On a virtual machine new memory costs
// far more than the read (tens of megabytes are zeroed, and a window starting meanwhile waits for the system): 29 MB
// took about 45 ms more to the first frame read into memory than mapped. Keep the object only while looking: a
// writer of the file waits for it. A file that cannot be leased (open for writing elsewhere, not the user's own, on
// a file system without leases) is read into memory of its own, asked of the system in one piece, on large pages
// where it gives them, and filled before the read.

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
    FileBytes(char* mapped, std::size_t size, void* base, std::size_t length, int leased_fd = -1)
        : mapped_(mapped), size_(size), base_(base), length_(length), leased_fd_(leased_fd)
    {}

    std::string small_;  // a small file's text, or one that grew while it was read
    char* mapped_ = nullptr;  // else the text in a mapping of its own
    std::size_t size_ = 0;
    void* base_ = nullptr;  // the mapping, as it is given back
    std::size_t length_ = 0;
    int leased_fd_ = -1;  // a mapped file's own descriptor, which holds the lease on it
};

// What read_file(path, max_size, follow_link) answers (none when the file does not exist, the same errors), with the
// text held as above.
[[nodiscard]] std::expected<std::optional<FileBytes>, std::string> read_file_bytes(
    const std::filesystem::path& path, std::size_t max_size = std::numeric_limits<std::size_t>::max(),
    bool follow_link = true);

}  // namespace safe_write
