#pragma once

#include "db/batchreport.h"
#include "db/userstore.h"

#include <QList>
#include <QString>
#include <QStringList>

class BatchRecord;
class SignInSession;

// Electronic signatures on a closed batch's report. The signer gives his own
// PIN or password again; a wrong one counts towards his lockout as at sign-in.
// The meanings come in order, Выполнил, Проверил, Утвердил, each once; any
// role may sign Выполнил, only a Мастер or higher the other two; and one
// person signs a batch once, so that nobody checks or approves his own work.
// A signature is one group with its audit row.
class ReportSigner
{
public:
    ReportSigner(BatchRecord& record, SignInSession& people);

    // The active users, the signed-in one first.
    QList<UserStore::User> signers() const;
    // The batch as it stands in data.db; failure() says why when unread.
    BatchReport report(qint64 idButch) const;

    // Why this person may not sign it with this meaning: empty when he may.
    static QString refusal(const BatchReport& report, const UserStore::User& signer, const QString& meaning);
    // The first meaning he may sign now; empty when none.
    static QString nextMeaning(const BatchReport& report, const UserStore::User& signer);

    // Signs when all is right; empty then, otherwise what to tell the signer.
    QString sign(qint64 idButch, const QString& login, const QString& secret, const QString& meaning);

private:
    QString secretRefusal(const QString& login, const QString& secret);

    BatchRecord& record;
    SignInSession& people;
};
