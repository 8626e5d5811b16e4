// The main window driven as a user drives it: clicks on "Start!" in a scratch
// working directory, under Qt's offscreen platform, with the error box
// replaced by a recorder so that no person has to close it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QFontMetricsF>
#include <QImage>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QValueAxis>

#include <cmath>
#include <cstdlib>
#include <filesystem>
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
    };
    const std::string zeroStep = TwoLayerInput("3", "1", "0");
    const Case cases[] = {
        {"missing input.dat", nullptr, "Datei nicht gefunden."},
        {"step of zero", zeroStep.c_str(), "Gleitkommadivision durch Null."},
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
        EXPECT_EQ(errors[0].caption, QStringLiteral("window_gui_test"));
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
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        title = box->windowTitle();
        text = box->text();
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
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_TRUE(modal);
    EXPECT_EQ(runIndex, 0);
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
