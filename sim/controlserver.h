#pragma once

#include "core/uniquefd.h"

#include <QObject>
#include <QString>

#include <memory>
#include <sys/types.h>

class ControlInterpreter;
class QSocketNotifier;

// A Unix-domain control socket: each connection is a ControlChannel. The
// socket is created for the owner only, and connections from other users are
// refused. A stale socket left by an earlier run is replaced; any other file
// at the path is left alone and listening fails.
class ControlServer : public QObject
{
    Q_OBJECT

public:
    explicit ControlServer(const ControlInterpreter& interpreter, QObject* parent = nullptr);
    ~ControlServer() override;

    bool listen(const QString& path);
    QString errorString() const { return error; }

private:
    void acceptConnection();
    bool removeStale(const QByteArray& path);
    void removeOwnSocket();

    const ControlInterpreter& interp;
    UniqueFd listener;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray socketPath;
    ino_t socketInode = 0;
    QString error;
};
