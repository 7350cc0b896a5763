/*
 * Keeps a list of search entries behind a reader-writer lock in a shared Inner, so every copy of a
 * catalogue sees the same entries. Each entry is stored with ASCII-lower-cased copies of its
 * search text and title. add takes the write lock and bumps a generation counter. query_page
 * splits the query into lower-cased words and keeps the entries whose text contains each word. It
 * ranks them by how their title holds the space-joined query, then cuts the matches to the limit
 * and the page. A page's cursor is the generation it was read at, and cursor_is_current compares
 * against it.
 */
#include "vorn_ui/search/search_catalog.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace vorn_ui::search {

namespace {

// Only A to Z are folded; any other byte, including those of non-ASCII letters, passes unchanged.
std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of white space collapse, so "screen  warmer" gives two words and "   " gives none.
std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) {
            ++i;
        }
        std::size_t j = i;
        while (j < text.size() && !is_space(text[j])) {
            ++j;
        }
        // Trailing white space leaves i at the end with j equal to i, so no empty word is pushed.
        if (j > i) {
            words.push_back(lower_ascii(text.substr(i, j - i)));
        }
        i = j;
    }
    return words;
}

}  // namespace

struct SearchCatalog::Inner {
    struct Item {
        SearchEntry entry;
        std::string text;   // lower-cased search text
        std::string title;  // lower-cased title
    };
    mutable std::shared_mutex lock;
    std::vector<Item> items;
    // Raised once per add; pages copy it as their cursor.
    std::uint64_t generation = 0;
    // Atomic, so that const queries holding only the shared lock can still count themselves.
    mutable std::atomic<std::uint64_t> queries{0};
};

SearchCatalog::SearchCatalog(std::string name)
    : name_(std::make_shared<const std::string>(std::move(name))), inner_(std::make_shared<Inner>())
{}

void SearchCatalog::add(SearchEntry entry, const std::string& search_text)
{
    // The title is lowered before the lock is taken, so the write lock covers only the push and
    // the counter.
    std::string title = lower_ascii(entry.title);
    std::unique_lock lock(inner_->lock);
    inner_->items.push_back({std::move(entry), lower_ascii(search_text), std::move(title)});
    ++inner_->generation;
}

std::size_t SearchCatalog::size() const
{
    std::shared_lock lock(inner_->lock);
    return inner_->items.size();
}

std::vector<SearchEntry> SearchCatalog::entries() const
{
    std::shared_lock lock(inner_->lock);
    std::vector<SearchEntry> out;
    out.reserve(inner_->items.size());
    for (const auto& item : inner_->items) {
        out.push_back(item.entry);
    }
    return out;
}

SearchPage SearchCatalog::query_page(std::string_view query, std::size_t offset, std::size_t page_size,
                                     std::size_t limit) const
{
    const std::vector<std::string> words = words_of(query);
    // The words are rejoined with single spaces, so "Night   Shift" compares against a title as
    // "night shift".
    std::string whole;
    for (const auto& word : words) {
        whole += whole.empty() ? word : " " + word;
    }
    // Counted for every call, including empty queries, before any lock is taken.
    inner_->queries.fetch_add(1, std::memory_order_relaxed);

    SearchPage page;
    std::shared_lock lock(inner_->lock);
    // Set before the empty check, so even an empty page carries the current generation.
    page.cursor = inner_->generation;
    if (words.empty()) {
        return page;
    }
    // These pointers into items stay valid only while the shared lock is held; results are copied
    // out before it is released.
    std::vector<std::pair<int, const SearchEntry*>> ranked;
    for (const auto& item : inner_->items) {
        // A plain substring test, so the query "e" matches any text containing an e.
        const bool all = std::ranges::all_of(
            words, [&](const std::string& word) { return item.text.find(word) != std::string::npos; });
        if (!all) {
            continue;
        }
        // For the query "night", the title "night shift" gets rank 0, a title containing "night"
        // elsewhere gets 1, and "displays" gets 2.
        const int rank = item.title.starts_with(whole) ? 0 : item.title.find(whole) != std::string::npos ? 1 : 2;
        ranked.emplace_back(rank, &item.entry);
    }
    // A stable sort keeps the order in which entries were added inside each rank.
    std::ranges::stable_sort(ranked, {}, &std::pair<int, const SearchEntry*>::first);
    page.total = std::min(ranked.size(), limit);
    // With total 4, offset 1 and page_size 2, indices 1 and 2 are copied; an offset at or past
    // total copies nothing.
    for (std::size_t i = offset; i < page.total && page.results.size() < page_size; ++i) {
        page.results.push_back(*ranked[i].second);
    }
    return page;
}

SearchStats SearchCatalog::stats() const
{
    std::shared_lock lock(inner_->lock);
    // The query count is read relaxed, so it may not yet include queries that are still running.
    return SearchStats{inner_->items.size(), inner_->queries.load(std::memory_order_relaxed), inner_->generation};
}

bool SearchCatalog::cursor_is_current(std::uint64_t cursor) const
{
    std::shared_lock lock(inner_->lock);
    return cursor == inner_->generation;
}

}  // namespace vorn_ui::search
