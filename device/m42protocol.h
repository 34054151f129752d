#pragma once

#include <QtGlobal>

// The M42 doser protocol as the console reads it: what each command code asks
// of a doser, the parameter numbers that pick a counter or a format field, and
// the bits of a reply's status byte. The numbers are the dosers' own. The
// simulator (sim/) keeps a table of its own on purpose: it is the far end.
namespace M42Protocol {

// Byte 0 of a frame names the receiver (the framing bit above the address),
// byte 1 the sender. The console is address 0, the dosers 1 to 5.
constexpr quint8 ConsoleAddress = 0;
constexpr quint8 AddressMask = 0x7F;
constexpr int FirstDoser = 1;
constexpr int LastDoser = 5;

// Byte 2. The console calls filling the hopper "download" and discharging it
// "upload" (downloadDose(), uploadDose()).
enum Command : quint8 {
    ReadNetWeight = 0,
    ReadVersion = 3,        // the doser's firmware version
    ResetError = 4,
    SetDoseWeight = 8,      // param DoseWeightParam
    ReadPlusTolerance = 10,
    SetPlusTolerance = 11,
    ReadMinusTolerance = 12,
    SetMinusTolerance = 13,
    FillToWeight = 14,      // to the weight the frame carries
    FillToDoseWeight = 15,  // to the dose weight set before
    ContinueFill = 17,      // a fill that Stop interrupted
    Discharge = 20,         // the reply carries the weight discharged
    FullCycle = 22,         // fill to the dose weight, then discharge
    ReadCounter = 24,       // param: a Counter
    Stop = 26,
    TestMode = 39,          // value all ones: on; zero: off
    ReadFormat = 44,        // param: a Format
};

// Byte 3 of a command that has no parameter.
constexpr quint8 NoParam = 0;
// Byte 3 of SetDoseWeight.
constexpr quint8 DoseWeightParam = 1;

// Byte 3 of ReadCounter.
enum Counter : quint8 {
    LastFillWeight = 0,
    DoseCount = 16,
    TotalWeight = 18,          // of the current product
    TotalCommonDoseCount = 19,
    TotalCommonWeight = 20,
};

// Byte 3 of ReadFormat.
enum Format : quint8 {
    Capacity = 0,        // the largest dose (НПД)
    ScaleStep = 1,       // one step of the scale; data3 gives the decimals
    WeightUnit = 2,
    TotalWeightUnit = 3,
};

// Byte 4 of a reply. Stopped with NeedsFill clear means the dose waits to be
// discharged.
enum StatusBit : quint8 {
    Working = 0x02,
    NeedsFill = 0x10,
    Alarm = 0x80,
};

} // namespace M42Protocol
