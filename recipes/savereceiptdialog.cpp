/*
 * Creates a recipe in two steps, together with the receiver of its signals. saveReceipt() checks
 * the name, writes a file with the description alone, disables both buttons and emits
 * receiptCanBeSaved(). The receiver then has to call receiptWasSaved(), which enables the buttons
 * again, announces the name, clears the fields and hides the dialog. Long descriptions are
 * scrolled by holding a button, with scrollButtonHeld telling whether one is still down.
 */
#include "savereceiptdialog.h"

#include "core/trace.h"
#include "input/fixedsizedialog.h"
#include "input/messageboxes.h"
#include "recipes/descriptionscroller.h"
#include "holdloop.h"
#include "receiptstore.h"
#include "ui_savereceiptdialogform.h"

#include <QProgressBar>
#include <QScrollBar>

namespace {

// The creation dialog is drawn at this size; its progress bar sits at the centre.
constexpr QSize designedSize(397, 318);

} // namespace

SaveReceiptDialog::SaveReceiptDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::saveReceiptDialogForm>())
{
    ui->setupUi(this);
    FixedSizeDialog::settle(this, designedSize);
    ui->descriptionTextEdit->setPlainText(ReceiptStore::descriptionPlaceholder());

    progress = new QProgressBar(this);
    progress->setTextVisible(false);
    const int w = width() / 2;
    const int h = height() / 2;
    // A QRect built from two points includes both, so the bar is 150 wide and 26 high. In a 397 by
    // 318 dialog w is 198 and h is 159, giving x 123 to 272 and y 146 to 171.
    progress->setGeometry(QRect(QPoint(w - 75, h - 13), QPoint(w + 74, h + 12)));
    progress->hide();

    infoBox = MessageBoxes::warning(this);

    // Points at the setting instead of copying it, so a later change reaches a dialog that already
    // exists.
    descriptionRepeatSpeed = &receiptDescriptionRepeatSpeed;

    connect(ui->cancelButton, &QPushButton::clicked, this, &SaveReceiptDialog::cancelCreation);
    connect(ui->saveButton, &QPushButton::clicked, this, &SaveReceiptDialog::saveReceipt);
    connect(ui->descriptionTextEdit->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &SaveReceiptDialog::enableDescrScrollButtons);
    connect(ui->upDescrButton, &QPushButton::pressed, this, &SaveReceiptDialog::upDescrButtonPressed);
    connect(ui->upDescrButton, &QPushButton::released, this, &SaveReceiptDialog::upDescrButtonReleased);
    connect(ui->downDescrButton, &QPushButton::pressed, this, &SaveReceiptDialog::downDescrButtonPressed);
    connect(ui->downDescrButton, &QPushButton::released, this, &SaveReceiptDialog::downDescrButtonReleased);
    // textEdited is emitted for typing only, not for setText(), so setReceiptname() doesn't
    // trigger itself.
    connect(ui->receiptNamelineEdit, &QLineEdit::textEdited, this, &SaveReceiptDialog::setReceiptname);
}

SaveReceiptDialog::~SaveReceiptDialog()
{
    trace("~SaveReceiptDialog()\n");
    // Deleting a child takes it off its parent's list, so the base destructor won't delete the bar
    // a second time.
    delete progress;
}

void SaveReceiptDialog::warn(const QString& text)
{
    MessageBoxes::tell(infoBox, QStringLiteral("Рецепт"), text);
}

void SaveReceiptDialog::setReceiptname(QString name)
{
    ui->receiptNamelineEdit->setText(name);
}

void SaveReceiptDialog::saveReceipt()
{
    // Kept in a member because receiptWasSaved() still needs the name for its signal.
    receiptName = ui->receiptNamelineEdit->text();
    const bool taken = receiptsStoreDir.exists(receiptName + QStringLiteral(".db"));
    QString refusal = ReceiptStore::nameRefusal(receiptName, taken);
    if (!refusal.isEmpty()) {
        // The box renders rich text: a typed name shows as itself.
        if (taken)
            refusal = ReceiptStore::takenNameMessage(ReceiptStore::richTextName(receiptName));
        warn(refusal);
        return;
    }
    const QString path = ReceiptStore::receiptPath(receiptName);
    ReceiptStore::writeNewDescription(path, ui->descriptionTextEdit->toPlainText());
    // Both buttons stay off until receiptWasSaved(), so neither can start another save or clear
    // the fields while the settings are being added.
    ui->saveButton->setEnabled(false);
    ui->cancelButton->setEnabled(false);
    emit receiptCanBeSaved(path);
}

void SaveReceiptDialog::receiptWasSaved()
{
    ui->saveButton->setEnabled(true);
    ui->cancelButton->setEnabled(true);
    emit receiptSaved(receiptName);
    resetFields();
    hide();
}

void SaveReceiptDialog::cancelCreation()
{
    resetFields();
    hide();
}

void SaveReceiptDialog::resetFields()
{
    ui->receiptNamelineEdit->clear();
    ui->descriptionTextEdit->setPlainText(ReceiptStore::descriptionPlaceholder());
}

// --- description scrolling, as in the recipe manager ---

void SaveReceiptDialog::enableDescrScrollButtons(int, int max)
{
    // A maximum of 0 means the whole text fits and both buttons end up off; above 0, only the down
    // button is on.
    ui->upDescrButton->setEnabled(false);
    ui->downDescrButton->setEnabled(max > 0);
}

void SaveReceiptDialog::holdDescription(bool up)
{
    // The scroller is a temporary that lives until hold() returns. Each step fetches another one,
    // and all of them work on the dialog's own widgets and held flag.
    descriptionScroller().hold([this, up] {
        if (up)
            stepDescriptionUp();
        else
            stepDescriptionDown();
    });
}

void SaveReceiptDialog::upDescrButtonPressed()
{
    holdDescription(true);
}

void SaveReceiptDialog::downDescrButtonPressed()
{
    holdDescription(false);
}

void SaveReceiptDialog::stepDescriptionUp()
{
    descriptionScroller().stepUp();
}

void SaveReceiptDialog::stepDescriptionDown()
{
    descriptionScroller().stepDown();
}

void SaveReceiptDialog::upDescrButtonReleased()
{
    scrollButtonHeld = false;
}

void SaveReceiptDialog::downDescrButtonReleased()
{
    scrollButtonHeld = false;
}

DescriptionScroller SaveReceiptDialog::descriptionScroller()
{
    return DescriptionScroller(ui->descriptionTextEdit, ui->upDescrButton, ui->downDescrButton, scrollButtonHeld,
                               descriptionRepeatSpeed, this);
}
