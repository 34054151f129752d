#include "app/auditcommand.h"
#include "app/consolelook.h"
#include "app/consolescreen.h"
#include "app/kioskframe.h"
#include "app/m42_orvane.h"
#include "app/qualitycommand.h"
#include "app/reportcommand.h"
#include "app/screenscale.h"
#include "app/usercommand.h"
#include "app/worklock.h"
#include "core/consolesettings.h"
#include "core/trace.h"
#include "input/messageboxes.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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
    std::fputs("Usage: m42console [--kiosk] [--scale F] [Qt options such as -platform linuxfb]\n"
               "       m42console --report N [--csv] --out FILE\n"
               "       m42console --quality --doser N --product NAME [--from DAY] [--to DAY] [--csv] --out FILE\n"
               "       m42console --add-user LOGIN --name NAME --role ROLE | --disable-user LOGIN |\n"
               "                  --unlock-user LOGIN | --list-users | --verify-audit\n"
               "Works in the current directory: data.db and programs/ are kept there.\n"
               "  --kiosk     one full-screen window without a frame, the console centred (panel PC)\n"
               "  --scale F   draw the console F times its designed size, 1 to 4 (default: as large\n"
               "              as fits the screen; also [screen] scale=F in ",
               stdout);
    std::fputs(ConsoleSettings::fileName().toUtf8().constData(), stdout);
    std::fputs(")\n", stdout);
    std::fputs(ReportCommand::usage(), stdout);
    std::fputs(QualityCommand::usage(), stdout);
    std::fputs(UserCommand::usage(), stdout);
    std::fputs(AuditCommand::usage(), stdout);
    std::fputs("  --version   the version\n", stdout);
}

// Set in the environment of the console restarted at its screen's scale, so
// that it never restarts again.
constexpr char ScaledMarker[] = "M42_CONSOLE_SCALED";
constexpr char ScaleVariable[] = "QT_SCALE_FACTOR";

// What the console was started with, kept before QApplication takes its own
// options out of argv and opens its display connection.
struct StartedAs
{
    std::vector<std::string> arguments;
    std::set<int> descriptors;
};

std::set<int> openDescriptors()
{
    std::set<int> open;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", failed)) {
        const std::string name = entry.path().filename().string();
        open.insert(std::atoi(name.c_str()));
    }
    return open;
}

// Replaces this process by the same program, arguments and pid with Qt's scale
// set; returns only when that fails. What Qt opened here (the display
// connection) closes on the way; what the console was given stays.
void restartScaled(const StartedAs& started, const QString& factor)
{
    qputenv(ScaleVariable, factor.toLatin1());
    qputenv(ScaledMarker, factor.toLatin1());
    for (const int fd : openDescriptors()) {
        if (fd > STDERR_FILENO && started.descriptors.count(fd) == 0)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    std::vector<char*> argv;
    for (const std::string& argument : started.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv.data());
    trace(QStringLiteral("Cannot restart the console at scale %1 (%2); it works unscaled\n")
              .arg(factor, QString::fromLocal8Bit(std::strerror(errno))));
    qunsetenv(ScaleVariable);
    qunsetenv(ScaledMarker);
}

// The whole console drawn at the factor for its screen. Qt reads its scale
// only as the application starts, and the screen is known only after: a
// factor other than 1 restarts the process with it, before any window exists
// and before the one-console lock is taken.
void scaleToScreen(const StartedAs& started, bool kiosk)
{
    if (qEnvironmentVariableIsSet(ScaledMarker)) {
        qunsetenv(ScaledMarker);
        return;
    }
    if (qEnvironmentVariableIsSet(ScaleVariable)) {
        trace("Screen scale " + qgetenv(ScaleVariable) + ", set by QT_SCALE_FACTOR\n");
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const ScreenScale::Screen shape{ M42_Orvane::windowSize(), screen->geometry().size(),
                                     screen->availableGeometry().size(), kiosk };
    const ScreenScale::Choice choice = ScreenScale::choose(
        shape, ScreenScale::optionValue(QCoreApplication::arguments()), ScreenScale::iniValue(ConsoleSettings::fileName()));
    for (const QString& refused : choice.ignored)
        trace(refused + QLatin1Char('\n'));
    const QString factor = ScreenScale::text(choice.factor);
    trace(QStringLiteral("Screen scale %1, %2\n").arg(factor, choice.reason));
    if (choice.factor != ScreenScale::Least)
        restartScaled(started, factor);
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
    // A report is made (a user added, the trail checked) and the program
    // ends: before the display check, the screen scale's restart and the
    // one-console lock, none of which it needs.
    if (ReportCommand::isAsked(argc, argv))
        return ReportCommand::run(argc, argv);
    if (QualityCommand::isAsked(argc, argv))
        return QualityCommand::run(argc, argv);
    if (UserCommand::isAsked(argc, argv))
        return UserCommand::run(argc, argv);
    if (AuditCommand::isAsked(argc, argv))
        return AuditCommand::run(argc, argv);
    if (!haveDisplay(argc, argv)) {
        trace("m42console needs a graphical display, and none is set (DISPLAY is empty).\n"
              "Run it on the machine's screen, under a virtual one (xvfb-run -a m42console),\n"
              "or on a framebuffer panel with -platform linuxfb (or eglfs).\n");
        return 2;
    }
    const StartedAs started{ std::vector<std::string>(argv, argv + argc), openDescriptors() };
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("m42console"));
    QApplication::setApplicationVersion(QStringLiteral(M42_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ventra.png")));
    const bool kiosk = QApplication::arguments().contains(QStringLiteral("--kiosk"));
    scaleToScreen(started, kiosk);
    ConsoleLook::translateQt();

    const WorkLock lock(WorkLock::pathFor(ConsoleSettings::workDatabase()));
    if (lock.state() == WorkLock::State::HeldByOther)
        return refuseSecondConsole(lock);

    int result = 0;
    {
        M42_Orvane window(nullptr);
        ConsoleLook::apply();
        // Made after the console, so it goes first and hands the console back.
        std::unique_ptr<KioskFrame> frame;
        if (kiosk) {
            frame = std::make_unique<KioskFrame>(window);
            frame->cover();
        } else {
            ConsoleScreen::centre(window);
            window.setVisible(true);
        }
        // Queued, so it comes once the window's first events have been handled.
        QTimer::singleShot(0, &window, [&window] {
            trace(QStringLiteral("Console window shown at scale %1\n").arg(ScreenScale::text(window.devicePixelRatioF())));
        });
        window.signInAtStart();
        window.restoreLastSession();
        result = QApplication::exec();
    }
    return result;
}
