/*
 * Finds packages under the package roots, reads and checks their manifests, and builds the
 * application lists shown to users. list_installed merges the roots by package id, with the
 * earliest root keeping an id; read_manifest loads one package's manifest.json and parse_manifest
 * turns it into a Manifest. installed_apps keeps only packages whose graphical entry point stays
 * inside their folder. AppList wraps one list that never changes, shared by all its copies, with a
 * sorted index by id and rule places worked out on first request. notification_apps merges
 * installed applications, desktop entries and rule ids and keeps the first `limit` by name, then
 * id, using a bounded heap.
 */
#include "app_catalog/app_catalog.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "user_dirs/user_dirs.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

namespace app_catalog {

namespace fs = std::filesystem;

bool is_valid_app_id(std::string_view text)
{
    // Plain ASCII ranges are compared instead of std::isalnum, so the locale never changes the
    // answer and every byte of a UTF-8 letter such as "é" fails.
    return !text.empty() && text.size() <= max_app_id_bytes && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
               c == '_';
    });
}

bool is_valid_kind_id(std::string_view text)
{
    // The 128-byte cap covers the whole text, prefix included, and is checked before either
    // prefix.
    if (text.size() > 128) {
        return false;
    }
    // A token is non-empty and holds only lower-case ASCII letters, digits or the characters in
    // `extra`, so any upper-case letter fails.
    const auto token = [](std::string_view part, std::string_view extra) {
        return !part.empty() && std::ranges::all_of(part, [&](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || extra.find(c) != std::string_view::npos;
        });
    };
    if (text.starts_with("scheme:")) {
        const std::string_view scheme = text.substr(7);
        // token runs first, so front() is only read on a non-empty scheme; "scheme:1x" fails
        // because the first character must be a letter.
        return token(scheme, "+-.") && scheme.front() >= 'a' && scheme.front() <= 'z';
    }
    if (text.starts_with("mime:")) {
        const std::string_view type = text.substr(5);
        // The first slash splits type from subtype; since '/' is not allowed in the subtype,
        // "mime:a/b/c" fails, while "mime:text/html" gives "text" and "html".
        const std::size_t slash = type.find('/');
        return slash != std::string_view::npos && token(type.substr(0, slash), "+-.") &&
               token(type.substr(slash + 1), "+-._");
    }
    // Any other prefix, or none, is not a kind.
    return false;
}

namespace {

std::string clean_name(std::string_view raw) { return cmd_runner::clean_text(raw, {.max_chars = 128, .trim = true}); }

}  // namespace

namespace registry {

std::vector<fs::path> package_roots() { return user_dirs::data_dirs(fs::path("vorn") / "packages"); }

std::expected<std::vector<InstalledPackage>, std::string> list_installed(const std::vector<fs::path>& roots)
{
    // The map sorts the result by id, and because emplace never replaces an existing key, the
    // first root to hold an id keeps its folder.
    std::map<std::string, fs::path> packages;
    for (const auto& root : roots) {
        std::error_code error;
        // A root that does not exist, or whose existence cannot be checked, is skipped rather than
        // reported.
        if (!fs::exists(root, error)) {
            continue;
        }
        fs::directory_iterator it(root, error);
        if (error) {
            return std::unexpected("The package folder " + root.string() + " could not be read: " + error.message());
        }
        // increment(error) ends the loop on a failure in the middle of a listing, and the check
        // after the loop turns that failure into an error.
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            // is_directory has its own error code, so one entry whose type cannot be read is
            // skipped without ending the listing.
            std::error_code kind_error;
            const std::string id = it->path().filename().string();
            if (it->is_directory(kind_error) && is_valid_app_id(id)) {
                packages.emplace(id, it->path());  // the first root keeps it
            }
        }
        if (error) {
            return std::unexpected("The package folder " + root.string() + " could not be read: " + error.message());
        }
    }
    std::vector<InstalledPackage> out;
    out.reserve(packages.size());
    for (auto& [id, dir] : packages) {
        out.push_back({id, std::move(dir)});
    }
    return out;
}

std::expected<std::vector<InstalledPackage>, std::string> list_installed() { return list_installed(package_roots()); }

std::string display_name_for_package_id(std::string_view id)
{
    // Only the part after the last dot is used: "org.example.chat-client" gives "chat-client",
    // then "chat client", then "Chat client".
    std::string_view last = id;
    if (const auto dot = id.rfind('.'); dot != std::string_view::npos) {
        last = id.substr(dot + 1);
    }
    std::string name;
    for (const char c : last) {
        name += (c == '-' || c == '_') ? ' ' : c;
    }
    name = cmd_runner::clean_text(name, {.max_chars = 128, .trim = true});
    // An id ending in a dot leaves an empty last part, so the whole cleaned id is used:
    // "org.example." stays "org.example.".
    if (name.empty()) {
        return clean_name(id);
    }
    // The cast to unsigned char keeps std::toupper defined for bytes above 127; only the first
    // character is changed.
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

}  // namespace registry

namespace manifest {

std::optional<fs::path> Entrypoint::gui_bin(const fs::path& dir) const
{
    if (!gui || gui->empty()) {
        return std::nullopt;
    }
    // Normalising first folds "bin/../../x" into "../x", so checking only the first component
    // catches every path that climbs out of the package folder.
    const fs::path relative = fs::path(*gui).lexically_normal();
    if (relative.is_absolute() || relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    return dir / relative;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text)
{
    // With exceptions off, malformed JSON returns a discarded value instead of throwing.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::unexpected(std::string("The manifest is not a JSON object."));
    }
    Manifest manifest;
    // A missing or null member leaves `out` as it was and succeeds; a member of any other non-text
    // type fails the whole parse, as {"id":3} does.
    const auto text_member = [&](const nlohmann::json& object, const char* key,
                                 std::optional<std::string>& out) -> std::expected<void, std::string> {
        const auto found = object.find(key);
        if (found == object.end() || found->is_null()) {
            return {};
        }
        if (!found->is_string()) {
            return std::unexpected(std::string("The manifest member \"") + key + "\" is not a text.");
        }
        out = found->get<std::string>();
        return {};
    };
    VORN_TRY_OK(text_member(json, "id", manifest.app_id));
    VORN_TRY_OK(text_member(json, "name", manifest.name));
    // A name that cleaning empties is dropped, so callers fall back to the name made from the
    // package id.
    if (manifest.name) {
        manifest.name = clean_name(*manifest.name);
        if (manifest.name->empty()) {
            manifest.name.reset();
        }
    }
    std::optional<std::string> kind;
    VORN_TRY_OK(text_member(json, "kind", kind));
    // The kind text is not checked; a missing or null "kind" becomes "app".
    manifest.kind = kind.value_or("app");
    if (const auto entry = json.find("entrypoint"); entry != json.end() && !entry->is_null()) {
        if (!entry->is_object()) {
            return std::unexpected(std::string("The manifest member \"entrypoint\" is not an object."));
        }
        VORN_TRY_OK(text_member(*entry, "gui", manifest.entrypoint.gui));
        VORN_TRY_OK(text_member(*entry, "cli", manifest.entrypoint.cli));
    }
    if (const auto kinds = json.find("kinds"); kinds != json.end() && !kinds->is_null()) {
        if (!kinds->is_array()) {
            return std::unexpected(std::string("The manifest member \"kinds\" is not a list."));
        }
        // The cap of 64 counts only the kinds kept; entries that are not text or not valid kinds
        // are skipped without failing the parse.
        for (const auto& kind : *kinds) {
            if (manifest.kinds.size() >= 64) {
                break;
            }
            if (!kind.is_string() || !is_valid_kind_id(kind.get_ref<const std::string&>())) {
                continue;
            }
            const auto& id = kind.get_ref<const std::string&>();
            // A linear search is enough because the list never holds more than 64 entries.
            if (std::ranges::find(manifest.kinds, id) == manifest.kinds.end()) {
                manifest.kinds.push_back(id);
            }
        }
    }
    return manifest;
}

std::expected<Manifest, std::string> read_manifest(const registry::InstalledPackage& package)
{
    const fs::path file = package.dir / "manifest.json";
    std::error_code error;
    // A missing file and a failed check both give the "no manifest" error.
    if (!fs::is_regular_file(file, error)) {
        return std::unexpected("The package " + package.package_id + " has no manifest.");
    }
    // A failed size query also lands here, reported as "too large".
    if (fs::file_size(file, error) > max_manifest_bytes || error) {
        return std::unexpected("The manifest of " + package.package_id + " is too large.");
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets eofbit, which is expected; any other failed state, such as a file
    // that could not be opened, is an error.
    if (!in.good() && !in.eof()) {
        return std::unexpected("The manifest of " + package.package_id + " could not be read.");
    }
    auto parsed = parse_manifest(text);
    if (!parsed) {
        // The package id is put before the parse error so a logged failure names its package.
        return std::unexpected(package.package_id + ": " + parsed.error());
    }
    return parsed;
}

}  // namespace manifest

struct AppList::Data {
    std::vector<NamedApp> apps;
    // The places of the applications, by id, then place: the first of an id's places is the one index_of answers.
    // Four bytes an application: a list of 100,000 costs 400 kB more, not a hash table of megabytes.
    std::vector<std::uint32_t> by_id;
    bool repeats = false;  // whether an id is listed more than once
    // Both are mutable so the const rule_places() can fill them once under call_once.
    mutable std::once_flag rule_places_made;
    mutable RulePlaces rule_places;
};

AppList::AppList(std::vector<NamedApp> apps)
{
    auto data = std::make_shared<Data>();
    data->apps = std::move(apps);
    data->by_id.resize(data->apps.size());
    // by_id starts as the identity 0..n-1 and is then sorted by the ids it points to.
    for (std::size_t i = 0; i < data->by_id.size(); ++i) {
        data->by_id[i] = static_cast<std::uint32_t>(i);
    }
    const auto& listed = data->apps;
    // The sort is stable, so equal ids keep list order and the first place of an id comes first
    // among them; index_of depends on this.
    std::ranges::stable_sort(data->by_id,
                             [&](std::uint32_t a, std::uint32_t b) { return listed[a].id < listed[b].id; });
    // After sorting, equal ids sit next to each other, so one adjacent_find tells whether any id
    // repeats.
    data->repeats = std::ranges::adjacent_find(data->by_id, [&](std::uint32_t a, std::uint32_t b) {
                        return listed[a].id == listed[b].id;
                    }) != data->by_id.end();
    // data_ points to const, so every copy of this AppList shares the same Data without changing
    // it.
    data_ = std::move(data);
}

std::span<const NamedApp> AppList::apps() const
{
    return data_ ? std::span<const NamedApp>(data_->apps) : std::span<const NamedApp>();
}

std::optional<std::size_t> AppList::index_of(std::string_view id) const
{
    if (!data_) {
        return std::nullopt;
    }
    const auto& listed = data_->apps;
    // std::less<> compares the string_view projection with `id` directly, without building
    // strings. For Zoom, a.app, Zoom, b, by_id is [1, 3, 0, 2], so "org.example.Zoom" lands on
    // place 0.
    const auto found = std::ranges::lower_bound(
        data_->by_id, id, std::less<>(), [&](std::uint32_t index) { return std::string_view(listed[index].id); });
    // lower_bound lands on the next id when there is no match, such as "org.example.Zoom" for
    // "org.example.Zoo", so the id must be compared again.
    if (found == data_->by_id.end() || listed[*found].id != id) {
        return std::nullopt;
    }
    return *found;
}

bool AppList::first_of_its_id(std::size_t index) const
{
    // With no repeats every in-range index is first, so the search is skipped; an index past the
    // end is false.
    return data_ && index < data_->apps.size() && (!data_->repeats || index_of(data_->apps[index].id) == index);
}

const AppList::RulePlaces& AppList::rule_places() const
{
    // A default list has no Data, so a static empty result keeps the returned reference valid.
    static const RulePlaces none;
    if (!data_) {
        return none;
    }
    // The first caller fills the places and any caller running at the same time waits; the result
    // lives in the shared Data, so every copy of the list gets the same object.
    std::call_once(data_->rule_places_made, [this] {
        RulePlaces& made = data_->rule_places;
        made.places.reserve(data_->apps.size());
        for (std::size_t i = 0; i < data_->apps.size(); ++i) {
            // Validity is checked before repetition, so an invalid id listed twice counts as
            // invalid twice and never as repeated.
            if (!is_valid_app_id(data_->apps[i].id)) {
                ++made.invalid;
            } else if (!first_of_its_id(i)) {
                ++made.repeated;
            } else {
                made.places.push_back(static_cast<std::uint32_t>(i));
            }
        }
    });
    return data_->rule_places;
}

// The pointer check skips the element comparison for shared lists; a default list and one made
// from an empty vector compare equal because both spans are empty.
bool operator==(const AppList& a, const AppList& b) { return a.same_list(b) || std::ranges::equal(a.apps(), b.apps()); }

std::vector<NamedApp> installed_apps(std::span<const registry::InstalledPackage> packages)
{
    std::vector<NamedApp> apps;
    for (const auto& package : packages) {
        // A package whose manifest cannot be read or parsed is logged at debug level and left out,
        // without failing the whole list.
        auto manifest = manifest::read_manifest(package);
        if (!manifest) {
            VORN_DEBUG("app_catalog", "package skipped: {}", manifest.error());
            continue;
        }
        // Packages with only a command-line entry point, or whose graphical path leaves the
        // folder, are left out.
        if (!manifest->entrypoint.gui_bin(package.dir)) {
            continue;
        }
        // An invalid manifest id drops the package instead of falling back to the package id.
        std::string id = manifest->app_id.value_or(package.package_id);
        if (!is_valid_app_id(id)) {
            continue;
        }
        // The fallback name comes from the package id, not the manifest id: "chat-pkg" with id
        // "so.vorn.chat" is named "Chat pkg".
        std::string name = manifest->name.value_or(registry::display_name_for_package_id(package.package_id));
        apps.push_back({std::move(id), std::move(name)});
    }
    return apps;
}

std::vector<NamedApp> installed_apps()
{
    auto packages = registry::list_installed();
    if (!packages) {
        // A root that cannot be read is logged as a warning and gives an empty list instead of an
        // error.
        VORN_WARN("app_catalog", "installed packages could not be listed: {}", packages.error());
        return {};
    }
    return installed_apps(*packages);
}

std::vector<NamedApp> notification_apps(std::span<const NamedApp> installed,
                                        std::span<const desktop_files::DesktopEntry> desktop,
                                        std::span<const std::string_view> rule_ids, std::size_t limit)
{
    // By name, then id: ids are distinct, so the order is total and the first `limit` are the same whatever order
    // the applications come in. They are kept as a heap whose top is the last of them, so that 100,000 rules cost
    // one name at a time rather than a list of them all.
    const auto before = [](std::string_view name_a, std::string_view id_a, const NamedApp& b) {
        return name_a != b.name ? name_a < b.name : id_a < b.id;
    };
    // With this order the heap is a max-heap, so apps.front() is the last of the applications kept
    // so far.
    const auto in_order = [&](const NamedApp& a, const NamedApp& b) { return before(a.name, a.id, b); };
    std::vector<NamedApp> apps;
    std::unordered_set<std::string_view> seen;  // of the installed applications and the desktop entries
    // Below the limit every application is added; once the limit is reached, a new one replaces
    // the current last only when it sorts before it.
    const auto take = [&](std::string_view id, std::string name) {
        if (apps.size() < limit) {
            apps.push_back({std::string(id), std::move(name)});
            std::ranges::push_heap(apps, in_order);
        } else if (limit > 0 && before(name, id, apps.front())) {
            std::ranges::pop_heap(apps, in_order);
            apps.back() = {std::string(id), std::move(name)};
            std::ranges::push_heap(apps, in_order);
        }
    };
    for (const auto& app : installed) {
        // Installed applications come first, so an installed id keeps its name over a desktop
        // entry with the same id, such as "Mail" over "Desktop Mail".
        if (is_valid_app_id(app.id) && seen.insert(app.id).second) {
            take(app.id, app.name);
        }
    }
    for (const auto& entry : desktop) {
        if (is_valid_app_id(entry.app_id()) && seen.insert(entry.app_id()).second) {
            take(entry.app_id(), entry.name);
        }
    }
    std::string_view previous;
    for (const auto& id : rule_ids) {
        // Rule ids are never added to `seen`, so a repeat is dropped only when it follows the same
        // id directly.
        if (is_valid_app_id(id) && id != previous && !seen.contains(id)) {
            take(id, registry::display_name_for_package_id(id));
        }
        previous = id;
    }
    // sort_heap leaves the kept applications in ascending order by name, then id.
    std::ranges::sort_heap(apps, in_order);
    return apps;
}

std::vector<NamedApp> notification_apps(std::span<const std::string_view> rule_ids, std::size_t limit)
{
    const auto installed = installed_apps();
    const auto desktop = desktop_files::cache::cached_scan();
    return notification_apps(installed, desktop, rule_ids, limit);
}

}  // namespace app_catalog
