/*
 * Builds the Personal app defaults page around a PersonalAppsModel. The constructor starts reading
 * the user's defaults on a one-shot worker, or reads them at once when no thread starts; the model
 * exists only once that read is taken in sync(), and until then only the view is refreshed. Each
 * later sync follows the machine's version of the default-app kinds, syncs the model and reports
 * its save state. The view holds a card with the workspace button and its note, and a lazy list
 * with a drop-down row for each kind the published section lists.
 */
#include "panes/personal_apps/personal_apps_pane.hpp"

#include "prefs/settings_file.hpp"

#include "actions/catalogue/bindings.hpp"
#include "page_helpers/layout.hpp"
#include "panes/preference_pane/setting_sync.hpp"
#include "system_ops/tool_intent.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace settings::panes::personal_apps {

namespace ph = page_helpers;
namespace cat = actions::catalogue;

namespace {

// The same id decides which kinds get a row in build_view() and names the action each row's
// drop-down sends, so both must use it.
std::string kind_resource(std::string_view kind) { return "settings.default-app:" + std::string(kind); }

}  // namespace

std::vector<desk_rules::defaults::AppCandidate> apps_of_kinds(const std::vector<cat::DefaultAppKind>& kinds)
{
    // Inverts the catalogue's candidates per kind into one entry per application id, listing the
    // kinds it opens in catalogue order and keeping the first name seen; html {Atlas, Beacon} and
    // https {Atlas} give Atlas {html, https} and Beacon {html}.
    std::vector<desk_rules::defaults::AppCandidate> apps;
    for (const cat::DefaultAppKind& kind : kinds) {
        for (const cat::AppEntry& candidate : kind.candidates) {
            auto app = std::ranges::find(apps, candidate.id, &desk_rules::defaults::AppCandidate::id);
            if (app == apps.end()) {
                apps.push_back({candidate.id, candidate.name, {}});
                app = std::prev(apps.end());
            }
            app->kinds.push_back(kind.id);
        }
    }
    // Sorted by name, then id, so the result does not depend on the order of the catalogue's
    // kinds.
    std::ranges::stable_sort(
        apps, [](const auto& a, const auto& b) { return a.name != b.name ? a.name < b.name : a.id < b.id; });
    return apps;
}

PersonalAppsPane::PersonalAppsPane(std::shared_ptr<cat::CataloguePlatform> machine, PersonalAppsModel model)
    : PreferencePane({"personal-apps", "Personal app defaults", "Change default apps"}),
      machine_(std::move(machine)),
      model_(std::move(model))
{
    follow_machine();
}

PersonalAppsPane::PersonalAppsPane(std::shared_ptr<cat::CataloguePlatform> machine)
    : PreferencePane({"personal-apps", "Personal app defaults", "Change default apps"}), machine_(std::move(machine))
{
    const auto read_defaults = [] {
        DefaultsRead read;
        read.defaults = desk_rules::defaults::PersonalDefaults::load(&read.read_error);
        return read;
    };
    auto started = page_workers::start_one_shot<DefaultsRead>(page_workers::start_detached_thread, "vorn-default-apps",
                                                              wake_, read_defaults);
    if (started) {
        defaults_read_ = std::move(*started);
    } else {
        VORN_WARN("default_apps_read", "could not start the read of the personal defaults: {}", started.error());
        DefaultsRead read = read_defaults();
        settings_notice_ = prefs::unreadable_settings_notice(read.read_error);
        model_.emplace(std::vector<desk_rules::defaults::AppCandidate>{}, std::move(read.defaults));
        follow_machine();
    }
}

void PersonalAppsPane::follow_machine()
{
    if (!model_) {
        return;
    }
    // Apps are rebuilt and given to set_apps() only when the machine's version of its default-app
    // part changed since the last call, and never before the model exists; sync() calls this again
    // right after building the model.
    const std::uint64_t version = machine_->part_version(cat::MachinePart::DefaultApps);
    if (version == apps_version_) {
        return;
    }
    apps_version_ = version;
    model_->set_apps(apps_of_kinds(machine_->default_app_kinds()));
}

void PersonalAppsPane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    if (!model_) {
        // If the worker ended without a result, the fallback reads the defaults here instead, so
        // the page does not stay on its loading caption.
        auto read = page_workers::try_receive(defaults_read_, [] {
            VORN_WARN("default_apps_read", "the read of the personal defaults ended without a result");
            DefaultsRead again;
            again.defaults = desk_rules::defaults::PersonalDefaults::load(&again.read_error);
            return again;
        });
        if (!read) {
            refresh_view(doc, ctx);
            return;
        }
        defaults_read_.reset();
        settings_notice_ = prefs::unreadable_settings_notice(read->read_error);
        model_.emplace(std::vector<desk_rules::defaults::AppCandidate>{}, std::move(read->defaults));
        ctx.changed = true;
    }
    follow_machine();
    if (model_->sync(doc)) {
        ctx.changed = true;
    }
    if (note_saves(model_->saving(), model_->notice(), ctx.now, model_->waiting())) {
        ctx.changed = true;
    }
    refresh_view(doc, ctx);
}

// The kinds follow the machine's version of them; besides them only the note beside a drop-down (the base adds it) and
// the one below the workspace button come and go.
std::string PersonalAppsPane::structure_key() const
{
    // value_or(0) gives a model with no version yet the same key as one at version 0.
    const std::string note = workspace_note_->value_or("");
    return model_ ? fmt::format("kinds {}\n{}", apps_version_.value_or(0), note) : "reading\n" + note;
}

std::unique_ptr<vorn_ui::Widget> PersonalAppsPane::kind_row(std::size_t index) const
{
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the rows are built only once the defaults are read
    const PersonalAppsModel& model = *model_;
    // index points into the model's kinds; build_view() maps each list row to it through listed_.
    const std::string& kind = model.kinds()[index];
    std::vector<std::string> options;
    for (const auto& app : model.candidates(kind)) {
        options.push_back(candidate_label(app));
    }
    const std::string label = desk_rules::defaults::ResourceKind{kind}.display_label();
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the lazy list builds its rows after build_view() set it
    const cat::SectionBindings& bindings = *bindings_;
    // The drop-down writes the pick at the edit key PersonalAppsModel::sync() reads, its options
    // are the labels sync() matches back to an application, and noted() under control_id() puts
    // the model's notice, keyed the same way, beside this row.
    return noted(control_id(kind), ph::setting_row_described_fixed(
                                       label, kRowDescription,
                                       vorn_ui::Dropdown(control_id(kind), std::move(options))
                                           .with_key(preference_pane::edit_key(default_app_key(kind)))
                                           .with_placeholder(model.in_force(kind))
                                           .with_label(label)
                                           .on_action(bindings.child_choice(kind_resource(kind), "set-handler"))
                                           .boxed()));
}

std::unique_ptr<vorn_ui::Widget> PersonalAppsPane::build_view()
{
    // One section for every control of the view, the kinds' rows too.
    bindings_.emplace(cat::default_apps_bindings());
    // bindings_ is set before any row is built, since kind_row() dereferences it.
    const cat::SectionBindings& bindings = *bindings_;

    std::vector<ph::WidgetBox> personal;
    personal.push_back(ph::value_row("Applies to", "Your identity on every device"));
    personal.push_back(
        ph::caption("A workspace may set a shared choice. In Workspace Settings you can follow it, return "
                    "to this personal choice, or select a different app for that workspace."));
    // The button says below itself why the rules did not open; the press is answered as failed with the same sentence.
    personal.push_back(vorn_ui::Button(std::string(kWorkspaceButtonId), "Open current workspace app rules")
                           .with_size(236.0f, 40.0f)
                           .bind_checked_action([note = workspace_note_, wake = wake_] {
                               // The note is written through the shared object and the page woken,
                               // so the next pass rebuilds with the note below the button;
                               // returning the status lets the press be answered as failed or
                               // completed.
                               auto opened = open_workspace_app_rules();
                               *note = opened ? std::nullopt : std::optional<std::string>(opened.error());
                               wake.wake();  // the next pass shows it
                               return opened;
                           })
                           .boxed());
    // The note takes part in structure_key(), so it appears or goes with a rebuilt view, and a
    // later successful press clears it.
    if (const std::optional<std::string>& note = *workspace_note_) {
        personal.push_back(
            ph::control_notice(*note, kWorkspaceNoteId, ph::NoticeKind::Failure, {std::string(kWorkspaceButtonId)}));
    }

    // A kind the published section does not list (the machine changed since the page opened) gets no row.
    std::unordered_set<std::string_view> published;
    for (const vorn_actions::Resource& child : bindings.section().children) {
        published.insert(child.id);
    }
    // listed_ holds indices into the model's kinds and is rebuilt with each view; the lazy list's
    // callbacks read it through this, so the rows follow the filtered list.
    listed_.clear();
    for (std::size_t i = 0; model_ && i < model_->kinds().size(); ++i) {
        if (published.contains(kind_resource(model_->kinds()[i]))) {
            listed_.push_back(i);
        }
    }
    std::vector<ph::WidgetBox> rows;
    if (listed_.empty()) {
        // The loading caption stays until the defaults are read and the machine has given a
        // nonzero version of its kinds; after that an empty list means no kind has a row.
        rows.push_back(ph::caption(!model_ || apps_version_.value_or(0) == 0 ? kLoadingCaption : kNoKindsCaption));
    } else {
        rows.push_back(
            vorn_ui::LazyList(
                "default-apps.kinds",
                {.count = [this] { return listed_.size(); },
                 .id = [this](std::size_t row) { return model_->kinds()[listed_[row]]; },
                 .make = [this](std::size_t row) { return kind_row(listed_[row]); },
                 .update = {},
                 .text =
                     [this](std::size_t row) {
                         return desk_rules::defaults::ResourceKind{model_->kinds()[listed_[row]]}.display_label();
                     },
                 .index_of = {}})
                .with_label("Open files and links with")
                .with_row_height(64.0f)
                .with_spacing(12.0f)
                .boxed());
    }

    std::vector<ph::WidgetBox> cards;
    cards.push_back(ph::labelled_card("Personal", ph::compact_stack(std::move(personal))));
    cards.push_back(ph::labelled_card("Open files and links with", ph::compact_stack(std::move(rows))));
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

system_ops::Status open_workspace_app_rules()
{
    // A failure is logged here and the status returned unchanged; its error text is what the
    // button puts below itself.
    auto opened = system_ops::tool_intent::open_tool(system_ops::tool_intent::Tool::WorkspaceAppRules);
    if (!opened) {
        VORN_WARN("default_apps_workspace_rules", "could not open the workspace app rules: {}", opened.error());
    }
    return opened;
}

std::unique_ptr<vorn_ui::Widget> boxed_personal_apps_pane(std::shared_ptr<cat::CataloguePlatform> machine)
{
    return std::make_unique<PersonalAppsPane>(std::move(machine));
}

}  // namespace settings::panes::personal_apps
