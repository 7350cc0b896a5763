// A page's saves: what the program's end counts as not saved yet, from the change to the end of its save.
#include "page_workers/pending_save.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "page_workers/unsaved.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

namespace settings::page_workers {
namespace {

// Two fields a page shows; a save is handed what was in force with what is wanted.
struct Pair {
    int first = 0;
    int second = 0;
    friend bool operator==(const Pair&, const Pair&) = default;
};

struct PairSaves {
    testing::ManualThreads threads;
    std::vector<std::pair<Pair, Pair>> handed;  // in force, wanted
    PendingSave<Pair> pending{{},
                              [this](const Pair& in_force, const Pair& wanted) -> std::expected<void, std::string> {
                                  handed.emplace_back(in_force, wanted);
                                  if (wanted.first < 0) {
                                      return std::unexpected(std::string("refused"));
                                  }
                                  return {};
                              },
                              threads.starter()};
    PairSaves()
    {
        pending.rebase_with([](const Pair& onto, const Pair& from, const Pair& to) {
            return Pair{from.first != to.first ? to.first : onto.first,
                        from.second != to.second ? to.second : onto.second};
        });
    }
};

// What another writer stored is taken field by field: the fields of the change in flight and of the waiting one show
// that change, the others what was stored, and each save is handed only its own change over the newest values.
TEST(PendingSaveTest, WhatAnotherWriterStoredIsShownUnderTheChangesBeingSaved)
{
    PairSaves saves;
    saves.pending.adopt({3, 4});  // nothing pending: all of it is shown
    EXPECT_EQ(saves.pending.wanted(), (Pair{3, 4}));
    EXPECT_EQ(saves.pending.in_force(), (Pair{3, 4}));

    saves.pending.want({1, 4});  // in flight
    saves.pending.want({1, 2});  // waits
    saves.pending.adopt({3, 7});
    EXPECT_EQ(saves.pending.in_force(), (Pair{3, 7}));
    EXPECT_EQ(saves.pending.wanted(), (Pair{1, 2}));

    ASSERT_TRUE(saves.threads.run_next());
    ASSERT_TRUE(saves.pending.poll().has_value());
    EXPECT_EQ(saves.pending.in_force(), (Pair{1, 7})) << "the saved field over what was stored";
    ASSERT_TRUE(saves.threads.run_next());
    ASSERT_TRUE(saves.pending.poll().has_value());
    EXPECT_EQ(saves.handed, (std::vector<std::pair<Pair, Pair>>{{{3, 4}, {1, 4}}, {{1, 7}, {1, 2}}}));
    EXPECT_EQ(saves.pending.in_force(), (Pair{1, 2}));
    EXPECT_FALSE(saves.pending.pending());

    // A save that fails after something was adopted names only its own change, and the values stored are in force.
    saves.pending.want({-1, 2});
    saves.pending.adopt({1, 9});
    EXPECT_EQ(saves.pending.wanted(), (Pair{-1, 9}));
    ASSERT_TRUE(saves.threads.run_next());
    const auto failed = saves.pending.poll();
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error().wanted, (Pair{-1, 9}));
    EXPECT_EQ(saves.pending.in_force(), (Pair{1, 9}));
    EXPECT_EQ(saves.pending.wanted(), (Pair{1, 9}));
}

// The level and the volume of a page, each behind a control of its own.
struct Levels {
    int level = 0;
    int volume = 0;
    friend bool operator==(const Levels&, const Levels&) = default;
};

std::optional<std::string> changed_control(const Levels& wanted, const Levels& in_force)
{
    if (wanted.level != in_force.level) {
        return "level";
    }
    if (wanted.volume != in_force.volume) {
        return "volume";
    }
    return std::nullopt;
}

std::string not_saved_sentence(std::string_view why) { return "Your change was not saved: " + std::string(why) + "."; }

// Changes made while a save runs are saved after it, the newest one, in the order they were made; a failed save puts
// the page's controls back to the values in force and says why beside the control that changed, and the change made
// on top of it is dropped with it.
TEST(PendingSaveTest, AFailedSavePutsBackTheValueInForceWithItsSentence)
{
    testing::ManualThreads threads;
    std::vector<Levels> written;
    PendingSave<Levels> saves(
        Levels{},
        [&written](const Levels&, const Levels& wanted) -> std::expected<void, std::string> {
            written.push_back(wanted);
            if (wanted.volume < 0) {
                return std::unexpected(std::string("the disk is full"));
            }
            return {};
        },
        threads.starter());
    std::optional<NotSaved> not_saved;
    std::vector<Levels> shown;
    const auto take = [&] {
        return saves.take_answer(not_saved, not_saved_sentence, changed_control,
                                 [&shown](const Levels& in_force) { shown.push_back(in_force); });
    };

    EXPECT_FALSE(take()) << "nothing has been saved yet";
    saves.want({.level = 1});
    saves.want({.level = 2});  // waits behind the save of 1
    saves.want({.level = 3});  // replaces 2, which was never started
    EXPECT_EQ(saves.wanted(), (Levels{.level = 3}));
    EXPECT_FALSE(take()) << "the save of 1 is still running";
    ASSERT_TRUE(threads.run_next());
    EXPECT_TRUE(take());
    EXPECT_EQ(saves.in_force(), (Levels{.level = 1}));
    ASSERT_TRUE(threads.run_next());
    EXPECT_TRUE(take());
    EXPECT_EQ(written, (std::vector<Levels>{{.level = 1}, {.level = 3}}));
    EXPECT_EQ(saves.in_force(), (Levels{.level = 3}));
    EXPECT_TRUE(shown.empty()) << "a save that succeeds puts nothing back";
    EXPECT_EQ(not_saved, std::nullopt);

    saves.want({.level = 3, .volume = -1});
    saves.want({.level = 4, .volume = -1});  // made on top of the change that fails
    ASSERT_TRUE(threads.run_next());
    EXPECT_TRUE(take());
    EXPECT_EQ(shown, (std::vector<Levels>{{.level = 3}}));
    EXPECT_EQ(not_saved, (NotSaved{.key = "volume", .sentence = "Your change was not saved: the disk is full."}));
    EXPECT_FALSE(saves.pending()) << "the change made on top of the failed one is dropped";
    EXPECT_TRUE(threads.waiting().empty());
    EXPECT_EQ(saves.wanted(), (Levels{.level = 3}));

    // The control a put-back marks is the one that changed.
    std::optional<std::string> marked;
    saves.want({.level = 5, .volume = -2});
    ASSERT_TRUE(threads.run_next());
    EXPECT_TRUE(saves.take_answer(not_saved, not_saved_sentence, changed_control,
                                  [&marked](const Levels&, const std::optional<std::string>& key) { marked = key; }));
    EXPECT_EQ(marked, "level");
    EXPECT_EQ(not_saved->key, "level");
}

}  // namespace
}  // namespace settings::page_workers
