/*
 * Holds the window's appearance in one process-wide Slot guarded by its mutex. A first read may
 * start early on its own thread; window_appearance() takes that read's answer or reads the file
 * itself. set_window_appearance() replaces the value, moves the version and calls the single
 * registered observer outside the lock.
 */
#include "prefs/window_appearance.hpp"

#include "config_sections/config_sections.hpp"
#include "prefs/settings_file.hpp"

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>

namespace settings::prefs {
namespace {

struct Slot {
    std::mutex mutex;
    std::optional<AppearancePrefs> appearance;
    // The first read, while it runs on its own thread (start_reading_window_appearance).
    std::future<AppearancePrefs> reading;
    std::uint64_t version = 0;
    std::function<void()> observer;
    // Numbers each registration, so only the latest one can be stopped.
    std::uint64_t observation = 0;
};

Slot& slot()
{
    // A function-local static is constructed once, on first call, even when several threads call
    // at the same time.
    static Slot slot;
    return slot;
}

}  // namespace

AppearancePrefs window_appearance()
{
    Slot& s = slot();
    const std::lock_guard lock(s.mutex);
    if (!s.appearance) {
        // get() waits for the early read while the mutex is held and leaves the future invalid, so
        // that read's answer is taken once.
        s.appearance = s.reading.valid() ? s.reading.get() : load_appearance();
    }
    return *s.appearance;
}

void start_reading_window_appearance()
{
    Slot& s = slot();
    const std::lock_guard lock(s.mutex);
    if (s.appearance || s.reading.valid()) {
        return;
    }
    // A thread that cannot start leaves the read to window_appearance().
    try {
        s.reading =
            std::async(std::launch::async, [path = config_sections::settings_path()] { return load_appearance(path); });
    } catch (const std::system_error&) {
        s.reading = {};
    }
}

void set_window_appearance(const AppearancePrefs& prefs)
{
    Slot& s = slot();
    std::function<void()> observer;
    {
        const std::lock_guard lock(s.mutex);
        s.appearance = prefs;
        s.reading = {};  // a first read still running is older than this (its end is waited for)
        ++s.version;
        // The observer is copied under the lock and called after the lock is released, so it may
        // call back into these functions without deadlock.
        observer = s.observer;
    }
    if (observer) {
        observer();
    }
}

std::uint64_t window_appearance_version()
{
    Slot& s = slot();
    const std::lock_guard lock(s.mutex);
    return s.version;
}

std::uint64_t observe_window_appearance(std::function<void()> observer)
{
    Slot& s = slot();
    const std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
    return ++s.observation;
}

void stop_observing_window_appearance(std::uint64_t observation)
{
    Slot& s = slot();
    const std::lock_guard lock(s.mutex);
    // After a later observe call the older number no longer matches, so stopping it leaves the
    // newer observer in place.
    if (s.observation == observation) {
        s.observer = nullptr;
    }
}

}  // namespace settings::prefs
