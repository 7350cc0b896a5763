#include "panes/keyboard_shortcuts/shortcut_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "setting_tables/shortcuts.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "vorn_ui/widgets.hpp"

namespace settings::panes::keyboard_shortcuts {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
namespace table = setting_tables::shortcuts;
using preference_pane::edit_key;

ShortcutPane::ShortcutPane(ShortcutModel model)
    : PreferencePane({"keyboard-shortcuts", "Keyboard shortcuts", "Change keyboard shortcuts"}),
      model_(std::move(model))
{}

ShortcutPane ShortcutPane::load(page_workers::StartThread start_thread)
{
    return ShortcutPane(ShortcutModel::load(std::move(start_thread)));
}

void ShortcutPane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    if (model_.sync(doc)) {
        ctx.changed = true;
    }
    if (note_saves(model_.saving(), model_.not_saved(), ctx.now, model_.waiting())) {
        ctx.changed = true;
    }
    refresh_view(doc, ctx);
}

// The recorders follow their edit keys; a refusal sentence below a row comes and goes, and so does the note beside a
// control (the base adds it).
std::string ShortcutPane::structure_key() const
{
    std::string key;
    for (std::size_t i = 0; i < ShortcutConfig::action_count; ++i) {
        key += model_.refusal(i) ? '1' : '0';
    }
    return key;
}

namespace {

std::string refusal_id(std::string_view entry_id) { return std::string(entry_id) + ".refusal"; }

}  // namespace

bool ShortcutPane::show_values()
{
    bool changed = false;
    for (const auto& entry : table::shortcut_catalogue()) {
        if (const auto& refusal = model_.refusal(entry.action)) {
            changed |= show_text(refusal_id(entry.id), *refusal);
        }
    }
    return changed;
}

namespace {

// A recorder writes its entry's edit key and the page saves what it takes (a refused chord gets its sentence below
// the row). The section's set-setting action of the entry must be there for automation.
ph::WidgetBox recorder_row(const ShortcutModel& model, const table::ShortcutEntry& entry,
                           const cat::SectionBindings& bindings)
{
    bindings.require(table::shortcut_action_name(entry.id));
    const ShortcutConfig defaults = ShortcutConfig::defaults();
    auto recorder =
        vorn_ui::ShortcutRecorder(std::string(entry.id), edit_key(entry.id), chord_text(model.config(), entry.action),
                                  chord_text(defaults, entry.action))
            .with_label(std::string(entry.label));
    auto row = ph::setting_row(entry.label, std::move(recorder).boxed());
    const auto& refusal = model.refusal(entry.action);
    if (!refusal) {
        return row;
    }
    std::vector<ph::WidgetBox> lines;
    lines.push_back(std::move(row));
    lines.push_back(ph::caption(*refusal, refusal_id(entry.id)));
    return std::make_unique<vorn_ui::Column>(ph::stack(std::move(lines), ph::kRowSpacing));
}

}  // namespace

std::unique_ptr<vorn_ui::Widget> ShortcutPane::build_view()
{
    // One section for every control of the view.
    const cat::SectionBindings bindings = cat::keyboard_shortcuts_bindings();
    std::vector<ph::WidgetBox> system;
    for (const auto& entry : table::system_shortcuts()) {
        system.push_back(noted(entry.id, recorder_row(model_, entry, bindings)));
    }
    // The vim switch writes its edit key and the page saves it; its section action is a parameterless
    // "Turn on ..."/"Turn off ..." for automation, which must be there.
    bindings.require(table::vim_mode_action);
    std::vector<ph::WidgetBox> navigation;
    navigation.push_back(noted(
        table::vim_mode_key, ph::setting_row(table::vim_mode_title, vorn_ui::Toggle("settings.shortcuts.vim_mode",
                                                                                    edit_key(table::vim_mode_key))
                                                                        .with_id(std::string(table::vim_mode_key))
                                                                        .with_label(std::string(table::vim_mode_title))
                                                                        .boxed())));
    for (const auto& entry : table::navigation_shortcuts()) {
        navigation.push_back(noted(entry.id, recorder_row(model_, entry, bindings)));
    }
    std::vector<ph::WidgetBox> cards;
    cards.push_back(ph::labelled_card("System", ph::compact_stack(std::move(system))));
    cards.push_back(ph::labelled_card("Desktop navigation", ph::compact_stack(std::move(navigation))));
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

std::unique_ptr<vorn_ui::Widget> boxed_shortcut_pane() { return std::make_unique<ShortcutPane>(ShortcutPane::load()); }

}  // namespace settings::panes::keyboard_shortcuts
