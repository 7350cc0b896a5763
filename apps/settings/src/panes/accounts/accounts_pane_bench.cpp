// The External Accounts page in the headless window over account stores in a temporary folder: building, laying out
// and drawing it with a few and with many accounts, a frame in which nothing changed (the page syncs every frame
// while it is shown), and a key answered in the page as the application shows it, inside its scroll view: the time
// from the key to its frame must not grow with the accounts.
#include "panes/accounts/accounts_pane.hpp"

#include "accounts/records.hpp"
#include "page_doc/page_doc.hpp"
#include "test_support/temp_home.hpp"
#include "vorn_ui/headless.hpp"
#include "vorn_ui/widgets/scrollable.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace settings::panes::accounts {
namespace {

using settings::accounts::AccountPaths;

// `count` WebDAV and CalDAV accounts, every third with a status.
void seed(const AccountPaths& paths, int count)
{
    account_registry::AccountStore store;
    account_registry::AccountSyncStatusStore statuses;
    for (int i = 0; i < count; ++i) {
        const bool calendar = i % 2 == 0;
        const std::string id = fmt::format("{}-{}", calendar ? "caldav" : "webdav", i);
        account_registry::Account account(id, calendar ? "caldav" : "webdav");
        account.display_name = fmt::format("Account number {}", i);
        settings::accounts::store_serialized_value(
            account, settings::accounts::DavAccount{.id = id,
                                                    .label = account.display_name,
                                                    .base_url = "https://dav.example.org/remote.php/dav",
                                                    .username = "sam"});
        store.accounts.push_back(std::move(account));
        if (i % 3 == 0) {
            statuses.statuses[id] = {.health = account_registry::AccountSyncHealth::Healthy,
                                     .last_success_unix = 1700000000};
        }
    }
    (void)paths.save_store(store);
    (void)paths.save_statuses(statuses);
}

// Where the vault's key is kept is found once, early, by the application (not measured here).
const AccountPaths& with_vault_key_found(const AccountPaths& paths)
{
    paths.prepare_vault();
    while (!paths.vault_ready()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return paths;  // NOLINT(bugprone-return-const-ref-from-parameter): given the fixture's paths, which outlive it
}

// The page opened: its accounts and saved credentials read on their workers, laid out and drawn; in the
// application's scroll view when `scrolled`.
struct Page {
    explicit Page(const AccountPaths& paths, vorn_ui::WindowSize size = {1040, 12000}, bool scrolled = false)
        : owned(std::make_unique<AccountsPane>(AccountsModelOptions{.paths = with_vault_key_found(paths)})),
          pane(*owned),
          root(scrolled ? vorn_ui::Scrollable::with_child(std::move(owned)).boxed()
                        : std::unique_ptr<vorn_ui::Widget>(std::move(owned))),
          window(*root, document, size)
    {
        window.frame();
        while (!pane.model().loaded() || pane.model().vault_opening()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            window.frame();
        }
        window.frame();
    }
    page_doc::Document document;
    std::unique_ptr<AccountsPane> owned;
    AccountsPane& pane;
    std::unique_ptr<vorn_ui::Widget> root;
    vorn_ui::HeadlessWindow window;
};

void BM_BuildLayOutAndDraw(benchmark::State& state)
{
    test_support::ConfigHome home("vorn-accounts-bench");
    const AccountPaths paths{.root = home.path() / "vorn"};
    seed(paths, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Page page(paths);
        benchmark::DoNotOptimize(page.window.last_frame());
    }
}
BENCHMARK(BM_BuildLayOutAndDraw)->Arg(3)->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_UnchangedFrame(benchmark::State& state)
{
    test_support::ConfigHome home("vorn-accounts-bench");
    const AccountPaths paths{.root = home.path() / "vorn"};
    seed(paths, static_cast<int>(state.range(0)));
    Page page(paths);
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.window.frame());
    }
}
BENCHMARK(BM_UnchangedFrame)->Arg(3)->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond);

// The page opened in a window of the program's size: from its construction to the frame that shows the accounts
// read on its workers.
void BM_OpenThePage(benchmark::State& state)
{
    test_support::ConfigHome home("vorn-accounts-bench");
    const AccountPaths paths{.root = home.path() / "vorn"};
    seed(paths, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Page page(paths, {1280, 800});
        benchmark::DoNotOptimize(page.window.last_frame());
    }
}
BENCHMARK(BM_OpenThePage)->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond);

// A key pressed on the open page of a window's size, inside the scroll view (Tab: the focus moves to the next
// control, the rows' buttons among them) and the frame that shows it.
void BM_AnswerAKey(benchmark::State& state)
{
    test_support::ConfigHome home("vorn-accounts-bench");
    const AccountPaths paths{.root = home.path() / "vorn"};
    seed(paths, static_cast<int>(state.range(0)));
    Page page(paths, {1280, 800}, /*scrolled=*/true);
    for (auto _ : state) {
        page.window.key(vorn_ui::Key::Tab);
        benchmark::DoNotOptimize(page.window.frame());
    }
}
BENCHMARK(BM_AnswerAKey)->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond);

// A character typed into the open add form above the lists, and the frame that shows it.
void BM_TypeIntoTheForm(benchmark::State& state)
{
    test_support::ConfigHome home("vorn-accounts-bench");
    const AccountPaths paths{.root = home.path() / "vorn"};
    seed(paths, static_cast<int>(state.range(0)));
    Page page(paths, {1280, 800}, /*scrolled=*/true);
    page.pane.model().open_add_form(AccountKind::CalDav);
    page.window.frame();
    page.window.frame();
    for (auto _ : state) {
        page.window.type("a");
        benchmark::DoNotOptimize(page.window.frame());
    }
}
BENCHMARK(BM_TypeIntoTheForm)->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace settings::panes::accounts
