/*
 * Tests FileWatch against real folders under the temporary directory. Reports counts callbacks
 * under a mutex and lets a test wait for the count to pass a value read beforehand. Each check
 * reads the count, makes one change and waits for the count to rise. The first test covers a file
 * that is created by a rename, replaced, written and removed, a neighbouring file that is ignored,
 * and silence after the watch is dropped. The second covers folders on the file's path that are
 * created later, then removed and created again.
 */
#include "file_watch/file_watch.hpp"

#include "test_buses/patience.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace file_watch {
namespace {

using namespace std::chrono_literals;

// Counts the watch's reports; waits (at most 10 s) for the next one.
struct Reports {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;

    // The lambda holds this, so Reports is declared before the watch in each test and outlives it.
    std::function<void()> callback()
    {
        return [this] {
            const std::lock_guard lock(mutex);
            ++count;
            arrived.notify_all();
        };
    }
    bool wait_for_more_than(int seen)
    {
        std::unique_lock lock(mutex);
        // Returns false when patience runs out; the predicate also catches a report that arrived
        // before the wait began.
        return arrived.wait_for(lock, test_buses::patience, [&] { return count > seen; });
    }
    int seen()
    {
        const std::lock_guard lock(mutex);
        return count;
    }
};

struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-file-watch-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// Written whole under another name and renamed over the file, as safe_write does.
void replace(const std::filesystem::path& file, std::string_view text)
{
    // The temporary lies in the same folder, so the rename stays on one filesystem and arrives as
    // a rename to the file's name; events for the .tmp name do not match the file.
    const auto temporary = file.parent_path() / (file.filename().string() + ".tmp");
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, file);
}

TEST(FileWatch, ReportsTheFileWrittenReplacedAndRemovedButNotItsNeighbours)
{
    TempFolder folder;
    const auto file = folder.path / "snapshot.json";
    Reports reports;
    auto watch = FileWatch::start(file, reports.callback());
    ASSERT_TRUE(watch) << watch.error();

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"created by a rename", [&] { replace(file, "1"); }},
        {"replaced", [&] { replace(file, "2"); }},
        {"written in place", [&] { std::ofstream(file) << "3"; }},
        {"removed", [&] { std::filesystem::remove(file); }},
    };
    for (const Step& step : steps) {
        // The count is read before the change so that a fast report is not missed.
        const int seen = reports.seen();
        step.change();
        EXPECT_TRUE(reports.wait_for_more_than(seen)) << step.what;
    }

    // A neighbour's change before the file's: only the file's is reported (events arrive in order).
    const int seen = reports.seen();
    std::ofstream(folder.path / "other.json") << "x";
    replace(file, "4");
    ASSERT_TRUE(reports.wait_for_more_than(seen));
    // watch is an expected holding a unique_ptr, so reset destroys the FileWatch, which stops and
    // joins its thread.
    watch->reset();  // stops and joins: nothing is reported after this
    // Exactly one more report means the neighbour's write added none.
    EXPECT_EQ(reports.seen(), seen + 1);
    replace(file, "5");
    // Checked without waiting, because after the join no callback can run.
    EXPECT_EQ(reports.seen(), seen + 1);
}

TEST(FileWatch, FollowsFoldersThatAreCreatedOnTheWayToTheFile)
{
    TempFolder folder;
    // Two folder levels are missing, so the watch starts on folder.path and follows each level as
    // it is created.
    const auto file = folder.path / "runtime" / "vorn" / "snapshot.json";
    Reports reports;
    auto watch = FileWatch::start(file, reports.callback());
    ASSERT_TRUE(watch) << watch.error();

    std::filesystem::create_directory(folder.path / "runtime");
    std::filesystem::create_directory(folder.path / "runtime" / "vorn");
    replace(file, "1");
    // Any report counts here, including one when the file's own folder comes into being.
    EXPECT_TRUE(reports.wait_for_more_than(0));

    // The folder goes and comes back: the new one is watched.
    std::filesystem::remove_all(folder.path / "runtime");
    std::filesystem::create_directories(file.parent_path());
    const int seen = reports.seen();
    replace(file, "2");
    EXPECT_TRUE(reports.wait_for_more_than(seen));
}

}  // namespace
}  // namespace file_watch
