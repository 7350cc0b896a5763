#include "panes/mouse_keyboard/mouse_keyboard_model.hpp"

#include "config_sections/config_sections.hpp"
#include "config_sections/hardware.hpp"
#include "prefs/settings_file.hpp"
#include "vorn_log/log.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace settings::panes::mouse_keyboard {

namespace table = setting_tables::mouse_keyboard;

MouseKeyboardModel::MouseKeyboardModel(prefs::InputPrefs input, TextAssistance text,
                                       std::span<const keyboard_layouts::KeyboardLayout> catalog)
    : input_(std::move(input)), catalog_(catalog.begin(), catalog.end()), applied_(text)
{
}

MouseKeyboardModel MouseKeyboardModel::load()
{
    // The settings file's loader brings the input sources into their normal form.
    return MouseKeyboardModel(prefs::load_settings_file().input, TextAssistance::load(),
                              keyboard_layouts::keyboard_layout_catalog());
}

bool MouseKeyboardModel::reload_input()
{
    prefs::InputPrefs stored = prefs::load_settings_file().input;
    if (stored == input_) {
        return false;
    }
    input_ = std::move(stored);
    ++input_revision_;
    return true;
}

void MouseKeyboardModel::sync(page_doc::Document& doc)
{
    for (const table::Setting& row : table::settings()) {
        if (row.kind != table::Kind::PageSwitch) {
            continue;
        }
        bool& applied = applied_.*row.stored;
        if (!seeded_) {
            doc.put_bool(row.id, applied);
            continue;
        }
        const auto wanted = page_doc::doc_bool(doc, row.id);
        if (!wanted || *wanted == applied) {
            continue;
        }
        const bool on = *wanted;
        auto saved = config_sections::update_section(
            text_assistance_section, [&](config_sections::Json& section) { section[std::string(row.stored_name)] = on; });
        if (saved) {
            applied = on;
            status_.reset();
            continue;
        }
        // Not saved: the switch shows what is in force again, and the page says why.
        VORN_WARN("text_assistance_save", "failed to persist text-assistance prefs: {}", saved.error());
        doc.put_bool(row.id, applied);
        status_ = fmt::format("{} could not be saved: {}", row.subject, saved.error());
    }
    seeded_ = true;
}

std::string MouseKeyboardModel::layout_label(std::string_view id) const
{
    if (const auto* layout = keyboard_layouts::find_by_id(catalog_, id)) {
        return layout->label;
    }
    return std::string(id);
}

std::vector<std::string> MouseKeyboardModel::active_source_labels() const
{
    std::vector<std::string> labels;
    labels.reserve(input_.keyboard_layouts.size());
    for (const auto& id : input_.keyboard_layouts) {
        labels.push_back(layout_label(id));
    }
    return labels;
}

std::vector<SourceRow> MouseKeyboardModel::source_rows() const
{
    std::vector<SourceRow> rows;
    const std::size_t count = input_.keyboard_layouts.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& id = input_.keyboard_layouts[i];
        rows.push_back({
            .index = i,
            .id = id,
            .label = layout_label(id),
            .active = id == input_.keyboard_layout,
            .can_move_up = i > 0,
            .can_move_down = i + 1 < count,
            .can_remove = count > 1,
        });
    }
    return rows;
}

std::vector<std::string> MouseKeyboardModel::addable_source_labels() const
{
    std::vector<std::string> labels;
    if (input_.keyboard_layouts.size() >= config_sections::hardware::RichInputConfig::max_sources) {
        return labels;
    }
    for (const auto& layout : catalog_) {
        if (std::ranges::find(input_.keyboard_layouts, layout.id) == input_.keyboard_layouts.end()) {
            labels.push_back(layout.label);
        }
    }
    return labels;
}

}  // namespace settings::panes::mouse_keyboard
