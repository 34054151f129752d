#pragma once

class QWidget;

// The waits of the press-and-hold buttons: they sleep on the GUI thread in
// 1 ms slices and process all events between slices, so the button's release
// (or the dialog being hidden) is seen at once.
class HoldLoop
{
public:
    // Waits ms milliseconds, or less if held turns false or owner is hidden.
    // Processes events at least once.
    static void wait(unsigned int ms, const bool& held, const QWidget* owner);
    // True while held and the owner is still shown.
    static bool goesOn(const bool& held, const QWidget* owner);
};
