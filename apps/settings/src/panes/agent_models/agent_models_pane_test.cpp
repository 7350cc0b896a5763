// The Agent Models page in the headless window over the scriptable model manager, workers run by hand and a clock the
// test moves: the view with the service absent, a recommendation with its licence confirmation, models in each phase
// and the accelerator in each state (accessibility lines), the values that change in place while a model downloads,
// requests handed over by the runner, the API key field (masked, never in the accessibility tree, emptied by the save
// that stores it in the vault), and the keyboard focus across a change.
#include "panes/agent_models/agent_models_pane.hpp"
#include "panes/preference_pane/pane_window_fixture.hpp"

#include "app/test_support.hpp"
#include "page_workers/testing/manual_threads.hpp"
#include "panes/agent_models/test_support.hpp"
#include "panes/preference_pane/pages_test_support.hpp"
#include "system_ops/testing/fake_local_models.hpp"
#include "test_support/temp_home.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/progress_bar.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace settings::panes::agent_models {
namespace {

using model_providers::ProviderConfig;
using model_providers::ProviderProfile;
using model_providers::ProviderProtocol;
using operations::OperationStatus;
using page_workers::testing::ManualThreads;
using system_ops::testing::FakeLocalModels;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::sample_snapshot;
using ::testing::StartsWith;
using Op = AgentModelOperation;
using Clock = std::chrono::steady_clock;

// The failure text the fake manager gives when the service is absent. It is used as the reading's
// error and, in the first unavailable case, as the expected answer too. Provider tests also use it
// so that the page shows no local-model cards.
constexpr std::string_view manager_missing = "model service is unavailable: vorn-model-manager not found";

// A recommendation on a device without models or accelerator setup.
lm::LocalModelSnapshot recommendation_only()
{
    // The tests' expected labels "16 GiB" and "412 GiB" come from these two fields. With the
    // models cleared, the models card shows its empty-state sentence.
    auto snapshot = sample_snapshot();
    snapshot.models.clear();
    snapshot.hardware.accelerator_memory_gib = 16;
    snapshot.hardware.free_storage_gib = 412;
    return snapshot;
}

// Each test gets its own temporary home, fake manager, hand-run workers and clock. open() wires
// all of them into a new page, and close() drops it so a case can open another.
class AgentModelsPaneTest : public panes::testing::PaneWindowTest<AgentModelsPane> {
protected:
    // The page in a window tall enough for every card, with the application's cells, its first readings taken.
    void open(bool settle_now = true)
    {
        // The clock lambda captures this and reads now on every call, so a test that advances now
        // moves the page's clock without rebuilding it.
        auto page = std::make_unique<AgentModelsPane>(AgentModelsOptions{
            .backend = manager,
            .start_thread = jobs.starter(),
            .clock = [this] { return now; },
            .providers = stores,
            .register_local_provider = false,
        });
        // Shared before the window shows the page, so the page reads the same cells that perform()
        // writes into and answers in status.
        page->share_operation_cells(requests, status);
        show(std::move(page), {1280, 4000});
        // Passing false leaves the workers unrun, so a test can see the page as it is before its
        // first reading, with "Loading…".
        if (settle_now) {
            settle();
        }
    }

    // The workers run and the page takes their answers.
    void settle()
    {
        // The first pass lets the page start its readings. Only the loop runs them.
        window->frame();
        // A pass that takes an answer may start another job, for example a reading after a
        // request. So the loop ends only when a pass leaves nothing waiting.
        while (!jobs.waiting().empty()) {
            jobs.run_all();
            window->frame();
        }
        // This makes at least two passes run even when no job was ever waiting.
        window->frame();
    }

    // What the application's runner does for an operation: Running with its key, then the request.
    OperationStatus perform(const Op& operation)
    {
        (void)status.publish(OperationStatus::running(operations::operation_key(operation)));
        (void)requests.publish(operations::PendingOperation{operation});
        // The page answers the request by publishing into status while its jobs run, so the status
        // read back is the page's answer and not the Running state set above.
        settle();
        return status.get();
    }

    // A button pressed from the keyboard, as the user does it; the page acts on it at its next passes.
    void press(std::string_view id)
    {
        // In gtest, an ASSERT in a void helper returns only from the helper. A control that can't
        // take focus fails the test with its id, but the calling test goes on.
        ASSERT_TRUE(panes::testing::focus_control(*window, id)) << id;
        window->key(vorn_ui::Key::Space);
        settle();
    }

    // Each call loads the file the previous call saved, so profiles pile up in the test's home
    // across calls within one test.
    void save_provider(ProviderProfile profile)
    {
        ProviderConfig config = ProviderConfig::load();
        config.profiles.push_back(std::move(profile));
        ASSERT_TRUE(config.save());
    }

    // Matching is by prefix, so an absent "label Loading" also rules out "label Loading…". An
    // absent entry ending in "\n" rules out only a line that goes on past that text.
    void expect_lines(const std::vector<std::string_view>& shown, const std::vector<std::string_view>& absent) const
    {
        const auto access = lines();
        for (const std::string_view line : shown) {
            EXPECT_THAT(access, Contains(StartsWith(std::string(line)))) << line;
        }
        for (const std::string_view line : absent) {
            EXPECT_THAT(access, Not(Contains(StartsWith(std::string(line))))) << line;
        }
    }
    // Returns nullptr when no bar's label matches exactly. Tests use this to check that a bar has
    // gone.
    [[nodiscard]] const vorn_ui::ProgressBar* bar(std::string_view label) const
    {
        return dynamic_cast<const vorn_ui::ProgressBar*>(app::testing::find_widget(window->root(), [&](const auto& w) {
            const auto* found = dynamic_cast<const vorn_ui::ProgressBar*>(&w);
            return found != nullptr && found->label_text() == label;
        }));
    }

    test_support::ConfigHome home;
    // The API key test reads the stored key back from this directory with its own key store.
    ProviderStores stores{.key_directory = home.path() / "keys"};
    // Tests replace the reading with set_snapshot, either before open or between periodic
    // readings, and hook requests with on() and answer().
    std::shared_ptr<FakeLocalModels> manager = std::make_shared<FakeLocalModels>(sample_snapshot());
    // Jobs started by the page wait here until run_all, so a test can look at the page while a
    // request is still out.
    ManualThreads jobs;
    // Only the tests move this value, in steps of refresh_interval, to make periodic readings fall
    // due.
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    // The request cell starts empty and the status idle, as they stand before the runner hands
    // over any request.
    operations::OperationRequestCell requests{std::nullopt};
    operations::OperationStatusCell status{OperationStatus::idle()};
};

// open(false) shows the page before the failing reading has come in.
TEST_F(AgentModelsPaneTest, WithoutTheModelServiceThePageSaysLoadingThenItsCardAndKeepsTheProviders)
{
    manager->set_snapshot(std::unexpected(std::string(manager_missing)));
    open(false);
    expect_lines({"heading Private by design", "label Local inference", "label Loopback-only Vorn model gateway",
                  "label Loading\u2026"},
                 {"heading Local model service unavailable"});
    // Before the reading, the page still has work to show.
    EXPECT_TRUE(pane->needs_redraw());

    // Once the failure is read, the unavailable card replaces the loading label. The provider
    // section stays, and none of the recommendation, accelerator or models cards appear.
    settle();
    expect_lines({"heading Private by design", "label Models configured here supply inference only.", "label Downloads",
                  "label Explicit, pinned, and visible here", "heading Local model service unavailable",
                  "heading Hosted and compatible providers",
                  "label Hosted and compatible endpoints are personal to this device.", "button Add Anthropic",
                  "button Add compatible API"},
                 {"label Loading", "heading Recommended for this device", "heading Accelerator support",
                  "heading Models on this device", "label Hardware fit", "button Set up on this device",
                  "label Local model service\n"});
    EXPECT_FALSE(pane->needs_redraw());
    // With no download in progress, no periodic reading is scheduled. Compare the download test,
    // where Gemma makes one due.
    EXPECT_EQ(pane->next_wake_deadline(), std::nullopt) << "nothing is on its way";
}

// Whatever the manager's failure (not installed, not running, an answer that could not be read, a traceback), the page
// says it in the one card with its own caption, and nothing at its top; an operation is refused with the failure,
// made one safe line.
TEST_F(AgentModelsPaneTest, AnUnavailableManagerIsSaidInItsCardAndItsFailureAnswersTheOperations)
{
    const std::string caption =
        "Install or start vorn-model-manager to inspect hardware, install models, or manage local model lifecycle. "
        "Existing hosted providers remain available below.";
    // The last case shows how a failure becomes one line. Each newline becomes a blank, so
    // "last):\n  File" gives three spaces. The escape sequences and U+202E go away, the tab
    // becomes a blank, and the trailing newline is dropped.
    const struct {
        std::string error;
        std::string answer;
    } cases[] = {
        {std::string(manager_missing), std::string(manager_missing)},
        {"model service is unavailable: Failed to connect to bus: Host is down",
         "model service is unavailable: Failed to connect to bus: Host is down"},
        {"the model manager's answer could not be read", "the model manager's answer could not be read"},
        {"Traceback (most recent call last):\n  File \"/usr/lib/vorn/manager.py\", line 12, in <module>\n"
         "\x1b[31mPermissionError:\x1b[0m \u202e[Errno 13] Permission denied\t'/run/vorn'\n",
         "Traceback (most recent call last):   File \"/usr/lib/vorn/manager.py\", line 12, in <module> "
         "PermissionError: [Errno 13] Permission denied '/run/vorn'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Both are dropped so that open() builds a new page, whose first reading is this case's
        // failure.
        window.reset();
        pane.reset();
        manager->set_snapshot(std::unexpected(c.error));
        open();
        const auto access = lines();
        // A count of exactly one checks that the failure is said once and not repeated elsewhere.
        EXPECT_EQ(std::ranges::count(access, std::string("heading Local model service unavailable")), 1);
        EXPECT_THAT(access, Contains("label " + caption));
        EXPECT_THAT(access, Not(Contains(StartsWith("label Local models need"))))
            << "no second sentence at the page's top";
        const auto card = window->find_text_bounds("Local model service unavailable");
        const auto privacy = window->find_text_bounds("Private by design");
        ASSERT_TRUE(card && privacy);
        // The card's top lies below the privacy card's bottom, which keeps the privacy card first.
        EXPECT_GT(card->y0, privacy->y1) << "in its place, after the privacy card";
        // The refusal carries the same operation key as the request, with the cleaned failure as
        // its message.
        EXPECT_EQ(perform(Op{Op::Start{"phi-3"}}),
                  OperationStatus::failed(operations::operation_key(Op{Op::Start{"phi-3"}}), c.answer));
    }
}

TEST_F(AgentModelsPaneTest, ARecommendationIsConfirmedBeforeItIsInstalled)
{
    manager->set_snapshot(recommendation_only());
    open();
    expect_lines(
        {"heading Recommended for this device", "label Good fit", "label Hardware fit", "label System memory",
         "label 32 GiB", "label Radeon 780M", "label Accelerator memory", "label 16 GiB", "label Storage available",
         "label 412 GiB", "label Balanced.", "label Recommended model", "label Qwen 7B",
         "label Qwen 7B for this device.", "button Set up on this device", "heading Models on this device",
         // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one sentence, split over two lines
         "label No local models are installed. Setup shows the download, storage, source, revision, and "
         "license before anything changes."},
        {"heading Accelerator support", "button Accept license & download", "label Pinned revision"});

    // Pressing Setup only opens the details and the licence. The checks after it show that no
    // install request reaches the manager.
    press("agent-models-setup-local");
    // These sizes and the revision belong to the recommended package in sample_snapshot, which
    // recommendation_only keeps.
    expect_lines({"label Download", "label 4.5 GiB", "label Storage after install", "label 5.0 GiB", "label Source",
                  "label https://models.vorn.example/qwen-7b", "label Pinned revision", "label r3", "label License",
                  "label Apache-2.0",
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one sentence, split over two lines
                  "label By continuing, you accept the model license at https://www.apache.org/licenses/LICENSE-2.0. "
                  "Vorn downloads the pinned snapshot once and keeps inference on this device.",
                  "button Accept license & download", "button Cancel"},
                 {"button Set up on this device"});
    EXPECT_EQ(manager->count("install qwen-7b r3"), 0U) << "nothing changes before the licence is accepted";

    // Cancel brings back the Setup button and hides every licence detail.
    press("agent-models-cancel-install");
    expect_lines({"button Set up on this device"}, {"button Accept license & download", "label Pinned revision"});

    // The hook runs when the install request arrives. It adds the recommended package as
    // downloading 0 of 4831838208 bytes, which is 4.5 × 1073741824, shown as "4.5 GiB".
    manager->on("install", [](lm::LocalModelSnapshot& s) {
        s.models.push_back({*s.recommendation, lm::Downloading{0, 4831838208ULL}});
    });
    press("agent-models-setup-local");
    press("agent-models-confirm-install");
    EXPECT_EQ(manager->count("install qwen-7b r3"), 1U);
    // Once a model exists, the row for the download replaces the empty models card and its
    // heading.
    expect_lines({"label Qwen 7B", "label Downloading",
                  "label 0.0 GiB of 4.5 GiB downloaded \u00b7 safe to leave "
                  "this page"},
                 {"button Accept license & download", "heading Models on this device"});
}

TEST_F(AgentModelsPaneTest, SetupIsOfferedOnlyWhenTheDeviceCanTakeIt)
{
    struct Case {
        std::string_view name;
        std::function<void(lm::LocalModelSnapshot&)> device;
        bool enabled;
    };
    // The button is enabled for a good fit with no accelerator setup, or with an active
    // accelerator. It is disabled for an unsupported fit or while the accelerator is still
    // staging.
    const std::vector<Case> cases{
        {"a good fit", [](lm::LocalModelSnapshot&) {}, true},
        {"not enough memory", [](lm::LocalModelSnapshot& s) { s.hardware.fit = lm::HardwareFit::Unsupported; }, false},
        {"the accelerator still staging",
         [](lm::LocalModelSnapshot& s) {
             s.accelerator_setup = lm::AcceleratorSetup{"pack", lm::AcceleratorState::Staging};
         },
         false},
        {"the accelerator active",
         [](lm::LocalModelSnapshot& s) {
             s.accelerator_setup = lm::AcceleratorSetup{"pack", lm::AcceleratorState::Active};
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a new page, so its first reading is this case's device.
        close();
        auto snapshot = recommendation_only();
        c.device(snapshot);
        manager->set_snapshot(snapshot);
        open();
        // The button is found by its control id, because its text is not what the case checks.
        const auto* button =
            dynamic_cast<const vorn_ui::Button*>(app::testing::find_widget(window->root(), [](const auto& w) {
                return preference_pane::control_id(w) == "agent-models-setup-local";
            }));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->is_enabled(), c.enabled);
    }

    close();
    auto catalogue_pending = recommendation_only();
    // Without a recommendation, the card waits for the catalogue. Setup is still shown, with a
    // different label, and never offers the enabled button.
    catalogue_pending.recommendation.reset();
    manager->set_snapshot(catalogue_pending);
    open();
    expect_lines({"label Waiting for signed model catalog", "label Service unavailable",
                  "label Setup stays disabled until the local model service reports a verified, immutable model "
                  "release.",
                  "button Set up unavailable"},
                 {"button Set up on this device"});
}

TEST_F(AgentModelsPaneTest, EveryModelShowsItsPhaseAndTheActionsOfItsPhase)
{
    // The models of sample_snapshot stay in order: Llama running, Phi ready, Mistral failed, Gemma
    // downloading. An installing model with no percent is added to them.
    auto snapshot = sample_snapshot();
    snapshot.models.push_back(
        {testing::package("tiny", "Tiny", "r6"), lm::Installing{std::nullopt, "Verifying files"}});
    manager->set_snapshot(snapshot);
    open();
    expect_lines({"heading Llama 8B", "label Running",
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one sentence, split over two lines
                  "label Available to agents through the local Vorn gateway. Workspace permissions still apply to "
                  "every task.",
                  "button Stop", "heading Phi 3", "label Ready",
                  "label Installed and verified. Start it when you want agents to use it; stopped models consume no "
                  "accelerator memory.",
                  "button Start", "heading Mistral", "label Needs attention", "label checksum mismatch",
                  "label Retry resumes verified files where possible. Remove clears this model's local snapshot.",
                  "button Retry install", "heading Gemma", "label 0.0 GiB of 0.0 GiB downloaded", "heading Tiny",
                  "label Installing", "label Verifying files", "label Storage", "label 5.0 GiB"},
                 {"heading Models on this device"});
    // The count is three, so Gemma, which is downloading, and Tiny, which is installing, offer no
    // Remove button.
    EXPECT_EQ(std::ranges::count(lines(), "button Remove\u2026"), 3) << "running, stopped and failed models";
    // Each button carries the model's own key.
    EXPECT_NE(app::testing::find_widget(window->root(),
                                        [](const auto& w) {
                                            return preference_pane::control_id(w) ==
                                                   "agent-models-start-agent_models.local.phi_2d3.start";
                                        }),
              nullptr);
    const auto* downloading = bar("Downloading Gemma");
    ASSERT_NE(downloading, nullptr);
    // This is Gemma's downloaded share in sample_snapshot. The download test raises
    // downloaded_bytes to 3072 and expects 0.75, so the total is 4096 and this is 1024 of 4096.
    EXPECT_EQ(downloading->fraction(), std::optional(0.25));
    const auto* installing = bar("Installing Tiny");
    ASSERT_NE(installing, nullptr);
    EXPECT_EQ(installing->fraction(), std::nullopt) << "no percent: the bar is indeterminate";
}

TEST_F(AgentModelsPaneTest, TheAcceleratorCardFollowsItsState)
{
    struct Case {
        lm::AcceleratorState state;
        std::vector<std::string_view> shown;
        std::vector<std::string_view> absent;
    };
    using S = lm::AcceleratorState;
    // Each state names its status line, its sentence and which of the two setup buttons it shows.
    // Only Error adds the manager's own detail line.
    const std::vector<Case> cases{
        {S::Available,
         {"status Ready to set up", "label Vorn found a signed accelerator stack matched to this device.",
          "button Set up accelerator"},
         {"button Retry accelerator setup"}},
        {S::Queued,
         {"status Queued",
          "label The request is queued. You can leave Settings while Vorn verifies and stages the "
          "signed system image."},
         {"button Set up accelerator"}},
        {S::Staging,
         {"status Staging",
          "label Vorn is building the next boot deployment. The current desktop keeps running "
          "normally."},
         {"button Set up accelerator"}},
        {S::RestartRequired,
         {"status Restart required", "label Accelerator support is ready for the next boot."},
         {"button Set up accelerator"}},
        {S::Active,
         {"status Active", "label The signed accelerator stack is active and local model setup can use it."},
         {"button Set up accelerator", "button Retry accelerator setup"}},
        {S::Error,
         {"status Needs attention", "label signature did not verify",
          "label Nothing was installed into the running system. Retry rechecks this device against the signed "
          "hardware policy.",
          "button Retry accelerator setup"},
         {"button Set up accelerator"}},
    };
    for (const Case& c : cases) {
        // The state is traced as its number.
        SCOPED_TRACE(static_cast<int>(c.state));
        close();
        auto snapshot = recommendation_only();
        // The detail text is filled only for Error. An empty detail adds no line in the other
        // states.
        snapshot.accelerator_setup =
            lm::AcceleratorSetup{"amd-rdna3-2026.12", c.state, c.state == S::Error ? "signature did not verify" : ""};
        manager->set_snapshot(snapshot);
        open();
        auto shown = c.shown;
        shown.push_back("heading Accelerator support");
        shown.push_back("label Signed hardware match");
        shown.push_back("label amd-rdna3-2026.12");
        expect_lines(shown, c.absent);
        // Only the two in-between states show a progress bar, and its label differs between them.
        if (c.state == S::Queued || c.state == S::Staging) {
            EXPECT_NE(bar(c.state == S::Queued ? "Preparing accelerator support" : "Staging accelerator support"),
                      nullptr);
        }
    }
    // The setup button asks the manager.
    manager->set_snapshot([] {
        auto s = recommendation_only();
        s.accelerator_setup = lm::AcceleratorSetup{"amd-rdna3-2026.12", S::Available, ""};
        return s;
    }());
    // The page is reopened so that it reads the snapshot just set.
    close();
    open();
    press("agent-models-accelerator-setup");
    EXPECT_EQ(manager->count("stage-accelerator"), 1U);
}

TEST_F(AgentModelsPaneTest, ADownloadMovesOnInPlaceAndTheReadingsStopWhenItEnds)
{
    open();
    // The count of view builds is kept so that the later progress can be shown to change without a
    // rebuild.
    const auto builds = pane->view_builds();
    ASSERT_TRUE(pane->next_wake_deadline().has_value()) << "Gemma is downloading";
    // The deadline is one refresh interval after the page's clock at its reading, because Gemma is
    // downloading.
    EXPECT_EQ(*pane->next_wake_deadline(), now + AgentModelsModel::refresh_interval);

    auto snapshot = sample_snapshot();
    // Gemma is models[3] in sample_snapshot. With a total of 4096 bytes, 3072 gives the 0.75
    // checked below.
    std::get<lm::Downloading>(snapshot.models[3].phase).downloaded_bytes = 3072;
    manager->set_snapshot(snapshot);
    // The reading is not due yet, so this pass starts no job, and the old fraction stays.
    window->frame();
    EXPECT_TRUE(jobs.waiting().empty()) << "no reading before 750 ms";
    // Moving the clock by exactly one interval makes the reading due at the next pass.
    now += AgentModelsModel::refresh_interval;
    settle();
    const auto* downloading = bar("Downloading Gemma");
    ASSERT_NE(downloading, nullptr);
    EXPECT_EQ(downloading->fraction(), std::optional(0.75));
    EXPECT_EQ(pane->view_builds(), builds) << "the progress changes in place";

    // Gemma is now ready but stopped, so its download bar must go.
    snapshot.models[3].phase = lm::Ready{.running = false};
    manager->set_snapshot(snapshot);
    now += AgentModelsModel::refresh_interval;
    settle();
    EXPECT_EQ(bar("Downloading Gemma"), nullptr);
    // The two Start buttons belong to Phi and Gemma, the two ready models that are stopped.
    EXPECT_EQ(std::ranges::count(lines(), "button Start"), 2);
    // With nothing downloading, the periodic readings stop.
    EXPECT_EQ(pane->next_wake_deadline(), std::nullopt);
}

TEST_F(AgentModelsPaneTest, RequestsHandedOverByTheRunnerAreAnswered)
{
    open();
    // The hook makes the manager's next reading show Phi running after the start.
    manager->on("start", [](lm::LocalModelSnapshot& s) { s.models[1].phase = lm::Ready{.running = true}; });
    const auto started = perform(Op{Op::Start{"phi-3"}});
    EXPECT_EQ(started, OperationStatus::done(operations::operation_key(Op{Op::Start{"phi-3"}}),
                                             "Start request accepted by the local model manager"));
    // The two Stop buttons belong to Llama and the newly started Phi.
    EXPECT_EQ(std::ranges::count(lines(), "button Stop"), 2);

    // A request that cannot apply is refused at once, and says why on the page.
    const auto refused = perform(Op{Op::Start{"not-installed"}});
    EXPECT_EQ(refused.state, OperationStatus::State::Failed);
    EXPECT_EQ(manager->count("start not-installed"), 0U);

    // The manager's answer to stop is replaced by a failure. The page reports it as the
    // operation's failure and as a line in the service card.
    manager->answer("stop", std::unexpected(std::string("model service refused stop")));
    const auto failed = perform(Op{Op::Stop{"llama-8b"}});
    EXPECT_EQ(failed.state, OperationStatus::State::Failed);
    expect_lines({"heading Local model service", "label Stop failed: model service refused stop"}, {});
}

// While the model manager has a request for a model, its card says so and its buttons wait; they come back with the
// answer.
TEST_F(AgentModelsPaneTest, AModelShowsItsRequestRunning)
{
    open();
    manager->on("start", [](lm::LocalModelSnapshot& s) { s.models[1].phase = lm::Ready{.running = true}; });
    // The request is made from the card's own button, not handed over by the runner.
    const std::string start = local_model_button_id("phi-3", LocalModelAction::Start);
    ASSERT_TRUE(panes::testing::focus_control(*window, start));
    window->key(vorn_ui::Key::Space);
    // Two passes run without the worker, so the request is still with the manager when the card is
    // checked.
    window->frame();
    window->frame();
    EXPECT_TRUE(has_line(std::string("label ") + std::string(model_busy_caption)));
    const auto node = panes::testing::node_with_id(window->accessibility_json(), start);
    ASSERT_TRUE(node.has_value());
    // The button's accessibility node reports the disabled state while the request is out.
    EXPECT_THAT(node->value("states", nlohmann::ordered_json::array()), Contains("disabled"));

    // Running the request brings the manager's answer. The caption goes away and the card shows
    // Phi running.
    settle();
    EXPECT_EQ(manager->count("start phi-3"), 1U);
    EXPECT_FALSE(has_line(std::string("label ") + std::string(model_busy_caption)));
    EXPECT_EQ(std::ranges::count(lines(), "button Stop"), 2);
}

// The recommended model's installation and the accelerator's setup say that they run as a model's request does: the
// card says so below its buttons, which wait until the manager has answered.
TEST_F(AgentModelsPaneTest, TheRecommendationAndTheAcceleratorShowTheirRequestRunning)
{
    const std::string busy = "label " + std::string(model_busy_caption);
    open();
    press("agent-models-setup-local");
    ASSERT_TRUE(panes::testing::focus_control(*window, "agent-models-confirm-install"));
    // Confirm is pressed by hand, not through press(), so that the install job is left waiting.
    window->key(vorn_ui::Key::Space);
    window->frame();
    // The install is out as a worker job, so the caption and the disabled Setup button below
    // describe a request still running.
    ASSERT_THAT(jobs.waiting(), Contains("model-request"));
    EXPECT_TRUE(has_line(busy));
    const auto setup = panes::testing::node_with_id(window->accessibility_json(), "agent-models-setup-local");
    ASSERT_TRUE(setup.has_value());
    EXPECT_THAT(setup->value("states", nlohmann::ordered_json::array()), Contains("disabled"));
    const auto line = window->find_text_bounds(model_busy_caption);
    ASSERT_TRUE(line.has_value());
    // The node's y plus height gives the Setup button's bottom edge, and the caption's top must
    // lie below it.
    EXPECT_GT(line->y0, setup->at("bounds").value("y", 0.0) + setup->at("bounds").value("height", 0.0))
        << "the line is below the buttons, which stay where they were";
    settle();
    EXPECT_FALSE(has_line(busy));
    EXPECT_EQ(manager->count("install qwen-7b r3"), 1U);

    close();
    auto snapshot = recommendation_only();
    // Available is the accelerator state that offers the setup button.
    snapshot.accelerator_setup = lm::AcceleratorSetup{"amd-rdna3-2026.12", lm::AcceleratorState::Available, ""};
    manager->set_snapshot(snapshot);
    open();
    ASSERT_TRUE(panes::testing::focus_control(*window, "agent-models-accelerator-setup"));
    window->key(vorn_ui::Key::Space);
    window->frame();
    EXPECT_TRUE(has_line(busy));
    const auto accelerator =
        panes::testing::node_with_id(window->accessibility_json(), "agent-models-accelerator-setup");
    ASSERT_TRUE(accelerator.has_value());
    EXPECT_THAT(accelerator->value("states", nlohmann::ordered_json::array()), Contains("disabled"));
    // Unlike the idle page in the first test, a wake is scheduled while the manager holds the
    // accelerator request.
    EXPECT_TRUE(pane->next_wake_deadline().has_value()) << "the manager is read again while it has the request";
    settle();
    EXPECT_FALSE(has_line(busy));
    EXPECT_EQ(manager->count("stage-accelerator"), 1U);
}

// A press made on a card the pass's reading changed (the model was started elsewhere) is said below the card's
// buttons, in view, where a screen reader finds it; nothing is sent.
TEST_F(AgentModelsPaneTest, APressTheCardNoLongerOffersIsSaidBelowItsButtons)
{
    open();
    // Both ids come from the same helper the page uses, so they match the page's controls.
    const std::string start = local_model_button_id("phi-3", LocalModelAction::Start);
    const std::string remove = local_model_button_id("phi-3", LocalModelAction::Remove);
    // The Remove button's place is recorded before the change, to check later that the card's
    // buttons did not move.
    const auto before = panes::testing::node_with_id(window->accessibility_json(), remove);
    ASSERT_TRUE(before.has_value());

    ASSERT_TRUE(panes::testing::focus_control(*window, start));
    // The manager now reports Phi as running, which the page does not yet know.
    auto started = sample_snapshot();
    started.models[1].phase = lm::Ready{.running = true};
    manager->set_snapshot(started);
    now += AgentModelsModel::refresh_interval;
    window->frame();  // the periodic reading starts (Gemma is downloading)
    jobs.run_all();  // and has come in when the user presses Start
    // The reading that ran above is taken in the same pass as this key press. The page therefore
    // sees Start pressed on a model its new reading says is running.
    window->key(vorn_ui::Key::Space);

    // Nothing is sent for a press the card no longer offers.
    EXPECT_EQ(manager->count("start phi-3"), 0U);
    const std::string sentence = "Start was not sent: Phi 3 is running.";
    EXPECT_TRUE(has_line("label " + sentence)) << ::testing::PrintToString(lines());
    const auto note = window->find_text_bounds(sentence);
    const auto after = panes::testing::node_with_id(window->accessibility_json(), remove);
    ASSERT_TRUE(note.has_value());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->at("bounds").value("y", 0.0), before->at("bounds").value("y", 0.0))
        << "the card's buttons stay where they were (Stop in Start's place)";
    // The note's top lies below the Remove button's bottom edge.
    EXPECT_GT(note->y0, after->at("bounds").value("y", 0.0) + after->at("bounds").value("height", 0.0));

    // Stopping it, a request from the card, takes the sentence away.
    press(local_model_button_id("phi-3", LocalModelAction::Stop));
    EXPECT_FALSE(has_line("label " + sentence));
}

TEST_F(AgentModelsPaneTest, RemovingAsksFirstAndTheQuestionStaysInPlace)
{
    open();
    const std::string remove = local_model_button_id("phi-3", LocalModelAction::Remove);
    // The first press only asks the question, so nothing is sent to the manager yet.
    press(remove);
    EXPECT_EQ(manager->count("remove phi-3"), 0U);
    EXPECT_TRUE(has_line("button Confirm remove"));
    EXPECT_THAT(lines(), Contains(HasSubstr("Remove Phi 3?")));
    EXPECT_EQ(panes::testing::focused_id(*window), remove) << "the question keeps the focus on its button";

    // The second press on the same control sends one remove request.
    press(remove);
    EXPECT_EQ(manager->count("remove phi-3"), 1U);
}

TEST_F(AgentModelsPaneTest, AnApiKeyNeverReachesTheAccessibilityTreeAndIsStoredInTheVault)
{
    // The provider is saved to the file before the page opens, so the page's first reading lists
    // it.
    ProviderProfile compatible = ProviderProfile::hosted(ProviderProtocol::OpenAiCompatible);
    compatible.endpoint = "https://llm.example.org/v1";
    save_provider(compatible);
    const std::string& id = compatible.id;
    // With the manager unavailable, the page shows only its provider cards, which makes the
    // provider rows easier to check.
    manager->set_snapshot(std::unexpected(std::string(manager_missing)));
    open();
    expect_lines({"label Compatible API", "label Hosted provider", "button Save details", "button Use Anthropic",
                  "button Disable", "button Remove provider", "label Protocol", "label OpenAI-compatible",
                  "button Save key", "button Remove key", "label No API key stored."},
                 {"button Use by default", "button Default for new tasks"});

    constexpr std::string_view secret = "sk-test-4f9a2c71e0";
    ASSERT_TRUE(panes::testing::focus_control(*window, provider_control_id("api-key", id)));
    // Typing goes into the focused key field. The checks that follow show the field's text is kept
    // out of the accessibility tree but kept in the model's buffer.
    window->type(secret);
    window->frame();
    EXPECT_THAT(window->accessibility_json().dump(), Not(HasSubstr(secret)));
    // The buffer holds the typed key in full; only its size is checked.
    EXPECT_EQ(pane->model().api_key_buffer(id)->size(), secret.size());

    pane->model().save_key(id);  // what "Save key" runs
    // The buffer is emptied at once, before the worker that stores the key has run.
    EXPECT_EQ(pane->model().api_key_buffer(id)->size(), 0U) << "the buffer is emptied as the job takes the key";
    settle();
    const auto stored = vorn_model_gateway::ApiKeyStore(stores.key_directory).api_key(id);
    // gtest builds the streamed message only when the assertion fails, so the error is read only
    // when there is one.
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    ASSERT_TRUE(stored->has_value());
    // The stored key is compared only through its view, which is the form the key store returns it
    // in.
    EXPECT_EQ(stored->value().view(), secret);
    expect_lines(
        {"label API key saved in the Vorn vault.", "label API key is stored in the Vorn vault.", "button Replace key"},
        {"button Save key"});
    // The key is checked against the tree again after the rebuild that the saved state causes.
    EXPECT_THAT(window->accessibility_json().dump(), Not(HasSubstr(secret)));
}

// Texts of the providers file as a hand edit or another program may leave them.
struct HostileProvider {
    std::string name;
    ProviderProfile profile;
    std::string title;  // the row's title
    std::string label;  // what the name field holds
    std::string endpoint;  // what the address field holds
    std::string model;  // what the model field holds
    std::string caption;  // the configuration's problem the provider brings, when it brings one
};

// NOLINTBEGIN(misc-misleading-bidirectional): texts with direction controls, the subject of the tests
std::vector<HostileProvider> hostile_providers()
{
    // Each profile is hosted and OpenAI-compatible, with its id, label and endpoint taken as
    // given.
    const auto hosted = [](std::string id, std::string label, std::string endpoint) {
        ProviderProfile profile = ProviderProfile::hosted(ProviderProtocol::OpenAiCompatible);
        profile.id = std::move(id);
        profile.label = std::move(label);
        profile.endpoint = std::move(endpoint);
        return profile;
    };
    // This is the configuration caption the page gives a provider with no endpoint, quoting its
    // cleaned title.
    const auto no_endpoint = [](std::string_view title) {
        return fmt::format("Provider configuration: {} has no endpoint address", title);
    };
    // The H3 label below has 10,000 characters, counting "H3 ", the isolate and 9,996 x's. With
    // the isolate removed it is cut to 128 characters: "H3 " and 125 x's.
    const std::string long_title = "H3 " + std::string(125, 'x');
    ProviderProfile with_model = hosted("h4", "H4 Evil", "https://\u202eevil.example/");
    // Once its isolate marks and escape sequence are removed, the model reads "gpt-4". This is the
    // text the save test extends.
    with_model.select_model("gpt\u2066-4\u2069\x1b[0m");
    return {
        {"escape sequences and control characters", hosted("h0", "H0 Ctl\x1b[31mRED\x1b[0m\a\bX\x1b]0;T\aY", ""),
         "H0 CtlREDXY", "H0 CtlREDXY", "", "", no_endpoint("H0 CtlREDXY")},
        {"a direction override", hosted("h1", "H1 Rtl \u202egpj.exe\u202c end", ""), "H1 Rtl gpj.exe end",
         "H1 Rtl gpj.exe end", "", "", no_endpoint("H1 Rtl gpj.exe end")},
        {"line and paragraph separators", hosted("h2", "H2 LS\u2028PS\u2029NEL\u0085 end", ""), "H2 LS PS NEL  end",
         "H2 LS PS NEL  end", "", "", no_endpoint("H2 LS PS NEL  end")},
        {"10,000 characters with an isolate", hosted("h3", "H3 \u2066" + std::string(9996, 'x'), ""), long_title,
         long_title, "", "", no_endpoint(long_title)},
        {"an endpoint with a direction mark and a model with an isolate", with_model, "H4 Evil", "H4 Evil",
         "https://evil.example/", "gpt-4", ""},
        {"an id with control characters and no name", hosted("h5\x07\u202e", " ", "https://llm.\u202eexample.net/v1"),
         "llm.example.net", "", "https://llm.example.net/v1", "",
         "Provider configuration: provider \"h5\" has no name"},
    };
}
// NOLINTEND(misc-misleading-bidirectional)

// Every text of the providers file (labels, ids, endpoints, models) is shown as application names are: no escape
// sequence, control or bidirectional character, each line break a blank, cut at the names' length; in the rows, the
// fields, the configuration's problems and the accessibility tree. Showing them leaves the file as it was.
TEST_F(AgentModelsPaneTest, ProviderTextsFromTheFileAreShownCleanedAndLeftAsStored)
{
    const auto cases = hostile_providers();
    for (const auto& c : cases) {
        // Every hostile profile goes into one file before the page opens.
        save_provider(c.profile);
    }
    const auto file = ProviderConfig::default_path();
    ASSERT_TRUE(file);
    // The file's bytes are kept so the test can check at the end that showing them changed
    // nothing.
    const std::string stored = test_support::read_file(*file);
    manager->set_snapshot(std::unexpected(std::string(manager_missing)));
    open();
    // No profile is dropped for its texts: all six are loaded.
    ASSERT_EQ(pane->model().providers().providers.size(), cases.size());

    const auto access = lines();
    // A missing field gives "<no field>", so it can't pass for an expected empty value.
    const auto value_of = [&](std::string_view part, const std::string& id) {
        const auto found = node(provider_control_id(part, id));
        return found ? found->value("value", std::string()) : std::string("<no field>");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(access, Contains("label " + c.title));
        EXPECT_TRUE(shows(c.title));
        EXPECT_EQ(value_of("label", c.profile.id), c.label);
        EXPECT_EQ(value_of("url", c.profile.id), c.endpoint);
        EXPECT_EQ(value_of("model", c.profile.id), c.model);
        if (!c.endpoint.empty()) {
            EXPECT_TRUE(shows(c.endpoint));
        }
        if (!c.caption.empty()) {
            EXPECT_THAT(access, Contains("label " + c.caption));
        }
    }
    // NOLINTBEGIN(misc-misleading-bidirectional): the characters that must be gone
    const std::string_view gone[] = {"\x1b",   "\a",     "\b",     "\u202e", "\u202c",
                                     "\u2066", "\u2069", "\u2028", "\u2029", "\u0085"};
    // NOLINTEND(misc-misleading-bidirectional)
    for (const std::string_view hostile : gone) {
        EXPECT_THAT(access, Not(Contains(HasSubstr(std::string(hostile)))))
            << ::testing::PrintToString(hostile) << " is in the accessibility tree";
    }
    // Any run of 126 x's would mean a label went past its cut length.
    EXPECT_THAT(access, Not(Contains(HasSubstr(std::string(126, 'x'))))) << "a label is cut as an application's name";
    EXPECT_EQ(test_support::read_file(*file), stored) << "showing the providers changed the file";
}

// A provider's form saves what its fields hold: a field the user changed as typed, a field left as the page filled it
// keeps the stored text, which the page showed cleaned.
TEST_F(AgentModelsPaneTest, SavingAProviderKeepsTheStoredTextsOfTheFieldsLeftAsTheyWere)
{
    for (const auto& c : hostile_providers()) {
        save_provider(c.profile);
    }
    manager->set_snapshot(std::unexpected(std::string(manager_missing)));
    open();
    // The file is read anew on each call, so each check sees what the last save wrote.
    const auto stored = [](std::string_view id) { return *ProviderConfig::load().find(id); };

    // Only the model changed: the label and the endpoint stay as stored.
    const ProviderProfile before = stored("h4");
    // The field shows the cleaned "gpt-4", so typing "-turbo" gives the saved model "gpt-4-turbo".
    type_into(provider_control_id("model", "h4"), "-turbo");
    pane->model().save_details("h4");  // what "Save details" runs
    settle();
    ASSERT_EQ(pane->model().provider_status(), "Provider details saved.");
    // The label and endpoint, left untouched, keep their stored text with its direction marks, not
    // the cleaned text the fields showed.
    EXPECT_EQ(stored("h4").label, before.label);
    EXPECT_EQ(stored("h4").endpoint, before.endpoint);
    EXPECT_EQ(stored("h4").default_model, "gpt-4-turbo");

    // The name changed: it is saved as the field holds it; the endpoint the user did not touch stays.
    type_into(provider_control_id("label", "h0"), " renamed");
    pane->model().save_details("h0");
    settle();
    // A changed field is saved as the field holds it, so the renamed label keeps none of the
    // removed escape or control characters.
    EXPECT_EQ(stored("h0").label, "H0 CtlREDXY renamed");
    EXPECT_EQ(stored("h0").endpoint, "");
    // Saving h4 and h0 rewrites the file, but h1's profile comes back equal to the one first
    // saved.
    EXPECT_EQ(stored("h1"), hostile_providers()[1].profile) << "another provider's texts stay";
}

TEST_F(AgentModelsPaneTest, FocusSurvivesAChange)
{
    ProviderProfile compatible = ProviderProfile::hosted(ProviderProtocol::OpenAiCompatible);
    compatible.default_model = "gpt-test";
    save_provider(compatible);
    open();
    const std::string label = provider_control_id("label", compatible.id);
    ASSERT_TRUE(panes::testing::focus_control(*window, label));
    // This checks that the URL field follows the label field in focus order before any change, so
    // the Tab after the rebuild can be compared against it.
    EXPECT_EQ(panes::testing::next_in_focus_order(*window, label), provider_control_id("url", compatible.id));
    window->type(" Renamed");
    window->frame();

    // A provider job's sentence brings a row of its own: the view is built anew, the field keeps the focus and
    // what was typed.
    const auto builds = pane->view_builds();
    // Removing the key is run directly on the model, and its sentence adds a row, which makes the
    // page rebuild its view.
    pane->model().remove_key(compatible.id);
    settle();
    EXPECT_GT(pane->view_builds(), builds);
    EXPECT_TRUE(has_line("label API key removed from the Vorn vault."));
    EXPECT_EQ(panes::testing::focused_id(*window), label);
    // The typed " Renamed" survives the rebuild in the field's text.
    EXPECT_THAT(lines(), Contains(HasSubstr("Compatible API Renamed")));
    window->tab();
    EXPECT_EQ(panes::testing::focused_id(*window), provider_control_id("url", compatible.id));

    // A request from the model's button keeps the focus where it was, and Tab goes on from it.
    const std::string stop = local_model_button_id("llama-8b", LocalModelAction::Stop);
    // No hook is set for stop, so the reading still shows Llama running and the Stop button stays
    // in place.
    press(stop);
    EXPECT_EQ(manager->count("stop llama-8b"), 1U);
    EXPECT_EQ(panes::testing::focused_id(*window), stop);
    window->tab();
    // Tab moves from Stop to the same model's Remove button.
    EXPECT_EQ(panes::testing::focused_id(*window), local_model_button_id("llama-8b", LocalModelAction::Remove));
}

}  // namespace
}  // namespace settings::panes::agent_models
