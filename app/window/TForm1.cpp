#include "app/window/TForm1.h"

#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "app/ErrorText.h"
#include "app/window/ErrorBox.h"
#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"
#include "run/Run.h"

std::int32_t runIndex = -1;
TForm1* Form1 = nullptr;

namespace {

const char* const kTitle = "N-layered Media | steady-state domain";

// The place and outer size are those of the frame. Qt sizes the client area,
// so the window starts with the client of a common frame (8-pixel borders, a
// 30-pixel caption) and is corrected once the window system tells its frame.
constexpr QPoint kOuterPosition(188, 120);
constexpr QSize kOuterSize(498, 410);
constexpr QSize kCommonClientSize(482, 372);

constexpr QRect kButtonGeometry(8, 8, 57, 25);
constexpr QRect kChartGeometry(12, 45, 469, 316);
// Two per cent of the chart's width on the left and right, of its height at
// the top and bottom.
constexpr QMargins kChartMargins(9, 6, 9, 6);

const QColor kCurveColours[TForm1::kCurveCount] = {
    QColor(255, 0, 0),     QColor(0, 128, 0),     QColor(255, 0, 255), QColor(0, 0, 255),
    QColor(255, 255, 0),   QColor(255, 255, 255), QColor(128, 128, 128), QColor(0, 128, 128),
    QColor(0, 0, 128),     QColor(128, 0, 0),     QColor(0, 255, 0),   QColor(128, 128, 0),
    QColor(128, 0, 128),   QColor(192, 192, 192), QColor(0, 255, 255),
};

// Left-axis labels at least this many label heights apart, centre to centre,
// which leaves 30 per cent of a label's height free between two labels.
constexpr double kLabelSpacing = 1.3;

// The named faces are those the window was designed with; Liberation's
// metric-compatible faces stand in where they are missing.
QFont pixelFont(const QString& family, const QString& standIn, int pixels, bool bold = false) {
    QFont font;
    font.setFamilies({family, standIn});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont courierNew(int pixels, bool bold = false) {
    return pixelFont(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"), pixels, bold);
}

// The smallest interval of the steps 1, 2, 5 times a power of ten, and not
// below `least`, that puts labels at least `spacing` pixels apart on an axis
// `pixels` long spanning `range` units.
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

// Enough decimals to tell labels `interval` apart.
int labelDecimals(double interval) {
    return std::max(0, -static_cast<int>(std::floor(std::log10(interval) + 1e-9)));
}

// A single distance or a flat curve still needs a span to draw in.
std::pair<double, double> widened(double min, double max) {
    if (min < max) return {min, max};
    const double half = std::max(1.0, std::abs(min) * 1e-3);
    return {min - half, max + half};
}

// Changes range and interval in the order that never asks Qt for a label per
// unit of a wide range: Qt builds every label item at once.
void setScale(QValueAxis* axis, double min, double max, double interval, double anchor) {
    if (interval >= axis->tickInterval()) {
        axis->setTickInterval(interval);
        axis->setTickAnchor(anchor);
        axis->setRange(min, max);
    } else {
        axis->setRange(min, max);
        axis->setTickInterval(interval);
        axis->setTickAnchor(anchor);
    }
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), m_directory(nlayered::WorkingDirectoryName()) {
    createForm();
    createChart();
    createSeries();
    createAxes();
    createButton();
    connect(Button1, &QPushButton::clicked, this, [this] { handleEvent(&TForm1::Button1Click); });
    FormCreate();
}

TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::createForm() {
    setWindowTitle(QString::fromUtf8(kTitle));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), 11));
    m_clientSize = kCommonClientSize;
    resize(m_clientSize);
    move(kOuterPosition);
}

void TForm1::createChart() {
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setMargins(kChartMargins);
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    chart->setBackgroundBrush(palette().brush(QPalette::Base));
    // The back wall has a clear brush: the chart's background shows through.
    chart->setPlotAreaBackgroundVisible(false);

    Chart1 = new QChartView(chart, this);
    Chart1->setGeometry(kChartGeometry);
    Chart1->setFrameShape(QFrame::NoFrame);
}

void TForm1::createSeries() {
    QLineSeries** const fields[kCurveCount] = {
        &Series1,  &Series2,  &Series3,  &Series4,  &Series5,  &Series6,  &Series7,  &Series8,
        &Series9,  &Series10, &Series11, &Series12, &Series13, &Series14, &Series15,
    };
    for (int i = 0; i < kCurveCount; ++i) {
        auto* series = new QLineSeries;
        Chart1->chart()->addSeries(series);
        // After addSeries, which would otherwise paint it in the theme's colour
        // and width.
        series->setPen(QPen(kCurveColours[i], 1));
        series->setPointsVisible(false);
        series->setPointLabelsVisible(false);
        *fields[i] = series;
        m_curves[i] = series;
    }
    // The first four curves are kept out of the legend, which shows nothing
    // while the legend is hidden.
    for (int i = 0; i < 4; ++i) {
        for (QLegendMarker* marker : Chart1->chart()->legend()->markers(m_curves[i])) marker->setVisible(false);
    }
}

void TForm1::createAxes() {
    QChart* chart = Chart1->chart();
    m_axisX = new QValueAxis;
    m_axisY = new QValueAxis;
    m_gridY = new QValueAxis;
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    chart->addAxis(m_gridY, Qt::AlignLeft);
    for (QLineSeries* series : m_curves) {
        series->attachAxis(m_axisX);
        series->attachAxis(m_axisY);
    }

    for (QValueAxis* axis : {m_axisX, m_axisY, m_gridY}) {
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(0.0);
        axis->setTickInterval(1.0);
        axis->setTitleFont(courierNew(16, true));
        axis->setTitleBrush(Qt::black);
        axis->setLabelsFont(courierNew(13, true));
        axis->setLabelsColor(Qt::black);
    }
    m_axisX->setTitleText(QStringLiteral("distance [mm]"));
    m_axisY->setTitleText(QStringLiteral("reflectance [mm^-2]"));
    // The values plotted are already logarithms: one label per decade of R.
    m_axisY->setLabelFormat(QStringLiteral("%.0f"));
    m_axisY->setMinorTickCount(2);
    m_axisY->setMinorGridLineVisible(false);

    // Qt draws grid lines only at labels. The left axis' grid lies halfway
    // between its labels, so a second axis with the same range and an anchor
    // half an interval off draws it; having neither line nor labels it takes
    // no room from the plot area.
    m_axisY->setGridLineVisible(false);
    m_gridY->setGridLinePen(m_axisX->gridLinePen());
    m_gridY->setGridLineVisible(true);
    m_gridY->setMinorGridLineVisible(false);
    m_gridY->setLineVisible(false);
    m_gridY->setLabelsVisible(false);
    m_gridY->setTitleVisible(false);
    m_gridY->setMinorTickCount(0);

    rescaleAxes();
}

void TForm1::createButton() {
    Button1 = new QPushButton(QStringLiteral("Start!"), this);
    Button1->setGeometry(kButtonGeometry);
    Button1->setFont(courierNew(13));
    setTabOrder(Chart1, Button1);
}

void TForm1::FormCreate() {
    runIndex = -1;
}

void TForm1::Button1Click() {
    nlayered::PerformRun(m_directory, m_model, runIndex,
                         [this](std::int32_t curve, double x, double y) { PlotPoint(curve, x, y); });
}

void TForm1::PlotPoint(std::int32_t curve, double x, double y) {
    if (curve < 0 || curve >= kCurveCount) {
        throw nlayered::RunError("Listenindex überschreitet das Maximum (" + std::to_string(curve) + ")");
    }
    // After the last point whose x is not above the new one: a point at an x
    // already present goes behind those that came before it.
    QList<QPointF>& points = m_points[curve];
    const auto after = std::upper_bound(points.cbegin(), points.cend(), x,
                                        [](double value, const QPointF& point) { return value < point.x(); });
    points.insert(after, QPointF(x, y));
    m_pointsPending[curve] = true;

    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (!m_hasPoints) {
        m_xMin = m_xMax = x;
        m_yMin = m_yMax = y;
        m_hasPoints = true;
        return;
    }
    m_xMin = std::min(m_xMin, x);
    m_xMax = std::max(m_xMax, x);
    m_yMin = std::min(m_yMin, y);
    m_yMax = std::max(m_yMax, y);
}

void TForm1::refreshChart() {
    bool changed = false;
    for (int i = 0; i < kCurveCount; ++i) {
        if (!m_pointsPending[i]) continue;
        m_curves[i]->replace(m_points[i]);
        m_pointsPending[i] = false;
        changed = true;
    }
    if (changed) rescaleAxes();
}

void TForm1::rescaleAxes() {
    const auto [xMin, xMax] = m_hasPoints ? widened(m_xMin, m_xMax) : std::pair(0.0, 1.0);
    const auto [yMin, yMax] = m_hasPoints ? widened(m_yMin, m_yMax) : std::pair(0.0, 1.0);

    QRectF plot = Chart1->chart()->plotArea();
    if (plot.isEmpty()) plot = QRectF(0.0, 0.0, 380.0, 240.0);  // before the first layout

    const QFontMetricsF yMetrics(m_axisY->labelsFont());
    const double yInterval = spacedInterval(yMax - yMin, plot.height(), kLabelSpacing * yMetrics.height(), 1.0);
    setScale(m_axisY, yMin, yMax, yInterval, 0.0);
    setScale(m_gridY, yMin, yMax, yInterval, 0.5 * yInterval);

    // The bottom labels' width depends on their decimals, which depend on the
    // interval: a second pass settles it.
    const QFontMetricsF xMetrics(m_axisX->labelsFont());
    double xInterval = xMax - xMin;
    int decimals = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const double width = std::max(xMetrics.horizontalAdvance(QString::number(xMin, 'f', decimals)),
                                      xMetrics.horizontalAdvance(QString::number(xMax, 'f', decimals)));
        xInterval = spacedInterval(xMax - xMin, plot.width(), kLabelSpacing * width, 0.0);
        decimals = labelDecimals(xInterval);
    }
    m_axisX->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
    setScale(m_axisX, xMin, xMax, xInterval, 0.0);
}

// Plays the window framework's part around every handler: what escapes the
// handler ends up here, outside the run, and is shown in the error box once
// the chart shows what the run got to; then the window goes on.
void TForm1::handleEvent(void (TForm1::*handler)()) {
    // Qt's drawing between two runs may leave sticky floating-point flags set,
    // which the run would take for faults of its own.
    nlayered::SetFloatingPointMode();
    std::string message;
    bool failed = false;
    try {
        (this->*handler)();
    } catch (const std::exception& error) {
        failed = true;
        message = nlayered::ErrorMessage(error);
    }
    refreshChart();
    if (!failed) return;
    nlayered::SetFloatingPointMode();
    showErrorBox(this, applicationTitle(QCoreApplication::applicationFilePath()),
                 QString::fromUtf8(nlayered::ErrorBoxText(message)));
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shown || event->spontaneous()) return;
    m_shown = true;
    // The window system reports the frame only after the window is mapped,
    // and a window manager may take a while to add it.
    QTimer::singleShot(0, this, [this] { fitOuterSize(false); });
    QTimer::singleShot(250, this, [this] { fitOuterSize(true); });
}

void TForm1::fitOuterSize(bool frameSettled) {
    // A size the user has chosen meanwhile stays.
    if (size() != m_clientSize) return;
    const QSize frame = frameGeometry().size() - size();
    if (frame.isNull() && !frameSettled) return;
    const QSize client = kOuterSize - frame;
    if (client == size()) return;
    m_clientSize = client;
    resize(client);
}
