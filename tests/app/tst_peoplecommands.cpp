/*
 * Runs the built console as a separate process in a temporary directory and checks the commands
 * that add, list, unlock and disable users and verify the audit trail. A test first puts data.db
 * into a known state, then runs a command with its secrets on standard input, and compares the
 * exit code, the output and the rows read straight from the database. The first user has to be an
 * administrator, so addAdmin comes before addOperator. Two tests give the console a
 * pseudo-terminal instead of a pipe and watch its echo flag. The tests share only dir, which is
 * made anew before each run and removed after it.
 */
#include "db/auditaction.h"
#include "db/dbconnection.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"
#include "consolecommand.h"
#include "ptypair.h"
#include "testmain.h"
#include "workfiles.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Six digits, the shortest PIN an administrator may have. The secrets are searched for as raw
// bytes in files and output, so they must not occur there for any other reason.
const QString AdminPin = QStringLiteral("738219");
const QString OperatorPassword = QStringLiteral("Mehl-Sack 42");
const QString BadgeCode = QStringLiteral("BADGE-55017734");
// The same name goes into the ini file and into BatchRecord, and comes back in the line column of
// the trail. Being Cyrillic, it also has to survive the trip through the ini file.
const QString LineName = QStringLiteral("Линия 7");

// What someone with a sqlite3 shell does to the file behind the console.
void shell(const QString& file, const QString& sql)
{
    // The arguments go as a list, with no command shell between, so quotes and spaces in the SQL
    // need no escaping. The sqlite3 program must be on the PATH.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {file, sql});
    QVERIFY(sqlite.waitForFinished());
    QCOMPARE(sqlite.exitCode(), 0);
}

bool writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    // A short write counts as a failure. The file is closed when the function returns, so its
    // bytes are written out before a console is started on it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A pseudo-terminal as a person types at it: lines, echo.
bool asTerminal(PtyPair& terminal)
{
    if (!terminal.isValid())
        return false;
    // Starts from the present settings and only adds flags, so whatever else the terminal has set
    // stays as it is.
    termios typing = terminal.slaveSettings();
    typing.c_iflag |= ICRNL;
    typing.c_oflag |= OPOST | ONLCR;
    // ECHO has to be on before the console starts: the tests take its going off as the sign that
    // the console is asking, and its coming back as the sign that the terminal was restored.
    typing.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG;
    return terminal.setSlaveSettings(typing);
}

QByteArray text(const char* utf8)
{
    return QByteArray(utf8);
}

} // namespace

// The users' and the trail's commands as a plant's script runs them: the
// built console in a directory of its own, the secret piped in.
class TestPeopleCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusals_data();
    void refusals();
    void firstUserMakesTheFileAndSecretsStayHashes();
    void disableAndUnlockAreInTheTrail();
    void terminalAsksTwiceWithoutEcho_data();
    void terminalAsksTwiceWithoutEcho();
    void terminalEchoesAgainAfterAKill();
    void verifyFindsTheFirstBadRow_data();
    void verifyFindsTheFirstBadRow();

private:
    ConsoleCommand::Run console(const QStringList& arguments, const QString& input = QString()) const;
    void addAdmin();
    void addOperator(const QString& login);
    QString dataFile() const { return dir->filePath(QStringLiteral("data.db")); }
    // Reads the given columns of auditTrail in seq order, one string per row with the cells joined
    // by a bar. An empty cell leaves nothing between its bars, so a row with no login starts with
    // a bar.
    QStringList trail(const QString& columns) const;

    // Set only between init and cleanup; the helpers use it unchecked. Destroying it deletes the
    // directory with everything in it.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestPeopleCommands::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // The settings reach the disk when this object is destroyed at the end of init, before a test
    // can start the console.
    QSettings ini(dir->filePath(QStringLiteral("m42console.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("records/line"), LineName);
}

void TestPeopleCommands::cleanup()
{
    dir.reset();
}

ConsoleCommand::Run TestPeopleCommands::console(const QStringList& arguments, const QString& input) const
{
    // Without an input argument the console gets an empty standard input, which is enough for
    // commands that ask for no secret.
    return ConsoleCommand::run(QStringLiteral(M42_CONSOLE), dir->path(), arguments, input.toUtf8());
}

void TestPeopleCommands::addAdmin()
{
    const ConsoleCommand::Run run =
        console({"--add-user", "boss", "--name", "Петров Пётр", "--role", "admin"}, AdminPin + '\n');
    QVERIFY2(run.exitCode == 0, run.err.constData());
}

void TestPeopleCommands::addOperator(const QString& login)
{
    // The full name is built from the login, so ivan becomes "Сидоров ivan" in the lists and
    // messages checked later. Four digits are enough for an operator, while the same 4711 is
    // refused for an administrator.
    const ConsoleCommand::Run run =
        console({"--add-user", login, "--name", "Сидоров " + login, "--role", "operator"}, "4711\n");
    QVERIFY2(run.exitCode == 0, run.err.constData());
}

QStringList TestPeopleCommands::trail(const QString& columns) const
{
    DbConnection file(dataFile(), DbConnection::Access::ReadWrite);
    file.exec("SELECT " + columns + " FROM auditTrail ORDER BY seq");
    QStringList rows;
    for (int r = 0; r < file.rows(); ++r) {
        QStringList cells;
        for (int c = 0; c < file.columns(); ++c)
            cells.append(file.cell(r, c));
        rows.append(cells.join('|'));
    }
    return rows;
}

void TestPeopleCommands::refusals_data()
{
    // The fixture is the state of data.db before the command: "none" for no file, "admin" for one
    // with the user boss, "noTrail" for a database without auditTrail, "garbage" for a file that
    // is no database.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says");

    const QStringList addOperator{"--add-user", "ivan", "--name", "Иванов Иван", "--role", "operator"};
    // In this table exit code 2 goes with a command line or input the console cannot use, such as
    // an unknown option or a missing line, and 1 with a well-formed request that the rules or the
    // data file refuse.
    QTest::newRow("first user not an admin") << "none" << addOperator << "4711\n" << 1
                                             << text("первым пользователем должен быть администратор");
    QTest::newRow("admin's PIN too short")
        << "none" << QStringList{"--add-user", "boss", "--name", "Петров", "--role", "admin"} << "4711\n" << 1
        << text("PIN короче 6 цифр");
    // Five characters that are not all digits, so the limit for passwords applies and not the one
    // for PINs.
    QTest::newRow("password too short") << "admin" << addOperator << "abc12\n" << 1 << text("пароль короче 8");
    QTest::newRow("login taken")
        << "admin" << QStringList{"--add-user", "boss", "--name", "Другой", "--role", "operator"} << "4711\n" << 1
        << text("логин boss уже занят");
    QTest::newRow("login not latin")
        << "admin" << QStringList{"--add-user", "иван", "--name", "Иванов", "--role", "operator"} << "4711\n" << 1
        << text("логин из латинских букв");
    // An empty line is a secret that was read and is empty, hence 1. In the next row the input
    // ends before any line, so nothing was read, hence 2.
    QTest::newRow("empty secret") << "admin" << addOperator << "\n" << 1 << text("PIN или пароль не задан");
    QTest::newRow("no secret on stdin") << "admin" << addOperator << "" << 2 << text("PIN или пароль не прочитан");
    // With --badge the console wants two lines, the secret and then the badge code. Here the input
    // ends after the first.
    QTest::newRow("badge line missing") << "admin" << QStringList(addOperator) + QStringList{"--badge"} << "4711\n"
                                        << 2 << text("Код пропуска не прочитан");
    QTest::newRow("bad role")
        << "admin" << QStringList{"--add-user", "ivan", "--name", "Иванов", "--role", "chief"} << "4711\n" << 2
        << text("Роль — одна из");
    QTest::newRow("no name") << "admin" << QStringList{"--add-user", "ivan", "--role", "operator"} << "4711\n" << 2
                             << text("Не указано полное имя");
    QTest::newRow("no login") << "admin" << QStringList{"--add-user"} << "" << 2 << text("нужен логин");
    QTest::newRow("unknown option") << "admin" << QStringList{"--list-users", "--all"} << "" << 2
                                    << text("Непонятный параметр --all");
    QTest::newRow("two commands") << "admin" << QStringList{"--list-users", "--disable-user", "boss"} << "" << 2
                                  << text("Одна команда за раз");
    QTest::newRow("name with disable") << "admin" << QStringList{"--disable-user", "boss", "--name", "X"} << "" << 2
                                       << text("только с --add-user");
    // A reason of blanks alone counts as none.
    QTest::newRow("empty reason") << "admin" << QStringList{"--unlock-user", "boss", "--reason", " "} << "" << 2
                                  << text("нужна причина");
    QTest::newRow("disable unknown") << "admin" << QStringList{"--disable-user", "nobody"} << "" << 1
                                     << text("Пользователь nobody не заведён");
    // The fixture holds boss alone, so disabling him would leave nobody able to administer the
    // users.
    QTest::newRow("disable the last admin") << "admin" << QStringList{"--disable-user", "boss"} << "" << 1
                                            << text("последний действующий администратор");
    QTest::newRow("unlock without data.db") << "none" << QStringList{"--unlock-user", "boss"} << "" << 1
                                            << text("не найден в каталоге");
    QTest::newRow("list without data.db") << "none" << QStringList{"--list-users"} << "" << 1
                                          << text("не найден в каталоге");
    QTest::newRow("verify without data.db") << "none" << QStringList{"--verify-audit"} << "" << 1
                                            << text("не найден в каталоге");
    QTest::newRow("add to a file that is no database") << "garbage" << addOperator << "4711\n" << 1
                                                       << text("не открывается как база данных");
    QTest::newRow("list a file that is no database") << "garbage" << QStringList{"--list-users"} << "" << 1
                                                     << text("не открывается как база данных");
    // The file opens as a database, so this refusal comes from the missing table and not from the
    // file format.
    QTest::newRow("verify a file without the trail") << "noTrail" << QStringList{"--verify-audit"} << "" << 1
                                                     << text("журнал изменений не читается");
    QTest::newRow("verify with an option") << "admin" << QStringList{"--verify-audit", "--fast"} << "" << 2
                                           << text("Непонятный параметр --fast");
}

void TestPeopleCommands::refusals()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, arguments);
    QFETCH(QString, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    const bool withAdmin = fixture == "admin";
    if (withAdmin)
        addAdmin();
    else if (fixture == "noTrail")
        shell(dataFile(), "CREATE TABLE butch (id INTEGER PRIMARY KEY);");
    else if (fixture == "garbage")
        QVERIFY(writeFile(dataFile(), QByteArray(4096, 'x')));
    // With a real database the trail's seq and hash are compared, which shows both an added row
    // and a rewritten one. The files the console cannot use are compared byte for byte.
    const QStringList before = withAdmin ? trail("seq, hash") : QStringList();
    const QByteArray bytesBefore = WorkFiles::readFile(dataFile());

    const ConsoleCommand::Run run = console(arguments, input);
    // Checked before the exit code, so that a failure prints what the console said.
    QVERIFY2(run.err.contains(says), run.err.constData());
    QCOMPARE(run.exitCode, exitCode);
    // A refusal changes nothing: no file where there was none, no row.
    if (withAdmin)
        QCOMPARE(trail("seq, hash"), before);
    else if (fixture == "none")
        QVERIFY2(!QFileInfo::exists(dataFile()), qPrintable(WorkFiles::entries(dir->path()).join(' ')));
    else
        QCOMPARE(WorkFiles::readFile(dataFile()), bytesBefore);
}

void TestPeopleCommands::firstUserMakesTheFileAndSecretsStayHashes()
{
    const ConsoleCommand::Run first =
        console({"--add-user", "boss", "--name", "Петров Пётр", "--role", "admin"}, AdminPin + '\n');
    QVERIFY2(first.exitCode == 0, first.err.constData());
    QVERIFY2(first.out.contains(text("Пользователь boss (Петров Пётр, Администратор) заведён")), first.out.constData());
    // The first line is the password and the second the badge code. One ends in CR LF and the
    // other in LF, so both line endings are fed in.
    const ConsoleCommand::Run second =
        console({"--add-user", "anna", "--name", "Смирнова Анна", "--role", "technologist", "--badge"},
                OperatorPassword + "\r\n" + BadgeCode + '\n');
    QVERIFY2(second.exitCode == 0, second.err.constData());
    const ConsoleCommand::Run list = console({"--list-users"});
    // Standard error is gathered too, since a secret must not slip into a message either.
    const QByteArray outputs = first.out + first.err + second.out + second.err + list.out + list.err;
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts),
             QStringList({"Логин\tПолное имя\tРоль\tСостояние\tPIN",
                          "boss\tПетров Пётр\tАдминистратор\tдействует\tсменить при входе",
                          "anna\tСмирнова Анна\tТехнолог\tдействует\tсменить при входе"}));

    // The console signs them in from the same file, the badge too.
    {
        // The braces close this record and its session before the file is opened again below.
        BatchRecord record(dataFile(), dataFile() + ".waiting", LineName, dir->filePath("backup"), 0);
        SignInSession people(record, LineName);
        QVERIFY(people.isRequired());
        // The PIN is right, but one set by somebody else lets its owner in only to change it.
        QCOMPARE(people.signIn("boss", AdminPin), SignInSession::Outcome::MustChange);
        // Her password is still the initial one: the badge finds her, and she sets her own first.
        QCOMPARE(people.signInByBadge(BadgeCode), SignInSession::Outcome::MustChange);
        QCOMPARE(people.pending()->login, QStringLiteral("anna"));
        // One character short, "Mehl-Sack 4": a near miss must be refused like any other wrong
        // password.
        QCOMPARE(people.signIn("anna", OperatorPassword.chopped(1)), SignInSession::Outcome::Wrong);
    }
    DbConnection file(dataFile());
    // Sorted by login, anna is row 0 and boss row 1. So row 0 has a badge key and row 1, added
    // without --badge, has an empty one.
    file.exec("SELECT secretHash, badgeKey FROM consoleUser ORDER BY login");
    QVERIFY(file.cell(0, 0).startsWith("$argon2id$"));
    QVERIFY(!file.cell(0, 1).isEmpty());
    QVERIFY(file.cell(1, 0).startsWith("$argon2id$"));
    QCOMPARE(file.cell(1, 1), QString());
    QVERIFY(!outputs.contains("$argon2"));
    // Nothing of a secret in any file of the directory or anything said.
    for (const QString& secret : {AdminPin, OperatorPassword, BadgeCode}) {
        QVERIFY2(!outputs.contains(secret.toUtf8()), qPrintable(secret));
        // The files are read as raw bytes and not through SQL, so a secret left in an unused part
        // of the database would be found as well.
        for (const QString& name : WorkFiles::entries(dir->path()))
            QVERIFY2(!WorkFiles::readFile(dir->filePath(name)).contains(secret.toUtf8()), qPrintable(name));
    }
    // Adding boss writes two rows, name and role, and adding anna three, with the badge; mid(0, 5)
    // cuts off anything later. The login is empty because nobody is signed in, and the badge row
    // says only that one was set, not its code.
    QCOMPARE(trail("login, fullName, line, action, object, field, newValue, reason").mid(0, 5),
             QStringList({"|командная строка (m42console --add-user)|Линия 7|userAdd|boss|Полное имя|Петров Пётр|"
                          "Другое: из командной строки",
                          "|командная строка (m42console --add-user)|Линия 7|userAdd|boss|Роль|Администратор|"
                          "Другое: из командной строки",
                          "|командная строка (m42console --add-user)|Линия 7|userAdd|anna|Полное имя|Смирнова Анна|"
                          "Другое: из командной строки",
                          "|командная строка (m42console --add-user)|Линия 7|userAdd|anna|Роль|Технолог|"
                          "Другое: из командной строки",
                          "|командная строка (m42console --add-user)|Линия 7|userAdd|anna|Пропуск|задан|"
                          "Другое: из командной строки"}));
}

void TestPeopleCommands::disableAndUnlockAreInTheTrail()
{
    addAdmin();
    addOperator("ivan");
    // This session stays open while the console commands change the same file, so the sign-ins
    // below show that it sees their changes without being made again.
    BatchRecord record(dataFile(), dataFile() + ".waiting", LineName, dir->filePath("backup"), 0);
    SignInSession people(record, LineName);
    // Five wrong PINs lock the user. The sixth attempt has the right PIN and is still refused, so
    // the lock is tested before the PIN can help.
    for (int i = 0; i < 5; ++i)
        people.signIn("ivan", "0000");
    QCOMPARE(people.signIn("ivan", "4711"), SignInSession::Outcome::Locked);
    ConsoleCommand::Run list = console({"--list-users"});
    // The text stops before the time, which differs from run to run.
    QVERIFY2(list.out.contains(text("ivan\tСидоров ivan\tОператор\tзаблокирован до ")), list.out.constData());

    const int rowsBefore = trail("seq").size();
    const ConsoleCommand::Run unlock = console({"--unlock-user", "ivan", "--reason", "Указание мастера"});
    QVERIFY2(unlock.exitCode == 0, unlock.err.constData());
    QVERIFY(unlock.out.contains(text("Блокировка пользователя ivan (Сидоров ivan, Оператор) снята")));
    QCOMPARE(people.signIn("ivan", "4711"), SignInSession::Outcome::MustChange);
    // He is no longer locked, so there is nothing to undo: the command succeeds and, as checked
    // below, leaves no row.
    QCOMPARE(console({"--unlock-user", "ivan"}).exitCode, 0);

    const ConsoleCommand::Run disable = console({"--disable-user", "ivan"});
    QVERIFY2(disable.exitCode == 0, disable.err.constData());
    const ConsoleCommand::Run again = console({"--disable-user", "ivan"});
    QCOMPARE(again.exitCode, 0);
    QVERIFY(again.out.contains(text("уже отключён")));
    QCOMPARE(people.signIn("ivan", "4711"), SignInSession::Outcome::Disabled);
    list = console({"--list-users"});
    QVERIFY2(list.out.contains(text("ivan\tСидоров ivan\tОператор\tотключён")), list.out.constData());

    // Only the two changes are written by the command line; an unlock of
    // nobody locked and a second disable write nothing.
    const QStringList rows = trail("fullName, line, action, object, field, oldValue, newValue, reason");
    // Adding two users wrote two command rows each, so the first four are skipped and only the
    // unlock and the disable may remain. The reason text has these words in another grammatical
    // case, so the filter matches on the full name column.
    const QStringList byCommands = rows.filter("командная строка").mid(4);
    QCOMPARE(byCommands.size(), 2);
    // The old value holds the time the lock would have ended, so only the row's beginning and end
    // are compared.
    QVERIFY2(byCommands[0].startsWith("командная строка (m42console --unlock-user)|Линия 7|userChange|ivan|Блокировка|до "),
             qPrintable(byCommands[0]));
    QVERIFY2(byCommands[0].endsWith("|снята|Указание мастера"), qPrintable(byCommands[0]));
    QCOMPARE(byCommands[1], "командная строка (m42console --disable-user)|Линия 7|userChange|ivan|Отключён|нет|да|"
                            "Другое: из командной строки");
    // The unlock and the disable account for two rows; at least one more has to come from the
    // sign-ins made through people.
    QVERIFY(rows.size() > rowsBefore + 2);
    const ConsoleCommand::Run verify = console({"--verify-audit"});
    QCOMPARE(verify.exitCode, 0);
    // The chain is sound over rows from two writers, the console commands and the session in this
    // process, and the count covers them all.
    QCOMPARE(verify.out, QString("%1 записей, цепочка не нарушена\n").arg(rows.size()).toUtf8());
}

void TestPeopleCommands::terminalAsksTwiceWithoutEcho_data()
{
    QTest::addColumn<QString>("again");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the same twice") << AdminPin << 0;
    // The first digit is changed, 738219 to 938219. It is still a valid six-digit PIN, so only the
    // mismatch can be refused.
    QTest::newRow("a slip the second time") << QString(AdminPin).replace(0, 1, '9') << 1;
}

// A person at a terminal: the PIN is typed without echo, twice, and the
// terminal is as it was afterwards.
void TestPeopleCommands::terminalAsksTwiceWithoutEcho()
{
    QFETCH(QString, again);
    QFETCH(int, exitCode);
    PtyPair terminal;
    QVERIFY(asTerminal(terminal));
    // The settings belong to the terminal and not to a process, so what the console switches off
    // is seen here.
    const auto echoOff = [&terminal] { return (terminal.slaveSettings().c_lflag & ECHO) == 0; };

    QProcess console;
    console.setWorkingDirectory(dir->path());
    // Only standard input is the terminal. The prompts come through the standard error pipe, so
    // what the master side shows is the terminal's own echo.
    console.setStandardInputFile(terminal.slavePath());
    console.start(QStringLiteral(M42_CONSOLE), {"--add-user", "boss", "--name", "Петров Пётр", "--role", "admin"});
    QByteArray err;
    const auto asked = [&](const char* prompt) {
        // Output may arrive in pieces, so it is collected until the prompt is whole. Echo must be
        // off as well: a PIN typed earlier would be shown by the terminal itself.
        err += console.readAllStandardError();
        return err.contains(QByteArray(prompt)) && echoOff();
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked("PIN или пароль для boss: "), 30000);
    QVERIFY(terminal.writeMaster(AdminPin.toUtf8() + '\n'));
    QTRY_VERIFY_WITH_TIMEOUT(asked("Ещё раз: "), 30000);
    QVERIFY(terminal.writeMaster(again.toUtf8() + '\n'));
    QVERIFY(console.waitForFinished(60000));
    err += console.readAllStandardError();
    QCOMPARE(console.exitCode(), exitCode);
    if (exitCode != 0)
        QVERIFY2(err.contains(text("PIN или пароль введён по-разному")), err.constData());
    // Two different entries must not leave even an empty data.db behind.
    QCOMPARE(QFileInfo::exists(dataFile()), exitCode == 0);

    const QByteArray shown = terminal.readMaster(4096, 200);
    // The mistyped PIN is looked for too, since it gives away nearly all of the right one.
    QVERIFY2(!shown.contains(AdminPin.toUtf8()) && !shown.contains(again.toUtf8()), shown.constData());
    QVERIFY(!echoOff());
}

void TestPeopleCommands::terminalEchoesAgainAfterAKill()
{
    PtyPair terminal;
    QVERIFY(asTerminal(terminal));
    const auto echoOff = [&terminal] { return (terminal.slaveSettings().c_lflag & ECHO) == 0; };
    QProcess console;
    console.setWorkingDirectory(dir->path());
    console.setStandardInputFile(terminal.slavePath());
    console.start(QStringLiteral(M42_CONSOLE), {"--add-user", "boss", "--name", "Петров Пётр", "--role", "admin"});
    // Echo going off means the console has reached the prompt; a signal sent earlier would find
    // nothing to restore.
    QTRY_VERIFY_WITH_TIMEOUT(echoOff(), 30000);
    console.terminate();
    QVERIFY(console.waitForFinished(60000));
    // The process has to die of the signal and not exit with a code of its own, yet the echo must
    // be back by then.
    QCOMPARE(console.exitStatus(), QProcess::CrashExit);
    QVERIFY(!echoOff());
    QVERIFY(!QFileInfo::exists(dataFile()));
}

void TestPeopleCommands::verifyFindsTheFirstBadRow_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says");
    // Three users with a name row and a role row each make six: boss 1 and 2, ivan 3 and 4, olga 5
    // and 6.
    QTest::newRow("sound") << QString() << 0 << text("6 записей, цепочка не нарушена\n");
    // Row 4 is ivan's role. The new value looks the same to the eye but differs in its bytes, so
    // only a check of the content finds it.
    QTest::newRow("a byte changed") << "UPDATE auditTrail SET newValue = 'Оператop' WHERE seq = 4" << 1
                                    << text("запись 4: содержимое записи изменено\n");
    // Row 4 now follows row 2, and the report must name the missing number, not the row after the
    // gap.
    QTest::newRow("a row deleted") << "DELETE FROM auditTrail WHERE seq = 3" << 1 << text("запись 3: ");
    // No later row is left to point at the gap, so comparing neighbouring rows alone would not
    // notice this one.
    QTest::newRow("the last row deleted") << "DELETE FROM auditTrail WHERE seq = 6" << 1 << text("запись 6: ");
    // Rows 3 to 6 go to 103 to 106 and then to 4 to 7, which frees 3 for a copy of row 2. Adding 1
    // directly could run into a number still in use.
    QTest::newRow("a row inserted")
        << "UPDATE auditTrail SET seq = seq + 100 WHERE seq > 2; UPDATE auditTrail SET seq = seq - 99 WHERE seq > 100; "
           "INSERT INTO auditTrail SELECT 3, utcTime, localTime, login, fullName, authLogin, authName, line, action, "
           "object, field, oldValue, 'Администратор', reason, idButch, hash, hash FROM auditTrail WHERE seq = 2"
        << 1 << text("запись 3: ");
}

void TestPeopleCommands::verifyFindsTheFirstBadRow()
{
    QFETCH(QString, sql);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    // The order of these three calls fixes the seq numbers that the SQL and the expected messages
    // rely on.
    addAdmin();
    addOperator("ivan");
    addOperator("olga");
    if (!sql.isEmpty())
        shell(dataFile(), sql);
    const ConsoleCommand::Run run = console({"--verify-audit"});
    // Only the beginning is compared, so the first bad row has to be reported first, whatever
    // follows it.
    QVERIFY2(run.out.startsWith(says), run.out.constData());
    QCOMPARE(run.exitCode, exitCode);
}

M42_TEST_MAIN(TestPeopleCommands)
#include "tst_peoplecommands.moc"
