#pragma once

#include <QObject>

class SignInSession;

// Every press of a finger, the mouse or a key anywhere in the console keeps
// the signed-in user at the panel: the idle sign-out counts from the last one.
class TouchWatch : public QObject
{
    Q_OBJECT

public:
    // Watches the whole application from now until it is destroyed.
    explicit TouchWatch(SignInSession& people);
    ~TouchWatch() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SignInSession& people;
};
