#include "app/m42_orvane.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>

namespace {

// Without a display Qt would abort with a plugin error an operator cannot act on.
bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char* argv[])
{
    if (!haveDisplay()) {
        std::fputs("m42console needs a graphical display, and none is set (DISPLAY is empty).\n"
                   "Run it on the machine's screen, or under a virtual one: xvfb-run -a m42console\n",
                   stderr);
        return 2;
    }
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    int result = 0;
    {
        M42_Orvane window(nullptr);
        QFont font = QApplication::font();
        font.setPointSize(8);
        QApplication::setFont(font);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        window.setVisible(true);
        result = QApplication::exec();
    }
    return result;
}
