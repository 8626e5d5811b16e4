#pragma once
// One run: what a press of "Start!" does. Reads input.dat from the working
// directory, computes the reflectance at every distance of the grid, hands each
// point to the chart and writes reflectance.dat. Errors leave as RunError.

#include <cstdint>
#include <functional>
#include <string>

namespace nlayered {

// Receives each point of the run: curve number, distance [mm], log10 of |R|.
// The window's PlotPoint; the batch runner's collector.
using PlotTarget = std::function<void(std::int32_t curve, double x, double y)>;

// Advances runIndex first (a failed run uses up its curve too), then runs.
void PerformRun(std::int32_t& runIndex, const PlotTarget& plotPoint);

// The text as the error box shows it: a full stop is appended when the last
// character comes after "." in character-code order.
std::string ErrorBoxText(const std::string& message);

}  // namespace nlayered
