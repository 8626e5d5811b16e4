#include "run/Sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <vector>

#include "model/SteadyFactorTable.h"
#include "numerics/Cancellation.h"
#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Parallel.h"
#include "run/OutputFile.h"

namespace nlayered {
namespace {

struct Outcome {
    DistancePoint point{};
    std::exception_ptr error;
};

// One distance, from rho to its line; any error is kept for the emitter.
void ComputeDistance(const SteadyFactorTable& table, long double rho, bool pointsAndLines, Outcome& out) {
    try {
        CheckFloatingPoint(rho);
        out.point.rho = rho;
        const long double R = RunReflectance(table, rho);
        out.point.R = R;
        if (!pointsAndLines) return;
        long double y = Log10(std::fabs(R));
        double xd = static_cast<double>(rho);
        double yd = static_cast<double>(y);
        CheckFloatingPoint(y, xd, yd);
        out.point.x = xd;
        out.point.y = yd;
        out.point.line = ReflectanceLine(rho, R);
    } catch (...) {
        out.error = std::current_exception();
    }
}

}  // namespace

void SweepDistances(const MediumModel& model, std::int64_t count, const std::function<long double(std::int64_t)>& rhoAt,
                    const std::function<void(const DistancePoint&)>& emit, const SweepOptions& options) {
    if (count <= 0) return;
    const SteadyFactorTable table = ComputeSteadyFactorTable(model, options.threads);
    // Blocks keep memory bounded, let a failing run stop soon after its failure
    // and give the progress its steps.
    constexpr std::int64_t kBlock = 128;
    std::vector<Outcome> outcomes;
    for (std::int64_t first = 0; first < count; first += kBlock) {
        const std::int64_t size = std::min(kBlock, count - first);
        outcomes.assign(static_cast<std::size_t>(size), Outcome{});
        std::atomic<std::int64_t> next{0};
        const auto work = [&] {
            for (std::int64_t i; (i = next.fetch_add(1)) < size && !CancellationRequested();)
                ComputeDistance(table, rhoAt(first + i), options.pointsAndLines, outcomes[i]);
        };
        if (size == 1)
            work();
        else
            RunOnAllCores(work, options.threads);
        ThrowIfCancelled();
        for (const Outcome& outcome : outcomes) {
            if (outcome.error) std::rethrow_exception(outcome.error);
            emit(outcome.point);
        }
        if (options.progress) options.progress(first + size, count);
    }
}

}  // namespace nlayered
