#pragma once
// The chart's view with the mouse of a plotting window: drag a rectangle to
// zoom in, the wheel zooms about the pointer, a right or middle drag pans, a
// double click goes back to the automatic range, and a right click without a
// drag opens the menu. It sets no axis itself but asks the window, which
// labels the axes by the rules of AxisScale.h.

#include <QChartView>
#include <QPoint>

QT_FORWARD_DECLARE_CLASS(QRubberBand)

class ChartView : public QChartView {
    Q_OBJECT

  public:
    explicit ChartView(QChart* chart, QWidget* parent = nullptr);

    // Drops a drag under way: a run takes the window over in the middle of it.
    void cancelGesture();

  signals:
    // A view in axis units, min below max.
    void viewRequested(double xMin, double xMax, double yMin, double yMax);
    void automaticViewRequested();
    void menuRequested(const QPoint& globalPos);
    // The pointer over the view with no button held, in the view's viewport;
    // pointerLeft when it left the view.
    void pointerMoved(const QPoint& pos);
    void pointerLeft();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    enum class Gesture { None, Zoom, PanPending, Pan };

    struct Range {
        double xMin, xMax, yMin, yMax;
    };
    Range currentRange() const;
    // The plot area in viewport pixels.
    QRectF plotRect() const;

    Gesture m_gesture = Gesture::None;
    QPoint m_pressPos;
    Range m_pressRange{};
    QRubberBand* m_rubberBand = nullptr;
};
