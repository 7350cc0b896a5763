#pragma once
// Following the settings file while a page is open: another window of the program or a script may rewrite it, and
// the page shows what it now holds at its next sync instead of when it is next built.
//
// A watch (file_watch::FileWatch) sleeps until the file is written, replaced, created or removed; the record is then
// read again (shared_settings_file()) on the watch's own thread, never the window's, and `read` is called, which
// wakes the window's loop. The page takes the newest record with latest() at each sync, which never reads the file.
//
//   auto follower = prefs::SettingsFollower::start([wake = vorn_ui::WakeHandle::create()] { wake.wake(); });
//   ...at each sync:  if (auto record = follower->latest(); record && record != seen) { seen = record; ... }
//
// Without a configuration directory or a watch there is nothing to follow: latest() stays empty, and the page
// shows what it was built with, as before.

#include "prefs/settings_file.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace file_watch {
class FileWatch;
}

namespace settings::prefs {

class SettingsFollower {
public:
    // Follows the file at config_sections::settings_path(). Set up before the page reads the record it opens with,
    // so that no change after that reading is missed.
    [[nodiscard]] static std::shared_ptr<SettingsFollower> start(std::function<void()> read);
    // Follows the file at `file`, reading it alone (not into shared_settings_file()).
    [[nodiscard]] static std::shared_ptr<SettingsFollower> start(const std::filesystem::path& file,
                                                                 std::function<void()> read);
    ~SettingsFollower();
    SettingsFollower(const SettingsFollower&) = delete;
    SettingsFollower& operator=(const SettingsFollower&) = delete;

    // The record of the reading that began last among those that ended; none until the file has changed since
    // start(). A reading that ends after one that began later is not taken: it may hold what a write replaced.
    [[nodiscard]] std::shared_ptr<const SettingsFile> latest() const;

    // The page wrote the file: reads it now (on the saving thread, once the write is done), so that no reading that
    // began before the write is shown over it.
    void note_write();

private:
    struct Shared {
        mutable std::mutex mutex;
        std::shared_ptr<const SettingsFile> latest;
        std::uint64_t latest_began = 0;  // the number of the reading that gave `latest`
        std::uint64_t readings_begun = 0;  // numbers the readings
        std::function<std::shared_ptr<const SettingsFile>()> load;

        void read_now();
    };
    SettingsFollower() = default;
    [[nodiscard]] static std::shared_ptr<SettingsFollower> follow(
        const std::filesystem::path& file, std::function<std::shared_ptr<const SettingsFile>()> load,
        std::function<void()> read);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::unique_ptr<file_watch::FileWatch> watch_;
};

// `save` (a page's save of the changes from the values in force to the ones wanted), telling `follower` (when there
// is one) of each write that succeeded.
template <class Save>
[[nodiscard]] auto noting_writes(Save save, std::shared_ptr<SettingsFollower> follower)
{
    return [save = std::move(save), follower = std::move(follower)](const auto& in_force, const auto& wanted) {
        auto saved = save(in_force, wanted);
        if (saved && follower) {
            follower->note_write();
        }
        return saved;
    };
}

// `onto` with the fields in which `to` differs from `from` taken from `to`: a page's change carried over to what
// another writer stored since (page_workers::PendingSave::Rebase). A field these do not name is taken from `to`.
[[nodiscard]] AppearancePrefs carry_changes(const AppearancePrefs& onto, const AppearancePrefs& from,
                                            const AppearancePrefs& to);
[[nodiscard]] AccessibilityPrefs carry_changes(const AccessibilityPrefs& onto, const AccessibilityPrefs& from,
                                               const AccessibilityPrefs& to);

}  // namespace settings::prefs
