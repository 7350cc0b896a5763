#pragma once
// The changes a page makes to the machine: run on the page's serial executor (serial_on_threads.hpp) one after
// another, in the order handed over, each under the page's worker name, their answers taken from the page's inbox.
//
//   SerialChanges<Answer> changes_(environment_.start_thread, "vorn-update-change", wake_);
//   changes_.hand_over([backend] { return apply(*backend); },                      // on the worker
//                      [op](std::string_view why) { return failed(op, why); });   // when it does not run
//   ... in every sync:           for (Answer& answer : changes_.take()) { ... }
//   ... as the page closes:      for (Answer& answer : changes_.close(page_closed_text)) { ... }
//
// Every change handed over answers once: with what its work returned, or else with what its `unrun` makes of why
// not: no worker thread could start for it (answered at once, in the page's own pass), its work ended by an
// exception (which goes to the log) or its thread ended without running it, or the page closed before its turn came
// (close() gives these up; their work never runs). The change whose thread has started when the page closes still
// runs to its end; its answer then reaches nobody, so a change whose operation must be answered even then answers
// it from its work.
//
// Each change counts as not carried out (unsaved.hpp) from the moment it is handed over: while it waits its turn as
// long as the changes before it take, then within `limit` of its start. So the program's end carries it out first,
// and the page that handed it over is kept until it has ended when the user leaves. A change whose answer says it
// was not made (`failure_of`: for a std::expected answer, its error) is said to the page's work as a failure, and so
// is one that does not run.

#include "page_workers/inbox.hpp"
#include "page_workers/one_shot.hpp"
#include "page_workers/serial_on_threads.hpp"
#include "page_workers/unsaved.hpp"

#include "vorn_ui/state.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace settings::page_workers {

// Why a change no thread could start for was not made.
inline constexpr std::string_view no_worker_thread_text = "no worker thread could start";
// Why a change has no answer of its own: its work ended by an exception (which goes to the log), or its thread
// ended without running it.
inline constexpr std::string_view ended_without_answer_text = "the change ended without an answer";

template <class Answer>
class SerialChanges {
public:
    using Work = std::function<Answer()>;
    using Unrun = std::function<Answer(std::string_view why)>;
    // Why an answer says its change was not made; none when it was.
    using FailureOf = std::function<std::optional<std::string>(const Answer&)>;

    SerialChanges(const StartThread& start_thread, std::string name, vorn_ui::WakeHandle wake,
                  FailureOf failure_of = default_failure_of, std::chrono::milliseconds limit = default_change_limit)
        : executor_(serial_executor_on(telling_refusals(start_thread, starts_), std::move(name))),
          inbox_(std::make_shared<Inbox<Answer>>(std::move(wake))),
          failure_of_(std::move(failure_of)),
          limit_(limit)
    {}
    // Gives up the changes that have not started (their answers go to nobody).
    ~SerialChanges() { (void)close({}); }
    SerialChanges(const SerialChanges&) = delete;
    SerialChanges& operator=(const SerialChanges&) = delete;

    // Runs `work` once the changes handed over before it have ended; `what` names it in the log should the program's
    // end not see it made.
    void hand_over(Work work, Unrun unrun, std::string what = "a change")
    {
        std::erase_if(waiting_, [](const std::shared_ptr<Claim>& claim) { return claim->claimed.load(); });
        auto claim = std::make_shared<Claim>(handed_over_++, std::move(unrun),
                                             std::make_shared<UnsavedChange>(UnsavedChange::waiting(std::move(what))));
        waiting_.push_back(claim);
        ++in_flight_;
        auto piece = std::make_shared<Piece>(std::move(claim), std::move(work), inbox_, failure_of_, limit_);
        executor_([piece = std::move(piece)] { piece->run(); });
    }

    // A std::expected answer's error; no failure for any other answer.
    static std::optional<std::string> default_failure_of(const Answer& answer)
    {
        if constexpr (requires {
                          answer.has_value();
                          answer.error();
                      }) {
            if (!answer.has_value()) {
                if constexpr (std::is_convertible_v<decltype(answer.error()), std::string_view>) {
                    return std::string(std::string_view(answer.error()));
                } else {
                    return std::string("the change failed");
                }
            }
        }
        return std::nullopt;
    }

    // The answers that came since the last take, in the order the changes were handed over.
    [[nodiscard]] std::deque<Answer> take()
    {
        std::deque<Answer> answers = inbox_->take();
        in_flight_ -= std::min(in_flight_, answers.size());
        return answers;
    }

    // Whether a change handed over has not been answered yet (it runs or waits its turn).
    [[nodiscard]] bool busy() const { return in_flight_ > 0; }

    // The page goes: the answers that came and were not taken, then the changes waiting behind the one that runs
    // (whose thread has started), answered by their `unrun` with `why`, in the order handed over. Later answers go
    // to nobody.
    [[nodiscard]] std::deque<Answer> close(std::string_view why)
    {
        std::deque<Answer> answers = inbox_->close();
        const std::size_t started = starts_->load();
        for (const std::shared_ptr<Claim>& claim : std::exchange(waiting_, {})) {
            // One whose thread has started runs (the changes start in the order handed over).
            if (claim->number >= started && !claim->claimed.exchange(true)) {
                answers.push_back(claim->unrun(why));
                claim->unsaved->fail(why.empty() ? std::string_view("its page closed before its turn") : why);
            }
        }
        in_flight_ = 0;
        return answers;
    }

private:
    // Set on the thread that drops a change no thread could start for, while it drops it.
    static inline thread_local bool dropping_refused = false;

    // `start_thread`, and a change no thread starts for is dropped with dropping_refused set, so that it says so
    // (a change dropped otherwise, by a thread that ended without running it, ended without an answer).
    // It also counts the threads it is asked to start: one for each change, in the order handed over.
    static StartThread telling_refusals(StartThread start_thread, std::shared_ptr<std::atomic<std::size_t>> starts)
    {
        return [start_thread = std::move(start_thread), starts = std::move(starts)](
                   std::string_view name, std::function<void()> work) -> std::expected<void, std::string> {
            starts->fetch_add(1);
            auto held = std::make_shared<std::function<void()>>(std::move(work));
            auto started = start_thread(name, [held] { (*held)(); });
            if (!started) {
                dropping_refused = true;
                held.reset();
                dropping_refused = false;
            }
            return started;
        };
    }

    // Taken once, by the worker as it starts the change or by whatever answers for it when it does not run.
    struct Claim {
        Claim(std::size_t handed_over, Unrun unrun_with, std::shared_ptr<UnsavedChange> counted)
            : number(handed_over), unrun(std::move(unrun_with)), unsaved(std::move(counted))
        {}
        std::size_t number;  // how many changes were handed over before it
        std::atomic<bool> claimed = false;
        Unrun unrun;
        // The change not carried out yet: waiting its turn, then running.
        std::shared_ptr<UnsavedChange> unsaved;
    };

    // One change on the executor; answers when it goes unrun (no thread started for it).
    class Piece {
    public:
        Piece(std::shared_ptr<Claim> claim, Work work, std::shared_ptr<Inbox<Answer>> inbox, FailureOf failure_of,
              std::chrono::milliseconds limit)
            : claim_(std::move(claim)),
              work_(std::move(work)),
              inbox_(std::move(inbox)),
              failure_of_(std::move(failure_of)),
              limit_(limit)
        {}
        Piece(const Piece&) = delete;
        Piece& operator=(const Piece&) = delete;
        ~Piece()
        {
            if (!ran_ && !claim_->claimed.exchange(true)) {
                const std::string_view why = dropping_refused ? no_worker_thread_text : ended_without_answer_text;
                (void)inbox_->put(claim_->unrun(why));
                claim_->unsaved->fail(why);
            }
        }

        void run()
        {
            ran_ = true;
            if (claim_->claimed.exchange(true)) {
                return;  // given up: the page closed before its turn
            }
            claim_->unsaved->started(limit_);
            std::optional<Answer> answer;
            try {
                answer.emplace(work_());
            } catch (const std::exception& error) {
                detail::log_worker_exception("a page's change", error.what());
            } catch (...) {
                detail::log_worker_exception("a page's change", "unknown exception");
            }
            std::optional<std::string> failed = !answer ? std::optional<std::string>(ended_without_answer_text)
                                                        : (failure_of_ ? failure_of_(*answer) : std::nullopt);
            (void)inbox_->put(answer ? std::move(*answer) : claim_->unrun(ended_without_answer_text));
            if (failed) {
                claim_->unsaved->fail(*failed);
            } else {
                claim_->unsaved->end();
            }
        }

    private:
        std::shared_ptr<Claim> claim_;
        Work work_;
        std::shared_ptr<Inbox<Answer>> inbox_;
        FailureOf failure_of_;
        std::chrono::milliseconds limit_;
        bool ran_ = false;
    };

    // How many threads the executor was asked to start (declared before the executor, whose starter counts here).
    std::shared_ptr<std::atomic<std::size_t>> starts_ = std::make_shared<std::atomic<std::size_t>>(0);
    Executor executor_;
    std::shared_ptr<Inbox<Answer>> inbox_;
    FailureOf failure_of_;
    std::chrono::milliseconds limit_;
    std::size_t handed_over_ = 0;
    // The changes that may not have started yet, oldest first.
    std::deque<std::shared_ptr<Claim>> waiting_;
    std::size_t in_flight_ = 0;
};

}  // namespace settings::page_workers
