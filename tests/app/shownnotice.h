#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

// The text of the message box a window shows without waiting for the operator
// (not modal); empty while it shows none.
inline QString shownNotice(const QWidget& window)
{
    const auto boxes = window.findChildren<QMessageBox*>();
    for (const QMessageBox* box : boxes) {
        if (box->isVisible() && !box->isModal())
            return box->text();
    }
    return QString();
}
