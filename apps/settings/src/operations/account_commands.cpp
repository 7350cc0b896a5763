/*
 * Implements the command cell around one mutex-guarded Shared block that every copy of the cell
 * points at. A command's serial moves from the queue (send) to the taken set (take) to the answers
 * map (answer) and out again (take_answer), while forget() and cancel() can drop it at any of
 * those stages. Row notes and the accounts-change count are kept in the same block, each with a
 * counter the page compares against. Changes the page must see publish to wake_ after the lock is
 * released.
 */
#include "operations/account_commands.hpp"

#include <fmt/format.h>

namespace settings::operations {

AccountRowNote removal_failed_note(std::string_view sentence)
{
    return {.text = fmt::format("Could not remove the account: {}", sentence), .failed = true};
}

// Each new cell gets its own Shared block, while copies of a cell share it through shared_; wake_
// starts at 0.
AccountCommandCell::AccountCommandCell() : shared_(std::make_shared<Shared>()), wake_(std::uint64_t{0}) {}

std::optional<std::uint64_t> AccountCommandCell::send(AccountPaneCommand command) const
{
    std::uint64_t serial = 0;
    {
        const std::lock_guard lock(shared_->mutex);
        // Only commands the page has not taken yet count towards the limit: with 16 waiting, a
        // 17th send is refused, even though taken commands still await answers.
        if (shared_->queue.size() >= max_waiting) {
            return std::nullopt;
        }
        // next_serial starts at 1 and only grows, so the first command gets 1 and no serial is
        // ever 0 or reused.
        serial = shared_->next_serial++;
        shared_->queue.push_back(AccountCommandRequest{.serial = serial, .command = std::move(command)});
    }
    (void)wake_.publish(serial);
    return serial;
}

std::optional<AccountCommandOutcome> AccountCommandCell::take_answer(std::uint64_t serial) const
{
    const std::lock_guard lock(shared_->mutex);
    const auto found = shared_->answers.find(serial);
    if (found == shared_->answers.end()) {
        return std::nullopt;
    }
    // Moved out and erased, so a second take_answer for the same serial returns none.
    AccountCommandOutcome outcome = std::move(found->second);
    shared_->answers.erase(found);
    return outcome;
}

bool AccountCommandCell::has_reader() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->readers > 0;
}

bool AccountCommandCell::cancel(std::uint64_t serial) const
{
    const std::lock_guard lock(shared_->mutex);
    // A command still waiting is simply removed and reported withdrawn (true). A taken one is only
    // flagged, for cancel_requested(). An unknown serial (answered or forgotten) changes nothing
    // and returns false.
    if (std::erase_if(shared_->queue, [&](const AccountCommandRequest& r) { return r.serial == serial; }) > 0) {
        return true;
    }
    if (shared_->taken.contains(serial)) {
        shared_->cancelled.insert(serial);
    }
    return false;
}

void AccountCommandCell::forget(std::uint64_t serial) const
{
    const std::lock_guard lock(shared_->mutex);
    // Clears the serial from all four places; once it is out of taken, a late answer() from the
    // page is dropped at the check in answer().
    std::erase_if(shared_->queue, [&](const AccountCommandRequest& r) { return r.serial == serial; });
    shared_->taken.erase(serial);
    shared_->cancelled.erase(serial);
    shared_->answers.erase(serial);
}

std::shared_ptr<const void> AccountCommandCell::attach() const
{
    // The count is raised when the Reader is built and lowered when the last copy of the returned
    // handle goes. The Reader keeps Shared alive by itself, so the count stays valid even after
    // every cell copy is gone.
    struct Reader {
        std::shared_ptr<Shared> shared;
        explicit Reader(std::shared_ptr<Shared> s) : shared(std::move(s))
        {
            const std::lock_guard lock(shared->mutex);
            ++shared->readers;
        }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        ~Reader()
        {
            const std::lock_guard lock(shared->mutex);
            --shared->readers;
        }
    };
    return std::make_shared<const Reader>(shared_);
}

std::optional<AccountCommandRequest> AccountCommandCell::take() const
{
    const std::lock_guard lock(shared_->mutex);
    if (shared_->queue.empty()) {
        return std::nullopt;
    }
    AccountCommandRequest request = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    // Recording the serial as taken is what lets answer() accept an outcome for it and cancel()
    // flag it.
    shared_->taken.insert(request.serial);
    return request;
}

bool AccountCommandCell::pending() const
{
    const std::lock_guard lock(shared_->mutex);
    return !shared_->queue.empty();
}

void AccountCommandCell::answer(std::uint64_t serial, AccountCommandOutcome outcome) const
{
    const std::lock_guard lock(shared_->mutex);
    // Only a taken serial is answered, so each command gets at most one stored answer.
    if (shared_->taken.erase(serial) == 0) {
        return;  // forgotten, or answered already
    }
    // The answer closes the command, so its stop request is no longer needed.
    shared_->cancelled.erase(serial);
    shared_->answers.insert_or_assign(serial, std::move(outcome));
}

bool AccountCommandCell::cancel_requested(std::uint64_t serial) const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->cancelled.contains(serial);
}

std::deque<AccountCommandRequest> AccountCommandCell::waiting() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->queue;
}

void AccountCommandCell::set_row_note(std::string account_id, AccountRowNote note) const
{
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->notes.insert_or_assign(std::move(account_id), std::move(note));
        // The version grows with every set, even when the note is unchanged, so a page comparing
        // versions always looks again.
        ++shared_->notes_version;
    }
    (void)wake_.publish(0);  // every publication wakes the loop
}

void AccountCommandCell::clear_row_note(std::string_view account_id) const
{
    {
        const std::lock_guard lock(shared_->mutex);
        const auto found = shared_->notes.find(account_id);
        // An account with no note leaves the version alone and does not wake the loop.
        if (found == shared_->notes.end()) {
            return;
        }
        shared_->notes.erase(found);
        ++shared_->notes_version;
    }
    (void)wake_.publish(0);
}

void AccountCommandCell::accounts_changed() const
{
    {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->accounts_changes;
    }
    (void)wake_.publish(0);
}

std::map<std::string, AccountRowNote, std::less<>> AccountCommandCell::row_notes() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->notes;
}

std::optional<AccountRowNote> AccountCommandCell::row_note(std::string_view account_id) const
{
    const std::lock_guard lock(shared_->mutex);
    const auto found = shared_->notes.find(account_id);
    return found == shared_->notes.end() ? std::nullopt : std::optional(found->second);
}

std::uint64_t AccountCommandCell::notes_version() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->notes_version;
}

std::uint64_t AccountCommandCell::accounts_changes() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->accounts_changes;
}

}  // namespace settings::operations
