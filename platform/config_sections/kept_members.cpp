// read_json_member and the members it keeps: the settings file may hold 100,000 notification rules (28 MB), and the
// pages that read one small section of it alone open on the window's thread.

#include "config_sections/config_sections.hpp"

#include "json_text/object_text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace config_sections {
namespace {

// A file's times tell a change apart only once the clock that stamps them has moved on.
constexpr std::int64_t look_settles_after_ns = 2'000'000'000;

std::int64_t nanoseconds_of(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The members kept of one file (the last one remembered: the settings file), and how the file looked when they were
// read. A member of the map that holds none is one the file lacked.
struct KeptMembers {
    std::mutex mutex;
    std::filesystem::path path;
    FileLook look;
    // Members kept while the look was too recent to tell a later change apart hold only for the text they were read
    // from: its hash, until a reading of the settled file finds the same text.
    std::optional<std::size_t> unsettled_text;
    std::map<std::string, std::optional<Json>, std::less<>> members;
};

KeptMembers& kept_members()
{
    static KeptMembers kept;
    return kept;
}

// A text's hash, made of the hashes of its pieces of `piece_bytes`, so that a file's can be had reading it a piece
// at a time (file_hash) rather than whole.
constexpr std::size_t piece_bytes = std::size_t{64} << 10;

std::size_t add_piece(std::size_t hash, std::string_view piece)
{
    return (hash * 0x100000001b3ULL) ^ std::hash<std::string_view>{}(piece);
}

std::size_t hash_of(std::string_view text)
{
    std::size_t hash = text.size();
    for (std::size_t at = 0; at < text.size(); at += piece_bytes) {
        hash = add_piece(hash, text.substr(at, piece_bytes));
    }
    return hash;
}

// hash_of the text of the file at `path`, read a piece at a time; none when it cannot be read or is not a regular
// file of `size` bytes.
std::optional<std::size_t> file_hash(const std::filesystem::path& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st{};
    std::optional<std::size_t> hash;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size) {
        std::vector<char> piece(piece_bytes);
        std::size_t total = 0;
        hash = static_cast<std::size_t>(size);
        for (bool end = false; !end && hash;) {
            std::size_t filled = 0;
            while (filled < piece.size()) {
                const ssize_t n = ::read(fd, piece.data() + filled, piece.size() - filled);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    hash.reset();
                    break;
                }
                if (n == 0) {
                    end = true;
                    break;
                }
                filled += static_cast<std::size_t>(n);
            }
            if (hash && filled > 0) {
                hash = add_piece(*hash, std::string_view(piece.data(), filled));
                total += filled;
            }
        }
        if (total != static_cast<std::size_t>(size)) {
            hash.reset();
        }
    }
    ::close(fd);
    return hash;
}

// The member `name` of those kept; none when it is not among them. Under the lock.
std::optional<std::optional<Json>> member_in(const KeptMembers& kept, std::string_view name)
{
    const auto it = kept.members.find(name);
    if (it == kept.members.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The member as kept for a file that looks as `now`; none when it is not kept for that look, or was kept while the
// look was too recent and no reading since found the same text.
std::optional<std::optional<Json>> kept_member(const std::filesystem::path& path, const FileLook& now,
                                               std::string_view name)
{
    KeptMembers& kept = kept_members();
    const std::lock_guard lock(kept.mutex);
    if (kept.path != path || kept.look != now || kept.unsettled_text) {
        return std::nullopt;
    }
    return member_in(kept, name);
}

// Keeps what `keep` puts in the map for the file at `path` as it looked `before` its text `text` was read, when it
// still looks so. What was kept for the same look stays beside it only when it was read from the same text.
void keep(const std::filesystem::path& path, const FileLook& before, std::string_view text,
          const std::function<void(std::map<std::string, std::optional<Json>, std::less<>>&)>& keep)
{
    if (look_at(path) != before) {
        return;
    }
    const bool settled = before.settled_at(now_ns());
    std::optional<std::size_t> text_hash;
    if (!settled) {
        text_hash = hash_of(text);
    }
    KeptMembers& kept = kept_members();
    const std::lock_guard lock(kept.mutex);
    bool same = kept.path == path && kept.look == before;
    if (same && kept.unsettled_text) {
        if (!text_hash) {
            text_hash = hash_of(text);
        }
        same = *text_hash == *kept.unsettled_text;
    }
    if (!same) {
        kept.path = path;
        kept.look = before;
        kept.members.clear();
    }
    kept.unsettled_text = settled ? std::nullopt : text_hash;
    keep(kept.members);
}

// The member kept while the file's look was too recent, now that the look (still `before`) settled and the file's
// text, read a piece at a time, is the one the members were read from; none otherwise. Such members are then
// answered without reading the file again, and the text is never held whole.
std::optional<std::optional<Json>> confirmed_member(const std::filesystem::path& path, const FileLook& before,
                                                    std::string_view name)
{
    if (!before.settled_at(now_ns())) {
        return std::nullopt;
    }
    KeptMembers& kept = kept_members();
    std::optional<std::size_t> expected;
    {
        const std::lock_guard lock(kept.mutex);
        if (kept.path == path && kept.look == before) {
            expected = kept.unsettled_text;
        }
    }
    if (!expected || file_hash(path, before.size) != expected || look_at(path) != before) {
        return std::nullopt;
    }
    const std::lock_guard lock(kept.mutex);
    if (kept.path != path || kept.look != before || kept.unsettled_text != expected) {
        return std::nullopt;
    }
    kept.unsettled_text.reset();
    return member_in(kept, name);
}

}  // namespace

bool FileLook::settled_at(std::int64_t now) const
{
    return now - modified_ns > look_settles_after_ns && now - changed_ns > look_settles_after_ns;
}

std::optional<FileLook> look_at(const std::filesystem::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileLook{st.st_dev, st.st_ino, st.st_size, nanoseconds_of(st.st_mtim), nanoseconds_of(st.st_ctim)};
}

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void remember_members(const std::filesystem::path& path, const FileLook& before, std::string_view text,
                      const Json& root, std::span<const std::string_view> names)
{
    keep(path, before, text, [&](auto& members) {
        for (const std::string_view name : names) {
            const auto it = root.is_object() ? root.find(name) : root.end();
            members.insert_or_assign(std::string(name),
                                     it != root.end() ? std::optional<Json>(*it) : std::optional<Json>());
        }
    });
}

std::expected<std::optional<Json>, std::string> read_json_member_checked(const std::filesystem::path& path,
                                                                         std::string_view name)
{
    const std::optional<FileLook> before = look_at(path);
    if (!before) {
        return std::nullopt;
    }
    if (auto kept = kept_member(path, *before, name)) {
        return std::move(*kept);
    }
    if (auto confirmed = confirmed_member(path, *before, name)) {
        return std::move(*confirmed);
    }
    auto text = read_text(path);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    const std::optional<std::string>& content = *text;
    if (!content) {
        return std::nullopt;
    }
    std::optional<Json> member = json_text::ObjectText::read_member(*content, name);
    keep(path, *before, *content, [&](auto& members) { members.insert_or_assign(std::string(name), member); });
    return member;
}

std::optional<Json> read_json_member(const std::filesystem::path& path, std::string_view name)
{
    auto member = read_json_member_checked(path, name);
    return member ? std::move(*member) : std::nullopt;
}

}  // namespace config_sections
