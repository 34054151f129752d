/*
 * Polls on a timer for an active message box, which also works while a blocking exec() runs its
 * own event loop, then records the box's details and clicks the matching button.
 */
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

// Answers every question box that appears while it lives and remembers the last one.
class QuestionWatcher
{
public:
    explicit QuestionWatcher(const QString& answer)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Recorded before the click, since that can close the box and end its life.
            ++asked;
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            richText = box->textFormat() == Qt::RichText;
            parent = box->parentWidget();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            for (QAbstractButton* b : box->buttons()) {
                // An exact match: a mnemonic's & in the label must be in answer too.
                if (b->text() == answer) {
                    b->click();
                    return;
                }
            }
        });
        timer.start();
    }

    int asked = 0;
    QString text;
    QString title;
    QString defaultButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool richText = false;
    QWidget* parent = nullptr;

private:
    // Destroyed with the watcher, which stops the ticks that use this.
    QTimer timer;
};
