/*
 * Turns mouse, wheel and menu-key input over the chart into signals that ask for a new axis range,
 * the menu or a read-out; it sets no axis. A press records the gesture, the pointer and the axis
 * range, and moves and release compute from that snapshot. The left button leads to a zoom
 * rectangle; the right or middle one waits in PanPending until the pointer has gone far enough to
 * be a pan. Press, release and double click go through cancelGesture, so no gesture outlives its
 * button.
 */
#include "app/window/ChartView.h"

#include <QApplication>
#include <QChart>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// One notch of an ordinary wheel (120 eighths of a degree) zooms by this much.
constexpr double kWheelZoom = 1.25;
// A rectangle thinner than this in either direction is a click, not a zoom.
constexpr int kLeastZoomPixels = 4;

// Null both when the chart has no axis in this direction and when the first one is not a value
// axis, so callers must check.
QValueAxis* firstAxis(const QChart* chart, Qt::Orientation orientation) {
    const QList<QAbstractAxis*> axes = chart->axes(orientation);
    return axes.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(axes.first());
}

}  // namespace

ChartView::ChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    // Without tracking, Qt sends moves only while a button is held, and pointerMoved would not
    // fire.
    viewport()->setMouseTracking(true);
    m_rubberBand = new QRubberBand(QRubberBand::Rectangle, viewport());
    m_rubberBand->hide();
}

// Leaves m_pressPos and m_pressRange untouched: mouseReleaseEvent still reads them after this
// call.
void ChartView::cancelGesture() {
    m_gesture = Gesture::None;
    m_rubberBand->hide();
    viewport()->unsetCursor();
}

ChartView::Range ChartView::currentRange() const {
    const QValueAxis* x = firstAxis(chart(), Qt::Horizontal);
    const QValueAxis* y = firstAxis(chart(), Qt::Vertical);
    if (x == nullptr || y == nullptr) return {0.0, 1.0, 0.0, 1.0};
    return {x->min(), x->max(), y->min(), y->max()};
}

QRectF ChartView::plotRect() const {
    // The plot area is in the chart's own coordinates and goes through the scene to reach viewport
    // pixels, the units of the mouse positions.
    const QRectF scene = chart()->mapToScene(chart()->plotArea()).boundingRect();
    return QRectF(mapFromScene(scene.topLeft()), mapFromScene(scene.bottomRight()));
}

void ChartView::mousePressEvent(QMouseEvent* event) {
    // A second button pressed during a drag drops that drag and starts its own gesture.
    cancelGesture();
    m_pressPos = event->position().toPoint();
    m_pressRange = currentRange();
    switch (event->button()) {
        case Qt::LeftButton:
            m_gesture = Gesture::Zoom;
            m_rubberBand->setGeometry(QRect(m_pressPos, QSize()));
            m_rubberBand->show();
            break;
        case Qt::RightButton:
        case Qt::MiddleButton:
            m_gesture = Gesture::PanPending;
            break;
        default:
            break;
    }
    event->accept();
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    switch (m_gesture) {
        case Gesture::None:
            // A button can still be down without a gesture, after cancelGesture in mid-drag; such
            // moves bring no read-out.
            if (event->buttons() == Qt::NoButton) emit pointerMoved(pos);
            break;
        case Gesture::Zoom:
            m_rubberBand->setGeometry(QRect(m_pressPos, pos).normalized());
            break;
        case Gesture::PanPending:
            // Below the drag distance it may still be a right click for the menu. The move that
            // crosses it falls through and already pans.
            if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance()) break;
            m_gesture = Gesture::Pan;
            viewport()->setCursor(Qt::ClosedHandCursor);
            [[fallthrough]];
        case Gesture::Pan: {
            // The range at the press, moved by the whole way the pointer went
            // since: no rounding piles up over many small moves.
            const QRectF plot = plotRect();
            if (plot.width() <= 0.0 || plot.height() <= 0.0) break;
            const Range& r = m_pressRange;
            // With 400 pixels for 0 to 20, a pointer 40 pixels to the right gives dx = 2 and asks
            // for -2 to 18, so the curve follows the pointer. Pixels grow downwards, hence dy is
            // added where dx is subtracted.
            const double dx = (pos.x() - m_pressPos.x()) * (r.xMax - r.xMin) / plot.width();
            const double dy = (pos.y() - m_pressPos.y()) * (r.yMax - r.yMin) / plot.height();
            emit viewRequested(r.xMin - dx, r.xMax - dx, r.yMin + dy, r.yMax + dy);
            break;
        }
    }
    event->accept();
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
    // Copied first, because cancelGesture resets it. A finished pan needs nothing more here, as
    // its moves have already asked for their views.
    const Gesture gesture = m_gesture;
    cancelGesture();
    if (gesture == Gesture::Zoom && event->button() == Qt::LeftButton) {
        const QRectF plot = plotRect();
        // Clipped to the plot, so a drag past its edge zooms to the edge; a rectangle wholly
        // outside becomes empty and fails the size test.
        const QRectF band = QRectF(QRect(m_pressPos, event->position().toPoint()).normalized()) & plot;
        if (band.width() >= kLeastZoomPixels && band.height() >= kLeastZoomPixels) {
            const Range& r = m_pressRange;
            const auto xAt = [&](double px) { return r.xMin + (px - plot.left()) / plot.width() * (r.xMax - r.xMin); };
            const auto yAt = [&](double py) {
                return r.yMin + (plot.bottom() - py) / plot.height() * (r.yMax - r.yMin);
            };
            // The band's bottom edge is the lower y value, since pixels count from the top.
            emit viewRequested(xAt(band.left()), xAt(band.right()), yAt(band.bottom()), yAt(band.top()));
        }
    } else if (gesture == Gesture::PanPending && event->button() == Qt::RightButton) {
        emit menuRequested(event->globalPosition().toPoint());
    }
    event->accept();
}

void ChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this event in place of the second press, so no gesture starts and the release that
    // follows does nothing.
    cancelGesture();
    if (event->button() == Qt::LeftButton) emit automaticViewRequested();
    event->accept();
}

void ChartView::wheelEvent(QWheelEvent* event) {
    const int notches = event->angleDelta().y();
    const QRectF plot = plotRect();
    if (notches == 0 || plot.width() <= 0.0 || plot.height() <= 0.0) {
        event->ignore();
        return;
    }
    // One notch forward (120) gives 1 / 1.25 = 0.8 of the span, one back 1.25 times; two half
    // notches multiply to the same factor.
    const double factor = std::pow(kWheelZoom, -notches / 120.0);
    const QPointF pos = event->position();
    Range r = currentRange();
    // Over the distance labels the wheel zooms only the distance, over the
    // reflectance labels only the reflectance.
    const bool zoomX = pos.x() >= plot.left();
    // In the corner left of and below the plot both are false, and the current range is asked for
    // unchanged.
    const bool zoomY = pos.y() <= plot.bottom();
    const double px = std::clamp(pos.x(), plot.left(), plot.right());
    const double py = std::clamp(pos.y(), plot.top(), plot.bottom());
    const double x = r.xMin + (px - plot.left()) / plot.width() * (r.xMax - r.xMin);
    const double y = r.yMin + (plot.bottom() - py) / plot.height() * (r.yMax - r.yMin);
    if (zoomX) {
        // The value under the pointer keeps its place: 0 to 20 with x = 5 and factor 0.8 becomes 1
        // to 17, where 5 is still a quarter of the way along.
        r.xMin = x + (r.xMin - x) * factor;
        r.xMax = x + (r.xMax - x) * factor;
    }
    if (zoomY) {
        r.yMin = y + (r.yMin - y) * factor;
        r.yMax = y + (r.yMax - y) * factor;
    }
    emit viewRequested(r.xMin, r.xMax, r.yMin, r.yMax);
    event->accept();
}

void ChartView::contextMenuEvent(QContextMenuEvent* event) {
    // A right click is taken at its release, where it can still turn out to be
    // a pan; only the keyboard's menu key opens the menu here.
    if (event->reason() != QContextMenuEvent::Mouse) emit menuRequested(event->globalPos());
    event->accept();
}

bool ChartView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) emit pointerLeft();
    // The base must get the event too: it hands the viewport's mouse and wheel events to the
    // handlers above.
    return QChartView::viewportEvent(event);
}
