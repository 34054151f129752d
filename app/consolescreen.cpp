#include "app/consolescreen.h"

#include "input/touchsize.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ConsoleScreen {

void centre(QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window.move(placed(window.size(), screen->availableGeometry()));
}

QPoint placed(const QSize& window, const QRect& area)
{
    // A window is moved by its frame's corner: the window manager's frame, not
    // yet known, is allowed for, so a window that fits only with it keeps its
    // bottom edge on the screen.
    const QSize size = window.grownBy(TouchSize::FrameAllowance);
    // A screen smaller than the window: its top left corner stays visible.
    const int x = area.x() + qMax(0, (area.width() - size.width()) / 2);
    const int y = area.y() + qMax(0, (area.height() - size.height()) / 2);
    return QPoint(x, y);
}

} // namespace ConsoleScreen
