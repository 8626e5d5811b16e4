#pragma once
// The main window: the "Start!" button and the chart of fifteen curves into
// which successive runs draw, so that up to fifteen parameter sets can be
// compared in one picture. The window holds no physics; a run hands it its
// points through PlotPoint.

#include <QList>
#include <QPointF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

#include "model/MediumModel.h"

QT_FORWARD_DECLARE_CLASS(QChartView)
QT_FORWARD_DECLARE_CLASS(QLineSeries)
QT_FORWARD_DECLARE_CLASS(QPushButton)
QT_FORWARD_DECLARE_CLASS(QValueAxis)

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
    // points of all curves.
    void refreshChart();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void createForm();
    void createChart();
    void createSeries();
    void createAxes();
    void createButton();

    void handleEvent(void (TForm1::*handler)());
    void rescaleAxes();
    void fitOuterSize(bool frameSettled);

    std::array<QLineSeries*, kCurveCount> m_curves{};
    // Each curve's points, kept here in ascending x and handed to the series at
    // the end of a run: QXYSeries recomputes its whole geometry on every insert.
    std::array<QList<QPointF>, kCurveCount> m_points;
    std::array<bool, kCurveCount> m_pointsPending{};
    bool m_hasPoints = false;
    double m_xMin = 0.0;
    double m_xMax = 0.0;
    double m_yMin = 0.0;
    double m_yMax = 0.0;

    QValueAxis* m_axisX = nullptr;
    QValueAxis* m_axisY = nullptr;
    // Carries the left axis' grid between its labels; draws nothing else.
    QValueAxis* m_gridY = nullptr;

    QSize m_clientSize;
    bool m_shown = false;

    // Where every run reads input.dat and writes reflectance.dat: the working
    // directory the window was started in, opened by name at each run.
    std::string m_directory;
    // The state of the latest run.
    nlayered::MediumModel m_model;
};

// The program's one window.
extern TForm1* Form1;
