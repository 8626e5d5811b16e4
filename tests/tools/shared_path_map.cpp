// The Laplace- and frequency-domain values that the shared paths keep in
// double, against independent values, with their estimates: over random one-
// to four-layer stacks (musp 0.5-20/mm, mua 0.001-1/mm, indices 1-2, thin
// top layers, sources in the top layer and below it), distances 1-60 mm and
// Laplace variables from a contour's far left to its early vertices; and the
// same for what the late contours' product rule (KernelPath) keeps at nodes
// of late contours (windows ending at 0.5 to 10 ns). The reference is the
// accurate path in extended precision (other paths, another rule, 2048 times
// finer rounding) and, for the one-layer stacks made half-spaces, the closed
// form. Prints a summary per engine; with a file name, one line per value
// kept: relative error, relative estimate, which reference, which engine (0
// the shared paths, 1 the product rule).
//
// Usage: nlayered-shared-path-map [stacks] [file]   (default 100)

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../ModelStacks.h"
#include "model/DeriveModel.h"
#include "model/KernelPath.h"
#include "model/SharedPath.h"
#include "model/TimeDomain.h"
#include "numerics/FloatingPoint.h"
#include "run/Input.h"
#include "RandomStacks.h"

namespace {

using nlayered::MediumModel;
using nlayered::Stack;
using Complex = std::complex<long double>;

}  // namespace

int main(int argc, char** argv) {
    const int stacks = argc > 1 ? std::atoi(argv[1]) : 100;
    std::FILE* out = argc > 2 ? std::fopen(argv[2], "w") : nullptr;
    nlayered::SetFloatingPointMode();
    nlayered::maps::Lcg random{0x9E3779B97F4A7C15ULL};
    const std::vector<long double> rho = {1.0L, 3.0L, 10.0L, 20.0L, 40.0L, 60.0L};
    const long double kC = 299.792458L;
    struct Tally {
        long total = 0, vouched = 0, kept = 0, beyond = 0;
        long double worstError = 0.0L, worstRatio = 0.0L;
    } tallies[2];
    for (int k = 0; k < stacks; ++k) {
        const int N = 1 + k % 4;
        const Stack stack = nlayered::maps::RandomStack(random, N, true);
        MediumModel model;
        try {
            model = nlayered::PrepareModel(stack);
        } catch (...) {
            nlayered::SetFloatingPointMode();
            continue;
        }
        const nlayered::PreparedStack prepared = nlayered::PrepareStack(model);
        // Each kept value against its reference.
        const auto compare = [&](int engine, const Complex& xi, const std::vector<nlayered::PathValue>& fast) {
            Tally& tally = tallies[engine];
            for (std::size_t j = 0; j < rho.size(); ++j) {
                ++tally.total;
                if (!fast[j].vouched) continue;
                ++tally.vouched;
                Complex reference;
                long double referenceError;
                const bool closedForm = N == 1;
                try {
                    if (closedForm) {
                        reference = nlayered::testing::HalfSpaceWithAbsorption(model, rho[j],
                                                                               model.mua[0] + xi * model.n[0] / kC);
                        referenceError = 1e-16L * std::abs(reference);
                    } else {
                        const nlayered::ComplexValue accurate = nlayered::AccurateLaplaceValue(prepared, rho[j], xi);
                        reference = accurate.R;
                        referenceError = accurate.error;
                    }
                } catch (...) {
                    nlayered::SetFloatingPointMode();
                    continue;
                }
                // Only a reference that holds its own size says anything.
                if (!(referenceError <= 1e-3L * std::abs(reference))) continue;
                ++tally.kept;
                const long double size = std::abs(reference);
                const long double error = std::abs(fast[j].value.R - reference);
                const long double estimate = fast[j].value.error;
                tally.worstError = std::max(tally.worstError, error / size);
                tally.worstRatio = std::max(tally.worstRatio, error / (estimate + referenceError));
                if (error > estimate + referenceError) {
                    ++tally.beyond;
                    std::fprintf(stderr,
                                 "\nbeyond (%s): stack %d (%d layers), rho %Lg, xi %Lg%+Lgi: error %.3Lg, estimate "
                                 "%.3Lg + %.3Lg (%s)\n",
                                 engine == 0 ? "shared paths" : "product rule", k, N, rho[j], xi.real(), xi.imag(),
                                 error / size, estimate / size, referenceError / size,
                                 closedForm ? "closed form" : "accurate path");
                }
                if (out)
                    std::fprintf(out, "%.6Le %.6Le %d %d\n", error / size, (estimate + referenceError) / size,
                                 closedForm ? 1 : 0, engine);
            }
        };
        // Frequencies (10 MHz - 2 GHz) and Laplace variables right of the
        // stack's singularities and off the real axis to the left of them.
        std::vector<Complex> xis;
        for (const long double MHz : {10.0L, 200.0L, 2000.0L}) xis.push_back({0.0L, 2.0L * 3.14159265358979L * MHz * 1e-3L});
        for (const long double sigma : {5.0L, 50.0L, 300.0L, 1500.0L}) xis.push_back({sigma, 0.0L});
        for (const long double sigma : {-20.0L, 10.0L, 200.0L, 1000.0L})
            for (const long double omega : {30.0L, 300.0L, 2000.0L}) xis.push_back({sigma, omega});
        for (const Complex& xi : xis) {
            try {
                compare(0, xi, nlayered::FastLaplaceValues(prepared, rho, xi));
            } catch (...) {
                nlayered::SetFloatingPointMode();
            }
        }
        // The late contours' nodes: vertices 1.7/t1 right of the stack's
        // shift, and along the hyperbola far to its left.
        const long double shift = nlayered::TimeDomainScales(model, rho[0]).shift;
        const nlayered::KernelPath path(prepared, rho);
        for (const long double t1 : {0.5L, 2.0L, 10.0L})
            for (const long double u : {0.0L, 0.6L, 1.5L, 3.0L, 4.4L}) {
                const long double mu = 7.85L / t1, alpha = 0.9L;
                const Complex xi(shift + mu * (1.0L - std::sin(alpha) * std::cosh(u)),
                                 mu * std::cos(alpha) * std::sinh(u));
                try {
                    compare(1, xi, path.RuleValues(xi));
                } catch (...) {
                    nlayered::SetFloatingPointMode();
                }
            }
        std::fprintf(stderr, "\r%d", k);
    }
    std::fprintf(stderr, "\n");
    if (out) std::fclose(out);
    for (int engine = 0; engine < 2; ++engine) {
        const Tally& tally = tallies[engine];
        std::printf("%s: values %ld, kept in double %ld, of those with a reference that holds its size %ld: "
                    "largest relative error %.3Lg, largest error / estimate %.3Lg, beyond the estimate %ld\n",
                    engine == 0 ? "shared paths" : "late contours' product rule", tally.total, tally.vouched,
                    tally.kept, tally.worstError, tally.worstRatio, tally.beyond);
    }
}
