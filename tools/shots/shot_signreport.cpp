// The sign dialog of a closed batch's report, as the console draws it, saved
// as a PNG: shot_signreport OUT.png. Works in a temporary folder of its own.
#include "app/consolelook.h"
#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/dbconnection.h"
#include "db/statements.h"
#include "db/userstore.h"
#include "input/lineeditembedded.h"
#include "line/batchrecord.h"
#include "line/reportsigner.h"
#include "line/signinsession.h"
#include "windows/signreportdialog.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// One account to create in the temporary database. The char pointers refer to string literals, so
// nothing here has to be freed.
struct Person
{
    const char* login;
    const char* name;
    Role role;
    const char* pin;
};

constexpr Person People[] = {
    {"admin", "Админов Антон Петрович", Role::Administrator, "918273"},
    {"ivanova", "Иванова Ольга Сергеевна", Role::Operator, "7391"},
    {"petrov", "Петров Михаил Ильич", Role::Supervisor, "564738"},
    {"sidorova", "Сидорова Мария Андреевна", Role::Supervisor, "283746"},
};

// The people and one closed batch; the batch's number, 0 when data.db refused.
qint64 fill(BatchRecord& record)
{
    // The entry names just the line: nobody is signed in while the accounts are being made.
    AuditEntry actor;
    actor.line = QStringLiteral("line-1");
    for (const Person& p : People) {
        if (record.write(UserStore::add(actor, QString::fromUtf8(p.login), QString::fromUtf8(p.name), p.role,
                                        Credentials::hash(QString::fromUtf8(p.pin)), QByteArray()))
            != RecordQueue::Outcome::Done)
            return 0;
    }
    DbConnection& db = record.connection();
    // The && chain stops at the first failure, so no batch is inserted unless the accounts were
    // updated first.
    const bool done = db.exec(QStringLiteral("UPDATE consoleUser SET mustChange = 0")) == 0
                      && db.exec(QString::fromUtf8(Statements::insertButch),
                                 {QStringLiteral("03.01.2027"), QStringLiteral("08:00"), QStringLiteral("09:10"),
                                  QStringLiteral("03.01.2027")})
                             == 0;
    // The id is read right after the insert on the same connection; another insert in between
    // would change it.
    return done ? db.lastInsertId() : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: shot_signreport OUT.png\n");
        return 2;
    }
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    ConsoleLook::apply();
    // The path is made absolute before the working folder changes. A relative OUT.png would
    // otherwise land in the temporary folder and vanish with it.
    const QString out = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir work;
    // The relative names given to the record below resolve here. The record is declared after the
    // folder, so it is destroyed before the folder is removed.
    QDir::setCurrent(work.path());
    BatchRecord record(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"), QStringLiteral("line-1"),
                       QStringLiteral("backup"), 0);
    const qint64 batch = fill(record);
    if (batch == 0)
        return 1;
    SignInSession people(record, QStringLiteral("line-1"));
    people.signIn(QStringLiteral("ivanova"), QStringLiteral("7391"));
    ReportSigner signer(record, people);
    SignReportDialog dialog(signer, batch);
    // Found by object name, which must match the one the dialog gives its field.
    dialog.findChild<LineEditEmbedded*>(QStringLiteral("secretField"))->setText(QStringLiteral("7391"));
    dialog.show();
    // Lets pending layout and paint events run before the window is grabbed.
    QApplication::processEvents();
    return dialog.grab().save(out) ? 0 : 1;
}
