/*
 * Turns installed packages into app candidates, gives readable labels for file and link kinds, and
 * keeps a user's chosen app per kind in the "default_apps" member of the settings file.
 * installed_apps() keeps packages with a readable manifest, a GUI binary and a valid app id,
 * sorted by name then id. PersonalDefaults::load() reads only that member and records what it held
 * in saved_; set() changes memory alone; save() writes just the kinds that differ from saved_.
 * DefaultAppResolver::resolve() tries the workspace choice, then the personal one, then the first
 * candidate that handles the kind.
 */
#include "desk_rules/defaults.hpp"

#include "config_sections/config_sections.hpp"
#include "json_text/object_patch.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace desk_rules::defaults {

namespace {

// Both load() and save() read or write only this member of the settings file, never the rest.
constexpr std::string_view member_name = "default_apps";

// Checked before the generic rules of display_label(), so an id found here never reaches the
// scheme or MIME fallbacks.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> known_labels{{
    {"mime:text/html", "Web pages"},
    {"scheme:http", "Web links"},
    {"scheme:https", "Secure web links"},
    {"scheme:mailto", "Email links"},
    {"mime:application/pdf", "PDF documents"},
    {"mime:text/plain", "Plain text"},
    {"mime:image/png", "PNG images"},
    {"mime:image/jpeg", "JPEG images"},
    {"mime:audio/mpeg", "MP3 audio"},
    {"mime:video/mp4", "MP4 videos"},
    {"mime:text/calendar", "Calendar files"},
    {"scheme:tel", "Phone links"},
}};

// Only ASCII a to z change, so the result does not depend on the locale; other bytes pass through
// as they are.
std::string upper(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return out;
}

// Only an ASCII lowercase first byte is raised, e.g. "ftp" becomes "Ftp".
std::string capitalised(std::string_view text)
{
    std::string out(text);
    if (!out.empty() && out.front() >= 'a' && out.front() <= 'z') {
        out.front() = char(out.front() - 'a' + 'A');
    }
    return out;
}

}  // namespace

// Order: the fixed table, then "scheme:" ids as "<Scheme> links", then "mime:" ids as "<SUBTYPE>
// files"; any other id is returned unchanged.
std::string ResourceKind::display_label() const
{
    for (const auto& [kind, label] : known_labels) {
        if (kind == id) {
            return std::string(label);
        }
    }
    const std::string_view text = id;
    if (text.starts_with("scheme:")) {
        // 7 is the length of "scheme:", so "scheme:ftp" gives "Ftp links".
        return capitalised(text.substr(7)) + " links";
    }
    if (text.starts_with("mime:")) {
        std::string_view subtype = text.substr(5);
        // With no '/', find gives npos and npos + 1 wraps to 0, so the whole text after "mime:" is
        // kept; "mime:application/x-tar" gives "x-tar", then "tar", then "TAR files".
        subtype = subtype.substr(subtype.find('/') + 1);
        if (subtype.starts_with("x-")) {
            subtype.remove_prefix(2);
        }
        return upper(subtype) + " files";
    }
    return id;
}

// An exact string match against the kinds the manifest lists.
bool AppCandidate::handles(std::string_view kind) const { return std::ranges::find(kinds, kind) != kinds.end(); }

// The id is the manifest's app_id, else the package id; the name is the manifest's, else one
// derived from that id. An unreadable manifest is logged at debug level and skipped.
std::vector<AppCandidate> installed_apps(std::span<const app_catalog::registry::InstalledPackage> packages)
{
    std::vector<AppCandidate> apps;
    for (const auto& package : packages) {
        auto manifest = app_catalog::manifest::read_manifest(package);
        if (!manifest) {
            VORN_DEBUG("default_apps", "package skipped: {}", manifest.error());
            continue;
        }
        if (!manifest->entrypoint.gui_bin(package.dir)) {
            continue;
        }
        std::string id = manifest->app_id.value_or(package.package_id);
        if (!app_catalog::is_valid_app_id(id)) {
            continue;
        }
        const std::optional<std::string>& named = manifest->name;
        std::string name = named ? *named : app_catalog::registry::display_name_for_package_id(id);
        apps.push_back({std::move(id), std::move(name), std::move(manifest->kinds)});
    }
    // Sorting by name then id fixes which candidate resolve() falls back to, whatever order the
    // packages were listed in.
    std::ranges::stable_sort(apps, [](const AppCandidate& a, const AppCandidate& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    return apps;
}

std::vector<AppCandidate> installed_apps(const std::vector<std::filesystem::path>& roots)
{
    // An empty roots list means the registry's own listing with no roots given.
    auto packages =
        roots.empty() ? app_catalog::registry::list_installed() : app_catalog::registry::list_installed(roots);
    if (!packages) {
        // A failed listing gives an empty list rather than an error, after a warning.
        VORN_WARN("default_apps", "installed applications could not be listed: {}", packages.error());
        return {};
    }
    return installed_apps(*packages);
}

std::vector<std::string> kinds(std::span<const AppCandidate> apps)
{
    std::vector<std::string> all;
    for (const auto& app : apps) {
        all.insert(all.end(), app.kinds.begin(), app.kinds.end());
    }
    std::ranges::sort(all);
    // std::unique removes only adjacent duplicates, which is why the sort comes first.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// Matching apps are copied in input order, so a sorted input gives a sorted result.
std::vector<AppCandidate> candidates(std::span<const AppCandidate> apps, std::string_view kind)
{
    std::vector<AppCandidate> found;
    for (const auto& app : apps) {
        if (app.handles(kind)) {
            found.push_back(app);
        }
    }
    return found;
}

PersonalDefaults PersonalDefaults::load(const std::filesystem::path& settings_file, std::string* read_error)
{
    PersonalDefaults defaults;
    // The one member alone: the settings file may hold much else (100,000 notification rules).
    auto read = config_sections::read_json_member_checked(settings_file, member_name);
    // The error is passed out through read_error when one is given, yet empty defaults are still
    // returned.
    if (!read && read_error != nullptr) {
        *read_error = std::move(read.error());
    }
    const std::optional<config_sections::Json> member = read ? std::move(*read) : std::nullopt;
    // A missing member, or one that is not an object, gives no defaults and no error.
    if (!member || !member->is_object()) {
        return defaults;
    }
    for (const auto& [kind, app] : member->items()) {
        // An entry with a non-string value or an invalid kind or app id is skipped alone; the
        // other entries are still loaded.
        if (app.is_string() && app_catalog::is_valid_kind_id(kind) &&
            app_catalog::is_valid_app_id(app.get_ref<const std::string&>())) {
            defaults.by_kind_[kind] = app.get<std::string>();
        }
    }
    // saved_ is what the file held, so save() can tell which kinds this object changed.
    defaults.saved_ = defaults.by_kind_;
    return defaults;
}

PersonalDefaults PersonalDefaults::load(std::string* read_error)
{
    const auto path = config_sections::settings_path();
    // With no settings path, empty defaults are returned and read_error is left untouched.
    return path ? load(*path, read_error) : PersonalDefaults{};
}

std::optional<std::string> PersonalDefaults::get(std::string_view kind) const
{
    const auto found = by_kind_.find(std::string(kind));
    return found == by_kind_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::expected<void, std::string> PersonalDefaults::set(std::string_view kind, std::string_view app_id,
                                                       std::span<const AppCandidate> apps)
{
    if (!app_catalog::is_valid_kind_id(kind)) {
        return std::unexpected(std::string("“") + std::string(kind) + "” is no file or link type.");
    }
    // The app must be among the given candidates and handle this very kind; an installed app that
    // does not open it is refused too.
    const bool installed =
        std::ranges::any_of(apps, [&](const AppCandidate& app) { return app.id == app_id && app.handles(kind); });
    if (!installed) {
        return std::unexpected(std::string("No installed application “") + std::string(app_id) + "” opens " +
                               ResourceKind{std::string(kind)}.display_label() + ".");
    }
    // Only memory changes here; nothing reaches the file until save().
    by_kind_[std::string(kind)] = std::string(app_id);
    return {};
}

std::expected<void, std::string> PersonalDefaults::save(const std::filesystem::path& settings_file)
{
    // Nothing changed since the last load or save: no file is read or written.
    if (by_kind_ == saved_) {
        return {};
    }
    // The member alone is read and written: the settings file may hold 100,000 notification rules.
    json_text::ObjectPatch patch;
    patch.set("version", 1);
    patch.edit(member_name, [&](config_sections::Json& member) {
        // A member that is missing or not an object becomes an empty object before the changed
        // kinds are added.
        if (!member.is_object()) {
            member = config_sections::Json::object();
        }
        for (const auto& [kind, app] : by_kind_) {
            const auto before = saved_.find(kind);
            // Only kinds new to or different from saved_ are written, so other kinds keep what the
            // file holds when it is patched. E.g. saved_ {pdf: A} and by_kind_ {pdf: A, png: B}:
            // only png is written.
            if (before == saved_.end() || before->second != app) {
                member[kind] = app;
            }
        }
    });
    auto written = config_sections::patch_json_file(settings_file, patch);
    if (!written) {
        return std::unexpected(written.error());
    }
    // saved_ moves only after a successful write, so a failed save keeps its changes for the next
    // try.
    saved_ = by_kind_;
    return {};
}

std::expected<void, std::string> PersonalDefaults::save()
{
    const auto path = config_sections::settings_path();
    if (!path) {
        // With no config directory, nothing is written and the user directories' own message is
        // returned.
        return std::unexpected(std::string(user_dirs::no_config_dir_text));
    }
    return save(*path);
}

std::optional<AppCandidate> DefaultAppResolver::resolve(std::string_view kind, std::span<const AppCandidate> apps,
                                                        const PersonalDefaults& personal,
                                                        const PersonalDefaults* workspace)
{
    const auto named = [&](const PersonalDefaults& defaults) -> std::optional<AppCandidate> {
        const auto id = defaults.get(kind);
        if (!id) {
            return std::nullopt;
        }
        // An app that is no longer a candidate or no longer handles the kind is passed over, and
        // the next source is tried.
        const auto found =
            std::ranges::find_if(apps, [&](const AppCandidate& app) { return app.id == *id && app.handles(kind); });
        return found == apps.end() ? std::nullopt : std::optional<AppCandidate>(*found);
    };
    if (workspace != nullptr) {
        if (auto app = named(*workspace)) {
            return app;
        }
    }
    if (auto app = named(personal)) {
        return app;
    }
    // The fallback is the first handler in the order of apps, which from installed_apps() is by
    // name then id.
    const auto first = std::ranges::find_if(apps, [&](const AppCandidate& app) { return app.handles(kind); });
    return first == apps.end() ? std::nullopt : std::optional<AppCandidate>(*first);
}

}  // namespace desk_rules::defaults
