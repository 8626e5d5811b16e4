#include "app/window/CurveExport.h"

#include <QBuffer>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "run/FileError.h"
#include "run/OutputFile.h"

namespace {

// reflectance.dat's field; a CSV reader wants no leading blank.
std::string csvField(long double value) {
    std::string field = nlayered::ScientificField(value);
    if (field.front() == ' ') field.erase(0, 1);
    return field;
}

}  // namespace

std::string stackSummary(const nlayered::Stack& stack, std::size_t maxLayers) {
    std::string text = "N = " + std::to_string(stack.size()) + "; musp/mua/n/thickness: ";
    for (std::size_t i = 0; i < stack.size(); ++i) {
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
        QPainter painter(&svg);
        view->render(&painter);
    } else {
        view->grab().toImage().save(&buffer, format.constData());
    }
    return bytes;
}

void writeWholeFile(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    const std::string detail = path.toStdString();
    int fd;
    // A FIFO without a reader fails (ENXIO) instead of blocking the window for
    // good, as reflectance.dat's does; once open, writes may wait for a reader.
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) nlayered::ThrowFileError(errno, /*creating=*/true, detail);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            nlayered::ThrowFileError(error, false, detail);
        }
        done += n;
    }
    if (::close(fd) != 0 && errno != EINTR) nlayered::ThrowFileError(errno, false, detail);
}
