#pragma once

#include <QString>

// Answers modal dialogs from a test: the next modal widget that appears within
// timeoutMs gets the button whose text is buttonText clicked. Returns at once;
// the click happens from the event loop the dialog's exec() runs.
class ModalClicker
{
public:
    static void clickLater(const QString& buttonText, int timeoutMs = 5000);
    // The text of the modal widget last answered (its QMessageBox text, if any).
    static QString lastText();
    // Its informative text, the lines under the main text.
    static QString lastInformativeText();
    // Clicks now on the active modal widget; false if there is none or no such button.
    static bool clickNow(const QString& buttonText);
};
