#pragma once

class QWidget;

// The waits of the press-and-hold buttons: they sleep on the GUI thread in
// 1 ms slices and process all events between slices, so the button's release
// (or the dialog being hidden) is seen at once.
namespace HoldLoop {

// Waits ms milliseconds, or less if held turns false or owner is hidden.
// Processes events at least once.
void wait(unsigned int ms, const bool& held, const QWidget* owner);
// True while held and the owner is still shown.
bool goesOn(const bool& held, const QWidget* owner);

} // namespace HoldLoop
