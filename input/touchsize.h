#pragma once

#include <QMargins>

// What a gloved finger needs at arm's length, in logical pixels (the screen
// scale multiplies them).
namespace TouchSize {

// The least height (and width of a scroll bar) of anything the operator taps.
constexpr int Least = 40;
// The least width of a message box's button, so that "Да" and "Нет" are far apart.
constexpr int LeastButtonWidth = 120;

// Room kept for a window manager's frame around a framed window before its size
// is known (title bar on top): a window that fits with it fits any common frame.
constexpr QMargins FrameAllowance(6, 32, 6, 6);

} // namespace TouchSize
