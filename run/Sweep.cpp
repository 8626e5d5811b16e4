#include "run/Sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "model/FrequencyTable.h"
#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Parallel.h"
#include "run/OutputFile.h"

namespace nlayered {
namespace {

struct Outcome {
    DistancePoint point{};
    bool rhoKnown = false;  // rho, and R, were formed before the failure
    bool reflectanceKnown = false;
    std::exception_ptr error;
};

// One distance, from rho to its line; any error is kept for the emitter.
void ComputeDistance(const MediumModel& model, const FrequencyTable& table, std::int32_t k, Outcome& out) {
    try {
        long double rho = static_cast<long double>(k) * model.rhoStep + model.rhoStart;
        CheckFloatingPoint(rho);
        out.point.rho = rho;
        out.rhoKnown = true;
        const long double R = ReflectanceFromTable(table, rho);
        out.point.R = R;
        out.reflectanceKnown = true;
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

void SweepDistances(MediumModel& model, std::int32_t stepCount, const std::function<void(const DistancePoint&)>& emit) {
    if (stepCount < 0) return;
    const FrequencyTable table = ComputeFrequencyTable(model);
    // Blocks keep memory bounded and let a failing run stop soon after its
    // failure; each block costs one thread start, next to some 10^5 J0 values.
    constexpr std::int64_t kBlock = 128;
    std::vector<Outcome> outcomes;
    for (std::int64_t first = 0; first <= stepCount; first += kBlock) {
        const std::int64_t count = std::min<std::int64_t>(kBlock, std::int64_t{stepCount} - first + 1);
        outcomes.assign(static_cast<std::size_t>(count), Outcome{});
        std::atomic<std::int64_t> next{0};
        const auto work = [&] {
            for (std::int64_t i; (i = next.fetch_add(1)) < count;)
                ComputeDistance(model, table, static_cast<std::int32_t>(first + i), outcomes[i]);
        };
        if (count == 1)
            work();
        else
            RunOnAllCores(work);
        for (const Outcome& outcome : outcomes) {
            if (outcome.rhoKnown) model.rho = outcome.point.rho;
            if (outcome.reflectanceKnown) model.reflectance = outcome.point.R;
            if (outcome.error) std::rethrow_exception(outcome.error);
            emit(outcome.point);
        }
    }
}

}  // namespace nlayered
