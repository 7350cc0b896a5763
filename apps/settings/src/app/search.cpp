/*
 * Builds the search catalogue with one entry per sidebar section, each pointing at that section's
 * open action and found by the section's search text. section_for_return ranks the listed matches
 * for the Return key, and the provider caps result limits and maps a result's id back to an open
 * action.
 */
#include "app/search.hpp"

#include "actions/catalogue/catalogue.hpp"
#include "sections/section.hpp"
#include "vorn_ui/actions/action_records.hpp"

#include <algorithm>

namespace settings::app {

vorn_ui::SearchCatalog settings_search_catalog()
{
    vorn_ui::SearchCatalog catalog{std::string(kSearchCatalogName)};
    for (const Section section : sidebar_order()) {
        vorn_ui::SearchEntry entry = vorn_ui::SearchEntry::for_action(kSearchCatalogName, section.title(),
                                                                      actions::catalogue::section_open_action(section))
                                         .with_description(section.description());
        entry.second_text = std::string();
        entry.number = 0;
        entry.icon = section.icon();
        catalog.add(std::move(entry), section.search_text());
    }
    return catalog;
}

std::optional<Section> section_for_return(std::string_view query)
{
    const std::string wanted = normalize_query(query);
    // Checked after normalizing, so a query of only spaces also opens nothing.
    if (wanted.empty()) {
        return std::nullopt;
    }
    const std::vector<Section> listed = matching_sections(wanted);
    if (listed.empty()) {
        return std::nullopt;
    }
    // Titles are normalized like the query, so the comparisons below match like with like.
    const auto title_of = [](Section section) { return normalize_query(section.title()); };
    // A title prefix wins over an earlier-listed match: for "dis", a section whose title starts
    // "Dis" beats one listed before it that matched only on its keywords.
    if (const auto found =
            std::ranges::find_if(listed, [&](Section section) { return title_of(section).starts_with(wanted); });
        found != listed.end()) {
        return *found;
    }
    if (const auto found = std::ranges::find_if(
            listed, [&](Section section) { return title_of(section).find(wanted) != std::string::npos; });
        found != listed.end()) {
        return *found;
    }
    // Reached when no listed title contains the query.
    return listed.front();
}

std::vector<vorn_ui::SearchEntry> SettingsSearchProvider::search_with_limit(std::string_view query,
                                                                            std::size_t limit) const
{
    // Always the first page; a requested limit of 1000 becomes 256.
    return query_page(query, 0, kSearchLimit, std::min(limit, kSearchLimit)).results;
}

std::optional<vorn_actions::Resource> SettingsSearchProvider::action_for(const vorn_ui::SearchEntry& result) const
{
    const auto address = vorn_ui::search_entry_action(result.id);
    // An id that carries no action address yields no action.
    if (!address) {
        return std::nullopt;
    }
    return actions::catalogue::open_pane_action(*address);
}

}  // namespace settings::app
