#include "run/Sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <span>
#include <vector>

#include "model/AccurateReflectance.h"
#include "model/SharedPath.h"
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
    bool settled = false;    // R is the run's value
    long double design = 0;  // the 960-point sum, where it needs the accurate value's word
};

// Runs step(i) for i = 0 .. count - 1 on all cores, each item's error kept by
// the step itself.
void OnAllCores(std::int64_t count, unsigned threads, const std::function<void(std::int64_t)>& step) {
    std::atomic<std::int64_t> next{0};
    const auto work = [&] {
        for (std::int64_t i; (i = next.fetch_add(1)) < count && !CancellationRequested();) step(i);
    };
    if (count <= 0) return;
    if (count == 1 || threads == 1)
        work();
    else
        RunOnAllCores(work, threads);
}

// A distance's 960-point sum, and its value where the sum holds on its own.
void DesignStep(const SteadyFactorTable& table, long double rho, Outcome& out) {
    try {
        CheckFloatingPoint(rho);
        out.point.rho = rho;
        const DesignSum design = DesignReflectance(table, rho);
        out.design = design.R;
        if (design.holds) {
            out.point.R = design.R;
            out.settled = true;
        }
    } catch (...) {
        out.error = std::current_exception();
    }
}

// The distances whose sums do not hold on their own, a group of them
// (kAccurateGroup) at a time: one accurate path whose points they share.
// Where the group's call fails, each of its distances is taken alone, so
// that one distance's fault is that distance's error.
void AccurateStep(const SteadyFactorTable& table, std::span<Outcome* const> group) {
    // What an earlier item on this core left in the flags is not this one's.
    ClearFloatingPointFlags();
    std::vector<long double> rho;
    for (const Outcome* out : group) rho.push_back(out->point.rho);
    std::vector<AccurateValue> values;
    try {
        values = AccurateReflectanceEstimates(*table.model, rho);
    } catch (...) {
        for (Outcome* out : group) {
            try {
                out->point.R = RunReflectanceFrom(out->design, AccurateReflectanceAt(*table.model, out->point.rho));
                out->settled = true;
            } catch (...) {
                out->error = std::current_exception();
            }
        }
        return;
    }
    for (std::size_t k = 0; k < group.size(); ++k) {
        try {
            group[k]->point.R = RunReflectanceFrom(group[k]->design, VouchedReflectance(rho[k], values[k]));
            group[k]->settled = true;
        } catch (...) {
            group[k]->error = std::current_exception();
        }
    }
}

// A distance's point and line, from its value.
void LineStep(Outcome& out) {
    try {
        const long double R = out.point.R;
        long double y = Log10(std::fabs(R));
        double xd = static_cast<double>(out.point.rho);
        double yd = static_cast<double>(y);
        CheckFloatingPoint(y, xd, yd);
        out.point.x = xd;
        out.point.y = yd;
        out.point.line = ReflectanceLine(out.point.rho, R);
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
    constexpr std::size_t kGroup = kAccurateGroup;
    std::vector<Outcome> outcomes;
    for (std::int64_t first = 0; first < count; first += kBlock) {
        const std::int64_t size = std::min(kBlock, count - first);
        outcomes.assign(static_cast<std::size_t>(size), Outcome{});
        OnAllCores(size, options.threads, [&](std::int64_t i) { DesignStep(table, rhoAt(first + i), outcomes[i]); });
        ThrowIfCancelled();
        std::vector<Outcome*> open;
        for (Outcome& outcome : outcomes)
            if (!outcome.settled && !outcome.error) open.push_back(&outcome);
        const std::int64_t groups = static_cast<std::int64_t>((open.size() + kGroup - 1) / kGroup);
        OnAllCores(groups, options.threads, [&](std::int64_t g) {
            const std::size_t from = static_cast<std::size_t>(g) * kGroup;
            AccurateStep(table, std::span<Outcome* const>(open).subspan(from, std::min(kGroup, open.size() - from)));
        });
        ThrowIfCancelled();
        if (options.pointsAndLines)
            OnAllCores(size, options.threads, [&](std::int64_t i) {
                if (!outcomes[i].error) LineStep(outcomes[i]);
            });
        ThrowIfCancelled();
        for (const Outcome& outcome : outcomes) {
            if (outcome.error) std::rethrow_exception(outcome.error);
            emit(outcome.point);
        }
        if (options.progress) options.progress(first + size, count);
    }
}

}  // namespace nlayered
