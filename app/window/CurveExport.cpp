/*
 * Builds what leaves the window: a one-line stack summary, the CSV text of the curves and a
 * picture of the chart. These are made in memory, and writeWholeFile alone touches the disk. The
 * CSV takes its numbers from the run records through the formatter the run library supplies, not
 * from the plotted points.
 */
#include "app/window/CurveExport.h"

#include <QBuffer>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgGenerator>

#include "run/Library.h"

namespace {

// reflectance.dat's field; a CSV reader wants no leading blank.
std::string csvField(long double value) {
    std::string field = nlayered::ScientificField(value);
    // Erases one blank at most, so a minus sign stays; front() needs a field that is not empty.
    if (field.front() == ' ') field.erase(0, 1);
    return field;
}

}  // namespace

std::string stackSummary(const nlayered::Stack& stack, std::size_t maxLayers) {
    std::string text = "N = " + std::to_string(stack.size()) + "; musp/mua/n/thickness: ";
    for (std::size_t i = 0; i < stack.size(); ++i) {
        // Five layers with maxLayers = 3 list three and end in ", … (2 more)".
        if (i == maxLayers) {
            text += ", … (" + std::to_string(stack.size() - i) + " more)";
            break;
        }
        const nlayered::Layer& layer = stack[i];
        if (i > 0) text += ", ";
        text += nlayered::ShortField(layer.musp) + "/" + nlayered::ShortField(layer.mua) + "/" +
                nlayered::ShortField(layer.n) + "/" + nlayered::ShortField(layer.thickness);
    }
    return text;
}

std::string curvesCsv(const std::vector<ExportedCurve>& curves) {
    std::string text = "# nlayered: rho and R of each curve as its run wrote them to reflectance.dat\n";
    for (const ExportedCurve& curve : curves) {
        // The record pointer is followed unchecked here and below, so it must be set and outlive
        // the call.
        text += "# curve " + std::to_string(curve.number) + ": run " + std::to_string(curve.number) + ", " +
                curve.colour + ", " + stackSummary(curve.record->stack) + "\n";
    }
    text += "curve,distance [mm],R [1/mm^2]\n";
    for (const ExportedCurve& curve : curves) {
        const std::string number = std::to_string(curve.number) + ",";
        for (const auto& [rho, R] : curve.record->values) text += number + csvField(rho) + "," + csvField(R) + "\n";
    }
    return text;
}

QByteArray viewImage(QGraphicsView* view, const QByteArray& format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == "svg") {
        const QSize size = view->viewport()->size();
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        // One pixel of the view is one pixel of a viewer at the screen's density.
        svg.setResolution(view->logicalDpiX());
        svg.setTitle(QStringLiteral("N-layered Media | steady-state domain"));
        // Declared last and so destroyed first: the painter's end completes the SVG in the buffer
        // before the bytes are returned.
        QPainter painter(&svg);
        view->render(&painter);
    } else {
        view->grab().toImage().save(&buffer, format.constData());
    }
    return bytes;
}

void writeWholeFile(const QString& path, const QByteArray& bytes) {
    // The length is passed explicitly because a picture may contain zero bytes.
    nlayered::WriteWholeFile(QFile::encodeName(path).toStdString(),
                             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}
