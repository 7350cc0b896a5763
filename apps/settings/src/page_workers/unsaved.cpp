#include "page_workers/unsaved.hpp"

namespace settings::page_workers {
namespace {

std::atomic<std::size_t> unsaved_count{0};

}  // namespace

UnsavedChange::UnsavedChange() { unsaved_count.fetch_add(1); }

UnsavedChange::UnsavedChange(UnsavedChange&& other) noexcept : counted_(other.counted_.exchange(false)) {}

UnsavedChange& UnsavedChange::operator=(UnsavedChange&& other) noexcept
{
    if (this != &other) {
        end();
        counted_.store(other.counted_.exchange(false));
    }
    return *this;
}

UnsavedChange::~UnsavedChange() { end(); }

void UnsavedChange::end()
{
    if (counted_.exchange(false)) {
        unsaved_count.fetch_sub(1);
    }
}

std::shared_ptr<UnsavedChange> change_taken() { return std::make_shared<UnsavedChange>(); }

std::size_t unsaved_changes() { return unsaved_count.load(); }

}  // namespace settings::page_workers
