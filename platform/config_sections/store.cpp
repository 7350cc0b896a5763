#include "config_sections/config_sections.hpp"

#include "json_text/json_text.hpp"
#include "json_text/object_patch.hpp"
#include "json_text/object_text.hpp"
#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

namespace config_sections {
namespace {

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Names what could not be read, so that the same unreadable text is kept aside only once.
std::string fingerprint(const std::vector<std::string>& texts)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MIN);
    for (const std::string& text : texts) {
        const std::uint64_t size = text.size();
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    std::array<unsigned char, crypto_generichash_BYTES_MIN> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    std::array<char, crypto_generichash_BYTES_MIN * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), 8);
    return std::string(hex.data());
}

}  // namespace

std::optional<std::filesystem::path> settings_path()
{
    auto dir = user_dirs::config_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "vorn" / "settings.json";
}

std::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& path)
{
    return safe_write::read_file(path, max_file_size);
}

std::optional<Json> read_json_object(const std::filesystem::path& path)
{
    const auto text = read_text(path);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<std::string>& content = *text;
    if (!content || is_blank(*content)) {
        return std::nullopt;
    }
    auto object = json_text::ObjectText::read(*content);
    if (!object) {
        return std::nullopt;
    }
    return object->readable();
}

std::expected<std::filesystem::path, std::string> update_json_file(const std::filesystem::path& path,
                                                                   const std::function<void(Json& root)>& change)
{
    return update_json_file(path, [&](Json& root, const json_text::ObjectText&) { change(root); });
}

namespace {

// A new text of the settings file, and what of the old one it leaves out: kept aside once before the file is first
// replaced (none: nothing is left out), said in the log as `left_out`.
struct Rewritten {
    std::string text;
    std::optional<std::vector<std::string>> dropped;
    std::string left_out;
    bool keep = false;  // the change found a reason to write nothing: the file is left as it is
};

// Writes the text that `rewrite` makes of the file's text as it is now (none when there is no file), read and written
// under the file's lock; an unchanged text is not written.
std::expected<std::filesystem::path, std::string> rewrite_json_file(
    const std::filesystem::path& path,
    const std::function<Rewritten(const std::optional<std::string>& current)>& rewrite)
{
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return std::unexpected(fmt::format("could not create {}: {}", parent.string(), ec.message()));
        }
    }
    VORN_TRY(const auto lock, safe_write::FileLock::acquire_for(path));
    safe_write::remove_stale_temporaries(path);

    const auto read_now = read_text(path);
    if (!read_now) {
        return std::unexpected(read_now.error() + "; the file was left unchanged");
    }
    const std::optional<std::string>& current = *read_now;
    const Rewritten rewritten = rewrite(current);
    if (rewritten.keep || (current && *current == rewritten.text)) {
        return path;
    }
    // A file the store would not read back would lose every setting at the next start.
    if (rewritten.text.size() > max_file_size) {
        return std::unexpected(fmt::format("the new text of {} would be {} bytes, {} bytes larger {}", path.string(),
                                           rewritten.text.size(), rewritten.text.size() - max_file_size,
                                           larger_than_read_error_end));
    }
    // What could not be read and the new text leaves out is kept aside once before the file is first replaced, so
    // that nothing is lost for good.
    if (rewritten.dropped) {
        VORN_TRY(const auto aside, safe_write::keep_copy_once(path, fingerprint(*rewritten.dropped)));
        if (aside) {
            VORN_WARN("settings_store", "{} holds text that cannot be read ({}); the file was kept as {}",
                      path.string(), rewritten.left_out, aside->string());
        }
    }
    VORN_TRY_OK(safe_write::write_file(path, rewritten.text));
    return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> update_json_file(
    const std::filesystem::path& path, const std::function<void(Json& root, const json_text::ObjectText& read)>& change)
{
    return rewrite_json_file(path, [&change](const std::optional<std::string>& current) {
        std::optional<json_text::ObjectText> object;
        std::string broken;
        if (current) {
            auto read = json_text::ObjectText::read(*current);
            if (read) {
                object = std::move(*read);
            } else {
                broken = read.error();
            }
        }
        Json root = object ? object->readable() : Json::object();
        static const json_text::ObjectText nothing_read = *json_text::ObjectText::read("");
        change(root, object ? *object : nothing_read);
        Rewritten rewritten{.text = object ? object->write(root) : json_text::pretty(root)};
        // What could not be read stays in the file where it can (see ObjectText); the text that held it is kept aside.
        if (current && (!object || !object->complete())) {
            rewritten.dropped = object ? object->unreadable() : std::vector<std::string>{*current};
            rewritten.left_out = object ? fmt::format("{} members", object->unreadable().size()) : broken;
        }
        return rewritten;
    });
}

namespace {

// patch_json_file, leaving the file as it is when `declined` is true once the patch has been applied (a change of
// the patch found a reason to write nothing in what it read).
std::expected<std::filesystem::path, std::string> patch_json_file_unless(const std::filesystem::path& path,
                                                                         const json_text::ObjectPatch& patch,
                                                                         const bool& declined)
{
    return rewrite_json_file(path, [&](const std::optional<std::string>& current) {
        json_text::PatchedText patched =
            json_text::patch_object_text(current ? std::string_view(*current) : std::string_view(), patch);
        if (declined) {
            return Rewritten{.keep = true};
        }
        Rewritten rewritten{.text = std::move(patched.text)};
        if (!patched.dropped.empty()) {
            rewritten.left_out = patched.not_an_object.empty() ? fmt::format("{} pieces", patched.dropped.size())
                                                               : patched.not_an_object;
            rewritten.dropped = std::move(patched.dropped);
        }
        return rewritten;
    });
}

}  // namespace

std::expected<std::filesystem::path, std::string> patch_json_file(const std::filesystem::path& path,
                                                                  const json_text::ObjectPatch& patch)
{
    constexpr bool never_declined = false;
    return patch_json_file_unless(path, patch, never_declined);
}

std::optional<Json> load_section_at(const std::filesystem::path& path, std::string_view name)
{
    return read_json_member(path, name);
}

std::optional<Json> load_section(std::string_view name)
{
    const auto path = settings_path();
    if (!path) {
        return std::nullopt;
    }
    return load_section_at(*path, name);
}

std::expected<std::optional<Json>, std::string> load_section_checked(std::string_view name)
{
    const auto path = settings_path();
    if (!path) {
        return std::nullopt;
    }
    return read_json_member_checked(*path, name);
}

std::expected<std::filesystem::path, std::string> update_section_at_if(const std::filesystem::path& path,
                                                                       std::string_view name,
                                                                       const std::function<bool(Json& section)>& change)
{
    bool declined = false;
    json_text::ObjectPatch patch;
    patch.edit(name, [&](Json& section) {
        if (!section.is_object()) {
            section = Json::object();
        }
        if (!change(section)) {
            declined = true;
        }
    });
    return patch_json_file_unless(path, patch, declined);
}

std::expected<std::filesystem::path, std::string> update_section_at(const std::filesystem::path& path,
                                                                    std::string_view name,
                                                                    const std::function<void(Json& section)>& change)
{
    return update_section_at_if(path, name, [&](Json& section) {
        change(section);
        return true;
    });
}

std::expected<std::filesystem::path, std::string> update_section_if(std::string_view name,
                                                                    const std::function<bool(Json& section)>& change)
{
    const auto path = settings_path();
    if (!path) {
        return std::unexpected(std::string(user_dirs::no_config_dir_text));
    }
    return update_section_at_if(*path, name, change);
}

std::expected<std::filesystem::path, std::string> update_section(std::string_view name,
                                                                 const std::function<void(Json& section)>& change)
{
    return update_section_if(name, [&](Json& section) {
        change(section);
        return true;
    });
}

}  // namespace config_sections
