// What a sign-in costs at the panel.
//
// Times libsodium's Argon2id as the console uses it: Credentials::hash (a PIN
// set) and Credentials::matches (a PIN checked), median of ten each; then a
// whole SignInSession::signIn on a real data.db through the batch record
// (the user read, the hash checked, the sign-in's audit row and the tries
// written), a right PIN and a wrong one, median of ten and of four (a fifth
// wrong try would lock the login).
//
//   cmake --build build --target bench_signin && build/bench/bench_signin [directory] 2>/dev/null

#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/role.h"
#include "db/userstore.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr int Repeats = 10;
constexpr int WrongRepeats = UserStore::FailedTriesToLock - 1;
constexpr double TargetMs = 500;
const QString Pin = QStringLiteral("583920");
const QString Line = QStringLiteral("Линия 2");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Work>
double medianMs(int repeats, const Work& work)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (!Credentials::ready())
        qFatal("libsodium does not work here");
    QTemporaryDir temporary;
    const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();

    QByteArray stored;
    const double hashMs = medianMs(Repeats, [&] { stored = Credentials::hash(Pin); });
    bool right = false;
    const double matchMs = medianMs(Repeats, [&] { right = Credentials::matches(stored, Pin); });
    out << QString::asprintf("Credentials::hash: median %.1f ms; Credentials::matches: median %.1f ms (%s)\n", hashMs,
                             matchMs, right ? "matched" : "NOT matched");

    const QString file = QDir(directory).filePath("data.db");
    QFile::remove(file);
    BatchRecord record(file, file + ".waiting", Line, QDir(directory).filePath("backup"), 0);
    AuditEntry admin;
    admin.fullName = QStringLiteral("bench_signin");
    admin.line = Line;
    admin.reason = QStringLiteral("Наладка");
    record.write(UserStore::add(admin, "boss", QStringLiteral("Петров Пётр"), Role::Administrator, stored, {}));
    SignInSession people(record, Line);
    if (people.signIn("boss", Pin) != SignInSession::Outcome::MustChange || !people.changeSecret(Pin + "1").isEmpty())
        qFatal("the user was not made");
    people.signOut();

    int signedIn = 0;
    const double signInMs = medianMs(Repeats, [&] {
        signedIn += people.signIn("boss", Pin + "1") == SignInSession::Outcome::SignedIn;
        people.signOut();
    });
    int refused = 0;
    const double wrongMs = medianMs(WrongRepeats, [&] {
        refused += people.signIn("boss", Pin) == SignInSession::Outcome::Wrong;
    });
    out << QString::asprintf("SignInSession::signIn on data.db: right PIN median %.1f ms (%d of %d signed in), "
                             "wrong PIN median %.1f ms (%d of %d refused)\n",
                             signInMs, signedIn, Repeats, wrongMs, refused, WrongRepeats);
    const double worst = std::max({matchMs, signInMs, wrongMs});
    out << QString::asprintf("\nTarget: a check < %.0f ms (%s: %.1f ms)\n", TargetMs,
                             worst < TargetMs ? "met" : "NOT met", worst);
    return 0;
}
