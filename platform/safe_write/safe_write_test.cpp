#include "safe_write/file_bytes.hpp"
#include "safe_write/file_lock.hpp"
#include "safe_write/safe_write.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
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
        struct stat st{};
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

// The program's own files are never written through a link: the link goes, what it named stays as it was.
TEST_F(SafeWrite, ReplacingALinkNeverWritesThroughIt)
{
    const auto real = dir_ / "real.json";
    ASSERT_TRUE(safe_write::write_file(real, "theirs"));
    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& target : {real, fifo, std::filesystem::path("/dev/null")}) {
        const auto link = dir_ / "state.json";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
        const auto written = safe_write::write_file(link, "ours", {.replace_link = true});
        ASSERT_TRUE(written) << target << ": " << written.error();
        EXPECT_FALSE(std::filesystem::is_symlink(link)) << target;
        EXPECT_EQ(read(link), "ours") << target;
        const auto again = safe_write::read_file(link, 100, /*follow_link=*/false);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, "ours");
    }
    EXPECT_EQ(read(real), "theirs");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    std::filesystem::create_symlink(real, dir_ / "link.json");
    const auto refused = safe_write::read_file(dir_ / "link.json", 100, /*follow_link=*/false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "could not read " + (dir_ / "link.json").string() + ": it is a link, not a regular file");
}

// The text held in memory of its own is what read_file answers, and so are the refusals, for every size: a small
// file, one that fills its large pages but for one byte, one that fills them exactly, and one past them.
TEST_F(SafeWrite, FileBytesAnswerAsReadFile)
{
    const std::size_t page = std::size_t{2} << 20;
    const auto text_of = [](std::size_t size) {
        std::string text(size, 'x');
        for (std::size_t i = 0; i < size; i += 4093) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        return text;
    };
    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir_ / "folder");
    ASSERT_TRUE(safe_write::write_file(dir_ / "small.json", "{}"));
    ASSERT_TRUE(safe_write::write_file(dir_ / "empty.json", ""));
    for (const std::size_t size : {page - 1, page, page + 7, 3 * page + 1}) {
        ASSERT_TRUE(safe_write::write_file(dir_ / fmt::format("{}.json", size), text_of(size)));
    }
    std::filesystem::create_symlink(dir_ / "small.json", dir_ / "link.json");
    struct Case {
        std::filesystem::path path;
        std::size_t max_size = std::numeric_limits<std::size_t>::max();
        bool follow_link = true;
    };
    const Case cases[] = {
        {dir_ / "small.json"},
        {dir_ / "empty.json"},
        {dir_ / fmt::format("{}.json", page - 1)},
        {dir_ / fmt::format("{}.json", page)},
        {dir_ / fmt::format("{}.json", page + 7)},
        {dir_ / fmt::format("{}.json", 3 * page + 1)},
        {dir_ / fmt::format("{}.json", 3 * page + 1), 3 * page},
        {dir_ / "missing.json"},
        {fifo},
        {dir_ / "folder"},
        {dir_ / "link.json"},
        {dir_ / "link.json", 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " within " + std::to_string(c.max_size));
        const auto expected = safe_write::read_file(c.path, c.max_size, c.follow_link);
        const auto bytes = safe_write::read_file_bytes(c.path, c.max_size, c.follow_link);
        ASSERT_EQ(bytes.has_value(), expected.has_value());
        if (!expected) {
            EXPECT_EQ(bytes.error(), expected.error());
            continue;
        }
        ASSERT_EQ(bytes->has_value(), expected->has_value());
        if (*expected) {
            EXPECT_TRUE((*bytes)->text() == **expected) << (*bytes)->text().size() << " bytes read";
        }
    }
    // Moved, the text stays with its new holder.
    auto moved = safe_write::read_file_bytes(dir_ / fmt::format("{}.json", page + 7));
    ASSERT_TRUE(moved && *moved);
    safe_write::FileBytes held = std::move(**moved);
    EXPECT_TRUE(held.text() == text_of(page + 7));
}

// A large file is mapped as it is: while its text is held nobody may truncate it (a writer that will not wait is
// refused, one that waits gets in once the text is given back). A file somebody has open for writing is read into a
// copy of its own, which the writer's truncation leaves whole (a mapping would lose its pages to it).
TEST_F(SafeWrite, HeldTextStaysWholeWhateverWritersDo)
{
    const std::string text = std::string(3 << 20, 'x') + "end";
    const auto path = dir_ / "large.json";
    ASSERT_TRUE(safe_write::write_file(path, text));
    const auto truncating_open = [&] { return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC); };
    {
        auto bytes = safe_write::read_file_bytes(path);
        ASSERT_TRUE(bytes && *bytes);
        const int refused = truncating_open();
        const int error = errno;
        EXPECT_EQ(refused, -1);
        EXPECT_EQ(error, EWOULDBLOCK);
        if (refused >= 0) {
            ::close(refused);
        }
        EXPECT_TRUE((*bytes)->text() == text);
    }
    const int admitted = truncating_open();
    EXPECT_GE(admitted, 0) << std::strerror(errno);
    ASSERT_TRUE(safe_write::write_file(path, text));

    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto bytes = safe_write::read_file_bytes(path);
    ASSERT_TRUE(bytes && *bytes);
    ASSERT_EQ(::ftruncate(writer, 0), 0);
    EXPECT_TRUE((*bytes)->text() == text);
    ::close(writer);
    if (admitted >= 0) {
        ::close(admitted);
    }
}

// Renaming over the target of a link would replace whatever it names: a FIFO, a device node (as root, a link to
// /dev/zero would become a plain file). Only a regular file is ever replaced, through a link or at the path itself.
TEST_F(SafeWrite, NeverReplacesWhatIsNotARegularFile)
{
    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir_ / "folder");
    struct Case {
        std::string name;
        std::filesystem::path path;
        std::string error;
    };
    std::vector<Case> cases;
    for (const auto& [link, target] :
         {std::pair{"to-fifo.json", fifo}, std::pair{"to-device.json", std::filesystem::path("/dev/null")},
          std::pair{"to-folder.json", dir_ / "folder"}}) {
        std::filesystem::create_symlink(target, dir_ / link);
        cases.push_back({link, dir_ / link,
                         "could not write " + (dir_ / link).string() + ": it links to " + target.string() +
                             ", which is not a regular file"});
    }
    cases.push_back({"fifo", fifo, "could not write " + fifo.string() + ": it is not a regular file"});
    // A chain of links ending at the FIFO.
    std::filesystem::create_symlink("to-fifo.json", dir_ / "chain.json");
    cases.push_back({"chain", dir_ / "chain.json",
                     "could not write " + (dir_ / "chain.json").string() + ": it links to " + fifo.string() +
                         ", which is not a regular file"});

    for (const Case& c : cases) {
        const auto written = safe_write::write_file(c.path, "replacement");
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), c.error) << c.name;
    }
    struct stat st{};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still a FIFO";
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));
    const auto left = entries();
    EXPECT_TRUE(std::ranges::none_of(left, [](const std::string& name) { return name.starts_with("."); }))
        << "no temporary was made";
}

// A damaged file kept aside holds the damaged bytes after the file was written anew, whatever the path is: a plain
// file, or a link (a dotfile manager's) to a file in this folder or in another one.
TEST_F(SafeWrite, TheCopyOfADamagedFileKeepsItsBytesThroughALink)
{
    std::filesystem::create_directory(dir_ / "dotfiles");
    ASSERT_TRUE(safe_write::write_file(dir_ / "dotfiles" / "real.json", "{\"cut"));
    std::filesystem::create_symlink("dotfiles/real.json", dir_ / "linked.json");
    ASSERT_TRUE(safe_write::write_file(dir_ / "plain.json", "{\"cut"));
    std::vector<std::string> names{"linked.json", "plain.json"};
    // A link to another file system, where no hard link can be made: the bytes are copied.
    std::string pattern = "/dev/shm/vorn-safe-write-XXXXXX";
    struct stat here{};
    struct stat there{};
    std::optional<std::filesystem::path> elsewhere;
    if (::stat(dir_.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 && here.st_dev != there.st_dev &&
        ::mkdtemp(pattern.data()) != nullptr) {
        elsewhere = pattern;
        ASSERT_TRUE(safe_write::write_file(*elsewhere / "real.json", "{\"cut"));
        std::filesystem::create_symlink(*elsewhere / "real.json", dir_ / "elsewhere.json");
        names.push_back("elsewhere.json");
    }

    for (const std::string& name : names) {
        const auto path = dir_ / name;
        const auto aside = safe_write::keep_corrupt_copy(path);
        ASSERT_TRUE(aside) << aside.error();
        const auto once = safe_write::keep_copy_once(path, "tag");
        ASSERT_TRUE(once) << once.error();
        ASSERT_TRUE(once->has_value());
        ASSERT_TRUE(safe_write::write_file(path, "{}"));
        EXPECT_EQ(read(path), "{}") << name;
        for (const auto& copy : {*aside, **once}) {
            EXPECT_FALSE(std::filesystem::is_symlink(copy)) << copy;
            EXPECT_EQ(read(copy), "{\"cut") << copy;
        }
        const auto again = safe_write::keep_copy_once(path, "tag");
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->has_value()) << "kept once";
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "linked.json")) << "the link stays";
    if (elsewhere) {
        std::filesystem::remove_all(*elsewhere);
    }

    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto refused = safe_write::keep_corrupt_copy(fifo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "could not keep a copy of the damaged file " + fifo.string() + ": it is not a regular file");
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
