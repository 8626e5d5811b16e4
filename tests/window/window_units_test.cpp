// The window's rules apart from its widgets: how the axes are labelled for a
// range of values, and which point the read-out names and what it says.
// Label sizes here are made up (a fixed height, 8 pixels a character), so
// that every expected number can be worked out by hand.

#include <gtest/gtest.h>

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/window/AxisScale.h"
#include "app/window/ReadOut.h"
#include "run/Input.h"

std::ostream& operator<<(std::ostream& out, const AxisView& v) {
    return out << "[" << v.xMin << ", " << v.xMax << "] x [" << v.yMin << ", " << v.yMax << "]";
}

std::ostream& operator<<(std::ostream& out, const NearestPoint& p) {
    return out << "curve " << p.curve << ", point " << p.point;
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A plot area of 380 x 240 pixels, left labels 15 pixels high (so 19.5 apart
// at the least) and bottom labels 8 pixels a character.
LabelMetrics Metrics() {
    return {380.0, 240.0, 15.0, [](double value, int decimals) {
                char text[64];
                std::snprintf(text, sizeof text, "%.*f", decimals, value);
                return 8.0 * static_cast<double>(std::string(text).size());
            }};
}

void ExpectScale(const AxisScale& actual, const AxisScale& expected, const char* axis) {
    SCOPED_TRACE(axis);
    EXPECT_EQ(actual.min, expected.min);
    EXPECT_EQ(actual.max, expected.max);
    EXPECT_DOUBLE_EQ(actual.interval, expected.interval);
    EXPECT_DOUBLE_EQ(actual.anchor, expected.anchor);
    EXPECT_EQ(actual.decimals, expected.decimals);
}

// The view all points get and its labels: the range is the points' own,
// widened only where it is a single value; the left axis keeps whole
// decades, the bottom one as fine a step as its labels' width allows, its
// decimals settled in a second pass once the first has found how many.
TEST(AxisScale, AutomaticViewOfThePoints) {
    struct Case {
        const char* name;
        std::optional<AxisView> points;
        AxisScale bottom;  // the left grid is the left axis shifted by half an interval
        AxisScale left;
    };
    const Case cases[] = {
        // 1 .. 30 mm, R from 1e-2 to 1e-7. Bottom: "30" is 16 px, so labels
        // 20.8 px apart, 29 mm * 20.8 / 380 = 1.59 -> 2.
        {"two-layer example", AxisView{1, 30, -7, -2}, {1, 30, 2, 0, 0}, {-7, -2, 1, 0, 0}},
        // Widened by one unit each way. Bottom: "4" gives 0.055 -> 0.1, one
        // decimal; "4.0" then gives 2 * 31.2 / 380 = 0.164 -> 0.2.
        {"single point", AxisView{5, 5, -3, -3}, {4, 6, 0.2, 0, 1}, {-4, -2, 1, 0, 0}},
        // Widened by a thousandth of the value where that is more than one.
        // Bottom: "5005" is 32 px, 10 * 41.6 / 380 = 1.09 -> 2.
        {"equal min and max, large", AxisView{5000, 5000, -300, -300}, {4995, 5005, 2, 0, 0}, {-301, -299, 1, 0, 0}},
        // Bottom: "1" gives 0.027 -> 0.05, two decimals; "1.00" then 0.11 -> 0.2.
        {"no points", std::nullopt, {0, 1, 0.2, 0, 1}, {0, 1, 1, 0, 0}},
        // 20000 decades, 20000 * 19.5 / 240 = 1625 -> 2000 rather than a
        // label per decade.
        {"negative logarithms, wide", AxisView{1, 2, -20000, 0}, {1, 2, 0.2, 0, 1}, {-20000, 0, 2000, 0, 0}},
        // Bottom: "-1000000000000" is 112 px, 2e12 * 145.6 / 380 = 7.7e11 -> 1e12.
        // Left: 600 * 19.5 / 240 = 48.75 -> 50.
        {"very wide", AxisView{-1e12, 1e12, -300, 300}, {-1e12, 1e12, 1e12, 0, 0}, {-300, 300, 50, 0, 0}},
        // A narrow range of values still gets one label per decade at the least.
        {"narrow, automatic", AxisView{1, 1.5, -2.01, -2}, {1, 1.5, 0.1, 0, 1}, {-2.01, -2, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AxisView view = automaticView(c.points);
        EXPECT_EQ(view, (AxisView{c.bottom.min, c.bottom.max, c.left.min, c.left.max}));
        const ChartScales scales = chartScales(view, true, Metrics());
        ExpectScale(scales.bottom, c.bottom, "bottom");
        ExpectScale(scales.left, c.left, "left");
        ExpectScale(scales.leftGrid, {c.left.min, c.left.max, c.left.interval, c.left.interval / 2, 0}, "grid");
    }
}

// A zoomed view is shown as asked and labelled as finely as the labels allow,
// with the decimals that tell them apart, on the left axis too.
TEST(AxisScale, ZoomedViewGetsFinerLabels) {
    struct Case {
        const char* name;
        AxisView view;
        AxisScale bottom;
        AxisScale left;
    };
    const Case cases[] = {
        // Left: 1 * 19.5 / 240 = 0.081 -> 0.1.
        {"one decade", {1, 2, -3, -2}, {1, 2, 0.2, 0, 1}, {-3, -2, 0.1, 0, 1}},
        // Bottom: "1" gives 2.7e-8 -> 5e-8, eight decimals; "1.00000000" (80
        // px) then 2.7e-7 -> 5e-7, seven. Left: 1e-7 * 19.5 / 240 -> 1e-8.
        {"very narrow", {1, 1 + 1e-6, -3, -3 + 1e-7}, {1, 1 + 1e-6, 5e-7, 0, 7}, {-3, -3 + 1e-7, 1e-8, 0, 8}},
        // Bottom: "-5.5" with no decimals is "-6", 16 px: 12.75 * 20.8 / 380 =
        // 0.70 -> 1, no decimals. Left: 0.25 * 19.5 / 240 = 0.020 -> 0.05.
        {"across zero", {-5.5, 7.25, 0.1, 0.35}, {-5.5, 7.25, 1, 0, 0}, {0.1, 0.35, 0.05, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AxisView> view = zoomView(c.view.xMin, c.view.xMax, c.view.yMin, c.view.yMax);
        ASSERT_TRUE(view.has_value());
        const ChartScales scales = chartScales(*view, false, Metrics());
        ExpectScale(scales.bottom, c.bottom, "bottom");
        ExpectScale(scales.left, c.left, "left");
        ExpectScale(scales.leftGrid, {c.left.min, c.left.max, c.left.interval, c.left.interval / 2, c.left.decimals},
                    "grid");
    }
}

TEST(AxisScale, ZoomTakesEitherOrderAndRefusesViewsItCannotLabel) {
    struct Case {
        const char* name;
        AxisView asked;
        std::optional<AxisView> shown;
    };
    const Case cases[] = {
        {"in order", {1, 2, -3, -2}, AxisView{1, 2, -3, -2}},
        {"ends reversed", {2, 1, -2, -3}, AxisView{1, 2, -3, -2}},
        {"x not a number", {kNaN, 2, -3, -2}, std::nullopt},
        {"y infinite", {1, 2, -kInf, -2}, std::nullopt},
        {"no width", {3, 3, -3, -2}, std::nullopt},
        {"narrower than 1e-9 of one", {1, 1 + 1e-12, -3, -2}, std::nullopt},
        {"narrower than 1e-9 of the values", {-3, -2, 1e6, 1e6 + 1e-4}, std::nullopt},
        {"narrow but wide enough for the values", {-3, -2, 1e6, 1e6 + 1e-2}, AxisView{-3, -2, 1e6, 1e6 + 1e-2}},
        {"as wide as labels go", {-5e14, 5e14, 0, 1}, AxisView{-5e14, 5e14, 0, 1}},
        {"wider", {0, 2e15, 0, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zoomView(c.asked.xMin, c.asked.xMax, c.asked.yMin, c.asked.yMax), c.shown);
    }
}

TEST(AxisScale, IntervalStepsAndDecimals) {
    struct Interval {
        double range, pixels, spacing, least, interval;
    };
    const Interval intervals[] = {
        {100, 100, 2, 0, 2},      // exactly a step
        {100, 100, 2.01, 0, 5},   // just above it: the next step
        {100, 100, 5.1, 0, 10},   // above the last step: the next decade
        {100, 100, 0.3, 1, 1},    // not below the least
        {100, 100, 3, 1, 5},      // the least, once exceeded, plays no part
        {0, 100, 1, 0, 1},        // no range
        {0, 100, 1, 2, 2},
        {10, 0, 1, 0, 1},         // no pixels, before the first layout
        {kNaN, 100, 1, 0, 1},
    };
    for (const Interval& c : intervals) {
        SCOPED_TRACE(testing::Message() << c.range << " over " << c.pixels << " px, " << c.spacing << " apart, least "
                                        << c.least);
        EXPECT_DOUBLE_EQ(spacedInterval(c.range, c.pixels, c.spacing, c.least), c.interval);
    }

    // Powers of ten whose logarithm falls just short of the integer still get
    // the decimals of their decade.
    const std::pair<double, int> decimals[] = {{100, 0}, {5, 0}, {1, 0}, {std::nextafter(1.0, 0.0), 0}, {0.5, 1},
                                               {0.2, 1}, {0.1, 1}, {0.05, 2}, {1e-3, 3}, {1e-8, 8}, {1e-15, 15}};
    for (const auto& [interval, expected] : decimals) EXPECT_EQ(labelDecimals(interval), expected) << interval;
}

// A plot area 100 pixels square at (20, 10) showing 0 .. 10 on both axes: ten
// pixels a unit, y upwards.
const PlotMapping kMapping{QRectF(20, 10, 100, 100), 0, 10, 0, 10};

QPointF Pixel(double x, double y) {
    return kMapping.toPixel(QPointF(x, y));
}

TEST(ReadOut, MappingOfThePlotArea) {
    EXPECT_EQ(Pixel(0, 0), QPointF(20, 110));
    EXPECT_EQ(Pixel(10, 10), QPointF(120, 10));
    EXPECT_EQ(Pixel(2.5, 7.5), QPointF(45, 35));
    EXPECT_EQ(kMapping.toX(45), 2.5);
}

TEST(ReadOut, NearestCurveAndPoint) {
    using Curves = std::vector<QList<QPointF>>;
    const QList<QPointF> low = {{1, 1}, {5, 1}, {9, 1}};
    const QList<QPointF> high = {{1, 5}, {5, 5}, {9, 5}};
    const QList<QPointF> crossing = {{-1, 5}, {1, 5}};  // from outside the view into it
    struct Case {
        const char* name;
        Curves curves;
        QPointF pointer;
        std::optional<NearestPoint> nearest;
    };
    const Case cases[] = {
        {"on the lower curve", {low, high}, Pixel(5, 1) + QPointF(2, -2), NearestPoint{0, 1}},
        {"on the upper curve", {low, high}, Pixel(5, 5) + QPointF(2, 3), NearestPoint{1, 1}},
        {"between the curves, out of reach", {low, high}, Pixel(5, 3), std::nullopt},
        {"on a segment, nearer its left end", {low, high}, Pixel(2.8, 1) + QPointF(0, 1), NearestPoint{0, 0}},
        {"on a segment, nearer its right end", {low, high}, Pixel(3.2, 1), NearestPoint{0, 1}},
        {"halfway along a segment: the left end", {low, high}, Pixel(3, 1), NearestPoint{0, 0}},
        {"beyond the last point", {low, high}, Pixel(9, 1) + QPointF(4, 0), NearestPoint{0, 2}},
        {"just within reach", {low}, Pixel(5, 1) + QPointF(0, -5.9), NearestPoint{0, 1}},
        {"just out of reach", {low}, Pixel(5, 1) + QPointF(0, -6), std::nullopt},
        {"a lone point", {{}, {{5, 8}}}, Pixel(5, 8) + QPointF(3, 2), NearestPoint{1, 0}},
        {"empty curves are passed over", {{}, low, {}}, Pixel(5, 1), NearestPoint{1, 1}},
        {"no points at all", {{}, {}}, Pixel(5, 1), std::nullopt},
        {"a tie between curves: the one drawn on top", {low, high, low}, Pixel(5, 1), NearestPoint{2, 1}},
        {"nearer beats on top", {low, {{1, 1.3}, {9, 1.3}}}, Pixel(5, 1) + QPointF(0, 1), NearestPoint{0, 1}},
        // Where a curve enters the view, the nearer end may lie outside it.
        {"a point outside the view", {crossing}, Pixel(0, 5) + QPointF(-4, 0), NearestPoint{0, 0}},
        {"a pointer too far outside the view", {crossing}, Pixel(0, 5) + QPointF(-7, 0), std::nullopt},
        // A value plotted at infinity has no place on the chart to be near.
        {"an infinite value", {{{4, 1}, {5, kInf}, {6, 1}}}, Pixel(5, 8), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearestPoint(c.curves, kMapping, c.pointer), c.nearest);
    }

    // Before the chart has been laid out there is nothing to point at.
    const PlotMapping unlaid{QRectF(), 0, 10, 0, 10};
    EXPECT_EQ(nearestPoint(Curves{low}, unlaid, QPointF(0, 0)), std::nullopt);
}

TEST(ReadOut, TextOfThePoint) {
    const nlayered::Stack twoLayers = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};
    const nlayered::Stack fiveLayers = {
        {1, 0.01L, 1.4L, 1}, {2, 0.02L, 1.4L, 2}, {3, 0.03L, 1.4L, 3}, {4, 0.04L, 1.4L, 4}, {5, 0.05L, 1.4L, 5}};
    const RunRecord run{twoLayers, {{1.0L, 1.2e-2L}, {2.0L, -3.5e-3L}}};
    const char* const twoLayerLine = "\nN = 2; musp/mua/n/thickness: 1/0.01/1.4/5, 1.2/0.02/1.4/20";
    struct Case {
        const char* name;
        int curve;
        QPointF point;
        RunRecord record;
        QString text;
    };
    const Case cases[] = {
        {"the run's own R, negative", 0, {2, std::log10(3.5e-3)}, run,
         QStringLiteral("run 1, distance 2 mm\nR = -3.50000e-03 1/mm², log10 |R| = -2.45593") + twoLayerLine},
        {"no value at this distance: the magnitude", 0, {1.5, -2.5}, run,
         QStringLiteral("run 1, distance 1.5 mm\nR = 3.16228e-03 1/mm², log10 |R| = -2.5") + twoLayerLine},
        {"no value recorded: no stack", 14, {130, -20}, {},
         QStringLiteral("run 15, distance 130 mm\nR = 1.00000e-20 1/mm², log10 |R| = -20")},
        // A run's distance is plotted as the nearest double.
        {"six significant digits; past four layers counted", 3, {static_cast<double>(12.3456789L), -4.000001},
         {fiveLayers, {{12.3456789L, 9.99999e-5L}}},
         QStringLiteral("run 4, distance 12.3457 mm\nR = 9.99999e-05 1/mm², log10 |R| = -4\n"
                        "N = 5; musp/mua/n/thickness: 1/0.01/1.4/1, 2/0.02/1.4/2, 3/0.03/1.4/3, 4/0.04/1.4/4, "
                        "… (1 more)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readOutText(c.curve, c.point, c.record), c.text);
    }
}

}  // namespace
