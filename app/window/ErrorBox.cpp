/*
 * Shows errors in a modal box, or hands them to a replacement kept in a function-local static,
 * which replaceErrorBox sets and showErrorBox consults at each call.
 */
#include "app/window/ErrorBox.h"

#include <QFileInfo>
#include <QMessageBox>

#include <utility>

namespace {

ErrorBoxFunction& errorBoxReplacement() {
    static ErrorBoxFunction box;
    return box;
}

}  // namespace

QString applicationTitle(const QString& executablePath) {
    const QString name = QFileInfo(executablePath).fileName();
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    // "/opt/MyTool.v2.exe" is cut to "MyTool" and becomes "Mytool"; a name that begins with a full
    // stop gives an empty title.
    const QString title = stop < 0 ? name : name.left(stop);
    if (title.isEmpty()) return title;
    return title.left(1) + title.mid(1).toLower();
}

void showErrorBox(QWidget* parent, const QString& caption, const QString& text, const QString& detail) {
    if (const ErrorBoxFunction& box = errorBoxReplacement()) {
        box(parent, caption, text, detail);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    if (!detail.isEmpty()) box.setDetailedText(detail);
    box.exec();
}

void replaceErrorBox(ErrorBoxFunction box) {
    errorBoxReplacement() = std::move(box);
}
