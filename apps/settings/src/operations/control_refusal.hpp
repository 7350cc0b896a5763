#pragma once
// A control's change that the operation runner refused, or that ended without being made, told to the page whose
// control made it.
//
// The window's loop hands each change of a control to the runner as an operation; the runner refuses one while
// another operation runs, or when it cannot take its payload or start its check, and later when the change's live
// check finds that the machine no longer has what it changes (a stream that ended); the application also tells a
// change that was accepted and then cut off (cancelled, at its deadline, its page dropped), and one the runner made
// itself that failed (Mouse & Keyboard, Time & Date), since no page answered those. The application then publishes
// the change's resource and action here, with the runner's reason, and the page reads the cell in its next pass:
// the control goes back to the value in force and the page says why beside it. A page never infers a refusal from
// what the status cell does not hold.
//
//   application:  if (started.kind == Failed && from_control) refusals.publish(ControlRefusal{...});
//   page:         if (refusals.version() != seen) { seen = refusals.version(); put_back(refusals.get()); }
//
// Each refusal is a new version of the cell, also when two are alike.

#include "vorn_actions/resource.hpp"
#include "vorn_ui/state.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace settings::operations {

struct ControlRefusal {
    std::string resource_id;  // the resource the control's action belongs to
    std::string action_id;
    std::string reason;  // the runner's words (for the log; the page says its own sentence)
    // Refused by the change's live check: `reason` is the check's sentence, which the page may say as it is.
    bool by_check = false;
    // Accepted, then cut off before it was made (cancelled, at its deadline, its page dropped): `reason` is the
    // runner's sentence for it.
    bool cut = false;
    friend bool operator==(const ControlRefusal&, const ControlRefusal&) = default;
};

using ControlRefusalCell = vorn_ui::LocalState<std::optional<ControlRefusal>>;

// The controls whose change the application holds, oldest first, while another device-local operation runs (a
// change of the same page, an update check, a helper waiting for approval): the runner would refuse it, so it is
// carried out once that operation has been reported, in the order made, with the last value the user left the
// control at. With them, the control whose change the runner makes now, until it has been reported. A page that
// puts what is in force back into its controls leaves these as the user left them
// (preference_pane::PreferencePane::change_held).
struct HeldChanges {
    std::vector<vorn_actions::ControlInvocation> waiting;
    std::optional<vorn_actions::ControlInvocation> running;

    // The newest of the waiting changes made through the action at `address`, if any.
    [[nodiscard]] const vorn_actions::ControlInvocation* newest_waiting(
        const vorn_actions::ActionAddress& address) const
    {
        const auto found = std::ranges::find_if(waiting.rbegin(), waiting.rend(),
                                                [&](const auto& change) { return change.address() == address; });
        return found != waiting.rend() ? &*found : nullptr;
    }
    // The same, else the running change when it was made through that action.
    [[nodiscard]] const vorn_actions::ControlInvocation* newest(const vorn_actions::ActionAddress& address) const
    {
        if (const vorn_actions::ControlInvocation* found = newest_waiting(address)) {
            return found;
        }
        return running && running->address() == address ? &*running : nullptr;
    }
    [[nodiscard]] bool empty() const { return waiting.empty() && !running; }
    friend bool operator==(const HeldChanges&, const HeldChanges&) = default;
};
using HeldChangesCell = vorn_ui::LocalState<HeldChanges>;

}  // namespace settings::operations
