// The shared 960-point sums of the frequency domain, the mean time of flight
// and the partial pathlengths against the accurate back-transform, over random
// one- to three-layer stacks (musp 0.5-20/mm, mua 0.001-1/mm, indices 1-2,
// sources in the top layer and below it), distances 0-60 mm and frequencies
// 10 MHz-2 GHz. For every quantity: how many values the a-priori test kept,
// and the largest relative difference of a kept value from the accurate one
// (the accurate path's own estimate is 1e-12). One line per quantity.
//
// Usage: nlayered-fixed-rule-map [stacks]   (default 200)

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model/DeriveModel.h"
#include "model/Domains.h"
#include "numerics/FloatingPoint.h"
#include "run/Input.h"
#include "RandomStacks.h"

namespace {

using nlayered::MediumModel;
using nlayered::Stack;

struct Tally {
    const char* name;
    long kept = 0, total = 0;
    long double worst = 0.0L;
    void Add(bool design, long double difference) {
        ++total;
        if (!design) return;
        ++kept;
        worst = std::max(worst, difference);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int stacks = argc > 1 ? std::atoi(argv[1]) : 200;
    nlayered::SetFloatingPointMode();
    nlayered::maps::Lcg random{0x2545F4914F6CDD1DULL};
    Tally fd{"frequency domain"}, mean{"mean time"}, paths{"pathlengths"};
    const std::vector<long double> rho = {0.0L, 0.3L, 1.0L, 2.5L, 5.0L, 10.0L, 15.0L, 20.0L, 30.0L, 45.0L, 60.0L};
    const long double kC = 299.792458L;
    for (int k = 0; k < stacks; ++k) {
        const int N = 1 + k % 3;
        const Stack stack = nlayered::maps::RandomStack(random, N, false);
        MediumModel model;
        try {
            model = nlayered::PrepareModel(stack);
        } catch (...) {
            continue;
        }
        for (const long double MHz : {10.0L, 200.0L, 2000.0L}) {
            const long double omega = 2.0L * 3.14159265358979323846L * MHz * 1e-3L;
            try {
                const auto values = nlayered::FrequencyDomainEstimates(model, rho, omega, 1);
                for (std::size_t j = 0; j < rho.size(); ++j) {
                    const long double size = std::abs(values[j].R);
                    const bool design = values[j].error == nlayered::kFixedRuleError * size;
                    if (!design) {
                        fd.Add(false, 0.0L);
                        continue;
                    }
                    const auto accurate = nlayered::FrequencyDomainEstimate(model, rho[j], omega);
                    fd.Add(true, std::abs(values[j].R - accurate.R) / std::abs(accurate.R));
                }
            } catch (...) {
                nlayered::SetFloatingPointMode();
            }
        }
        for (std::size_t j = 0; j < rho.size(); ++j) {
            try {
                const long double shared = nlayered::MeanTimesOfFlight(model, {&rho[j], 1}, 1)[0];
                const long double accurate = nlayered::MeanTimeOfFlight(model, rho[j]);
                mean.Add(shared != accurate, std::fabs(shared - accurate) / accurate);
                const auto L = nlayered::PartialPathlengthsAt(model, {&rho[j], 1}, 1)[0];
                const auto A = nlayered::PartialPathlengths(model, rho[j]);
                long double worst = 0.0L, total = 0.0L;
                for (std::size_t i = 0; i < L.size(); ++i) total += model.n[i] * A[i] / kC;
                // Each layer's share against the mean time it adds up to.
                bool same = true;
                for (std::size_t i = 0; i < L.size(); ++i) {
                    same = same && L[i] == A[i];
                    worst = std::max(worst, model.n[i] * std::fabs(L[i] - A[i]) / kC / total);
                }
                paths.Add(!same, worst);
            } catch (...) {
                nlayered::SetFloatingPointMode();
            }
        }
        std::fprintf(stderr, "\r%d", k);
    }
    std::fprintf(stderr, "\n");
    for (const Tally& tally : {fd, mean, paths})
        std::printf("%-18s kept %ld of %ld, worst relative difference %.3Lg\n", tally.name, tally.kept, tally.total,
                    tally.worst);
}
