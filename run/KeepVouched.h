#pragma once
// Calls that keep every value they can vouch for: what the library's entry
// points do when the caller takes the refused values as a list.

#include <span>
#include <vector>

#include "numerics/Refusal.h"
#include "numerics/RunError.h"

namespace nlayered {

// compute(distances) for all distances at once, as without a list. Where that
// refuses and the caller keeps a list, each distance on its own, so that one
// refused distance costs no other: its row becomes `refusedRow` and its error
// goes into the list with the distance's position. A stack that is refused
// as a whole is refused before this is called (PrepareModel); distances
// computed alone may differ from a joint call's in the last digits the shared
// sums leave, well within what every value promises.
template <typename Row, typename Compute>
std::vector<Row> EachDistanceVouched(std::span<const long double> rho, const Compute& compute, const Row& refusedRow,
                                     std::vector<Refusal>* refused) {
    if (refused == nullptr) return compute(rho);
    try {
        return compute(rho);
    } catch (const RunError&) {
        // Taken again distance by distance below.
    }
    std::vector<Row> out;
    out.reserve(rho.size());
    for (std::size_t k = 0; k < rho.size(); ++k) {
        try {
            out.push_back(std::move(compute(rho.subspan(k, 1)).front()));
        } catch (const RunError& error) {
            out.push_back(refusedRow);
            refused->push_back({k, error});
        }
    }
    return out;
}

}  // namespace nlayered
