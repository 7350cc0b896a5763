/*
 * Returns the dispatcher a page was given, or builds a new RealDispatcher when it got none.
 */
#include "page_helpers/dispatcher.hpp"

#include <utility>

namespace settings::page_helpers {

std::shared_ptr<system_ops::Dispatcher> default_dispatcher(std::shared_ptr<system_ops::Dispatcher> given)
{
    if (given) {
        return given;
    }
    return std::make_shared<system_ops::RealDispatcher>();
}

}  // namespace settings::page_helpers
