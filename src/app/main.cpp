// Chooses the process's role from its command line before anything else is
// set up: the window, or (further down) the roles that have none.

#include <QApplication>

#include "flasher_window.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    FlasherWindow window;
    window.show();
    return app.exec();
}
