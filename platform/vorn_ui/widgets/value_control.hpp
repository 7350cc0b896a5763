#pragma once
// ValueControl<Self, T>: the base of the leaf controls that hold one value of type T (Toggle: bool, Slider: double).
// Beside Pressable's rectangle, focus, hover and press it keeps what both say and build alike: the control id, the
// widget id and the accessible name, where the value lives (BoundValue: a document key, a state cell), whether it
// is enabled, the change callback and the bound action with its invocations and availability. The builders return
// the control itself (Self), so a chain of them reads the same on every control:
//
//   vorn_ui::Toggle("settings.display.auto_brightness", "display.auto_brightness.edit").with_id("display.auto")
//   vorn_ui::Slider::from_state(volume).with_label("Volume").on_change([](double v) { ... })

#include "vorn_ui/access.hpp"
#include "vorn_ui/actions/bound_action.hpp"
#include "vorn_ui/actions/control_action.hpp"
#include "vorn_ui/widgets/bound_value.hpp"
#include "vorn_ui/widgets/pressable.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vorn_ui::widget {

template <class Self, class T>
class ValueControl : public Pressable {
public:
    // A control with a control id bound to a document key (empty key: none).
    // Toggle and Slider take this constructor with `using`, which keeps its access (both are final):
    // NOLINTNEXTLINE(bugprone-crtp-constructor-accessibility)
    ValueControl(std::string control_id, std::string key) : control_id_(std::move(control_id))
    {
        if (!key.empty()) {
            value_.bind_key(std::move(key));
        }
    }
    [[nodiscard]] static Self from_state(LocalState<T> cell)
    {
        Self control;
        control.value_.bind_state(std::move(cell));
        return control;
    }

    // The widget id answered by `label` (else the control's own word, Self::unnamed).
    [[nodiscard]] Self with_id(std::string id) &&
    {
        id_ = std::move(id);
        return std::move(self());
    }
    // The accessible name (what the setting row says next to it).
    [[nodiscard]] Self with_label(std::string label) &&
    {
        label_ = std::move(label);
        return std::move(self());
    }
    [[nodiscard]] Self with_enabled(bool enabled) &&
    {
        enabled_ = enabled;
        return std::move(self());
    }
    [[nodiscard]] Self on_action(vorn_actions::ActionBinding<T> binding) &&
    {
        action_.emplace(std::move(binding));
        return std::move(self());
    }
    [[nodiscard]] Self on_change(std::function<void(T)> callback) &&
    {
        on_change_ = std::move(callback);
        return std::move(self());
    }

    [[nodiscard]] T value() const { return value_.value(); }
    [[nodiscard]] const std::string& control_id() const { return control_id_; }
    [[nodiscard]] const std::optional<std::string>& key() const { return value_.key(); }
    void set_enabled(bool enabled) { enabled_ = enabled; }
    void set_action(vorn_actions::ActionBinding<T> binding) { action_.emplace(std::move(binding)); }

    [[nodiscard]] std::optional<std::string_view> label() const override
    {
        return id_ ? std::string_view(*id_) : std::string_view(Self::unnamed);
    }
    [[nodiscard]] bool is_enabled() const override { return enabled_ && (!action_ || action_->is_available()); }
    std::optional<ControlInvocation> take_control_invocation() override { return take_bound_invocation(action_); }
    [[nodiscard]] std::vector<ControlActionBinding> control_action_bindings() const override
    {
        return bound_action_bindings(action_);
    }
    void refresh_control_action_availability(const ActionAvailability& availability) override
    {
        (void)refresh_bound_availability(action_, availability);
    }

protected:
    ValueControl() = default;  // NOLINT(bugprone-crtp-constructor-accessibility): Self is final; from_state uses it

    // The node with the accessible name and the control id (else the widget id).
    [[nodiscard]] AccessNode named(AccessNode node) const
    {
        if (label_) {
            node = std::move(node).with_label(*label_);
        }
        if (!control_id_.empty()) {
            node = std::move(node).with_id(control_id_);
        } else if (id_) {
            node = std::move(node).with_id(*id_);
        }
        return node;
    }

    std::string control_id_;
    std::optional<std::string> id_;
    std::optional<std::string> label_;
    BoundValue<T> value_{T{}};
    bool enabled_ = true;
    std::function<void(T)> on_change_;
    std::optional<ControlAction<T>> action_;

private:
    Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace vorn_ui::widget
