#pragma once
// The least height or width of anything a gloved finger taps, in logical pixels.
namespace TouchSize { inline constexpr int MinimumPx = 40; }
