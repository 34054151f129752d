#pragma once

#include "core/uniquefd.h"

#include <QByteArray>
#include <QObject>

#include <memory>

class ControlInterpreter;
class QSocketNotifier;

// Reads control commands line by line from one descriptor and writes each
// answer as one line to another (stdin/stdout, or both ends of one socket).
// At end of input it stops reading and emits finished(); the process goes on.
class ControlChannel : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of ownedFd (may be -1) and uses inFd/outFd for I/O.
    ControlChannel(int inFd, int outFd, UniqueFd ownedFd, const ControlInterpreter& interpreter,
                   QObject* parent = nullptr);
    ~ControlChannel() override;

signals:
    void finished();

private:
    void readAvailable();
    void answerLines();
    void writeLine(const QByteArray& line) const;
    void finish();

    int in;
    int out;
    UniqueFd owned;
    const ControlInterpreter& interp;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray buffer;
};
