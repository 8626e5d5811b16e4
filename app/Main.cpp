// The desktop program: one window whose "Start!" button performs a run in the
// working directory and draws its curve.

#include <QApplication>

#include "app/window/TForm1.h"

// The library sets the arithmetic it computes in at every call and gives the
// window's thread its own back, so nothing here needs to.
int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TForm1 window;
    Form1 = &window;
    window.show();
    return application.exec();
}
