/*
 * Shows the users in a table with action buttons and, on a second page of the same dialog, one
 * form whose visible rows depend on the chosen action. openForm() records the action in form, and
 * saveForm() reads it to pick the matching save method, which checks the input and hands its
 * change to commit(). Disabling, unlocking and removing a badge go to commit() without a form step
 * of their own. commit() passes through the hooks in a fixed order (permission, reason, actor,
 * write), and a change that was made or queued ends in backToList(), which reads the users afresh.
 * The table's rows and the list in shown must stay in the same order, since a row number is the
 * index of its user.
 */
#include "userswindow.h"

#include "core/trace.h"
#include "db/credentials.h"
#include "db/role.h"
#include "input/fixedsizedialog.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "input/touchcontrols.h"
#include "input/touchsize.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString messageTitle = QStringLiteral("Пользователи");
// Multiplying before dividing matters in integer arithmetic: a Least of 40 gives 50 here, while 5
// / 4 taken alone would be 1. LargeButtonPx below depends on the same order and would give 60.
constexpr int RowPx = TouchSize::Least * 5 / 4;
constexpr int LargeButtonPx = TouchSize::Least * 3 / 2;
constexpr int ButtonMinimumWidth = 150;
constexpr int TableMinimumWidth = 480;
constexpr int VisibleRows = 6;
constexpr int FieldMinimumWidth = 320;
constexpr int ColumnMinimumWidth = 110;
// The role buttons stand on the form in this order, left to right; a role missing here cannot be
// chosen in the window.
const Role AllRoles[] = {Role::Operator, Role::Technologist, Role::Supervisor, Role::Administrator};
// These values are indexes into pages, so their order must match the order in which build() adds
// the two pages.
enum Page { ListPage, FormPage };
// The order must match the header labels in buildListPage() and the cells array in reload().
// UserColumns comes last and so equals the number of columns, 4.
enum UserColumn { NameColumn, LoginColumn, RoleColumn, StateColumn, UserColumns };

QPushButton* largeButton(const QString& text, const QString& name, QWidget* parent)
{
    return TouchControls::button(text, QSize(ButtonMinimumWidth, LargeButtonPx), parent, name);
}

QLabel* plainLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Names are typed by people: shown, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A line edit tied to an on-screen keyboard of the given type, at least as high as the smallest
// touch size.
LineEditEmbedded* touchField(const QString& name, const QString& description, Keyboard::Type type, QWidget* parent)
{
    auto* field = new LineEditEmbedded(parent);
    field->setObjectName(name);
    field->setKeyboardType(type);
    field->setDescription(description);
    field->setMinimumSize(FieldMinimumWidth, TouchSize::Least);
    // The text carried by the signal is put into the field here. The field is also the context
    // object, so the connection ends when the field is destroyed.
    QObject::connect(field, &LineEditEmbedded::textHasEntered, field,
                     [field](const QString& text) { field->setText(text); });
    return field;
}

// Being disabled hides the rest: such a user shows one word even when locked or holding a badge.
// Otherwise the parts add up, so an unlocked user with an initial PIN and a badge reads "активен,
// PIN начальный, пропуск".
QString stateText(const UserStore::User& user)
{
    if (user.disabled)
        return QStringLiteral("отключён");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString text = user.isLockedAt(now) ? QStringLiteral("заблокирован %1").arg(UserStore::lockText(user.lockedUntil))
                                        : QStringLiteral("активен");
    if (user.mustChange)
        text += QStringLiteral(", PIN начальный");
    if (user.hasBadge)
        text += QStringLiteral(", пропуск");
    return text;
}

// Compares with the clock at the moment of the call, in UTC like stateText(), so the answer for
// the same user can change as time passes.
bool isLocked(const UserStore::User& user)
{
    return user.isLockedAt(QDateTime::currentDateTimeUtc());
}

// A row of label and field, shown or hidden as one.
QWidget* fieldRow(const QString& label, QWidget* field, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(label, row);
    caption->setMinimumWidth(ButtonMinimumWidth);
    layout->addWidget(caption);
    // The field was created with another parent; it moves into the row so that hiding the row
    // hides the caption and the field together.
    field->setParent(row);
    layout->addWidget(field, 1);
    return row;
}

} // namespace

// Keeps a reference to the connection, which must therefore outlive the window. The users are not
// read here: the table stays empty until showEvent() or a call of reload().
UsersWindow::UsersWindow(DbConnection& file, Hooks hooks, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , file(file)
    , hooks(std::move(hooks))
{
    build();
    FixedSizeDialog::settle(this);
    infoBox = MessageBoxes::warning(this);
}

UsersWindow::~UsersWindow()
{
    trace("~UsersWindow()\n");
}

// The list page is added first and so gets index 0, as ListPage expects, and the form page gets 1.
void UsersWindow::build()
{
    setWindowTitle(QStringLiteral("Пользователи"));
    auto* layout = new QVBoxLayout(this);
    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    pages->addWidget(buildListPage());
    pages->addWidget(buildFormPage());
    layout->addWidget(pages, 1);
}

// Creates the table with its status line on the left and the action buttons on the right. The
// buttons that the other methods need later are kept in members, the rest are reached through
// their connections.
QWidget* UsersWindow::buildListPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* left = new QVBoxLayout;
    userTable = new QTableWidget(0, UserColumns, page);
    userTable->setObjectName(QStringLiteral("userTable"));
    userTable->setHorizontalHeaderLabels(
        {QStringLiteral("Полное имя"), QStringLiteral("Логин"), QStringLiteral("Роль"), QStringLiteral("Состояние")});
    userTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    userTable->setSelectionMode(QAbstractItemView::SingleSelection);
    userTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    userTable->setWordWrap(false);
    userTable->verticalHeader()->hide();
    userTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    userTable->verticalHeader()->setDefaultSectionSize(RowPx);
    userTable->horizontalHeader()->setStretchLastSection(true);
    // Room for six rows plus one touch size for the header: with a Least of 40 that is 6 * 50 + 40
    // = 340 pixels.
    userTable->setMinimumSize(TableMinimumWidth, VisibleRows * RowPx + TouchSize::Least);
    left->addWidget(userTable, 1);
    userStatus = plainLabel(QString(), QStringLiteral("userStatus"), page);
    left->addWidget(userStatus);
    layout->addLayout(left, 1);

    auto* buttons = new QVBoxLayout;
    auto* addButton = largeButton(QStringLiteral("Добавить"), QStringLiteral("addButton"), page);
    auto* roleButton = largeButton(QStringLiteral("Роль"), QStringLiteral("roleButton"), page);
    auto* nameButton = largeButton(QStringLiteral("Полное имя"), QStringLiteral("nameButton"), page);
    disableButton = largeButton(QStringLiteral("Отключить"), QStringLiteral("disableButton"), page);
    unlockButton = largeButton(QStringLiteral("Снять блокировку"), QStringLiteral("unlockButton"), page);
    auto* pinButton = largeButton(QStringLiteral("Новый PIN"), QStringLiteral("pinButton"), page);
    auto* badgeButton = largeButton(QStringLiteral("Пропуск"), QStringLiteral("badgeButton"), page);
    auto* closeButton = largeButton(QStringLiteral("Закрыть"), QStringLiteral("closeButton"), page);
    closeButton->setIcon(QIcon(QStringLiteral(":/images/exit_1.png")));
    // The buttons that act on a chosen user; showChoice() switches them together. Adding and
    // closing are left out because they must work with an empty table.
    userButtons = {roleButton, nameButton, disableButton, unlockButton, pinButton, badgeButton};
    buttons->addWidget(addButton);
    for (QPushButton* button : userButtons)
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(addButton, &QPushButton::clicked, this, [this] { openForm(Form::Add); });
    connect(roleButton, &QPushButton::clicked, this, [this] { openForm(Form::Role); });
    connect(nameButton, &QPushButton::clicked, this, [this] { openForm(Form::Name); });
    connect(pinButton, &QPushButton::clicked, this, [this] { openForm(Form::Pin); });
    connect(badgeButton, &QPushButton::clicked, this, [this] { openForm(Form::Badge); });
    connect(disableButton, &QPushButton::clicked, this, &UsersWindow::toggleDisabled);
    connect(unlockButton, &QPushButton::clicked, this, &UsersWindow::unlock);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    // Keeps the buttons in step with the selection, both when the operator taps a row and when
    // reload() or choose() selects one.
    connect(userTable, &QTableWidget::itemSelectionChanged, this, &UsersWindow::showChoice);
    return page;
}

// Lays out the rows of all five forms on one page, one below the other. showForm() later shows
// those that the current action needs, so a new field belongs in a row that showForm() knows.
QWidget* UsersWindow::buildFormPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    formTitle = plainLabel(QString(), QStringLiteral("formTitle"), page);
    QFont bold = formTitle->font();
    bold.setBold(true);
    formTitle->setFont(bold);
    layout->addWidget(formTitle);

    loginEdit = touchField(QStringLiteral("loginEdit"), QStringLiteral("Логин"), Keyboard::FullsizeKeyboard, page);
    nameEdit = touchField(QStringLiteral("nameEdit"), QStringLiteral("Полное имя"), Keyboard::FullsizeKeyboard, page);
    loginRow = fieldRow(QStringLiteral("Логин"), loginEdit, page);
    nameRow = fieldRow(QStringLiteral("Полное имя"), nameEdit, page);
    layout->addWidget(loginRow);
    layout->addWidget(nameRow);

    roleRow = new QWidget(page);
    auto* roles = new QHBoxLayout(roleRow);
    roles->setContentsMargins(0, 0, 0, 0);
    // The group is exclusive by default, so at most one role is checked. Each button's id is the
    // number of its role, which lets chosenRole() turn the checked id back into a Role.
    roleButtons = new QButtonGroup(roleRow);
    for (const Role role : AllRoles) {
        auto* button = largeButton(Roles::title(role), QStringLiteral("roleButton%1").arg(int(role)), roleRow);
        button->setMinimumWidth(TouchSize::LeastButtonWidth);
        button->setCheckable(true);
        roleButtons->addButton(button, int(role));
        roles->addWidget(button);
    }
    layout->addWidget(roleRow);

    // An initial PIN: its owner must set his own at the first sign-in.
    pinEdit = touchField(QStringLiteral("pinEdit"), QStringLiteral("Начальный PIN"), Keyboard::NumericKeyboard, page);
    pinAgainEdit = touchField(QStringLiteral("pinAgainEdit"), QStringLiteral("Начальный PIN ещё раз"),
                              Keyboard::NumericKeyboard, page);
    for (QLineEdit* field : {static_cast<QLineEdit*>(pinEdit), static_cast<QLineEdit*>(pinAgainEdit)})
        field->setEchoMode(QLineEdit::Password);
    pinRows = new QWidget(page);
    auto* pins = new QVBoxLayout(pinRows);
    pins->setContentsMargins(0, 0, 0, 0);
    pins->addWidget(fieldRow(QStringLiteral("Начальный PIN"), pinEdit, pinRows));
    pins->addWidget(fieldRow(QStringLiteral("PIN ещё раз"), pinAgainEdit, pinRows));
    layout->addWidget(pinRows);

    // A scanner types like a keyboard into the focused field and ends with Enter.
    badgeEdit = new QLineEdit(page);
    badgeEdit->setObjectName(QStringLiteral("badgeEdit"));
    badgeEdit->setEchoMode(QLineEdit::Password);
    // QLineEdit drops what is typed beyond this length, so a longer code would reach saveBadge()
    // cut short.
    badgeEdit->setMaxLength(Credentials::LongestSecret);
    badgeEdit->setMinimumSize(FieldMinimumWidth, TouchSize::Least);
    badgeEdit->setPlaceholderText(QStringLiteral("поднесите пропуск к сканеру"));
    badgeRow = new QWidget(page);
    auto* badge = new QHBoxLayout(badgeRow);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->addWidget(fieldRow(QStringLiteral("Пропуск"), badgeEdit, badgeRow), 1);
    auto* clearBadgeButton = largeButton(QStringLiteral("Убрать пропуск"), QStringLiteral("clearBadgeButton"), badgeRow);
    badge->addWidget(clearBadgeButton);
    layout->addWidget(badgeRow);

    formRefusal = plainLabel(QString(), QStringLiteral("formRefusal"), page);
    formRefusal->setStyleSheet(QStringLiteral("color: #b00000;"));
    layout->addWidget(formRefusal);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* saveButton = largeButton(QStringLiteral("Сохранить"), QStringLiteral("saveButton"), page);
    auto* cancelButton = largeButton(QStringLiteral("Отмена"), QStringLiteral("cancelButton"), page);
    buttons->addWidget(saveButton);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(saveButton, &QPushButton::clicked, this, &UsersWindow::saveForm);
    // The Enter that ends a scan saves the form, so the badge needs no press of the save button.
    connect(badgeEdit, &QLineEdit::returnPressed, this, &UsersWindow::saveForm);
    // The lambda is needed because clicked carries a bool, while backToList() takes the status
    // text; here its empty default is used.
    connect(cancelButton, &QPushButton::clicked, this, [this] { backToList(); });
    connect(clearBadgeButton, &QPushButton::clicked, this, &UsersWindow::clearBadge);
    return page;
}

// Showing the window starts from the list with fresh data, and a form left open earlier is dropped
// along with its typed secrets.
void UsersWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    backToList();
}

// Reads the users again and rebuilds the rows, keeping the choice by login rather than by row
// number, as rows may have moved. With no earlier choice the first user is selected.
void UsersWindow::reload()
{
    // Must be taken before shown is replaced, because chosen() looks the current row up in shown.
    const std::optional<UserStore::User> kept = chosen();
    // Assigned before the row count changes: shrinking the table can signal a selection change,
    // and showChoice() then already works on the new list. A read without a result is shown as an
    // empty list.
    shown = UserStore::all(file).value_or(QList<UserStore::User>());
    userTable->setRowCount(int(shown.size()));
    for (int r = 0; r < shown.size(); ++r) {
        const UserStore::User& user = shown.at(r);
        const QString cells[] = {user.fullName, user.login, Roles::title(user.role), stateText(user)};
        for (int c = 0; c < UserColumns; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The tooltip gives the whole text when the column is too narrow for it.
            item->setToolTip(cells[c]);
            userTable->setItem(r, c, item);
        }
    }
    userTable->resizeColumnsToContents();
    // Widens columns narrower than the minimum after fitting them to their contents: 60 pixels
    // become 110, 180 stay 180. The last column is skipped because it stretches over the remaining
    // width.
    for (int c = 0; c < UserColumns - 1; ++c)
        userTable->setColumnWidth(c, std::max(userTable->columnWidth(c), ColumnMinimumWidth));
    if (kept)
        choose(kept->login);
    else if (!shown.isEmpty())
        userTable->selectRow(0);
    // Called even if the selection signal has already done so: when the same row stays selected no
    // signal comes, yet the user's state may have changed.
    showChoice();
}

// A current row alone is not enough, since Qt can keep one after the selection is cleared; the
// range check covers a table and list that differ in length. The result is a copy, so callers may
// go on using it after reload() has replaced shown.
std::optional<UserStore::User> UsersWindow::chosen() const
{
    const int row = userTable->currentRow();
    if (row < 0 || row >= shown.size() || userTable->selectedItems().isEmpty())
        return std::nullopt;
    return shown.at(row);
}

// A login that is not in the list leaves the selection as it is.
void UsersWindow::choose(const QString& login)
{
    for (int r = 0; r < shown.size(); ++r) {
        if (shown.at(r).login == login)
            userTable->selectRow(r);
    }
}

// Sets the buttons for the chosen user, or disables the whole group when there is none. The status
// line is touched only when the list is empty, so the message about the last change survives the
// choice of another row.
void UsersWindow::showChoice()
{
    const std::optional<UserStore::User> user = chosen();
    for (QPushButton* button : std::as_const(userButtons))
        button->setEnabled(user.has_value());
    disableButton->setText(user && user->disabled ? QStringLiteral("Включить") : QStringLiteral("Отключить"));
    // Comes after the loop because it narrows what the loop has enabled: unlocking is offered only
    // while the lock is in force.
    unlockButton->setEnabled(user && isLocked(*user));
    if (shown.isEmpty())
        userStatus->setText(QStringLiteral("Пользователей нет: первым добавьте администратора. Пока их нет, "
                                           "вход на панели не нужен."));
}

// Prepares the form page for one action. Adding needs no chosen user; for any other form the call
// does nothing without one, and this is why the cases below may use user unchecked.
void UsersWindow::openForm(Form chosenForm)
{
    const std::optional<UserStore::User> user = chosen();
    if (chosenForm != Form::Add && !user)
        return;
    // From here on saveForm() acts by this value, not by which rows are visible.
    form = chosenForm;
    // Clears what an earlier form left behind, whichever it was. The casts give the list a single
    // element type, since badgeEdit is a plain QLineEdit.
    for (QLineEdit* field : {static_cast<QLineEdit*>(loginEdit), static_cast<QLineEdit*>(nameEdit),
                             static_cast<QLineEdit*>(pinEdit), static_cast<QLineEdit*>(pinAgainEdit), badgeEdit})
        field->clear();
    formRefusal->clear();
    // An exclusive group does not let its checked button be unchecked, so the rule is lifted for a
    // moment. Without this a new user would start with the role checked in the previous form.
    if (QAbstractButton* checked = roleButtons->checkedButton()) {
        roleButtons->setExclusive(false);
        checked->setChecked(false);
        roleButtons->setExclusive(true);
    }
    // Giving both values to one arg() call replaces them in a single pass, so a name that itself
    // contains "%2" is shown as typed.
    const QString who = user ? QStringLiteral("%1 (%2)").arg(user->fullName, user->login) : QString();
    switch (form) {
    case Form::Add:
        formTitle->setText(shown.isEmpty() ? QStringLiteral("Новый пользователь: первым — администратор")
                                           : QStringLiteral("Новый пользователь"));
        break;
    case Form::Role:
        formTitle->setText(QStringLiteral("Роль: %1").arg(who));
        roleButtons->button(int(user->role))->setChecked(true);
        break;
    case Form::Name:
        formTitle->setText(QStringLiteral("Полное имя: %1").arg(who));
        nameEdit->setText(user->fullName);
        break;
    case Form::Pin:
        formTitle->setText(QStringLiteral("Новый начальный PIN: %1").arg(who));
        break;
    case Form::Badge:
        formTitle->setText(QStringLiteral("Пропуск: %1").arg(who));
        break;
    }
    showForm(form);
    pages->setCurrentIndex(FormPage);
    // Done last, when the row and the page have been made current, so that a scan goes into the
    // badge field without a tap on it.
    if (form == Form::Badge)
        badgeEdit->setFocus(Qt::OtherFocusReason);
}

// Adding shows login, name, role and PIN together; the other forms show one row group each. A
// badge cannot be given while adding: it takes a separate step once the user exists.
void UsersWindow::showForm(Form shownForm)
{
    loginRow->setVisible(shownForm == Form::Add);
    nameRow->setVisible(shownForm == Form::Add || shownForm == Form::Name);
    roleRow->setVisible(shownForm == Form::Add || shownForm == Form::Role);
    pinRows->setVisible(shownForm == Form::Add || shownForm == Form::Pin);
    badgeRow->setVisible(shownForm == Form::Badge);
}

// The common way out of a form, for cancelling as well as after a change, and the refresh after
// the list's own actions.
void UsersWindow::backToList(const QString& status)
{
    // Nothing typed for a secret stays in a widget once the form is left.
    for (QLineEdit* field : {static_cast<QLineEdit*>(pinEdit), static_cast<QLineEdit*>(pinAgainEdit), badgeEdit})
        field->clear();
    pages->setCurrentIndex(ListPage);
    reload();
    // The status follows reload(), which may write the empty-list hint. The showChoice() after it
    // puts that hint back when there are still no users, so the hint wins over the status.
    userStatus->setText(status);
    showChoice();
}

// Sends the form to the save method for its action. Except when adding, the user is looked up by
// the login chosen in the table, and the save method gets the row just read, so its comparisons
// and checks do not rest on the older copy in shown.
bool UsersWindow::saveForm()
{
    if (form == Form::Add)
        return saveAdd();
    const std::optional<UserStore::User> user = chosen();
    if (!user)
        return false;
    // Read again: another program (m42console --disable-user) may have changed it.
    const std::optional<UserStore::User> current = UserStore::find(file, user->login);
    if (!current) {
        refuse(QStringLiteral("Пользователь %1 не читается из data.db.").arg(user->login));
        return false;
    }
    switch (form) {
    case Form::Role:
        return saveRole(*current);
    case Form::Name:
        return saveName(*current);
    case Form::Pin:
        return savePin(*current);
    case Form::Badge:
        return saveBadge(*current);
    // Adding has returned above; the case keeps the switch complete over Form.
    case Form::Add:
        break;
    }
    return false;
}

// checkedId() is -1 when no role is checked. Callers treat an empty result as no choice made.
std::optional<Role> UsersWindow::chosenRole() const
{
    return Roles::fromNumber(roleButtons->checkedId());
}

// Empty when the PIN may be used. The two entries are compared first, so 1234 against 1243 is
// reported as a mismatch before any rule about digits or length. The texts have no full stop
// because the callers put them into a sentence.
QString UsersWindow::pinRefusal(Role role) const
{
    if (pinEdit->text() != pinAgainEdit->text())
        return QStringLiteral("PIN введён по-разному: введите его дважды одинаково");
    if (!Credentials::isPin(pinEdit->text()))
        return QStringLiteral("PIN из цифр не короче %1").arg(Roles::shortestPin(role));
    return Credentials::refusal(pinEdit->text(), role);
}

// Checks run from cheap to final: role, then the store's own refusal, then the PIN rules, then the
// hash. The first that fails leaves the form open with its message. The role comes first because
// the later checks need it.
bool UsersWindow::saveAdd()
{
    const std::optional<Role> role = chosenRole();
    if (!role) {
        refuse(QStringLiteral("Выберите роль."));
        return false;
    }
    // Spaces around the login and name are dropped, so " ivan " is added as "ivan". The PIN is
    // taken exactly as typed.
    const QString login = loginEdit->text().trimmed();
    const QString name = nameEdit->text().trimmed();
    QString refusal = UserStore::refusalToAdd(file, login, name, *role, pinEdit->text());
    if (refusal.isEmpty())
        refusal = pinRefusal(*role);
    if (!refusal.isEmpty()) {
        refuse(QStringLiteral("Пользователь не добавлен: %1.").arg(refusal));
        return false;
    }
    // The hash, not the PIN, goes into the record. An empty hash means that hashing failed and
    // must not be stored.
    const QByteArray hash = Credentials::hash(pinEdit->text());
    if (hash.isEmpty()) {
        refuse(QStringLiteral("PIN не удалось сохранить: попробуйте ещё раз."));
        return false;
    }
    const bool made = commit(AuditAction::UserAdd, QStringLiteral("%1 (%2)").arg(name, login),
                             [&](const AuditEntry& actor) {
                                 // The last argument is the badge key, empty because a new user
                                 // starts without a badge.
                                 return UserStore::add(actor, login, name, *role, hash, QByteArray());
                             });
    if (made) {
        backToList(QStringLiteral("Добавлен: %1 (%2), %3. При первом входе он задаст свой PIN.")
                       .arg(name, login, Roles::title(*role)));
        // Must follow backToList(), whose reload() selects the previously chosen user again. If
        // the change is still waiting to be written, the new login is not in the list yet and the
        // selection stays.
        choose(login);
    }
    return made;
}

// Empty when the change may go ahead. It matters only for an enabled administrator who is to be
// disabled or given another role: with one active administrator that is refused, with two it is
// allowed. A disabled administrator does not count as active and may be demoted.
QString UsersWindow::refusalToDemote(const UserStore::User& user, bool disabling, Role role) const
{
    const bool losesAdmin = user.role == Role::Administrator && !user.disabled
        && (disabling || role != Role::Administrator);
    if (losesAdmin && UserStore::activeAdministrators(file) <= 1)
        return QStringLiteral("%1 — последний активный администратор: его нельзя отключить или лишить роли. "
                              "Сначала назначьте администратором другого пользователя.")
            .arg(user.fullName);
    return QString();
}

// Choosing the role the user already has writes nothing: the list returns, no reason is asked, and
// the result is false because no change was made.
bool UsersWindow::saveRole(const UserStore::User& user)
{
    const std::optional<Role> role = chosenRole();
    if (!role || *role == user.role) {
        backToList();
        return false;
    }
    const QString refusal = refusalToDemote(user, false, *role);
    if (!refusal.isEmpty()) {
        refuse(refusal);
        return false;
    }
    const bool made = commit(AuditAction::UserChange,
                             QStringLiteral("Роль %1: %2 → %3").arg(user.login, Roles::title(user.role),
                                                                     Roles::title(*role)),
                             [&](const AuditEntry& actor) { return UserStore::setRole(actor, user, *role); });
    if (made)
        backToList(QStringLiteral("%1: роль «%2».").arg(user.fullName, Roles::title(*role)));
    return made;
}

bool UsersWindow::saveName(const UserStore::User& user)
{
    const QString name = nameEdit->text().trimmed();
    // The limit itself is allowed: a name of exactly LongestName characters passes, one more is
    // refused.
    if (name.isEmpty() || name.size() > UserStore::LongestName) {
        refuse(QStringLiteral("Полное имя не задано или длиннее %1 знаков.").arg(UserStore::LongestName));
        return false;
    }
    if (name == user.fullName) {
        backToList();
        return false;
    }
    const bool made = commit(AuditAction::UserChange, QStringLiteral("Полное имя %1: %2").arg(user.login, name),
                             [&](const AuditEntry& actor) { return UserStore::setFullName(actor, user, name); });
    if (made)
        backToList(QStringLiteral("%1: полное имя изменено.").arg(name));
    return made;
}

// The PIN is checked against the rules for the user's present role, as just read by saveForm(). A
// refusal or a failed write leaves the form open for another try.
bool UsersWindow::savePin(const UserStore::User& user)
{
    const QString refusal = pinRefusal(user.role);
    if (!refusal.isEmpty()) {
        refuse(QStringLiteral("PIN не задан: %1.").arg(refusal));
        return false;
    }
    const QByteArray hash = Credentials::hash(pinEdit->text());
    if (hash.isEmpty()) {
        refuse(QStringLiteral("PIN не удалось сохранить: попробуйте ещё раз."));
        return false;
    }
    const bool made = commit(AuditAction::UserChange, QStringLiteral("Новый начальный PIN %1").arg(user.login),
                             [&](const AuditEntry& actor) { return UserStore::setSecret(actor, user, hash, true); });
    if (made)
        backToList(QStringLiteral("%1: задан начальный PIN, при входе он задаст свой.").arg(user.fullName));
    return made;
}

// Stores a key derived from the scanned code, not the code itself; the text passed on for the
// audit names the login alone.
bool UsersWindow::saveBadge(const UserStore::User& user)
{
    const QString code = badgeEdit->text().trimmed();
    // Emptied before any check, so that after a refusal the next scan does not get appended to the
    // previous code.
    badgeEdit->clear();
    if (code.isEmpty()) {
        refuse(QStringLiteral("Пропуск не считан: поднесите его к сканеру ещё раз."));
        return false;
    }
    const QString owner = UserStore::loginOfBadge(file, code);
    // One badge belongs to one user. Scanning the user's own badge again is accepted and goes on
    // to be written.
    if (!owner.isEmpty() && owner != user.login) {
        refuse(QStringLiteral("Этот пропуск уже задан пользователю %1.").arg(owner));
        return false;
    }
    const QByteArray key = Credentials::badgeKey(code, UserStore::badgeSalt(file));
    if (key.isEmpty()) {
        refuse(QStringLiteral("Пропуск не удалось сохранить: попробуйте ещё раз."));
        return false;
    }
    const bool made = commit(AuditAction::UserChange, QStringLiteral("Пропуск %1").arg(user.login),
                             [&](const AuditEntry& actor) { return UserStore::setBadge(actor, user, key); });
    if (made)
        backToList(QStringLiteral("%1: пропуск задан.").arg(user.fullName));
    return made;
}

// Runs straight from its button, without saveForm(). For a user who has no badge there is nothing
// to write, so the list simply comes back.
void UsersWindow::clearBadge()
{
    const std::optional<UserStore::User> user = chosen();
    if (!user || !user->hasBadge) {
        backToList();
        return;
    }
    // An empty key takes the badge away, through the same store call that sets one.
    if (commit(AuditAction::UserChange, QStringLiteral("Убрать пропуск %1").arg(user->login),
               [&](const AuditEntry& actor) { return UserStore::setBadge(actor, *user, QByteArray()); }))
        backToList(QStringLiteral("%1: пропуск убран.").arg(user->fullName));
}

// Reads the user again and takes the direction from that row, not from the button's caption.
// Enabling needs no check; disabling goes through refusalToDemote() with the role unchanged, so
// only the loss of an active administrator can stop it.
void UsersWindow::toggleDisabled()
{
    const std::optional<UserStore::User> seen = chosen();
    const std::optional<UserStore::User> user = seen ? UserStore::find(file, seen->login) : std::nullopt;
    if (!user)
        return;
    const bool disabling = !user->disabled;
    const QString refusal = disabling ? refusalToDemote(*user, true, user->role) : QString();
    if (!refusal.isEmpty()) {
        // This action starts on the list page, where formRefusal is not visible, so the refusal
        // goes into a message box.
        tell(refusal);
        return;
    }
    const QString what = QStringLiteral("%1 %2").arg(disabling ? QStringLiteral("Отключить") : QStringLiteral("Включить"),
                                                      user->login);
    if (commit(AuditAction::UserChange, what,
               [&](const AuditEntry& actor) { return UserStore::setDisabled(actor, *user, disabling); }))
        backToList(QStringLiteral("%1 %2.").arg(user->fullName,
                                                disabling ? QStringLiteral("отключён") : QStringLiteral("включён")));
}

void UsersWindow::unlock()
{
    const std::optional<UserStore::User> seen = chosen();
    const std::optional<UserStore::User> user = seen ? UserStore::find(file, seen->login) : std::nullopt;
    // A lock may have run out since the button was enabled. Then nothing is written and no reason
    // is asked.
    if (!user || !isLocked(*user))
        return;
    if (commit(AuditAction::UserChange, QStringLiteral("Снять блокировку %1").arg(user->login),
               [&](const AuditEntry& actor) { return UserStore::unlock(actor, *user); }))
        backToList(QStringLiteral("%1: блокировка снята.").arg(user->fullName));
}

// The single path by which this window writes. The change is a function, not a finished group,
// because its rows need the actor entry, which is complete only after the reason is given. False
// means that nothing was written, and the callers then leave the page as it is.
bool UsersWindow::commit(AuditAction action, const QString& what,
                         const std::function<RecordQueue::Group(const AuditEntry&)>& change)
{
    // A hook that is not set does not forbid the change; a refusal returns without a message from
    // here.
    if (hooks.permits && !hooks.permits(action))
        return false;
    // No value means the change was dropped, while an empty string is a reason like any other and
    // goes on. A missing hook counts as an empty reason.
    std::optional<QString> why = hooks.reason ? hooks.reason(action, what) : std::optional<QString>(QString());
    if (!why)
        return false;
    AuditEntry actor = hooks.actor ? hooks.actor(action) : AuditEntry();
    actor.reason = *why;
    // Without a write hook the outcome is Failed and the group is not even built, so the operator
    // is told that nothing was recorded.
    const RecordQueue::Outcome outcome = hooks.write ? hooks.write(change(actor)) : RecordQueue::Outcome::Failed;
    if (outcome == RecordQueue::Outcome::Failed) {
        tell(QStringLiteral("Изменение не записано: база data.db его не приняла. Закройте другие программы, "
                            "работающие с базой, и повторите."));
        return false;
    }
    // A queued change counts as made, so the form closes. The list read right afterwards may still
    // show the old state until the database accepts the group.
    if (outcome == RecordQueue::Outcome::Waiting)
        tell(QStringLiteral("Изменение сохранено и будет записано в data.db, как только база примет запись."));
    return true;
}

// Shows the text on the form page itself, next to the input to be corrected; it stays until the
// next refusal or until openForm() clears it.
void UsersWindow::refuse(const QString& text)
{
    formRefusal->setText(text);
}

// For messages that must be seen on either page, such as the outcome of a write.
void UsersWindow::tell(const QString& text)
{
    MessageBoxes::tell(infoBox, messageTitle, text);
}
