#pragma once

namespace tolvex {

// Several lambdas as one visitor for std::visit, one per alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tolvex
