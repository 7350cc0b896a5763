// The printing backend against a real scheduler: a cupsd started once for the suite on a free loopback port, with two
// IPP Everywhere printers simulated by ippeveprinter ("office" for the queues, "nearby" for discovery). DNS-SD needs
// an Avahi daemon, which the test cannot run without announcing printers on the machine's network, so discovery
// reads a fake ippfind that reports the "nearby" printer; adding it then goes to the real scheduler and printer.
// Scanners come from the real scanimage with SANE's test backend.

#include "system_ops/printing.hpp"
#include "system_ops/testing/fake_tools.hpp"
#include "system_ops/testing/cups_suite.hpp"
#include "system_ops/tool.hpp"

#include "cmd_runner/cmd_runner.hpp"
#include "system_ops/testing/fake_printing.hpp"
#include "test_buses/patience.hpp"
#include "test_buses/test_buses.hpp"
#include "test_buses/environment.hpp"
#include "test_buses/temp_dir.hpp"

#include <cups/cups.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

namespace system_ops::printing {

// Readable failure messages.
void PrintTo(const PrinterSupply& supply, std::ostream* out)
{
    *out << "{" << supply.name << ", " << (supply.level ? std::to_string(*supply.level) : "no level") << "}";
}
// Like the overload above, gtest finds this overload by argument-dependent lookup in the type's
// namespace and uses it to print a failing expectation on a DriverlessPrinter. A missing detail
// prints as "no detail".
void PrintTo(const DriverlessPrinter& printer, std::ostream* out)
{
    *out << "{" << printer.id << ", " << printer.name << ", " << printer.detail.value_or("no detail") << "}";
}
// Prints a scanner as its description, then its device, the two fields that ScannerEntry
// expectations below compare.
void PrintTo(const ScannerEntry& scanner, std::ostream* out)
{
    *out << "{" << scanner.description << ", " << scanner.device << "}";
}

namespace {

using system_ops::testing::FakePrinting;
using namespace std::chrono_literals;
using system_ops::testing::free_port;
using system_ops::testing::printer_uri;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Overwrites `file` with `text`. The stream closes when the function returns, so the text is on
// disk before any tool reads the file.
void write_file(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file);
    out << text;
}

// Every test starts with a scheduler without queues or jobs. Fake tools (ippfind) come first on PATH.
class CupsTest : public system_ops::testing::CupsSuite<system_ops::testing::FakeTools> {
protected:
    // Runs for each test against the scheduler shared by the suite. When the suite is skipped or
    // cupsd is not running, nothing is set up: printing_ stays empty and TearDown leaves the fake
    // tools alone.
    void SetUp() override
    {
        CupsSuite::SetUp();
        if (IsSkipped() || !cups_running()) {
            return;
        }
        // This is set before the fatal-failure check, so TearDown still undoes the fake tools
        // after a setup that failed.
        tools_ready_ = true;
        if (HasFatalFailure()) {
            return;
        }
        // The backend is pointed at the test's cupsd by its address, not at the machine's default
        // scheduler.
        printing_.emplace(CupsPrinting::Options{.server = cups().address()});
        const auto queues = printing_->queues();
        // A fatal failure here stops the test before its body runs, so no test meets a queue left
        // over from an earlier one.
        ASSERT_TRUE(queues.has_value()) << queues.error();
        for (const auto& queue : *queues) {
            ASSERT_TRUE(printing_->remove_queue(queue.name).has_value());  // takes its jobs with it
        }
    }

    // The scheduler outlives each test, so only the per-test fake tools are undone here. That
    // happens only when SetUp got far enough to set them up.
    void TearDown() override
    {
        if (tools_ready_) {
            FakeTools::TearDown();
        }
    }

    // A client tool (lpadmin, lp, lpstat) talking to the test's scheduler; its standard output.
    std::string client(const std::string& program, std::vector<std::string> args)
    {
        // CUPS_SERVER sends the tool to the test's cupsd. LC_ALL=C keeps its messages in the
        // untranslated wording that the tests match, such as "disabled" and "Description:".
        auto out = cmd_runner::run({.program = program,
                                    .args = std::move(args),
                                    .env = {{"CUPS_SERVER", cups().address()}, {"LC_ALL", "C"}},
                                    .time_limit = 60s});
        // A tool that cannot start, or that exits with a failure, is recorded as a failure, but
        // the test goes on. An empty string stands in for the output it did not give.
        EXPECT_TRUE(out.has_value()) << program << ": " << (out ? "" : out.error().message);
        if (!out) {
            return {};
        }
        EXPECT_TRUE(out->status.success()) << program << ": " << out->stderr_text();
        return out->stdout_text();
    }

    // Adds the printer at `uri` through the backend, waits until the scheduler has set it up, and answers the
    // queue's name.
    std::string add(const std::string& uri, const std::string& name)
    {
        // The names already taken decide which name the backend will pick. When the listing fails,
        // no names count as taken.
        const auto listed = printing_->queues();
        std::vector<std::string> taken;
        for (const auto& queue : listed ? *listed : std::vector<PrintQueue>{}) {
            taken.push_back(queue.name);
        }
        // Reads how often the scheduler has announced a queue under the name the backend is
        // expected to choose, before the add. The wait below can then tell a fresh setup from an
        // earlier one under the same name. Example: a count of 0 here means waiting until the
        // count reaches 1.
        const std::size_t before = cups().times_available(unused_queue_name(name, taken));
        const auto added = printing_->add_driverless(uri, name);
        EXPECT_TRUE(added.has_value()) << added.error();
        if (!added) {
            return {};
        }
        const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
        // Polls every 20 ms, for at most test_buses::patience. On timeout the failure is recorded
        // and the name is still returned, so the test can go on.
        while (cups().times_available(*added) <= before) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "queue " << *added << " was never set up";
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return *added;
    }

    // Every queue added this way points at the simulated "office" printer.
    std::string add_office(const std::string& name) { return add(cups().office_uri(), name); }

    // The device address of a queue, as lpstat shows it.
    std::string device_of(const std::string& queue)
    {
        const std::string out = client("lpstat", {"-v", queue});
        const auto colon = out.find(": ");
        return colon == std::string::npos ? out : std::string(detail::trim(out.substr(colon + 2)));
    }

    // With `live` set, the list comes from queues_with_live_details, which also asks each printer
    // for its supplies; without it, only the scheduler is asked. Answers nullopt when the listing
    // fails or holds no queue of that name.
    std::optional<PrintQueue> queue(const std::string& name, bool live = false)
    {
        const auto list = live ? printing_->queues_with_live_details() : printing_->queues();
        EXPECT_TRUE(list.has_value()) << list.error();
        if (list) {
            for (const auto& q : *list) {
                if (q.name == name) {
                    return q;
                }
            }
        }
        return std::nullopt;
    }

    // Looks up a job by its number in the backend's list. A job that has finished printing drops
    // out of that list, and the job test below relies on this to see completion.
    std::optional<PrintJob> job(const std::string& id)
    {
        const auto list = printing_->jobs();
        EXPECT_TRUE(list.has_value()) << list.error();
        if (list) {
            for (const auto& j : *list) {
                if (j.id == id) {
                    return j;
                }
            }
        }
        return std::nullopt;
    }

    // Submits a small job and answers its id ("request id is office-3 (1 file(s))").
    std::string submit(const std::string& queue_name, std::vector<std::string> options = {})
    {
        // The file lies in the test's temporary directory and is rewritten on each call. That is
        // harmless, because lp has sent the file by the time it returns.
        const auto file = dir_ / "page.txt";
        write_file(file, "Hello from the settings test\n");
        // Extra options go before the file name so that lp reads them as options. For example,
        // {"-H", "hold"} gives "lp -d Office -t … -H hold page.txt".
        std::vector<std::string> args = {"-d", queue_name, "-t", "Quarterly report"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(file.string());
        const std::string text = client("lp", args);
        std::smatch match;
        // The pattern is built from the queue name, so "request id is Office-3 (1 file(s))"
        // answers "3". Without a match the answer is an empty string, and the expectation above
        // fails.
        const std::regex id_pattern(fmt::format("request id is {}-([0-9]+)", queue_name));
        EXPECT_TRUE(std::regex_search(text, match, id_pattern)) << text;
        return match.empty() ? "" : match[1].str();
    }

    // Whether SetUp reached the fake tools, so TearDown knows whether to undo them.
    bool tools_ready_ = false;
    // Empty until SetUp finds a running scheduler, then rebuilt for each test.
    std::optional<CupsPrinting> printing_;
};

// SetUp removed every queue, and their jobs went with them. Both lists therefore come back empty
// rather than failing, including the listing that asks printers for live details.
TEST_F(CupsTest, SchedulerWithoutPrintersListsNothing)
{
    const auto queues = printing_->queues_with_live_details();
    ASSERT_TRUE(queues.has_value()) << queues.error();
    EXPECT_THAT(*queues, IsEmpty());
    const auto jobs = printing_->jobs();
    ASSERT_TRUE(jobs.has_value()) << jobs.error();
    EXPECT_THAT(*jobs, IsEmpty());
}

TEST_F(CupsTest, DriverlessPrinterIsAddedPausedResumedMadeDefaultAndRemoved)
{
    // The display name becomes the queue's description exactly as given. The queue name keeps
    // letters and digits, turns each run of other characters into one underscore and drops a
    // trailing one, so "… (2nd floor)" ends in "_2nd_floor".
    const std::string office = add_office("Vorn Office (2nd floor)");
    EXPECT_EQ(office, "Vorn_Office_2nd_floor");
    EXPECT_EQ(device_of(office), cups().office_uri());
    EXPECT_THAT(client("lpstat", {"-l", "-p", office}), HasSubstr("Description: Vorn Office (2nd floor)"));
    auto q = queue(office);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->state, QueueState::Ready);
    EXPECT_TRUE(q->accepting_jobs);
    EXPECT_FALSE(q->is_default);

    // The pause is checked in two places. The backend shows the Paused state with a "paused"
    // reason, and lpstat shows that the scheduler itself stopped the queue.
    const auto paused = printing_->set_enabled(office, false);
    ASSERT_TRUE(paused.has_value()) << paused.error();
    q = queue(office);
    EXPECT_EQ(q->state, QueueState::Paused);
    EXPECT_THAT(q->state_reasons, Contains("paused"));
    EXPECT_THAT(client("lpstat", {"-p", office}), HasSubstr("disabled"));

    ASSERT_TRUE(printing_->set_enabled(office, true).has_value());
    EXPECT_EQ(queue(office)->state, QueueState::Ready);

    // A second queue shows that making one queue the default leaves the other not default, and
    // that removing one queue leaves the other in place.
    const std::string second = add_office("Second");
    ASSERT_TRUE(printing_->set_default(office).has_value());
    EXPECT_TRUE(queue(office)->is_default);
    EXPECT_FALSE(queue(second)->is_default);
    EXPECT_THAT(client("lpstat", {"-d"}), HasSubstr(office));

    ASSERT_TRUE(printing_->remove_queue(office).has_value());
    EXPECT_EQ(queue(office), std::nullopt);
    EXPECT_TRUE(queue(second).has_value());
}

TEST_F(CupsTest, AddingNeverChangesAnExistingQueue)
{
    // A queue set up elsewhere for another device, under the name the printer would get (names ignore case).
    const std::string elsewhere = fmt::format("ipp://127.0.0.1:{}/ipp/print", free_port());
    // lpadmin here only registers a name and a device, with no printer behind it. Taken names
    // compare without regard to case, so the first add gets the suffix -2 and the next -3, while
    // the existing queue keeps its device.
    client("lpadmin", {"-p", "vorn_office", "-v", elsewhere});
    const std::string first = add_office("Vorn Office");
    EXPECT_EQ(first, "Vorn_Office-2");
    const std::string again = add_office("Vorn Office");
    EXPECT_EQ(again, "Vorn_Office-3");
    EXPECT_EQ(device_of("vorn_office"), elsewhere);
    EXPECT_EQ(device_of(first), cups().office_uri());
    EXPECT_EQ(device_of(again), cups().office_uri());
}

TEST_F(CupsTest, PrintersThatCannotBeReachedAreNotAdded)
{
    // A loopback port with nothing listening. The backend checks that the printer answers before
    // it creates a queue, and reports printer_not_answering when it does not.
    const std::string silent = printer_uri(free_port());
    const auto added = printing_->add_driverless(silent, "Ghost");
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), printer_not_answering);

    // Each of these addresses fails the address check: a non-IPP scheme, no host, a space, a
    // leading dash, an embedded newline and the empty string.
    for (const std::string bad : {"http://127.0.0.1:631/ipp/print", "ipp://", "ipp://host/with space",
                                  "-ipp://host/print", "ipp://host/print\nx", ""}) {
        const auto refused = printing_->add_driverless(bad, "Bad");
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_THAT(refused.error(), HasSubstr("is not the address of an IPP printer")) << bad;
    }
    // Neither the unreachable printer nor any refused address left a queue behind.
    EXPECT_THAT(*printing_->queues(), IsEmpty());
}

TEST_F(CupsTest, LiveDetailsAreThePrintersOwnSupplyLevels)
{
    const std::string office = add_office("Office");
    // A queue whose printer is gone (nothing listens on its port).
    client("lpadmin", {"-p", "gone", "-v", printer_uri(free_port())});

    const auto scheduler_only = queue(office);
    ASSERT_TRUE(scheduler_only.has_value());
    // The plain listing does not contact printers, so live_details stays false.
    EXPECT_FALSE(scheduler_only->live_details);

    const auto live = queue(office, true);
    ASSERT_TRUE(live.has_value());
    EXPECT_TRUE(live->live_details);
    // What ippeveprinter reports for its toner.
    EXPECT_EQ(live->supplies, (std::vector<PrinterSupply>{{.name = "Toner Waste Tank", .level = 25},
                                                          {.name = "Black Toner", .level = 75}}));
    // A printer that cannot be reached marks only its own queue as having no live details and
    // leaves that queue's supplies unset. The listing as a whole still succeeds.
    const auto gone = queue("gone", true);
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->live_details);
    EXPECT_EQ(gone->supplies, std::nullopt);
}

TEST_F(CupsTest, JobsAreListedCanceledAndRetried)
{
    const std::string office = add_office("Office");
    // A paused queue keeps its jobs waiting, so that they can be looked at.
    ASSERT_TRUE(printing_->set_enabled(office, false).has_value());
    const std::string waiting = submit(office);
    // "-H hold" asks the scheduler to hold the job, which gives a second job in a different state.
    const std::string held = submit(office, {"-H", "hold"});

    auto j = job(waiting);
    ASSERT_TRUE(j.has_value()) << "job " << waiting;
    EXPECT_EQ(j->state, JobState::Waiting);
    EXPECT_EQ(j->title, "Quarterly report");
    EXPECT_EQ(j->printer, office);
    EXPECT_FALSE(j->owner.empty());
    EXPECT_GT(j->size, 0U);
    EXPECT_EQ(job(held)->state, JobState::Held);

    ASSERT_TRUE(printing_->cancel_job(waiting).has_value());
    EXPECT_EQ(job(waiting)->state, JobState::Canceled);  // still listed, so that it can be retried
    // Retrying a canceled job puts it back in the waiting state under the same number.
    const auto retried = printing_->retry_job(waiting);
    ASSERT_TRUE(retried.has_value()) << retried.error();
    EXPECT_EQ(job(waiting)->state, JobState::Waiting);

    // Resumed, the queue prints both to the simulated printer.
    ASSERT_TRUE(printing_->cancel_job(held).has_value());
    // Resuming the queue lets the waiting job print. The held job was canceled first, so only one
    // job has to finish.
    ASSERT_TRUE(printing_->set_enabled(office, true).has_value());
    const auto deadline = std::chrono::steady_clock::now() + test_buses::patience;
    // Polls every 50 ms until the job leaves the backend's list, which happens once the scheduler
    // counts it as completed. At the deadline, the fatal assertion ends the test.
    while (job(waiting).has_value()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the job never printed";
        std::this_thread::sleep_for(50ms);
    }
    // lpstat's list of completed jobs confirms that the job printed rather than disappearing some
    // other way.
    EXPECT_THAT(client("lpstat", {"-W", "completed", "-o", office}), HasSubstr(fmt::format("{}-{}", office, waiting)));
}

TEST_F(CupsTest, MissingQueuesAndJobsAreNamedInTheSchedulersWords)
{
    // A missing queue or job is reported in the scheduler's own words, passed through unchanged.
    EXPECT_EQ(printing_->remove_queue("vtest").error(), "The printer or class does not exist.");
    EXPECT_EQ(printing_->set_enabled("ghost", true).error(), "The printer or class does not exist.");
    EXPECT_EQ(printing_->cancel_job("4242").error(), "Job #4242 does not exist.");
}

TEST_F(CupsTest, DiscoveredPrinterIsAddedAsANewQueue)
{
    // What ippfind's printf prints for each printer found: address, name, make and model.
    const std::string nearby = cups().nearby_uri();
    // The fake ippfind prints two records, with fields separated by the byte 0x1f and each record
    // ended by 0x1e. One is the test's nearby printer; the other is an eSCL address with an empty
    // make and model.
    tool("ippfind", {{.args = "*",
                      .out = fmt::format("{0}\x1fVorn Nearby\x1fVorn IPP Everywhere\x1e"
                                         "ipp://scanner.local.:80/eSCL\x1f"
                                         "A scanner only\x1f\x1e",
                                         nearby)}});
    // The result comes back ordered by name, with "A scanner only" first, not in the order ippfind
    // printed. An empty third field leaves detail unset.
    const auto found = printing_->discover_driverless();
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_THAT(*found,
                ElementsAre(DriverlessPrinter{.id = "ipp://scanner.local.:80/eSCL", .name = "A scanner only"},
                            DriverlessPrinter{.id = nearby, .name = "Vorn Nearby", .detail = "Vorn IPP Everywhere"}));

    // Adding a discovered entry uses its id as the address and its name as the display name. The
    // request goes to the real scheduler and the simulated printer.
    const std::string added = add(found->back().id, found->back().name);
    EXPECT_EQ(added, "Vorn_Nearby");
    EXPECT_EQ(device_of(added), nearby);
    EXPECT_EQ(queue(added)->state, QueueState::Ready);

    // Only services that print a driverless format are asked for, within the discovery time.
    const auto call = calls().front();
    EXPECT_THAT(std::vector(call.begin(), call.begin() + 6),
                ElementsAre("ippfind", "-T", "5", "_ipps._tcp", "_ipp._tcp", "("));
    EXPECT_THAT(call, Contains("image/pwg-raster"));
    EXPECT_THAT(call, Contains("{service_name}"));
}

TEST_F(CupsTest, TheBackendServesSeveralThreadsAtOnce)
{
    (void)add_office("Office");  // its name is not needed: the threads read whatever the queue list holds
    // A jthread joins when it is destroyed, so clearing the vector waits for all four threads
    // before failures is read.
    std::vector<std::jthread> threads;
    threads.reserve(4);
    // Atomic because all four threads increment it.
    std::atomic<int> failures = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                const auto queues = printing_->queues_with_live_details();
                const auto jobs = printing_->jobs();
                // A round fails when either list is missing, when the queue count is not exactly
                // one, or when live details were not fetched.
                if (!queues || queues->size() != 1 || !queues->front().live_details || !jobs) {
                    ++failures;
                }
            }
        });
    }
    threads.clear();
    EXPECT_EQ(failures, 0);
}

// What a watch of the printing system told so far.
class ToldChanges {
public:
    // Both callbacks capture the shared state by value, so they stay usable for as long as the
    // watch holds them, even after this object is gone. Each callback takes the mutex and wakes
    // every waiter.
    PrintingNotices notices()
    {
        return {.changed =
                    [state = state_] {
                        const std::lock_guard lock(state->mutex);
                        // Counts every change the watch tells. Callers compare this count with one
                        // taken before they act.
                        ++state->changes;
                        state->told.notify_all();
                    },
                .ended =
                    [state = state_](std::string why) {
                        const std::lock_guard lock(state->mutex);
                        // Keeps the reason the watch gave for ending. The tests expect no reason
                        // at all.
                        state->ended = std::move(why);
                        state->told.notify_all();
                    }};
    }
    // Waits (at most test_buses::patience) for a change told after the `seen` ones; whether one came.
    bool wait_beyond(std::size_t seen)
    {
        // The predicate form of wait_for rechecks the count after every wakeup. It answers false
        // only when patience runs out with no count above `seen`.
        std::unique_lock lock(state_->mutex);
        return state_->told.wait_for(lock, test_buses::patience, [&] { return state_->changes > seen; });
    }
    std::size_t changes()
    {
        const std::lock_guard lock(state_->mutex);
        return state_->changes;
    }
    std::optional<std::string> ended()
    {
        const std::lock_guard lock(state_->mutex);
        return state_->ended;
    }

private:
    // Shared between this object and the callbacks handed to the watch. The mutex guards both
    // fields, and the condition variable waits on that mutex.
    struct State {
        std::mutex mutex;
        std::condition_variable told;
        std::size_t changes = 0;
        std::optional<std::string> ended;
    };
    // Created together with the object, so every call to notices() hands out callbacks on the same
    // state.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

http_t* connect_to(const std::string& server)
{
    const auto colon = server.rfind(':');
    int cancel = 0;
    http_t* http = httpConnect2(server.substr(0, colon).c_str(), std::stoi(server.substr(colon + 1)), nullptr,
                                AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000, &cancel);
    // A failed connection is recorded and returned as null, and both callers check for null before
    // using the connection.
    EXPECT_NE(http, nullptr);
    return http;
}

// A subscription that nobody will cancel, carrying `tag` as its user data.
void leave_subscription(const std::string& server, const std::string& tag)
{
    // Talks to the scheduler through libcups directly, not through the backend, so the
    // subscription looks like one made by some other program.
    http_t* http = connect_to(server);
    if (http == nullptr) {
        return;
    }
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // The ippget pull method makes a subscription that is read by polling, and printer-added is
    // its event. A lease duration of 0 is IPP's way of asking for a lease with no end.
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "printer-added");
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", 0);
    // The tag travels as notify-user-data, the attribute that subscription_tags reads back.
    ippAddOctetString(request, IPP_TAG_SUBSCRIPTION, "notify-user-data", tag.data(), static_cast<int>(tag.size()));
    ippDelete(cupsDoRequest(http, request, "/"));
    // Any status up to successful-ok-events-complete counts as success.
    EXPECT_LE(cupsLastError(), IPP_STATUS_OK_EVENTS_COMPLETE) << cupsLastErrorString();
    httpClose(http);
}

// The scheduler's subscriptions of this user, by the user data they carry (through libcups, beside the backend).
std::vector<std::string> subscription_tags(const std::string& server)
{
    // Stays empty when no connection can be made.
    std::vector<std::string> tags;
    http_t* http = connect_to(server);
    if (http == nullptr) {
        return tags;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // my-subscriptions limits the answer to this user's subscriptions.
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 1);
    ipp_t* response = cupsDoRequest(http, request, "/");
    // Walks every notify-user-data attribute in the response. The length is clamped at 0 before it
    // is used as a size.
    for (ipp_attribute_t* attr = ippFindAttribute(response, "notify-user-data", IPP_TAG_STRING); attr != nullptr;
         attr = ippFindNextAttribute(response, "notify-user-data", IPP_TAG_STRING)) {
        int length = 0;
        const auto* data = static_cast<const char*>(ippGetOctetString(attr, 0, &length));
        tags.emplace_back(data, static_cast<std::size_t>(std::max(length, 0)));
    }
    ippDelete(response);
    httpClose(http);
    return tags;
}

TEST_F(CupsTest, ChangesOfQueuesAndJobsAreToldAsTheSchedulerMakesThem)
{
    // A subscription of an earlier run that ended without cancelling it (its program is gone).
    const std::string boot = [] {
        // The kernel's boot id ties a tag to the current boot of the machine, so the tags below
        // differ from this run's tag only in the process id.
        std::ifstream file("/proc/sys/kernel/random/boot_id");
        std::string id;
        std::getline(file, id);
        return id;
    }();
    // A tag in the backend's format for this boot, but with another process id. The backend is
    // expected to treat its subscription as abandoned.
    const std::string gone = fmt::format("vorn-settings {} {}", 999999999, boot);
    // A tag outside the backend's format, which the backend must leave alone.
    const std::string others = "another program's";
    for (const std::string& tag : {gone, others}) {
        leave_subscription(cups().address(), tag);
    }
    ASSERT_THAT(subscription_tags(cups().address()), ::testing::IsSupersetOf({gone, others}));

    ToldChanges told;
    // Starting the watch subscribes under this process's tag and cancels the abandoned
    // subscription, while the other program's subscription stays.
    auto watch = printing_->watch_changes(told.notices());
    ASSERT_TRUE(watch.has_value()) << watch.error();
    const std::string ours = fmt::format("vorn-settings {} {}", ::getpid(), boot);
    const auto tags = subscription_tags(cups().address());
    EXPECT_THAT(tags, ::testing::IsSupersetOf({ours, others}));
    EXPECT_THAT(tags, Not(Contains(gone))) << "the one left behind is cancelled";

    // A queue added, paused, a job submitted: each is told, with no asking in between.
    std::size_t seen = told.changes();
    const std::string office = add_office("Office");
    EXPECT_TRUE(told.wait_beyond(seen)) << "a new queue";
    seen = told.changes();
    // cupsdisable pauses the queue outside the backend, so the notice can only come from the
    // scheduler.
    client("cupsdisable", {office});
    EXPECT_TRUE(told.wait_beyond(seen)) << "a paused queue";
    seen = told.changes();
    submit(office);
    EXPECT_TRUE(told.wait_beyond(seen)) << "a new job";
    EXPECT_EQ(told.ended(), std::nullopt);

    // Dropped, the watch stops listening and its subscription is cancelled.
    watch->reset();
    EXPECT_TRUE(cmd_runner::wait_until_idle(30s));
    EXPECT_THAT(subscription_tags(cups().address()), AllOf(Not(Contains(ours)), Contains(others)));
    // Dropping a watch is not reported as an end.
    EXPECT_EQ(told.ended(), std::nullopt);
}

TEST_F(CupsTest, AWatchThatCannotListenOrSubscribeSaysWhy)
{
    // One case for each way the watch can fail: unable to listen, or unable to subscribe.
    struct Case {
        std::string name;
        std::optional<std::string> monitor_error;  // a dbus-monitor that fails so, else the real one
        std::string server;
        std::string error;  // how the sentence begins
    };
    // A loopback port with nothing listening, used for the case without a scheduler.
    const int nobody = free_port();
    const std::vector<Case> cases = {
        {"no system bus", "Failed to open connection to system bus: Could not connect\n", cups().address(),
         "the printing system's changes cannot be followed: dbus-monitor ended: Failed to open connection to system "
         "bus: Could not connect"},
        {"no scheduler", std::nullopt, fmt::format("127.0.0.1:{}", nobody),
         fmt::format("the CUPS scheduler is not running (cannot connect to 127.0.0.1:{})", nobody)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.monitor_error) {
            // A fake dbus-monitor that prints the error and exits with code 1, so the watch fails
            // while trying to listen.
            tool("dbus-monitor", {{.args = "*", .err = *c.monitor_error, .code = 1}});
        }
        ToldChanges told;
        // A fresh backend for each case, pointed at that case's server.
        CupsPrinting printing({.server = c.server});
        auto watch = printing.watch_changes(told.notices());
        ASSERT_FALSE(watch.has_value());
        EXPECT_THAT(watch.error(), StartsWith(c.error));
        // Removing the fake lets the next case use the real dbus-monitor.
        std::filesystem::remove(dir_ / "bin" / "dbus-monitor");
        EXPECT_TRUE(cmd_runner::wait_until_idle(30s)) << "nothing is left running";
        EXPECT_EQ(told.ended(), std::nullopt);
    }
    // Neither failed watch left a subscription behind under the backend's tag.
    EXPECT_THAT(subscription_tags(cups().address()), Not(Contains(StartsWith("vorn-settings"))));
}

// ---- Without the scheduler -------------------------------------------------------------------------------------

TEST(CupsArgumentsTest, BadNamesAndIdsNeverReachTheScheduler)
{
    // Nothing listens on this port: an argument that got through would fail with a connection error instead.
    const int nobody = free_port();
    // Every call below must be refused by its argument check, because a call that reached the
    // network would report a connection error instead. Job numbers must be digits only and must
    // not be 0.
    CupsPrinting printing({.server = fmt::format("127.0.0.1:{}", nobody)});
    EXPECT_EQ(printing.set_default("a/b").error(), "\"a/b\" is not a printer queue name");
    EXPECT_EQ(printing.remove_queue("").error(), "\"\" is not a printer queue name");
    EXPECT_EQ(printing.set_enabled("with space", true).error(), "\"with space\" is not a printer queue name");
    EXPECT_EQ(printing.cancel_job("-a").error(), "\"-a\" is not a print job number");
    EXPECT_EQ(printing.retry_job("12a").error(), "\"12a\" is not a print job number");
    EXPECT_EQ(printing.cancel_job("0").error(), "\"0\" is not a print job number");

    // The only call with valid input does try the network, which shows that the server here really
    // is unreachable.
    const auto queues = printing.queues_with_live_details();
    ASSERT_FALSE(queues.has_value());
    EXPECT_EQ(queues.error(),
              fmt::format("the CUPS scheduler is not running (cannot connect to 127.0.0.1:{})", nobody));
}

// Without a scheduler every request says so in its error: the machine's own (a socket with nothing behind it, a
// loopback port nobody listens on) is not running. Never libcups's bare word for every failed connection ("Host is
// down"). (A scheduler on another machine cannot be reached "at host:port (reason)"; no test here depends on a name
// server or on a remote address.)
TEST(CupsWithoutSchedulerTest, EveryRequestSaysTheSchedulerIsNotRunning)
{
    const test_buses::TempDir dir;
    // The socket path names a file that is never created.
    const std::string socket = (dir.path() / "cups.sock").string();
    const int nobody = free_port();
    struct Case {
        std::string server;
        std::string error;
    };
    const std::vector<Case> cases = {
        {socket, fmt::format("the CUPS scheduler is not running (cannot connect to {})", socket)},
        {fmt::format("127.0.0.1:{}", nobody),
         fmt::format("the CUPS scheduler is not running (cannot connect to 127.0.0.1:{})", nobody)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        CupsPrinting printing({.server = c.server});
        const auto queues = printing.queues();
        const auto jobs = printing.jobs();
        const auto paused = printing.set_enabled("Office", false);
        ASSERT_FALSE(queues.has_value());
        ASSERT_FALSE(jobs.has_value());
        ASSERT_FALSE(paused.has_value());
        // Every kind of request, whether it lists or changes something, opens its message with the
        // same cause. scheduler_unreachable recognizes these messages but not an unrelated one
        // such as "Forbidden".
        for (const std::string& error : {queues.error(), jobs.error(), paused.error()}) {
            EXPECT_THAT(error, StartsWith(c.error));
            EXPECT_THAT(error, Not(HasSubstr("Host is down")));
            EXPECT_TRUE(scheduler_unreachable(error)) << error;
        }
        // For a queue listing, the message is exactly the sentence, with nothing appended.
        EXPECT_EQ(queues.error(), c.error);
    }
    EXPECT_FALSE(scheduler_unreachable("Forbidden"));

    // The scheduler libcups is configured for, a socket: asked on a thread of its own, whose libcups reads the
    // configuration afresh.
    const test_buses::ScopedEnvironment env({{"CUPS_SERVER", socket}});
    // Filled in on the other thread. Joining that thread before reading makes the write visible
    // here.
    std::optional<Result<std::vector<PrintQueue>>> configured;
    // A default-constructed backend uses the scheduler libcups is configured for, which here is
    // the socket set in CUPS_SERVER.
    std::thread([&] { configured = CupsPrinting().queues(); }).join();
    ASSERT_TRUE(configured && !configured->has_value());
    EXPECT_EQ(configured->error(), fmt::format("the CUPS scheduler is not running (cannot connect to {})", socket));
}

// While no scheduler runs, a page waits for its socket instead of asking on a timer: the socket's appearance is
// told (the folder it lives in may not exist yet); a scheduler reached over the network cannot be watched.
TEST(SchedulerWatchTest, TheSchedulerSocketAppearingIsTold)
{
    const test_buses::TempDir dir;
    // The path lies two folders deep below the temporary directory, and neither folder exists when
    // the watch starts.
    const std::filesystem::path socket_path = dir.path() / "run" / "cups" / "cups.sock";
    std::mutex mutex;
    std::condition_variable told;
    int appeared = 0;
    CupsPrinting printing({.server = socket_path.string()});
    // The callback counts each appearance under the mutex and wakes the waiting test thread.
    auto watch = printing.watch_scheduler([&] {
        const std::lock_guard lock(mutex);
        ++appeared;
        told.notify_all();
    });
    ASSERT_TRUE(watch.has_value()) << watch.error();

    // Creating the folders and then binding a Unix socket is what makes the socket file appear.
    std::filesystem::create_directories(socket_path.parent_path());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, so the path and its terminating zero must fit. The
    // zero-initialised address supplies that terminator.
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::ranges::copy(socket_path.string(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(told.wait_for(lock, test_buses::patience, [&] { return appeared > 0; }));
    }
    // The watch is dropped before the listener closes, so the close cannot be told as a change.
    watch->reset();
    ::close(listener);

    // A host and port instead of a socket path leaves no file to watch, so watch_scheduler fails
    // and says why.
    CupsPrinting remote({.server = "192.0.2.1:631"});
    const auto none = remote.watch_scheduler([] {});
    ASSERT_FALSE(none.has_value());
    EXPECT_THAT(none.error(), HasSubstr("reached over the network"));
}

TEST(QueueStateTest, AStoppedQueueIsPausedEvenWhenOffline)
{
    const std::vector<std::string> offline = {"offline-report"};
    // The first argument is the scheduler's state number and the second is its list of reasons.
    // State 5 gives Paused with or without offline-report. offline-report turns 3 and 4 into
    // Offline, while another reason such as a low-media warning leaves 4 as Printing.
    EXPECT_EQ(queue_state(5, offline), QueueState::Paused);
    EXPECT_EQ(queue_state(5, {}), QueueState::Paused);
    EXPECT_EQ(queue_state(3, offline), QueueState::Offline);
    EXPECT_EQ(queue_state(4, offline), QueueState::Offline);
    EXPECT_EQ(queue_state(4, {"media-low-warning"}), QueueState::Printing);
    EXPECT_EQ(queue_state(3, {}), QueueState::Ready);
}

TEST(SupplyLevelsTest, LevelsArePercentagesOfTheCapacity)
{
    // Each supply is a "key=value;" string, matched by position with a list of descriptions.
    // Worked cases: a level of 50 against a capacity of 200 gives 25; a negative level gives none;
    // 250 without a capacity gives 100; a capacity of 0 keeps 40 as a percentage; the largest int
    // for both gives 100 without overflow; and a level too large for an int gives none.
    const auto supplies = parse_supplies(
        {"index=1;type=toner;unit=percent;maxcapacity=100;level=75;colorantname=black;",
         "index=2;type=wasteToner;maxcapacity=200;level=50;colorantname=unknown;",
         "index=3;type=ink;maxcapacity=100;level=-3;colorantname=cyan;", "index=4;type=ink;level=250;",
         "index=5;type=ink;maxcapacity=0;level=40;", "index=6;level=x1;",
         "index=7;type=ink;maxcapacity=2147483647;level=2147483647;", "index=8;type=ink;level=99999999999;"},
        {"Black Toner", "", "Cyan\x1b[31m Ink"});
    // A name comes from the description at the same position, with control sequences removed. An
    // empty or missing description falls back to the type, and to "supply" when there is no type.
    EXPECT_EQ(supplies, (std::vector<PrinterSupply>{{.name = "Black Toner", .level = 75},
                                                    {.name = "wasteToner", .level = 25},
                                                    {.name = "Cyan Ink"},
                                                    {.name = "ink", .level = 100},
                                                    {.name = "ink", .level = 40},
                                                    {.name = "supply"},
                                                    {.name = "ink", .level = 100},
                                                    {.name = "ink"}}));
}

TEST(SupplyLevelsTest, ASupplyWhoseTextsCleanToNothingIsStillNamed)
{
    // A printer's texts may hold nothing but control characters and blanks: the next text that shows something
    // names the supply, and "supply" when none does.
    const struct {
        // The supply string, the description text and the name expected for that pair.
        std::string value;
        std::string description;
        std::string name;
    } cases[] = {
        {"type=toner;colorantname=black;level=40;", std::string("\x10 \0\t", 4), "black toner"},
        {"type=ink;colorantname=unknown;", "\x1b[0m", "ink"},
        {"type=\x1b;colorantname=\x07;", "   ", "supply"},
        {"type= ;", "", "supply"},
    };
    // In order: a description of control characters, a blank and a zero byte (kept by the explicit
    // length of 4) falls back to type and colorant as "black toner"; the colorant "unknown" is
    // skipped, which gives "ink"; and texts that clean to nothing give "supply".
    for (const auto& c : cases) {
        const auto supplies = parse_supplies({c.value}, {c.description});
        ASSERT_EQ(supplies.size(), 1U) << c.value;
        EXPECT_EQ(supplies[0].name, c.name) << c.value;
    }
}

TEST(QueueNameTest, NamesForNewQueues)
{
    // Taken names compare without regard to case, so "OFFICE" collides with both "Office" and
    // "office-2" and gets -3.
    const std::vector<std::string> taken = {"Office", "office-2", "Printer", "Lab_Printer"};
    // Names longer than 100 characters are cut to 100, as the last case shows.
    const std::string long_name(150, 'x');
    const struct {
        std::string_view printer;
        std::string queue;
    } cases[] = {
        {"HP LaserJet M28w (Office)", "HP_LaserJet_M28w_Office"},
        {"Büro Drucker", "B_ro_Drucker"},
        {"OFFICE", "OFFICE-3"},  // "office" and "office-2" are taken, whatever the case
        {"  ***  ", "Printer-2"},
        {"lab printer", "lab_printer-2"},
        {"a/b\\c?d'e\"f#g", "a_b_c_d_e_f_g"},
        {"-x", "-x"},
        {long_name, std::string(100, 'x')},
    };
    // In the other cases, a non-ASCII letter becomes one underscore ("Büro" gives "B_ro"). A name
    // made only of symbols becomes "Printer", which is taken, so it gets "Printer-2". A leading
    // dash is kept. Every answer must also pass is_queue_name.
    for (const auto& c : cases) {
        const std::string name = unused_queue_name(c.printer, taken);
        EXPECT_EQ(name, c.queue) << c.printer;
        EXPECT_TRUE(is_queue_name(name)) << name;
    }
}

TEST(DriverlessUriTest, OnlyIppAddressesOfAHost)
{
    // ipp and ipps addresses with a host are accepted, including a bracketed IPv6 address with a
    // percent-encoded zone, and a path of just "/".
    EXPECT_TRUE(is_driverless_uri("ipp://Office.local.:631/ipp/print"));
    EXPECT_TRUE(is_driverless_uri("ipps://[fe80::1%25eth0]:443/ipp/print"));
    EXPECT_TRUE(is_driverless_uri("ipp://printer/"));
    // Refused: the empty string, other schemes, an address with no host, a space or a control byte
    // in the path, and "ipp:" without the two slashes.
    for (const std::string_view bad : {"", "http://printer/ipp", "ipp:///ipp/print", "ipp://printer/a b",
                                       "ipp://printer/\x1b]0;x", "dnssd://Office._ipp._tcp.local/", "ipp:printer"}) {
        EXPECT_FALSE(is_driverless_uri(bad)) << bad;
    }
    // A path of 1100 characters is refused on its length alone.
    EXPECT_FALSE(is_driverless_uri("ipp://printer/" + std::string(1100, 'a')));
}

// ---- Discovery through ippfind ------------------------------------------------------------------------------------

using DiscoveryTest = system_ops::testing::FakeTools;

TEST(DiscoveryOutputTest, OnePrinterPerNameWithItsEncryptedAddress)
{
    // For two records with the same name, only the encrypted ipps address is kept. Names are
    // stripped of control and direction-override characters, and the unfilled "{txt_ty}" gives no
    // detail. Records with a space in the address, a non-IPP scheme, only two fields, or no
    // closing 0x1e are dropped. The result comes back in name order.
    const auto found = parse_ippfind_output(
        "ipp://office.local.:631/ipp/print\x1f"
        "Office\x1fHP LaserJet M28w\x1e"
        "ipps://office.local.:631/ipp/print\x1f"
        "Office\x1fHP LaserJet M28w\x1e"
        "ipps://lab.local.:443/ipp/print\x1f"
        "\x1b[1mLab\u202e printer\x1f{txt_ty}\x1e"
        "ipps://bad.local.:443/ipp/print x\x1f"
        "Bad\x1f\x1e"
        "http://web.local.:80/\x1f"
        "Web\x1f\x1e"
        "ipp://two-fields.local./\x1f"
        "Two\x1e"
        "ipp://cut.local./\x1f"
        "Cut\x1fstopped");
    EXPECT_THAT(found, ElementsAre(DriverlessPrinter{.id = "ipps://lab.local.:443/ipp/print", .name = "Lab printer"},
                                   DriverlessPrinter{.id = "ipps://office.local.:631/ipp/print",
                                                     .name = "Office",
                                                     .detail = "HP LaserJet M28w"}));
}

TEST_F(DiscoveryTest, NothingFoundAndBrowsingErrors)
{
    CupsPrinting printing;
    // Exit code 1 with no output means nothing was found, which gives an empty list rather than an
    // error.
    tool("ippfind", {{.args = "*", .code = 1}});
    const auto none = printing.discover_driverless();
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_THAT(*none, IsEmpty());

    // Exit code 2 is a failure. The message starts with a fixed lead-in, followed by ippfind's own
    // words without its "ippfind: " prefix and trailing newline.
    tool("ippfind", {{.args = "*", .err = "ippfind: Unable to use Bonjour: Daemon not running\n", .code = 2}});
    EXPECT_EQ(printing.discover_driverless().error(),
              "could not search for printers: Unable to use Bonjour: Daemon not running");
}

// ---- Scanners through scanimage -----------------------------------------------------------------------------------

class ScannerTest : public system_ops::testing::FakeTools {
protected:
    void TearDown() override
    {
        // The environment is restored before the fake tools are undone, so SANE_CONFIG_DIR does
        // not outlive the test.
        sane_env_.restore();
        FakeTools::TearDown();
    }

    // SANE reads only the configuration written here: the test backend with `devices` virtual scanners, or no
    // backend at all.
    void sane_config(int devices)
    {
        // Calling again rewrites the same files, so one test can go from no scanners to two.
        const auto config = dir_ / "sane";
        std::filesystem::create_directories(config);
        // An empty dll.conf loads no backend, while "test" loads SANE's test backend. test.conf
        // sets how many devices that backend offers.
        write(config / "dll.conf", devices > 0 ? "test\n" : "");
        write(config / "test.conf", fmt::format("number_of_devices {}\n", devices));
        sane_env_.set("SANE_CONFIG_DIR", config.string());
    }

    // SANE_CONFIG_DIR while the test runs.
    test_buses::ScopedEnvironment sane_env_;
};

TEST_F(ScannerTest, ScannersAsSaneReportsThem)
{
    // The real scanimage runs in this test, so the test is skipped where scanimage is missing.
    if (!test_buses::have_program("scanimage")) {
        GTEST_SKIP() << "scanimage is not installed (package sane-utils); scripts/install-deps adds it";
    }
    CupsPrinting printing;
    sane_config(0);
    const auto none = printing.scanners();
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_THAT(*none, IsEmpty());

    sane_config(2);
    const auto two = printing.scanners();
    ASSERT_TRUE(two.has_value()) << two.error();
    // The test backend names its devices test:0, test:1 and so on, all with the same description.
    EXPECT_THAT(*two, ElementsAre(ScannerEntry{"Noname frontend-tester virtual device", "test:0"},
                                  ScannerEntry{"Noname frontend-tester virtual device", "test:1"}));
}

TEST_F(ScannerTest, NetworkScannerNamesAreCleanedAndFailuresExplained)
{
    CupsPrinting printing;
    // Each record from the fake is a device followed by three describing fields, separated by 0x1f
    // and ended by 0x1e. Escape sequences are removed from the device. A second record for the
    // same device is dropped. The non-empty fields are joined with spaces, and a record whose
    // fields are all empty is described by its device.
    tool("scanimage", {{.args = "*",
                        .out = "airscan:e0:HP LaserJet\x1b[2J MFP\x1f"
                               "eSCL\x1fHP LaserJet MFP M28w\x1fip=192.168.1.5\x1e"
                               "airscan:e0:HP LaserJet\x1b[2J MFP\x1f"
                               "eSCL\x1f"
                               "duplicate\x1f\x1e"
                               "net:host:pixma\x1f\x1f\x1f\x1e"}});
    const auto found = printing.scanners();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_THAT(*found,
                ElementsAre(ScannerEntry{"eSCL HP LaserJet MFP M28w ip=192.168.1.5", "airscan:e0:HP LaserJet MFP"},
                            ScannerEntry{"net:host:pixma", "net:host:pixma"}));

    tool("scanimage", {{.args = "*", .err = "scanimage: open of device failed: Invalid argument\n", .code = 1}});
    // A failing run reports scanimage's message without its "scanimage: " prefix.
    EXPECT_EQ(printing.scanners().error(), "open of device failed: Invalid argument");

    // Only the scanner search that hangs meets a short limit.
    tool("scanimage", {{.args = "*", .shell = "sleep 30"}});
    // Only this backend is built with the 300 ms limit, so the fake's 30-second sleep ends in a
    // timeout error.
    EXPECT_THAT(CupsPrinting({.scanner_time_limit = 300ms}).scanners().error(), HasSubstr("timed out"));
}

// ---- Other -------------------------------------------------------------------------------------------------------

TEST(PrintJobTest, ProgressIsAPercentageOfTheImpressions)
{
    // Worked cases: 3 of 4 impressions gives 75; 9 of 4 is capped at 100; no completed impressions
    // gives 0; a total of 0, or no total at all, gives no percentage; and 4 000 000 000 of the
    // same is expected to give 100.
    EXPECT_EQ((PrintJob{.impressions_completed = 3, .impressions_total = 4}.progress_percent()), 75);
    EXPECT_EQ((PrintJob{.impressions_completed = 9, .impressions_total = 4}.progress_percent()), 100);
    EXPECT_EQ((PrintJob{.impressions_total = 4}.progress_percent()), 0);
    EXPECT_EQ((PrintJob{.impressions_completed = 3, .impressions_total = 0}.progress_percent()), std::nullopt);
    EXPECT_EQ((PrintJob{.impressions_completed = 3}.progress_percent()), std::nullopt);
    EXPECT_EQ(
        (PrintJob{.impressions_completed = 4'000'000'000U, .impressions_total = 4'000'000'000U}.progress_percent()),
        100);
}

TEST(FakePrintingTest, ChangesApplyToItsLists)
{
    // The fake starts with one paused queue and one job that is printing.
    auto fake = std::make_shared<FakePrinting>(
        FakePrinting::State{.queues = std::vector<PrintQueue>{{.name = "office", .state = QueueState::Paused}},
                            .jobs = std::vector<PrintJob>{{.id = "7", .state = JobState::Printing}}});
    // While the guard lives, the free functions below go to the fake. set_enabled and cancel_job
    // change its lists, and removing an unknown queue fails.
    const ScopedCurrent<PrintingService> guard(fake);
    EXPECT_TRUE(set_enabled("office", true).has_value());
    EXPECT_EQ(queues()->front().state, QueueState::Ready);
    EXPECT_TRUE(cancel_job("7").has_value());
    EXPECT_EQ(jobs()->front().state, JobState::Canceled);
    EXPECT_FALSE(remove_queue("gone").has_value());
}

}  // namespace
}  // namespace system_ops::printing
