// read_json_member and the members it keeps: the settings file may hold 100,000 notification rules (28 MB), and the
// pages that read one small section of it alone open on the window's thread.

#include "config_sections/config_sections.hpp"

#include "json_text/object_text.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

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
    std::map<std::string, std::optional<Json>, std::less<>> members;
};

KeptMembers& kept_members()
{
    static KeptMembers kept;
    return kept;
}

// The member as kept for a file that looks as `now`; none when it is not kept for that look.
std::optional<std::optional<Json>> kept_member(const std::filesystem::path& path, const FileLook& now,
                                               std::string_view name)
{
    KeptMembers& kept = kept_members();
    const std::lock_guard lock(kept.mutex);
    if (kept.path != path || kept.look != now) {
        return std::nullopt;
    }
    const auto it = kept.members.find(name);
    if (it == kept.members.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Keeps what `keep` puts in the map for the file at `path` as it looked `before` it was read, when it still looks so
// and that look tells later changes apart.
void keep(const std::filesystem::path& path, const FileLook& before,
          const std::function<void(std::map<std::string, std::optional<Json>, std::less<>>&)>& keep)
{
    if (!before.settled_at(now_ns()) || look_at(path) != before) {
        return;
    }
    KeptMembers& kept = kept_members();
    const std::lock_guard lock(kept.mutex);
    if (kept.path != path || kept.look != before) {
        kept.path = path;
        kept.look = before;
        kept.members.clear();
    }
    keep(kept.members);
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

void remember_members(const std::filesystem::path& path, const FileLook& before, const Json& root,
                      std::span<const std::string_view> names)
{
    keep(path, before, [&](auto& members) {
        for (const std::string_view name : names) {
            const auto it = root.is_object() ? root.find(name) : root.end();
            members.insert_or_assign(std::string(name),
                                     it != root.end() ? std::optional<Json>(*it) : std::optional<Json>());
        }
    });
}

std::optional<Json> read_json_member(const std::filesystem::path& path, std::string_view name)
{
    const std::optional<FileLook> before = look_at(path);
    if (!before) {
        return std::nullopt;
    }
    if (auto kept = kept_member(path, *before, name)) {
        return std::move(*kept);
    }
    const auto text = read_text(path);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<std::string>& content = *text;
    if (!content) {
        return std::nullopt;
    }
    std::optional<Json> member = json_text::ObjectText::read_member(*content, name);
    keep(path, *before, [&](auto& members) { members.insert_or_assign(std::string(name), member); });
    return member;
}

}  // namespace config_sections
