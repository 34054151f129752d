/*
 * Charges a rejected payload to its line's window and running total, or counts it as dropped.
 */
#include "collect/rejectedquota.h"

RejectedQuota::Verdict RejectedQuota::take(const QString& line, qint64 bytes, qint64 nowMs)
{
    auto found = windows.find(line);
    // Replacing an expired window also zeroes its summaryRow.
    if (found == windows.end() || nowMs - found->startMs >= WindowMs)
        found = windows.insert(line, Window { nowMs });
    Window& window = *found;
    qint64& total = kept[line];
    // Exactly reaching a byte cap still fits; a refused payload uses up no allowance.
    const bool fits = window.rows < RowsPerWindow && window.bytes + bytes <= BytesPerWindow
        && total + bytes <= BytesPerLine;
    if (fits) {
        ++window.rows;
        window.bytes += bytes;
        total += bytes;
        return { true };
    }
    ++window.droppedRows;
    window.droppedBytes += bytes;
    return { false, window.droppedRows == 1, window.droppedRows, window.droppedBytes };
}
