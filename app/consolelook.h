#pragma once

// The console's application-wide look, installed once the main window exists:
// an 8-point font (the screen scale makes it legible) and the touch-sized
// Fusion style.
namespace ConsoleLook {

void apply();

// Qt's own texts (context menus, standard buttons) in Russian, from Qt's
// translations; false, with a trace, when they are not installed.
bool translateQt();

} // namespace ConsoleLook
