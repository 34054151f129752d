#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class ForeignLock;

// data.db made unable to take writes, the ways a plant PC does it, and made
// writable again by off() or on destruction.
class WriteFault
{
public:
    enum class Kind {
        LockedByOther,     // another program holds the file longer than the busy timeout
        ReadOnlyFile,      // the file's permissions (for root: its immutable flag)
        ReadOnlyDirectory, // no journal can be made beside the file
        DiskFull           // a file-size limit below the file's size
    };

    WriteFault(Kind kind, const QString& fileName);
    // A full disk with this many bytes of room in any one file.
    void setRoom(quint64 bytes) { room = bytes; }
    ~WriteFault();
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;

    // False, with why(), when this machine cannot make the fault.
    bool on();
    void off();
    QString why() const { return reason; }

private:
    bool setReadOnly(const QString& path, bool readOnly);

    Kind kind;
    QString file;
    QString reason;
    bool active = false;
    quint64 room = 1024;
    std::unique_ptr<ForeignLock> lock;
};
