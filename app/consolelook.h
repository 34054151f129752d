#pragma once

// The console's application-wide look, installed once the main window exists:
// an 8-point font and the Fusion style.
class ConsoleLook
{
public:
    static void apply();
};
