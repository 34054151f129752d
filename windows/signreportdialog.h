#pragma once

#include "db/userstore.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class LineEditEmbedded;
class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;
class ReportSigner;

// "Подписать отчёт": the signer picks himself from the active users (the
// signed-in one is picked), the meaning, and gives his PIN on the numeric pad
// or his password on the full keyboard. The rules are ReportSigner's; a
// meaning he may not sign now is shown but cannot be chosen, and why is said.
class SignReportDialog : public QDialog
{
    Q_OBJECT

public:
    SignReportDialog(ReportSigner& signer, qint64 idButch, QWidget* parent = nullptr);
    ~SignReportDialog() override;

    // Why the last try did not sign; empty when none failed.
    QString refusal() const;

public slots:
    void trySign();

private:
    void build();
    void fillSigners();
    void chooseSigner();
    void switchKeyboard();
    std::optional<UserStore::User> chosenSigner() const;
    QString chosenMeaning() const;

    ReportSigner& signer;
    qint64 batch = 0;
    QList<UserStore::User> users;                // who may sign, as listed
    QListWidget* signerList = nullptr;           // owned by the dialog
    QButtonGroup* meaningGroup = nullptr;        // owned by the dialog
    QList<QPushButton*> meaningButtons;          // owned by the dialog
    LineEditEmbedded* secretField = nullptr;     // owned by the dialog
    QPushButton* keyboardButton = nullptr;       // owned by the dialog
    QLabel* refusalLabel = nullptr;              // owned by the dialog
    QPushButton* signButton = nullptr;           // owned by the dialog
    QPushButton* cancelButton = nullptr;         // owned by the dialog
};
