#include "model/SteadyFactorTable.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "model/AccurateReflectance.h"
#include "model/FixedRule.h"
#include "model/Gauss_weight.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "numerics/GaussLegendre.h"
#include "numerics/Parallel.h"
#include "numerics/RunError.h"

namespace nlayered {
namespace {

// The integration exactly as ReflectanceAt performs it, with the factors taken
// from the table: used where some check fails, so that the error (or a value
// after a flag that the direct evaluation would have dropped) is its own.
long double ReplayDirectEvaluation(const SteadyFactorTable& table, long double rho) {
    std::size_t index = 0;
    const auto f = [&table, &index, rho](long double s) {
        const std::size_t j = index++;
        if (j == table.faultIndex) std::rethrow_exception(table.fault);
        return IntegrandFromFactor(table.factor[j], s, rho);
    };
    long double R = GaussLegendreSum(f, 0.0L, table.s_max, GaussLegendre960);
    CheckFloatingPoint(R);
    return R;
}

}  // namespace

SteadyFactorTable ComputeSteadyFactorTable(const MediumModel& model, unsigned threads) {
    SteadyFactorTable table;
    table.model = &model;
    const GaussLegendreRule<double>& rule = GaussLegendre960;
    const std::size_t K = rule.nodes.size();
    table.s_max = UpperIntegrationLimit(model);
    table.s = IntegrationPoints(table.s_max);
    table.factor.assign(2 * K, 0.0L);
    if (const int raised = RaisedFloatingPointFaults(); raised != 0) {
        // The direct evaluation meets these flags at its first check.
        table.faultIndex = 0;
        table.fault = std::make_exception_ptr(FloatingPointFaultError(raised));
        SetFloatingPointMode();
        return table;
    }
    // The first fault in order decides the run's message, whatever the
    // number of cores; the points beyond it are not needed.
    const FirstFault first = OnAllPoints(2 * K, threads, [&](std::size_t j) {
        table.factor[j] = IntegrandFactor(model, table.s[j]);
    });
    table.faultIndex = first.index;
    table.fault = first.error;
    if (table.fault) {
        try {
            std::rethrow_exception(table.fault);
        } catch (const RunError& error) {
            table.overflowed = std::string_view(error.what()) == kOverflowMessage;
        } catch (...) {
        }
    }
    return table;
}

long double ReflectanceFromTable(const SteadyFactorTable& table, long double rho) {
    if (table.faultIndex != SteadyFactorTable::kNoFault) return ReplayDirectEvaluation(table, rho);
    // The integration itself, with the factors looked up and the flags read
    // once at the end instead of after every point.
    const ThreadBesselJ0 J0;
    std::size_t index = 0;
    const auto f = [&table, &index, &J0, rho](long double s) {
        return J0(static_cast<double>(s * rho)) * table.factor[index++];
    };
    long double R = GaussLegendreSum(f, 0.0L, table.s_max, GaussLegendre960);
    if (FaultRaisedBy(R)) {
        ClearFloatingPointFlags();
        return ReplayDirectEvaluation(table, rho);
    }
    return R;
}

long double FixedRuleTail(const MediumModel& model, long double s_max, long double last, long double rho) {
    // The integrand falls at least like e^(-s z0) and J0 like
    // sqrt(2/(pi s rho)), so the tail adds at most about f(s_max) J0's
    // envelope / sqrt(z0^2 + rho^2).
    const long double r = std::fabs(rho);
    const long double phase = 3.14159265358979323846L * s_max * r;
    const long double envelope = phase > 2.0L ? std::sqrt(2.0L / phase) : 1.0L;
    return std::fabs(last) * envelope / std::sqrt(model.z0 * model.z0 + r * r);
}

bool FixedRuleHolds(const MediumModel& model, long double s_max, long double last, long double rho, long double size) {
    if (!(model.musp[0] * std::fabs(rho) <= 30.0L)) return false;
    return FixedRuleTail(model, s_max, last, rho) <= 5e-10L * std::fabs(size);
}

bool DesignSumHolds(const SteadyFactorTable& table, long double rho, long double R) {
    // The last of the 960 points (the upper one of the outermost pair) stands
    // for f(s_max).
    return FixedRuleHolds(*table.model, table.s_max, table.factor[table.factor.size() - 2], rho, R);
}

DesignSum DesignReflectance(const SteadyFactorTable& table, long double rho) {
    if (table.overflowed) return {0.0L, false};
    const long double design = ReflectanceFromTable(table, rho);
    return {design, DesignSumHolds(table, rho, design)};
}

long double RunReflectanceFrom(long double design, long double accurate) {
    return std::fabs(design - accurate) <= 5e-10L * accurate ? design : accurate;
}

long double RunReflectance(const SteadyFactorTable& table, long double rho) {
    if (table.overflowed) return AccurateReflectanceAt(*table.model, rho);
    const DesignSum design = DesignReflectance(table, rho);
    if (design.holds) return design.R;
    return RunReflectanceFrom(design.R, AccurateReflectanceAt(*table.model, rho));
}

}  // namespace nlayered
