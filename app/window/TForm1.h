#pragma once
// The main window: the "Start!" button and the chart of fifteen curves into
// which successive runs draw, so that up to fifteen parameter sets can be
// compared in one picture. The window holds no physics; a run hands it its
// points through PlotPoint, and the numbers of each line it writes, which the
// window keeps for the export.
//
// Beyond drawing: a read-out of the curve under the pointer, zoom and pan, a
// menu on the chart to save the picture or export the curves, and a status
// line under the chart that shows a long run's progress and how each run
// ended.

#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/window/AxisScale.h"
#include "app/window/CurveExport.h"
#include "run/Input.h"

QT_FORWARD_DECLARE_CLASS(QAction)
QT_FORWARD_DECLARE_CLASS(QChartView)
QT_FORWARD_DECLARE_CLASS(QLabel)
QT_FORWARD_DECLARE_CLASS(QLineSeries)
QT_FORWARD_DECLARE_CLASS(QPushButton)
QT_FORWARD_DECLARE_CLASS(QValueAxis)
class ChartView;

// The curve of the current run, counted from 0 (Series1); -1 from the creation
// of the window until the first run. Every run advances it, a failed one too.
extern std::int32_t runIndex;

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kCurveCount = 15;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QChartView* Chart1 = nullptr;
    QLineSeries* Series1 = nullptr;
    QLineSeries* Series2 = nullptr;
    QLineSeries* Series3 = nullptr;
    QLineSeries* Series4 = nullptr;
    QLineSeries* Series5 = nullptr;
    QLineSeries* Series6 = nullptr;
    QLineSeries* Series7 = nullptr;
    QLineSeries* Series8 = nullptr;
    QLineSeries* Series9 = nullptr;
    QLineSeries* Series10 = nullptr;
    QLineSeries* Series11 = nullptr;
    QLineSeries* Series12 = nullptr;
    QLineSeries* Series13 = nullptr;
    QLineSeries* Series14 = nullptr;
    QLineSeries* Series15 = nullptr;
    QPushButton* Button1 = nullptr;

    void Button1Click();
    void FormCreate();

    // Adds (x, y) to curve `curve` (0 is Series1) so that its x values stay
    // ascending. A curve outside 0 .. 14 raises "Listenindex überschreitet das
    // Maximum (curve)". The chart shows the point after the run.
    void PlotPoint(std::int32_t curve, double x, double y);

    // What the window framework's repaint after a handler does: hands the points
    // plotted since the last call to their curves and rescales both axes to all
    // points of all curves (which also ends a zoom when a run has ended).
    void refreshChart();

    // The chart as shown, as SVG for a name ending in ".svg", else in the
    // raster format its extension names; a name without one gets ".png".
    // Returns the name written. File errors raise the run's messages.
    QString saveImage(const QString& path);
    // Every curve that holds a run's values, as one CSV file.
    void exportCurves(const QString& path);
    void copyImage();

    // Shows that part of the chart, in axis units, until the automatic range
    // (all points of all curves) is asked for again or a run ends.
    void zoomTo(double xMin, double xMax, double yMin, double yMax);
    void resetZoom();

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void createForm();
    void createChart();
    void createSeries();
    void createAxes();
    void createButton();
    void createStatusLine();
    void createActions();

    void handleEvent(const std::function<void()>& handler);
    void beginRun();
    void reportProgress(std::int64_t done, std::int64_t total);
    void endRun(bool failed, const std::string& message);
    void recordValue(std::int32_t curve, long double rho, long double R);
    void setStatus(const QString& text);

    void rescaleAxes();
    void applyView(const AxisView& view, bool automatic);
    void fitOuterSize(bool frameSettled);

    void showReadOut(const QPoint& viewportPos);
    void hideReadOut();
    void highlightCurve(int curve);
    void showChartMenu(const QPoint& globalPos);
    void chooseImageFile();
    void chooseCurvesFile();

    std::array<QLineSeries*, kCurveCount> m_curves{};
    // Each curve's points, kept here in ascending x and handed to the series at
    // the end of a run: QXYSeries recomputes its whole geometry on every insert.
    std::array<QList<QPointF>, kCurveCount> m_points;
    std::array<bool, kCurveCount> m_pointsPending{};
    // The range of the finite points of all curves; none before the first.
    std::optional<AxisView> m_pointRange;

    QValueAxis* m_axisX = nullptr;
    QValueAxis* m_axisY = nullptr;
    // Carries the left axis' grid between its labels; draws nothing else.
    QValueAxis* m_gridY = nullptr;

    ChartView* m_chartView = nullptr;
    QLabel* m_status = nullptr;
    QAction* m_saveImageAction = nullptr;
    QAction* m_exportCurvesAction = nullptr;
    QAction* m_copyImageAction = nullptr;
    QAction* m_resetZoomAction = nullptr;
    // Swallows the user's input while a run computes: installed for the
    // application from the start of a run until its queued input is drained.
    QObject* m_inputBlock = nullptr;

    // What each run wrote, curve by curve, for the read-out and the export.
    std::array<RunRecord, kCurveCount> m_records;
    bool m_zoomed = false;
    int m_highlighted = -1;

    bool m_running = false;
    std::int64_t m_runNumber = 0;
    std::int64_t m_runDistances = -1;  // -1 until the run has returned
    QElapsedTimer m_runClock;
    QElapsedTimer m_progressClock;

    QSize m_clientSize;
    bool m_shown = false;

    // Where every run reads input.dat and writes reflectance.dat: the working
    // directory the window was started in, opened by name at each run.
    std::string m_directory;
    // The state of the latest run.
    nlayered::Input m_runInput;  // what the latest run read
};

// The program's one window.
extern TForm1* Form1;
