/*
 * Asks the operator for one reason and a free explanation and returns both as a single line of
 * text. The dialog keeps its widgets between showings, so prepare() has to run before each one to
 * clear the last answer. The reason buttons and the text field both lead to updateOk(), which
 * decides whether "Ok" can be pressed. reason() joins the two parts once the dialog was accepted.
 */
#include "reasondialog.h"

#include "db/auditaction.h"
#include "input/fixedsizedialog.h"
#include "input/lineeditembedded.h"
#include "input/touchcontrols.h"
#include "input/touchsize.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int RowPx = TouchSize::Least * 3 / 2;
constexpr int ReasonButtonWidth = 240;
constexpr int ReasonColumns = 2;
constexpr int FieldMinimumWidth = 480;
constexpr int ButtonMinimumWidth = 160;
const QString Title = QStringLiteral("Причина изменения");

QPushButton* largeButton(const QString& text, int width, QWidget* parent)
{
    return TouchControls::button(text, QSize(width, RowPx), parent);
}

// Control and format characters are dropped, not turned into spaces, so a tab between two letters
// joins them. simplified() then trims the ends and makes each run of spaces one, and the cut to
// DetailMaxLength comes last, so it counts only characters that are kept.
QString cleaned(const QString& typed)
{
    QString text;
    for (const QChar c : typed) {
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            text.append(c);
    }
    return text.simplified().left(ReasonDialog::DetailMaxLength);
}

} // namespace

ReasonDialog::ReasonDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
{
    setWindowTitle(Title);
    auto* layout = new QVBoxLayout(this);
    changeLabel = new QLabel(this);
    changeLabel->setObjectName(QStringLiteral("reasonChange"));
    changeLabel->setTextFormat(Qt::PlainText);
    changeLabel->setWordWrap(true);
    layout->addWidget(changeLabel);
    layout->addWidget(new QLabel(QStringLiteral("Выберите причину:"), this));
    auto* grid = new QGridLayout;
    reasons = new QButtonGroup(this);
    reasons->setExclusive(true);
    const QStringList list = AuditActions::reasons();
    for (int i = 0; i < list.size(); ++i) {
        QPushButton* button = largeButton(list.at(i), ReasonButtonWidth, this);
        button->setObjectName(QStringLiteral("reasonButton%1").arg(i));
        button->setCheckable(true);
        // The id is the reason's place in the list, which also gives its cell: with two columns,
        // reason 3 lands in row 1, column 1.
        reasons->addButton(button, i);
        grid->addWidget(button, i / ReasonColumns, i % ReasonColumns);
    }
    layout->addLayout(grid);
    layout->addWidget(new QLabel(QStringLiteral("Пояснение:"), this));
    detail = new LineEditEmbedded(QString(), this);
    detail->setObjectName(QStringLiteral("reasonDetail"));
    detail->setKeyboardType(Keyboard::FullsizeKeyboard);
    detail->setDescription(Title);
    detail->setKeyboardTitle(QStringLiteral("Пояснение причины"));
    detail->setMaxLength(DetailMaxLength);
    detail->setMinimumSize(FieldMinimumWidth, RowPx);
    layout->addWidget(detail);
    auto* buttons = new QHBoxLayout;
    okButton = largeButton(QStringLiteral("Ok"), ButtonMinimumWidth, this);
    okButton->setObjectName(QStringLiteral("reasonOkButton"));
    cancelButton = largeButton(QStringLiteral("Отмена"), ButtonMinimumWidth, this);
    cancelButton->setObjectName(QStringLiteral("reasonCancelButton"));
    buttons->addWidget(okButton);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    // idClicked comes from a press and not from setChecked(), which is why prepare() calls
    // updateOk() itself after clearing the buttons.
    connect(reasons, &QButtonGroup::idClicked, this, &ReasonDialog::updateOk);
    connect(detail, &LineEditEmbedded::textHasEntered, this, [this](const QString& text) { showDetail(text); });
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void ReasonDialog::prepare(const QString& what)
{
    changeLabel->setText(what);
    // An exclusive group keeps one button checked: let go of it to clear.
    reasons->setExclusive(false);
    for (QAbstractButton* button : reasons->buttons())
        button->setChecked(false);
    reasons->setExclusive(true);
    detail->clear();
    updateOk();
    FixedSizeDialog::settle(this);
}

void ReasonDialog::showDetail(const QString& text)
{
    detail->setText(cleaned(text));
    updateOk();
}

QString ReasonDialog::chosenReason() const
{
    const QAbstractButton* chosen = reasons->checkedButton();
    return chosen ? chosen->text() : QString();
}

// The reason that needs words is known by its place, the last in the list. Adding a reason after
// it moves that demand to the new one. constLast() needs a list that is not empty; updateOk() asks
// only when a button is checked, so there is one.
bool ReasonDialog::needsWords(const QString& reason)
{
    return reason == AuditActions::reasons().constLast();
}

void ReasonDialog::updateOk()
{
    const QString chosen = chosenReason();
    // For the last reason, a text of spaces alone cleans to nothing and keeps "Ok" disabled. For
    // the others the words may be left out.
    okButton->setEnabled(!chosen.isEmpty() && (!needsWords(chosen) || !cleaned(detail->text()).isEmpty()));
}

QString ReasonDialog::reason() const
{
    if (result() != QDialog::Accepted)
        return QString();
    const QString words = cleaned(detail->text());
    // The words go in by the same arg() call as the reason, so a typed "%1" stays as typed.
    return words.isEmpty() ? chosenReason() : QStringLiteral("%1: %2").arg(chosenReason(), words);
}
