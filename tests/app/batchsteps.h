#pragma once

#include "consoleonline.h"
#include "modalclicker.h"

#include <QApplication>
#include <QMessageBox>

// What the batch tests do as the operator does, and read as another program
// reads data.db.
namespace BatchSteps {

// Room beside data.db for the waiting writes of a few doses (the side file),
// none for a page of data.db itself.
inline constexpr quint64 SideFileRoom = 8192;

inline const QString restoreQuestion = QStringLiteral("Последнее задание не завершено.\nВосстановить данные?");
inline const QString batchDone = QStringLiteral("Задание выполнено");

// The restore question, if it is up now.
inline bool restoreAsked()
{
    const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text() == restoreQuestion;
}

// A doser switched on with a product and a task weight, as the operator sets it up.
inline bool setUp(ConsoleOnLine& line, int number, const QString& task, const QString& product = QStringLiteral("Соль"))
{
    if (!line.switchOn(number))
        return false;
    line.setProduct(number, product);
    line.enter(number, 1, task);
    return true;
}

// The batch ends with "Задание выполнено", answered "Ok".
inline bool waitDone(ConsoleOnLine& line, int timeoutMs = 30000)
{
    ModalClicker::clickLater(QStringLiteral("Ok"), timeoutMs);
    return QTest::qWaitFor([&line] { return !line.running() && !line.polling()
                                            && ModalClicker::lastText() == QStringLiteral("Задание выполнено"); },
                           timeoutMs);
}

} // namespace BatchSteps
