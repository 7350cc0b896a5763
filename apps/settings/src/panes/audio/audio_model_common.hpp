#pragma once
// What the sources of the Sound page's model share: the document helpers its steps use, the job runner whose
// answers come back through the page's inbox, and what the follower of the graph tells.

#include "panes/audio/audio_model.hpp"

#include "actions/catalogue/support.hpp"
#include "cmd_runner/cmd_runner.hpp"
#include "page_helpers/dispatcher.hpp"
#include "page_workers/unsaved.hpp"
#include "prefs/settings_file.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include "vorn_visit/overloaded.hpp"

namespace settings::panes::audio {

namespace {

using page_doc::Document;
using Op = AudioOperation;

using vorn_visit::Overloaded;

// A level as the page says it: 0.625 → 63 (halves away from zero).
inline int percent(double level) { return static_cast<int>(std::lround(std::clamp(level, 0.0, 1.0) * 100.0)); }

// A level as the output and source controls take it: a percentage.
inline float to_percent(double level) { return static_cast<float>(std::clamp(level, 0.0, 1.0) * 100.0); }

inline bool is_level(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

// Puts `applied` back unless the document has moved on from `attempted` since.
inline void restore_f64(Document& doc, std::string_view key, double attempted, double applied)
{
    if (page_doc::doc_f64(doc, key) == attempted) {
        doc.put_f64(key, applied);
    }
}

inline void restore_bool(Document& doc, std::string_view key, bool attempted, bool applied)
{
    if (page_doc::doc_bool(doc, key) == attempted) {
        doc.put_bool(key, applied);
    }
}

inline void restore_text(Document& doc, std::string_view key, const std::string& attempted, const std::string& applied)
{
    if (page_doc::doc_text(doc, key) == attempted) {
        doc.put_str(key, applied);
    }
}

// The level in the document when it differs from `applied` by more than the tolerance.
inline std::optional<double> changed_level(const Document& doc, std::string_view key, double applied)
{
    const auto level = page_doc::doc_f64(doc, key);
    if (!level || !std::isfinite(*level) || std::abs(*level - applied) <= level_tolerance) {
        return std::nullopt;
    }
    return level;
}

}  // namespace

// What the follower told, kept until a sync takes it: the newest graph and why following stopped. The follower's
// thread writes, the UI thread takes; the follower never owns it back, so dropping the model's follower ends it.
struct AudioModel::Followed {
    std::mutex mutex;
    std::optional<sg::AudioGraph> graph;
    std::optional<std::string> ended;
    vorn_ui::WakeHandle wake = vorn_ui::WakeHandle::create();

    static sg::GraphNotices notices(const std::shared_ptr<Followed>& followed)
    {
        return {.changed =
                    [followed](sg::AudioGraph graph) {
                        {
                            const std::lock_guard lock(followed->mutex);
                            followed->graph = std::move(graph);
                        }
                        followed->wake.wake();
                    },
                .ended =
                    [followed](std::string why) {
                        {
                            const std::lock_guard lock(followed->mutex);
                            followed->ended = std::move(why);
                        }
                        followed->wake.wake();
                    }};
    }
};

template <class Result>
void AudioModel::run_job(std::string doc_key, std::function<Result()> call,
                         std::function<void(AudioModel&, Document&, Result)> done)
{
    if (!doc_key.empty()) {
        in_flight_.insert(doc_key);
    }
    // The job owns what it uses; it never reaches the model, which may be gone when it ends.
    worker_([inbox = inbox_, doc_key = std::move(doc_key), call = std::move(call), done = std::move(done)] {
        Result result = call();
        (void)inbox->put([doc_key, done, result = std::move(result)](AudioModel& model, Document& doc) {
            if (!doc_key.empty()) {
                model.in_flight_.erase(doc_key);
            }
            done(model, doc, result);
        });
    });
}

}  // namespace settings::panes::audio
