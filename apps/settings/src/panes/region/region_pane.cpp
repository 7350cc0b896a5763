/*
 * Builds the Region & Formats page around a RegionModel. On each sync the model takes the page
 * document first, then the model's save state goes to the base's notes, and then the view is
 * refreshed. The view has one drop-down per row of the region setting table, bound to that row's
 * edit key, plus a preview card and a caption. Rows stack as label blocks when the laid-out width
 * is under kNarrowWidth. The narrowness at build time is kept, so a later width that crosses that
 * line is noticed.
 */
#include "panes/region/region_pane.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "setting_tables/region.hpp"
#include "vorn_ui/widgets.hpp"

namespace settings::panes::region {

namespace ph = page_helpers;
namespace cat = actions::catalogue;
namespace table = setting_tables::region;
using preference_pane::edit_key;

// Each sample is chosen by one locale field; the amount combines the number style with the
// currency's symbol.
PreviewTexts preview_texts(const prefs::Locale& locale)
{
    return {
        .amount = table::amount_sample(locale.number_style, table::currency_symbol(locale.currency)),
        .date = std::string(table::date_sample(locale.date_format)),
        .time = std::string(table::time_sample(locale.time_format)),
        .temperature = std::string(table::temperature_sample(locale.measurement)),
        .week_start = std::string(prefs::label(locale.first_day_of_week)),
    };
}

// Without an offered width, width_ is 0, which narrow() counts as wide until the first layout.
RegionPane::RegionPane(RegionModel model, std::optional<float> offered_width)
    : PreferencePane({"region", "Region & formats", "Change region preferences"}),
      model_(std::move(model)),
      width_(offered_width.value_or(0.0f))
{}

RegionPane::RegionPane(std::optional<float> offered_width) : RegionPane(RegionModel::load(), offered_width) {}

// A width of zero means no width is known yet.
bool RegionPane::narrow() const { return width_ > 0.0f && width_ < kNarrowWidth; }

void RegionPane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    // The model goes first, so the notes and the view below see this sync's locale, save and
    // notice.
    if (model_.sync(doc)) {
        ctx.changed = true;
    }
    if (note_saves(model_.saving(), model_.notice(), ctx.now, model_.waiting())) {
        ctx.changed = true;
    }
    refresh_view(doc, ctx);
}

void RegionPane::apply_layout(const flex_layout::Tree& tree, vorn_ui::NodeId node, double parent_x, double parent_y)
{
    PreferencePane::apply_layout(tree, node, parent_x, parent_y);
    // From now on, narrow() uses the width the layout gave.
    width_ = static_cast<float>(get_rect().width());
}

// True once a view exists and the width has crossed kNarrowWidth since that view was built;
// structure_key() changes along with it.
bool RegionPane::needs_idle_sync() const { return content() != nullptr && narrow() != built_narrow_; }

// The rows are the same whatever the values; the narrow layout comes and goes, and the note beside a drop-down (the
// base adds it).
std::string RegionPane::structure_key() const { return narrow() ? "narrow" : "wide"; }

bool RegionPane::show_values()
{
    const PreviewTexts texts = preview_texts(model_.locale());
    // Each show_text call comes before "|| changed", so no call is skipped by short-circuiting
    // once an earlier text has changed.
    bool changed = show_text(preview::kAmountId, texts.amount);
    changed = show_text(preview::kDateId, texts.date) || changed;
    changed = show_text(preview::kTimeId, texts.time) || changed;
    changed = show_text(preview::kTemperatureId, texts.temperature) || changed;
    changed = show_text(preview::kWeekStartId, texts.week_start) || changed;
    return changed;
}

std::unique_ptr<vorn_ui::Widget> RegionPane::build_view()
{
    const prefs::Locale& locale = model_.locale();
    // Kept so that needs_idle_sync() can tell when this build no longer fits the width.
    built_narrow_ = narrow();
    // One section for every control of the view.
    const cat::SectionBindings bindings = cat::region_bindings();

    std::vector<ph::WidgetBox> formats;
    for (const table::Setting& row : table::settings()) {
        // Keyed by the edit key, such as region.currency.edit, which the model reads as the user's
        // choice; the placeholder is the label in force.
        auto dropdown = vorn_ui::Dropdown(std::string(row.control_id), {row.choices.begin(), row.choices.end()})
                            .with_key(edit_key(row.key))
                            .with_placeholder(std::string(row.label(locale)))
                            .with_label(std::string(row.title))
                            .on_action(bindings.choice(row.action))
                            .boxed();
        // noted() takes the setting key, which is the key a notice names, so a refused or failed
        // change is shown beside this drop-down.
        formats.push_back(noted(row.key, built_narrow_ ? ph::labelled_block(row.title, std::move(dropdown))
                                                       : ph::setting_row_fixed(row.title, std::move(dropdown))));
    }

    // These preview ids are the ones that show_values() later updates in place.
    const PreviewTexts texts = preview_texts(locale);
    std::vector<ph::WidgetBox> preview_rows;
    preview_rows.push_back(ph::value_row("Amount", texts.amount, preview::kAmountId));
    preview_rows.push_back(ph::value_row("Date", texts.date, preview::kDateId));
    preview_rows.push_back(ph::value_row("Time", texts.time, preview::kTimeId));
    preview_rows.push_back(ph::value_row("Temperature", texts.temperature, preview::kTemperatureId));
    preview_rows.push_back(ph::value_row("Calendar week starts", texts.week_start, preview::kWeekStartId));

    std::vector<ph::WidgetBox> cards;
    cards.push_back(ph::labelled_card("Formats", ph::compact_stack(std::move(formats))));
    cards.push_back(ph::labelled_card("Preview", ph::compact_stack(std::move(preview_rows))));
    cards.push_back(ph::labelled_card("Shared with your apps", ph::caption(shared_caption)));
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

std::unique_ptr<vorn_ui::Widget> boxed_region_pane(std::optional<float> offered_width)
{
    // Loads the model from the settings file.
    return std::make_unique<RegionPane>(offered_width);
}

}  // namespace settings::panes::region
