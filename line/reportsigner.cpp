/*
 * Decides who may put which signature on a batch's report, and writes the signature together with
 * its audit row. sign() is the one path that writes: it reads the report and the user anew,
 * applies the rules of refusal(), and checks the secret last. refusal() works on its arguments
 * alone, so nextMeaning() can try each meaning with it at no cost. Throughout, an empty string
 * means yes and any other text is what the signer is told.
 */
#include "line/reportsigner.h"

#include "db/auditaction.h"
#include "db/auditstatements.h"
#include "db/audittrail.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"

#include <algorithm>

namespace {

const QString Field = QStringLiteral("Подпись");

QString objectOf(qint64 idButch)
{
    return QStringLiteral("Задание %1").arg(idButch);
}

} // namespace

ReportSigner::ReportSigner(BatchRecord& batchRecord, SignInSession& session)
    : record(batchRecord)
    , people(session)
{
}

// A user list that cannot be read gives an empty list here, not an error.
QList<UserStore::User> ReportSigner::signers() const
{
    QList<UserStore::User> active;
    const std::optional<QList<UserStore::User>> users = UserStore::all(record.connection());
    for (const UserStore::User& user : users.value_or(QList<UserStore::User>())) {
        if (!user.disabled)
            active.append(user);
    }
    const std::optional<UserStore::User>& current = people.current();
    if (current) {
        const auto signedIn = std::find_if(active.begin(), active.end(),
                                           [&current](const UserStore::User& u) { return u.login == current->login; });
        // Moves the signed-in user to the front and keeps the order of the rest: A B C D with C
        // signed in becomes C A B D.
        if (signedIn != active.end())
            std::rotate(active.begin(), signedIn, signedIn + 1);
    }
    return active;
}

BatchReport ReportSigner::report(qint64 idButch) const
{
    return BatchReport::load(record.connection(), QString::number(idButch));
}

// The checks run in a fixed order and the first that fails gives the text, so a signer hears one
// reason at a time.
QString ReportSigner::refusal(const BatchReport& report, const UserStore::User& signer, const QString& meaning)
{
    const QStringList meanings = AuditActions::signatureMeanings();
    // The place in the list is the order of signing: it decides below which signatures must
    // already be there and which role is needed.
    const qsizetype place = meanings.indexOf(meaning);
    if (place < 0)
        return QStringLiteral("Неизвестное значение подписи «%1».").arg(meaning);
    if (!report.isClosed())
        return QStringLiteral("Партия ещё не закрыта: подписать можно только закрытую партию.");
    if (signer.disabled)
        return QStringLiteral("Пользователь %1 отключён.").arg(signer.fullName);
    const QList<BatchReport::Signature>& done = report.signatures();
    const auto signedWith = [&done](const QString& wanted) {
        return std::find_if(done.cbegin(), done.cend(),
                            [&wanted](const BatchReport::Signature& s) { return s.meaning == wanted; });
    };
    const auto already = signedWith(meaning);
    if (already != done.cend())
        return QStringLiteral("Отчёт уже подписан «%1»: %2.").arg(meaning, already->fullName);
    // At place 2 both earlier meanings must be signed; at place 0 the loop does not run.
    for (qsizetype before = 0; before < place; ++before) {
        if (signedWith(meanings.at(before)) == done.cend())
            return QStringLiteral("Сначала нужна подпись «%1».").arg(meanings.at(before));
    }
    // The first meaning needs no more than an operator; the later ones take the role set for
    // SignReport. The comparison below relies on Role values rising with rank.
    const Role needed = place == 0 ? Role::Operator : AuditActions::neededRole(AuditAction::SignReport);
    if (signer.role < needed)
        return QStringLiteral("Подпись «%1» ставит %2 или выше; %3 — %4.")
            .arg(meaning, Roles::title(needed), signer.fullName, Roles::title(signer.role));
    // People are matched by login, as two users may share a full name.
    const auto own = std::find_if(done.cbegin(), done.cend(),
                                  [&signer](const BatchReport::Signature& s) { return s.login == signer.login; });
    if (own != done.cend())
        return QStringLiteral("%1 уже подписал этот отчёт («%2»): проверяет и утверждает другой человек.")
            .arg(signer.fullName, own->meaning);
    return QString();
}

// At most one meaning can pass at a time: those already signed are refused as done, and those
// further on lack the one before them. With the first signed, the second is the only candidate,
// and if his role is too low for it the result is empty.
QString ReportSigner::nextMeaning(const BatchReport& report, const UserStore::User& signer)
{
    for (const QString& meaning : AuditActions::signatureMeanings()) {
        if (refusal(report, signer, meaning).isEmpty())
            return meaning;
    }
    return QString();
}

QString ReportSigner::secretRefusal(const QString& login, const QString& secret)
{
    // confirm() leaves the signed-in user as he is, but a wrong secret counts towards the lockout
    // of the login given. SignedIn means here that the secret matched.
    switch (people.confirm(login, secret)) {
    case SignInSession::Outcome::SignedIn:
        return QString();
    case SignInSession::Outcome::MustChange:
        return QStringLiteral("PIN начальный: сначала войдите и задайте свой, затем подпишите.");
    case SignInSession::Outcome::Wrong:
        return QStringLiteral("Неверный PIN или пароль.");
    case SignInSession::Outcome::Locked:
        return QStringLiteral("Слишком много неверных попыток: %1.").arg(UserStore::lockText(people.lockedUntil()));
    case SignInSession::Outcome::Disabled:
        return QStringLiteral("Пользователь отключён.");
    case SignInSession::Outcome::Unknown:
        return QStringLiteral("Пользователь не найден.");
    case SignInSession::Outcome::Failed:
        break;
    }
    return QStringLiteral("data.db не отвечает: подпись не поставлена.");
}

QString ReportSigner::sign(qint64 idButch, const QString& login, const QString& secret, const QString& meaning)
{
    // A write still waiting may be an earlier signature the file does not show yet.
    if (record.waiting() > 0)
        return QStringLiteral("Записи ещё ждут места в data.db: подпишите, когда запись восстановится.");
    // Read again at the moment of signing, so that a signature added since the caller last looked
    // is counted by the rules.
    const BatchReport current = report(idButch);
    if (!current.failure().isEmpty())
        return current.failure();
    const std::optional<UserStore::User> signer = UserStore::find(record.connection(), login);
    if (!signer)
        return QStringLiteral("Пользователь не найден.");
    // The rules come before the secret: a signature that is not allowed anyway costs the signer no
    // try.
    const QString ruled = refusal(current, *signer, meaning);
    if (!ruled.isEmpty())
        return ruled;
    const QString wrong = secretRefusal(login, secret);
    if (!wrong.isEmpty())
        return wrong;

    // entry() names the signed-in user, and an authoriser if one is in force for this action; both
    // are replaced below.
    AuditEntry row = people.entry(AuditAction::SignReport, objectOf(idButch), Field, QString(), meaning, QString(),
                                  idButch);
    // The signer's own act, whoever is signed in: no authorisation stands in for it.
    row.login = signer->login;
    row.fullName = signer->fullName;
    row.authLogin.clear();
    row.authName.clear();
    RecordQueue::Group group = AuditTrail::rows(row);
    // The signature joins the audit row's group and takes its time from the same row.when, so the
    // two records agree.
    group.append({QString::fromUtf8(AuditStatements::insertSignature),
                  {idButch, signer->login, signer->fullName, meaning, AuditTrail::utcText(row.when),
                   AuditTrail::localText(row.when)}});
    // Failed alone is told as a refusal; with any other outcome the signature counts as given.
    if (record.write(group) == RecordQueue::Outcome::Failed)
        return QStringLiteral("data.db не принимает запись: подпись не поставлена.");
    return QString();
}
