// The main window driven as a user drives it: clicks on "Start!" in a scratch
// working directory, under Qt's offscreen platform, with the error box
// replaced by a recorder so that no person has to close it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/window/ErrorBox.h"
#include "app/window/TForm1.h"
#include "numerics/FloatingPoint.h"
#include "tests/TestSupport.h"

namespace {

using nlayered::testing::ReadFile;
using nlayered::testing::ScratchDirectory;
using nlayered::testing::WriteFile;

// The two-layer example with a grid of its own (end, start, step), so that a
// run takes milliseconds.
std::string TwoLayerInput(const std::string& end, const std::string& start, const std::string& step) {
    return "2\n1.0\n0.01\n1.4\n5\n1.2\n0.02\n1.4\n20\n" + end + "\n" + start + "\n" + step + "\n";
}

const std::string kAscendingInput = TwoLayerInput("3", "1", "1");

struct ShownError {
    QString caption;
    QString text;
    QString detail;
};

// The lines of reflectance.dat as (rho, R).
std::vector<std::pair<long double, long double>> ResultLines() {
    const std::string bytes = ReadFile("reflectance.dat");
    std::vector<std::pair<long double, long double>> lines;
    for (std::size_t at = 0; at + 51 <= bytes.size(); at += 51) {
        lines.emplace_back(std::strtold(bytes.substr(at, 23).c_str(), nullptr),
                           std::strtold(bytes.substr(at + 26, 23).c_str(), nullptr));
    }
    return lines;
}

// Pixels of exactly this colour in the chart as it is drawn now.
int PixelsOf(TForm1& window, const QColor& colour) {
    QCoreApplication::processEvents();
    const QImage image = window.Chart1->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) ++count;
    return count;
}

// The status line under the chart, whole even where the line shows it cut.
QString StatusText(TForm1& window) {
    const auto* line = window.findChild<QLabel*>(QStringLiteral("statusLine"));
    return line->toolTip().isEmpty() ? line->text() : line->toolTip();
}

// The chart's view range: x min, x max, y min, y max.
struct View {
    double xMin, xMax, yMin, yMax;
    bool operator==(const View&) const = default;
};
std::ostream& operator<<(std::ostream& out, const View& v) {
    return out << "[" << v.xMin << ", " << v.xMax << "] x [" << v.yMin << ", " << v.yMax << "]";
}

// Answers the next modal file dialog with `path`, as a user typing it would.
class FileDialogAnswer {
  public:
    explicit FileDialogAnswer(const QString& path) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            m_timer.stop();
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as its Save button
        });
        m_timer.start(10);
    }

  private:
    QTimer m_timer;
};

QValueAxis* LeftAxis(TForm1& window) {
    return qobject_cast<QValueAxis*>(window.Chart1->chart()->axes(Qt::Vertical).first());
}
QValueAxis* BottomAxis(TForm1& window) {
    return qobject_cast<QValueAxis*>(window.Chart1->chart()->axes(Qt::Horizontal).first());
}

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        replaceErrorBox([this](QWidget*, const QString& caption, const QString& text, const QString& detail) {
            errors.push_back({caption, text, detail});
        });
        WriteFile("input.dat", kAscendingInput);
        window.show();
        QCoreApplication::processEvents();
    }
    void TearDown() override { replaceErrorBox({}); }

    QLineSeries* Curve(int i) {
        QLineSeries* const curves[] = {
            window.Series1,  window.Series2,  window.Series3,  window.Series4,  window.Series5,
            window.Series6,  window.Series7,  window.Series8,  window.Series9,  window.Series10,
            window.Series11, window.Series12, window.Series13, window.Series14, window.Series15,
        };
        return curves[i];
    }

    void Click() { window.Button1->click(); }

    View CurrentView() {
        return {BottomAxis(window)->min(), BottomAxis(window)->max(), LeftAxis(window)->min(),
                LeftAxis(window)->max()};
    }

    // Where (x, y) of the axes lies in the chart's viewport.
    QPoint ViewportPosition(double x, double y) {
        const QPointF inChart = window.Chart1->chart()->mapToPosition(QPointF(x, y), window.Series1);
        return window.Chart1->mapFromScene(window.Chart1->chart()->mapToScene(inChart));
    }

    void Activate() {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    ScratchDirectory directory;
    TForm1 window;
    std::vector<ShownError> errors;
};

TEST_F(Window, RunsFillSuccessiveCurvesInTheirColours) {
    EXPECT_EQ(runIndex, -1);
    Click();
    ASSERT_TRUE(errors.empty()) << errors.front().text.toStdString();
    EXPECT_EQ(runIndex, 0);

    // Curve 0 holds the grid's distances and log10 of the R written beside them
    // (the file keeps 15 digits of R, hence the tolerance).
    const auto lines = ResultLines();
    const QList<QPointF> first = window.Series1->points();
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_EQ(first.size(), 3);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(first[k].x(), 1.0 + k);
        EXPECT_NEAR(first[k].y(), static_cast<double>(std::log10(std::fabs(lines[k].second))), 1e-12);
    }
    EXPECT_EQ(window.Series1->pen().color(), QColor(255, 0, 0));
    EXPECT_GT(PixelsOf(window, QColor(255, 0, 0)), 100);

    // The axes span all points of all curves, and only them.
    EXPECT_EQ(BottomAxis(window)->min(), 1.0);
    EXPECT_EQ(BottomAxis(window)->max(), 3.0);
    EXPECT_EQ(LeftAxis(window)->min(), first[2].y());
    EXPECT_EQ(LeftAxis(window)->max(), first[0].y());

    // The same input again: an identical curve, in green, drawn over the red.
    Click();
    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(window.Series2->points(), first);
    EXPECT_EQ(window.Series2->pen().color(), QColor(0, 128, 0));
    EXPECT_GT(PixelsOf(window, QColor(0, 128, 0)), 100);
    EXPECT_EQ(window.Series3->count(), 0);
}

TEST_F(Window, FailedRunIsReportedAndUsesUpItsCurve) {
    struct Case {
        const char* description;
        const char* input;  // nullptr: no input.dat at all
        const char* shown;
        std::string detail;  // behind the box's details button
    };
    const std::string zeroStep = TwoLayerInput("3", "1", "0");
    const std::string malformed = TwoLayerInput("3", "1", "1,0");
    const Case cases[] = {
        {"missing input.dat", nullptr, "Datei nicht gefunden.", (directory.path() / "input.dat").string()},
        {"step of zero", zeroStep.c_str(), "Gleitkommadivision durch Null.", ""},
        {"decimal comma", malformed.c_str(), "Ungültige numerische Eingabe.", "Zeile 12: \"1,0\""},
    };
    int curve = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        errors.clear();
        if (c.input == nullptr) {
            std::filesystem::remove("input.dat");
        } else {
            WriteFile("input.dat", c.input);
        }
        Click();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text.toStdString(), c.shown);
        EXPECT_EQ(errors[0].detail.toStdString(), c.detail);
        EXPECT_EQ(errors[0].caption, QStringLiteral("window_gui_test"));
        EXPECT_EQ(StatusText(window).toStdString(), "run " + std::to_string(curve + 1) + " failed: " + c.shown);
        EXPECT_EQ(Curve(curve)->count(), 0);

        // The window goes on, and the next run draws into the following curve.
        WriteFile("input.dat", kAscendingInput);
        errors.clear();
        Click();
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(Curve(curve + 1)->count(), 3);
        curve += 2;
    }
}

TEST_F(Window, DescendingGridIsDrawnAscending) {
    WriteFile("input.dat", TwoLayerInput("1", "3", "-1"));
    Click();
    ASSERT_TRUE(errors.empty());

    // The file keeps the order of the sweep, the curve the order of x.
    const auto lines = ResultLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, 3.0L);
    const QList<QPointF> points = window.Series1->points();
    ASSERT_EQ(points.size(), 3);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(points[k].x(), 1.0 + k);
        EXPECT_NEAR(points[k].y(), static_cast<double>(std::log10(std::fabs(lines[2 - k].second))), 1e-12);
    }
}

TEST_F(Window, SixteenthRunHasNoCurve) {
    // The colour table, curve by curve.
    const QColor colours[TForm1::kCurveCount] = {
        {255, 0, 0},   {0, 128, 0},   {255, 0, 255}, {0, 0, 255},     {255, 255, 0},
        {255, 255, 255}, {128, 128, 128}, {0, 128, 128}, {0, 0, 128},   {128, 0, 0},
        {0, 255, 0},   {128, 128, 0}, {128, 0, 128}, {192, 192, 192}, {0, 255, 255},
    };
    for (int i = 0; i < TForm1::kCurveCount; ++i) {
        SCOPED_TRACE(i);
        Click();
        ASSERT_TRUE(errors.empty());
        EXPECT_EQ(Curve(i)->count(), 3);
        EXPECT_EQ(Curve(i)->pen().color(), colours[i]);
        EXPECT_EQ(Curve(i)->pen().width(), 1);
        EXPECT_FALSE(Curve(i)->pointsVisible());
        EXPECT_FALSE(Curve(i)->pointLabelsVisible());
    }

    // The first reflectance is computed, then the chart has no curve for it:
    // no line is written, and the message ends in ")" so gets no full stop.
    Click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QString::fromUtf8("Listenindex überschreitet das Maximum (15)"));
    EXPECT_EQ(ReadFile("reflectance.dat"), "");
    Click();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].text, QString::fromUtf8("Listenindex überschreitet das Maximum (16)"));
    EXPECT_EQ(window.Series15->count(), 3);
}

TEST_F(Window, PlotPointKeepsEachCurveAscending) {
    // Equal x: the new point goes after those already there.
    const QPointF sent[] = {{2, 20}, {1, 10}, {3, 30}, {2, 21}, {0.5, 5}, {2, 22}, {3, 31}};
    for (const QPointF& p : sent) window.PlotPoint(4, p.x(), p.y());
    window.refreshChart();
    const QList<QPointF> expected = {{0.5, 5}, {1, 10}, {2, 20}, {2, 21}, {2, 22}, {3, 30}, {3, 31}};
    EXPECT_EQ(window.Series5->points(), expected);

    EXPECT_RUN_ERROR(window.PlotPoint(15, 1, 1), "Listenindex überschreitet das Maximum (15)");
    EXPECT_RUN_ERROR(window.PlotPoint(-1, 1, 1), "Listenindex überschreitet das Maximum (-1)");
}

TEST_F(Window, LeftAxisLabelsStayApartOverAWideRange) {
    // Labelled at every unit, 20000 decades would build 20000 labels and
    // overlap them; the interval widens 1, 2, 5, 10, ... instead.
    window.PlotPoint(0, 1, -20000);
    window.PlotPoint(0, 2, 0);
    window.refreshChart();
    QCoreApplication::processEvents();
    const QValueAxis* axis = LeftAxis(window);
    EXPECT_EQ(axis->min(), -20000.0);
    EXPECT_EQ(axis->max(), 0.0);
    const double interval = axis->tickInterval();
    const double mantissa = interval / std::pow(10.0, std::floor(std::log10(interval)));
    EXPECT_TRUE(mantissa == 1.0 || mantissa == 2.0 || mantissa == 5.0) << interval;
    const double labelPixels = interval * window.Chart1->chart()->plotArea().height() / 20000.0;
    EXPECT_GE(labelPixels, 1.3 * QFontMetricsF(axis->labelsFont()).height());

    // A single point still gets a span to be drawn in.
    TForm1 other;
    other.PlotPoint(0, 5, -3);
    other.refreshChart();
    EXPECT_LT(LeftAxis(other)->min(), -3.0);
    EXPECT_GT(LeftAxis(other)->max(), -3.0);
    EXPECT_LT(BottomAxis(other)->min(), 5.0);
    EXPECT_GT(BottomAxis(other)->max(), 5.0);
}

TEST_F(Window, RealErrorBoxIsModalCriticalWithOneButton) {
    replaceErrorBox({});
    std::filesystem::remove("input.dat");
    QString title, text, detail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        title = box->windowTitle();
        text = box->text();
        detail = box->detailedText();
        icon = box->icon();
        buttons = box->standardButtons();
        modal = box->isModal();
        box->accept();
    });
    closer.start(10);
    Click();
    closer.stop();
    EXPECT_EQ(title, QStringLiteral("window_gui_test"));
    EXPECT_EQ(text, QStringLiteral("Datei nicht gefunden."));
    EXPECT_EQ(detail.toStdString(), (directory.path() / "input.dat").string());
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_TRUE(modal);
    EXPECT_EQ(runIndex, 0);
}

TEST_F(Window, ExportHoldsTheNumbersEachRunWrote) {
    // Three runs, each with its own grid and stack; reflectance.dat keeps only
    // the last, so each is kept here as it was.
    const std::string inputs[] = {
        kAscendingInput,
        TwoLayerInput("0.5", "2.5", "-0.5"),
        "1\n0.8\n0.005\n1.33\n12\n4\n0\n2\n",
    };
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        WriteFile("input.dat", input);
        Click();
        ASSERT_TRUE(errors.empty());
        files.push_back(ReadFile("reflectance.dat"));
    }

    Activate();
    const std::filesystem::path csv = directory.path() / "curves.csv";
    {
        const FileDialogAnswer answer(QString::fromStdString(csv.string()));
        QTest::keyClick(window.windowHandle(), Qt::Key_E, Qt::ControlModifier);
    }
    ASSERT_TRUE(errors.empty()) << errors.front().text.toStdString();

    // Curve by curve, each row's fields as the run's file has them.
    std::istringstream in(ReadFile(csv));
    std::string line;
    std::vector<std::string> comments;
    std::map<int, std::string> rebuilt;
    bool header = false;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            comments.push_back(line);
            continue;
        }
        if (!header) {
            EXPECT_EQ(line, "curve,distance [mm],R [1/mm^2]");
            header = true;
            continue;
        }
        const std::size_t a = line.find(','), b = line.find(',', a + 1);
        ASSERT_NE(b, std::string::npos) << line;
        const auto field = [](const std::string& value) { return value[0] == '-' ? value : " " + value; };
        rebuilt[std::stoi(line.substr(0, a))] +=
            field(line.substr(a + 1, b - a - 1)) + "   " + field(line.substr(b + 1)) + "\r\n";
    }
    ASSERT_EQ(rebuilt.size(), 3u);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(rebuilt[run], files[run - 1]);
    }
    ASSERT_EQ(comments.size(), 4u);
    EXPECT_EQ(comments[2], "# curve 2: run 2, green (#008000), N = 2; musp/mua/n/thickness: 1/0.01/1.4/5, "
                           "1.2/0.02/1.4/20");
    EXPECT_EQ(comments[3], "# curve 3: run 3, fuchsia (#ff00ff), N = 1; musp/mua/n/thickness: 0.8/0.005/1.33/12");
}

TEST_F(Window, ChartIsSavedAsShownAndCopied) {
    Click();
    const QSize shown = window.Chart1->size();

    const QString png = QString::fromStdString((directory.path() / "chart.png").string());
    EXPECT_EQ(window.saveImage(png), png);
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), shown);
    const auto pixels = [](const QImage& i) { return i.convertToFormat(QImage::Format_RGB32); };
    EXPECT_EQ(pixels(image), pixels(window.Chart1->grab().toImage()));

    const QString svg = QString::fromStdString((directory.path() / "chart.svg").string());
    window.saveImage(svg);
    const QSvgRenderer renderer(svg);
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox().size(), shown);

    // A name without an image format's extension is given ".png".
    const QString bare = QString::fromStdString((directory.path() / "chart").string());
    EXPECT_EQ(window.saveImage(bare), bare + ".png");
    EXPECT_FALSE(QImage(bare + ".png").isNull());

    // A folder that is not there fails as a run's files do, naming the file.
    const std::string missing = (directory.path() / "gone" / "chart.png").string();
    try {
        window.saveImage(QString::fromStdString(missing));
        ADD_FAILURE() << "no error";
    } catch (const nlayered::RunError& error) {
        EXPECT_EQ(std::string(error.what()), "Ungültiger Dateiname");
        EXPECT_EQ(error.detail(), missing);
    }

    window.copyImage();
    EXPECT_EQ(pixels(QGuiApplication::clipboard()->image()), pixels(image));
}

TEST_F(Window, ZoomPanAndBackToTheAutomaticRange) {
    Click();
    QCoreApplication::processEvents();
    const View automatic = CurrentView();
    QWidget* viewport = window.Chart1->viewport();
    const QRectF plot = window.Chart1->chart()->plotArea();
    const QPoint centre = window.Chart1->mapFromScene(plot.center());

    // The wheel zooms in about the pointer: the value under it stays there.
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    const View wheeled = CurrentView();
    EXPECT_NEAR(wheeled.xMax - wheeled.xMin, (automatic.xMax - automatic.xMin) / 1.25, 1e-9);
    EXPECT_NEAR(wheeled.yMax - wheeled.yMin, (automatic.yMax - automatic.yMin) / 1.25, 1e-9);
    EXPECT_NEAR((wheeled.xMin + wheeled.xMax) / 2, (automatic.xMin + automatic.xMax) / 2, 1e-2);

    // A dragged rectangle becomes the view.
    const QPoint from = ViewportPosition(1.5, automatic.yMax - 0.1);
    const QPoint to = ViewportPosition(2.5, automatic.yMin + 0.1);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    const View dragged = CurrentView();
    const double pixelX = (wheeled.xMax - wheeled.xMin) / plot.width();
    EXPECT_NEAR(dragged.xMin, 1.5, 2 * pixelX);
    EXPECT_NEAR(dragged.xMax, 2.5, 2 * pixelX);
    EXPECT_LT(dragged.yMax - dragged.yMin, wheeled.yMax - wheeled.yMin);

    // A right drag moves the view and keeps its size; it opens no menu (one
    // opened by mistake is closed, so that the test goes on to fail).
    int menus = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            ++menus;
            popup->close();
        }
    });
    closer.start(10);
    QTest::mousePress(viewport, Qt::RightButton, {}, centre);
    QTest::mouseMove(viewport, centre + QPoint(40, 0));
    QTest::mouseRelease(viewport, Qt::RightButton, {}, centre + QPoint(40, 0));
    closer.stop();
    EXPECT_EQ(menus, 0);
    const View panned = CurrentView();
    EXPECT_NEAR(panned.xMax - panned.xMin, dragged.xMax - dragged.xMin, 1e-12);
    EXPECT_LT(panned.xMin, dragged.xMin);
    EXPECT_DOUBLE_EQ(panned.yMin, dragged.yMin);

    // A double click goes back to all points of all curves.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, centre);
    EXPECT_EQ(CurrentView(), automatic);

    // So does the next run, with its own points among them.
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    ASSERT_NE(CurrentView(), automatic);
    WriteFile("input.dat", TwoLayerInput("4", "1", "1"));
    Click();
    const View after = CurrentView();
    EXPECT_EQ(after.xMin, 1.0);
    EXPECT_EQ(after.xMax, 4.0);
    EXPECT_EQ(after.yMax, automatic.yMax);
}

TEST_F(Window, RightClickOpensTheMenuWithItsShortcuts) {
    Click();
    QStringList entries;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            entries << action->text() + " | " + action->shortcut().toString() + " | " +
                           (action->isEnabled() ? "on" : "off");
        }
        menu->close();
    });
    closer.start(10);
    QWidget* viewport = window.Chart1->viewport();
    const QPoint centre = window.Chart1->mapFromScene(window.Chart1->chart()->plotArea().center());
    QTest::mouseClick(viewport, Qt::RightButton, {}, centre);
    closer.stop();
    const QStringList expected = {
        QString::fromUtf8("Save image… | Ctrl+S | on"),
        QString::fromUtf8("Export curves… | Ctrl+E | on"),
        QStringLiteral("Copy image | Ctrl+C | on"),
        QStringLiteral("Reset zoom\tDouble-click |  | off"),
    };
    EXPECT_EQ(entries, expected);
}

TEST_F(Window, ReturnAndSpaceStartARun) {
    EXPECT_TRUE(window.Button1->isDefault());
    Activate();
    // The chart has the focus first, and leaves both keys to the window.
    ASSERT_EQ(QApplication::focusWidget(), window.Chart1);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(runIndex, 0);
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(runIndex, 1);
    // On the button itself as well.
    window.Button1->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(runIndex, 2);
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(runIndex, 3);
    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(window.Series4->count(), 3);
}

TEST_F(Window, LongRunShowsItsProgressRepaintsAndDropsInput) {
    // 4,001 distances: 32 blocks, each reported by the run.
    WriteFile("input.dat", TwoLayerInput("40", "0", "0.01"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("statusLine"));

    // The status line's paints while the run is on.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    status->installEventFilter(&counter);

    // Presses of the button and of Return queued before and during the run,
    // as a user makes them while the window is busy. Those posted while the
    // window repaints reach it at its next pass: the last ones only after the
    // run's final block, when the run has returned.
    const auto press = [this] {
        const QPointF at(5, 5);
        QCoreApplication::postEvent(window.Button1, new QMouseEvent(QEvent::MouseButtonPress, at, at, Qt::LeftButton,
                                                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(window.Button1, new QMouseEvent(QEvent::MouseButtonRelease, at, at,
                                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    };
    QStringList shown;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!shown.isEmpty() && shown.back() == status->text()) return;
        shown << status->text();
        press();
    });
    sampler.start(0);
    press();
    Click();
    sampler.stop();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(runIndex, 0);
    EXPECT_EQ(window.Series1->count(), 4001);
    EXPECT_EQ(window.Series2->count(), 0);
    EXPECT_GT(counter.paints, 0);
    // The first block at once, and whatever more the run's speed allows.
    EXPECT_TRUE(shown.contains(QStringLiteral("run 1: reading input.dat"))) << shown.join(" / ").toStdString();
    const QString time = QStringLiteral("[0-9]+(\\.[0-9]+)? m?s");
    const QRegularExpression progress(QStringLiteral("^run 1: ([0-9,]+) of 4,001 distances, %1$").arg(time));
    QStringList steps;
    for (const QString& text : shown)
        if (progress.match(text).hasMatch()) steps << progress.match(text).captured(1);
    ASSERT_FALSE(steps.isEmpty()) << shown.join(" / ").toStdString();
    EXPECT_EQ(steps.front(), QStringLiteral("128"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^run 1: 4,001 distances, %1$").arg(time))
                    .match(StatusText(window))
                    .hasMatch())
        << StatusText(window).toStdString();
}

TEST_F(Window, EmptyGridIsNotedAndUsesUpItsCurve) {
    WriteFile("input.dat", TwoLayerInput("1", "3", "1"));
    Click();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(StatusText(window), QStringLiteral("run 1: empty grid: end 1 mm below start 3 mm with a positive "
                                                 "step (1 mm)"));
    EXPECT_EQ(window.Series1->count(), 0);
    WriteFile("input.dat", kAscendingInput);
    Click();
    EXPECT_EQ(window.Series2->count(), 3);
}

TEST_F(Window, HoverReadsOutTheNearestPointOfTheCurve) {
    Click();
    QCoreApplication::processEvents();
    const QPointF second = window.Series1->at(1);
    QWidget* viewport = window.Chart1->viewport();
    // A few pixels off the point, towards the next one.
    QTest::mouseMove(viewport, ViewportPosition(second.x(), second.y()) + QPoint(3, 1));
    const QString expected = QStringLiteral("run 1, distance 2 mm\nR = %1 1/mm², log10 |R| = %2\n"
                                            "N = 2; musp/mua/n/thickness: 1/0.01/1.4/5, 1.2/0.02/1.4/20")
                                 .arg(QString::number(std::pow(10.0, second.y()), 'e', 5),
                                      QString::number(second.y(), 'g', 6));
    EXPECT_EQ(QToolTip::text(), expected);
    EXPECT_EQ(window.Series1->pen().width(), 2);

    // Away from every curve, the read-out and the highlight are gone.
    QTest::mouseMove(viewport, ViewportPosition(1.0, LeftAxis(window)->min()) + QPoint(2, -2));
    EXPECT_EQ(window.Series1->pen().width(), 1);
}

// Far from the source the run's own R, as its reflectance.dat has it
// (5.08145836248626E-0020 at 130 mm, where the fixed rule once gave -3.6e-8),
// is what the read-out shows, beside the plotted log10 |R|.
TEST_F(Window, ReadOutShowsTheRunsOwnR) {
    WriteFile("input.dat", TwoLayerInput("130", "130", "1"));
    Click();
    QCoreApplication::processEvents();
    const QPointF point = window.Series1->at(0);
    QTest::mouseMove(window.Chart1->viewport(), ViewportPosition(point.x(), point.y()) + QPoint(1, 1));
    EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("run 1, distance 130 mm\nR = 5.08146e-20 1/mm²")))
        << QToolTip::text().toStdString();
}

TEST(ApplicationTitle, FileNameCutAtFirstFullStopWithTheRestLowered) {
    struct Case {
        const char* path;
        const char* title;
    };
    const Case cases[] = {
        {"/usr/local/bin/nlayered", "nlayered"},
        {"/opt/Tools/NLayered.exe", "Nlayered"},
        {"/home/a.b/PROJECT1.EXE.bak", "Project1"},
        {"relative/xYZ", "xyz"},
        {"/tmp/ÄRGER.x", "Ärger"},
        {"/tmp/.hidden", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    nlayered::SetFloatingPointMode();
    QApplication application(argc, argv);
    nlayered::SetFloatingPointMode();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
