#include "app/window/AxisScale.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Labels at least this many label sizes apart, centre to centre, which leaves
// 30 per cent of a label free between two labels.
constexpr double kLabelSpacing = 1.3;
// The narrowest view a zoom may ask for, relative to the values' size: below
// it the labels would no longer tell their ticks apart.
constexpr double kLeastRelativeSpan = 1e-9;
constexpr double kLargestSpan = 1e15;

// A single distance or a flat curve still needs a span to draw in.
std::pair<double, double> widened(double min, double max) {
    if (min < max) return {min, max};
    const double half = std::max(1.0, std::abs(min) * 1e-3);
    return {min - half, max + half};
}

bool usable(double min, double max) {
    const double span = max - min;
    return span <= kLargestSpan && span >= kLeastRelativeSpan * std::max({1.0, std::abs(min), std::abs(max)});
}

}  // namespace

AxisView automaticView(const std::optional<AxisView>& pointRange) {
    if (!pointRange) return {};
    const auto [xMin, xMax] = widened(pointRange->xMin, pointRange->xMax);
    const auto [yMin, yMax] = widened(pointRange->yMin, pointRange->yMax);
    return {xMin, xMax, yMin, yMax};
}

std::optional<AxisView> zoomView(double xMin, double xMax, double yMin, double yMax) {
    if (!std::isfinite(xMin) || !std::isfinite(xMax) || !std::isfinite(yMin) || !std::isfinite(yMax)) return {};
    if (xMin > xMax) std::swap(xMin, xMax);
    if (yMin > yMax) std::swap(yMin, yMax);
    if (!usable(xMin, xMax) || !usable(yMin, yMax)) return {};
    return AxisView{xMin, xMax, yMin, yMax};
}

ChartScales chartScales(const AxisView& view, bool automatic, const LabelMetrics& metrics) {
    ChartScales scales;
    const double yInterval = spacedInterval(view.yMax - view.yMin, metrics.plotHeight,
                                            kLabelSpacing * metrics.leftLabelHeight, automatic ? 1.0 : 0.0);
    scales.left = {view.yMin, view.yMax, yInterval, 0.0, automatic ? 0 : labelDecimals(yInterval)};
    scales.leftGrid = {view.yMin, view.yMax, yInterval, 0.5 * yInterval, scales.left.decimals};

    // The bottom labels' width depends on their decimals, which depend on the
    // interval: a second pass settles it.
    double xInterval = view.xMax - view.xMin;
    int decimals = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const double width = std::max(metrics.bottomLabelWidth(view.xMin, decimals),
                                      metrics.bottomLabelWidth(view.xMax, decimals));
        xInterval = spacedInterval(view.xMax - view.xMin, metrics.plotWidth, kLabelSpacing * width, 0.0);
        decimals = labelDecimals(xInterval);
    }
    scales.bottom = {view.xMin, view.xMax, xInterval, 0.0, decimals};
    return scales;
}

double spacedInterval(double range, double pixels, double spacing, double least) {
    if (!(range > 0.0) || !(pixels > 0.0)) return least > 0.0 ? least : 1.0;
    const double needed = range * spacing / pixels;
    if (least > 0.0 && needed <= least) return least;
    const double decade = std::pow(10.0, std::floor(std::log10(needed)));
    for (const double step : {1.0, 2.0, 5.0}) {
        if (step * decade >= needed) return step * decade;
    }
    return 10.0 * decade;
}

int labelDecimals(double interval) {
    return std::max(0, -static_cast<int>(std::floor(std::log10(interval) + 1e-9)));
}
