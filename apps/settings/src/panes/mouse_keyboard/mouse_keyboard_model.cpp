#include "panes/mouse_keyboard/mouse_keyboard_model.hpp"

#include "config_sections/config_sections.hpp"
#include "config_sections/hardware.hpp"
#include "prefs/save_failure.hpp"
#include "prefs/settings_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace settings::panes::mouse_keyboard {

namespace table = setting_tables::mouse_keyboard;

namespace {

// The page switches whose value differs between the two, in the table's order.
std::vector<const table::Setting*> changed_switches(const TextAssistance& a, const TextAssistance& b)
{
    std::vector<const table::Setting*> rows;
    for (const table::Setting& row : table::settings()) {
        if (row.kind == table::Kind::PageSwitch && a.*row.stored != b.*row.stored) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// Writes the members that changed, and only those (the section keeps whatever else it holds); on the save's worker.
// A failure is said in words a user understands; the store's own error goes to the log.
std::expected<void, std::string> save_text_assistance(const TextAssistance& in_force, const TextAssistance& wanted)
{
    const auto changed = changed_switches(in_force, wanted);
    auto saved = config_sections::update_section(text_assistance_section, [&](config_sections::Json& section) {
        for (const table::Setting* row : changed) {
            section[std::string(row->stored_name)] = wanted.*row->stored;
        }
    });
    if (saved) {
        return {};
    }
    return std::unexpected(prefs::save_failure_sentence("text_assistance_save", std::move(saved.error())));
}

}  // namespace

MouseKeyboardModel::MouseKeyboardModel(prefs::InputPrefs input, TextAssistance text,
                                       std::span<const keyboard_layouts::KeyboardLayout> catalog,
                                       page_workers::StartThread start_thread)
    : input_(std::move(input)),
      catalog_(catalog.begin(), catalog.end()),
      saves_(text, save_text_assistance, std::move(start_thread))
{}

MouseKeyboardModel MouseKeyboardModel::load(page_workers::StartThread start_thread)
{
    // The settings file's loader brings the input sources into their normal form.
    const auto file = prefs::shared_settings_file();
    MouseKeyboardModel model(file->input, TextAssistance::load(), keyboard_layouts::keyboard_layout_catalog(),
                             std::move(start_thread));
    model.settings_notice_ = prefs::unreadable_settings_notice(file->read_error);
    return model;
}

namespace {

// The first switch whose value differs between the two.
std::optional<std::string> first_changed_switch(const TextAssistance& a, const TextAssistance& b)
{
    const auto changed = changed_switches(a, b);
    if (changed.empty()) {
        return std::nullopt;
    }
    return std::string(changed.front()->id);
}

}  // namespace

std::optional<std::string> MouseKeyboardModel::saving() const { return saves_.saving_key(first_changed_switch); }

std::optional<std::string> MouseKeyboardModel::waiting() const { return saves_.waiting_key(first_changed_switch); }

bool MouseKeyboardModel::reload_input()
{
    const auto file = prefs::shared_settings_file();
    settings_notice_ = prefs::unreadable_settings_notice(file->read_error);
    if (settings_notice_) {
        return false;  // the defaults the reading gave are not what the file holds
    }
    prefs::InputPrefs stored = file->input;
    if (stored == input_) {
        return false;
    }
    input_ = std::move(stored);
    ++input_revision_;
    return true;
}

bool MouseKeyboardModel::take_save(page_doc::Document& doc)
{
    // A failed save: the switches show what is in force again, and the page says why beside the one that changed.
    const auto first_changed = [](const TextAssistance& wanted, const TextAssistance& in_force) {
        const auto changed = changed_switches(wanted, in_force);
        return changed.empty() ? std::nullopt : std::optional(std::string(changed.front()->id));
    };
    return saves_.take_answer(
        not_saved_, prefs::change_not_saved_text, first_changed, [&doc](const TextAssistance& in_force) {
            for (const table::Setting& row : table::settings()) {
                if (row.kind == table::Kind::PageSwitch && page_doc::doc_bool(doc, row.id) != in_force.*row.stored) {
                    doc.put_bool(row.id, in_force.*row.stored);
                }
            }
        });
}

bool MouseKeyboardModel::sync(page_doc::Document& doc)
{
    if (!seeded_) {
        // What the file holds, not what an earlier visit left in the document.
        for (const table::Setting& row : table::settings()) {
            if (row.kind == table::Kind::PageSwitch) {
                doc.put_bool(row.id, saves_.in_force().*row.stored);
            }
        }
        seeded_ = true;
        return false;
    }
    bool changed = take_save(doc);

    const TextAssistance& shown = saves_.wanted();
    TextAssistance next = shown;
    for (const table::Setting& row : table::settings()) {
        if (row.kind != table::Kind::PageSwitch) {
            continue;
        }
        if (const auto wanted = page_doc::doc_bool(doc, row.id)) {
            next.*row.stored = *wanted;
        }
    }
    if (next != shown) {
        not_saved_.reset();
        saves_.want(next);
        changed = true;
        // A save that ended at once (no thread of its own in tests) is taken in the same sync.
        take_save(doc);
    }
    return changed;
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
