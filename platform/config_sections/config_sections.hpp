#pragma once
// The per-user settings store: where the settings file lies and how JSON files of the store are read and changed.
//
// Reading takes no lock: every write replaces the file atomically, so a reader sees the old or the new text.
// Changing goes through update_json_file(), which reads, changes and writes the file under an exclusive lock on
// "<file>.lock" beside it, so that concurrent writers (pages, the operation runner, other processes) never lose
// each other's changes.

#include <nlohmann/json_fwd.hpp>

namespace json_text {
class ObjectPatch;
class ObjectText;
}  // namespace json_text

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace config_sections {

using Json = nlohmann::ordered_json;

// "<config dir>/vorn/settings.json" (see user_dirs::config_dir), or none when there is no configuration directory.
[[nodiscard]] std::optional<std::filesystem::path> settings_path();

// The largest file of the store that is read, and so the largest that is written: room for 100,000 applications'
// notification rules (about 28 MB) and everything else.
inline constexpr std::size_t max_file_size = std::size_t{32} << 20;
// How a change refused because the file would become larger than max_file_size ends its error.
inline constexpr std::string_view larger_than_read_error_end = "than the store reads; the file was left unchanged";

// The whole text of a file: none when the file does not exist; an error when it exists but cannot be read, is not a
// regular file (never waited on) or is larger than max_file_size.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& path);

// The JSON object stored in the file, or none when it is missing, unreadable or not a JSON object. Members that
// cannot be read are left out (see json_text::ObjectText).
[[nodiscard]] std::optional<Json> read_json_object(const std::filesystem::path& path);
// The member `name` of that object as read_json_object would give it, reading that member alone: for a reader of
// one small member of a large file. None when the file, the object or the member is missing or unreadable.
// The member is kept while the file looks as it did when it was read (see remember_members), so that a reader that
// comes again while nothing changed (a page opened on the window's thread) does not read a large file again.
[[nodiscard]] std::optional<Json> read_json_member(const std::filesystem::path& path, std::string_view name);
// The same, telling a file that exists and cannot be read (larger than max_file_size, not a regular file, not
// readable) by read_text's error, for a reader that says so: none still when the file or the member is missing.
[[nodiscard]] std::expected<std::optional<Json>, std::string> read_json_member_checked(
    const std::filesystem::path& path, std::string_view name);

// What stat says of a file: enough to tell that it changed since it was read.
struct FileLook {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    // Whether the look alone tells any later change apart, at `now_ns` (system clock, nanoseconds since the epoch): a
    // file's times tell a change only once the clock that stamps them has moved on, so a file written within two
    // seconds of the look may be written again with the same times and size.
    [[nodiscard]] bool settled_at(std::int64_t now_ns) const;
    friend bool operator==(const FileLook&, const FileLook&) = default;
};
// The look of the file at `path` now; none when there is no file to look at.
[[nodiscard]] std::optional<FileLook> look_at(const std::filesystem::path& path);
// The system clock now, in nanoseconds since the epoch (what FileLook's times count).
[[nodiscard]] std::int64_t now_ns();

// Keeps the members `names` of the file at `path`, as a reader that read its whole text `text` found them in `root`
// (one of `names` that `root` lacks is kept as missing), for read_json_member: the settings record's parse on its
// worker hands over the small sections other components read alone. `before` is the file's look from before its
// text was read; nothing is kept when the file looks otherwise now. Members kept while the file's times are too
// recent to tell a change are answered only once they are not, and a reading then (read_json_member's, or another
// remember_members') found the same text.
void remember_members(const std::filesystem::path& path, const FileLook& before, std::string_view text,
                      const Json& root, std::span<const std::string_view> names);

// Reads the JSON object in `path`, lets `change` modify it and writes it back (two-space pretty text), all under
// the file's lock. Creates the parent directories. Only a missing (or blank) file counts as the empty object {}:
//   - a file that exists but cannot be read refuses the change with an error, leaving the file as it is;
//   - `root` holds the members that can be read (a file cut short: the members before the cut); every member
//     `change` leaves as it was keeps its text exactly, numbers as written, a changed object member keeps the text
//     of its unchanged fields, and a member that cannot be read stays in place unless `change` sets one of that
//     name (see json_text::ObjectText);
//   - a file that is not a JSON object, or holds anything that cannot be read, is first kept as
//     "<file>.corrupt-<tag>" beside it (once for the same unreadable text, with a warning in the log); the copy
//     holds the damaged bytes even when the file is a link.
// The file is replaced atomically and keeps its mode; an unchanged text is not written again.
// Returns the path written.
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_json_file(
    const std::filesystem::path& path, const std::function<void(Json& root)>& change);
// The same, with the text as it was read beside `root`, for a change that must tell a field that could not be read
// from one the file lacks (json_text::ObjectText::unreadable_fields).
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_json_file(
    const std::filesystem::path& path,
    const std::function<void(Json& root, const json_text::ObjectText& read)>& change);

// Applies `patch` to the JSON object in `path` under the file's lock, reading nothing but the members it names: every
// other member keeps its text, unread, so that a change to one member of a large file does not build a tree of all
// of it (json_text::ObjectPatch). As update_json_file: the parent directories are made, a missing or blank file is
// the empty object {}, a file that exists but cannot be read refuses the change, a text the patch leaves out that
// could not be read (a stray character or a comment between members, the text from where a cut file ends, a text
// that is no object at all) is first kept as "<file>.corrupt-<tag>" beside it, and the file is replaced atomically,
// keeping its mode; an unchanged text is not written again. Returns the path written.
[[nodiscard]] std::expected<std::filesystem::path, std::string> patch_json_file(const std::filesystem::path& path,
                                                                                const json_text::ObjectPatch& patch);

// Named sections of the settings file (members of its root object that other components keep there, such as
// "text_assistance"). load_section answers none when there is no settings file or no such member.
[[nodiscard]] std::optional<Json> load_section(std::string_view name);
// load_section, with read_json_member_checked's error for a settings file that exists and cannot be read.
[[nodiscard]] std::expected<std::optional<Json>, std::string> load_section_checked(std::string_view name);
// Changes one section under the settings file's lock, reading that member alone (patch_json_file); `section` is an
// empty object when the member is missing or is not an object, and what `change` leaves keeps its text. Every other
// member of the file stays as it is. The error user_dirs::no_config_dir_text when there
// is no settings path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_section(
    std::string_view name, const std::function<void(Json& section)>& change);

// The same for a change that may find, in the section as read under the lock, a reason to write nothing: `change`
// answers whether to write, and when it answers false the file is left exactly as it is (not made when missing).
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_section_if(
    std::string_view name, const std::function<bool(Json& section)>& change);

// The same for a settings file at `path` (a page that was given its settings file).
[[nodiscard]] std::optional<Json> load_section_at(const std::filesystem::path& path, std::string_view name);
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_section_at(
    const std::filesystem::path& path, std::string_view name, const std::function<void(Json& section)>& change);
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_section_at_if(
    const std::filesystem::path& path, std::string_view name, const std::function<bool(Json& section)>& change);

}  // namespace config_sections
