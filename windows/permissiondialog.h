#pragma once

#include "db/auditaction.h"

#include <QDialog>

class QLabel;
class QPushButton;
class SignInSession;

// What a control says when the signed-in user's role is too low for it: the
// role it needs, and the ways on: a Мастер's authorisation on the spot,
// another user, or nothing done. It is never silent.
class PermissionDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Choice { Cancel, Authorise, ChangeUser };

    PermissionDialog(SignInSession& people, AuditAction action, QWidget* parent = nullptr);

    Choice choice() const { return chosen; }
    QString text() const;

    // The whole way to a permitted action: the sign-in screen when nobody is
    // signed in, this dialog when the role is too low, and what is chosen in
    // it. True when the action may go ahead now.
    static bool obtain(SignInSession& people, AuditAction action, QWidget* parent);

private:
    void choose(Choice choice);

    Choice chosen = Choice::Cancel;
    QLabel* textLabel = nullptr;  // owned by the dialog
};
