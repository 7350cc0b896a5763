#include "file_watch/file_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace file_watch {

namespace {

// What the folder holding the file reports: the file written, renamed in or out, created or removed, and the folder
// itself going away.
constexpr std::uint32_t folder_events =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
// What a folder further up reports while the file's folder does not exist: a folder created or renamed in, and the
// folder itself going away.
constexpr std::uint32_t ancestor_events = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

struct FileWatch::State {
    std::filesystem::path file;
    std::function<void()> changed;
    int inotify = -1;
    int stop = -1;
    int watch = -1;  // the watch on the file's folder, or on the nearest folder above it that exists
    bool own = false;  // the file's own folder is watched
    std::thread thread;

    ~State()
    {
        if (stop >= 0) {
            ::close(stop);
        }
        if (inotify >= 0) {
            ::close(inotify);
        }
    }

    // The file's folder when it exists, else the nearest existing folder above it.
    [[nodiscard]] std::filesystem::path nearest_folder() const
    {
        std::filesystem::path folder = file.parent_path();
        std::error_code ec;
        while (!std::filesystem::is_directory(folder, ec) && folder != folder.root_path() && !folder.empty()) {
            folder = folder.parent_path();
        }
        return folder;
    }

    // Watches the nearest folder. A folder created on the way while the watch was set up is not missed: the watch
    // moves on until the nearest folder stays the one watched.
    void arm()
    {
        for (;;) {
            if (watch >= 0) {
                (void)::inotify_rm_watch(inotify, watch);
                watch = -1;
            }
            const std::filesystem::path folder = nearest_folder();
            own = folder == file.parent_path();
            watch = ::inotify_add_watch(inotify, folder.c_str(), (own ? folder_events : ancestor_events) | IN_ONLYDIR);
            if (watch < 0 || nearest_folder() == folder) {
                return;
            }
        }
    }

    void run()
    {
        ::pthread_setname_np(::pthread_self(), "vorn-file-watch");
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (;;) {
            std::array<pollfd, 2> fds{{{inotify, POLLIN, 0}, {stop, POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            const ssize_t length = ::read(inotify, buffer.data(), buffer.size());
            if (length <= 0) {
                if (length < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                return;
            }
            bool touched = false;
            bool rearm = false;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->wd != watch) {
                    continue;  // a watch given up before (its removal reports itself too)
                }
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                    rearm = true;  // the watched folder went away
                    continue;
                }
                const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
                if (own) {
                    touched = touched || name == file.filename().native();
                } else {
                    rearm = true;  // a folder appeared on the way to the file
                }
            }
            if (rearm) {
                const bool was_own = own;
                arm();
                // The file may have come (or gone) with its folder.
                touched = touched || own != was_own || (own && std::filesystem::exists(file));
            }
            if (touched) {
                changed();
            }
        }
    }
};

FileWatch::FileWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<FileWatch>, std::string> FileWatch::start(const std::filesystem::path& file,
                                                                        std::function<void()> changed)
{
    auto state = std::make_unique<State>();
    state->file = std::filesystem::absolute(file);
    state->changed = std::move(changed);
    state->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (state->inotify < 0) {
        return std::unexpected(system_error("no file watch"));
    }
    state->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->stop < 0) {
        return std::unexpected(system_error("no file watch"));
    }
    state->arm();  // before the start returns: no change after it is missed
    try {
        state->thread = std::thread([raw = state.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("no file watch: ") + error.what());
    }
    return std::unique_ptr<FileWatch>(new FileWatch(std::move(state)));
}

FileWatch::~FileWatch()
{
    if (!state_ || !state_->thread.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    (void)!::write(state_->stop, &one, sizeof(one));
    state_->thread.join();
}

}  // namespace file_watch
