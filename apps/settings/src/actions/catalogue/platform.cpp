#include "actions/catalogue/platform.hpp"

#include "actions/catalogue/support.hpp"

#include "relay_config/relay_config.hpp"

#include "app_catalog/app_catalog.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "desk_rules/defaults.hpp"
#include "desktop_files/desktop_files.hpp"
#include "setting_tables/labels.hpp"
#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

namespace settings::actions::catalogue {

namespace {

using config_sections::hardware::DisplayHardwareSnapshot;

// The desktop entries of the folders the options name, else the kept scan of the XDG application folders.
std::vector<desktop_files::DesktopEntry> desktop_entries(const SystemPlatform::Options& options)
{
    if (options.application_dirs.empty()) {
        return desktop_files::cache::cached_scan();
    }
    std::vector<std::filesystem::path> dirs(options.application_dirs.begin(), options.application_dirs.end());
    return desktop_files::scan(dirs, desktop_files::user_languages());
}

// Whether the thread's stop scope calls off the query under way (the snapshot's worker when the application goes):
// a loop over a list of the machine's ends there, and whoever stopped it drops the answer.
bool query_called_off() { return cmd_runner::StopScope::current().stop_requested(); }

}  // namespace

std::shared_ptr<const prefs::SettingsFile> SystemPlatform::settings_file() { return prefs::shared_settings_file(); }

std::expected<DisplayHardwareSnapshot, std::string> SystemPlatform::display_snapshot()
{
    return DisplayHardwareSnapshot::load();
}

sound_graph::audio::AudioGraph SystemPlatform::audio_graph() { return sound_graph::audio::enumerate(); }

std::optional<system_ops::battery::ChargeCapability> SystemPlatform::charge_capability()
{
    return system_ops::battery::charge_capability();
}

Listed<system_ops::bluez::BluetoothDevice> SystemPlatform::bluetooth_devices() { return system_ops::bluez::devices(); }

Listed<system_ops::printing::PrintQueue> SystemPlatform::print_queues() { return system_ops::printing::queues(); }

Listed<system_ops::printing::PrintJob> SystemPlatform::print_jobs() { return system_ops::printing::jobs(); }

std::span<const keyboard_layouts::KeyboardLayout> SystemPlatform::keyboard_layouts()
{
    return keyboard_layouts::keyboard_layout_catalog();
}

Listed<LocalUser> SystemPlatform::local_users()
{
    VORN_TRY(auto accounts, system_ops::users::login_users());
    std::vector<LocalUser> users;
    users.reserve(accounts.size());
    for (auto& account : accounts) {
        users.push_back({.name = std::move(account.login),
                         .full_name = std::move(account.full_name),
                         .admin = account.admin,
                         .signed_in = account.signed_in,
                         .autologin = account.automatic_login});
    }
    return users;
}

std::vector<Workspace> SystemPlatform::workspaces()
{
    // The workspaces the Devices & Sync page lists: those of the desktop's state file and those this device's relay
    // configuration keeps (an unreadable configuration keeps none).
    const auto config = relay_config::load(relay_config::config_path());
    std::vector<Workspace> listed;
    for (auto& choice : relay_config::workspace_choices(config.value_or(relay_config::RelayConfig{}),
                                                        relay_config::workspace_state_file())) {
        listed.push_back({choice.id, std::move(choice.name)});
    }
    return listed;
}

AppList SystemPlatform::notification_apps()
{
    const auto file = settings_file();
    // Views into the record, which `file` holds for the whole call.
    std::vector<std::string_view> rule_ids;
    rule_ids.reserve(file->notifications.per_app.size());
    for (const auto& [id, rule] : file->notifications.per_app) {
        rule_ids.push_back(id);
    }
    const auto installed = app_catalog::installed_apps();
    const auto desktop = desktop_entries(options_);
    // Every one: the section publishes and the page lists them all, however many rules the store holds.
    return AppList(app_catalog::notification_apps(installed, desktop, rule_ids));
}

// The installed packages with a graphical entry point, then the desktop entries; an id keeps its first name.
std::vector<AppEntry> SystemPlatform::installed_apps()
{
    std::vector<AppEntry> apps;
    std::set<std::string> seen;
    for (auto& app : app_catalog::installed_apps()) {
        if (seen.insert(app.id).second) {
            apps.push_back({std::move(app.id), std::move(app.name)});
        }
    }
    for (auto& entry : desktop_entries(options_)) {
        if (seen.insert(entry.app_id()).second) {
            apps.push_back({entry.app_id(), std::move(entry.name)});
        }
    }
    std::stable_sort(apps.begin(), apps.end(), [](const AppEntry& a, const AppEntry& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    return apps;
}

std::vector<DefaultAppKind> SystemPlatform::default_app_kinds()
{
    namespace defaults = desk_rules::defaults;
    const auto apps = defaults::installed_apps(
        std::vector<std::filesystem::path>(options_.package_roots.begin(), options_.package_roots.end()));
    const auto personal = defaults::PersonalDefaults::load();
    std::vector<DefaultAppKind> kinds;
    for (const auto& kind : defaults::kinds(apps)) {
        if (query_called_off()) {
            break;
        }
        DefaultAppKind entry{kind, defaults::ResourceKind{kind}.display_label(), {}, {}};
        for (const auto& app : defaults::candidates(apps, kind)) {
            entry.candidates.push_back({app.id, app.name});
        }
        if (const auto handler = defaults::DefaultAppResolver::resolve(kind, apps, personal, nullptr)) {
            entry.handler_id = handler->id;
        }
        kinds.push_back(std::move(entry));
    }
    return kinds;
}

std::vector<model_providers::ProviderProfile> SystemPlatform::provider_profiles()
{
    // Thousands of providers take seconds to read on a busy machine: a reading called off ends within the file and
    // lists none.
    auto config = model_providers::ProviderConfig::load(cmd_runner::StopScope::current());
    return config ? std::move(config->profiles) : std::vector<model_providers::ProviderProfile>{};
}

LocalModelSnapshot local_model_objects(const system_ops::local_models::LocalModelSnapshot& snapshot)
{
    namespace lm = system_ops::local_models;
    LocalModelSnapshot objects;
    if (snapshot.recommendation) {
        const auto& package = *snapshot.recommendation;
        objects.packages.push_back({package.id, package.name, package.revision});
    }
    for (const auto& model : snapshot.models) {
        LocalModelState state = LocalModelState::Installing;
        if (const auto* ready = std::get_if<lm::Ready>(&model.phase)) {
            state = ready->running ? LocalModelState::Running : LocalModelState::Stopped;
        } else if (std::holds_alternative<lm::Failed>(model.phase)) {
            state = LocalModelState::Failed;
        }
        objects.models.push_back({model.package.id, model.package.name, model.package.revision, state});
    }
    objects.may_install = lm::may_install(snapshot);
    return objects;
}

LocalModelSnapshot SystemPlatform::local_models()
{
    // Asked for every catalogue snapshot: a manager that is not installed is the normal case, not worth a log line.
    const auto snapshot = system_ops::local_models::local_model_snapshot();
    return snapshot ? local_model_objects(*snapshot) : LocalModelSnapshot{};
}

bool SystemPlatform::has_screen_reader_engine() { return setting_tables::has_screen_reader_engine(); }

// The on-screen keyboard is the system package whose manifest names the service "so.vorn.osk" with a graphical
// entry point; a package list that cannot be read counts as none, a manifest that cannot be read is skipped.
bool SystemPlatform::has_on_screen_keyboard()
{
    auto packages = options_.package_roots.empty()
                        ? app_catalog::registry::list_installed()
                        : app_catalog::registry::list_installed(std::vector<std::filesystem::path>(
                              options_.package_roots.begin(), options_.package_roots.end()));
    if (!packages) {
        return false;
    }
    for (const auto& package : *packages) {
        if (query_called_off()) {
            return false;
        }
        const auto manifest = app_catalog::manifest::read_manifest(package);
        if (manifest && manifest->app_id == "so.vorn.osk" && manifest->kind == "service" &&
            manifest->entrypoint.gui_bin(package.dir).has_value()) {
            return true;
        }
    }
    return false;
}

std::string default_app_choice_text(const AppEntry& app) { return app.name + " \u2014 " + app.id; }

// ---- The current platform --------------------------------------------------------------------------------------------

namespace {

std::mutex current_mutex;
std::shared_ptr<CataloguePlatform>& current_slot()
{
    static std::shared_ptr<CataloguePlatform> slot;
    return slot;
}

}  // namespace

std::shared_ptr<CataloguePlatform> current_platform()
{
    std::lock_guard lock(current_mutex);
    auto& slot = current_slot();
    if (!slot) {
        slot = std::make_shared<SystemPlatform>();
    }
    return slot;
}

std::shared_ptr<CataloguePlatform> replace_current_platform(std::shared_ptr<CataloguePlatform> platform)
{
    std::lock_guard lock(current_mutex);
    auto previous = std::move(current_slot());
    current_slot() = std::move(platform);
    return previous;
}

bool replace_current_platform_if(const CataloguePlatform* expected, std::shared_ptr<CataloguePlatform> platform)
{
    std::shared_ptr<CataloguePlatform> previous;  // released outside the lock
    std::lock_guard lock(current_mutex);
    if (current_slot().get() != expected) {
        return false;
    }
    previous = std::exchange(current_slot(), std::move(platform));
    return true;
}

}  // namespace settings::actions::catalogue
