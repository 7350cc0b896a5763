#pragma once

// One visitor out of several lambdas, for std::visit over a variant:
//
//     std::visit(vorn_visit::Overloaded{
//                    [](const Done& done) { ... },
//                    [](const Failed& failed) { ... },
//                },
//                outcome);
namespace vorn_visit {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace vorn_visit
