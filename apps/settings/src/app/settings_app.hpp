#pragma once
// SettingsApp: the application object and the root widget of the window. It owns the shell (sidebar, search field,
// content), the selected section, the cells shared with rows, the search field and the pages, the account list and
// paths, the one account probe and the settings search catalogue.
//
// The shell is built on the first layout and rebuilt (fresh sidebar, search field and page) only when the theme's
// ui scale changes; a page with work under way is carried over into the new shell instead of being built anew. Each
// sync takes a pending section request from a sidebar row, applies a changed search text to the sidebar (the page
// stays), and syncs the shell. Selecting a section rebuilds the sidebar and builds the page
// anew through the pane factory.
//
// Keys of the window (handled before the shell sees them): Ctrl+F puts the focus into the search field (opening
// the navigation in the narrow form); in the search field Enter opens the section whose title matches the query
// best (section_for_return in app/search.hpp), Down moves into the sidebar's rows and Escape clears the query. A
// section opened from the sidebar or the search field leaves the focus on its row in the new sidebar, so that Tab
// goes on into the page.
//
// The application's resource operations (opening a page, the device-local operations, account checks, ...) go to
// its ApplicationOperations, which owns the operation cells the pages share; every page replacement is reported to
// it, so that an operation the old page was running fails instead of hanging.
//
// The resource tree (the whole-tree and address requests, the toolkit's check of the bound controls, the page
// bindings) is built on the UI thread from a snapshot of the machine that a worker thread takes (SnapshotPlatform,
// app/platform_snapshot.hpp): the application puts it in place of the catalogue's current platform for its
// lifetime, asks for a new one when an operation has finished, and reports a structure change when a newer snapshot
// arrived than one the window was built from, so that the controls are checked again. A control invocation for an
// object of the machine that the snapshot does not hold yet (a Displays mode chosen while the first snapshot is
// still being taken, or a mode the snapshot does not list yet) is held back, a new reading of the machine is asked
// for, and it is handed to the loop once the snapshot takes it, in the order it was made; when a reading that began
// after it has ended and still does not take it, the object is not on the machine and the invocation is dropped
// with that reason in the log.
//
// A control's change that the device-local runner would refuse because another operation still runs (a change of
// the same page waiting for its helper, an update check, a display layout being written) is held too, and handed to
// the loop once that operation has been reported, in the order made; a newer value of the same control replaces the
// one waiting (a switch, a drop-down or a slider goes with the last value the user left it at). The page learns
// which controls wait through held_changes(), so that it does not put them back meanwhile. A held change never
// selects a section, and it is carried out also when the user has left its page: a page the user leaves while a
// change of it waits, or while an operation of it runs, is kept off screen (synced each pass, not drawn, taking its
// own requests and answering its operations) until that work has ended, and coming back to it shows that very page
// instead of a new one. When any of that work failed or was cut off, the page is kept until the user comes back, so
// that it says what became of the change beside its control; otherwise it goes once its work has ended, and the next
// visit reads what is in force anew. Automation's operations are not held: they keep the runner's refusal. The work a
// page does of its own counts as much (a save waiting behind a save, a change on its workers, a tool it runs): the
// application sets the page's page_workers::PageWorkScope around everything it asks of the page, so that the changes
// the page counts are its work (PreferencePane::own_work()), and keeps the page while any has not ended, and until the
// user comes back when one failed.
//
// A control's change that ends without being made (cut off by a cancel or its deadline, or refused) is told to the
// page whose control made it through control_refusals(), so that the control shows what is in force and the page
// says why beside it; so is the failure of a change the runner makes itself.
//
//   auto app = SettingsApp::create();                       // what the launcher's root factory returns
//   vorn_ui::HeadlessWindow window(*app, doc, {1280, 800});
//   window.frame();                                         // builds the shell
//   app->select_section(Section::About);

#include "accounts/paths.hpp"
#include "accounts/probe.hpp"
#include "app/cells.hpp"
#include "app/pane_factory.hpp"
#include "operations/app_operations.hpp"
#include "page_workers/one_shot.hpp"
#include "page_workers/unsaved.hpp"
#include "sections/section.hpp"
#include "vorn_actions/resource.hpp"
#include "vorn_ui/search/search_catalog.hpp"
#include "vorn_ui/widget.hpp"
#include "vorn_ui/widgets/app_shell.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace settings::actions::catalogue {
class CataloguePlatform;
}

namespace battery_history {
class RunningSampler;
}

namespace settings::app {

class SnapshotPlatform;

inline constexpr std::string_view kSearchFieldId = "settings.search";
inline constexpr std::string_view kSearchPlaceholder = "Search settings";
inline constexpr float kSidebarWidth = 264.0f;
inline constexpr float kNarrowBreakpoint = 720.0f;
// How long after the runner's deadline for a kind the window's loop would ask a device-local operation to cancel:
// the runner reports it first, by its own limits.
inline constexpr std::chrono::seconds runner_report_margin{10};

// Construction options; the program itself uses the defaults.
struct SettingsAppOptions {
    accounts::AccountPaths account_paths;                          // no root: the registry's default root
    std::optional<accounts::AccountStore> account_store_override;  // External Accounts shows this store
    std::optional<float> window_width;                              // known before the shell exists
    bool sample_display = false;                                    // Displays from its sample data
    std::optional<bool> narrow_screen;                              // none or true: narrow-screen mode on
    std::optional<std::uint8_t> account_form;                       // External Accounts opens its add form
    std::shared_ptr<const accounts::AccountProbe> account_probe;    // none: the application's own
    // What the resource tree's snapshot of the machine is taken from; none: the catalogue's current platform.
    std::shared_ptr<actions::catalogue::CataloguePlatform> catalogue_platform;
    // Samples the battery's charge for the Power page's history while the application lives (the program does;
    // tests leave it off so that nothing reaches the machine's state folder).
    bool sample_battery = false;
    // The machine's snapshot, the battery's sampler and the look-up of the vault key's custody (which may start the
    // Secret Service) start only once first_frame_shown() says the window's first frame is on screen (the program
    // does: nothing but the first page's own reads runs beside that frame).
    bool read_machine_after_first_frame = false;
    // What the pages change the machine through (every page shares it); none: each page its own real one.
    std::shared_ptr<system_ops::Dispatcher> dispatcher;
};

// The search field of the sidebar, bound to the search-text cell (id "settings.search", placeholder "Search
// settings", search kind, text size 13).
[[nodiscard]] std::unique_ptr<vorn_ui::Widget> make_search_field(const SearchTextCell& search_text);

class SettingsApp final : public vorn_ui::Widget, private operations::AppOperationsHost {
public:
    VORN_WIDGET_IDENTITY("settings::app::SettingsApp", "SettingsApp")

    SettingsApp() : SettingsApp(SettingsAppOptions{}) {}
    explicit SettingsApp(SettingsAppOptions options);
    ~SettingsApp() override;
    SettingsApp(const SettingsApp&) = delete;
    SettingsApp& operator=(const SettingsApp&) = delete;

    [[nodiscard]] static std::unique_ptr<SettingsApp> create(SettingsAppOptions options = {});

    // Switches to `section` (nothing when it is already selected): rebuilds sidebar and page.
    void select_section(Section section) override;
    void reload_accounts() override;
    [[nodiscard]] bool is_narrow() const;

    [[nodiscard]] Section selected() const { return selected_; }
    [[nodiscard]] const std::string& search_query() const { return search_query_; }
    [[nodiscard]] const std::vector<accounts::Account>& accounts() const { return accounts_; }
    [[nodiscard]] vorn_ui::AppShell* shell() const { return shell_.get(); }
    [[nodiscard]] const SectionRequestCell& section_requests() const { return section_requests_; }
    [[nodiscard]] const SearchTextCell& search_text() const { return search_text_; }
    [[nodiscard]] const OperationRequestCell& operation_requests() const
    {
        return operations_.runner().operation_requests();
    }
    [[nodiscard]] const OperationStatusCell& operation_status() const
    {
        return operations_.runner().operation_status();
    }
    [[nodiscard]] const AccountStateCell& account_state() const { return operations_.account_commands(); }
    [[nodiscard]] const MeshStateCell& mesh_state() const { return operations_.runner().mesh_requests(); }
    // The control's change the runner refused last (see take_control_invocation()).
    [[nodiscard]] const ControlRefusalCell& control_refusals() const { return control_refusals_; }
    // The controls whose change is held until the running device-local operation has been reported, and the one
    // whose change it is.
    [[nodiscard]] const HeldChangesCell& held_changes() const { return held_changes_; }
    // Whether the page of `section` is kept off screen (the user left it while a change of it waited or ran).
    [[nodiscard]] bool keeps_page(Section section) const;
    // The window has gone and the program ends: work that goes on without the program (an update check the system
    // runs, an installation left to finish) is let go now, so that a change waiting behind it is made at once.
    void program_ends();
    [[nodiscard]] const std::shared_ptr<const accounts::AccountProbe>& account_probe() const
    {
        return operations_.probe();
    }
    [[nodiscard]] const operations::ApplicationOperations& app_operations() const { return operations_; }
    [[nodiscard]] const vorn_ui::SearchCatalog& catalog() const { return search_catalog_; }
    [[nodiscard]] float ui_scale() const { return ui_scale_; }
    // The snapshot of the machine the resource tree is built from.
    [[nodiscard]] SnapshotPlatform& platform_snapshot() const { return *platform_snapshot_; }
    // The window's first frame is on screen: what the options held until then starts.
    void first_frame_shown();

    // The content widget of the selected section (what the shell shows beside the sidebar).
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_pane() const;

    // ---- Widget ----
    [[nodiscard]] std::optional<nlohmann::ordered_json> state_snapshot(const page_doc::Document& doc) const override;
    void sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx) override;
    // The stored appearance (theme, scales, contrast, motion), as the Appearance and Accessibility pages last saved
    // it: the whole window follows it, not only the page that changed it.
    [[nodiscard]] std::optional<vorn_ui::Theme> theme_override() const override;
    vorn_ui::NodeId build_layout(flex_layout::Tree& tree, const vorn_ui::StyleContext& style,
                                 vorn_ui::NodeWidgetMap& widgets) override;
    void apply_layout(const flex_layout::Tree& tree, vorn_ui::NodeId node, double parent_x, double parent_y) override;
    void draw(vorn_ui::DrawContext& ctx) const override;
    void handle_event(const vorn_ui::Event& event, vorn_ui::DispatchContext& ctx) override;
    [[nodiscard]] std::vector<const vorn_ui::Widget*> children() const override;
    [[nodiscard]] std::vector<vorn_ui::Widget*> children_mut() override;
    [[nodiscard]] std::vector<std::string_view> handled_action_ids() const override;
    std::optional<vorn_ui::ControlInvocation> take_control_invocation() override;
    [[nodiscard]] vorn_ui::Rect get_rect() const override { return rect_; }
    [[nodiscard]] std::optional<vorn_ui::AccessNode> accessibility() const override;
    [[nodiscard]] bool needs_idle_sync() const override;
    [[nodiscard]] std::optional<vorn_ui::Instant> next_wake_deadline() const override;
    // Asks the controls whether their actions are still published with each section built once for the whole walk
    // (actions::catalogue::SectionBuildScope), not once per control.
    void refresh_control_action_availability(const vorn_ui::ActionAvailability& availability) override;
    [[nodiscard]] std::vector<vorn_actions::Resource> resources(const page_doc::Document& doc) const override;
    [[nodiscard]] std::optional<vorn_actions::Resource> resolve_resource(const page_doc::Document& doc,
                                                                         std::string_view address) const override;
    [[nodiscard]] std::vector<std::unique_ptr<vorn_ui::SearchProvider>> search_providers() const override;
    std::optional<std::string> find_in_descendants() override;
    [[nodiscard]] bool needs_animation_frame() const override;
    bool take_structure_dirty() override;
    [[nodiscard]] bool layout_needs_measure() const override;
    void draw_with_presence(vorn_ui::DrawContext& ctx) const override;
    vorn_ui::ResourceOperationAnswer handle_resource_operation(vorn_ui::OperationClass op_class, std::string_view kind,
                                                               std::string_view payload,
                                                               page_doc::Document& doc) override;
    vorn_ui::ResourceOperationStart start_resource_operation_with_document(vorn_ui::OperationId id,
                                                                           vorn_ui::OperationClass op_class,
                                                                           std::string_view kind,
                                                                           std::string_view payload,
                                                                           page_doc::Document& doc) override;
    std::optional<vorn_ui::OperationCompletion> poll_resource_operation(vorn_ui::OperationId id, bool cancel,
                                                                        vorn_ui::WordPair extra) override;

private:
    // ---- AppOperationsHost ----
    void refresh_page() override;

    // Puts a new sidebar and the selected section's page in place (the kept one when there is one); answers the
    // page that was shown.
    std::unique_ptr<vorn_ui::Widget> set_nav_and_content();
    // Window keys (see above); true when the key was taken.
    bool handle_window_key(const vorn_ui::KeyDown& key);
    // Gives the focus to one widget of the tree (every other one loses it).
    void move_focus(vorn_ui::Widget& target);
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build_nav() const;
    [[nodiscard]] std::optional<float> region_width() const;

    // Whether the invocation names an object of the machine that the snapshot does not publish (yet), or one whose
    // published action does not take the invocation (yet).
    [[nodiscard]] bool object_unpublished(const vorn_ui::ControlInvocation& invocation) const;
    // The device-local operation kind the invocation's action starts; none for any other action.
    [[nodiscard]] std::optional<std::string> device_local_kind(const vorn_ui::ControlInvocation& invocation) const;
    // take_control_invocation() without noting what it answers.
    std::optional<vorn_ui::ControlInvocation> take_ready_invocation();
    // Holds a device-local change until the running operation has been reported (a newer value of the same control
    // replaces the one waiting).
    void hold_for_runner(vorn_ui::ControlInvocation invocation, std::string kind);
    // Whether a change waits for the runner.
    [[nodiscard]] bool holds_for_runner() const;
    // The runner has no operation being made: the first change held for it has its turn.
    void runner_free();
    // Whether a change of the page of `section` waits or is being made, or an operation of it runs, or the page
    // itself (`work`: what it has under way of its own) has a change under way.
    [[nodiscard]] bool page_has_work(Section section, const page_workers::PageWork* work) const;
    // The content of the page of `section` kept off screen, taken out of the kept pages (null when none is kept).
    std::unique_ptr<vorn_ui::Widget> take_kept_page(Section section);
    // The page of `section` is to stay kept until the user comes back to it (a change of it failed or was cut off).
    void keep_until_return(std::optional<Section> section);
    // Syncs the kept pages (what they show changes nothing on screen), then lets go of those whose work has ended.
    void sync_kept_pages(page_doc::Document& doc, const vorn_ui::SyncContext& ctx);
    // The section a control's change belongs to (by its resource, else by the operation kind of its action).
    [[nodiscard]] std::optional<Section> section_of_change(const vorn_ui::ControlInvocation& invocation) const;
    // Publishes which controls' changes wait for the runner or are being made by it, when that changed.
    void publish_held_changes();

    // A control invocation held back, and its count as a change not carried out yet (the program's end waits for
    // it, within its bound). It waits for its object (the reading of the machine that decides it) or for the
    // device-local operation that runs to be reported (its own kind).
    struct HeldInvocation {
        vorn_ui::ControlInvocation invocation;
        std::uint64_t reading = 0;
        std::optional<std::string> runner_kind;
        std::shared_ptr<page_workers::UnsavedChange> unsaved;
        // Its turn at the runner has come (what ran before it has its outcome): it ends within its kind's limit.
        bool turn_came = false;
    };

    // The snapshot platform in place while this application lives, and what it replaced.
    std::shared_ptr<SnapshotPlatform> platform_snapshot_;
    std::shared_ptr<actions::catalogue::CataloguePlatform> replaced_platform_;
    std::unique_ptr<battery_history::RunningSampler> battery_sampler_;
    bool sample_battery_after_first_frame_ = false;
    bool prepare_vault_after_first_frame_ = false;
    std::unique_ptr<vorn_ui::AppShell> shell_;
    // The pages the user left while a change of theirs waited or ran (one per section at most), with whether each
    // stays until the user comes back.
    struct KeptPage {
        Section section;
        std::unique_ptr<vorn_ui::Widget> content;
        std::shared_ptr<page_workers::PageWork> work;  // what the page has under way of its own
        bool until_return = false;
    };
    std::vector<KeptPage> kept_;
    // What the page on screen has under way of its own (none for a page without such work).
    std::shared_ptr<page_workers::PageWork> shown_work_;
    // Changes a page still held when the user left it (taken from it then), handed to the loop first.
    std::deque<vorn_ui::ControlInvocation> left_behind_;
    std::string search_query_;
    std::vector<accounts::Account> accounts_;
    accounts::AccountPaths account_paths_;
    // The account list is read on a worker (with the start-up recovery of an interrupted account change first), at
    // start and whenever the External Accounts page changed; the resource tree shows the last reading.
    // Publishes the refusal of the live check of the control's change the runner checks, once it has come.
    void tell_check_refusal();
    // Tells the page whose control made a change that it was not made, when nothing else will: cut off (cancelled,
    // at its deadline, its page dropped), or failed where the runner made it itself.
    void tell_change_not_made(const vorn_ui::ControlInvocation& control,
                              const vorn_ui::OperationCompletion& completion);
    void start_reading_accounts(bool recover);
    void take_accounts();
    std::shared_ptr<page_workers::Channel<std::vector<accounts::Account>>> accounts_reading_;
    bool accounts_read_again_ = false;
    // The account command cell's accounts_changes() as the list was last read for it: the page or an operation
    // changed the accounts since when it grew.
    std::uint64_t account_changes_read_ = 0;
    std::optional<accounts::AccountStore> account_store_override_;
    std::optional<float> window_width_;
    SectionRequestCell section_requests_;
    SearchTextCell search_text_;
    vorn_ui::SearchCatalog search_catalog_;
    // Owns the operation, status, mesh and account-command cells the pages share.
    operations::ApplicationOperations operations_;
    vorn_ui::Rect rect_{};
    vorn_ui::NodeId node_{};
    std::optional<double> nav_offset_;  // the sidebar's scroll offset to restore after a section switch
    float ui_scale_ = 1.0f;
    // The version of the window's appearance last drawn, and the observation that wakes the loop when it changes.
    std::uint64_t drawn_appearance_ = 0;
    std::uint64_t appearance_observation_ = 0;
    bool structure_dirty_ = false;
    bool focus_opened_row_ = false;  // the next section switch leaves the focus on the opened row
    bool sample_display_ = false;
    std::shared_ptr<system_ops::Dispatcher> dispatcher_;
    std::optional<bool> narrow_screen_;
    std::optional<std::uint8_t> account_form_;
    Section selected_ = Section::Network;
    std::deque<HeldInvocation> held_;  // oldest first
    // The resource of the invocation take_control_invocation() answered last, until it is resolved.
    mutable std::optional<std::string> control_resource_;
    // The invocation take_control_invocation() answered last, until its operation has started: a start the runner
    // refuses is published in control_refusals_ for the page whose control it came from.
    std::optional<vorn_ui::ControlInvocation> control_taken_;
    // The control whose change the runner accepted and checks against the machine, until its operation is reported:
    // a refusal of its live check is published in control_refusals_ too, and until then its page leaves the control
    // as the user left it (held_changes()).
    struct ControlInCheck {
        vorn_ui::OperationId id;
        vorn_ui::ControlInvocation control;
    };
    std::optional<ControlInCheck> control_in_check_;
    ControlRefusalCell control_refusals_{std::nullopt};
    HeldChangesCell held_changes_{operations::HeldChanges{}};
    // The invocation take_control_invocation() answered last is a change of a page the user has left (held, or made
    // by a kept page): its start does not select that section again.
    bool control_keeps_section_ = false;
    // While set, select_section() leaves the selected section as it is.
    bool keep_section_ = false;
    // Wakes the loop when the runner is free for a held change.
    vorn_ui::WakeHandle wake_ = vorn_ui::WakeHandle::create();
};

}  // namespace settings::app
