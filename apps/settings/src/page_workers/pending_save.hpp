#pragma once
// A page's saves of what it stores, on a worker thread (the settings file's lock may be held by another program for
// seconds: the window never waits for it).
//
// The page shows what the user chose at once and hands it to want(); the save runs on a worker. At most one save is
// in flight: a change made meanwhile waits, and only the newest waiting values are saved next. Each sync the page
// calls poll(), which takes the answer of a finished save and starts the waiting one. A save that fails hands back
// why; the values in force are then what the file held before, every waiting change is dropped (it was made on top
// of the failed one), and the page puts its controls back to in_force() and says why beside the control.
//
//   PendingSave<prefs::AppearancePrefs> saves(loaded, save_appearance, wake);
//   ... the user picked a theme:  saves.want(next);                  // shown at once, "Saving…" while pending()
//   ... each sync:                if (auto ended = saves.poll(); ended && !*ended)
//                                     revert_to(saves.in_force(), ended->error().error);
//
// A page that says a failure beside the control that changed takes the answer in one call instead: on failure it
// puts its controls back to the values in force and gets the sentence for the control that changed.
//
//   bool ended = saves.take_answer(not_saved_, prefs::change_not_saved_text,
//                                  [](const Values& wanted, const Values& in_force) { return first_changed_key(...); },
//                                  [&](const Values& in_force) { show(doc, in_force); });
//
// The save function runs on the worker and must own everything it uses (copy what it needs into it). It is given
// the values in force with the ones wanted, for a store that writes only the fields that changed.
//
// What another window or program stored meanwhile is taken with adopt(): the values in force become the stored ones,
// and what the page shows becomes them too, except the fields of a change still being saved or waiting, which show
// that change. A page that adopts gives a Rebase (see there) so that the fields of each save are told apart.
//
// A change in flight or waiting counts as unsaved (unsaved.hpp) until its save has ended, so the program's end
// finishes it first, and the page that made it is kept until then when the user leaves it: the save in flight by its
// own limit (save_limit: the settings file's lock wait, and the writing), the change waiting behind it as long as
// that save takes. A failed save is said to the page's work (PageWork::take_failure), so that a page the user left
// is kept until the user comes back to read why.
//
// Why a save failed is a sentence (std::string), or an `Error` of the page's own that says more (a value the store
// refused, beside the sentence), made from a sentence where the save itself could not run.

#include "page_workers/one_shot.hpp"
#include "page_workers/unsaved.hpp"

#include "vorn_ui/state.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace settings::page_workers {

// Why a change was not saved, for the control it was made with: its key and the sentence the page shows beside it
// ("Your change was not saved: another program is using the settings file.").
struct NotSaved {
    std::string key;
    std::string sentence;
    friend bool operator==(const NotSaved&, const NotSaved&) = default;
};

// How long a save may take: another writer's lock is waited for at most safe_write::FileLock::wait_limit (10 s),
// then the file is written.
inline constexpr std::chrono::milliseconds save_limit{std::chrono::seconds(15)};

// Why a save failed, in words for the log.
template <class Error>
[[nodiscard]] std::string save_failure_text(const Error& error)
{
    if constexpr (std::is_convertible_v<const Error&, std::string_view>) {
        return std::string(std::string_view(error));
    } else if constexpr (requires { error.sentence; }) {
        return error.sentence;
    } else {
        return "the save failed";
    }
}

template <class Values, class Error = std::string>
class PendingSave {
public:
    static_assert(std::is_convertible_v<std::string, Error>, "a save that could not run fails with a sentence");

    // Writes `wanted` over what the store held when the page last knew it (`in_force`: a store that writes only
    // what changed needs it); the sentence why not (the settings store's own, prefs/save_failure.hpp).
    using Save = std::function<std::expected<void, Error>(const Values& in_force, const Values& wanted)>;

    // `onto` with the fields in which `to` differs from `from` taken from `to`: a change carried over to newer values.
    using Rebase = std::function<Values(const Values& onto, const Values& from, const Values& to)>;

    struct Failure {
        Values wanted;  // what could not be saved
        Error error;  // why
    };

    // The saves run on worker threads named `worker_name`.
    PendingSave(Values in_force, Save save, StartThread start_thread = start_detached_thread,
                vorn_ui::WakeHandle wake = vorn_ui::WakeHandle::create(), std::string worker_name = "vorn-page-save")
        : in_force_(std::move(in_force)),
          save_(std::move(save)),
          start_thread_(std::move(start_thread)),
          wake_(std::move(wake)),
          worker_name_(std::move(worker_name))
    {}

    // Carries changes over field by field from now on (adopt() needs it); without one a save's values replace the
    // values in force whole.
    void rebase_with(Rebase rebase) { rebase_ = std::move(rebase); }

    // The store now holds `stored` (read after another writer changed it): that is in force, and what the page
    // shows is it with the fields of the change in flight and of the waiting one on top.
    void adopt(Values stored)
    {
        Values under_before = flight_ ? flight_->shown : in_force_;
        if (flight_) {
            flight_->shown = carry(stored, flight_->base, flight_->values);
        }
        if (waiting_) {
            waiting_ = carry(flight_ ? flight_->shown : stored, under_before, *waiting_);
        }
        in_force_ = std::move(stored);
    }

    // The user's change: saved now, or after the save in flight.
    void want(Values values)
    {
        waiting_ = std::move(values);
        if (!waiting_mark_) {
            waiting_mark_.emplace(UnsavedChange::waiting("a change waiting behind the save of an earlier one"));
        }
        start_waiting();
    }

    // Takes the answer of a finished save (and starts the waiting one): none while nothing ended, else whether it
    // was saved, or why not.
    [[nodiscard]] std::optional<std::expected<void, Failure>> poll()
    {
        if (!flight_) {
            return std::nullopt;
        }
        auto answer = try_receive(
            flight_->channel, [] { return Answer(std::unexpected(std::string("the save ended without an answer"))); });
        if (!answer) {
            return std::nullopt;
        }
        Values wanted = carry(in_force_, flight_->base, flight_->values);
        flight_.reset();
        if (!*answer) {
            waiting_.reset();
            waiting_mark_.reset();
            return std::unexpected(Failure{std::move(wanted), std::move(answer->error())});
        }
        in_force_ = std::move(wanted);
        start_waiting();
        return std::expected<void, Failure>();
    }

    // Takes the answer of a finished save, as poll() does, and says a failure beside its control: whether a save
    // ended. When it failed, `put_back(in_force())` shows the values in force on the page's controls again, and
    // `not_saved` becomes the failure said beside the control `changed_key(wanted, in_force())` names (the first
    // that differs), with `sentence(why)`; should no control differ, `not_saved` is left as it was. A `put_back` that
    // also takes the key marks that control.
    template <class Sentence, class ChangedKey, class PutBack>
    bool take_answer(std::optional<NotSaved>& not_saved, const Sentence& sentence, const ChangedKey& changed_key,
                     const PutBack& put_back)
    {
        auto ended = poll();
        if (!ended || *ended) {
            return ended.has_value();
        }
        const Failure& failed = ended->error();
        std::optional<std::string> key = changed_key(failed.wanted, in_force_);
        if constexpr (std::is_invocable_v<const PutBack&, const Values&, const std::optional<std::string>&>) {
            put_back(in_force_, key);
        } else {
            put_back(in_force_);
        }
        if (key) {
            not_saved = NotSaved{.key = std::move(*key), .sentence = std::string(sentence(failed.error))};
        }
        return true;
    }

    // The control `changed_key` names for the change being saved now (what is saved against the values in force),
    // and for the change waiting behind it (what waits against what is being saved); none when there is no such change.
    template <class ChangedKey>
    [[nodiscard]] std::optional<std::string> saving_key(const ChangedKey& changed_key) const
    {
        return flight_ ? changed_key(flight_->shown, in_force_) : std::nullopt;
    }
    template <class ChangedKey>
    [[nodiscard]] std::optional<std::string> waiting_key(const ChangedKey& changed_key) const
    {
        return flight_ && waiting_ ? changed_key(*waiting_, flight_->shown) : std::nullopt;
    }

    // A save is in flight or waiting.
    [[nodiscard]] bool pending() const { return flight_.has_value() || waiting_.has_value(); }
    // What the store holds as far as the page knows: the values of the last successful save, or the first ones.
    [[nodiscard]] const Values& in_force() const { return in_force_; }
    // What the page asked for last: the waiting values, else those in flight, else the ones in force.
    [[nodiscard]] const Values& wanted() const { return waiting_ ? *waiting_ : flight_ ? flight_->shown : in_force_; }

private:
    using Answer = std::expected<void, Error>;
    struct Flight {
        Values values;  // handed to the save
        Values base;  // the values in force when it started
        Values shown;  // the values with what was adopted since
        std::shared_ptr<Channel<Answer>> channel;
    };

    [[nodiscard]] Values carry(const Values& onto, const Values& from, const Values& to) const
    {
        return rebase_ ? rebase_(onto, from, to) : to;
    }

    void start_waiting()
    {
        if (flight_ || !waiting_) {
            return;
        }
        Values values = std::move(*waiting_);
        waiting_.reset();
        waiting_mark_.reset();
        // Counted until the save has ended, before its answer wakes the loop.
        auto mark = std::make_shared<UnsavedChange>("a save of its settings", save_limit);
        auto channel = start_one_shot<Answer>(start_thread_, worker_name_, wake_,
                                              [save = save_, base = in_force_, values, mark]() {
                                                  auto answer = guarded([&] { return save(base, values); });
                                                  if (answer) {
                                                      mark->end();
                                                  } else {
                                                      mark->fail(save_failure_text(answer.error()));
                                                  }
                                                  return answer;
                                              });
        if (!channel) {
            // No thread for the save: it fails now, as any other failed save does.
            auto failed = std::make_shared<Channel<Answer>>();
            failed->message = std::unexpected("the save could not start: " + channel.error());
            failed->closed = true;
            flight_ = Flight{values, in_force_, values, std::move(failed)};
            wake_.wake();  // the page takes the failure at its next sync, which nothing else may bring
            return;
        }
        flight_ = Flight{values, in_force_, values, std::move(*channel)};
    }

    Values in_force_;
    Save save_;
    Rebase rebase_;
    StartThread start_thread_;
    vorn_ui::WakeHandle wake_;
    std::string worker_name_;
    std::optional<Flight> flight_;
    std::optional<Values> waiting_;
    std::optional<UnsavedChange> waiting_mark_;  // while a change waits
};

}  // namespace settings::page_workers
