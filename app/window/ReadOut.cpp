/*
 * Finds the curve point to describe for a pointer position and words its read-out. PlotMapping
 * converts between axis values and pixels, and nearestPoint measures in pixels, so that near means
 * near on the screen whatever the axis ranges are. The points of a curve must be in ascending x,
 * because the search is binary. readOutText then words a point together with the record of its
 * run.
 */
#include "app/window/ReadOut.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

// The shortest distance from p to the segment from a to b, in pixels.
double segmentDistance(const QPointF& p, const QPointF& a, const QPointF& b) {
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    // Two coinciding ends leave no direction to project on; t = 0 then gives the plain distance to
    // a.
    const double t = length2 > 0.0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0) : 0.0;
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

}  // namespace

QPointF PlotMapping::toPixel(const QPointF& value) const {
    // Divides by the ranges, so max must differ from min on both axes. With the plot's left edge
    // at 50, 400 pixels wide and showing 0 to 20, x = 5 lands at 150.
    return QPointF(plot.left() + (value.x() - xMin) / (xMax - xMin) * plot.width(),
                   plot.bottom() - (value.y() - yMin) / (yMax - yMin) * plot.height());
}

double PlotMapping::toX(double pixelX) const {
    return xMin + (pixelX - plot.left()) / plot.width() * (xMax - xMin);
}

std::optional<NearestPoint> nearestPoint(std::span<const QList<QPointF>> curves, const PlotMapping& mapping,
                                         const QPointF& pointer, double reach) {
    // An empty plot is refused first, as toX divides by its width. The pointer may lie up to
    // `reach` outside the plot.
    if (mapping.plot.isEmpty() || !mapping.plot.adjusted(-reach, -reach, reach, reach).contains(pointer)) return {};

    std::optional<NearestPoint> best;
    // Starting at `reach` with a strict comparison means a curve exactly that far away is not
    // found, and on a tie the curve drawn on top wins.
    double bestDistance = reach;
    const auto byX = [](const QPointF& p, double x) { return p.x() < x; };
    for (int curve = static_cast<int>(curves.size()) - 1; curve >= 0; --curve) {  // the curve drawn on top first
        const QList<QPointF>& points = curves[static_cast<std::size_t>(curve)];
        if (points.isEmpty()) continue;
        // Segments that reach into the pointer's strip, one point beyond on each side.
        qsizetype first = std::lower_bound(points.cbegin(), points.cend(), mapping.toX(pointer.x() - reach), byX) -
                          points.cbegin();
        qsizetype last = std::lower_bound(points.cbegin(), points.cend(), mapping.toX(pointer.x() + reach), byX) -
                         points.cbegin();
        // Points at 0, 10, 20 and 30 with a strip from 12 to 14 give 2 for both searches; stepping
        // first back to 1 keeps the segment from 10 to 20, which crosses the strip without a point
        // in it.
        first = std::max<qsizetype>(first - 1, 0);
        last = std::min<qsizetype>(last, points.size() - 1);
        for (qsizetype i = first; i <= last; ++i) {
            const QPointF a = mapping.toPixel(points[i]);
            // The last point has no successor in the range and is measured as a point, which also
            // serves a curve of one point.
            const QPointF b = i + 1 <= last ? mapping.toPixel(points[i + 1]) : a;
            const double distance = segmentDistance(pointer, a, b);
            // Written so that a distance that is not a number (a point at an
            // infinite value) is never nearer.
            if (!(distance < bestDistance)) continue;
            bestDistance = distance;
            // The distance to the segment chooses the curve, the nearer end chooses the point, so
            // the reported point itself may lie farther away than `reach`.
            const QPointF da = pointer - a, db = pointer - b;
            const bool nearerA = QPointF::dotProduct(da, da) <= QPointF::dotProduct(db, db);
            best = NearestPoint{curve, nearerA ? i : i + (i + 1 <= last ? 1 : 0)};
        }
    }
    return best;
}

QString readOutText(int curve, const QPointF& point, const RunRecord& record, std::size_t maxLayers) {
    // A fallback: y is log10 |R|, so the power has lost the sign of R and the digits rounded away.
    double R = std::pow(10.0, point.y());
    const auto value = std::find_if(record.values.cbegin(), record.values.cend(), [&point](const auto& v) {
        // Exact equality finds the value if x came from the same conversion to double; of equal
        // distances the first is taken.
        return static_cast<double>(v.first) == point.x();
    });
    if (value != record.values.cend()) R = static_cast<double>(value->second);
    QString text = QCoreApplication::translate("ReadOut", "run %1, distance %2 mm\nR = %3 1/mm², log10 |R| = %4")
                       .arg(curve + 1)
                       .arg(QString::number(point.x(), 'g', 6), QString::number(R, 'e', 5),
                            QString::number(point.y(), 'g', 6));
    // A record without values adds no stack line, and R stays the power computed above.
    if (!record.values.empty())
        text += QStringLiteral("\n") + QString::fromStdString(stackSummary(record.stack, maxLayers));
    return text;
}
