#include "app/consolescreen.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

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

std::unique_ptr<QWidget> kioskBackdrop(QWidget& window)
{
    auto backdrop = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    backdrop->setWindowTitle(window.windowTitle());
    backdrop->setAutoFillBackground(true);
    QPalette dark = backdrop->palette();
    dark.setColor(QPalette::Window, Qt::black);
    backdrop->setPalette(dark);
    // The window becomes the backdrop's transient, so a window manager keeps
    // it above the backdrop and the operator cannot click it away.
    window.setParent(backdrop.get(), window.windowFlags() | Qt::Window | Qt::FramelessWindowHint);
    backdrop->showFullScreen();
    return backdrop;
}

} // namespace ConsoleScreen
