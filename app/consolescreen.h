#pragma once

#include <QWidget>

#include <memory>

// Where the console's window goes on the panel's screen. The window keeps its
// designed size on any screen: a larger one gets it centred, and in kiosk mode
// a plain backdrop hides the desktop around it.
namespace ConsoleScreen {

void centre(QWidget& window);
// The backdrop owns nothing: it must outlive the window it is made for.
std::unique_ptr<QWidget> kioskBackdrop(QWidget& window);

} // namespace ConsoleScreen
