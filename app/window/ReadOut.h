#pragma once
// The read-out of the curve under the pointer: which curve and which of its
// points the pointer is nearest, and what the read-out says about that point.
// Plain geometry on the curves' points and the plot area, so that it can be
// checked apart from the chart.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <optional>
#include <span>

#include "app/window/CurveExport.h"

// How close to a curve, in pixels, the pointer reads it out.
inline constexpr double kReadOutReach = 6.0;
// Layers listed in the read-out before the rest are only counted.
inline constexpr std::size_t kReadOutLayers = 4;

// Where the axes' ranges lie in pixels: the plot area, whose y grows
// downwards, spans xMin .. xMax and yMin .. yMax.
struct PlotMapping {
    QRectF plot;
    double xMin = 0.0;
    double xMax = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;

    QPointF toPixel(const QPointF& value) const;
    double toX(double pixelX) const;
};

struct NearestPoint {
    int curve;         // counted from 0
    qsizetype point;   // in the curve's points
    bool operator==(const NearestPoint&) const = default;
};

// The curve that passes nearest `pointer`, within `reach` pixels of it, and on
// it the point nearest the pointer: the end nearer the pointer of the segment
// (or lone point) that comes nearest. Each curve's points are in ascending x,
// as the window keeps them; an empty curve is passed over. A pointer further
// than `reach` from the plot area reads nothing, whatever is drawn there. On a
// tie the curve drawn on top, the one with the higher number, wins, and on a
// curve the point further left.
std::optional<NearestPoint> nearestPoint(std::span<const QList<QPointF>> curves, const PlotMapping& mapping,
                                         const QPointF& pointer, double reach = kReadOutReach);

// The read-out of `point` of curve `curve` (counted from 0): the run, the
// distance, R and log10 |R|, and the run's stack. The chart holds log10 |R|;
// far out R may be negative, and the run's own value, looked up by distance
// in `record`, tells. A point without one (plotted, its line not written)
// shows the magnitude, and without any value recorded there is no stack.
QString readOutText(int curve, const QPointF& point, const RunRecord& record, std::size_t maxLayers = kReadOutLayers);
