#pragma once

#include <QByteArray>

// Redirects the process's standard error into a temporary file while alive, so a
// test can read the trace lines the console writes there.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written to standard error since construction.
    QByteArray text() const;

private:
    int savedFd = -1;
    int fileFd = -1;
};
