/*
 * Gathers what the Updates page shows about the running system: a name parsed from an os-release
 * text, the staged image and release-notes address from bootc's status, the last lines of the
 * update service's journal, and a rollback-protection sentence built from the confirmation timer's
 * state. The free functions turn raw command output into bounded, cleaned strings. StatusProbe
 * runs the commands through its shared runner, passing query_limit_ to each, and feeds their
 * output to those functions. update_service_status asks bootc, then journalctl, then systemctl. A
 * command that gave no answer while reading_stopped() is true leaves its flag false, so nothing is
 * said about the release notes or the journal.
 */
#include "panes/updates/update_status.hpp"

#include "json_text/json_text.hpp"
#include "system_ops/time.hpp"
#include "text_utf8/text_utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace settings::panes::updates {

namespace {

using std::chrono::seconds;

constexpr std::string_view confirmation_timer = "vorn-rollback-confirm.timer";
constexpr std::string_view update_fetch_service = "bootc-fetch-apply-updates.service";

// Removes every copy of quote from both ends, not one matching pair: three double quotes become
// empty, and "a"" becomes a. The result is a view into text, so the caller's buffer must outlive
// it.
std::string_view strip_all(std::string_view text, char quote)
{
    while (!text.empty() && text.front() == quote) {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == quote) {
        text.remove_suffix(1);
    }
    return text;
}

// A command that failed, or any answer that enabled_state does not map to true, counts as not
// enabled.
bool timer_enabled(cmd_runner::Runner& runner, std::string_view timer, seconds limit)
{
    const auto out = run_system_command(runner, "systemctl", {"is-enabled", std::string(timer)}, limit);
    return out && enabled_state(out->stdout_text()) == true;
}

}  // namespace

std::optional<std::string> pretty_name_of(std::string_view os_release)
{
    // Walks the text line by line. When the last line has no newline, end is the text's size and
    // start moves past it, which ends the loop.
    std::size_t start = 0;
    while (start < os_release.size()) {
        auto end = os_release.find('\n', start);
        if (end == std::string_view::npos) {
            end = os_release.size();
        }
        const std::string_view line = text_utf8::trim_white_space(os_release.substr(start, end - start));
        start = end + 1;
        constexpr std::string_view prefix = "PRETTY_NAME=";
        if (!line.starts_with(prefix)) {
            continue;
        }
        // Double quotes are stripped before single ones, so "'Vorn'" gives Vorn, while '"Vorn"'
        // keeps its inner double quotes.
        const std::string_view value = strip_all(strip_all(line.substr(prefix.size()), '"'), '\'');
        // A value that cleans to nothing, such as one made only of quotes, does not end the
        // search: a later PRETTY_NAME line may still supply the name.
        std::string name = cmd_runner::clean_text(value, {.max_bytes = 256, .trim = true});
        if (!name.empty()) {
            return name;
        }
    }
    return std::nullopt;
}

std::vector<std::string> journal_lines_of(std::string_view output)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The loop stops once max_journal_lines lines are kept, so output after the sixth shown line
    // is never examined.
    while (start < output.size() && lines.size() < max_journal_lines) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        // Each line is cleaned and cut before the blank check, so a line that is empty once
        // cleaned is dropped.
        std::string line = cmd_runner::clean_text(output.substr(start, end - start), {.max_chars = max_journal_chars});
        start = end + 1;
        if (text_utf8::trim_white_space(line).empty() || line.find("-- No entries --") != std::string::npos) {
            continue;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string protection_sentence(bool confirmation_timer_enabled, const RollbackStatus& rollback)
{
    // An unreadable rollback status holds an error and is never reported as "no previous image".
    if (!rollback) {
        return confirmation_timer_enabled ? "Boot confirmation active · the previous image could not be read"
                                          : "Rollback protection state is not reported";
    }
    // image is empty when bootc retains no previous image.
    const std::optional<std::string>& image = *rollback;
    if (confirmation_timer_enabled) {
        return image ? fmt::format("Protected · fallback available: {}", *image)
                     : "Boot confirmation active · no previous image retained yet";
    }
    return image ? fmt::format("Fallback available ({}); automatic confirmation not reported", *image)
                 : "Rollback protection state is not reported";
}

StatusProbe::StatusProbe(std::shared_ptr<cmd_runner::Runner> runner, std::filesystem::path os_release,
                         seconds query_limit)
    : runner_(std::move(runner)), os_release_(std::move(os_release)), query_limit_(query_limit)
{}

OsInfo StatusProbe::os_pretty_name() const
{
    OsInfo info;
    // A missing or unreadable file leaves the text empty, and pretty_name_of then gives
    // fallback_os_name.
    std::ifstream in(os_release_, std::ios::binary);
    std::ostringstream text;
    if (in) {
        text << in.rdbuf();
    }
    info.name = pretty_name_of(text.str()).value_or(std::string(fallback_os_name));

    // The name is set before bootc is asked, so a failing bootc still leaves a name. In that case
    // image_error carries the failure and staged stays empty, which does not mean nothing is
    // staged.
    const auto status = read_bootc_status(*runner_, query_limit_);
    if (!status) {
        info.image_error = status.error();
        return info;
    }
    auto staged = staged_image_of(*status);
    if (!staged) {
        info.image_error = std::move(staged.error());
        return info;
    }
    info.staged = std::move(*staged);
    return info;
}

UpdateServiceStatus StatusProbe::update_service_status(const RollbackStatus& rollback) const
{
    UpdateServiceStatus status;
    const auto bootc = read_bootc_status(*runner_, query_limit_);
    if (bootc) {
        // A status that is not valid JSON leaves release_notes empty.
        if (const auto document = json_text::parse(*bootc)) {
            status.release_notes = find_release_notes_url(*document);
        }
    }
    // A command that failed while the reading has stopped gave no answer: what it would have said is not known.
    status.release_notes_read = bootc || !reading_stopped();
    const auto journal = run_system_command(
        *runner_, "journalctl",
        {"-u", std::string(update_fetch_service), "-n", "6", "--output=short-iso", "--no-pager"}, query_limit_);
    // A journalctl that exits with a failure status gives no lines, even if it printed some.
    if (journal && journal->status.success()) {
        status.journal_lines = journal_lines_of(journal->stdout_bytes);
    }
    status.journal_read = journal || !reading_stopped();
    // The timer is asked last; a failure there counts as not enabled.
    status.protection = protection_sentence(timer_enabled(*runner_, confirmation_timer, query_limit_), rollback);
    return status;
}

std::string clock_text()
{
    const auto date = system_ops::time::now_date();
    const auto clock = system_ops::time::now_clock(true);
    // An unreadable date or clock becomes empty, and the trim removes the lone space that is left:
    // with only the clock readable the result is 09:30.
    const std::string joined = fmt::format("{} {}", date.value_or(""), clock.value_or(""));
    return std::string(text_utf8::trim_white_space(joined));
}

}  // namespace settings::panes::updates
