#include "app/window/TForm1.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTimer>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "app/ErrorText.h"
#include "app/window/ChartView.h"
#include "app/window/ErrorBox.h"
#include "app/window/ReadOut.h"
#include "run/Library.h"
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
// Under the chart, as wide as it: the room left above the frame's lower edge.
constexpr QRect kStatusGeometry(12, 362, 469, 14);
// Two per cent of the chart's width on the left and right, of its height at
// the top and bottom.
constexpr QMargins kChartMargins(9, 6, 9, 6);

const QColor kCurveColours[TForm1::kCurveCount] = {
    QColor(255, 0, 0),     QColor(0, 128, 0),     QColor(255, 0, 255), QColor(0, 0, 255),
    QColor(255, 255, 0),   QColor(255, 255, 255), QColor(128, 128, 128), QColor(0, 128, 128),
    QColor(0, 0, 128),     QColor(128, 0, 0),     QColor(0, 255, 0),   QColor(128, 128, 0),
    QColor(128, 0, 128),   QColor(192, 192, 192), QColor(0, 255, 255),
};
const char* const kCurveColourNames[TForm1::kCurveCount] = {
    "red",    "green", "fuchsia", "blue", "yellow", "white",  "grey", "teal",
    "navy",   "maroon", "lime",   "olive", "purple", "silver", "aqua",
};

// A long run repaints the window and shows its progress this often at most.
constexpr qint64 kProgressIntervalMs = 100;

// The user's own input, as opposed to the repaints, timers and window-system
// notices that keep a window alive.
bool isUserInput(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod:
            return true;
        // Closing the window is input too: a run cannot be interrupted.
        case QEvent::Close:
            return event->spontaneous();
        default:
            return false;
    }
}

// Drops the user's input for the whole application: a press during a run is
// gone, not waiting to start a second run once this one ends.
class InputBlock : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!isUserInput(event)) return false;
        event->ignore();
        return true;
    }
};

QString thousands(std::int64_t n) {
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(n));
}

// "4.2 ms", "37 ms", "6.52 s": a short run's time still says something.
QString elapsed(const QElapsedTimer& clock) {
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (ms < 999.5) return QString::number(ms, 'f', ms < 9.95 ? 1 : 0) + QStringLiteral(" ms");
    return QString::number(ms / 1000.0, 'f', 2) + QStringLiteral(" s");
}

// The name picked in a save dialog that opens in `directory` with `proposed`;
// empty when the dialog was cancelled. A name typed without an extension gets
// that of the chosen filter.
QString askSaveName(QWidget* parent, const QString& title, const QString& directory, const QString& filters,
                    const QString& proposed) {
    QFileDialog dialog(parent, title, directory, filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QFileInfo(proposed).suffix());
    dialog.selectFile(proposed);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        const QRegularExpressionMatch suffix = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
        if (suffix.hasMatch()) dialog.setDefaultSuffix(suffix.captured(1));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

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

// Changes range and interval in the order that never asks Qt for a label per
// unit of a wide range: Qt builds every label item at once.
void setScale(QValueAxis* axis, const AxisScale& scale) {
    if (scale.interval >= axis->tickInterval()) {
        axis->setTickInterval(scale.interval);
        axis->setTickAnchor(scale.anchor);
        axis->setRange(scale.min, scale.max);
    } else {
        axis->setRange(scale.min, scale.max);
        axis->setTickInterval(scale.interval);
        axis->setTickAnchor(scale.anchor);
    }
}

QString labelFormat(int decimals) {
    return QStringLiteral("%.%1f").arg(decimals);
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), m_directory(nlayered::WorkingDirectoryName()) {
    createForm();
    createActions();
    createChart();
    createSeries();
    createAxes();
    createButton();
    createStatusLine();
    connect(Button1, &QPushButton::clicked, this, [this] { handleEvent([this] { Button1Click(); }); });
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

    m_chartView = new ChartView(chart, this);
    Chart1 = m_chartView;
    Chart1->setGeometry(kChartGeometry);
    Chart1->setFrameShape(QFrame::NoFrame);
    connect(m_chartView, &ChartView::viewRequested, this, &TForm1::zoomTo);
    connect(m_chartView, &ChartView::automaticViewRequested, this, &TForm1::resetZoom);
    connect(m_chartView, &ChartView::menuRequested, this, &TForm1::showChartMenu);
    connect(m_chartView, &ChartView::pointerMoved, this, &TForm1::showReadOut);
    connect(m_chartView, &ChartView::pointerLeft, this, &TForm1::hideReadOut);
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
    // Return starts a run wherever the focus is in the window; outside a dialog
    // Qt leaves that to the window (keyPressEvent).
    Button1->setDefault(true);
    setTabOrder(Chart1, Button1);
}

void TForm1::createStatusLine() {
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setGeometry(kStatusGeometry);
    m_status->setTextFormat(Qt::PlainText);
    setStatus(QStringLiteral("Hover a curve to read it; drag to zoom, double-click to reset; right-click for more."));
    m_inputBlock = new InputBlock(this);
}

void TForm1::createActions() {
    const auto add = [this](const char* name, const QString& text, const QKeySequence& shortcut,
                            const std::function<void()>& handler) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(shortcut);
        action->setShortcutVisibleInContextMenu(true);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, handler] { handleEvent(handler); });
        return action;
    };
    m_saveImageAction = add("saveImage", tr("Save image…"), QKeySequence(Qt::CTRL | Qt::Key_S),
                            [this] { chooseImageFile(); });
    m_exportCurvesAction = add("exportCurves", tr("Export curves…"), QKeySequence(Qt::CTRL | Qt::Key_E),
                               [this] { chooseCurvesFile(); });
    m_copyImageAction = add("copyImage", tr("Copy image"), QKeySequence(Qt::CTRL | Qt::Key_C),
                            [this] { copyImage(); });
    // The double click is its shortcut; the menu says so.
    m_resetZoomAction = add("resetZoom", tr("Reset zoom") + QStringLiteral("\t") + tr("Double-click"),
                            QKeySequence(), [this] { resetZoom(); });
    m_exportCurvesAction->setEnabled(false);
    m_resetZoomAction->setEnabled(false);
}

void TForm1::FormCreate() {
    runIndex = -1;
}

void TForm1::Button1Click() {
    beginRun();
    m_runDistances = nlayered::PerformRun(
                         m_directory, runIndex,
                         [this](std::int32_t curve, double x, double y) { PlotPoint(curve, x, y); },
                         [this](std::int64_t done, std::int64_t total) { reportProgress(done, total); },
                         [this](std::int32_t curve, long double rho, long double R) { recordValue(curve, rho, R); },
                         [this](const nlayered::Input& input) { m_runInput = input; })
                         .count;
}

// The run keeps the user-interface thread, as it always has, but lets the
// window repaint between blocks of distances; the user's input meanwhile is
// dropped, so that one run at a time still holds.
void TForm1::beginRun() {
    m_running = true;
    m_runNumber = static_cast<std::int64_t>(runIndex) + 2;
    m_runDistances = -1;
    m_runClock.start();
    m_progressClock.invalidate();
    m_chartView->cancelGesture();
    hideReadOut();
    qApp->installEventFilter(m_inputBlock);
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    setStatus(tr("run %1: reading input.dat").arg(m_runNumber));
    QCoreApplication::processEvents();
}

void TForm1::reportProgress(std::int64_t done, std::int64_t total) {
    // The first block is shown at once, later ones a few times a second.
    if (m_progressClock.isValid() && m_progressClock.elapsed() < kProgressIntervalMs) return;
    m_progressClock.start();
    setStatus(tr("run %1: %2 of %3 distances, %4")
                  .arg(m_runNumber)
                  .arg(thousands(done), thousands(total), elapsed(m_runClock)));
    QCoreApplication::processEvents();
}

void TForm1::endRun(bool failed, const std::string& message) {
    // Input that arrived during the run and is still queued goes the same way
    // as the rest: dropped, before the window takes input again.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(m_inputBlock);
    QGuiApplication::restoreOverrideCursor();
    m_running = false;

    const QString run = tr("run %1").arg(m_runNumber);
    if (failed) {
        setStatus(run + tr(" failed: ") + QString::fromUtf8(nlayered::ErrorBoxText(message)));
    } else if (m_runDistances == 0) {
        setStatus(run + QStringLiteral(": ") +
                  QString::fromStdString(
                      nlayered::EmptyGridNote(m_runInput.grid)));
    } else {
        setStatus(run + tr(": %1 distances, %2").arg(thousands(m_runDistances), elapsed(m_runClock)));
    }
    m_exportCurvesAction->setEnabled(std::any_of(m_records.cbegin(), m_records.cend(),
                                                 [](const RunRecord& record) { return !record.values.empty(); }));
    // The view after a run is the automatic one, zoomed before or not.
    if (m_zoomed) rescaleAxes();
}

void TForm1::recordValue(std::int32_t curve, long double rho, long double R) {
    RunRecord& record = m_records[static_cast<std::size_t>(curve)];
    if (record.values.empty()) record.stack = m_runInput.stack;
    record.values.emplace_back(rho, R);
}

void TForm1::setStatus(const QString& text) {
    // Too long for the line, it is cut and shown whole as the line's tooltip.
    const QString shown = QFontMetrics(m_status->font()).elidedText(text, Qt::ElideRight, m_status->width());
    m_status->setText(shown);
    m_status->setToolTip(shown == text ? QString() : text);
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
    if (!m_pointRange) {
        m_pointRange = AxisView{x, x, y, y};
        return;
    }
    m_pointRange->xMin = std::min(m_pointRange->xMin, x);
    m_pointRange->xMax = std::max(m_pointRange->xMax, x);
    m_pointRange->yMin = std::min(m_pointRange->yMin, y);
    m_pointRange->yMax = std::max(m_pointRange->yMax, y);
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
    m_zoomed = false;
    m_resetZoomAction->setEnabled(false);
    applyView(automaticView(m_pointRange), true);
}

void TForm1::zoomTo(double xMin, double xMax, double yMin, double yMax) {
    const std::optional<AxisView> view = zoomView(xMin, xMax, yMin, yMax);
    if (!view) return;
    m_zoomed = true;
    m_resetZoomAction->setEnabled(true);
    hideReadOut();
    applyView(*view, false);
}

void TForm1::resetZoom() {
    if (m_zoomed) rescaleAxes();
}

void TForm1::applyView(const AxisView& view, bool automatic) {
    QRectF plot = Chart1->chart()->plotArea();
    if (plot.isEmpty()) plot = QRectF(0.0, 0.0, 380.0, 240.0);  // before the first layout

    const QFontMetricsF xMetrics(m_axisX->labelsFont());
    const LabelMetrics metrics{plot.width(), plot.height(), QFontMetricsF(m_axisY->labelsFont()).height(),
                               [&xMetrics](double value, int decimals) {
                                   return xMetrics.horizontalAdvance(QString::number(value, 'f', decimals));
                               }};
    const ChartScales scales = chartScales(view, automatic, metrics);
    m_axisY->setLabelFormat(labelFormat(scales.left.decimals));
    setScale(m_axisY, scales.left);
    setScale(m_gridY, scales.leftGrid);
    m_axisX->setLabelFormat(labelFormat(scales.bottom.decimals));
    setScale(m_axisX, scales.bottom);
}

// Plays the window framework's part around every handler: what escapes the
// handler ends up here, outside the run, and is shown in the error box once
// the chart shows what the run got to; then the window goes on.
void TForm1::handleEvent(const std::function<void()>& handler) {
    std::string message;
    std::string detail;
    bool failed = false;
    try {
        handler();
    } catch (const std::exception& error) {
        failed = true;
        message = nlayered::ErrorMessage(error);
        detail = nlayered::ErrorDetail(error);
    }
    if (m_running) endRun(failed, message);
    refreshChart();
    if (!failed) return;
    showErrorBox(this, applicationTitle(QCoreApplication::applicationFilePath()),
                 QString::fromUtf8(nlayered::ErrorBoxText(message)), QString::fromStdString(detail));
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

void TForm1::keyPressEvent(QKeyEvent* event) {
    // What a focused child leaves over, such as Return or Space on the chart:
    // "Start!" is the window's default button.
    const bool start = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (start && !event->isAutoRepeat() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        Button1->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::showReadOut(const QPoint& viewportPos) {
    const PlotMapping mapping{Chart1->chart()->mapToScene(Chart1->chart()->plotArea()).boundingRect(),
                              m_axisX->min(), m_axisX->max(), m_axisY->min(), m_axisY->max()};
    const std::optional<NearestPoint> nearest = nearestPoint(m_points, mapping, Chart1->mapToScene(viewportPos));
    if (!nearest) {
        hideReadOut();
        return;
    }
    const auto [curve, point] = *nearest;
    highlightCurve(curve);
    QToolTip::showText(Chart1->viewport()->mapToGlobal(viewportPos),
                       readOutText(curve, m_points[curve][point], m_records[curve]), Chart1->viewport());
}

void TForm1::hideReadOut() {
    highlightCurve(-1);
    QToolTip::hideText();
}

void TForm1::highlightCurve(int curve) {
    if (curve == m_highlighted) return;
    if (m_highlighted >= 0) m_curves[m_highlighted]->setPen(QPen(kCurveColours[m_highlighted], 1));
    m_highlighted = curve;
    if (curve >= 0) m_curves[curve]->setPen(QPen(kCurveColours[curve], 2));
}

void TForm1::showChartMenu(const QPoint& globalPos) {
    hideReadOut();
    QMenu menu(this);
    menu.addAction(m_saveImageAction);
    menu.addAction(m_exportCurvesAction);
    menu.addAction(m_copyImageAction);
    menu.addSeparator();
    menu.addAction(m_resetZoomAction);
    menu.exec(globalPos);
}

void TForm1::chooseImageFile() {
    const QString path = askSaveName(this, tr("Save image"), QString::fromStdString(m_directory),
                                     tr("PNG image (*.png);;SVG image (*.svg)"), QStringLiteral("chart.png"));
    if (path.isEmpty()) return;
    setStatus(tr("chart saved to %1").arg(saveImage(path)));
}

void TForm1::chooseCurvesFile() {
    const QString path = askSaveName(this, tr("Export curves"), QString::fromStdString(m_directory),
                                     tr("CSV file (*.csv);;All files (*)"), QStringLiteral("curves.csv"));
    if (path.isEmpty()) return;
    exportCurves(path);
    setStatus(tr("curves exported to %1").arg(path));
}

QString TForm1::saveImage(const QString& path) {
    // A bare name becomes a PNG. An extension that names no picture format
    // gets a PNG under that very name, the one the dialog confirmed, rather
    // than a second file beside it.
    QString name = path;
    QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty()) name += QStringLiteral(".png");
    if (format != "svg" && !QImageWriter::supportedImageFormats().contains(format)) format = "png";
    hideReadOut();
    writeWholeFile(name, viewImage(Chart1, format));
    return name;
}

void TForm1::exportCurves(const QString& path) {
    std::vector<ExportedCurve> curves;
    for (int i = 0; i < kCurveCount; ++i) {
        if (m_records[i].values.empty()) continue;
        const std::string colour = std::string(kCurveColourNames[i]) + " (" +
                                   kCurveColours[i].name(QColor::HexRgb).toStdString() + ")";
        curves.push_back({i + 1, colour, &m_records[i]});
    }
    writeWholeFile(path, QByteArray::fromStdString(curvesCsv(curves)));
}

void TForm1::copyImage() {
    hideReadOut();
    QGuiApplication::clipboard()->setImage(Chart1->grab().toImage());
}
