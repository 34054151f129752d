/*
 * Lets a person sign in with a PIN, password or badge, or lets a second person permit one action,
 * on a touch screen. A caller first runs prepareSignIn or prepareAuthorisation, which sets the
 * mode and fills the rows. A tapped row sets the chosen login and queues a masked keyboard, and
 * the entered text goes through enterText to the session. The outcome closes the dialog, shows a
 * message, or starts the two entries of a new secret, with the current step deciding what the next
 * text means. Badge codes arrive as key presses on the dialog itself and join the same path at the
 * outcome.
 */
#include "signindialog.h"

#include "core/trace.h"
#include "db/credentials.h"
#include "db/role.h"
#include "db/userstore.h"
#include "input/fixedsizedialog.h"
#include "input/keyboard.h"
#include "input/touchcontrols.h"
#include "input/touchsize.h"
#include "line/signinsession.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int ButtonMinimumWidth = 160;
// The order matters in integers: 3 / 2 on its own is 1 and would lose the extra half.
constexpr int ButtonHeight = TouchSize::Least * 3 / 2;
constexpr int RowsSpacing = 6;
constexpr int HeadlinePoints = 12;
// Names read at arm's length; three lines still fit a row.
constexpr int RowPoints = 11;
const QColor TroubleColour(170, 20, 20);
const QString SignInTitle = QStringLiteral("Вход");
const QString AuthoriseTitle = QStringLiteral("Разрешение мастера");

QPushButton* largeButton(const QString& text, QWidget* parent)
{
    return TouchControls::button(text, QSize(ButtonMinimumWidth, ButtonHeight), parent);
}

// Room the button's frame keeps on each side of its text.
constexpr int RowPadding = 12;

// A long name goes onto more lines, word by word; a word longer than the row
// is shortened with an ellipsis. The role is the last line.
QString rowText(const UserStore::User& user, const QFontMetrics& metrics)
{
    // Padding is taken off both sides, so a line may be 24 pixels narrower than the row at most.
    const int room = SignInDialog::RowWidth - 2 * RowPadding;
    QStringList lines;
    for (const QString& word : user.fullName.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = lines.isEmpty() ? word : lines.last() + QLatin1Char(' ') + word;
        // The first word always starts a line; later ones join the last line while it still fits.
        // If "Anna Maria" fits and "Anna Maria Lee" does not, the lines are "Anna Maria" and
        // "Lee".
        if (!lines.isEmpty() && metrics.horizontalAdvance(longer) <= room)
            lines.last() = longer;
        else
            lines.append(metrics.elidedText(word, Qt::ElideRight, room));
    }
    lines.append(Roles::title(user.role));
    return lines.join(QLatin1Char('\n'));
}

QString timeText(const QDateTime& utc)
{
    // No date is shown: 23:50 UTC reads 02:50 on a console three hours ahead.
    return utc.toLocalTime().toString(QStringLiteral("HH:mm"));
}

} // namespace

// Builds the frame with no rows in it; one of the prepare methods has to fill them before the
// dialog is shown.
SignInDialog::SignInDialog(SignInSession& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , people(session)
    , pad(Keyboard::createKeyboard(Keyboard::NumericKeyboard))
    , fullKeyboard(Keyboard::createKeyboard(Keyboard::FullsizeKeyboard))
{
    setObjectName(QStringLiteral("signInDialog"));
    // The dialog itself must be able to hold the focus, since a badge's keys are read in its own
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    // Both are masked here because the toggle may bring up either one for a secret.
    for (Keyboard* keys : {pad.get(), fullKeyboard.get()})
        keys->setMasked(true);

    auto* layout = new QVBoxLayout(this);
    headline = new QLabel(this);
    headline->setObjectName(QStringLiteral("signInHeadline"));
    headline->setWordWrap(true);
    headline->setTextFormat(Qt::PlainText);
    QFont large = headline->font();
    large.setPointSize(HeadlinePoints);
    large.setBold(true);
    headline->setFont(large);
    layout->addWidget(headline);

    // Made without a parent: the scroll area takes ownership in setWidget.
    rowsArea = new QWidget;
    rowsGrid = new QGridLayout(rowsArea);
    rowsGrid->setContentsMargins(0, 0, 0, 0);
    rowsGrid->setSpacing(RowsSpacing);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("signInRows"));
    scroll->setWidget(rowsArea);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->verticalScrollBar()->setFixedWidth(TouchSize::Least);
    // The width holds the columns, the gaps between them, the scroll bar and one more gap beside
    // it. With two columns that is two row widths, two gaps and the bar. The size is fixed, so a
    // longer list scrolls instead of stretching the dialog.
    scroll->setFixedSize(Columns * RowWidth + (Columns - 1) * RowsSpacing + TouchSize::Least + RowsSpacing,
                         VisibleRows * RowHeight + (VisibleRows - 1) * RowsSpacing);
    layout->addWidget(scroll);

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("signInMessage"));
    messageLabel->setWordWrap(true);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setMinimumHeight(TouchSize::Least);
    QFont bold = messageLabel->font();
    bold.setBold(true);
    messageLabel->setFont(bold);
    layout->addWidget(messageLabel);

    auto* buttons = new QHBoxLayout;
    passwordToggle = largeButton(QStringLiteral("Ввести пароль"), this);
    passwordToggle->setObjectName(QStringLiteral("signInPasswordToggle"));
    passwordToggle->setCheckable(true);
    cancelButton = largeButton(QStringLiteral("Отмена"), this);
    cancelButton->setObjectName(QStringLiteral("signInCancel"));
    buttons->addWidget(passwordToggle);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    // The prompt is renewed only while nobody is chosen, so the instructions for a new secret stay
    // in place. An error message is replaced, because a failed try has already cleared the choice.
    connect(passwordToggle, &QPushButton::toggled, this, [this](bool on) {
        passwordToggle->setText(on ? QStringLiteral("Ввести PIN") : QStringLiteral("Ввести пароль"));
        if (chosenLogin.isEmpty())
            say(prompt(), false);
    });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

SignInDialog::~SignInDialog()
{
    trace("~SignInDialog()\n");
}

// Without cancellable the button is hidden, and that also disables Escape, which keyPressEvent
// ties to the button's visibility.
void SignInDialog::prepareSignIn(bool cancellable)
{
    authorising = false;
    setWindowTitle(SignInTitle);
    headline->setText(QStringLiteral("Коснитесь своего имени и введите PIN или приложите пропуск"));
    QList<QString> logins;
    QList<QString> texts;
    QList<QString> names;
    for (const UserStore::User& user : people.activeUsers()) {
        logins.append(user.login);
        // Measured with the font that buildRows gives the button; another font would break the
        // lines in the wrong places.
        texts.append(rowText(user, QFontMetrics(rowFont())));
        names.append(user.fullName);
    }
    buildRows(logins, texts, names);
    cancelButton->setVisible(cancellable);
    say(prompt(), false);
    FixedSizeDialog::settle(this);
    // Puts the focus on the dialog and not on a button, so a badge can be read at once.
    setFocus(Qt::OtherFocusReason);
}

void SignInDialog::prepareAuthorisation(AuditAction what)
{
    authorising = true;
    action = what;
    setWindowTitle(AuthoriseTitle);
    // The stricter of the two roles: an action that needs less than Supervisor still asks for
    // Supervisor, and one that needs more keeps its own role.
    const Role least = std::max(Role::Supervisor, AuditActions::neededRole(what));
    headline->setText(QStringLiteral("Разрешить действие «%1»: %2 касается своего имени и вводит PIN")
                          .arg(AuditActions::title(what), Roles::title(least)));
    QList<QString> logins;
    QList<QString> texts;
    QList<QString> names;
    const QString signedIn = people.current() ? people.current()->login : QString();
    for (const UserStore::User& user : people.activeUsers()) {
        // Whoever is signed in gets no row, so the permission has to come from another person.
        if (user.role >= least && user.login != signedIn) {
            logins.append(user.login);
            texts.append(rowText(user, QFontMetrics(rowFont())));
            names.append(user.fullName);
        }
    }
    buildRows(logins, texts, names);
    cancelButton->setVisible(true);
    // With no suitable person the list is empty and the message says why, in the trouble colour;
    // Cancel is then the way out.
    say(logins.isEmpty() ? QStringLiteral("Нет ни одного пользователя с ролью «%1» или выше.").arg(Roles::title(least))
                         : prompt(),
        logins.isEmpty());
    FixedSizeDialog::settle(this);
    setFocus(Qt::OtherFocusReason);
}

// The three lists run in parallel and must be equally long. Any choice or half-finished change of
// secret is dropped, and the next text counts as a present secret again.
void SignInDialog::buildRows(const QList<QString>& logins, const QList<QString>& texts, const QList<QString>& names)
{
    // The old buttons are destroyed at once, which also takes them out of the grid, so this must
    // not run from a row's own click.
    qDeleteAll(rows);
    rows.clear();
    chosenLogin.clear();
    step = Step::Secret;
    for (int i = 0; i < logins.size(); ++i) {
        auto* row = new QPushButton(texts.at(i), rowsArea);
        row->setObjectName(QStringLiteral("user_") + logins.at(i));
        row->setFixedSize(RowWidth, RowHeight);
        row->setFont(rowFont());
        row->setAutoDefault(false);
        row->setFocusPolicy(Qt::NoFocus);
        const QString login = logins.at(i);
        const QString name = names.at(i);
        // The login and name are captured by value, as the lists belong to the caller and may be
        // gone by the time of the click.
        connect(row, &QPushButton::clicked, this, [this, login, name] { chooseUser(login, name); });
        // Fills left to right, then down: with two columns, index 4 lands in grid row 2, column 0.
        rowsGrid->addWidget(row, i / Columns, i % Columns);
        rows.append(row);
    }
    // Rounds up to the first grid row below the buttons, which gets the stretch: five logins in
    // two columns give (5 + 1) / 2 = 3, after rows 0 to 2.
    rowsGrid->setRowStretch(int(logins.size() + Columns - 1) / Columns, 1);
}

QFont SignInDialog::rowFont() const
{
    QFont larger = font();
    larger.setPointSize(RowPoints);
    return larger;
}

QString SignInDialog::message() const
{
    return messageLabel->text();
}

Keyboard* SignInDialog::keyboard() const
{
    // Decided anew at each call, so the toggle takes effect the next time a keyboard is asked for.
    return passwordWanted() ? fullKeyboard.get() : pad.get();
}

bool SignInDialog::passwordWanted() const
{
    return passwordToggle->isChecked();
}

QString SignInDialog::prompt() const
{
    if (authorising)
        return QStringLiteral("Коснитесь имени того, кто разрешает.");
    return passwordWanted() ? QStringLiteral("Коснитесь своего имени, чтобы ввести пароль.")
                            : QStringLiteral("Коснитесь своего имени, чтобы ввести PIN.");
}

void SignInDialog::say(const QString& text, bool trouble)
{
    messageLabel->setText(text);
    // Starts from the dialog's own palette each time, so the colour of an earlier trouble does not
    // linger.
    QPalette colours = palette();
    if (trouble)
        colours.setColor(QPalette::WindowText, TroubleColour);
    messageLabel->setPalette(colours);
}

void SignInDialog::chooseUser(const QString& login, const QString& name)
{
    chosenLogin = login;
    chosenName = name;
    // Tapping a row always starts from the present secret, even in the middle of setting a new
    // one.
    askSecret(Step::Secret);
}

// The step changes at once while the keyboard comes later from the event loop. The title is fixed
// now, but which keyboard appears is decided when the queued call runs.
void SignInDialog::askSecret(Step next)
{
    step = next;
    const QString kind = passwordWanted() ? QStringLiteral("Пароль") : QStringLiteral("PIN");
    QString title;
    switch (next) {
    case Step::Secret:
        title = QStringLiteral("%1 — %2").arg(kind, chosenName);
        break;
    case Step::NewSecret:
        title = QStringLiteral("Новый %1 — %2").arg(kind, chosenName);
        break;
    case Step::NewSecretAgain:
        title = QStringLiteral("Новый %1 ещё раз — %2").arg(kind, chosenName);
        break;
    }
    // Queued: a step that follows another is asked while the keyboard still
    // closes on the Enter that ended the first.
    QMetaObject::invokeMethod(
        this, [this, title] { keyboard()->showForEdit(this, title, QString()); }, Qt::QueuedConnection);
}

void SignInDialog::enterText(QString text)
{
    // Text with nobody chosen has no owner, and empty text is not counted as a try; the step stays
    // as it was.
    if (chosenLogin.isEmpty() || text.isEmpty())
        return;
    if (step == Step::Secret)
        trySecret(text);
    else
        tryNewSecret(text);
}

void SignInDialog::trySecret(const QString& secret)
{
    const SignInSession::Outcome outcome = authorising ? people.authorise(action, chosenLogin, secret)
                                                       : people.signIn(chosenLogin, secret);
    if (!askNewSecretOn(int(outcome)))
        showOutcome(int(outcome), chosenName);
}

// True means the new secret is being asked for. The caller must then skip showOutcome, which would
// clear the chosen login and make enterText ignore the new secret.
bool SignInDialog::askNewSecretOn(int outcome)
{
    if (SignInSession::Outcome(outcome) == SignInSession::Outcome::MustChange) {
        // The shortest PIN depends on the role of the person waiting to change it; 4 is used when
        // the session names no such person.
        const int shortest = people.pending() ? Roles::shortestPin(people.pending()->role) : 4;
        say(passwordWanted() ? QStringLiteral("Первый вход: задайте свой новый пароль (не короче %1 знаков, с буквой).")
                                   .arg(Credentials::ShortestPassword)
                             : QStringLiteral("Первый вход: задайте свой новый PIN (не короче %1 цифр).").arg(shortest),
            false);
        askSecret(Step::NewSecret);
        return true;
    }
    return false;
}

// Takes the new secret twice. The first entry is kept only until the second arrives; a mismatch or
// a refusal goes back to the first entry.
void SignInDialog::tryNewSecret(const QString& secret)
{
    if (step == Step::NewSecret) {
        firstNewSecret = secret;
        askSecret(Step::NewSecretAgain);
        return;
    }
    // Compared before the stored copy is cleared, which happens whether or not the two match.
    const bool same = secret == firstNewSecret;
    firstNewSecret.clear();
    if (!same) {
        say(QStringLiteral("Новые PIN не совпали. Задайте новый ещё раз."), true);
        askSecret(Step::NewSecret);
        return;
    }
    const QString refusal = people.changeSecret(secret);
    // An empty refusal means the session took the new secret, and the dialog closes as accepted.
    if (refusal.isEmpty()) {
        accept();
        return;
    }
    say(QStringLiteral("Новый PIN не принят: %1. Задайте другой.").arg(refusal), true);
    askSecret(Step::NewSecret);
}

void SignInDialog::showOutcome(int outcome, const QString& name)
{
    switch (SignInSession::Outcome(outcome)) {
    case SignInSession::Outcome::SignedIn:
        accept();
        return;
    case SignInSession::Outcome::Wrong: {
        // Needs the chosen login, which is why that is cleared only after the switch.
        const int left = people.triesLeft(chosenLogin);
        say(QStringLiteral("Неверный PIN или пароль. Осталось попыток: %1.").arg(left), true);
        break;
    }
    case SignInSession::Outcome::Locked:
        say(QStringLiteral("Вход для «%1» закрыт до %2 после %3 неверных попыток. Раньше открыть может администратор.")
                .arg(name, timeText(people.lockedUntil()))
                .arg(UserStore::FailedTriesToLock),
            true);
        break;
    case SignInSession::Outcome::Disabled:
        say(QStringLiteral("Пользователь «%1» отключён. Обратитесь к администратору.").arg(name), true);
        break;
    case SignInSession::Outcome::Unknown:
        say(QStringLiteral("Пропуск не узнан: он ничей или его владелец отключён."), true);
        break;
    // Both callers hand MustChange to askNewSecretOn first, so from them this text answers Failed.
    case SignInSession::Outcome::MustChange:
    case SignInSession::Outcome::Failed:
        say(QStringLiteral("База data.db не принимает запись: вход не выполнен. Повторите."), true);
        break;
    }
    // The dialog stays open, but the name has to be tapped again before another secret is taken.
    chosenLogin.clear();
}

void SignInDialog::tryBadge(const QString& code)
{
    // A badge names its own owner, so a row tapped earlier must not count.
    chosenLogin.clear();
    const SignInSession::Outcome outcome = people.signInByBadge(code);
    if (outcome == SignInSession::Outcome::MustChange && people.pending()) {
        // The new secret needs an owner: without this login enterText would drop what is typed,
        // and the keyboard's title would lack the name.
        chosenLogin = people.pending()->login;
        chosenName = people.pending()->fullName;
    }
    if (!askNewSecretOn(int(outcome)))
        showOutcome(int(outcome), QStringLiteral("владельца пропуска"));
}

// Collects a badge code as a run of characters ended by Enter. Keys are not passed on to QDialog,
// whose own handling would let Escape close a dialog that may not be cancelled and Enter press a
// default button.
void SignInDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (cancelButton->isVisible())
            reject();
        return;
    }
    // The PIN of a Мастер's authorisation is typed: a badge stands for no one there.
    if (authorising)
        return;
    // A pause longer than BadgeKeyGapMs begins a new code, so stray earlier keys do not end up in
    // front of a badge. Checked before the timer restarts, which it does on each key that gets
    // this far.
    if (sinceKey.isValid() && sinceKey.elapsed() > BadgeKeyGapMs)
        badge.clear();
    sinceKey.start();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Copied and cleared before use, so the next badge starts empty whatever the outcome; a
        // code that is too short is dropped silently.
        const QString code = badge;
        badge.clear();
        if (code.size() >= ShortestBadge)
            tryBadge(code);
        return;
    }
    // Keys without printable text, such as Shift, add nothing, and once LongestBadge is reached
    // further characters are ignored.
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() && badge.size() < LongestBadge)
        badge += text;
}
