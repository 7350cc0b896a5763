#include "safe_write/file_bytes.hpp"

#include "safe_write/open_regular.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safe_write {
namespace {

// Below this a file is read into a string: its pages are few.
constexpr std::size_t mapped_from_bytes = std::size_t{1} << 20;
// The size of a large page, to which the buffer is aligned so that the system can back it with them.
constexpr std::size_t large_page = std::size_t{2} << 20;

std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

// The file behind `fd` mapped as it is, under a read lease; none where that cannot be done (the text is then read
// into memory of its own). The lease holds off anyone who would open the file for writing or truncate it: they wait
// until the descriptor is closed with the object (or the system's lease break time passes), so no page of the
// mapping can go from under the reader. A file somebody has open for writing gets no lease. A lease break sends no
// signal: the descriptor is given none that would end the program before the lease is taken, and no owner to signal
// once it is. A mapped page that cannot be read (a failing disk) is found here, as read() would find it, not later
// as a fault of the reader.
struct Mapping {
    char* text = nullptr;
    std::size_t size = 0;
};

std::optional<Mapping> map_under_lease(int fd, std::size_t max_size, std::string& error)
{
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 || ::fcntl(fd, F_SETOWN, 0) != 0) {
        return std::nullopt;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > max_size) {
        error = fmt::format("it is larger than {} bytes", max_size);
        return std::nullopt;
    }
    void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
        return std::nullopt;
    }
    if (::madvise(base, size, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
        ::munmap(base, size);
        return std::nullopt;
    }
    return Mapping{.text = static_cast<char*>(base), .size = size};
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : small_(std::move(other.small_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      base_(std::exchange(other.base_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      leased_fd_(std::exchange(other.leased_fd_, -1))
{}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept
{
    if (this != &other) {
        FileBytes gone(std::move(*this));
        small_ = std::move(other.small_);
        mapped_ = std::exchange(other.mapped_, nullptr);
        size_ = std::exchange(other.size_, 0);
        base_ = std::exchange(other.base_, nullptr);
        length_ = std::exchange(other.length_, 0);
        leased_fd_ = std::exchange(other.leased_fd_, -1);
    }
    return *this;
}

FileBytes::~FileBytes()
{
    if (base_ != nullptr) {
        ::munmap(base_, length_);
    }
    if (leased_fd_ >= 0) {
        ::close(leased_fd_);  // gives the lease back
    }
}

std::expected<std::optional<FileBytes>, std::string> read_file_bytes(const std::filesystem::path& path,
                                                                     std::size_t max_size, bool follow_link)
{
    VORN_TRY(const auto opened, detail::open_regular(path, max_size, follow_link));
    if (!opened) {
        return std::optional<FileBytes>();
    }
    const int fd = opened->fd;
    if (opened->size >= mapped_from_bytes) {
        std::string too_large;
        if (const auto mapped = map_under_lease(fd, max_size, too_large)) {
            return std::optional<FileBytes>(FileBytes(mapped->text, mapped->size, mapped->text, mapped->size, fd));
        }
        if (!too_large.empty()) {
            ::close(fd);
            return std::unexpected(fmt::format("could not read {}: {}", path.string(), too_large));
        }
        // A lease taken before a later step failed is given back with the descriptor, after the read below.
    }
    // Room for the file as fstat saw it and a little more: a file that grew past that is read on into a string.
    const std::size_t room = round_up(opened->size + 1, large_page);
    void* base = opened->size < mapped_from_bytes
                     ? MAP_FAILED
                     : ::mmap(nullptr, room + large_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        std::string text;
        text.reserve(opened->size);
        VORN_TRY_OK(detail::read_to_end(fd, path, max_size, text));
        return std::optional<FileBytes>(FileBytes(std::move(text)));
    }
    const auto start = round_up(reinterpret_cast<std::uintptr_t>(base), large_page);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the aligned start inside the mapping just made
    char* buffer = reinterpret_cast<char*>(start);
    // Advice only: without large pages or the populating advice the pages come as the read writes them.
    (void)::madvise(buffer, room, MADV_HUGEPAGE);
    (void)::madvise(buffer, room, MADV_POPULATE_WRITE);
    FileBytes bytes(buffer, 0, base, room + large_page);
    std::size_t size = 0;
    while (size < room) {
        const ssize_t n = ::read(fd, buffer + size, room - size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            return std::unexpected(
                fmt::format("could not read {}: {}", path.string(), std::system_category().message(error)));
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    if (size > max_size) {
        ::close(fd);
        return std::unexpected(fmt::format("could not read {}: it is larger than {} bytes", path.string(), max_size));
    }
    if (size < room) {
        ::close(fd);
        bytes.size_ = size;
        return std::optional<FileBytes>(std::move(bytes));
    }
    std::string text(buffer, size);
    VORN_TRY_OK(detail::read_to_end(fd, path, max_size, text));
    return std::optional<FileBytes>(FileBytes(std::move(text)));
}

}  // namespace safe_write
