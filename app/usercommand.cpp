/*
 * Runs one user-management command against data.db and turns its outcome into a text and an exit
 * code. run() has parse() turn the arguments into a Request, perform() picks add(), disable(),
 * unlock() or list(), and the Result that comes back decides between standard output and standard
 * error. The three changes open the file through openForChange(), make their checks and only then
 * hand a record group to write(). A step that fails returns a Result whose code is not Done, and
 * its caller passes that on at once, so the later steps do not run.
 */
#include "app/usercommand.h"

#include "app/commandline.h"
#include "app/secretinput.h"
#include "core/consolesettings.h"
#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/dbconnection.h"
#include "db/failuretext.h"
#include "db/role.h"

#include <QDateTime>
#include <QFileInfo>

#include <array>

#include <sqlite3.h>

namespace {

constexpr char NameOption[] = "--name";
constexpr char RoleOption[] = "--role";
constexpr char ReasonOption[] = "--reason";
constexpr char BadgeOption[] = "--badge";
// Nothing in memory is a file: the checks of a user who may not be added
// leave no data.db behind where there was none.
constexpr char ScratchFile[] = ":memory:";
// A count gives one row whether or not the table exists, 1 or 0, so an absent table is an ordinary
// answer and not an error.
constexpr char UsersTableQuery[] = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'consoleUser';";
const QString DefaultReason = QStringLiteral("Другое: из командной строки");
const QString Separator = QStringLiteral("\t");

// Stands in the audit entry where a person's full name would be, so the option used can be read
// there, as in "m42console --add-user".
QString actorName(const QString& option)
{
    return QStringLiteral("командная строка (m42console %1)").arg(option);
}

QString userText(const UserStore::User& user)
{
    return QStringLiteral("%1 (%2, %3)").arg(user.login, user.fullName, Roles::title(user.role));
}

bool hasUsersTable(DbConnection& file)
{
    return file.exec(QString::fromUtf8(UsersTableQuery)) == SQLITE_OK && file.rows() == 1
        && file.cell(0, 0) == QLatin1String("1");
}

} // namespace

// Looks only for the four command options: --name or --badge alone does not count. Nothing is
// checked here; wrong combinations are left to run().
bool UserCommand::isAsked(int argc, char* argv[])
{
    for (const char* option : {AddOption, DisableOption, UnlockOption, ListOption}) {
        if (CommandLine::isAsked(argc, argv, option))
            return true;
    }
    return false;
}

// The options, exit codes and rules told here are kept by parse(), misuse() and the commands
// themselves, so a change there needs one here too.
const char* UserCommand::usage()
{
    return "  --add-user LOGIN --name \"FULL NAME\" --role operator|technologist|supervisor|admin\n"
           "              [--badge] [--reason TEXT]\n"
           "              add a user to data.db of the current directory; the PIN or password\n"
           "              is read from standard input (typed twice without echo at a terminal,\n"
           "              one line otherwise), with --badge a badge code as the next line.\n"
           "              The first user must be an admin. The user sets a new PIN at first sign-in\n"
           "  --disable-user LOGIN [--reason TEXT]\n"
           "              the user may no longer sign in (users are never deleted); the last\n"
           "              active admin cannot be disabled\n"
           "  --unlock-user LOGIN [--reason TEXT]\n"
           "              lift the lock after failed sign-ins\n"
           "  --list-users\n"
           "              login, full name, role and state of every user, one a line, tab-separated\n"
           "              Exit codes: 0 done, 1 refused (the reason on standard error), 2 misused.\n"
           "              Every change is in the audit trail, made by the command line\n";
}

// Tries the argument at i as one of the four commands. On false the request is untouched and
// parse() goes on to the other options. i is a reference because the loop in parse() steps by one,
// so an argument used up as a value has to be skipped from here.
bool UserCommand::takeCommand(int argc, char* argv[], int& i, Request& request)
{
    const std::array<std::pair<const char*, Kind>, 3> withLogin{
        {{AddOption, Kind::Add}, {DisableOption, Kind::Disable}, {UnlockOption, Kind::Unlock}}};
    Kind found = Kind::None;
    const char* option = nullptr;
    QString login;
    for (const auto& [name, kind] : withLogin) {
        if (CommandLine::takesValue(argc, argv, i, name, login)) {
            found = kind;
            option = name;
            break;
        }
    }
    if (found == Kind::None && CommandLine::isOption(argv[i], ListOption)) {
        found = Kind::List;
        option = ListOption;
    }
    if (found == Kind::None)
        return false;
    // Must run before the new option is stored, while request.option still names the earlier
    // command: "--add-user anna --list-users" is refused with both names in the text. The same
    // command given twice is refused too.
    if (request.kind != Kind::None)
        request.refusal = QStringLiteral("Одна команда за раз: %1 и %2.").arg(request.option, QString::fromLatin1(option));
    request.kind = found;
    request.option = QString::fromLatin1(option);
    request.login = login;
    return true;
}

// Stops at the first argument it cannot accept, so the refusal names the earliest mistake. A
// request with an empty refusal has passed misuse() as well, and the commands rely on that.
UserCommand::Request UserCommand::parse(int argc, char* argv[])
{
    Request request;
    for (int i = 1; i < argc && request.refusal.isEmpty(); ++i) {
        if (takeCommand(argc, argv, i, request))
            continue;
        // The given flags are kept apart from the values so that misuse() can tell an option left
        // out from one given with an empty value.
        if (CommandLine::takesValue(argc, argv, i, NameOption, request.fullName))
            request.nameGiven = true;
        else if (CommandLine::takesValue(argc, argv, i, RoleOption, request.role))
            request.roleGiven = true;
        else if (CommandLine::takesValue(argc, argv, i, ReasonOption, request.reason))
            request.reasonGiven = true;
        else if (CommandLine::isOption(argv[i], BadgeOption))
            request.badge = true;
        else
            request.refusal = QStringLiteral("Непонятный параметр %1.").arg(QString::fromLocal8Bit(argv[i]));
    }
    // Combinations are judged only when each argument was understood; otherwise the earlier, more
    // exact refusal would be overwritten.
    if (request.refusal.isEmpty())
        request.refusal = misuse(request);
    return request;
}

// Runs after all arguments are read, so their order on the command line does not matter. Returns
// the first rule broken, or an empty string.
QString UserCommand::misuse(const Request& request)
{
    // Only the list needs no login. A request without any command also ends here, since its login
    // was never filled in.
    if (request.kind != Kind::List && request.login.trimmed().isEmpty())
        return QStringLiteral("После %1 нужен логин пользователя.").arg(request.option);
    if (request.reasonGiven && request.reason.trimmed().isEmpty())
        return QStringLiteral("После --reason нужна причина изменения.");
    const bool adding = request.kind == Kind::Add;
    if (!adding && (request.nameGiven || request.roleGiven || request.badge))
        return QStringLiteral("--name, --role и --badge задаются только с --add-user.");
    if (request.kind == Kind::List && request.reasonGiven)
        return QStringLiteral("--reason не задаётся с --list-users.");
    if (adding && (!request.nameGiven || request.fullName.trimmed().isEmpty()))
        return QStringLiteral("Не указано полное имя: добавьте --name \"Фамилия Имя Отчество\".");
    // Besides reporting a wrong role, this check is what lets refusalToAdd() and add() dereference
    // Roles::fromKey() without testing it again.
    if (adding && (!request.roleGiven || !Roles::fromKey(request.role)))
        return QStringLiteral("Роль — одна из operator, technologist, supervisor, admin.");
    return QString();
}

int UserCommand::run(int argc, char* argv[])
{
    const Request request = parse(argc, argv);
    // Misuse ends here, before standard input is read or data.db is opened.
    if (!request.refusal.isEmpty()) {
        CommandLine::say(request.refusal + QStringLiteral("\nСправка: m42console --help"));
        return CommandLine::Misused;
    }
    const Result result = perform(request);
    if (result.code == CommandLine::Done)
        CommandLine::print(result.text);
    else
        CommandLine::say(result.text);
    return result.code;
}

UserCommand::Result UserCommand::perform(const Request& request)
{
    switch (request.kind) {
    case Kind::Add:
        return add(request);
    case Kind::Disable:
        return disable(request);
    case Kind::Unlock:
        return unlock(request);
    case Kind::List:
    // None does not arrive from run(), because misuse() refuses a request without a login unless
    // it is a list.
    case Kind::None:
        break;
    }
    return list();
}

AuditEntry UserCommand::actor(const Request& request)
{
    AuditEntry entry;
    entry.when = QDateTime::currentDateTime();
    entry.fullName = actorName(request.option);
    entry.line = ConsoleSettings().recordsLine();
    // A given reason is not blank here, as misuse() has refused that, so the audit entry gets
    // either the user's words or the default.
    entry.reason = request.reasonGiven ? request.reason.trimmed() : DefaultReason;
    return entry;
}

// Makes the tables where they are absent, so a change also works on a data.db that has none yet.
// On success the text is empty; callers look only at the code.
UserCommand::Result UserCommand::openForChange(DbConnection& file)
{
    if (!file.isOpen())
        return unopened();
    file.makeDurable();
    if (!AuditTrail::install(file) || !AuditTrail::createTables(file))
        return {CommandLine::Refused, QStringLiteral("В data.db не создаются таблицы пользователей: %1.")
                                          .arg(FailureText::reason(file.extendedCode()))};
    return {CommandLine::Done, QString()};
}

UserCommand::Result UserCommand::unopened()
{
    return {CommandLine::Refused, QStringLiteral("%1 не открывается как база данных: файл повреждён или чужой.")
                                      .arg(ConsoleSettings::workDatabase())};
}

// The done text is built by the caller before the outcome is known and is returned only if the
// queue reports Done.
UserCommand::Result UserCommand::write(DbConnection& file, const RecordQueue::Group& group, const QString& done)
{
    // Without a side file and without waiting: a script learns at once
    // whether the change and its audit rows were made together, or neither.
    RecordQueue queue(file);
    if (queue.exec(group, false) != RecordQueue::Outcome::Done)
        return {CommandLine::Refused, QStringLiteral("data.db не принял изменение: %1. Ничего не изменено.")
                                          .arg(FailureText::reason(queue.lastFailure()))};
    return {CommandLine::Done, done};
}

// Fixes the order on standard input: the PIN or password first, then the badge code. A script that
// pipes both must keep to it. Without --badge the second line is not asked for.
UserCommand::Result UserCommand::readSecrets(const Request& request, Secrets& secrets)
{
    const SecretInput::Answer secret =
        SecretInput::secret(QStringLiteral("PIN или пароль для %1: ").arg(request.login), QStringLiteral("Ещё раз: "));
    // No input at all is misuse (exit code 2), while two entries that differ are a refusal (exit
    // code 1), so a script can tell them apart.
    if (secret.problem == SecretInput::Problem::Missing)
        return {CommandLine::Misused,
                QStringLiteral("PIN или пароль не прочитан: подайте его строкой на стандартный ввод.")};
    if (secret.problem == SecretInput::Problem::Mismatch)
        return {CommandLine::Refused, QStringLiteral("Пользователь не заведён: PIN или пароль введён по-разному.")};
    secrets.secret = secret.text;
    if (!request.badge)
        return {CommandLine::Done, QString()};
    const SecretInput::Answer badge = SecretInput::line(QStringLiteral("Пропуск (поднесите к сканеру): "));
    secrets.badge = badge.text.trimmed();
    // A blank code must fail here: badgeKey() takes an empty one to mean that no badge was asked
    // for, and the user would be added without it.
    if (badge.problem != SecretInput::Problem::None || secrets.badge.isEmpty())
        return {CommandLine::Misused, QStringLiteral("Код пропуска не прочитан: подайте его следующей строкой.")};
    return {CommandLine::Done, QString()};
}

// Used on both the scratch database and the real one, so the two give the same wording. The name
// is simplified just as add() stores it, so what is checked is what is written.
QString UserCommand::refusalToAdd(DbConnection& file, const Request& request, const QString& secret)
{
    const QString refusal =
        UserStore::refusalToAdd(file, request.login, request.fullName.simplified(), *Roles::fromKey(request.role), secret);
    return refusal.isEmpty() ? QString() : QStringLiteral("Пользователь не заведён: %1.").arg(refusal);
}

UserCommand::Result UserCommand::badgeKey(DbConnection& file, const QString& code, QByteArray& key)
{
    // Without --badge the key stays empty, and add() passes it on like that.
    if (code.isEmpty())
        return {CommandLine::Done, QString()};
    // A badge belongs to one user, so a code already held is refused with the holder's login.
    const QString holder = UserStore::loginOfBadge(file, code);
    if (!holder.isEmpty())
        return {CommandLine::Refused,
                QStringLiteral("Пользователь не заведён: пропуск уже выдан пользователю %1.").arg(holder)};
    key = Credentials::badgeKey(code, UserStore::badgeSalt(file));
    // An empty key would look like a user without a badge, so a failed computation must not go on
    // to the write.
    if (key.isEmpty())
        return {CommandLine::Refused, QStringLiteral("Пользователь не заведён: код пропуска не обработан.")};
    return {CommandLine::Done, QString()};
}

// The order matters: library, secrets, scratch check, real file, badge, hash, write. Whatever can
// fail without data.db is tried before the file is opened.
UserCommand::Result UserCommand::add(const Request& request)
{
    // Asked first, so that nobody types a PIN that could not be hashed.
    if (!Credentials::ready())
        return {CommandLine::Refused, QStringLiteral("Библиотека libsodium не работает на этой машине.")};
    Secrets secrets;
    const Result read = readSecrets(request, secrets);
    if (read.code != CommandLine::Done)
        return read;
    const QString dataFile = ConsoleSettings::workDatabase();
    // With no file yet, the rules are first tried on empty tables in memory. A first user who is
    // not an admin, for instance, is turned away before data.db is made.
    if (!QFileInfo::exists(dataFile)) {
        DbConnection scratch(QString::fromLatin1(ScratchFile));
        AuditTrail::createTables(scratch);
        const QString refusal = refusalToAdd(scratch, request, secrets.secret);
        if (!refusal.isEmpty())
            return {CommandLine::Refused, refusal};
    }
    DbConnection file(dataFile);
    const Result opened = openForChange(file);
    if (opened.code != CommandLine::Done)
        return opened;
    // The real file is checked even after a scratch check that passed, because only it holds the
    // existing users.
    const QString refusal = refusalToAdd(file, request, secrets.secret);
    if (!refusal.isEmpty())
        return {CommandLine::Refused, refusal};
    QByteArray key;
    const Result badge = badgeKey(file, secrets.badge, key);
    if (badge.code != CommandLine::Done)
        return badge;
    // Left until the refusals are over, so the memory for the hash is spent only on a user about
    // to be written.
    const QByteArray hash = Credentials::hash(secrets.secret);
    if (hash.isEmpty())
        return {CommandLine::Refused, QStringLiteral("Пользователь не заведён: не хватает памяти для хэша PIN.")};
    // Trims the ends and reduces inner runs of blanks to one: "  Иванов   Иван " is stored as
    // "Иванов Иван".
    const QString fullName = request.fullName.simplified();
    const Role role = *Roles::fromKey(request.role);
    return write(file, UserStore::add(actor(request), request.login, fullName, role, hash, key),
                 QStringLiteral("Пользователь %1 (%2, %3) заведён; при первом входе он задаст свой PIN или пароль.")
                     .arg(request.login, fullName, Roles::title(role)));
}

// Shared start of disable() and unlock(). The connection is returned with the user because the
// caller still writes through it; user is meaningful only when the result code is Done.
UserCommand::Target UserCommand::target(const QString& login)
{
    Target found;
    // Checked before opening: a user to be changed can only be in a data.db that already exists.
    const QString missing = CommandLine::missingDataFile();
    if (!missing.isEmpty()) {
        found.result = {CommandLine::Refused, missing};
        return found;
    }
    found.file = std::make_unique<DbConnection>(ConsoleSettings::workDatabase());
    found.result = openForChange(*found.file);
    if (found.result.code != CommandLine::Done)
        return found;
    const std::optional<UserStore::User> user = UserStore::find(*found.file, login);
    if (!user)
        found.result = {CommandLine::Refused, QStringLiteral("Пользователь %1 не заведён.").arg(login)};
    else
        found.user = *user;
    return found;
}

UserCommand::Result UserCommand::disable(const Request& request)
{
    const Target found = target(request.login);
    if (found.result.code != CommandLine::Done)
        return found.result;
    const UserStore::User& user = found.user;
    // Already disabled counts as done, with exit code 0 and no write, so a script may repeat the
    // command without adding audit rows.
    if (user.disabled)
        return {CommandLine::Done, QStringLiteral("Пользователь %1 уже отключён.").arg(userText(user))};
    // This user is not disabled, or the check above would have returned, so the count includes
    // them: 1 means nobody else is left, while with 2 the change goes ahead.
    if (user.role == Role::Administrator && UserStore::activeAdministrators(*found.file) <= 1)
        return {CommandLine::Refused,
                QStringLiteral("Пользователь %1 не отключён: это последний действующий администратор; "
                               "сначала заведите другого.")
                    .arg(userText(user))};
    return write(*found.file, UserStore::setDisabled(actor(request), user, true),
                 QStringLiteral("Пользователь %1 отключён.").arg(userText(user)));
}

UserCommand::Result UserCommand::unlock(const Request& request)
{
    const Target found = target(request.login);
    if (found.result.code != CommandLine::Done)
        return found.result;
    const UserStore::User& user = found.user;
    // Failed tries are enough to go on without a lock: a user with 2 of them is still written.
    // Only someone with neither gets the early answer, which leaves the audit trail alone.
    if (!user.isLockedAt(QDateTime::currentDateTimeUtc()) && user.failedTries == 0)
        return {CommandLine::Done, QStringLiteral("Пользователь %1 не заблокирован.").arg(userText(user))};
    return write(*found.file, UserStore::unlock(actor(request), user),
                 QStringLiteral("Блокировка пользователя %1 снята.").arg(userText(user)));
}

// Disabled is tested first and hides a lock, since lifting the lock would not let that user in. A
// lock whose time has passed shows as active.
QString UserCommand::stateText(const UserStore::User& user)
{
    if (user.disabled)
        return QStringLiteral("отключён");
    if (user.isLockedAt(QDateTime::currentDateTimeUtc()))
        return QStringLiteral("заблокирован %1").arg(UserStore::lockText(user.lockedUntil));
    return QStringLiteral("действует");
}

// Unlike the changes, this does not go through openForChange(): listing must not create tables or
// a missing data.db.
UserCommand::Result UserCommand::list()
{
    const QString missing = CommandLine::missingDataFile();
    if (!missing.isEmpty())
        return {CommandLine::Refused, missing};
    // Opened as the console opens it, so that its write-ahead log is read
    // too; only reads run.
    DbConnection file(ConsoleSettings::workDatabase());
    if (!file.isOpen())
        return unopened();
    QStringList lines{QStringList{QStringLiteral("Логин"), QStringLiteral("Полное имя"), QStringLiteral("Роль"),
                                  QStringLiteral("Состояние"), QStringLiteral("PIN")}
                          .join(Separator)};
    // A data.db without the users table has no users to show, so the answer is the heading alone
    // and exit code 0.
    if (!hasUsersTable(file))
        return {CommandLine::Done, lines.first()};
    const std::optional<QList<UserStore::User>> users = UserStore::all(file);
    // No value means the reading failed, which is a refusal; an empty list is a normal answer and
    // prints just the heading.
    if (!users)
        return {CommandLine::Refused, QStringLiteral("Пользователи не читаются из data.db: %1.")
                                          .arg(FailureText::reason(file.extendedCode()))};
    for (const UserStore::User& user : *users) {
        const QString pin = user.mustChange ? QStringLiteral("сменить при входе") : QStringLiteral("задан");
        // The five cells must stay in the order of the heading above, as scripts split the line at
        // tabs.
        lines.append(QStringList{user.login, user.fullName, Roles::title(user.role), stateText(user), pin}.join(Separator));
    }
    return {CommandLine::Done, lines.join(QLatin1Char('\n'))};
}
