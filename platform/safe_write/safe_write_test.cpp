#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SafeWrite : public ::testing::Test {
protected:
    SafeWrite()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-safe-write-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    ~SafeWrite() override { std::filesystem::remove_all(dir_); }

    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static unsigned mode_of(const std::filesystem::path& path)
    {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    std::filesystem::path dir_;
};

TEST_F(SafeWrite, ReplacesTheWholeFileAndLeavesNoTemporaries)
{
    const auto path = dir_ / "state.json";
    ASSERT_TRUE(safe_write::write_file(path, "a fairly long first text"));
    ASSERT_TRUE(safe_write::write_file(path, "short"));
    EXPECT_EQ(read(path), "short");
    EXPECT_EQ(entries(), std::vector<std::string>{"state.json"});
}

TEST_F(SafeWrite, ModesOfNewExistingAndPrivateFiles)
{
    const mode_t old_umask = ::umask(027);
    const auto fresh = dir_ / "fresh";
    ASSERT_TRUE(safe_write::write_file(fresh, "x"));
    EXPECT_EQ(mode_of(fresh), 0640u);
    ::umask(old_umask);

    ::chmod(fresh.c_str(), 0604);
    ASSERT_TRUE(safe_write::write_file(fresh, "y"));
    EXPECT_EQ(mode_of(fresh), 0604u) << "an existing file keeps its mode";

    ASSERT_TRUE(safe_write::write_file(fresh, "secret", {.private_file = true}));
    EXPECT_EQ(mode_of(fresh), 0600u);
    EXPECT_EQ(read(fresh), "secret");
}

TEST_F(SafeWrite, WritesThroughASymlink)
{
    const auto target = dir_ / "real.json";
    const auto link = dir_ / "link.json";
    ASSERT_TRUE(safe_write::write_file(target, "old"));
    std::filesystem::create_symlink("real.json", link);
    ASSERT_TRUE(safe_write::write_file(link, "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read(target), "new");
}

TEST_F(SafeWrite, ErrorsNameThePathAndTheReason)
{
    const auto path = dir_ / "missing" / "file";
    const auto written = safe_write::write_file(path, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "could not write " + path.string() + ": No such file or directory");
}

TEST_F(SafeWrite, RemoveFileAndStaleTemporaries)
{
    const auto path = dir_ / "vault.enc";
    ASSERT_TRUE(safe_write::write_file(path, "x"));
    std::ofstream(dir_ / ".vault.enc.tmp-Ab12Cd") << "partial";
    std::ofstream(dir_ / ".other.tmp-Ab12Cd") << "someone else's";
    safe_write::remove_stale_temporaries(path);
    EXPECT_EQ(entries(), (std::vector<std::string>{".other.tmp-Ab12Cd", "vault.enc"}));

    EXPECT_TRUE(safe_write::remove_file(path));
    EXPECT_TRUE(safe_write::remove_file(path)) << "a missing file is already removed";
    EXPECT_EQ(entries(), std::vector<std::string>{".other.tmp-Ab12Cd"});
}

// A thread that must answer at once bounds how long its locks wait: while another holder keeps the lock, the
// bounded take gives up with the busy message. The holder lets go by itself after 8 s, within the ten seconds an
// unbounded take waits, so a take that ignored its bound would get the lock and the test would fail.
TEST_F(SafeWrite, ALockWaitBoundGivesUpWhileAnotherHolderKeepsTheLock)
{
    const auto file = dir_ / "settings.json";
    const int held = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::thread holder([&] {
        std::unique_lock lock(mutex);
        answered.wait_for(lock, std::chrono::seconds(8), [&] { return done; });
        ::close(held);  // lets go of the lock
    });

    EXPECT_EQ(safe_write::LockWaitBound::current(), safe_write::FileLock::wait_limit);
    std::optional<std::string> refused;  // why the bounded take failed; none when it took the lock
    {
        const safe_write::LockWaitBound outer(std::chrono::seconds(2));
        {
            const safe_write::LockWaitBound inner(std::chrono::milliseconds(50));
            EXPECT_EQ(safe_write::LockWaitBound::current(), std::chrono::milliseconds(50));
            auto taken = safe_write::FileLock::acquire_for(file);
            if (!taken) {
                refused = taken.error();
            }
        }
        EXPECT_EQ(safe_write::LockWaitBound::current(), std::chrono::seconds(2));
    }
    EXPECT_EQ(safe_write::LockWaitBound::current(), safe_write::FileLock::wait_limit);
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_one();
    holder.join();
    EXPECT_EQ(refused, file.string() + " is still locked by another writer; try again");
    // Once the holder has let go, the lock is taken.
    EXPECT_TRUE(safe_write::FileLock::acquire_for(file).has_value());
}

}  // namespace
