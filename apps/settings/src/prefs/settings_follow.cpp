/*
 * Keeps the newest parsed settings record for a page. A file watch runs read_now() on its own
 * thread after each change and then calls the caller's `read`; note_write() runs read_now() on the
 * saving thread after the page's own write. The follower and the watch callback each hold the same
 * Shared, which both paths store into. Each reading is numbered under the mutex as it begins, and
 * its record replaces `latest` only if no reading that began later has already stored one.
 */
#include "prefs/settings_follow.hpp"

#include "config_sections/config_sections.hpp"
#include "file_watch/file_watch.hpp"
#include "vorn_log/log.hpp"

namespace settings::prefs {

std::shared_ptr<SettingsFollower> SettingsFollower::start(std::function<void()> read)
{
    // With no configuration directory the follower has neither a load function nor a watch, so
    // read_now() returns at once and latest() stays empty.
    const auto path = config_sections::settings_path();
    if (!path) {
        return std::shared_ptr<SettingsFollower>(new SettingsFollower());
    }
    // This overload loads through shared_settings_file(), so its readings go into that shared
    // record rather than into a parse of its own.
    return follow(*path, [] { return shared_settings_file(); }, std::move(read));
}

std::shared_ptr<SettingsFollower> SettingsFollower::start(const std::filesystem::path& file, std::function<void()> read)
{
    // The path is captured by value, so each reading parses this file alone.
    return follow(
        file, [file] { return std::make_shared<const SettingsFile>(load_settings_file(file)); }, std::move(read));
}

std::shared_ptr<SettingsFollower> SettingsFollower::follow(const std::filesystem::path& file,
                                                           std::function<std::shared_ptr<const SettingsFile>()> load,
                                                           std::function<void()> read)
{
    // The constructor is private, so the follower is made with new; make_shared could not reach
    // it.
    std::shared_ptr<SettingsFollower> follower(new SettingsFollower());
    // `load` is set before the watch starts, so the first callback already finds it.
    follower->shared_->load = std::move(load);
    // The watch's thread reads the file: a reading takes what a stat and a parse take, and a burst of changes
    // meanwhile is reported again, so the newest text is always read last.
    auto watch = file_watch::FileWatch::start(file, [shared = follower->shared_, read = std::move(read)] {
        // Reads before waking the caller, so the woken loop finds the new record in latest().
        shared->read_now();
        if (read) {
            read();
        }
    });
    // A watch that fails to start is only logged; the follower then changes only through
    // note_write().
    if (watch) {
        follower->watch_ = std::move(*watch);
    } else {
        VORN_INFO("settings_follow", "the settings file is read again only when a page is built: {}", watch.error());
    }
    return follower;
}

SettingsFollower::~SettingsFollower() = default;

std::shared_ptr<const SettingsFile> SettingsFollower::latest() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->latest;
}

void SettingsFollower::note_write() { shared_->read_now(); }

void SettingsFollower::Shared::read_now()
{
    if (!load) {
        return;  // no file to follow
    }
    // The number is taken before the load, so readings are ordered by when they began, not by when
    // they ended.
    std::uint64_t began = 0;
    {
        const std::lock_guard lock(mutex);
        began = ++readings_begun;
    }
    // The load runs outside the lock, so latest() and other readings are not held up by the stat
    // and the parse.
    auto record = load();
    const std::lock_guard lock(mutex);
    // Example: readings 3 and 4 overlap and 4 ends first, so latest_began becomes 4; when 3 ends,
    // 3 > 4 fails and its record is dropped.
    if (began > latest_began) {
        latest = std::move(record);
        latest_began = began;
    }
}

namespace {

// Starts from `to`, so that a field the list leaves out keeps the page's value rather than losing its change.
template <auto... Fields, class R>
R carry_fields(const R& onto, const R& from, const R& to)
{
    R carried = to;
    (
        [&] {
            // The fold over the comma operator runs this lambda once for each member pointer, in
            // the listed order.
            if (from.*Fields == to.*Fields) {
                // Example: from.theme "Light", to.theme "Dark", onto.theme "Light" gives "Dark";
                // if to.theme were also "Light", onto's value would be kept.
                carried.*Fields = onto.*Fields;
            }
        }(),
        ...);
    return carried;
}

}  // namespace

AppearancePrefs carry_changes(const AppearancePrefs& onto, const AppearancePrefs& from, const AppearancePrefs& to)
{
    using R = AppearancePrefs;
    return carry_fields<&R::theme, &R::high_contrast, &R::reduce_motion, &R::text_scale, &R::ui_scale>(onto, from, to);
}

AccessibilityPrefs carry_changes(const AccessibilityPrefs& onto, const AccessibilityPrefs& from,
                                 const AccessibilityPrefs& to)
{
    using R = AccessibilityPrefs;
    return carry_fields<&R::large_cursor, &R::cursor_size, &R::screen_reader, &R::on_screen_keyboard, &R::sticky_keys,
                        &R::slow_keys, &R::visual_alerts, &R::color_filter, &R::magnifier_zoom, &R::cursor_crosshair,
                        &R::thick_text_caret, &R::switch_control, &R::switch_key_pair, &R::switch_scan_ms,
                        &R::screen_reader_rate, &R::screen_reader_voice>(onto, from, to);
}

}  // namespace settings::prefs
