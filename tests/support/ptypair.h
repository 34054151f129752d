#pragma once

#include <QByteArray>
#include <QString>

#include <termios.h>

// A pseudo-terminal pair standing in for a serial line. The console opens
// slavePath() like a serial port; the test plays the far end on the master.
// The pair keeps one slave descriptor of its own so that the master does not
// see a hang-up while the console has the port closed.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return master >= 0; }
    QString slavePath() const { return path; }
    int masterFd() const { return master; }

    // Up to count bytes: returns once count have arrived or timeoutMs passed.
    QByteArray readMaster(int count, int timeoutMs) const;
    bool writeMaster(const QByteArray& bytes) const;
    // Waits until the master has input (true) or timeoutMs passed (false).
    bool waitReadable(int timeoutMs) const;
    void drainMaster() const;

    // The line settings as the slave side currently has them.
    termios slaveSettings() const;
    bool setSlaveSettings(const termios& settings) const;

    // The far side vanishes: the console's reads and writes start failing.
    void closeMaster();

private:
    int master = -1;
    int slave = -1;
    QString path;
};
