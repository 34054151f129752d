#include "app/kioskframe.h"

#include <QCloseEvent>
#include <QPainter>
#include <QScreen>

KioskFrame::KioskFrame(QWidget& shown)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , console(&shown)
{
    setWindowTitle(shown.windowTitle());
    setWindowIcon(shown.windowIcon());
    shown.setParent(this, Qt::Widget);
    // A top-level window has its background filled by the system; as a child
    // the console fills its own, in its own colours.
    shown.setAutoFillBackground(true);
    shown.installEventFilter(this);
    shown.show();
}

KioskFrame::~KioskFrame()
{
    if (console) {
        console->removeEventFilter(this);
        console->hide();
        console->setParent(nullptr);
    }
}

void KioskFrame::cover()
{
    // One logical pixel more: at a fractional scale the screen's logical size
    // is rounded down, and the frame must reach its last column and row.
    if (const QScreen* shown = screen())
        setGeometry(QRect(shown->geometry().topLeft(), shown->geometry().size() + QSize(1, 1)));
    showFullScreen();
}

void KioskFrame::closeEvent(QCloseEvent* event)
{
    // A console already closed has answered; otherwise it is asked now.
    event->setAccepted(!console || console->isHidden() || console->close());
}

void KioskFrame::paintEvent(QPaintEvent* /*event*/)
{
    // Painted rather than set in the palette, which the console would inherit.
    QPainter(this).fillRect(rect(), Qt::black);
}

void KioskFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    centreConsole();
}

bool KioskFrame::eventFilter(QObject* watched, QEvent* event)
{
    // The console is hidden only by an accepted close; queued, so that its
    // close has ended before the frame's begins.
    if (watched == console && event->type() == QEvent::HideToParent && isVisible())
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void KioskFrame::centreConsole()
{
    if (!console)
        return;
    const QSize size = console->size();
    // A screen smaller than the console: its top left corner stays visible.
    console->move(qMax(0, (width() - size.width()) / 2), qMax(0, (height() - size.height()) / 2));
}
