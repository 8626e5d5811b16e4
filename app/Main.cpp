// The desktop program: one window whose "Start!" button performs a run in the
// working directory and draws its curve.

#include <QApplication>

#include "app/window/TForm1.h"
#include "numerics/FloatingPoint.h"

int main(int argc, char* argv[]) {
    // The floating-point mode must hold before anything is computed.
    nlayered::SetFloatingPointMode();
    QApplication application(argc, argv);
    // Platform plugins and graphics drivers loaded by QApplication are free to
    // change the control word.
    nlayered::SetFloatingPointMode();

    TForm1 window;
    Form1 = &window;
    window.show();
    return application.exec();
}
