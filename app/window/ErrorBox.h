#pragma once
// The error box in which the window reports whatever ended a run or another
// handler, as the window framework would show it.

#include <QString>
#include <QtGlobal>

#include <functional>

QT_FORWARD_DECLARE_CLASS(QWidget)

// The application title, the error box's caption: the executable's file name
// without its directory, cut at its first full stop, the first character kept
// as it is and every further one in lower case.
QString applicationTitle(const QString& executablePath);

// A modal box with the critical icon and one OK button. A `detail` (where the
// fault lies) goes behind the box's details button, so that `text` stays
// exactly the message the user knows.
void showErrorBox(QWidget* parent, const QString& caption, const QString& text, const QString& detail = {});

using ErrorBoxFunction =
    std::function<void(QWidget* parent, const QString& caption, const QString& text, const QString& detail)>;

// Lets a test take the place of the box, so that no person has to close it;
// an empty function brings the real box back.
void replaceErrorBox(ErrorBoxFunction box);
