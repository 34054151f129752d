/*
 * Lets one of the listed users sign the report of a single batch. The constructor creates the
 * widgets and their connections, then fills the list; selecting a row there drives everything
 * else. Each change of row reads the report anew and asks ReportSigner which meanings that user
 * may sign now and which comes next. Signing hands the login, the typed secret and the checked
 * meaning to ReportSigner, whose empty answer closes the dialog as accepted, while a non-empty one
 * is shown and leaves it open.
 */
#include "signreportdialog.h"

#include "db/auditaction.h"
#include "db/batchreport.h"
#include "db/credentials.h"
#include "input/fixedsizedialog.h"
#include "input/lineeditembedded.h"
#include "input/touchcontrols.h"
#include "input/touchsize.h"
#include "line/reportsigner.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Multiplied before it is divided: written as 3 / 2 first, integer division would give 1 and the
// rows would shrink to the bare least size.
constexpr int RowPx = TouchSize::Least * 3 / 2;
constexpr int ButtonMinimumWidth = 160;
constexpr int ListWidth = 460;
constexpr int ListRows = 4;
constexpr int FieldMinimumWidth = 260;
const QString PinTitle = QStringLiteral("PIN для подписи");
const QString PasswordTitle = QStringLiteral("Пароль для подписи");

QPushButton* largeButton(const QString& text, const QString& name, QWidget* parent)
{
    return TouchControls::button(text, QSize(ButtonMinimumWidth, RowPx), parent, name);
}

} // namespace

SignReportDialog::SignReportDialog(ReportSigner& reportSigner, qint64 idButch, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , signer(reportSigner)
    , batch(idButch)
{
    build();
    // Has to follow build(): it fills the widgets made there and relies on the row-change
    // connection to set up the first signer.
    fillSigners();
    FixedSizeDialog::settle(this);
}

SignReportDialog::~SignReportDialog() = default;

void SignReportDialog::build()
{
    setWindowTitle(QStringLiteral("Подписать отчёт"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Отчёт о партии %1. Кто подписывает:").arg(batch), this));
    signerList = new QListWidget(this);
    signerList->setObjectName(QStringLiteral("signerList"));
    signerList->setMinimumSize(ListWidth, RowPx * ListRows);
    signerList->verticalScrollBar()->setMinimumWidth(TouchSize::Least);
    layout->addWidget(signerList);

    layout->addWidget(new QLabel(QStringLiteral("Значение подписи:"), this));
    auto* meanings = new QHBoxLayout;
    meaningGroup = new QButtonGroup(this);
    meaningGroup->setExclusive(true);
    const QStringList texts = AuditActions::signatureMeanings();
    for (int i = 0; i < texts.size(); ++i) {
        // The button's text is the meaning itself: chooseSigner() compares it and trySign() passes
        // it on, so a changed caption changes what is signed. Object names count from 1 and group
        // ids from 0: the first button is meaningButton1 with id 0.
        QPushButton* button = largeButton(texts.at(i), QStringLiteral("meaningButton%1").arg(i + 1), this);
        button->setCheckable(true);
        meaningGroup->addButton(button, i);
        meanings->addWidget(button);
        meaningButtons.append(button);
    }
    layout->addLayout(meanings);

    auto* secretRow = new QHBoxLayout;
    secretRow->addWidget(new QLabel(QStringLiteral("PIN или пароль:"), this));
    secretField = new LineEditEmbedded(this);
    secretField->setObjectName(QStringLiteral("secretField"));
    secretField->setEchoMode(QLineEdit::Password);
    secretField->setMaxLength(Credentials::LongestSecret);
    secretField->setMinimumSize(FieldMinimumWidth, RowPx);
    secretField->setKeyboardType(Keyboard::NumericKeyboard);
    secretField->setDescription(PinTitle);
    secretRow->addWidget(secretField, 1);
    // The caption names the keyboard a tap leads to, not the one in use: the field starts on the
    // numeric pad, so the button offers the password.
    keyboardButton = largeButton(QStringLiteral("Пароль"), QStringLiteral("keyboardButton"), this);
    secretRow->addWidget(keyboardButton);
    layout->addLayout(secretRow);

    refusalLabel = new QLabel(this);
    refusalLabel->setObjectName(QStringLiteral("refusalLabel"));
    // Keeps a reason that happens to contain markup characters from being rendered as rich text.
    refusalLabel->setTextFormat(Qt::PlainText);
    refusalLabel->setWordWrap(true);
    refusalLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
    layout->addWidget(refusalLabel);

    auto* buttons = new QHBoxLayout;
    signButton = largeButton(QStringLiteral("Подписать"), QStringLiteral("signButton"), this);
    cancelButton = largeButton(QStringLiteral("Отмена"), QStringLiteral("cancelButton"), this);
    buttons->addWidget(signButton);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    // The field shows only dots; the text is taken as the keyboard gives it.
    connect(secretField, &LineEditEmbedded::textEntered, secretField, &QLineEdit::setText);
    connect(keyboardButton, &QPushButton::clicked, this, &SignReportDialog::switchKeyboard);
    connect(signerList, &QListWidget::currentRowChanged, this, &SignReportDialog::chooseSigner);
    connect(signButton, &QPushButton::clicked, this, &SignReportDialog::trySign);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void SignReportDialog::fillSigners()
{
    // Row n of the list is users.at(n); chosenSigner() depends on both keeping the same order.
    users = signer.signers();
    for (const UserStore::User& user : users) {
        auto* item = new QListWidgetItem(QStringLiteral("%1 — %2").arg(user.fullName, Roles::title(user.role)),
                                         signerList);
        item->setData(Qt::UserRole, user.login);
        item->setSizeHint(QSize(0, RowPx));
    }
    // With no row to select chooseSigner() is not triggered, so the buttons are disabled here.
    if (signerList->count() == 0) {
        refusalLabel->setText(QStringLiteral("Пользователи не заведены: подписать отчёт некому."));
        signButton->setEnabled(false);
        for (QPushButton* button : meaningButtons)
            button->setEnabled(false);
        return;
    }
    // Moves the current row from -1 to 0, which runs chooseSigner() through the signal.
    signerList->setCurrentRow(0);
}

void SignReportDialog::chooseSigner()
{
    const BatchReport report = signer.report(batch);
    const std::optional<UserStore::User> who = chosenSigner();
    QString firstRefusal;
    const QString next = who ? ReportSigner::nextMeaning(report, *who) : QString();
    for (QPushButton* button : meaningButtons) {
        const QString why = who ? ReportSigner::refusal(report, *who, button->text()) : report.failure();
        button->setEnabled(why.isEmpty());
        // An exclusive group refuses to uncheck its checked button, so the mark moves when the
        // button matching next gets checked.
        button->setChecked(button->text() == next);
        // Keeps the first reason in button order: with "", "A" and "B" it ends as "A".
        if (firstRefusal.isEmpty())
            firstRefusal = why;
    }
    // While some meaning can still be signed, the reasons against the others stay unsaid, and the
    // message of an earlier try is wiped.
    refusalLabel->setText(next.isEmpty() ? firstRefusal : QString());
    signButton->setEnabled(!next.isEmpty());
}

void SignReportDialog::switchKeyboard()
{
    // Tells the keyboard in use before the switch, so a true value selects the full keyboard, the
    // password title and the "PIN" caption.
    const bool pin = secretField->keyboardType() == Keyboard::NumericKeyboard;
    secretField->setKeyboardType(pin ? Keyboard::FullsizeKeyboard : Keyboard::NumericKeyboard);
    secretField->setDescription(pin ? PasswordTitle : PinTitle);
    keyboardButton->setText(pin ? QStringLiteral("PIN") : QStringLiteral("Пароль"));
}

std::optional<UserStore::User> SignReportDialog::chosenSigner() const
{
    const int row = signerList->currentRow();
    // The list reports -1 when no row is current.
    if (row < 0 || row >= users.size())
        return std::nullopt;
    return users.at(row);
}

QString SignReportDialog::chosenMeaning() const
{
    const QAbstractButton* button = meaningGroup->checkedButton();
    return button ? button->text() : QString();
}

QString SignReportDialog::refusal() const
{
    // Also returns the reason chooseSigner() put there, before anything was tried.
    return refusalLabel->text();
}

void SignReportDialog::trySign()
{
    const std::optional<UserStore::User> who = chosenSigner();
    if (!who)
        return;
    const QString why = signer.sign(batch, who->login, secretField->text(), chosenMeaning());
    // Cleared whether or not the signing succeeded, so another try needs the secret typed again;
    // signer and meaning stay chosen.
    secretField->clear();
    if (why.isEmpty()) {
        accept();
        return;
    }
    refusalLabel->setText(why);
}
