#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where the console's window goes on the panel's screen: centred in its
// available area with room for its frame (the screen scale has made it as
// large as fits).
namespace ConsoleScreen {

void centre(QWidget& window);

// Where a window of this size goes in the area: the corner of its frame.
QPoint placed(const QSize& window, const QRect& area);

} // namespace ConsoleScreen
