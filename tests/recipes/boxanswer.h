#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <memory>

// Answers the next message box with the button of the given text and keeps
// what the box showed. A box that never appears leaves seen() false.
class BoxAnswer
{
public:
    explicit BoxAnswer(const QString& button)
        : state(std::make_shared<State>())
        , timer(new QTimer(qApp))
    {
        timer->setInterval(5);
        std::shared_ptr<State> s = state;
        QTimer* t = timer;
        QObject::connect(t, &QTimer::timeout, t, [t, button, s] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            s->title = box->windowTitle();
            s->text = box->text();
            s->seen = true;
            t->stop();
            // Without the expected button the box is still answered, so that a
            // test fails on what it saw instead of hanging.
            QAbstractButton* chosen = box->buttons().value(0);
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == button)
                    chosen = b;
            }
            if (chosen)
                chosen->click();
        });
        timer->start();
    }
    ~BoxAnswer()
    {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    BoxAnswer(const BoxAnswer&) = delete;
    BoxAnswer& operator=(const BoxAnswer&) = delete;

    bool seen() const { return state->seen; }
    QString title() const { return state->title; }
    QString text() const { return state->text; }

private:
    struct State
    {
        bool seen = false;
        QString title;
        QString text;
    };
    std::shared_ptr<State> state;
    QPointer<QTimer> timer;
};
