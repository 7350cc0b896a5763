/*
 * Builds the Device Privacy & Security page from a single PrivacyReport that is read once on a
 * worker thread. The constructor starts a one-shot worker that runs the environment's read
 * function. Each sync polls the worker's channel; when an answer arrives it is stored in report_,
 * the channel is dropped, and the pass is marked changed before refresh_view runs. structure_key
 * folds the workspace note, readiness, grants and active uses into a string, and build_view
 * assembles the cards in a fixed order. The workspace button's handler shares the note with the
 * pane through a shared pointer and wakes the loop after each press.
 */
#include "panes/permissions/permissions_pane.hpp"

#include "page_helpers/layout.hpp"
#include "system_ops/tool_intent.hpp"
#include "vorn_log/log.hpp"
#include "vorn_ui/state.hpp"
#include "vorn_ui/theme.hpp"
#include "vorn_ui/widgets.hpp"
#include "vorn_ui/widgets/badge.hpp"

#include <fmt/format.h>

#include <utility>

namespace settings::panes::permissions {

namespace {

namespace ph = page_helpers;
namespace privacy = system_ops::privacy;
using WidgetBox = ph::WidgetBox;

// These are the page's fixed sentences. checking_text and the button and note ids are declared in
// the header because the tests and the view also use them.
constexpr std::string_view device_text =
    "Privacy hardware and security status apply to this device and your sign-in. They do not change who can access "
    "a shared workspace or what an app may do there.";
constexpr std::string_view no_use_text = "No application is using the camera or microphone now.";
constexpr std::string_view security_caption =
    "Detailed firewall policy belongs in Firewall; disk recovery and repartitioning belong in Backups and Disks. "
    "This page reports their effective device state without copying their editors.";
constexpr std::string_view workspace_title = "Workspace access \u00b7 read-only overview";
constexpr std::string_view workspace_text =
    "App access is scoped to the workspace where the app runs. This page only summarizes it across workspaces; it "
    "cannot grant, revoke, or change workspace roles. Change access in that workspace's Settings, where its people "
    "and roles are visible.";
constexpr std::string_view workspace_button = "Open current workspace access";
constexpr std::string_view grants_unavailable_title = "Workspace access status unavailable";
constexpr std::string_view grants_unavailable_text =
    "Vorn could not load the current workspace access record, so it cannot verify whether any app has additional "
    "access.";
constexpr std::string_view grants_unavailable_caption =
    "Open current workspace access or try again after the desktop session has finished starting.";
constexpr std::string_view no_grants_title = "No workspace access grants";
constexpr std::string_view no_grants_text =
    "No app currently holds an out-of-sandbox grant. When you approve one at the compositor's prompt, it appears "
    "here \u2014 grouped by workspace and app \u2014 with the access it covers and how long it lasts.";
constexpr std::string_view no_grants_caption =
    "Nothing here means nothing is granted: apps see only their own workspace until you say otherwise.";
constexpr std::string_view enforcement_title = "Where enforcement happens";
constexpr std::string_view enforcement_caption =
    "These grants are enforced by the compositor (file access, collaboration, devices) and by the FUSE mount, not by "
    "this panel. This is a read-only view of the list they apply; revoke a grant in Workspace Settings for the "
    "workspace that owns it.";

// Copies the view into the std::string that vorn_ui::Text is built from. Rows for app names and
// uses pass 13 instead of the default body size.
WidgetBox body_text(std::string_view text, float size = ph::kBodyText)
{
    return vorn_ui::Text(std::string(text)).with_size(size).boxed();
}

// Every titled card on the page goes through this helper. The grant summary line does not, because
// it is pushed as bare text.
WidgetBox card(std::string_view title, std::vector<WidgetBox> body)
{
    return ph::labelled_card(title, ph::compact_stack(std::move(body)));
}

// NotReported breaks out of the switch into the shared unavailable text, and so does any value the
// switch does not list, so the row always gets a label.
std::string_view mute_label(privacy::MicrophoneMute mute)
{
    switch (mute) {
    case privacy::MicrophoneMute::NotMuted: return "Listening allowed";
    case privacy::MicrophoneMute::Muted: return "Muted";
    case privacy::MicrophoneMute::NotReported: break;
    }
    return privacy::unavailable;
}

// Until the report arrives, the card holds only a caption with the id
// "permissions.text.hardware.checking". The three value rows appear only once a report exists.
WidgetBox hardware_card(const std::optional<PrivacyReport>& report)
{
    std::vector<WidgetBox> body;
    if (!report) {
        body.push_back(ph::caption(checking_text, text_id("hardware.checking")));
        return card("Privacy hardware", std::move(body));
    }
    const auto& status = report->status;
    body.push_back(ph::value_row("Camera", privacy::kill_switch_label(status.camera_switch, status.camera_present),
                                 text_id("camera")));
    // No microphone presence flag is passed. Instead, the microphone counts as present whenever
    // its mute state was reported, so Muted or NotMuted counts as present and NotReported does
    // not.
    body.push_back(
        ph::value_row("Microphone",
                      privacy::kill_switch_label(status.microphone_switch,
                                                 status.microphone_mute != privacy::MicrophoneMute::NotReported),
                      text_id("microphone")));
    body.push_back(ph::value_row("Microphone mute", mute_label(status.microphone_mute), text_id("mute")));
    return card("Privacy hardware", std::move(body));
}

// There are three states: no report gives a plain checking caption with no id, an empty
// active_uses gives the no-use sentence, and otherwise there is one row per use in report order.
// Any device other than Camera is labelled as using the microphone.
WidgetBox use_card(const std::optional<PrivacyReport>& report)
{
    std::vector<WidgetBox> body;
    if (!report) {
        body.push_back(ph::caption(checking_text));
    } else if (report->status.active_uses.empty()) {
        body.push_back(ph::caption(no_use_text));
    } else {
        for (const auto& use : report->status.active_uses) {
            body.push_back(ph::setting_row(
                use.application,
                body_text(use.device == privacy::PrivacyDevice::Camera ? "Using camera" : "Using microphone", 13.0f)));
        }
    }
    return card("Active privacy use", std::move(body));
}

// The three rows always exist, so their ids are stable while checking. Only their values switch
// from checking_text to the probe answers once the report is in.
WidgetBox security_card(const std::optional<PrivacyReport>& report)
{
    std::vector<WidgetBox> body;
    // member is a pointer to one of DeviceSecurity's string fields, and report->security.*member
    // reads that field. This lets one helper serve disk encryption, Secure Boot and firewall, and
    // push them in call order.
    const auto value = [&](std::string_view label, auto member, std::string_view id) {
        body.push_back(ph::value_row(label, report ? std::string_view(report->security.*member) : checking_text, id));
    };
    value("Disk encryption", &privacy::DeviceSecurity::disk_encryption, text_id("disk"));
    value("Secure Boot", &privacy::DeviceSecurity::secure_boot, text_id("secure-boot"));
    value("Firewall", &privacy::DeviceSecurity::firewall, text_id("firewall"));
    body.push_back(ph::caption(security_caption));
    return card("Device security", std::move(body));
}

// The badge colours come from the dark palette whatever theme is in use: camera and microphone share one.
vorn_ui::BadgeStyle kind_style(workspace_access::GrantKind kind)
{
    // fill starts at the accent colour, so a kind the switch does not list still gets a fill. The
    // badge text always uses the dark background colour.
    const vorn_ui::Theme dark = vorn_ui::Theme::dark();
    using K = workspace_access::GrantKind;
    vorn_ui::Color fill = dark.accent;
    switch (kind) {
    case K::Files: fill = dark.tones[static_cast<std::size_t>(vorn_ui::Tone::Info)]; break;
    case K::Camera:
    case K::Microphone: fill = dark.tones[static_cast<std::size_t>(vorn_ui::Tone::Warning)]; break;
    case K::ScreenSharing: fill = dark.accent; break;
    case K::RemoteControl: fill = dark.tones[static_cast<std::size_t>(vorn_ui::Tone::Danger)]; break;
    case K::Network: fill = dark.tones[static_cast<std::size_t>(vorn_ui::Tone::Success)]; break;
    }
    return vorn_ui::BadgeStyle{fill, dark.background};
}

// The function appends to cards rather than returning one card, because a non-empty grant list
// adds a summary line plus one card per workspace group. There are four outcomes. No report gives
// a checking card. A grants value of nullopt, meaning the record was unreadable, gives the
// unavailable card. An empty list gives the no-grants card. Otherwise the groups are shown.
void grant_cards(const std::optional<PrivacyReport>& report, std::vector<WidgetBox>& cards)
{
    if (!report) {
        cards.push_back(card("Workspace access grants", ph::widgets(ph::caption(checking_text))));
        return;
    }
    if (!report->grants) {
        cards.push_back(card(grants_unavailable_title,
                             ph::widgets(body_text(grants_unavailable_text), ph::caption(grants_unavailable_caption))));
        return;
    }
    const auto& groups = *report->grants;
    if (groups.empty()) {
        cards.push_back(
            card(no_grants_title, ph::widgets(body_text(no_grants_text), vorn_ui::Spacer::fixed(4.0f).boxed(),
                                              ph::caption(no_grants_caption))));
        return;
    }
    // In the tests this line reads, for example, "2 grants across 1 workspace" for a record with
    // one granting workspace.
    cards.push_back(vorn_ui::Text(workspace_access::grants_summary(groups)).with_size(11.0f).boxed());
    const vorn_ui::Theme dark = vorn_ui::Theme::dark();
    for (const auto& group : groups) {
        std::vector<WidgetBox> body;
        // first puts a 4.0 spacer between apps but not before the first one, so each group's card
        // opens with an app name.
        bool first = true;
        for (const auto& [app, rows] : group.apps) {
            if (!first) {
                body.push_back(vorn_ui::Spacer::fixed(4.0f).boxed());
            }
            first = false;
            body.push_back(body_text(app, 13.0f));
            // Each row has the kind badge coloured by grant_kind, then the text. A flexible spacer
            // pushes the duration badge to the row's end, and that badge uses the dark theme's
            // raised surface and text colours.
            for (const auto& row : rows) {
                body.push_back(vorn_ui::Row()
                                   .push(vorn_ui::Badge::with_style(row.kind, kind_style(row.grant_kind)).boxed())
                                   .push(body_text(row.text))
                                   .push(vorn_ui::Spacer::flexible())
                                   .push(vorn_ui::Badge::with_style(row.duration,
                                                                    vorn_ui::BadgeStyle{dark.surface_raised, dark.text})
                                             .boxed())
                                   .boxed());
            }
        }
        cards.push_back(card(group.title, std::move(body)));
    }
}

}  // namespace

// For example, text_id("disk") gives "permissions.text.disk".
std::string text_id(std::string_view part) { return fmt::format("permissions.text.{}", part); }

system_ops::Status open_workspace_access_settings()
{
    return system_ops::tool_intent::open_tool(system_ops::tool_intent::Tool::WorkspaceAccess);
}

// The read lambda runs on the worker. One Probes value serves both the status and the security
// reads. When read_record fails, grants stays nullopt, which grant_cards shows as the unavailable
// card, and the reason is only logged at info level.
PermissionsEnvironment PermissionsEnvironment::system()
{
    return PermissionsEnvironment{.read = [] {
        const privacy::Probes probes;
        PrivacyReport report{.status = privacy::get_privacy_status(probes),
                             .security = privacy::get_device_security(probes)};
        if (auto record = workspace_access::read_record()) {
            report.grants = workspace_access::grant_groups(*record);
        } else {
            VORN_INFO("privacy_workspace_record", "the workspace access record is not available: {}", record.error());
        }
        return report;
    }};
}

// If the thread cannot start, report_ is filled at once, so the page never sits on "Checking…".
// Every security value becomes unavailable, status keeps its defaults and grants stays nullopt, so
// the grants card says the status is unavailable.
PermissionsPane::PermissionsPane(PermissionsEnvironment environment)
    : PreferencePane({"permissions", "Device Privacy & Security", "Privacy hardware and device security"}),
      environment_(std::move(environment)),
      wake_(vorn_ui::WakeHandle::create())
{
    auto started = page_workers::start_one_shot<PrivacyReport>(environment_.start_thread, "vorn-privacy-read", wake_,
                                                               environment_.read);
    if (started) {
        channel_ = std::move(*started);
    } else {
        VORN_WARN("privacy_read", "the privacy probes could not start: {}", started.error());
        report_ = PrivacyReport{.security = {std::string(privacy::unavailable), std::string(privacy::unavailable),
                                             std::string(privacy::unavailable)}};
    }
}

PermissionsPane::~PermissionsPane() = default;

// try_receive returns nothing while the worker is still running. If the worker ended without
// answering, it builds the all-unavailable report from the lambda. refresh_view runs on every
// pass, even while waiting, so a new workspace note can show before the probes answer.
void PermissionsPane::sync(page_doc::Document& doc, vorn_ui::SyncContext& ctx)
{
    if (channel_) {
        // A worker that ended without an answer leaves every probe unknown.
        auto answer = page_workers::try_receive(channel_, [] {
            // Only the security strings are set; status keeps its defaults. The tests count four
            // "Unavailable" labels after a dropped worker: the three probes and the mute.
            const std::string none(privacy::unavailable);
            return PrivacyReport{.security = {none, none, none}};
        });
        if (answer) {
            report_ = std::move(*answer);
            // Dropping the channel stops later passes from polling a worker that has already
            // answered.
            channel_.reset();
            ctx.changed = true;
        }
    }
    refresh_view(doc, ctx);
}

// The note comes first, so a press that sets or clears it alters the key. With no note, no grants
// record and no uses, the key is "\nready|uses|grants:unavailable". Before the report it is
// "\nchecking". Each grant row adds its app, kind, text and duration, and each use adds its
// application and device number.
std::string PermissionsPane::structure_key() const
{
    std::string key = workspace_note_->value_or("") + "\n";
    if (!report_) {
        return key + "checking";
    }
    key += "ready|uses";
    if (report_->grants) {
        key += fmt::format("|grants:{}", workspace_access::grants_summary(*report_->grants));
        for (const auto& group : *report_->grants) {
            key += "/" + group.title;
            for (const auto& [app, rows] : group.apps) {
                for (const auto& row : rows) {
                    key += fmt::format(":{}:{}:{}:{}", app, row.kind, row.text, row.duration);
                }
            }
        }
    } else {
        key += "|grants:unavailable";
    }
    for (const auto& use : report_->status.active_uses) {
        key += fmt::format("/{}:{}", use.application, static_cast<int>(use.device));
    }
    return key;
}

// Cards go in this order: This device, hardware, use, security, workspace access, then zero or
// more grant cards, and last Where enforcement happens. The cards that need no probe are built
// even before the report arrives.
std::unique_ptr<vorn_ui::Widget> PermissionsPane::build_view()
{
    std::vector<WidgetBox> cards;
    cards.push_back(card("This device", ph::widgets(body_text(device_text))));
    cards.push_back(hardware_card(report_));
    cards.push_back(use_card(report_));
    cards.push_back(security_card(report_));
    // The button says below itself why the workspace's access settings did not open; the press is answered as
    // failed with the same sentence.
    std::vector<WidgetBox> workspace =
        ph::widgets(body_text(workspace_text),
                    vorn_ui::Row()
                        .push(vorn_ui::Button(std::string(workspace_button_id), std::string(workspace_button))
                                  .bind_checked_action([note = workspace_note_,
                                                        open = environment_.open_workspace_access, wake = wake_] {
                                      // The lambda captures copies of the shared note, the open
                                      // function and the wake handle, not the pane. Success clears
                                      // an earlier note and failure replaces it with the error
                                      // text. Returning the status lets the press itself be
                                      // answered as failed.
                                      auto opened = open();
                                      if (!opened) {
                                          VORN_WARN("privacy_workspace_tool",
                                                    "could not open the workspace access settings: {}", opened.error());
                                      }
                                      *note = opened ? std::nullopt : std::optional<std::string>(opened.error());
                                      wake.wake();  // the next pass shows it
                                      return opened;
                                  })
                                  .boxed())
                        .push(vorn_ui::Spacer::flexible())
                        .boxed());
    // The failure notice appears only while a note is set, and it is tied to the button's id.
    if (const std::optional<std::string>& note = *workspace_note_) {
        workspace.push_back(
            ph::control_notice(*note, workspace_note_id, ph::NoticeKind::Failure, {std::string(workspace_button_id)}));
    }
    cards.push_back(card(workspace_title, std::move(workspace)));
    grant_cards(report_, cards);
    // This card is pushed after grant_cards, so it stays last however many group cards come before
    // it.
    cards.push_back(card(enforcement_title, ph::widgets(ph::caption(enforcement_caption))));
    return std::make_unique<vorn_ui::Column>(ph::section_stack(std::move(cards)));
}

// The page uses the default environment, which reads the real machine through
// PermissionsEnvironment::system().
std::unique_ptr<vorn_ui::Widget> privacy_security_page() { return std::make_unique<PermissionsPane>(); }

}  // namespace settings::panes::permissions
