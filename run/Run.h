#pragma once
// One run: what a press of "Start!" does. Reads input.dat from the run's
// directory, computes the reflectance at every distance of the grid, hands each
// point to the chart and writes reflectance.dat there. Errors leave as
// RunError.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "run/Input.h"

namespace nlayered {

// Receives each point of the run: curve number, distance [mm], log10 of |R|.
// The window's PlotPoint; the batch runner's collector.
using PlotTarget = std::function<void(std::int32_t curve, double x, double y)>;

// Distances done of the total, reported on the run's thread between blocks of
// distances.
using RunProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Receives each distance's values as its line goes to reflectance.dat: curve
// number, rho [mm] and R [1/mm^2], unrounded, for a window that keeps every
// run's numbers beside its curve.
using ResultTarget = std::function<void(std::int32_t curve, long double rho, long double R)>;

// Receives what the run read from input.dat, once, before the first distance:
// a window that keeps each run's stack beside its curve, also for a run that
// fails part-way.
using InputTarget = std::function<void(const Input& input)>;

// The working directory's name as the process sees it now ("." when it has
// none): where a run started from a shell reads and writes.
std::string WorkingDirectoryName();

// What a run read and how many distances it computed (0 for an empty grid;
// EmptyGridNote tells why).
struct RunOutcome {
    Input input;
    std::int64_t count = 0;
};

// What a run in `directory` reads from input.dat, by the run's rules and with
// its messages; nothing is written.
Input ReadRunInput(const std::string& directory);

// `bytes` as the file `name` in `directory`, written as a run writes
// reflectance.dat (the same refusals and messages).
void WriteRunFile(const std::string& directory, const std::string& name, std::string_view bytes);

// Advances runIndex first (a failed run uses up its curve too), then runs in
// `directory`, which is opened by name afresh. File errors carry the file's
// full path as their detail. The run computes in the tool's floating-point
// mode, set again after each call of the targets (which run in it too), and
// gives the calling thread back its own mode and flags.
RunOutcome PerformRun(const std::string& directory, std::int32_t& runIndex, const PlotTarget& plotPoint,
                      const RunProgress& progress = {}, const ResultTarget& written = {},
                      const InputTarget& inputRead = {});

}  // namespace nlayered
