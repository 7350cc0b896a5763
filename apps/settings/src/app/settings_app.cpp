#include "app/settings_app.hpp"

#include "vorn_log/log.hpp"

#include "actions/catalogue/catalogue.hpp"
#include "actions/catalogue/platform.hpp"
#include "app/platform_snapshot.hpp"
#include "app/search.hpp"
#include "battery_history/battery_history.hpp"
#include "panes/appearance/appearance_model.hpp"
#include "panes/preference_pane/pane_base.hpp"
#include "prefs/window_appearance.hpp"
#include "sidebar/sidebar.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/actions/invocation_route.hpp"
#include "vorn_ui/access.hpp"
#include "vorn_ui/search_provider.hpp"
#include "vorn_ui/widgets/scrollable.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace settings::app {

namespace {

float scale_factor(float ui_scale) { return std::isnan(ui_scale) ? 1.0f : std::max(ui_scale, 1.0f); }

std::optional<std::string> find_depth_first(vorn_ui::Widget& widget)
{
    if (auto answer = widget.find_in_descendants()) {
        return answer;
    }
    for (vorn_ui::Widget* child : widget.children_mut()) {
        if (auto answer = find_depth_first(*child)) {
            return answer;
        }
    }
    return std::nullopt;
}

// The sidebar's scroll view (the navigation is a container holding it), or null.
vorn_ui::Scrollable* sidebar_scroll(vorn_ui::Widget* nav)
{
    if (nav == nullptr) {
        return nullptr;
    }
    for (vorn_ui::Widget* child : nav->children_mut()) {
        if (auto* scroll = dynamic_cast<vorn_ui::Scrollable*>(child)) {
            return scroll;
        }
    }
    return nullptr;
}

// The snapshot of what `platform` answers (none: the current platform; a snapshot: what that one is taken from);
// `held`: its first reading waits for SnapshotPlatform::release().
std::shared_ptr<SnapshotPlatform> snapshot_of(std::shared_ptr<actions::catalogue::CataloguePlatform> platform,
                                              bool held)
{
    if (!platform) {
        platform = actions::catalogue::current_platform();
    }
    if (const auto* snapshot = dynamic_cast<const SnapshotPlatform*>(platform.get())) {
        platform = snapshot->source();
    }
    return std::make_shared<SnapshotPlatform>(std::move(platform), SnapshotPlatform::Options{.held = held});
}

void start_battery_sampler(std::unique_ptr<battery_history::RunningSampler>& sampler)
{
    if (auto options = battery_history::system_sampler()) {
        sampler = battery_history::start_sampler(std::move(*options));
    }
}

void clear_focus(vorn_ui::Widget& widget)
{
    if (widget.is_focused()) {
        widget.set_focus(false);
    }
    for (vorn_ui::Widget* child : widget.children_mut()) {
        clear_focus(*child);
    }
}

bool control_only(const vorn_ui::Modifiers& m) { return m.control && !m.shift && !m.alt && !m.super; }

// A control's change the application holds, counted as not carried out yet: it waits for what runs before it, and the
// log names it by its action should the program's end give up on it.
std::shared_ptr<page_workers::UnsavedChange> held_change(const vorn_ui::ControlInvocation& invocation)
{
    return std::make_shared<page_workers::UnsavedChange>(
        page_workers::UnsavedChange::waiting("the change of " + invocation.address().encode()));
}

// What the page inside a section's content (below its header, width limit and scroll view) has under way of its own;
// none for content without a page of the preference pages' base.
std::shared_ptr<page_workers::PageWork> own_work_of(vorn_ui::Widget* content)
{
    if (content == nullptr) {
        return nullptr;
    }
    if (const auto* page = dynamic_cast<const panes::preference_pane::PreferencePane*>(content)) {
        return page->own_work();
    }
    for (vorn_ui::Widget* child : content->children_mut()) {
        if (auto work = own_work_of(child)) {
            return work;
        }
    }
    return nullptr;
}

// Set on the window's thread while the controls are asked whether their actions are still published.
thread_local bool checking_published_actions = false;

}  // namespace

SettingsApp::SettingsApp(SettingsAppOptions options)
    : platform_snapshot_(snapshot_of(std::move(options.catalogue_platform), options.read_machine_after_first_frame)),
      replaced_platform_(actions::catalogue::replace_current_platform(platform_snapshot_)),
      account_paths_(std::move(options.account_paths)),
      account_store_override_(std::move(options.account_store_override)),
      window_width_(options.window_width),
      section_requests_(std::nullopt),
      search_text_(std::string()),
      search_catalog_(settings_search_catalog()),
      operations_(*this,
                  operations::AppOperationsOptions{.account_paths = account_paths_,
                                                   .probe = std::move(options.account_probe),
                                                   .prepare_vault_at_start = !options.read_machine_after_first_frame}),
      sample_display_(options.sample_display),
      dispatcher_(std::move(options.dispatcher)),
      narrow_screen_(options.narrow_screen),
      account_form_(options.account_form)
{
    operations_.runner().when_free([this] { runner_free(); });
    // The store itself is not kept: the External Accounts page loads its own. An account change that a previous run
    // left unfinished is settled first, on the same worker.
    start_reading_accounts(/*recover=*/true);
    // A save that ends after its page closed still changes the look of the whole window: the loop is woken for it.
    drawn_appearance_ = prefs::window_appearance_version();
    appearance_observation_ = prefs::observe_window_appearance([wake = vorn_ui::WakeHandle::create()] { wake.wake(); });
    prepare_vault_after_first_frame_ = options.read_machine_after_first_frame;
    if (options.sample_battery && options.read_machine_after_first_frame) {
        sample_battery_after_first_frame_ = true;
    } else if (options.sample_battery) {
        start_battery_sampler(battery_sampler_);
    }
}

void SettingsApp::first_frame_shown()
{
    platform_snapshot_->release();
    if (std::exchange(prepare_vault_after_first_frame_, false)) {
        account_paths_.prepare_vault();
    }
    if (std::exchange(sample_battery_after_first_frame_, false)) {
        start_battery_sampler(battery_sampler_);
    }
}

SettingsApp::~SettingsApp()
{
    prefs::stop_observing_window_appearance(appearance_observation_);
    // Nothing asks the snapshot once it is out of place; its worker ends before the pages and cells go.
    (void)actions::catalogue::replace_current_platform_if(platform_snapshot_.get(), std::move(replaced_platform_));
    platform_snapshot_->stop();
}

std::unique_ptr<SettingsApp> SettingsApp::create(SettingsAppOptions options)
{
    return std::make_unique<SettingsApp>(std::move(options));
}

std::unique_ptr<vorn_ui::Widget> SettingsApp::build_nav() const
{
    return sidebar::build_nav(selected_, search_query_, section_requests_);
}

void SettingsApp::select_section(Section section)
{
    if (section == selected_ || keep_section_) {
        return;
    }
    const Section left = std::exchange(selected_, section);
    structure_dirty_ = true;
    // A change the page still holds back from the loop goes with the changes held for it, and keeps the page.
    if (shell_ && shell_->content() != nullptr) {
        const page_workers::PageWorkScope scope(shown_work_);
        while (std::optional<vorn_ui::ControlInvocation> change = shell_->content()->take_control_invocation()) {
            left_behind_.push_back(std::move(*change));
        }
    }
    std::shared_ptr<page_workers::PageWork> left_work = shown_work_;
    std::unique_ptr<vorn_ui::Widget> old = set_nav_and_content();
    const bool keep = old != nullptr && page_has_work(left, left_work.get());
    if (keep) {
        // Off screen, nothing of it has the focus; it is synced and takes its requests until its work has ended. What
        // failed before the user left was said on screen: only a failure from now on keeps it until the user is back.
        clear_focus(*old);
        if (left_work) {
            (void)left_work->take_failure();
        }
        VORN_INFO("page_kept", "the page the user left is kept until its changes have ended section={}", left.id());
        kept_.push_back({.section = left, .content = std::move(old), .work = std::move(left_work)});
    }
    operations_.page_replaced(left, keep);
    old.reset();
    if (shell_) {
        shell_->notify_selection();
    }
}

void SettingsApp::refresh_page()
{
    structure_dirty_ = true;
    (void)set_nav_and_content();
    operations_.page_replaced(selected_, false);
}

std::unique_ptr<vorn_ui::Widget> SettingsApp::set_nav_and_content()
{
    if (!shell_) {
        return nullptr;  // the first layout builds the shell with the selected section's page
    }
    auto nav = build_nav();
    // A page kept off screen comes back as it is, instead of a second copy.
    auto content = take_kept_page(selected_);
    if (!content) {
        content = build_pane();
    }
    // The new sidebar lists the same rows: it keeps the place the user scrolled to (applied once it is laid out,
    // since a scroll view clamps its offset to its content).
    if (const vorn_ui::Scrollable* old_scroll = sidebar_scroll(shell_->nav())) {
        nav_offset_ = old_scroll->scroll_offset();
    }
    shell_->set_nav(std::move(nav));
    shown_work_ = own_work_of(content.get());
    return shell_->replace_content(std::move(content));
}

void SettingsApp::program_ends()
{
    operations_.runner().program_ends();
    wake_.wake();  // a change held for the runner goes in the next pass
}

bool SettingsApp::keeps_page(Section section) const
{
    return std::ranges::any_of(kept_, [&](const KeptPage& kept) { return kept.section == section; });
}

std::unique_ptr<vorn_ui::Widget> SettingsApp::take_kept_page(Section section)
{
    const auto found = std::ranges::find(kept_, section, &KeptPage::section);
    if (found == kept_.end()) {
        return nullptr;
    }
    std::unique_ptr<vorn_ui::Widget> content = std::move(found->content);
    kept_.erase(found);
    return content;
}

void SettingsApp::keep_until_return(std::optional<Section> section)
{
    if (!section) {
        return;
    }
    if (const auto found = std::ranges::find(kept_, *section, &KeptPage::section); found != kept_.end()) {
        found->until_return = true;
    }
}

std::optional<Section> SettingsApp::section_of_change(const vorn_ui::ControlInvocation& invocation) const
{
    if (std::optional<Section> section = actions::catalogue::section_of_address(invocation.resource_id)) {
        return section;
    }
    // An object the catalogue does not place (an audio device): by the operation its action starts.
    if (const std::optional<std::string> kind = device_local_kind(invocation)) {
        return operations::DeviceLocalRunner::section_of_kind(*kind);
    }
    return std::nullopt;
}

bool SettingsApp::page_has_work(Section section, const page_workers::PageWork* work) const
{
    if (work != nullptr && work->busy()) {
        return true;
    }
    if (operations_.runner().running_section() == section) {
        return true;
    }
    if (control_in_check_ && section_of_change(control_in_check_->control) == section) {
        return true;
    }
    const auto of_section = [&](const vorn_ui::ControlInvocation& change) {
        return section_of_change(change) == section;
    };
    return std::ranges::any_of(held_, [&](const HeldInvocation& held) { return of_section(held.invocation); }) ||
           std::ranges::any_of(left_behind_, of_section);
}

void SettingsApp::sync_kept_pages(page_doc::Document& doc, const vorn_ui::SyncContext& ctx)
{
    for (KeptPage& kept : kept_) {
        // What a page off screen shows asks for no frame; its own scroll view is not the window's.
        vorn_ui::SyncContext own{.now = ctx.now};
        const page_workers::PageWorkScope scope(kept.work);
        kept.content->sync(doc, own);
        // A change of its own that failed meanwhile is said on the page when the user is back.
        if (kept.work && kept.work->take_failure()) {
            kept.until_return = true;
        }
    }
    std::erase_if(kept_, [&](const KeptPage& kept) {
        if (kept.until_return || page_has_work(kept.section, kept.work.get())) {
            return false;
        }
        VORN_INFO("page_kept", "the kept page's changes have ended; it goes section={}", kept.section.id());
        return true;
    });
}

void SettingsApp::reload_accounts() { start_reading_accounts(/*recover=*/false); }

void SettingsApp::start_reading_accounts(bool recover)
{
    if (accounts_reading_) {
        accounts_read_again_ = true;  // this reading may have begun before the change
        return;
    }
    // The window's loop is woken when the reading is in (the application is made once the loop's wake hub is in
    // place).
    auto started = page_workers::start_one_shot<std::vector<accounts::Account>>(
        page_workers::start_detached_thread, "vorn-app-accts", vorn_ui::WakeHandle::create(),
        [paths = account_paths_, recover] {
            if (recover) {
                paths.recover_interrupted_mutation();
            }
            return paths.load_store().accounts;
        });
    if (!started) {
        VORN_WARN("account_store_load", "the account list could not be read: {}", started.error());
        return;
    }
    accounts_reading_ = std::move(*started);
}

void SettingsApp::take_accounts()
{
    bool ended = false;
    auto read = page_workers::try_receive(accounts_reading_, [&] {
        ended = true;  // the list stays as it was read last
        return std::vector<accounts::Account>();
    });
    if (!read) {
        return;
    }
    accounts_reading_.reset();
    if (!ended && *read != accounts_) {
        accounts_ = std::move(*read);
        structure_dirty_ = true;  // the resource tree and the checked controls follow the accounts
    }
    if (std::exchange(accounts_read_again_, false)) {
        start_reading_accounts(/*recover=*/false);
    }
}

bool SettingsApp::is_narrow() const
{
    if (shell_) {
        return shell_->is_narrow();
    }
    if (window_width_) {
        return scale_factor(ui_scale_) * kNarrowBreakpoint > *window_width_;
    }
    return false;
}

std::optional<float> SettingsApp::region_width() const
{
    float width = 0.0f;
    if (shell_ && shell_->content_rect().width() > 0.0) {
        width = static_cast<float>(shell_->content_rect().width());
    } else if (window_width_) {
        width = is_narrow() ? *window_width_ : std::max(*window_width_ - kSidebarWidth * scale_factor(ui_scale_), 0.0f);
    } else {
        return std::nullopt;
    }
    return std::max(width - 72.0f, 0.0f);
}

std::unique_ptr<vorn_ui::Widget> SettingsApp::build_pane() const
{
    const PaneContext context{
        .machine = platform_snapshot_,
        .operation_requests = operation_requests(),
        .operation_status = operation_status(),
        .mesh_state = mesh_state(),
        .control_refusals = control_refusals(),
        .held_changes = held_changes(),
        .account_state = account_state(),
        .account_probe = account_probe(),
        .account_paths = account_paths_,
        .account_store_override = account_store_override_,
        .account_form = account_form_,
        .sample_display = sample_display_,
        .dispatcher = dispatcher_,
        .region_width = selected_ == Section::RegionFormats ? region_width() : std::nullopt,
    };
    return build_content(selected_, context);
}

// ---- Widget ------------------------------------------------------------------------------------------------------

std::optional<vorn_ui::Theme> SettingsApp::theme_override() const
{
    // The default appearance leaves the window's own theme in force.
    const prefs::AppearancePrefs appearance = prefs::window_appearance();
    if (appearance == prefs::AppearancePrefs{}) {
        return std::nullopt;
    }
    vorn_ui::Theme theme = panes::appearance::window_theme(appearance);
    if (theme.high_contrast) {
        // The high-contrast palette of the chosen theme's lightness: every text at 7:1 or more, not only brighter
        // outlines on the ordinary palette.
        theme = std::move(theme).with_high_contrast();
    }
    return theme;
}

void SettingsApp::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    // A device-local operation whose check or change has ended on its worker goes on here (it may rebuild the page).
    const bool was_dirty = structure_dirty_;
    if (const std::uint64_t changes = account_state().accounts_changes(); changes != account_changes_read_) {
        account_changes_read_ = changes;
        reload_accounts();
    }
    take_accounts();
    operations_.sync();
    tell_check_refusal();
    if (structure_dirty_ && !was_dirty) {
        ctx.changed = true;
    }
    if (const std::optional<Section> request = section_requests_.get()) {
        (void)section_requests_.publish(std::nullopt);
        if (*request != selected_) {
            ctx.changed = true;
        }
        // Opened from the sidebar by key or pointer (a row has the focus) or from the search field: the focus
        // stays with the opened section's row in the sidebar built for it.
        const bool keep_focus = std::exchange(focus_opened_row_, false) ||
                                (shell_ && shell_->nav() != nullptr && sidebar::focused_row(*shell_->nav()) != nullptr);
        select_section(*request);
        // (The narrow form hides the sidebar once a section is chosen: there the page is what comes next.)
        if (keep_focus && shell_ && shell_->nav() != nullptr && !shell_->is_narrow()) {
            if (sidebar::SidebarRow* row = sidebar::row_of(*shell_->nav(), *request)) {
                clear_focus(*shell_);
                sidebar::focus_row(*shell_->nav(), *row, /*reveal=*/false);
                ctx.changed = true;
            }
        }
    }
    std::string text = search_text_.get();
    if (text != search_query_) {
        search_query_ = std::move(text);
        structure_dirty_ = true;
        ctx.changed = true;
        if (shell_) {
            shell_->set_nav(build_nav());
        }
    }
    if (const std::uint64_t appearance = prefs::window_appearance_version(); appearance != drawn_appearance_) {
        drawn_appearance_ = appearance;
        ctx.changed = true;
    }
    if (shell_) {
        const page_workers::PageWorkScope scope(shown_work_);
        shell_->sync(doc, ctx);
    }
    sync_kept_pages(doc, ctx);
}

vorn_ui::NodeId SettingsApp::build_layout(flex_layout::Tree& tree, const vorn_ui::StyleContext& style,
                                          vorn_ui::NodeWidgetMap& widgets)
{
    const float scale = style.ui_scale();
    if (!shell_ || std::bit_cast<std::uint32_t>(scale) != std::bit_cast<std::uint32_t>(ui_scale_)) {
        // A page with work under way (its change waits or runs, an operation of it runs) is carried over into the
        // new shell: building it anew would drop that work. Any other page is built anew at the new scale.
        std::unique_ptr<vorn_ui::Widget> page;
        if (shell_ && shell_->content() != nullptr) {
            const page_workers::PageWorkScope scope(shown_work_);
            while (std::optional<vorn_ui::ControlInvocation> change = shell_->content()->take_control_invocation()) {
                left_behind_.push_back(std::move(*change));
            }
        }
        if (shell_ && page_has_work(selected_, shown_work_.get())) {
            page = shell_->replace_content(nullptr);
        }
        const bool replaces_page = shell_ != nullptr && !page;
        ui_scale_ = scale;
        if (!page) {
            page = build_pane();
            shown_work_ = own_work_of(page.get());
        }
        auto shell = vorn_ui::AppShell(build_nav(), std::move(page));
        if (auto field = make_search_field(search_text_)) {
            shell = std::move(shell).with_search(std::move(field));
        }
        shell = std::move(shell)
                    .with_sidebar_width(kSidebarWidth)
                    .with_breakpoint(kNarrowBreakpoint)
                    .with_narrow_screen(narrow_screen_.value_or(true));
        if (window_width_) {
            shell = std::move(shell).with_window_width(*window_width_);
        }
        shell_ = std::make_unique<vorn_ui::AppShell>(std::move(shell));
        structure_dirty_ = true;
        if (replaces_page) {
            operations_.page_replaced(selected_, false);
        }
    }
    const vorn_ui::NodeId shell_node = shell_->build_layout(tree, style, widgets);
    flex_layout::Style own;
    own.width = flex_layout::Dimension::percent(1.0f);
    own.height = flex_layout::Dimension::percent(1.0f);
    own.direction = flex_layout::FlexDirection::Column;
    const std::array<vorn_ui::NodeId, 1> kids{shell_node};
    node_ = tree.new_with_children(own, kids);
    widgets.insert(node_, *this);
    return node_;
}

void SettingsApp::apply_layout(const flex_layout::Tree& tree, vorn_ui::NodeId node, double parent_x, double parent_y)
{
    rect_ = vorn_ui::rect_from_layout(tree, node, parent_x, parent_y);
    if (shell_) {
        const auto kids = tree.children(node);
        if (!kids.empty()) {
            shell_->apply_layout(tree, kids.front(), rect_.x0, rect_.y0);
            if (const auto offset = std::exchange(nav_offset_, std::nullopt)) {
                vorn_ui::Scrollable* scroll = sidebar_scroll(shell_->nav());
                if (scroll != nullptr && scroll->scroll_to(*offset)) {
                    shell_->apply_layout(tree, kids.front(), rect_.x0, rect_.y0);
                }
            }
        }
    }
}

void SettingsApp::draw(vorn_ui::DrawContext& ctx) const
{
    if (shell_) {
        shell_->draw(ctx);
    }
}

void SettingsApp::handle_event(const vorn_ui::Event& event, vorn_ui::DispatchContext& ctx)
{
    if (!shell_ || ctx.tree == nullptr) {
        return;
    }
    const auto kids = ctx.tree->children(ctx.node);
    if (kids.empty()) {
        return;
    }
    if (const auto* key = event.get<vorn_ui::KeyDown>(); key != nullptr && !ctx.handled && handle_window_key(*key)) {
        ctx.handled = true;
        ctx.changed = true;
        return;
    }
    const vorn_ui::NodeId own = ctx.node;
    ctx.node = kids.front();
    const page_workers::PageWorkScope scope(shown_work_);
    shell_->handle_event(event, ctx);
    ctx.node = own;
}

void SettingsApp::move_focus(vorn_ui::Widget& target)
{
    clear_focus(*this);
    target.set_focus(true);
    (void)reveal_descendant(&target);
}

bool SettingsApp::handle_window_key(const vorn_ui::KeyDown& key)
{
    vorn_ui::Widget* search = shell_->search();
    vorn_ui::Widget* nav = shell_->nav();
    if (search == nullptr || nav == nullptr) {
        return false;
    }
    if (key.key == vorn_ui::Key::Character && (key.character == U'f' || key.character == U'F') &&
        control_only(key.modifiers)) {
        if (shell_->is_narrow() && !shell_->nav_open()) {
            shell_->set_nav_open(true);
            structure_dirty_ = true;
        }
        move_focus(*search);
        return true;
    }
    if (!search->is_focused() || key.modifiers.any()) {
        return false;
    }
    const std::string query = search_text_.get();
    const std::string_view trimmed = trim_query(query);
    switch (key.key) {
    case vorn_ui::Key::Enter: {
        // The result whose title matches the query best ("time" opens Time & Date, not the section listed first
        // for a keyword).
        const std::optional<Section> best = section_for_return(trimmed);
        if (!best) {
            return false;  // no query, or nothing matches: the sidebar already says so
        }
        (void)section_requests_.publish(best);
        focus_opened_row_ = true;
        return true;
    }
    case vorn_ui::Key::Down: {
        const std::vector<sidebar::SidebarRow*> rows = sidebar::rows_of(*nav);
        if (rows.empty()) {
            return false;
        }
        // Into the results: the first of them; without a query, the row the sidebar's Tab stop is on.
        sidebar::SidebarRow* target = rows.front();
        if (trimmed.empty()) {
            for (sidebar::SidebarRow* row : rows) {
                if (row->tab_stop()) {
                    target = row;
                }
            }
        }
        clear_focus(*this);
        sidebar::focus_row(*nav, *target);
        return true;
    }
    case vorn_ui::Key::Escape:
        if (query.empty()) {
            return false;  // the narrow shell closes its navigation
        }
        (void)search_text_.publish(std::string());
        return true;
    default: return false;
    }
}

std::vector<const vorn_ui::Widget*> SettingsApp::children() const
{
    if (shell_) {
        return {shell_.get()};
    }
    return {};
}

std::vector<vorn_ui::Widget*> SettingsApp::children_mut()
{
    if (shell_) {
        return {shell_.get()};
    }
    return {};
}

bool SettingsApp::object_unpublished(const vorn_ui::ControlInvocation& invocation) const
{
    // Only an object of a section (a printer, an output, an application, ...) comes from the machine's snapshot.
    const std::optional<Section> section = actions::catalogue::section_of_address(invocation.resource_id);
    if (!section || invocation.resource_id == actions::catalogue::section_resource_id(*section)) {
        return false;
    }
    static const page_doc::Document no_values;  // objects do not depend on the window's values
    const std::optional<vorn_actions::Resource> resource = resolve_resource(no_values, invocation.resource_id);
    if (!resource) {
        return true;
    }
    // The object as the snapshot knows it may still lack what the page offers (a mode its own reading found).
    const vorn_actions::ActionSpec* action = resource->find_action(invocation.action_id);
    return action == nullptr || !action->build_json(invocation.arguments.json()).has_value();
}

std::optional<std::string> SettingsApp::device_local_kind(const vorn_ui::ControlInvocation& invocation) const
{
    static const page_doc::Document no_values;  // an action's kind does not depend on the window's values
    const std::optional<vorn_actions::Resource> resource = resolve_resource(no_values, invocation.resource_id);
    if (!resource) {
        return std::nullopt;
    }
    const vorn_actions::ActionSpec* action = resource->find_action(invocation.action_id);
    if (action == nullptr || !action->operation_kind ||
        !operations::DeviceLocalRunner::handles_kind(*action->operation_kind)) {
        return std::nullopt;
    }
    return action->operation_kind;
}

std::optional<vorn_ui::ControlInvocation> SettingsApp::take_control_invocation()
{
    control_keeps_section_ = false;
    std::optional<vorn_ui::ControlInvocation> taken = take_ready_invocation();
    control_resource_ = taken ? std::optional<std::string>(taken->resource_id) : std::nullopt;
    control_taken_ = taken;
    publish_held_changes();
    return taken;
}

bool SettingsApp::holds_for_runner() const
{
    return std::ranges::any_of(held_, [](const HeldInvocation& held) { return held.runner_kind.has_value(); });
}

std::optional<vorn_ui::ControlInvocation> SettingsApp::take_ready_invocation()
{
    const operations::DeviceLocalRunner& runner = operations_.runner();
    // A held invocation goes once its object is published, or once a reading that began after it has ended; one of
    // an object an earlier held invocation waits for stays behind that one. A change held for the runner goes once
    // the runner is free, the oldest first.
    bool runner_waited_for = false;
    for (auto held = held_.begin(); held != held_.end(); ++held) {
        if (held->runner_kind) {
            if (std::exchange(runner_waited_for, true) || runner.busy()) {
                continue;
            }
            const std::optional<Section> section = section_of_change(held->invocation);
            control_keeps_section_ = section && *section != selected_;
            vorn_ui::ControlInvocation ready = std::move(held->invocation);
            held_.erase(held);
            return ready;
        }
        const bool behind = std::any_of(held_.begin(), held, [&](const HeldInvocation& earlier) {
            return !earlier.runner_kind && earlier.invocation.resource_id == held->invocation.resource_id;
        });
        if (behind) {
            continue;
        }
        const bool published = !object_unpublished(held->invocation);
        if (!published && !platform_snapshot_->has_read(held->reading)) {
            continue;
        }
        if (published) {
            // Its object is there; the runner may still be busy with another change.
            if (std::optional<std::string> kind = device_local_kind(held->invocation);
                kind && (runner_waited_for || runner.busy())) {
                held->runner_kind = std::move(kind);
                runner_waited_for = true;
                continue;
            }
        }
        vorn_ui::ControlInvocation ready = std::move(held->invocation);
        held_.erase(held);
        if (published) {
            const std::optional<Section> section = section_of_change(ready);
            control_keeps_section_ = section && *section != selected_;
            return ready;
        }
        VORN_WARN("control_invocation",
                  "control invocation dropped: read again after the control was used, the machine has no {} that "
                  "takes it address={}",
                  ready.resource_id, ready.address().encode());
        return take_ready_invocation();
    }
    // The changes of the shown page, then those a page left behind when the user left it and those of the pages kept
    // off screen (a change they make of their own once another has ended).
    bool off_screen = false;  // the change comes from a page the user has left
    const auto next_change = [&]() -> std::optional<vorn_ui::ControlInvocation> {
        off_screen = true;
        if (!left_behind_.empty()) {
            vorn_ui::ControlInvocation change = std::move(left_behind_.front());
            left_behind_.pop_front();
            return change;
        }
        for (KeptPage& kept : kept_) {
            const page_workers::PageWorkScope scope(kept.work);
            if (std::optional<vorn_ui::ControlInvocation> change = kept.content->take_control_invocation()) {
                return change;
            }
        }
        off_screen = false;
        const page_workers::PageWorkScope scope(shown_work_);
        return Widget::take_control_invocation();
    };
    while (std::optional<vorn_ui::ControlInvocation> invocation = next_change()) {
        const bool waits = std::ranges::any_of(held_, [&](const HeldInvocation& held) {
            return !held.runner_kind && held.invocation.resource_id == invocation->resource_id;
        });
        if (waits || object_unpublished(*invocation)) {
            VORN_INFO("control_invocation", "control invocation waits for {} to be published", invocation->resource_id);
            std::shared_ptr<page_workers::UnsavedChange> unsaved = held_change(*invocation);
            held_.push_back(
                {std::move(*invocation), platform_snapshot_->request_reading(), std::nullopt, std::move(unsaved)});
            continue;
        }
        if (runner.busy() || holds_for_runner()) {
            if (std::optional<std::string> kind = device_local_kind(*invocation)) {
                hold_for_runner(std::move(*invocation), std::move(*kind));
                continue;
            }
        }
        control_keeps_section_ = off_screen;
        return invocation;
    }
    return std::nullopt;
}

namespace {

// Whether two invocations are changes of one control: the same action with the same arguments but for the value.
bool changes_of_one_control(const vorn_ui::ControlInvocation& a, const vorn_ui::ControlInvocation& b)
{
    if (a.address() != b.address()) {
        return false;
    }
    nlohmann::ordered_json left = a.arguments.json();
    nlohmann::ordered_json right = b.arguments.json();
    if (!left.is_object() || !right.is_object()) {
        return left == right;
    }
    left.erase("value");
    right.erase("value");
    return left == right;
}

}  // namespace

void SettingsApp::hold_for_runner(vorn_ui::ControlInvocation invocation, std::string kind)
{
    const auto same = std::ranges::find_if(held_, [&](const HeldInvocation& held) {
        return held.runner_kind && changes_of_one_control(held.invocation, invocation);
    });
    if (same != held_.end()) {
        same->invocation = std::move(invocation);  // the newer value replaces the one waiting
        return;
    }
    VORN_INFO("control_invocation", "control change waits for the running operation address={}",
              invocation.address().encode());
    std::shared_ptr<page_workers::UnsavedChange> unsaved = held_change(invocation);
    held_.push_back(
        {.invocation = std::move(invocation), .runner_kind = std::move(kind), .unsaved = std::move(unsaved)});
}

void SettingsApp::runner_free()
{
    // The first change held for the runner is next once the operation before it has its outcome: from then on it
    // ends within its own kind's limit (the program's end waits that long for it, not longer).
    const auto next =
        std::ranges::find_if(held_, [](const HeldInvocation& held) { return held.runner_kind.has_value(); });
    if (next != held_.end() && !std::exchange(next->turn_came, true)) {
        const std::string kind = next->runner_kind.value_or(std::string{});
        next->unsaved->started(operations_.runner().deadline_for(kind) + runner_report_margin);
    }
}

void SettingsApp::publish_held_changes()
{
    operations::HeldChanges held;
    if (control_in_check_) {
        held.running = control_in_check_->control;
    }
    for (const HeldInvocation& waiting : held_) {
        if (waiting.runner_kind) {
            held.waiting.push_back(waiting.invocation);
        }
    }
    if (held != held_changes_.get()) {
        (void)held_changes_.publish(std::move(held));
    }
}

std::vector<std::string_view> SettingsApp::handled_action_ids() const
{
    const auto kinds = operations::ApplicationOperations::handled_action_ids();
    return {kinds.begin(), kinds.end()};
}

vorn_ui::ResourceOperationAnswer SettingsApp::handle_resource_operation(vorn_ui::OperationClass op_class,
                                                                        std::string_view kind, std::string_view payload,
                                                                        page_doc::Document& doc)
{
    vorn_ui::ResourceOperationAnswer answer = operations_.handle(op_class, kind, payload);
    if (!answer.is_not_handled()) {
        platform_snapshot_->refresh_soon();
        return answer;
    }
    return Widget::handle_resource_operation(op_class, kind, payload, doc);
}

vorn_ui::ResourceOperationStart SettingsApp::start_resource_operation_with_document(vorn_ui::OperationId id,
                                                                                    vorn_ui::OperationClass op_class,
                                                                                    std::string_view kind,
                                                                                    std::string_view payload,
                                                                                    page_doc::Document& doc)
{
    const std::optional<vorn_ui::ControlInvocation> control = std::exchange(control_taken_, std::nullopt);
    if (!control && op_class == vorn_ui::OperationClass::Effect && operations::DeviceLocalRunner::handles_kind(kind) &&
        holds_for_runner()) {
        // Automation's operation is not held, and it does not go ahead of a change the user made that waits for the
        // runner: it is refused as the runner refuses it while an operation runs.
        return vorn_ui::ResourceOperationStart::failed(std::string(operations::DeviceLocalRunner::busy_message));
    }
    // A held change of a page the user has left is made where the user is now.
    keep_section_ = control && std::exchange(control_keeps_section_, false);
    auto started = operations_.start(id, op_class, kind, payload);
    keep_section_ = false;
    if (started) {
        if (started->kind != vorn_ui::ResourceOperationStart::Kind::Pending) {
            platform_snapshot_->refresh_soon();
        }
        if (started->kind == vorn_ui::ResourceOperationStart::Kind::Pending &&
            operations::DeviceLocalRunner::handles_kind(kind)) {
            // The runner ends the operation by its own limits (its tool's time limit, its kind's deadline): a change
            // waiting for a password prompt or an update check is not cut off by the loop's general limit.
            started->deadline = operations_.runner().deadline_for(kind) + runner_report_margin;
        }
        if (started->kind == vorn_ui::ResourceOperationStart::Kind::Failed && control) {
            // The page whose control made the change puts it back and says why beside it.
            (void)control_refusals_.publish(operations::ControlRefusal{
                .resource_id = control->resource_id, .action_id = control->action_id, .reason = started->message});
            keep_until_return(section_of_change(*control));
        }
        if (started->kind == vorn_ui::ResourceOperationStart::Kind::Pending && control) {
            control_in_check_ = ControlInCheck{.id = id, .control = *control};
            publish_held_changes();
        }
        return std::move(*started);
    }
    return Widget::start_resource_operation_with_document(id, op_class, kind, payload, doc);
}

std::optional<vorn_ui::OperationCompletion> SettingsApp::poll_resource_operation(vorn_ui::OperationId id, bool cancel,
                                                                                 vorn_ui::WordPair extra)
{
    if (operations_.owns(id)) {
        const std::optional<Section> section = operations_.runner().running_section(id);
        auto completion = operations_.poll(id, cancel);
        tell_check_refusal();  // the poll may have taken the check's answer
        if (completion) {
            platform_snapshot_->refresh_soon();  // the operation may have changed the machine
            const bool made = completion->kind == vorn_ui::OperationCompletion::Kind::Completed;
            if (!made) {
                keep_until_return(section);  // a page kept off screen says what became of it when the user is back
            }
            if (control_in_check_ && control_in_check_->id == id) {
                const vorn_ui::ControlInvocation control = std::move(control_in_check_->control);
                control_in_check_.reset();
                publish_held_changes();
                if (!made) {
                    tell_change_not_made(control, *completion);
                }
            }
            if (holds_for_runner()) {
                wake_.wake();  // the change held for the runner goes in the next pass
            }
        }
        return completion;
    }
    return Widget::poll_resource_operation(id, cancel, extra);
}

void SettingsApp::tell_change_not_made(const vorn_ui::ControlInvocation& control,
                                       const vorn_ui::OperationCompletion& completion)
{
    // A page that makes its change itself says its own failure sentence in its own place; a change cut off before
    // its page could answer, and one the runner made itself, reach the page here.
    using Runner = operations::DeviceLocalRunner;
    const bool cut = completion.kind == vorn_ui::OperationCompletion::Kind::Cancelled ||
                     completion.message == Runner::timed_out_message ||
                     completion.message == Runner::page_closed_message;
    const std::optional<std::string> kind = device_local_kind(control);
    if (!cut && !(kind && Runner::applies_itself(*kind))) {
        return;
    }
    (void)control_refusals_.publish(operations::ControlRefusal{
        .resource_id = control.resource_id, .action_id = control.action_id, .reason = completion.message, .cut = cut});
}

void SettingsApp::tell_check_refusal()
{
    auto refused = operations_.runner().take_check_refusal();
    if (!refused || !control_in_check_ || control_in_check_->id != refused->id) {
        return;
    }
    const vorn_ui::ControlInvocation control = std::move(control_in_check_->control);
    control_in_check_.reset();
    keep_until_return(section_of_change(control));
    publish_held_changes();  // refused, its change is no longer being made: the page puts the control back
    // The page whose control made the change puts it back and says the check's sentence beside it.
    (void)control_refusals_.publish(operations::ControlRefusal{.resource_id = control.resource_id,
                                                               .action_id = control.action_id,
                                                               .reason = std::move(refused->sentence),
                                                               .by_check = true});
}

std::optional<vorn_ui::AccessNode> SettingsApp::accessibility() const
{
    return vorn_ui::AccessNode(vorn_ui::access_role::application).with_label("Settings").with_detail("settings.app");
}

bool SettingsApp::needs_idle_sync() const
{
    return (shell_ && shell_->needs_idle_sync()) ||
           std::ranges::any_of(kept_, [](const KeptPage& kept) { return kept.content->needs_idle_sync(); });
}

std::optional<vorn_ui::Instant> SettingsApp::next_wake_deadline() const
{
    // A kept page's timers (a note due, a minute to show) still run: its changes go on while it is off screen.
    std::optional<vorn_ui::Instant> deadline = vorn_ui::Widget::next_wake_deadline();
    for (const KeptPage& kept : kept_) {
        if (const std::optional<vorn_ui::Instant> own = kept.content->next_wake_deadline()) {
            deadline = deadline ? std::min(*deadline, *own) : *own;
        }
    }
    return deadline;
}

std::vector<vorn_actions::Resource> SettingsApp::resources(const page_doc::Document& doc) const
{
    return actions::catalogue::root_resource(doc, accounts_);
}

void SettingsApp::refresh_control_action_availability(const vorn_ui::ActionAvailability& availability)
{
    const actions::catalogue::SectionBuildScope scope;
    struct Checking {
        bool outermost = !std::exchange(checking_published_actions, true);
        Checking() = default;
        Checking(const Checking&) = delete;
        Checking& operator=(const Checking&) = delete;
        ~Checking()
        {
            if (outermost) {
                checking_published_actions = false;
            }
        }
    } const checking;
    vorn_ui::Widget::refresh_control_action_availability(availability);
}

std::optional<vorn_actions::Resource> SettingsApp::resolve_resource(const page_doc::Document& doc,
                                                                    std::string_view address) const
{
    const bool taken_invocation = control_resource_ && *control_resource_ == address;
    if (taken_invocation) {
        control_resource_.reset();
    }
    if (!address.starts_with("settings.")) {
        // Not of the settings tree: only a widget of the window publishes it (a button's own resource), so the whole
        // tree is not built to look for it.
        return vorn_ui::find_published_below(*this, doc, address);
    }
    // The invocation just taken is carried out with the action its control was bound to, from the section its view
    // was built with: a change does not build the section again.
    if (taken_invocation) {
        return actions::catalogue::resolve_control_address(doc, accounts_, address);
    }
    auto resolved = actions::catalogue::resolve_resource_address(doc, accounts_, address);
    if (!resolved && checking_published_actions && actions::catalogue::section_of_address(address)) {
        // The section that would hold this object was built for the check and does not hold it, and no other part of
        // the tree holds objects of that section: its actions are not published. Answered here, as a resource
        // without actions, instead of by building the whole tree to look for it.
        return vorn_actions::Resource(std::string(address), "settings.unpublished", std::string());
    }
    return resolved;
}

std::vector<std::unique_ptr<vorn_ui::SearchProvider>> SettingsApp::search_providers() const
{
    std::vector<std::unique_ptr<vorn_ui::SearchProvider>> providers;
    providers.push_back(std::make_unique<SettingsSearchProvider>(search_catalog_));
    return providers;
}

std::optional<std::string> SettingsApp::find_in_descendants()
{
    for (vorn_ui::Widget* child : children_mut()) {
        if (auto answer = find_depth_first(*child)) {
            return answer;
        }
    }
    return std::nullopt;
}

bool SettingsApp::needs_animation_frame() const { return shell_ && shell_->needs_animation_frame(); }

bool SettingsApp::take_structure_dirty()
{
    // A newer snapshot than one the page's controls were checked against: the toolkit checks them again.
    const bool newer = platform_snapshot_->take_newer_snapshot();
    const bool own = std::exchange(structure_dirty_, false) || newer;
    if (shell_ && shell_->take_structure_dirty()) {
        return true;
    }
    return own;
}

bool SettingsApp::layout_needs_measure() const { return shell_ && shell_->layout_needs_measure(); }

void SettingsApp::draw_with_presence(vorn_ui::DrawContext& ctx) const
{
    if (shell_) {
        shell_->draw_with_presence(ctx);
    }
}

}  // namespace settings::app
