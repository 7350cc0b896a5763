#pragma once
// FollowedList: a page's list that builds only the rows in view (vorn_ui::LazyList) over rows the page copies from
// its model, and follows them. The page builds the list with its view (build), taking the model's rows; at every
// sync it passes what the rows show now as one text (follow): when that changed, the page takes the model's rows
// again and the list builds the rows in view anew, and the control that had the focus inside a row gets it back in
// the row's new widget, found by its control id (or, when the row has it no more, the control `successor` names,
// else the row itself). Rows that come or go are added or removed; the keyboard's place stays on its row.
//
//   std::unique_ptr<vorn_ui::Widget> list = devices_.build(vorn_ui::LazyList("bluetooth.devices", rows), [&] {
//       take_devices(); });
//   ...
//   changed |= devices_.follow(signature(), [&] { take_devices(); });

#include "vorn_ui/widgets/lazy_list.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace settings::panes::preference_pane {

class FollowedList {
public:
    // The list of the view from now on; `take` copies the model's rows, before the list counts them.
    [[nodiscard]] std::unique_ptr<vorn_ui::Widget> build(vorn_ui::LazyList list, const std::function<void()>& take,
                                                         std::string signature);
    // Takes the rows again when `signature` differs from the one they were taken with; answers whether they were.
    bool follow(std::string signature, const std::function<void()>& take,
                const std::function<std::string(std::string_view)>& successor = {});
    // The list of the view (null while the view has none: the page forgets it when it builds a view without it).
    [[nodiscard]] vorn_ui::LazyList* list() const { return list_; }
    void forget() { list_ = nullptr; }
    // The row (its id) and the control (its control id; empty for the row itself) that have the focus; none when
    // the focus is not inside the list.
    [[nodiscard]] std::optional<std::pair<std::string, std::string>> focused() const;
    // Gives the focus to the control with this id in the row with this id (the row itself when it has none).
    bool focus(std::string_view row, std::string_view control);

private:
    vorn_ui::LazyList* list_ = nullptr;
    std::string shown_;
};

}  // namespace settings::panes::preference_pane
