#pragma once

class QWidget;

// Where the console's window goes on the panel's screen: centred in its
// available area (the screen scale has made it as large as fits).
namespace ConsoleScreen {

void centre(QWidget& window);

} // namespace ConsoleScreen
