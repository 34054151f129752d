#pragma once

// What the link's calls return and keep as its last status
// (SerialSchedule::lastStatus(), statusText()). The numbers are the ones the
// console has always reported and its callers compare with: they stay.
namespace LinkStatus {

enum Code : int {
    NotSent = 0,          // sendCommandPacket() in slave mode; never kept as the status
    Ok = 1,
    PortOpened = -2,      // has a text, never reported
    PortClosed = -3,      // no port open to send on or to close
    BadBaudRate = -4,
    WriteFailed = -5,     // fewer bytes went out than the frame has, or slave mode
    ReadFailed = -6,      // has a text, never reported
    ReplyTimeout = -7,    // has a text, never reported
    WriteTimeout = -8,    // the link stayed busy with the last exchange
    BadWriteTimeout = -9,
    BadReadTimeout = -10,
    NotOpened = -11,      // the port would not open, or was gone at an exchange
    NotClosed = -12,
};

} // namespace LinkStatus
