#include "app/consolescreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ConsoleScreen {

void centre(QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = window.size();
    // A screen smaller than the window: its top left corner stays visible.
    const int x = area.x() + qMax(0, (area.width() - size.width()) / 2);
    const int y = area.y() + qMax(0, (area.height() - size.height()) / 2);
    window.move(x, y);
}

} // namespace ConsoleScreen
