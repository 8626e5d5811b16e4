#pragma once
// A value that the model cannot vouch for, in a call that keeps the others:
// where it lies in the call's result and why it was refused.

#include <cstddef>
#include <utility>
#include <vector>

#include "numerics/RunError.h"

namespace nlayered {

struct Refusal {
    std::size_t index;  // flat position in the call's result, row-major
    RunError error;
};

// Where refused values go: nowhere (a null list), so that the first one ends
// the call as an error, or into the list, the value itself then being NaN.
inline void Refuse(std::vector<Refusal>* refused, std::size_t index, RunError error) {
    if (refused == nullptr) throw std::move(error);
    refused->push_back({index, std::move(error)});
}

}  // namespace nlayered
