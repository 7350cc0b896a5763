#pragma once
// A control's change that the operation runner refused, told to the page whose control made it.
//
// The window's loop hands each change of a control to the runner as an operation; the runner refuses one while
// another operation runs, or when it cannot take its payload or start its check, and later when the change's live
// check finds that the machine no longer has what it changes (a stream that ended). The application then publishes
// the change's resource and action here, with the runner's reason, and the page reads the cell in its next pass:
// the control goes back to the value in force and the page says why beside it. A page never infers a refusal from
// what the status cell does not hold.
//
//   application:  if (started.kind == Failed && from_control) refusals.publish(ControlRefusal{...});
//   page:         if (refusals.version() != seen) { seen = refusals.version(); put_back(refusals.get()); }
//
// Each refusal is a new version of the cell, also when two are alike.

#include "vorn_ui/state.hpp"

#include <optional>
#include <string>

namespace settings::operations {

struct ControlRefusal {
    std::string resource_id;  // the resource the control's action belongs to
    std::string action_id;
    std::string reason;  // the runner's words (for the log; the page says its own sentence)
    // Refused by the change's live check: `reason` is the check's sentence, which the page may say as it is.
    bool by_check = false;
    friend bool operator==(const ControlRefusal&, const ControlRefusal&) = default;
};

using ControlRefusalCell = vorn_ui::LocalState<std::optional<ControlRefusal>>;

}  // namespace settings::operations
