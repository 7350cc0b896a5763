/*
 * Checks how a notification sound backend is chosen and what play() hands each player, using
 * shell-script fakes of canberra-gtk-play and pw-play as the only programs on PATH and a temporary
 * folder as the PipeWire runtime directory. Each fake records its arguments, so a test can check
 * what it was given and whether it ran at all. pipewire_listens binds a Unix socket where a
 * session's server would listen. SetUp must run before player, theme or pipewire_listens, since
 * they all write under root_; TearDown restores the environment before it removes the folder.
 */
#include "sound_graph/notification_sound.hpp"
#include "test_buses/environment.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace sound_graph::notification_sound {
namespace {

namespace fs = std::filesystem;

// A folder of fake players first and alone on PATH while the fixture lives; each fake writes its arguments, one a
// line, into "<name>.args" beside it.
class FakePlayers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer;
        // the folder it names is created with it.
        std::string pattern = (fs::temp_directory_path() / "notification-sound-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "bin");
        // No PipeWire server until the test starts listening in its place.
        fs::create_directories(root_ / "run");
        // With only the fake folder on PATH, sound_backend sees exactly the players a test has
        // written; the fakes' shebang names /bin/sh by full path, so they still start.
        env_.set("PATH", (root_ / "bin").string());
        env_.set("PIPEWIRE_RUNTIME_DIR", (root_ / "run").string());
        // Without PIPEWIRE_REMOTE the socket name defaults to "pipewire-0", the name
        // pipewire_listens binds.
        env_.unset("PIPEWIRE_REMOTE");
    }
    void TearDown() override
    {
        env_.restore();
        // Only a socket that pipewire_listens opened is closed; -1 means none.
        if (listener_ >= 0) {
            ::close(listener_);
        }
        std::error_code error;
        fs::remove_all(root_, error);
    }
    void player(const std::string& name, const std::string& tail = "exit 0")
    {
        const fs::path file = root_ / "bin" / name;
        // "$0" is the script's own path, so the argument file lands beside it; tail then decides
        // the exit status and any stderr.
        std::ofstream(file) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                            << tail << "\n";
        ::chmod(file.c_str(), 0755);
    }
    // A player that never ran leaves no file, and the failed stream reads as "", the same as a run
    // with no arguments.
    [[nodiscard]] std::string args_of(const std::string& name) const
    {
        std::ifstream in(root_ / "bin" / (name + ".args"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A freedesktop theme folder with one event.
    [[nodiscard]] fs::path theme() const
    {
        const fs::path dir = root_ / "share" / "sounds" / "freedesktop" / "stereo";
        fs::create_directories(dir);
        // Only the file's presence under the expected name matters; no fake player reads it.
        std::ofstream(dir / "message-new-instant.oga") << "OggS";
        return dir;
    }

    // A socket where a PipeWire server of the session would listen.
    void pipewire_listens()
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (root_ / "run" / "pipewire-0").string();
        // sun_path has a fixed size and address{} zeroed it, so a shorter path keeps its
        // terminating zero.
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener_, 1), 0);
    }

    fs::path root_;
    test_buses::ScopedEnvironment env_;
    int listener_ = -1;
    cmd_runner::SystemRunner runner_;
};

TEST_F(FakePlayers, BackendFollowsWhatPathOffers)
{
    EXPECT_EQ(sound_backend(), SoundBackend::Unavailable);
    player("pw-play");
    EXPECT_EQ(sound_backend(), SoundBackend::PipeWireNotRunning) << "pw-play without a PipeWire server";
    // With pw-play there but no server, play fails before any player runs, as the empty argument
    // file confirms.
    EXPECT_EQ(play("message-new-instant", runner_, {theme()}).error(),
              "No notification sound can be played: PipeWire is not running");
    EXPECT_EQ(args_of("pw-play"), "");
    pipewire_listens();
    EXPECT_EQ(sound_backend(), SoundBackend::PipeWireRoute);
    player("canberra-gtk-play");
    EXPECT_EQ(sound_backend(), SoundBackend::SessionTheme);
}

TEST_F(FakePlayers, SessionThemePlaysTheEventByName)
{
    player("canberra-gtk-play");
    player("pw-play");
    // No theme folders are given: the session-theme player takes the event by name and needs no
    // file.
    ASSERT_TRUE(play("message-new-instant", runner_, {}).has_value());
    EXPECT_EQ(args_of("canberra-gtk-play"), "--id=message-new-instant\n--description=Notification\n");
    EXPECT_EQ(args_of("pw-play"), "");
}

TEST_F(FakePlayers, PipeWirePlaysTheThemeFile)
{
    player("pw-play");
    pipewire_listens();
    const fs::path dir = theme();
    // The first folder does not exist, so the file must be found in the second.
    ASSERT_TRUE(play("message-new-instant", runner_, {root_ / "missing", dir}).has_value());
    EXPECT_EQ(args_of("pw-play"),
              "--media-role=Notification\n--\n" + (dir / "message-new-instant.oga").string() + "\n");

    const auto missing = play("bell", runner_, {dir});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "The freedesktop sound theme has no sound for \"bell\"; install sound-theme-freedesktop");
}

TEST_F(FakePlayers, FailuresAreReported)
{
    EXPECT_EQ(play("message-new-instant", runner_, {}).error(),
              "No notification sound player: install libcanberra or PipeWire sound tools");

    player("canberra-gtk-play", "echo 'Failed to play sound: Not found' >&2; exit 1");
    EXPECT_EQ(play("message-new-instant", runner_, {}).error(), "Failed to play sound: Not found");

    // A name that is no event never reaches a player or a path.
    for (const std::string_view bad : {"../../etc/passwd", "", "a b", "--help"}) {
        EXPECT_FALSE(play(bad, runner_, {}).has_value()) << bad;
        EXPECT_FALSE(theme_sound_file(bad, {theme()}).has_value()) << bad;
    }
}

}  // namespace
}  // namespace sound_graph::notification_sound
