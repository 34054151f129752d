#include "app/consolelook.h"
#include "app/m42_orvane.h"

#include <QApplication>

#include <cstdio>

#include <cstring>

namespace {

// A platform chosen by the user (framebuffer, EGL, offscreen) needs no display.
bool platformChosen(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

// Without any, Qt would abort with a plugin error an operator cannot act on.
bool haveDisplay(int argc, char* argv[])
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || platformChosen(argc, argv);
}

} // namespace

int main(int argc, char* argv[])
{
    if (!haveDisplay(argc, argv)) {
        std::fputs("m42console needs a graphical display, and none is set (DISPLAY is empty).\n"
                   "Run it on the machine's screen, under a virtual one (xvfb-run -a m42console),\n"
                   "or on a framebuffer panel with -platform linuxfb (or eglfs).\n",
                   stderr);
        return 2;
    }
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    int result = 0;
    {
        M42_Orvane window(nullptr);
        ConsoleLook::apply();
        window.setVisible(true);
        window.restoreLastSession();
        result = QApplication::exec();
    }
    return result;
}
