#pragma once
// Watching one file for changes without looking at it on a timer: a thread of its own sleeps in the kernel
// (inotify) until the file is written, replaced (renamed over, as safe_write does), created or removed, and then
// calls `changed` on that thread. The folders on the way to the file need not exist yet: the watch follows them as
// they are created. Dropping the watch stops its thread and joins it; `changed` is never called after that.
//
//   auto watch = file_watch::FileWatch::start(snapshot_path, [wake] { wake.wake(); });
//   if (!watch) { ...no watch: look at the file on a timer instead... }
//
// `changed` runs on the watch's thread: it should only record that something happened (an atomic flag, a wake of
// the UI loop). A burst of changes may be reported once or several times; the file is never read here.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace file_watch {

class FileWatch {
public:
    // The system's reason when no watch can be set up (no inotify instance left, no thread).
    [[nodiscard]] static std::expected<std::unique_ptr<FileWatch>, std::string> start(const std::filesystem::path& file,
                                                                                      std::function<void()> changed);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    struct State;

private:
    explicit FileWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace file_watch
