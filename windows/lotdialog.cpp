/*
 * Asks for one raw-material lot per doser and does not accept until each row has one. prepare()
 * builds the rows and must run before the dialog is shown; lots() then returns the texts in the
 * same order. Scanner input arrives at the dialog itself, which gathers it in a buffer and writes
 * it to the row the scanner is on, while the on-screen keyboard fills the field it was opened for.
 * Both ways clean the text by the same rule and move the scanner to the next row.
 */
#include "lotdialog.h"

#include "core/trace.h"
#include "input/fixedsizedialog.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "input/touchcontrols.h"
#include "input/touchsize.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int RowPx = TouchSize::Least * 3 / 2;
constexpr int FieldMinimumWidth = 320;
constexpr int ButtonMinimumWidth = 160;
const QString Title = QStringLiteral("Партия сырья");

QPushButton* largeButton(const QString& text, QWidget* parent)
{
    return TouchControls::button(text, QSize(ButtonMinimumWidth, RowPx), parent);
}

} // namespace

LotDialog::LotDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
{
    setWindowTitle(Title);
    // The dialog itself can hold the focus, so that a scanner's keys reach keyPressEvent() and not
    // a button.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Введите или отсканируйте партию сырья каждого дозатора:"), this));
    rowsArea = new QWidget(this);
    rowsArea->setLayout(new QVBoxLayout);
    rowsArea->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rowsArea);
    auto* buttons = new QHBoxLayout;
    startButton = largeButton(QStringLiteral("Пуск"), this);
    startButton->setObjectName(QStringLiteral("lotStartButton"));
    cancelButton = largeButton(QStringLiteral("Отмена"), this);
    cancelButton->setObjectName(QStringLiteral("lotCancelButton"));
    buttons->addWidget(startButton);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    connect(startButton, &QPushButton::clicked, this, &LotDialog::confirm);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    infoBox = MessageBoxes::warning(this);
}

LotDialog::~LotDialog()
{
    trace("~LotDialog()\n");
}

// Label and field are children of their row and are deleted with it, so the field list is only
// emptied. The three lists share one index and must be cleared together.
void LotDialog::clearRows()
{
    qDeleteAll(rowWidgets);
    rowWidgets.clear();
    fields.clear();
    numbers.clear();
}

void LotDialog::prepare(const QList<Doser>& dosers)
{
    clearRows();
    for (const Doser& d : dosers) {
        auto* row = new QWidget(rowsArea);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        const QString name = QStringLiteral("Дозатор %1").arg(d.number)
                             + (d.product.isEmpty() ? QString() : QStringLiteral(" — %1").arg(d.product));
        auto* label = new QLabel(name, row);
        label->setTextFormat(Qt::PlainText);
        line->addWidget(label, 1);
        auto* field = new LineEditEmbedded(cleaned(d.lot), row);
        field->setObjectName(QStringLiteral("lotField%1").arg(d.number));
        field->setKeyboardType(Keyboard::FullsizeKeyboard);
        field->setDescription(Title);
        field->setKeyboardTitle(QStringLiteral("Партия сырья — дозатор %1").arg(d.number));
        field->setMaxLength(LotMaxLength);
        field->setMinimumSize(FieldMinimumWidth, RowPx);
        // The keyboard's text is taken as typed, cleaned like a scan; the
        // scanner goes on with the next field.
        const int index = int(fields.size());
        // The index is the row's place in the lists, not the doser's number. The captured pointer
        // cannot outlive its field, because the connection ends when the field is deleted.
        connect(field, &LineEditEmbedded::textHasEntered, this, [this, field, index](const QString& text) {
            field->setText(cleaned(text));
            scanInto(index + 1);
        });
        line->addWidget(field);
        rowsArea->layout()->addWidget(row);
        rowWidgets.append(row);
        fields.append(field);
        numbers.append(d.number);
    }
    // Row 0 is the fallback when every lot is already filled in. With lots "A1", "" and "B2" the
    // loop moves the scanner to row 1.
    scanInto(0);
    for (int i = 0; i < fields.size(); ++i) {
        if (fields.at(i)->text().isEmpty()) {
            scanInto(i);
            break;
        }
    }
    FixedSizeDialog::settle(this);
    // Takes the focus away from the fields and buttons, so the first scan lands in
    // keyPressEvent().
    setFocus(Qt::OtherFocusReason);
}

QList<QString> LotDialog::lots() const
{
    QList<QString> out;
    for (const LineEditEmbedded* field : fields)
        out.append(cleaned(field->text()));
    return out;
}

QString LotDialog::cleaned(const QString& typed)
{
    // Control and format characters are dropped, not turned into blanks: "AB", a tab and "12"
    // become "AB12". Ordinary blanks are trimmed at the ends and runs of them shrink to one.
    QString text;
    for (const QChar c : typed) {
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            text.append(c);
    }
    return text.simplified().left(LotMaxLength);
}

// The scanner's characters go to one field at a time; a new scan replaces
// what the field held, so a rescan after a misread is all it takes.
void LotDialog::scanInto(int row)
{
    // A row past the end is allowed and parks the scanner: after Enter on the last of three rows
    // scanRow is 3, and further characters are ignored.
    scanRow = row;
    scanned.clear();
}

// The base class is never called, because QDialog would let Enter press the default button, and
// the Enter that ends a scan must only move to the next row.
void LotDialog::keyPressEvent(QKeyEvent* event)
{
    if (scanRow < 0 || scanRow >= fields.size()) {
        if (event->key() == Qt::Key_Escape)
            reject();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // An Enter with nothing scanned is ignored, so a scanner that sends two of them does not
        // skip a row.
        if (!scanned.isEmpty())
            scanInto(scanRow + 1);
        return;
    case Qt::Key_Escape:
        reject();
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Keys without printable text, such as Shift or Backspace, add nothing to the scan.
    if (text.isEmpty() || !text.at(0).isPrint())
        return;
    // The raw text is kept and cleaned as a whole each time. Cleaning "AB " shows "AB", but the
    // blank stays in the buffer and reappears in "AB 12".
    scanned += text;
    fields.at(scanRow)->setText(cleaned(scanned));
}

void LotDialog::confirm()
{
    for (int i = 0; i < fields.size(); ++i) {
        if (cleaned(fields.at(i)->text()).isEmpty()) {
            MessageBoxes::tell(infoBox, Title,
                               QStringLiteral("Введите партию сырья дозатора %1.").arg(numbers.at(i)));
            // The scanner goes to the row just named, so the next scan fills the gap.
            scanInto(i);
            return;
        }
    }
    accept();
}
