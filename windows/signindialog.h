#pragma once

#include "db/auditaction.h"
#include "input/embeddededitinterface.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <memory>

class Keyboard;
class QGridLayout;
class QLabel;
class QPushButton;
class SignInSession;

// The sign-in screen: the active users as large rows; a tap on one asks for
// the PIN on the numeric pad (or the password on the full keyboard, with the
// toggle), each character shown as a dot. A badge scanner, which types like a
// keyboard, signs its holder in with the Enter that ends its code. A first
// sign-in with an initial PIN goes on to a new one, typed twice.
//
// The same screen gives a Мастер's authorisation of one action: then only
// those who may give it are listed, and no badge is taken.
class SignInDialog : public QDialog, public EmbeddedEditInterface
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 64;
    static constexpr int RowWidth = 260;
    static constexpr int Columns = 2;
    static constexpr int VisibleRows = 4;
    // A scanner sends its code much faster than anyone types; a longer pause
    // starts the code again.
    static constexpr int BadgeKeyGapMs = 500;
    static constexpr int ShortestBadge = 4;
    static constexpr int LongestBadge = 128;

    SignInDialog(SignInSession& people, QWidget* parent = nullptr);
    ~SignInDialog() override;

    // cancellable: an "Отмена" that leaves nobody signed in; the console's
    // start has none.
    void prepareSignIn(bool cancellable);
    void prepareAuthorisation(AuditAction action);

    // What the screen says now: the prompt, or why the last try failed.
    QString message() const;
    // The keyboard the secret is typed on now (hidden when none is asked).
    Keyboard* keyboard() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Step { Secret, NewSecret, NewSecretAgain };

    void buildRows(const QList<QString>& logins, const QList<QString>& texts, const QList<QString>& names);
    void chooseUser(const QString& login, const QString& name);
    void askSecret(Step step);
    void enterText(QString text) override;
    void trySecret(const QString& secret);
    // The first sign-in with an initial PIN asks for a new one: true when asked.
    bool askNewSecretOn(int outcome);
    void tryNewSecret(const QString& secret);
    void tryBadge(const QString& code);
    void showOutcome(int outcome, const QString& name);
    void say(const QString& text, bool trouble);
    QString prompt() const;
    QFont rowFont() const;
    bool passwordWanted() const;

    SignInSession& people;
    std::unique_ptr<Keyboard> pad;
    std::unique_ptr<Keyboard> fullKeyboard;
    QLabel* headline = nullptr;         // owned by the dialog
    QLabel* messageLabel = nullptr;     // owned by the dialog
    QWidget* rowsArea = nullptr;        // owned by the dialog
    QGridLayout* rowsGrid = nullptr;    // owned by rowsArea
    QPushButton* passwordToggle = nullptr;  // owned by the dialog
    QPushButton* cancelButton = nullptr;    // owned by the dialog
    QList<QPushButton*> rows;           // owned by rowsArea
    bool authorising = false;
    AuditAction action = AuditAction::SignIn;
    QString chosenLogin;
    QString chosenName;
    Step step = Step::Secret;
    QString firstNewSecret;
    QString badge;
    QElapsedTimer sinceKey;
};
