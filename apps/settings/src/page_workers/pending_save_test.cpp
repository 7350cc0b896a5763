// A page's saves: what the program's end counts as not saved yet, from the change to the end of its save.
#include "page_workers/pending_save.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "page_workers/unsaved.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace settings::page_workers {
namespace {

struct Saves {
    testing::ManualThreads threads;
    std::vector<int> written;
    PendingSave<int> pending{0,
                             [this](const int&, const int& wanted) -> std::expected<void, std::string> {
                                 written.push_back(wanted);
                                 if (wanted < 0) {
                                     return std::unexpected(std::string("refused"));
                                 }
                                 return {};
                             },
                             threads.starter()};
};

// A change counts from the moment it is made, through the save in flight and the one waiting behind it, until the
// last save has ended; the page need not have taken the answer, and a page gone meanwhile does not drop the count
// of a save still running.
TEST(PendingSaveTest, AChangeCountsAsUnsavedUntilItsSaveHasEnded)
{
    const std::size_t before = unsaved_changes();
    {
        Saves saves;
        saves.pending.want(1);
        EXPECT_EQ(unsaved_changes(), before + 1);
        saves.pending.want(2);  // waits behind the save of 1
        EXPECT_EQ(unsaved_changes(), before + 2);
        ASSERT_TRUE(saves.threads.run_next());
        EXPECT_EQ(unsaved_changes(), before + 1) << "2 still waits";
        ASSERT_TRUE(saves.pending.poll().has_value());  // the answer of 1 starts the save of 2
        EXPECT_EQ(unsaved_changes(), before + 1);
        ASSERT_TRUE(saves.threads.run_next());
        EXPECT_EQ(unsaved_changes(), before) << "saved, though the page has not taken the answer yet";
        EXPECT_EQ(saves.written, (std::vector<int>{1, 2}));

        ASSERT_TRUE(saves.pending.poll().has_value());

        // A failed save ends the count as well, and drops what waited on top of it.
        saves.pending.want(-1);
        saves.pending.want(3);
        ASSERT_TRUE(saves.threads.run_next());
        const auto failed = saves.pending.poll();
        ASSERT_TRUE(failed.has_value());
        EXPECT_FALSE(failed->has_value());
        EXPECT_EQ(unsaved_changes(), before);

        // The page goes while a save runs: the save still counts until it ends.
        saves.pending.want(4);
    }
    EXPECT_EQ(unsaved_changes(), before) << "the save that never ran went with its thread";

    std::optional<std::function<void()>> run_later;
    {
        PendingSave<int> pending(
            0, [](const int&, const int&) -> std::expected<void, std::string> { return {}; },
            [&run_later](std::string_view, std::function<void()> work) -> std::expected<void, std::string> {
                run_later = std::move(work);
                return {};
            });
        pending.want(5);
    }
    EXPECT_EQ(unsaved_changes(), before + 1) << "the page is gone, its save is not";
    (*run_later)();
    EXPECT_EQ(unsaved_changes(), before);
}

}  // namespace
}  // namespace settings::page_workers
