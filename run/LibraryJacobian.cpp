/*
 * Turns a layer stack into derivative rows, one per distance, spatial frequency or distance and
 * time. Each entry point opens a floating-point scope, prepares the model from the stack, and
 * passes its points to EachDistanceVouched with a callback that computes a batch and a NaN row to
 * stand for a refused one. The model code returns a batch as one flat array, which is cut into
 * rows before it goes back. The time domain runs this once per distance, in parallel, and merges
 * the refusals afterwards.
 */
#include "run/LibraryJacobian.h"

#include "numerics/Parallel.h"

#include "model/DeriveModel.h"
#include "model/Jacobian.h"
#include "numerics/FloatingPoint.h"
#include "run/KeepVouched.h"

#include <limits>

namespace nlayered {
namespace {

constexpr long double kTwoPi = 6.28318530717958647692528676655900577L;
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

// Cuts a row-major array into equal rows; the width is not passed but follows from the size, so
// flat must hold a whole number of rows. With 24 values and 3 rows the width is 8, and row 1 takes
// elements 8 to 15.
template <typename T>
std::vector<std::vector<T>> Rows(const std::vector<T>& flat, std::size_t rows) {
    std::vector<std::vector<T>> out(rows);
    // No rows means no division: an empty batch gives an empty result.
    const std::size_t width = rows == 0 ? 0 : flat.size() / rows;
    for (std::size_t k = 0; k < rows; ++k)
        out[k].assign(flat.begin() + static_cast<std::ptrdiff_t>(k * width),
                      flat.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
    return out;
}

}  // namespace

std::vector<std::vector<long double>> ComputeJacobian(const Stack& stack, std::span<const long double> rho,
                                                      unsigned threads, std::vector<Refusal>* refused) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    // The callback sizes its rows by part, not by rho, because it may be handed fewer distances
    // than the caller gave. The NaN row must be as wide as a computed one, 4 per layer.
    return EachDistanceVouched(
        rho, [&](std::span<const long double> part) { return Rows(SteadyJacobian(model, part, threads), part.size()); },
        std::vector<long double>(4 * stack.size(), kNaN), refused);
}

std::vector<std::vector<std::complex<long double>>> ComputeFrequencyDomainJacobian(const Stack& stack,
                                                                                   std::span<const long double> rho,
                                                                                   long double frequency,
                                                                                   unsigned threads,
                                                                                   std::vector<Refusal>* refused) {
    const FloatingPointScope scope;
    // Only an exact zero takes this branch; the real steady rows are widened to complex with zero
    // imaginary parts. ComputeJacobian prepares its own model and fills the same refusal list, so
    // the indices need no change.
    if (frequency == 0.0L) {
        std::vector<std::vector<std::complex<long double>>> J(rho.size());
        const std::vector<std::vector<long double>> steady = ComputeJacobian(stack, rho, threads, refused);
        for (std::size_t k = 0; k < rho.size(); ++k) J[k].assign(steady[k].begin(), steady[k].end());
        return J;
    }
    const MediumModel model = PrepareModel(stack);
    // MHz times 1e-3 is cycles per ns, so omega is in radians per ns: 100 MHz gives about 0.628.
    const long double omega = kTwoPi * frequency * 1e-3L;
    return EachDistanceVouched(
        rho,
        [&](std::span<const long double> part) {
            return Rows(FrequencyDomainJacobians(model, part, omega, threads), part.size());
        },
        std::vector<std::complex<long double>>(4 * stack.size(), std::complex<long double>(kNaN, kNaN)), refused);
}

std::vector<std::vector<std::vector<long double>>> ComputeTimeResolvedJacobian(const Stack& stack,
                                                                               std::span<const long double> rho,
                                                                               std::span<const long double> t,
                                                                               unsigned threads,
                                                                               std::vector<Refusal>* refused,
                                                                               std::span<const bool> wanted,
                                                                               std::vector<std::vector<long double>>* R) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    std::vector<std::vector<std::vector<long double>>> J(rho.size());
    // The distances, and within each the transform's values along each
    // contour, are spread over the cores. Where a distance's rows are refused
    // and the caller keeps a list, its times are taken one by one, so that a
    // refused time costs no other.
    std::vector<std::vector<Refusal>> own(rho.size());
    // Each index writes only J[k] and own[k], both sized beforehand, so the threads need no lock.
    ForEachIndex(
        rho.size(),
        [&](std::size_t k) {
            // Each row the 4N derivatives and, last, the value of the same
            // inversion, that a refused row refuses both.
            const auto at = [&](std::span<const long double> times) {
                std::vector<long double> value;
                std::vector<std::vector<long double>> rows =
                    Rows(TimeResolvedJacobian(model, rho[k], times, threads, &value, wanted), times.size());
                for (std::size_t i = 0; i < rows.size(); ++i) rows[i].push_back(value[i]);
                return rows;
            };
            // Here the times play the part of the distances, so a refusal's index counts within t.
            // The NaN row has one extra column for the value, which makes R NaN along with the
            // derivatives.
            J[k] = EachDistanceVouched(t, at, std::vector<long double>(4 * stack.size() + 1, kNaN),
                                       refused ? &own[k] : nullptr);
        },
        threads);
    if (R) R->assign(rho.size(), std::vector<long double>(t.size()));
    // The extra column is removed even when R is not wanted, so callers always get rows of 4N.
    for (std::size_t k = 0; k < rho.size(); ++k)
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (R) (*R)[k][i] = J[k][i].back();
            J[k][i].pop_back();
        }
    // Merging after the parallel loop keeps the distances in order whatever the thread timing. The
    // index becomes flat over distance and time: with 5 times, time 2 of distance 3 is 3 * 5 + 2 =
    // 17. Without a caller's list, own stays empty and refused is never dereferenced.
    for (std::size_t k = 0; k < rho.size(); ++k)
        for (Refusal& refusal : own[k]) refused->push_back({k * t.size() + refusal.index, std::move(refusal.error)});
    return J;
}

std::vector<std::vector<long double>> ComputeSpatialFrequencyJacobian(const Stack& stack,
                                                                      std::span<const long double> fx,
                                                                      std::vector<Refusal>* refused) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    return EachDistanceVouched(
        fx, [&](std::span<const long double> part) { return Rows(SpatialFrequencyJacobian(model, part), part.size()); },
        std::vector<long double>(4 * stack.size(), kNaN), refused);
}

}  // namespace nlayered
