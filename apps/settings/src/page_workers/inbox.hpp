#pragma once
// Answers of a page's workers, kept until the page's sync takes them: a worker puts an answer and wakes the UI
// loop; the sync takes all that came, without waiting. A page that goes away closes its inbox: what came and was not
// taken is handed back to the page (to answer an operation it carries, or to drop), and a later answer is handed
// back to the worker, which may still finish what the answer carries (an operation's outcome) on its own.
//
//   inbox_ = std::make_shared<page_workers::Inbox<Answer>>(vorn_ui::WakeHandle::create());
//   worker([inbox = inbox_] { (void)inbox->put(read()); });
//   ... in every sync:
//   for (auto& answer : inbox_->take()) { ... }

#include "vorn_ui/state.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace settings::page_workers {

template <class Answer>
class Inbox {
public:
    explicit Inbox(vorn_ui::WakeHandle wake) : wake_(std::move(wake)) {}

    // Keeps `answer` for the next take and wakes the loop; once closed, hands it back instead.
    [[nodiscard]] std::optional<Answer> put(Answer answer)
    {
        {
            const std::lock_guard lock(mutex_);
            if (closed_) {
                return answer;
            }
            answers_.push_back(std::move(answer));
        }
        wake_.wake();
        return std::nullopt;
    }

    // The answers that came since the last take, oldest first.
    [[nodiscard]] std::deque<Answer> take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(answers_, {});
    }

    // What came and was not taken; later answers are handed back to their workers.
    std::deque<Answer> close()
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        return std::exchange(answers_, {});
    }

private:
    std::mutex mutex_;
    std::deque<Answer> answers_;
    bool closed_ = false;
    vorn_ui::WakeHandle wake_;
};

}  // namespace settings::page_workers
