// Signing in at the panel: the time from the Enter on the numeric pad to the
// user signed in (the wait the operator sees, mostly the Argon2id check), and
// the time the sign-in screen takes to open with many users.
//
//   cmake --build build --target bench_signinscreen && build/bench/bench_signinscreen 2>/dev/null

#include "db/credentials.h"
#include "db/userstore.h"
#include "input/keyboard.h"
#include "input/keyboardbutton.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"
#include "windows/signindialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Odd, so the median is a real middle run: with 7 values, index 7 / 2 = 3 has three on either
// side.
constexpr int Runs = 7;
constexpr int ManyUsers = 200;
constexpr double SignInTargetMs = 500;
const QString Pin = QStringLiteral("73915482");

// Fills the record with users who all share one PIN. The hash is made once and reused, so the
// setup pays for a single Argon2id run instead of one per user. Returns false at the first write
// that isn't Done.
bool addUsers(BatchRecord& record, int count)
{
    AuditEntry actor;
    actor.line = QStringLiteral("bench");
    const QByteArray hash = Credentials::hash(Pin);
    for (int n = 0; n < count; ++n) {
        // Zero-padded to three digits, so n = 1 gives "user001", the login whose button main looks
        // up; count must therefore be at least 2.
        const QString login = QStringLiteral("user%1").arg(n, 3, 10, QLatin1Char('0'));
        if (record.write(UserStore::add(actor, login, QStringLiteral("Пользователь %1").arg(n),
                                        n == 0 ? Role::Administrator : Role::Operator, hash, QByteArray()))
            != RecordQueue::Outcome::Done)
            return false;
        // In bench_signin a user just added signs in as MustChange. Writing the same hash again
        // with false lets main expect a plain sign-in after one Enter.
        const std::optional<UserStore::User> added = UserStore::find(record.connection(), login);
        if (!added || record.write(UserStore::setSecret(actor, *added, hash, false)) != RecordQueue::Outcome::Done)
            return false;
    }
    return true;
}

// Clicks the first key not hidden whose text is c. If none matches, nothing is clicked, and the
// lack shows only later, as a failed sign-in.
void tapKey(Keyboard* keyboard, QChar c)
{
    for (KeyboardButton* key : keyboard->findChildren<KeyboardButton*>()) {
        if (!key->isHidden() && key->text() == QString(c)) {
            QTest::mouseClick(key, Qt::LeftButton);
            return;
        }
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The relative names below, data.db among them, then resolve inside the temporary directory.
    QDir::setCurrent(dir.path());
    BatchRecord record(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"), QStringLiteral("bench"),
                       QStringLiteral("backup"), 0);
    SignInSession people(record, QStringLiteral("bench"));
    if (!addUsers(record, ManyUsers)) {
        std::fprintf(stdout, "data.db refused the users\n");
        return 1;
    }

    std::vector<double> opening;
    std::vector<double> signingIn;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        // Built anew in each run and after the clock starts, so the opening time includes
        // construction, filling and the first round of events.
        SignInDialog screen(people);
        screen.prepareSignIn(true);
        screen.show();
        QApplication::processEvents();
        opening.push_back(double(clock.nsecsElapsed()) / 1e6);

        QTest::mouseClick(screen.findChild<QPushButton*>(QStringLiteral("user_user001")), Qt::LeftButton);
        while (!screen.keyboard()->isVisible())
            QApplication::processEvents();
        for (const QChar c : Pin)
            tapKey(screen.keyboard(), c);
        // Restarted after the digits are tapped, so only the Enter is timed. The click is
        // delivered synchronously, and isSignedIn() is checked straight after it.
        clock.restart();
        QTest::mouseClick(screen.keyboard()->findChild<QPushButton*>(QStringLiteral("enterButton")), Qt::LeftButton);
        signingIn.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!people.isSignedIn()) {
            std::fprintf(stdout, "the sign-in failed: %s\n", qPrintable(screen.message()));
            return 1;
        }
        // The next run must start with nobody signed in.
        people.signOut();
    }
    std::fprintf(stdout, "sign-in screen with %d users opens in %.1f ms (median of %d)\n", ManyUsers,
                 median(opening), Runs);
    std::fprintf(stdout, "Enter on the pad to signed in: %.0f ms median, %.0f ms most (target < %.0f ms)\n",
                 median(signingIn), *std::max_element(signingIn.begin(), signingIn.end()), SignInTargetMs);
    return 0;
}
