/*
 * Answers a modal dialog from inside the event loop that blocks the test: a timer looks for the
 * active modal widget every 10 ms until a click succeeds or the time runs out. The dialog's texts
 * go into two variables shared by the whole process, so a test can read them after the dialog is
 * gone.
 */
#include "modalclicker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <memory>

namespace {
QString lastAnswered;
QString lastInformative;

QAbstractButton* findButton(QWidget* dialog, const QString& text)
{
    const auto buttons = dialog->findChildren<QAbstractButton*>();
    for (QAbstractButton* b : buttons) {
        // The whole label must match, including any & that marks a shortcut key.
        if (b->isVisible() && b->text() == text)
            return b;
    }
    return nullptr;
}
} // namespace

bool ModalClicker::clickNow(const QString& buttonText)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    QAbstractButton* b = findButton(modal, buttonText);
    if (!b)
        return false;
    lastInformative.clear();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        lastAnswered = box->text();
        lastInformative = box->informativeText();
    } else {
        lastAnswered = modal->windowTitle();
    }
    // Last, because the click may close and destroy the dialog whose texts were just read.
    b->click();
    return true;
}

void ModalClicker::clickLater(const QString& buttonText, int timeoutMs)
{
    auto* timer = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(10);
    // The click is tried before the clock is checked, so even a timeout of 0 gets one attempt.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, buttonText, timeoutMs, started] {
        if (clickNow(buttonText) || started->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

QString ModalClicker::lastText()
{
    return lastAnswered;
}

QString ModalClicker::lastInformativeText()
{
    return lastInformative;
}
