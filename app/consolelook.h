#pragma once

// The console's application-wide look, installed once the main window exists:
// an 8-point font and the Fusion style.
namespace ConsoleLook {

void apply();

} // namespace ConsoleLook
