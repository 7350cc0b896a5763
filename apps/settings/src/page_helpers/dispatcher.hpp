#pragma once
// The system dispatcher a page changes the machine through (system_ops/dispatcher.hpp).
//
//   auto dispatcher = page_helpers::default_dispatcher(context.dispatcher);   // the one given, or a new real one

#include "system_ops/dispatcher.hpp"

#include <memory>

namespace settings::page_helpers {

// The given dispatcher; without one, a new shared RealDispatcher of the system layer (each page that asks for none
// gets its own).
[[nodiscard]] std::shared_ptr<system_ops::Dispatcher> default_dispatcher(
    std::shared_ptr<system_ops::Dispatcher> given = nullptr);

}  // namespace settings::page_helpers
