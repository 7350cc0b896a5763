/*
 * Turns the Power cards computed from the model into a widget tree and keeps that tree current.
 * Each sync refreshes the model and marks the context changed when the model's structure is dirty
 * or a save note changes. It then recomputes cards_, which build_view turns into widgets, binding
 * every control to its Power section action and keeping pointers to the charge bar and history
 * sparkline. show_values updates those two widgets, and the value and caption texts found by
 * position ids, in place. view_structure gives the key whose change calls for a new view, so
 * changed values alone never do.
 */
#include "panes/power/power_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include "vorn_visit/overloaded.hpp"

namespace settings::panes::power {

namespace {

namespace ph = page_helpers;
namespace cat = actions::catalogue;

using vorn_visit::Overloaded;

// The Power section's actions: every one the page offers a control for must be published, whether this machine
// shows that control or not. The charge cap is bound over what the page read of the battery.
cat::SectionBindings section_bindings()
{
    cat::SectionBindings bindings = cat::power_bindings();
    for (const ChoiceSetting* setting :
         {&profile_setting, &suspend_setting, &blank_setting, &lock_setting, &saver_suspend_setting,
          &balanced_suspend_setting, &performance_suspend_setting, &lid_setting, &power_key_setting,
          &critical_setting}) {
        // The requirement comes from this fixed list rather than from cards_, so the required set
        // is the same on every machine.
        bindings.require(setting->action_id);
    }
    bindings.require(auto_suspend_setting.action_id);
    return bindings;
}

vorn_actions::ActionBinding<std::string> choice_binding(const cat::SectionBindings& bindings, const ChoiceItem& item)
{
    // Every choice except the charge cap takes the section's generic choice binding by its action
    // id.
    if (item.action_id != charge_cap_action_id) {
        return bindings.choice(item.action_id);
    }
    // Only the choices that charge_limit_from_text parses are collected. A choice parsing to 80
    // adds 80, and an unparsable one is dropped rather than failing the binding.
    std::vector<std::uint32_t> percentages;
    for (const std::string& choice : item.choices) {
        if (const auto percent = charge_limit_from_text(choice)) {
            percentages.push_back(*percent);
        }
    }
    // The placeholder's percent goes in as the second argument, or 100 when the placeholder does
    // not parse.
    return bindings.required(
        cat::charge_limit_binding(percentages, charge_limit_from_text(item.placeholder).value_or(100)),
        charge_cap_action_id);
}

ph::WidgetBox choice_row(const cat::SectionBindings& bindings, const ChoiceItem& item)
{
    // The item id serves as both widget id and key, which is how the control finds its document
    // key and its focus again after a rebuild.
    auto dropdown = vorn_ui::Dropdown(item.id, item.choices)
                        .with_key(item.id)
                        .with_placeholder(item.placeholder)
                        .with_label(item.title)
                        .on_action(choice_binding(bindings, item));
    return ph::setting_row_fixed(item.title, std::move(dropdown).boxed());
}

ph::WidgetBox toggle_row(const cat::SectionBindings& bindings, const ToggleItem& item)
{
    // with_value only seeds the first drawn state; later state follows the document, not this
    // item.
    auto toggle = vorn_ui::Toggle(item.accessible_label, item.id)
                      .with_id(item.id)
                      .with_label(item.title)
                      .with_value(item.on)
                      .on_action(bindings.toggle(item.action_id));
    return ph::setting_row(item.title, std::move(toggle).boxed());
}

// Widens the stored samples to the doubles the Sparkline holds. show_values compares through this
// same conversion, so equal readings never count as a change.
std::vector<double> samples_of(const SparklineItem& line) { return {line.samples.begin(), line.samples.end()}; }

}  // namespace

// Position-based, so card 2 item 0 gives "power.text.2.0". build_view and show_values must walk
// cards_ in the same order for the ids to match.
std::string value_text_id(std::size_t card, std::size_t item) { return fmt::format("power.text.{}.{}", card, item); }

std::string view_structure(const std::vector<Card>& cards)
{
    std::string key;
    for (const Card& card : cards) {
        key += fmt::format("[{}]", card.title);
        for (const CardItem& item : card.items) {
            // A card "Battery" holding a bar and a value row "Charge cycles" adds
            // "[Battery]|bar|value Charge cycles". Choices join with "/", so a changed choice list
            // also changes the key.
            key += std::visit(Overloaded{
                                  [](const ProgressItem&) { return std::string("|bar"); },
                                  [](const ValueItem& row) { return fmt::format("|value {}", row.title); },
                                  [](const CaptionItem&) { return std::string("|caption"); },
                                  [](const SparklineItem&) { return std::string("|history"); },
                                  [](const ChoiceItem& choice) {
                                      return fmt::format("|choice {} {}", choice.id, fmt::join(choice.choices, "/"));
                                  },
                                  [](const ToggleItem& toggle) { return fmt::format("|switch {}", toggle.id); },
                              },
                              item);
        }
    }
    return key;
}

// The model lives behind a unique_ptr, so the reference returned by working_document stays valid
// when the pane is moved.
PowerPane::PowerPane(PowerModel::Environment environment)
    : DevicePane({"power", "Power", "Change power preferences"}),
      model_(std::make_unique<PowerModel>(std::move(environment)))
{}

void PowerPane::share_operation_cells(operations::OperationRequestCell requests, operations::OperationStatusCell status)
{
    model_->share_operation_requests(std::move(requests));
    model_->share_operation_status(std::move(status));
}

page_doc::Document& PowerPane::working_document(page_doc::Document& toolkit)
{
    return model_->working_document(toolkit);
}

// With shared request cells, a control's change arrives as an operation, so the model must not
// also read it from the document.
bool PowerPane::model_reads_control_changes() const { return !model_->shares_requests(); }

void PowerPane::sync_model(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    // The model syncs first so that the dirty flag and the save state checked below reflect this
    // sync. Both checks run every time, and each can only set ctx.changed, never clear it.
    model_->sync(doc);
    if (model_->take_structure_dirty()) {
        ctx.changed = true;
    }
    if (note_saves(model_->saving(), model_->not_saved(), ctx.now)) {
        ctx.changed = true;
    }
    // Recomputed last, so structure_key and show_values see the state this sync produced.
    cards_ = power_cards(*model_);
}

std::string PowerPane::structure_key() const { return view_structure(cards_); }

std::unique_ptr<vorn_ui::Widget> PowerPane::build_view()
{
    // build_view can run before any sync, so the cards are computed here when none exist yet.
    if (cards_.empty()) {
        cards_ = power_cards(*model_);
    }
    const cat::SectionBindings bindings = section_bindings();
    // The old pointers die with the old view. They stay null when the new cards hold no bar or
    // history.
    bar_ = nullptr;
    history_ = nullptr;
    std::vector<ph::WidgetBox> cards;
    for (std::size_t c = 0; c < cards_.size(); ++c) {
        const Card& card = cards_[c];
        std::vector<ph::WidgetBox> rows;
        for (std::size_t i = 0; i < card.items.size(); ++i) {
            const std::string text_id = value_text_id(c, i);
            rows.push_back(std::visit(
                Overloaded{
                    [&](const ProgressItem& item) -> ph::WidgetBox {
                        auto bar = std::make_unique<vorn_ui::ProgressBar>(item.fraction);
                        // A non-owning pointer into the returned tree. With several progress
                        // items, only the last one is kept.
                        bar_ = bar.get();
                        return bar;
                    },
                    [&](const ValueItem& item) { return ph::value_row(item.title, item.value, text_id); },
                    [&](const CaptionItem& item) { return ph::caption(item.text, text_id); },
                    [&](const SparklineItem& item) -> ph::WidgetBox {
                        // Fixed at 320 by 56 with a 0 to 100 range, so samples are read as
                        // percentages.
                        auto line =
                            std::make_unique<vorn_ui::Sparkline>(vorn_ui::Sparkline(samples_of(item))
                                                                     .with_size(320.0f, 56.0f)
                                                                     .with_max(100.0)
                                                                     .with_min(0.0)
                                                                     .with_color(vorn_ui::Theme::dark().accent));
                        history_ = line.get();
                        return line;
                    },
                    [&](const ChoiceItem& item) { return noted(item.id, choice_row(bindings, item)); },
                    [&](const ToggleItem& item) { return noted(item.id, toggle_row(bindings, item)); },
                },
                card.items[i]));
        }
        // An untitled card becomes a bare column, and a titled one becomes a labelled card.
        if (card.title.empty()) {
            cards.push_back(std::make_unique<vorn_ui::Column>(ph::compact_stack(std::move(rows))));
        } else {
            cards.push_back(ph::labelled_card(card.title, ph::compact_stack(std::move(rows))));
        }
    }
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

bool PowerPane::show_values()
{
    bool changed = false;
    for (std::size_t c = 0; c < cards_.size(); ++c) {
        const auto& items = cards_[c].items;
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::visit(Overloaded{
                           [&](const ProgressItem& item) {
                               // fraction() is compared as an optional, so an unset fraction
                               // counts as unequal and gets set.
                               if (bar_ != nullptr && bar_->fraction() != static_cast<double>(item.fraction)) {
                                   bar_->set_fraction(item.fraction);
                                   changed = true;
                               }
                           },
                           [&](const ValueItem& item) { changed |= show_text(value_text_id(c, i), item.value); },
                           [&](const CaptionItem& item) { changed |= show_text(value_text_id(c, i), item.text); },
                           [&](const SparklineItem& item) {
                               // samples_of builds a fresh vector each call; the comparison and
                               // the update each convert separately.
                               if (history_ != nullptr && history_->samples() != samples_of(item)) {
                                   history_->set_samples(samples_of(item));
                                   changed = true;
                               }
                           },
                           [](const auto&) {},  // the controls follow the document
                       },
                       items[i]);
        }
    }
    // True when any bar, history or text changed in this pass.
    return changed;
}

std::unique_ptr<vorn_ui::Widget> boxed_power_pane(const operations::OperationRequestCell& requests,
                                                  const operations::OperationStatusCell& status,
                                                  std::shared_ptr<system_ops::Dispatcher> dispatcher)
{
    // Only the backends are set here; every other environment field keeps its default.
    auto pane =
        std::make_unique<PowerPane>(PowerModel::Environment{.backends = PowerBackends::system(std::move(dispatcher))});
    // The cells are shared right after construction, before any sync, so the model never reads
    // control changes from the document.
    pane->share_operation_cells(requests, status);
    return pane;
}

}  // namespace settings::panes::power
