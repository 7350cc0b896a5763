// Something other than a file of ours where a store keeps its file: a FIFO (a read would wait for a writer that never
// comes), a link to a character device (/dev/zero never ends) or a file larger than the store ever writes. Every
// store's reading refuses it at once with a sentence, never waits on it and never reads it whole; and the program
// started over hostile account files draws its window and says on External Accounts what could not be read.
#include "app/settings_app.hpp"

#include "app/test_support.hpp"

#include "account_registry/registry.hpp"
#include "account_registry/vault.hpp"
#include "accounts/paths.hpp"
#include "battery_history/battery_history.hpp"
#include "config_sections/config_sections.hpp"
#include "device_fleet/device_fleet.hpp"
#include "model_providers/model_providers.hpp"
#include "page_doc/page_doc.hpp"
#include "prefs/settings_file.hpp"
#include "test_buses/no_session_bus.hpp"
#include "test_buses/temp_dir.hpp"
#include "vorn_model_gateway/vorn_model_gateway.hpp"
#include "vorn_ui/headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace settings::app {
namespace {

namespace fs = std::filesystem;

enum class Hostility { Fifo, DeviceLink, Oversize };

std::string name_of(Hostility hostility)
{
    switch (hostility) {
    case Hostility::Fifo: return "fifo";
    case Hostility::DeviceLink: return "device_link";
    case Hostility::Oversize: return "oversize";
    }
    return "";
}

// Puts the hostile thing at `path`; an oversized file is sparse (it takes no room on the disk).
void make(const fs::path& path, Hostility hostility, std::uintmax_t cap)
{
    fs::create_directories(path.parent_path());
    switch (hostility) {
    case Hostility::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Hostility::DeviceLink: fs::create_symlink("/dev/zero", path); break;
    case Hostility::Oversize: {
        {
            std::ofstream(path) << "{";
        }
        fs::resize_file(path, cap + 1);
        break;
    }
    }
}

// One store: where it keeps the file, the largest file it reads, and its reading (an error when it refused).
struct Store {
    std::string name;
    std::function<fs::path(const fs::path& home)> file;
    std::uintmax_t cap;
    std::function<std::expected<void, std::string>(const fs::path& home)> read;
};

template <class T, class E>
std::expected<void, std::string> refused(const std::expected<T, E>& result, std::string_view what)
{
    if (result) {
        return {};
    }
    if constexpr (std::is_same_v<E, std::string>) {
        return std::unexpected(std::string(what) + ": " + result.error());
    } else {
        return std::unexpected(std::string(what) + ": " + result.error().message);
    }
}

fs::path account_root(const fs::path& home) { return home / "config" / "vorn"; }

std::vector<Store> stores()
{
    return {
        {"account_store", [](const fs::path& h) { return account_registry::store_file_in(account_root(h)); },
         account_registry::max_file_size,
         [](const fs::path& h) { return refused(account_registry::load_store_in(account_root(h)), "store"); }},
        {"account_statuses", [](const fs::path& h) { return account_registry::status_file_in(account_root(h)); },
         account_registry::max_file_size,
         [](const fs::path& h) { return refused(account_registry::load_statuses_in(account_root(h)), "statuses"); }},
        {"account_journal",
         [](const fs::path& h) { return account_registry::accounts_dir_in(account_root(h)) / "mutation-journal.json"; },
         account_registry::max_file_size,
         [](const fs::path& h) {
             return refused(accounts::AccountPaths{.root = account_root(h)}.recover_mutation(), "journal");
         }},
        {"vault", [](const fs::path& h) { return account_registry::vault_dir_in(account_root(h)) / "vault.enc"; },
         account_registry::max_file_size,
         [](const fs::path& h) { return refused(account_registry::SecretVault::open_in(account_root(h)), "vault"); }},
        {"vault_key", [](const fs::path& h) { return account_registry::vault_dir_in(account_root(h)) / "vault.key"; },
         1024,
         [](const fs::path& h) { return refused(account_registry::SecretVault::open_in(account_root(h)), "vault"); }},
        {"settings", [](const fs::path& h) { return h / "config" / "vorn" / "settings.json"; },
         config_sections::max_file_size,
         [](const fs::path& h) {
             return refused(config_sections::read_text(h / "config" / "vorn" / "settings.json"), "settings");
         }},
        {"model_providers", [](const fs::path& h) { return h / "config" / "vorn" / "model-providers.json"; }, 8u << 20,
         [](const fs::path& h) {
             return refused(model_providers::ProviderConfig::read(h / "config" / "vorn" / "model-providers.json"),
                            "providers");
         }},
        {"api_keys", [](const fs::path& h) { return h / "keys" / "api-keys.enc"; }, 4u << 20,
         [](const fs::path& h) {
             return refused(vorn_model_gateway::ApiKeyStore(h / "keys").providers_with_keys(), "api keys");
         }},
        {"api_keys_key", [](const fs::path& h) { return h / "keys" / "api-keys.key"; }, 1024,
         [](const fs::path& h) {
             fs::create_directories(h / "keys");
             std::ofstream(h / "keys" / "api-keys.enc") << "{}";
             return refused(vorn_model_gateway::ApiKeyStore(h / "keys").providers_with_keys(), "api keys");
         }},
        {"device_fleet", [](const fs::path& h) { return device_fleet::fleet_path(h / "identities", "4f2a"); },
         16u << 20,
         [](const fs::path& h) -> std::expected<void, std::string> {
             auto fleet = device_fleet::load_stored_fleet(h / "identities", "4f2a");
             if (fleet || fleet.error().not_found) {
                 return {};
             }
             return std::unexpected("fleet: " + fleet.error().message);
         }},
        {"battery_history", [](const fs::path& h) { return h / "state" / "vorn" / "battery-history.json"; },
         battery_history::max_file_bytes,
         [](const fs::path& h) {
             return refused(battery_history::read_history(h / "state" / "vorn" / "battery-history.json"), "battery");
         }},
    };
}

struct Case {
    Store store;
    Hostility hostility;
    std::string said;  // what the External Accounts page says (the program's cases)
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.store.name << "_" << name_of(c.hostility); }

class HostileStoreFile : public ::testing::TestWithParam<Case> {};

// The reading ends (the test would hang on a FIFO or run out of memory on /dev/zero otherwise) with a refusal that
// says what stands there.
TEST_P(HostileStoreFile, IsRefusedAtOnceWithoutBeingReadWhole)
{
    const Case& c = GetParam();
    const test_buses::NoSessionBus no_session_bus;
    const test_buses::TempDir home("vorn-store-files");
    const fs::path file = c.store.file(home.path());
    make(file, c.hostility, c.store.cap);

    const auto read = c.store.read(home.path());
    ASSERT_FALSE(read.has_value()) << "what stands there is never taken for a store";
    if (c.hostility == Hostility::Oversize) {
        EXPECT_TRUE(read.error().find("larger than") != std::string::npos ||
                    read.error().find("too large") != std::string::npos ||
                    read.error().find("damaged") != std::string::npos)
            << read.error();
    } else {
        // (The vault's key file is never read through a link at all.)
        EXPECT_TRUE(read.error().find("not a regular file") != std::string::npos ||
                    read.error().find("symbolic links") != std::string::npos)
            << read.error();
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "what stands there is left alone";
}

std::vector<Case> store_file_cases()
{
    std::vector<Case> all;
    for (const Store& store : stores()) {
        for (const Hostility hostility : {Hostility::Fifo, Hostility::DeviceLink, Hostility::Oversize}) {
            all.push_back({store, hostility, ""});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Stores, HostileStoreFile, ::testing::ValuesIn(store_file_cases()),
                         [](const auto& info) { return info.param.store.name + "_" + name_of(info.param.hostility); });

// The program over hostile account files: the window is drawn, External Accounts opens, and the page says that the
// accounts (or the saved credentials) could not be read instead of waiting for them.
class HostileAccountFiles : public ::testing::TestWithParam<Case> {};

TEST_P(HostileAccountFiles, TheWindowAndTheAccountsPageAnswer)
{
    const Case& c = GetParam();
    const test_buses::NoSessionBus no_session_bus;
    const testing::PrivateHome home;
    make(c.store.file(home.path()), c.hostility, c.store.cap);

    auto app = SettingsApp::create();
    page_doc::Document doc;
    vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
    window.frame();
    ASSERT_TRUE(window.find_text_bounds("Appearance").has_value()) << "the window is drawn";
    app->select_section(Section::ExternalAccounts);
    const auto shown = [&](std::string_view text) {
        return std::ranges::any_of(window.drawn_texts(),
                                   [&](const vorn_ui::DrawnText& drawn) { return drawn.text.starts_with(text); });
    };
    ASSERT_TRUE(testing::frames_until(window, [&] { return !shown("Loading\u2026") && shown(c.said); }))
        << "the page says " << c.said;
}

std::vector<Case> account_cases()
{
    std::vector<Case> cases;
    for (const Store& store : stores()) {
        // The journal is settled at start and before a change (which it refuses); the list itself reads.
        const std::string said = store.name == "account_store" ? "The account list could not be read"
                                 : store.name == "vault"       ? "Saved credentials cannot be read"
                                                               : "You have no accounts yet";
        if (store.name == "account_store" || store.name == "account_journal" || store.name == "vault") {
            for (const Hostility hostility : {Hostility::Fifo, Hostility::DeviceLink}) {
                cases.push_back({store, hostility, said});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, HostileAccountFiles, ::testing::ValuesIn(account_cases()),
                         [](const auto& info) { return info.param.store.name + "_" + name_of(info.param.hostility); });

}  // namespace
}  // namespace settings::app
