#pragma once

#include <QHash>
#include <QString>

// How much of m42_rejected one line may fill: a few rows and megabytes a
// minute, and so much in all, so that a line's login cannot fill the plant's
// database with junk. What is over the cap is only counted.
class RejectedQuota
{
public:
    static constexpr qint64 Megabyte = 1024 * 1024;
    static constexpr qint64 WindowMs = 60 * 1000;
    static constexpr int RowsPerWindow = 20;
    static constexpr qint64 BytesPerWindow = 4 * Megabyte;
    static constexpr qint64 BytesPerLine = 64 * Megabyte;   // payloads of a line kept in the table at most

    struct Verdict
    {
        bool keep = false;
        bool firstDrop = false;    // the first of its window not kept
        int droppedRows = 0;       // not kept in this window so far, this one included
        qint64 droppedBytes = 0;
    };

    // What the table holds of a line already, read once per connection.
    bool knowsKept(const QString& line) const { return kept.contains(line); }
    void setKept(const QString& line, qint64 bytes) { kept.insert(line, bytes); }
    void forgetKept() { kept.clear(); }

    // A rejected payload of bytes from line at nowMs (a steady clock).
    Verdict take(const QString& line, qint64 bytes, qint64 nowMs);

    // The row that counts what this window of line did not keep; 0: none yet.
    qint64 summaryRow(const QString& line) const { return windows.value(line).summaryRow; }
    void setSummaryRow(const QString& line, qint64 id) { windows[line].summaryRow = id; }

private:
    struct Window
    {
        qint64 startMs = 0;
        int rows = 0;
        qint64 bytes = 0;
        int droppedRows = 0;
        qint64 droppedBytes = 0;
        qint64 summaryRow = 0;
    };

    QHash<QString, Window> windows;
    QHash<QString, qint64> kept;
};
