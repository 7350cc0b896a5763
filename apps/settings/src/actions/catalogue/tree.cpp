/*
 * Builds the settings catalogue's resource tree and resolves addresses to single resources.
 * build_section dispatches each section to its builder and puts the section's "open" action first.
 * The root lists the sections in sidebar order. To resolve an address, the code maps it to a
 * section by exact id or prefix and builds only that section. Inside a SectionBuildScope, a
 * thread-local cache reuses built sections; control lookups first try the copy a page view was
 * last bound with. The settings file is fetched only when a builder reads it, unless the caller
 * passes one in.
 */
#include "actions/catalogue/catalogue.hpp"

#include "actions/catalogue/bindings.hpp"
#include "actions/catalogue/platform.hpp"
#include "actions/catalogue/sections.hpp"
#include "actions/catalogue/support.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

namespace settings::actions::catalogue {

// kSectionPrefix followed by section.id(). Building, the open action and address lookup all use
// this id, so they agree.
std::string section_resource_id(Section section)
{
    std::string id(kSectionPrefix);
    id += section.id();
    return id;
}

// Generic "settings.section" kind, except three sections with kinds of their own. build_section
// falls back to this for sections without a builder.
Resource bare_section_resource(Section section)
{
    std::string_view kind = "settings.section";
    switch (section) {
    case Section::DefaultApps: kind = "settings.default-apps"; break;
    case Section::ExternalAccounts: kind = "settings.accounts"; break;
    case Section::AgentModels: kind = "settings.agent-models"; break;
    default: break;
    }
    return Resource(section_resource_id(section), kind, std::string(section.title()));
}

// A resource holding only the section's "open" action, always of kind "settings.section". If the
// action fails to build, a warning is logged and the resource has no actions.
Resource section_open_resource(Section section)
{
    Resource resource(section_resource_id(section), "settings.section", std::string(section.title()));
    auto open = text_operation_spec_builder("open", "Open " + std::string(section.title()), effect_navigation,
                                            kOpenPaneKind, section.id());
    if (open) {
        resource.actions.push_back(std::move(*open));
    } else {
        VORN_WARN(kLogTag, "open action of {} left out: {}", section.id(), open.error().display());
    }
    return resource;
}

ActionAddress section_open_action(Section section) { return ActionAddress(section_resource_id(section), "open"); }

namespace {

// The settings file, fetched from current_platform() the first time a section builder asks for it: most sections
// never read it, and a big file costs a parse.
class FileOnDemand {
public:
    // Holds a reference to the caller's pointer, so a fetched file outlives this object and is
    // shared by every section built with the same holder.
    explicit FileOnDemand(std::shared_ptr<const prefs::SettingsFile>& held) : held_(held) {}
    const prefs::SettingsFile& operator()() const
    {
        // Fetched at most once; later calls reuse the held file.
        if (!held_) {
            held_ = current_platform()->settings_file();
        }
        return *held_;
    }

private:
    std::shared_ptr<const prefs::SettingsFile>& held_;
};

// A settings file the caller already holds.
struct FileAtHand {
    const prefs::SettingsFile* file;
    const prefs::SettingsFile& operator()() const { return *file; }
};

// One body for both file strategies. Only MouseKeyboard, Appearance, Accessibility and
// Notifications call file(), so an on-demand build fetches only for them.
template <class File>
Resource build_section(Section section, const page_doc::Document& doc, const File& file, AccountList accounts)
{
    Resource resource = [&] {
        switch (section) {
        case Section::Network: return network_resource();
        case Section::Bluetooth: return bluetooth_resource();
        case Section::DevicesSync: return devices_sync_resource();
        case Section::Sound: return sound_resource();
        case Section::Displays: return displays_resource();
        case Section::MouseKeyboard: return mouse_keyboard_resource(doc, file());
        case Section::KeyboardShortcuts: return keyboard_shortcuts_resource(doc);
        case Section::TimeDate: return time_date_resource();
        case Section::Users: return users_resource();
        case Section::Printers: return printers_resource();
        case Section::Power: return power_resource();
        case Section::Appearance: return appearance_resource(doc, file());
        case Section::Accessibility: return accessibility_resource(doc, file());
        case Section::Notifications: return notifications_resource(doc, file());
        case Section::DefaultApps: return default_apps_resource(doc);
        case Section::Storage: return storage_resource();
        case Section::ExternalAccounts: return external_accounts_resource(accounts);
        case Section::AgentModels: return agent_models_resource();
        case Section::RegionFormats: return region_formats_resource(doc);
        case Section::Updates: return updates_resource();
        case Section::Permissions:
        case Section::About: break;
        }
        // Permissions, About and any section not in the switch get the bare resource.
        return bare_section_resource(section);
    }();
    guard_encoding(resource);
    // Only the open action is kept, inserted at the front so it comes first. If it could not be
    // built, the section is left as built.
    Resource open = section_open_resource(section);
    if (!open.actions.empty()) {
        resource.actions.insert(resource.actions.begin(), std::move(open.actions.front()));
    }
    return resource;
}

// The section built with the settings file fetched only if its builder reads it; `held` keeps the file once fetched.
Resource section_resource_on_demand(Section section, const page_doc::Document& doc,
                                    std::shared_ptr<const prefs::SettingsFile>& held, AccountList accounts)
{
    return build_section(section, doc, FileOnDemand(held), accounts);
}

}  // namespace

Resource section_resource(Section section, const page_doc::Document& doc, const prefs::SettingsFile& file,
                          AccountList accounts)
{
    return build_section(section, doc, FileAtHand{&file}, accounts);
}

// An empty document and no accounts. The file is fetched only if the builder reads it, and dropped
// afterwards.
Resource section_resource(Section section)
{
    const page_doc::Document doc;
    std::shared_ptr<const prefs::SettingsFile> file;
    return section_resource_on_demand(section, doc, file, {});
}

std::vector<Resource> build_root_resource(const page_doc::Document& doc, AccountList accounts)
{
    // The whole tree is built here, so the file is fetched once up front and shared by every
    // section.
    const auto file = current_platform()->settings_file();
    Resource root(std::string(kRootId), kRootId, "Settings");
    root.children.reserve(Section::kCount);
    for (Section section : sidebar_order()) {
        root.children.push_back(section_resource(section, doc, *file, accounts));
    }
    // Returned as a one-element list holding the root.
    std::vector<Resource> roots;
    roots.push_back(std::move(root));
    return roots;
}

std::vector<Resource> root_resource(const page_doc::Document& doc, AccountList accounts)
{
    return build_root_resource(doc, accounts);
}

// Exact section ids are checked first, then the prefix table, e.g. "settings.printer:Office" gives
// Printers. Anything else gives nullopt.
std::optional<Section> section_of_address(std::string_view address)
{
    for (Section section : sidebar_order()) {
        if (address == section_resource_id(section)) {
            return section;
        }
    }
    struct Prefix {
        std::string_view prefix;
        Section section;
    };
    // First match wins: "agent-model-recommendation:" is tried before "agent-model:".
    static constexpr std::array<Prefix, 17> prefixes{{
        {"settings.default-app:", Section::DefaultApps},
        {"settings.account:", Section::ExternalAccounts},
        {"settings.notification-app:", Section::Notifications},
        {"settings.audio-output:", Section::Sound},
        {"settings.audio-input:", Section::Sound},
        {"settings.audio-playback:", Section::Sound},
        {"settings.audio-recording:", Section::Sound},
        {"settings.display-output:", Section::Displays},
        {"settings.input-source:", Section::MouseKeyboard},
        {"settings.bluetooth-device:", Section::Bluetooth},
        {"settings.printer:", Section::Printers},
        {"settings.print-job:", Section::Printers},
        {"settings.user:", Section::Users},
        {"settings.device-mesh-workspace:", Section::DevicesSync},
        {"settings.agent-model-recommendation:", Section::AgentModels},
        {"settings.agent-model:", Section::AgentModels},
        {"settings.agent-provider:", Section::AgentModels},
    }};
    // Scanned in table order; the first prefix that matches decides.
    for (const auto& row : prefixes) {
        if (address.starts_with(row.prefix)) {
            return row.section;
        }
    }
    return std::nullopt;
}

namespace {

// The sections built while a SectionBuildScope lives on this thread (none outside one).
struct ScopedBuilds {
    std::shared_ptr<const prefs::SettingsFile> file;  // once a section that reads it was built
    // One slot per section index, filled the first time an address in that section is resolved
    // inside the scope.
    std::array<std::optional<Resource>, Section::kCount> sections;
};

// Per thread, so scopes on different threads never share builds; empty when no scope is active.
thread_local std::optional<ScopedBuilds> scoped_builds;

}  // namespace

// Only the outermost scope on a thread creates the cache. Nested scopes share it and leave it
// alone when they end.
SectionBuildScope::SectionBuildScope() : outermost_(!scoped_builds)
{
    if (outermost_) {
        scoped_builds.emplace();
    }
}

SectionBuildScope::~SectionBuildScope()
{
    if (outermost_) {
        // Dropping the cache releases the built sections and the file, so the next scope builds
        // and fetches again.
        scoped_builds.reset();
    }
}

namespace {

// An account past those the section lists (it publishes the first 256) is still reached by its address: the
// External Accounts page lists every account, and a control on its row acts like any other.
std::optional<Resource> unlisted_account(AccountList accounts, std::string_view address)
{
    constexpr std::string_view prefix = "settings.account:";
    if (!address.starts_with(prefix)) {
        return std::nullopt;
    }
    // "settings.account:abc" gives id "abc"; the first account with that id is used.
    const std::string_view id = address.substr(prefix.size());
    for (const auto& account : accounts) {
        if (account.id == id) {
            Resource resource = external_account_resource(account);
            guard_encoding(resource);
            return resource;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Resource> resolve_resource_address(const page_doc::Document& doc, AccountList accounts,
                                                 std::string_view address)
{
    // The root offers only each section's open resource, so resolving it builds no section
    // contents.
    if (address == kRootId) {
        Resource root(std::string(kRootId), kRootId, "Settings");
        for (Section section : sidebar_order()) {
            root.children.push_back(section_open_resource(section));
        }
        return root;
    }
    const auto section = section_of_address(address);
    if (!section) {
        return std::nullopt;
    }
    // Inside a scope, each section is built at most once and kept. The file fetched for one
    // section is reused by the others.
    if (scoped_builds) {
        std::optional<Resource>& built = scoped_builds->sections[section->index()];
        if (!built) {
            built = section_resource_on_demand(*section, doc, scoped_builds->file, accounts);
        }
        if (const Resource* found = find_resource_in(*built, address)) {
            // Returned as a copy, so the cached tree stays intact for later lookups.
            return *found;
        }
        // Only account addresses get this fallback; any other address that is not found gives
        // nullopt.
        return unlisted_account(accounts, address);
    }
    std::shared_ptr<const prefs::SettingsFile> file;
    // Outside a scope, the section is built anew on every call. find_resource consumes that
    // temporary tree.
    if (auto found = find_resource(section_resource_on_demand(*section, doc, file, accounts), address)) {
        return found;
    }
    return unlisted_account(accounts, address);
}

namespace {

// The sections the pages' views were last bound with, by section resource id (on the window's thread).
thread_local std::map<std::string, std::shared_ptr<const Resource>, std::less<>> view_sections;

}  // namespace

// Replaces any earlier entry with the same id. `section` must not be null, since its id is read.
void remember_view_section(std::shared_ptr<const Resource> section)
{
    std::string id = section->id;
    view_sections.insert_or_assign(std::move(id), std::move(section));
}

// Does nothing when no view of that section is remembered. Otherwise it copies the section,
// replaces the action with the same id or appends it, and swaps the pointer. Holders of the
// earlier pointer keep the unchanged version.
void remember_view_action(std::string_view section_id, const vorn_actions::ActionSpec& action)
{
    const auto view = view_sections.find(section_id);
    if (view == view_sections.end()) {
        return;
    }
    auto own = std::make_shared<Resource>(*view->second);
    const auto same = std::ranges::find(own->actions, action.id, &vorn_actions::ActionSpec::id);
    if (same != own->actions.end()) {
        *same = action;
    } else {
        own->actions.push_back(action);
    }
    view->second = std::move(own);
}

namespace {

// The resource with that address in the section its page's view was last bound with on this thread, without building
// anything; null when no view holds it. Valid until that page's view is bound again.
const Resource* view_resource(std::string_view address)
{
    const auto section = section_of_address(address);
    if (!section) {
        return nullptr;
    }
    const auto view = view_sections.find(section_resource_id(*section));
    // The pointer points into the remembered section, so it dangles once remember_view_section
    // replaces that entry.
    return view != view_sections.end() ? find_resource_in(*view->second, address) : nullptr;
}

}  // namespace

std::optional<Resource> resolve_control_address(const page_doc::Document& doc, AccountList accounts,
                                                std::string_view address)
{
    // Outside a scope, the copy the page shows wins, so a control acts on what the view was bound
    // with. Inside a scope, or when no view holds the address, normal resolution is used.
    if (!scoped_builds) {
        if (const Resource* found = view_resource(address)) {
            // Copies only id, kind, title, actions, tags and description; children are not carried
            // over.
            Resource own(found->id, found->kind, found->title);
            own.actions = found->actions;
            own.tags = found->tags;
            own.description = found->description;
            return own;
        }
    }
    return resolve_resource_address(doc, accounts, address);
}

// Answers only for action "open" on a section resource id, with that section's open resource;
// anything else gives nullopt.
std::optional<Resource> open_pane_action(const ActionAddress& address)
{
    if (address.action_id != "open") {
        return std::nullopt;
    }
    for (Section section : sidebar_order()) {
        if (address.resource_id == section_resource_id(section)) {
            return section_open_resource(section);
        }
    }
    return std::nullopt;
}

// Depth-first: the node itself, then its children in order, then made_children. The returned
// pointer is valid only while `tree` lives.
const Resource* find_resource_in(const Resource& tree, std::string_view id)
{
    if (tree.id == id) {
        return &tree;
    }
    for (const auto& child : tree.children) {
        if (const Resource* found = find_resource_in(child, id)) {
            return found;
        }
    }
    return tree.made_children ? tree.made_children->find(id) : nullptr;
}

// Takes the tree by value and moves each child into the recursive call, so a match is returned
// without another copy.
std::optional<Resource> find_resource(Resource tree, std::string_view id)
{
    if (tree.id == id) {
        return tree;
    }
    for (auto& child : tree.children) {
        if (auto found = find_resource(std::move(child), id)) {
            return found;
        }
    }
    // A match among made_children is copied out, since the tree does not own it as a child.
    if (const Resource* made = tree.made_children ? tree.made_children->find(id) : nullptr) {
        return *made;
    }
    return std::nullopt;
}

}  // namespace settings::actions::catalogue
