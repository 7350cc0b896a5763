#pragma once
// Test support for following the sound graph (linked by tests only): a graph held in memory that tells its followers
// of each change as PwDumpEnumerator does, and a record of what a follower was told that a test can wait on.

#include "sound_graph/audio.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sound_graph::testing {

// A graph that follows its changes. follow() tells the new follower the graph at once (on the calling thread, as
// the real one tells it first); set_graph() tells every follower on the calling thread when the graph differs, end()
// tells them that following stopped, and refuse_to_follow() makes follow() fail. Safe to use from any thread; a
// follower that is dropped is told nothing more.
class FakeFollowedGraph final : public audio::AudioEnumerator {
public:
    explicit FakeFollowedGraph(audio::AudioGraph graph = {});
    ~FakeFollowedGraph() override;

    void set_graph(audio::AudioGraph graph);
    void end(const std::string& why);
    void refuse_to_follow(std::optional<std::string> why);
    // How many followers live, and how often the graph was read without following.
    [[nodiscard]] std::size_t followers() const;
    [[nodiscard]] std::size_t reads() const;

    audio::Result<audio::AudioGraph> try_enumerate() override;
    [[nodiscard]] bool follows_changes() const override { return true; }
    audio::Result<std::unique_ptr<audio::GraphFollower>> follow(audio::GraphNotices notices) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// What a follower was told, with waits for what a test expects (each up to 10 s).
class FollowedGraphs {
public:
    [[nodiscard]] audio::GraphNotices notices();

    // Waits until a graph told satisfies `ready` (the newest first); that graph, or none.
    std::optional<audio::AudioGraph> wait_for(const std::function<bool(const audio::AudioGraph&)>& ready);
    // Waits until the end is told; why, or none.
    std::optional<std::string> wait_for_end();
    [[nodiscard]] std::vector<audio::AudioGraph> graphs() const;
    [[nodiscard]] std::optional<std::string> ended() const;

private:
    struct Told {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<audio::AudioGraph> graphs;
        std::optional<std::string> ended;
    };
    std::shared_ptr<Told> told_ = std::make_shared<Told>();
};

}  // namespace sound_graph::testing
