#pragma once
// A page's saves that outlive the page. A page left while its save runs (a change beside 100,000 notification rules
// takes a while) hands its PendingSave back to the slot of its store; the page built next for the same store takes
// it up, so that it shows what is being saved rather than the file as it was before the save, and takes the save's
// answer as its own (a failure puts its controls back, with the sentence why). A save that has ended by then is not
// taken up: the new page reads the file, which holds it.
//
//   static page_workers::SaveSlot<prefs::NotificationPrefs> slot;   // one per store, on the window's thread
//   auto saves = slot.open(settings_path, [] { return load(); }, save, start_thread);
//   const prefs::NotificationPrefs& shown = saves->wanted();           // what the page shows
//   ... saves->want(next); saves->poll(); as with a PendingSave of the page's own
//
// The slot and its leases are used on the window's thread only; the slot must outlive its leases.

#include "page_workers/pending_save.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace settings::page_workers {

template <class Values>
class SaveSlot {
public:
    // A page's hold on its saves: handed back to the slot when it goes.
    class Lease {
    public:
        // Saves of the page's own, which no slot keeps.
        explicit Lease(std::shared_ptr<PendingSave<Values>> saves) : saves_(std::move(saves)) {}
        Lease(Lease&& other) noexcept
            : slot_(std::exchange(other.slot_, nullptr)),
              store_(std::move(other.store_)),
              saves_(std::move(other.saves_)),
              taken_up_(other.taken_up_)
        {}
        Lease& operator=(Lease&& other) noexcept
        {
            if (this != &other) {
                hand_back();
                slot_ = std::exchange(other.slot_, nullptr);
                store_ = std::move(other.store_);
                saves_ = std::move(other.saves_);
                taken_up_ = other.taken_up_;
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { hand_back(); }

        PendingSave<Values>* operator->() const { return saves_.get(); }
        PendingSave<Values>& operator*() const { return *saves_; }
        // Whether these saves were left running by an earlier page.
        [[nodiscard]] bool taken_up() const { return taken_up_; }

    private:
        friend class SaveSlot;
        Lease(SaveSlot* slot, std::string store, std::shared_ptr<PendingSave<Values>> saves, bool taken_up)
            : slot_(slot), store_(std::move(store)), saves_(std::move(saves)), taken_up_(taken_up)
        {}
        void hand_back()
        {
            if (slot_ != nullptr && saves_) {
                slot_->keep(std::move(store_), std::move(saves_));
            }
            slot_ = nullptr;
        }

        SaveSlot* slot_ = nullptr;
        std::string store_;
        std::shared_ptr<PendingSave<Values>> saves_;
        bool taken_up_ = false;
    };

    // The saves of a page opened now over `store` (the file they write): those an earlier page of the same store left
    // pending, else new ones over the values `load` gives.
    [[nodiscard]] Lease open(const std::string& store, const std::function<Values()>& load,
                             typename PendingSave<Values>::Save save, StartThread start_thread)
    {
        if (auto left = std::exchange(left_, nullptr); left && store == left_store_) {
            (void)left->poll();  // a save that ended meanwhile is over: what it saved is in the file
            if (left->pending()) {
                return Lease(this, store, std::move(left), true);
            }
        }
        return Lease(this, store,
                     std::make_shared<PendingSave<Values>>(load(), std::move(save), std::move(start_thread)), false);
    }

private:
    // Saves a page handed back: kept while they are pending, for the next page of the store.
    void keep(std::string store, std::shared_ptr<PendingSave<Values>> saves)
    {
        if (saves->pending()) {
            left_store_ = std::move(store);
            left_ = std::move(saves);
        }
    }

    std::string left_store_;
    std::shared_ptr<PendingSave<Values>> left_;
};

}  // namespace settings::page_workers
