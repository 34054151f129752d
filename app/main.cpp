#include "app/consolelook.h"
#include "app/consolescreen.h"
#include "app/m42_orvane.h"
#include "app/worklock.h"
#include "core/trace.h"
#include "input/messageboxes.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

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

void printUsage()
{
    std::fputs("Usage: m42console [--kiosk] [Qt options such as -platform linuxfb]\n"
               "Works in the current directory: data.db and programs/ are kept there.\n"
               "  --kiosk    the window on a full-screen backdrop, without a frame (panel PC)\n"
               "  --version  the version\n",
               stdout);
}

// The second console on one data.db must not start: the operator is told why
// and pointed at the window that already works.
int refuseSecondConsole(const WorkLock& lock)
{
    const QString directory = QDir::currentPath();
    trace("Another console works in " + directory.toLocal8Bit() + " (process "
          + QByteArray::number(lock.holder()) + "); this one does not start\n");
    const QString text = QStringLiteral("Пульт уже работает с этим каталогом данных:\n%1\n\n"
                                        "Второй пульт не запущен, чтобы не испортить записи партий. "
                                        "Работайте в уже открытом окне пульта.")
                             .arg(QDir::toNativeSeparators(directory));
    const auto box = MessageBoxes::critical(QStringLiteral("Пульт оператора дозирующей линии M42"), text);
    ConsoleLook::apply();
    box->exec();
    return 3;
}

} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("m42console %s\n", M42_VERSION);
            return 0;
        }
    }
    if (!haveDisplay(argc, argv)) {
        trace("m42console needs a graphical display, and none is set (DISPLAY is empty).\n"
              "Run it on the machine's screen, under a virtual one (xvfb-run -a m42console),\n"
              "or on a framebuffer panel with -platform linuxfb (or eglfs).\n");
        return 2;
    }
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("m42console"));
    QApplication::setApplicationVersion(QStringLiteral(M42_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ventra.png")));
    const bool kiosk = QApplication::arguments().contains(QStringLiteral("--kiosk"));

    const WorkLock lock(WorkLock::pathFor(QStringLiteral("data.db")));
    if (lock.state() == WorkLock::State::HeldByOther)
        return refuseSecondConsole(lock);

    int result = 0;
    {
        std::unique_ptr<QWidget> backdrop;
        M42_Orvane window(nullptr);
        ConsoleLook::apply();
        if (kiosk)
            backdrop = ConsoleScreen::kioskBackdrop(window);
        ConsoleScreen::centre(window);
        window.setVisible(true);
        // Queued, so it comes once the window's first events have been handled.
        QTimer::singleShot(0, [] { trace("Console window shown\n"); });
        window.restoreLastSession();
        result = QApplication::exec();
    }
    return result;
}
