/*
 * Puts the current recipe's name on a button and wires the recipe manager and its creation dialog
 * to the signals and slots of this widget. Requests to save, rewrite or load go out as signals
 * carrying a path; the answer comes back through the receiptWas... slots, which pass it to the
 * dialog that asked. The name shown is also the record of which recipe is current: it is read back
 * to preselect that recipe and to follow a rename.
 */
#include "receiptbutton.h"

#include "core/trace.h"
#include "nameelider.h"
#include "receiptdialog.h"
#include "receiptstore.h"
#include "savereceiptdialog.h"
#include "ui_receiptbuttonform.h"

#include <QPushButton>

namespace {

// Doubles as the mark for no recipe: showReceiptDialog() compares the shown name with this text.
const QString& noReceipt()
{
    static const QString text = QStringLiteral("отсутствует");
    return text;
}

} // namespace

ReceiptButton::ReceiptButton(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::receiptButtonForm>())
{
    ui->setupUi(this);
    shownName = new NameElider(ui->receiptEditorButton);
    shownName->setName(noReceipt());
    // Built without a parent, so it is a window of its own and the unique_ptr alone deletes it.
    manager = std::make_unique<ReceiptDialog>();
    manager->hide();
    SaveReceiptDialog* creation = manager->saveReceiptDialog();

    // A load, a rewrite and a save each make their recipe the current one; a rename has a slot of
    // its own, since it may concern another recipe.
    connect(manager.get(), &ReceiptDialog::receiptLoaded, this, &ReceiptButton::setReceiptName);
    connect(manager.get(), &ReceiptDialog::receiptRewrited, this, &ReceiptButton::setReceiptName);
    connect(manager.get(), &ReceiptDialog::receiptRenamed, this, &ReceiptButton::setReceiptNameAfterRenamed);
    connect(creation, &SaveReceiptDialog::receiptSaved, this, &ReceiptButton::setReceiptName);
    connect(creation, &SaveReceiptDialog::receiptCanBeSaved, this, &ReceiptButton::receiptCanBeSaved);
    connect(manager.get(), &ReceiptDialog::receiptCanBeRewrited, this, &ReceiptButton::receiptCanBeRewrited);
    connect(manager.get(), &ReceiptDialog::receiptCanBeLoaded, this, &ReceiptButton::receiptCanBeLoaded);
    connect(manager->closeButton(), &QPushButton::clicked, this, &ReceiptButton::receiptDialogClosed);
    connect(manager->createReceiptButton(), &QPushButton::clicked, this, &ReceiptButton::createReceiptButtonClicked);
    connect(ui->receiptEditorButton, &QPushButton::clicked, this, &ReceiptButton::receiptDialogOpened);
}

ReceiptButton::~ReceiptButton()
{
    trace("~ReceiptButton()\n");
}

uint ReceiptButton::repeatdelay() const
{
    return receiptRepeatDelay;
}

void ReceiptButton::setRepeatdelay(uint ms)
{
    // ReceiptDialog reads this variable through a pointer, so a new value counts without being
    // passed on.
    receiptRepeatDelay = ms;
}

uint ReceiptButton::repeatspeed() const
{
    return receiptRepeatSpeed;
}

void ReceiptButton::setRepeatspeed(uint ms)
{
    receiptRepeatSpeed = ms;
}

uint ReceiptButton::descriptionrepeatspeed() const
{
    return receiptDescriptionRepeatSpeed;
}

void ReceiptButton::setDescriptionrepeatspeed(uint ms)
{
    receiptDescriptionRepeatSpeed = ms;
}

QString ReceiptButton::receiptName() const
{
    return shownName->name();
}

void ReceiptButton::closeAllForms()
{
    manager->saveReceiptDialog()->hide();
    manager->hide();
}

void ReceiptButton::showReceiptDialog()
{
    const QString shown = shownName->name();
    manager->setVisible(true);
    // The placeholder becomes an empty name, for which the manager selects its first entry.
    manager->selectCurrentReceipt(shown == noReceipt() ? QString() : shown);
}

void ReceiptButton::showCreateReceiptDialog()
{
    manager->showCreateReceiptDialog();
}

void ReceiptButton::enableOrDisableReceiptsManageButtons(bool on)
{
    // Only false acts; true leaves the buttons as they are, and enableChangeLoadReceiptButtons()
    // turns them on.
    if (!on)
        manager->desableChangeLoadReceiptButtons();
}

void ReceiptButton::enableChangeLoadReceiptButtons()
{
    manager->enableChangeLoadReceiptButtons();
}

void ReceiptButton::desableChangeLoadReceiptButtons()
{
    manager->desableChangeLoadReceiptButtons();
}

void ReceiptButton::desableLoadReceiptButton()
{
    manager->desableLoadReceiptButton();
}

void ReceiptButton::receiptWasSaved()
{
    manager->saveReceiptDialog()->receiptWasSaved();
}

void ReceiptButton::receiptWasRewrited()
{
    manager->receiptWasRewrited();
}

void ReceiptButton::receiptWasNotRewrited()
{
    manager->receiptWasNotRewrited();
}

void ReceiptButton::receiptWasLoaded()
{
    manager->receiptWasLoaded();
}

void ReceiptButton::receiptWasNotLoaded()
{
    manager->receiptWasNotLoaded();
}

void ReceiptButton::setReceiptName(QString name)
{
    shownName->setName(name);
}

void ReceiptButton::setReceiptNameAfterRenamed(QString oldName, QString newName)
{
    if (shownName->name() == oldName)
        shownName->setName(newName);
}
