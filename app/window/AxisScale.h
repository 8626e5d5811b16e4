#pragma once
// How the chart's axes are labelled: the range each shows, the interval and
// anchor of its labels and grid lines, and the decimals of its labels. Plain
// arithmetic on the values and on pixel sizes the window measures, so that
// the rules hold, and can be checked, apart from any widget.

#include <functional>
#include <optional>

// A part of the chart in axis units, min below max on both axes.
struct AxisView {
    double xMin = 0.0;
    double xMax = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;
    bool operator==(const AxisView&) const = default;
};

// What one axis is set to. Labels (or grid lines) fall on anchor + k * interval
// within [min, max]; the labels read "%.<decimals>f".
struct AxisScale {
    double min = 0.0;
    double max = 1.0;
    double interval = 1.0;
    double anchor = 0.0;
    int decimals = 0;
    bool operator==(const AxisScale&) const = default;
};

// The three axes of the chart: the bottom one, the left one with the labels,
// and the left one that carries only the grid, halfway between those labels.
struct ChartScales {
    AxisScale bottom;
    AxisScale left;
    AxisScale leftGrid;
    bool operator==(const ChartScales&) const = default;
};

// What the axes' labels take up, as the window measures them in its fonts.
struct LabelMetrics {
    double plotWidth = 0.0;   // the plot area [pixels]
    double plotHeight = 0.0;
    double leftLabelHeight = 0.0;
    // The width of a bottom label showing `value` with `decimals` decimals.
    std::function<double(double value, int decimals)> bottomLabelWidth;
};

// The view that shows every point: the points' range, widened about a single
// value so that it has a span to be drawn in; 0 .. 1 on both axes without
// points.
AxisView automaticView(const std::optional<AxisView>& pointRange);

// The view a zoom asks for, its ends in either order; none where it is not
// finite, or too narrow for the labels to tell their ticks apart, or wider
// than the labels can write.
std::optional<AxisView> zoomView(double xMin, double xMax, double yMin, double yMax);

// The axes for `view`. The automatic view labels the left axis as the window
// was designed, at most one label per decade and without decimals; a zoomed
// view may need finer labels with decimals.
ChartScales chartScales(const AxisView& view, bool automatic, const LabelMetrics& metrics);

// The smallest interval of the steps 1, 2, 5 times a power of ten, and not
// below `least`, that puts labels at least `spacing` pixels apart on an axis
// `pixels` long spanning `range` units.
double spacedInterval(double range, double pixels, double spacing, double least);

// Enough decimals to tell labels `interval` apart.
int labelDecimals(double interval);
