// The back-transforms of a half-space over a grid of scattering, absorption and
// distance, against the half-space's closed form: the fixed 960-point sum, the
// accurate path with its error estimate, and what a run reports. One TSV line
// per grid point on stdout, for scripts/validate.py.
//
// Usage: nlayered-backtransform-map [mua ...]   (1/mm; default 0.001 0.01 0.1 1)
//
// The layered solution only becomes a half-space as its thickness T goes to
// infinity, and the fixed sum cannot take an infinite stack. Each grid point
// gets the thinnest stack of one tissue that is a half-space at its distance
// to far below what is measured: the light that reaches the bottom and comes
// back to rho travels at least sqrt(4 T^2 + rho^2) against rho for the direct
// path, and T is chosen so that mu_eff times the difference is 50 (e^-50 =
// 2e-22, which leaves room for the dipole factors by which the bottom's images
// can outweigh the surface's at large rho). Where the design's hyperbolic
// functions overflow for that stack, the fixed sum has no value there.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/AccurateReflectance.h"
#include "model/SteadyFactorTable.h"
#include "model/MediumModel.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Parallel.h"
#include "numerics/RunError.h"
#include "run/InputFile.h"
#include "run/Input.h"

namespace {

using nlayered::MediumModel;
using nlayered::RunError;

constexpr long double kPi = 3.14159265358979323846264338327950288L;
constexpr long double kIndex = 1.4L;
// mu_eff times the extra path through the bottom.
constexpr long double kBottomAttenuation = 50.0L;

// The extrapolated-boundary half-space: the source at z0 and its negative
// image at -(z0 + 2 zb), fluence and flux weighted with the Fresnel moments as
// (1 - Rphi)/4 and (1 - RJ)/2. The source-image difference of the fluence is
// formed without cancellation, since far out the two paths differ by a tiny
// fraction of themselves and the plain difference would lose up to five of
// the digits the map shows.
long double HalfSpace(const MediumModel& m, long double rho) {
    const long double D = m.D[0];
    const long double mu = std::sqrt(m.mua[0] / D);
    const long double a = m.z0;
    const long double b = m.z0 + 2.0L * m.zbTop;
    const long double r1 = std::sqrt(a * a + rho * rho);
    const long double r2 = std::sqrt(b * b + rho * rho);
    const long double delta = (b - a) * (b + a) / (r1 + r2);  // r2 - r1
    const long double e1 = std::exp(-mu * r1);
    const long double e2 = std::exp(-mu * r2);
    // e1/r1 - e2/r2 = e1/r1 (1 - (r1/r2) e^(-mu delta))
    const long double fluence = e1 / r1 * -std::expm1(-std::log1p(delta / r1) - mu * delta) / (4.0L * kPi * D);
    const long double flux = (a * (mu + 1.0L / r1) * e1 / (r1 * r1) + b * (mu + 1.0L / r2) * e2 / (r2 * r2)) /
                             (4.0L * kPi);
    return (1.0L - m.Rphi) / 4.0L * fluence + (1.0L - m.RJ) / 2.0L * flux;
}

// The thinnest stack that is a half-space at rho: mu_eff (sqrt(4 T^2 + rho^2) - rho) = kBottomAttenuation.
long double HalfSpaceThickness(long double musp, long double mua, long double rho) {
    const long double mu = std::sqrt(3.0L * mua * musp);
    const long double path = rho + kBottomAttenuation / mu;
    return std::sqrt((path - rho) * (path + rho)) / 2.0L;
}

struct Outcome {
    long double value = NAN;
    std::string status = "ok";
    std::string message;
};

// RunError as a status: the design's overflow by its own name, anything else
// as `failure` with its message.
template <typename F>
Outcome Evaluate(F compute, const char* failure) {
    Outcome outcome;
    try {
        outcome.value = compute();
    } catch (const RunError& error) {
        outcome.status = std::string_view(error.what()) == nlayered::kOverflowMessage ? "overflow" : failure;
        outcome.message = error.what();
    }
    // A failure leaves the mode restored, but not necessarily the flags that
    // the next computation reads.
    nlayered::SetFloatingPointMode();
    return outcome;
}

struct Point {
    long double musp, mua, rho;
};

std::string Line(const Point& p) {
    const nlayered::Layer layer{p.musp, p.mua, kIndex, HalfSpaceThickness(p.musp, p.mua, p.rho)};
    const MediumModel model = nlayered::PrepareModel(nlayered::Stack{layer});
    const long double exact = HalfSpace(model, p.rho);

    const Outcome design = Evaluate([&] { return nlayered::ReflectanceAt(model, p.rho); }, "fault");

    long double error = NAN;
    const Outcome accurate = Evaluate(
        [&] {
            const nlayered::AccurateValue value = nlayered::AccurateReflectanceEstimate(model, p.rho);
            error = value.error;
            return value.R;
        },
        "fault");

    bool aPriori = false;
    const Outcome run = Evaluate(
        [&] {
            const nlayered::SteadyFactorTable table = nlayered::ComputeSteadyFactorTable(model, 1);
            if (!table.overflowed && table.faultIndex == nlayered::SteadyFactorTable::kNoFault) {
                const long double sum = nlayered::ReflectanceFromTable(table, p.rho);
                aPriori = nlayered::DesignSumHolds(table, p.rho, sum);
            }
            return nlayered::RunReflectance(table, p.rho);
        },
        "refused");
    // The run writes the fixed sum's bytes, not merely a value close to them.
    const bool kept = design.status == "ok" && run.status == "ok" && run.value == design.value;

    std::string note = design.status == "fault" ? design.message : "";
    if (accurate.status != "ok") note += (note.empty() ? "" : "; ") + accurate.message;
    if (run.status != "ok") note += (note.empty() ? "" : "; ") + run.message;

    // 21 digits: the 64-bit significand with a margin, so that the script
    // reads back the values that were compared.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "%.6Lg\t%.6Lg\t%.8Lg\t%.8Lg\t%.21Le\t%.21Le\t%s\t%.21Le\t%.6Le\t%s\t%.21Le\t%s\t%d\t%d\t",
                  p.musp, p.mua, p.rho, layer.thickness, exact, design.value, design.status.c_str(),
                  accurate.value, error, accurate.status.c_str(), run.value, run.status.c_str(), kept ? 1 : 0,
                  aPriori ? 1 : 0);
    return buffer + note + "\n";
}

std::vector<long double> LogSpaced(long double from, long double to, int count) {
    std::vector<long double> values;
    for (int k = 0; k < count; ++k)
        values.push_back(from * std::pow(to / from, static_cast<long double>(k) / (count - 1)));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long double> absorptions;
    for (int k = 1; k < argc; ++k) {
        char* end = nullptr;
        const long double mua = std::strtold(argv[k], &end);
        if (end == argv[k] || *end != '\0' || !(mua > 0.0L)) {
            std::fprintf(stderr, "usage: %s [mua ...]  (absorption in 1/mm, positive)\n", argv[0]);
            return 2;
        }
        absorptions.push_back(mua);
    }
    if (absorptions.empty()) absorptions = {0.001L, 0.01L, 0.1L, 1.0L};

    std::vector<Point> points;
    for (long double mua : absorptions)
        for (long double musp : LogSpaced(0.5L, 20.0L, 25))
            for (long double rho : LogSpaced(0.5L, 100.0L, 40)) points.push_back({musp, mua, rho});

    nlayered::SetFloatingPointMode();
    std::vector<std::string> lines(points.size());
    std::atomic<std::size_t> next{0};
    nlayered::RunOnAllCores([&] {
        // The caller's thread runs in the mode set above; pool threads start in it.
        for (std::size_t k; (k = next.fetch_add(1)) < points.size();) lines[k] = Line(points[k]);
    });

    std::printf("musp\tmua\trho\tthickness\texact\tdesign\tdesign_status\taccurate\taccurate_error\t"
                "accurate_status\trun\trun_status\tkept\ta_priori\tnote\n");
    for (const std::string& line : lines) std::fputs(line.c_str(), stdout);
    return 0;
}
