#include "run/LibraryJacobian.h"

#include <atomic>
#include <exception>

#include "model/DeriveModel.h"
#include "model/Jacobian.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Parallel.h"

namespace nlayered {
namespace {

constexpr long double kTwoPi = 6.28318530717958647692528676655900577L;

template <typename T>
std::vector<std::vector<T>> Rows(const std::vector<T>& flat, std::size_t rows) {
    std::vector<std::vector<T>> out(rows);
    const std::size_t width = rows == 0 ? 0 : flat.size() / rows;
    for (std::size_t k = 0; k < rows; ++k)
        out[k].assign(flat.begin() + static_cast<std::ptrdiff_t>(k * width),
                      flat.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
    return out;
}

}  // namespace

std::vector<std::vector<long double>> ComputeJacobian(const Stack& stack, std::span<const long double> rho,
                                                      unsigned threads) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    return Rows(SteadyJacobian(model, rho, threads), rho.size());
}

std::vector<std::vector<std::complex<long double>>> ComputeFrequencyDomainJacobian(const Stack& stack,
                                                                                   std::span<const long double> rho,
                                                                                   long double frequency,
                                                                                   unsigned threads) {
    const FloatingPointScope scope;
    std::vector<std::vector<std::complex<long double>>> J(rho.size());
    if (frequency == 0.0L) {
        const std::vector<std::vector<long double>> steady = ComputeJacobian(stack, rho, threads);
        for (std::size_t k = 0; k < rho.size(); ++k) J[k].assign(steady[k].begin(), steady[k].end());
        return J;
    }
    const MediumModel model = PrepareModel(stack);
    const long double omega = kTwoPi * frequency * 1e-3L;
    std::vector<std::exception_ptr> errors(rho.size());
    std::atomic<std::size_t> next{0};
    RunOnAllCores(
        [&] {
            const FloatingPointScope threadScope;
            for (std::size_t k; (k = next.fetch_add(1)) < rho.size();) {
                try {
                    J[k] = FrequencyDomainJacobian(model, rho[k], omega);
                } catch (...) {
                    errors[k] = std::current_exception();
                    SetFloatingPointMode();
                }
            }
        },
        threads);
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    return J;
}

std::vector<std::vector<std::vector<long double>>> ComputeTimeResolvedJacobian(const Stack& stack,
                                                                               std::span<const long double> rho,
                                                                               std::span<const long double> t,
                                                                               unsigned threads) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    std::vector<std::vector<std::vector<long double>>> J;
    J.reserve(rho.size());
    // The transform's values along each contour are spread over the cores.
    for (const long double distance : rho) J.push_back(Rows(TimeResolvedJacobian(model, distance, t, threads), t.size()));
    return J;
}

std::vector<std::vector<long double>> ComputeSpatialFrequencyJacobian(const Stack& stack,
                                                                      std::span<const long double> fx) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    return Rows(SpatialFrequencyJacobian(model, fx), fx.size());
}

}  // namespace nlayered
