#pragma once

#include <QByteArray>
#include <QString>

// A symbolic link to the simulator's slave pty under a fixed name, so a
// console or script can be pointed at the same path every run. An older link
// at that path is replaced; any other file is left alone. The destructor
// removes the link if it still points at the slave.
class PtyLink
{
public:
    PtyLink() = default;
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    bool create(const QString& linkPath, const QString& target);
    QString errorString() const { return error; }

private:
    QByteArray path;
    QByteArray pointsTo;
    QString error;
};
