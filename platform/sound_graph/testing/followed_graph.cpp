/*
 * A fake audio graph that can be followed. FakeFollowedGraph and each FakeFollower share one
 * Shared block, so a follower can take itself off the list even after the graph object is gone.
 * follow registers a follower's notices under a fresh number and tells it the current graph at
 * once. set_graph tells followers only when the graph really changed, and end tells them why, then
 * forgets them all. FollowedGraphs collects what its notices hear, so tests can wait, within a
 * bound, for a matching graph or for the end.
 */
#include "sound_graph/testing/followed_graph.hpp"

#include "test_buses/patience.hpp"

#include <algorithm>
#include <utility>

namespace sound_graph::testing {

using namespace std::chrono_literals;

// `next` numbers followers and only grows, so a follower's erase-by-number removes just its own
// entry; `reads` counts try_enumerate calls; a set `refusal` makes follow fail.
struct FakeFollowedGraph::Shared {
    struct Follower {
        std::size_t number = 0;
        audio::GraphNotices notices;
    };
    // Held while followers are told, so that one dropped meanwhile waits for the telling to end.
    mutable std::recursive_mutex mutex;
    audio::AudioGraph graph;
    std::vector<Follower> followers;
    std::optional<std::string> refusal;
    std::size_t next = 0;
    std::size_t reads = 0;
};

namespace {

class FakeFollower final : public audio::GraphFollower {
public:
    FakeFollower(std::shared_ptr<FakeFollowedGraph::Shared> shared, std::size_t number)
        : shared_(std::move(shared)), number_(number)
    {}
    // Erases by number under the lock; after end has cleared the list this finds nothing and does
    // nothing.
    ~FakeFollower() override
    {
        const std::lock_guard lock(shared_->mutex);
        std::erase_if(shared_->followers, [&](const auto& follower) { return follower.number == number_; });
    }
    FakeFollower(const FakeFollower&) = delete;
    FakeFollower& operator=(const FakeFollower&) = delete;

private:
    std::shared_ptr<FakeFollowedGraph::Shared> shared_;
    std::size_t number_;
};

}  // namespace

FakeFollowedGraph::FakeFollowedGraph(audio::AudioGraph graph) : shared_(std::make_shared<Shared>())
{
    shared_->graph = std::move(graph);
}

FakeFollowedGraph::~FakeFollowedGraph() = default;

void FakeFollowedGraph::set_graph(audio::AudioGraph graph)
{
    const std::lock_guard lock(shared_->mutex);
    // An equal graph tells no one.
    if (graph == shared_->graph) {
        return;
    }
    shared_->graph = std::move(graph);
    // A copy: a follower told may be dropped while it is told.
    for (const auto followers = shared_->followers; const auto& follower : followers) {
        follower.notices.changed(shared_->graph);
    }
}

void FakeFollowedGraph::end(const std::string& why)
{
    const std::lock_guard lock(shared_->mutex);
    // The list is emptied before anyone is told, so followers dropped during or after the telling
    // find nothing to erase, and later graphs reach none of them.
    const auto followers = std::exchange(shared_->followers, {});
    for (const auto& follower : followers) {
        follower.notices.ended(why);
    }
}

void FakeFollowedGraph::refuse_to_follow(std::optional<std::string> why)
{
    const std::lock_guard lock(shared_->mutex);
    shared_->refusal = std::move(why);
}

std::size_t FakeFollowedGraph::followers() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->followers.size();
}

std::size_t FakeFollowedGraph::reads() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->reads;
}

audio::Result<audio::AudioGraph> FakeFollowedGraph::try_enumerate()
{
    const std::lock_guard lock(shared_->mutex);
    ++shared_->reads;
    return shared_->graph;
}

audio::Result<std::unique_ptr<audio::GraphFollower>> FakeFollowedGraph::follow(audio::GraphNotices notices)
{
    const std::lock_guard lock(shared_->mutex);
    // While a refusal is set, following fails and nothing is registered.
    if (const auto& refusal = shared_->refusal) {
        return std::unexpected(*refusal);
    }
    const std::size_t number = shared_->next++;
    shared_->followers.push_back({.number = number, .notices = notices});
    // The first notice arrives inside follow, under the lock, before the follower handle is
    // returned.
    notices.changed(shared_->graph);
    return std::make_unique<FakeFollower>(shared_, number);
}

audio::GraphNotices FollowedGraphs::notices()
{
    // Each notice appends or stores what it heard and wakes every waiter.
    return {.changed =
                [told = told_](audio::AudioGraph graph) {
                    const std::lock_guard lock(told->mutex);
                    told->graphs.push_back(std::move(graph));
                    told->changed.notify_all();
                },
            .ended =
                [told = told_](std::string why) {
                    const std::lock_guard lock(told->mutex);
                    told->ended = std::move(why);
                    told->changed.notify_all();
                }};
}

std::optional<audio::AudioGraph> FollowedGraphs::wait_for(const std::function<bool(const audio::AudioGraph&)>& ready)
{
    std::unique_lock lock(told_->mutex);
    std::optional<audio::AudioGraph> found;
    // Waits at most test_buses::patience. The search runs newest first, so the latest matching
    // graph is returned. A graph heard before the wait also counts, since the check also runs
    // before the first sleep. On timeout, nothing is returned.
    told_->changed.wait_for(lock, test_buses::patience, [&] {
        const auto it = std::find_if(told_->graphs.rbegin(), told_->graphs.rend(), ready);
        if (it != told_->graphs.rend()) {
            found = *it;
        }
        return found.has_value();
    });
    return found;
}

std::optional<std::string> FollowedGraphs::wait_for_end()
{
    std::unique_lock lock(told_->mutex);
    // Returns the end's reason, or nothing if none came within the patience.
    told_->changed.wait_for(lock, test_buses::patience, [&] { return told_->ended.has_value(); });
    return told_->ended;
}

std::vector<audio::AudioGraph> FollowedGraphs::graphs() const
{
    const std::lock_guard lock(told_->mutex);
    return told_->graphs;
}

std::optional<std::string> FollowedGraphs::ended() const
{
    const std::lock_guard lock(told_->mutex);
    return told_->ended;
}

}  // namespace sound_graph::testing
