#pragma once
// The reflectance of a whole run from one table. The integrand is J0(s rho)
// times a factor of s and the model alone, and every distance of a run is
// integrated at the same 960 values of s; so the factors are computed once per
// run and each distance costs 960 J0 values and a sum. The results are
// bit-identical to ReflectanceAt, faults and their messages included.

#include <cstddef>
#include <exception>
#include <vector>

#include "model/MediumModel.h"

namespace nlayered {

struct FrequencyTable {
    long double s_max = 0.0L;
    // In the order in which the integration evaluates them: c + t_k, then
    // c - t_k, for k = 1 .. 480.
    std::vector<long double> s;
    std::vector<long double> factor;
    // The first point whose factor failed, and its error; a distance that
    // reaches this point fails with it, as the direct evaluation would.
    std::size_t faultIndex = kNoFault;
    std::exception_ptr fault;

    static constexpr std::size_t kNoFault = static_cast<std::size_t>(-1);
};

// All 960 factors, on `threads` threads (0: all cores).
FrequencyTable ComputeFrequencyTable(const MediumModel& model, unsigned threads = 0);

// R(rho), the value ReflectanceAt would store; throws what it would throw.
long double ReflectanceFromTable(const FrequencyTable& table, long double rho);

}  // namespace nlayered
