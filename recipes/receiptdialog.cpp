/*
 * Runs the recipe manager: a list of stored recipes, the name and description of the selected one,
 * and the actions on it. Renaming, deleting and describing are done here, once the change gate
 * agrees; loading and rewriting are only requested by signal, and the main window answers through
 * the receiptWas... slots. The name field serves as the current recipe's name for these actions,
 * so it has to follow the list selection. That link is cut while a scroll button is held and has
 * to be restored afterwards.
 */
#include "receiptdialog.h"

#include "core/trace.h"
#include "input/fixedsizedialog.h"
#include "input/messageboxes.h"
#include "recipes/descriptionscroller.h"
#include "holdloop.h"
#include "nameelider.h"
#include "receiptfile.h"
#include "receiptstore.h"
#include "savereceiptdialog.h"
#include "ui_receiptdialogform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalBlocker>

namespace {

// The manager is drawn at this size; its progress bar sits at the centre.
constexpr QSize designedSize(649, 432);

// Names come from the file system and the boxes render rich text: a name must
// show as itself, never as markup.
QString quoted(const QString& name)
{
    return QLatin1Char('"') + ReceiptStore::richTextName(name) + QLatin1Char('"');
}

} // namespace

// The selection handler is connected through resumeSelectionAction(), the same way it is restored
// after a hold. The save dialog must exist before its receiptSaved signal is connected.
ReceiptDialog::ReceiptDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::receiptDialogForm>())
{
    listScrollable = false;
    storeInWorkingDir = false;

    ui->setupUi(this);
    ui->currentReceiptNameLabel->setTextFormat(Qt::PlainText);
    // The elider is a child of the label and goes with it, so the destructor does not delete it.
    loadedName = new NameElider(ui->currentReceiptNameLabel);
    loadedName->setName(ui->currentReceiptNameLabel->text());
    FixedSizeDialog::settle(this, designedSize);

    progress = new QProgressBar(this);
    progress->setTextVisible(false);
    const int w = width() / 2;
    const int h = height() / 2;
    // QRect includes both corners, so this is 150 by 26 pixels: for a 649 by 432 window the centre
    // is (324, 216) and the bar runs from (249, 203) to (398, 228).
    progress->setGeometry(QRect(QPoint(w - 75, h - 13), QPoint(w + 74, h + 12)));
    progress->hide();

    questionBox = MessageBoxes::question(this);
    infoBox = MessageBoxes::warning(this);

    // These are pointers to the shared values, not copies: the list's hold loop reads through them
    // on each pass, so a changed delay or speed applies even to a hold in progress.
    repeatDelay = &receiptRepeatDelay;
    repeatSpeed = &receiptRepeatSpeed;
    descriptionRepeatSpeed = &receiptDescriptionRepeatSpeed;
    loadAllowed = true;
    changeAllowed = true;

    saveDialog = std::make_unique<SaveReceiptDialog>();
    saveDialog->hide();

    resumeSelectionAction();
    connect(ui->receiptListWidget->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &ReceiptDialog::enableScrollButtons);
    connect(ui->descriptionTextEdit->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &ReceiptDialog::enableDescrScrollButtons);
    connect(ui->deleteReceiptButton, &QPushButton::clicked, this, &ReceiptDialog::deleteReceipt);
    connect(ui->loadReceiptButton, &QPushButton::clicked, this, &ReceiptDialog::loadReceipt);
    connect(ui->changeReceiptButton, &QPushButton::clicked, this, &ReceiptDialog::rewriteReceipt);
    connect(ui->receiptNamelineEdit, &QLineEdit::textEdited, this, &ReceiptDialog::renameReceipt);
    connect(ui->descriptionTextEdit, &TextEditEmbedded::descriptionChanged, this,
            &ReceiptDialog::saveReceiptDescription);
    connect(saveDialog.get(), &SaveReceiptDialog::receiptSaved, this, &ReceiptDialog::addNewReceipt);
    connect(ui->closeButton, &QPushButton::clicked, this, &ReceiptDialog::closeWindow);
    connect(ui->upButton, &QPushButton::pressed, this, &ReceiptDialog::upButtonPressed);
    connect(ui->upButton, &QPushButton::released, this, &ReceiptDialog::upButtonReleased);
    connect(ui->downButton, &QPushButton::pressed, this, &ReceiptDialog::downButtonPressed);
    connect(ui->downButton, &QPushButton::released, this, &ReceiptDialog::downButtonReleased);
    connect(ui->upDescrButton, &QPushButton::pressed, this, &ReceiptDialog::upDescrButtonPressed);
    connect(ui->upDescrButton, &QPushButton::released, this, &ReceiptDialog::upDescrButtonReleased);
    connect(ui->downDescrButton, &QPushButton::pressed, this, &ReceiptDialog::downDescrButtonPressed);
    connect(ui->downDescrButton, &QPushButton::released, this, &ReceiptDialog::downDescrButtonReleased);
}

ReceiptDialog::~ReceiptDialog()
{
    trace("~ReceiptDialog()\n");
    saveDialog.reset();
    // Deleting a child widget also takes it off its parent's list, so QWidget's own cleanup does
    // not delete it a second time.
    delete progress;
}

QPushButton* ReceiptDialog::closeButton() const
{
    return ui->closeButton;
}

QPushButton* ReceiptDialog::createReceiptButton() const
{
    return ui->createReceiptButton;
}

// --- names and entries ---

QString ReceiptDialog::currentName() const
{
    return ui->receiptNamelineEdit->text();
}

QString ReceiptDialog::entryName(int row) const
{
    const QListWidgetItem* entry = ui->receiptListWidget->item(row);
    // Entries are stored with a trailing line break, so "Bread\n" gives "Bread". A row outside the
    // list gives an empty name.
    return entry ? entry->text().chopped(1) : QString();
}

int ReceiptDialog::rowOfName(const QString& name) const
{
    // The comparison is exact, case included, and the first match wins; -1 means the name is not
    // listed.
    for (int row = 0; row < ui->receiptListWidget->count(); ++row) {
        if (entryName(row) == name)
            return row;
    }
    return -1;
}

bool ReceiptDialog::receiptNameInList(QString name) const
{
    return rowOfName(name) != -1;
}

bool ReceiptDialog::hasForbiddenCharacters(QString name)
{
    return ReceiptStore::hasForbiddenCharacters(name);
}

void ReceiptDialog::suspendSelectionAction()
{
    disconnect(ui->receiptListWidget, &QListWidget::itemSelectionChanged, this,
               &ReceiptDialog::itemSelectionChangedAction);
}

// Several paths may restore the connection after one hold: reaching the end of the list, the
// release, and closing. The unique connection makes the extra calls harmless; without it one
// selection would run the handler several times.
void ReceiptDialog::resumeSelectionAction()
{
    connect(ui->receiptListWidget, &QListWidget::itemSelectionChanged, this, &ReceiptDialog::itemSelectionChangedAction,
            Qt::UniqueConnection);
}

// --- boxes ---

bool ReceiptDialog::ask(const QString& title, const QString& text)
{
    return MessageBoxes::ask(questionBox, title, text);
}

void ReceiptDialog::warn(const QString& title, const QString& text)
{
    MessageBoxes::tell(infoBox, title, text);
}

// --- showing ---

void ReceiptDialog::createReceiptsStoreDir()
{
    ReceiptStore::createStoreDir();
}

void ReceiptDialog::clearReceiptFields()
{
    ui->receiptListWidget->clear();
    ui->receiptNamelineEdit->clear();
    ui->descriptionTextEdit->clear();
    ui->deleteReceiptButton->setEnabled(false);
    ui->changeReceiptButton->setEnabled(false);
    ui->loadReceiptButton->setEnabled(false);
    ui->receiptNamelineEdit->setEnabled(false);
    ui->descriptionTextEdit->setEnabled(false);
}

void ReceiptDialog::fillReceiptList()
{
    const QStringList names = ReceiptStore::receiptNames();
    // The line break added here is what entryName() and itemSelectionChangedAction() chop off; an
    // entry added without it would lose the last letter of its name.
    for (const QString& name : names)
        ui->receiptListWidget->addItem(name + QLatin1Char('\n'));
    ui->receiptListWidget->sortItems(Qt::AscendingOrder);
}

// Rebuilds the list from the store and selects a recipe. An empty name selects the first entry and
// leaves the loaded-recipe label alone; a given name goes on the label even if it is not listed,
// in which case the details stay empty and disabled.
void ReceiptDialog::selectCurrentReceipt(QString name)
{
    clearReceiptFields();
    fillReceiptList();
    int row = 0;
    if (!name.isEmpty()) {
        loadedName->setName(name);
        row = rowOfName(name);
        if (row == -1)
            return;
    } else if (ui->receiptListWidget->count() == 0) {
        return;
    }
    ui->descriptionTextEdit->setEnabled(true);
    // With the selection handler connected, this fills in the name and description.
    ui->receiptListWidget->setCurrentRow(row);
}

void ReceiptDialog::itemSelectionChangedAction()
{
    const QListWidgetItem* entry = ui->receiptListWidget->currentItem();
    // Without a current entry the fields and buttons are left as they were.
    if (!entry)
        return;
    setUpDownButtonsState();
    const QString name = entry->text().chopped(1);
    ui->receiptNamelineEdit->setEnabled(true);
    ui->receiptNamelineEdit->clear();
    ui->receiptNamelineEdit->insert(name);
    ui->descriptionTextEdit->setEnabled(true);
    ui->descriptionTextEdit->clear();
    showReceiptDescription(name);
    ui->deleteReceiptButton->setEnabled(true);
    // The main window may have forbidden loading or rewriting while nothing was selected, so a
    // selection applies the remembered permissions instead of simply enabling both buttons.
    ui->loadReceiptButton->setEnabled(loadAllowed);
    ui->changeReceiptButton->setEnabled(changeAllowed);
}

void ReceiptDialog::showReceiptDescription(QString name)
{
    if (name.isEmpty())
        return;
    // A refused file says why in place of its description, which cannot be
    // changed; it can still be renamed or deleted.
    const ReceiptFile recipe = ReceiptFile::read(ReceiptStore::receiptPath(name));
    ui->descriptionTextEdit->setPlainText(recipe.isValid() ? recipe.description() : recipe.refusalMessage());
    ui->descriptionTextEdit->setLocked(!recipe.isValid());
}

// --- changes made here ---

void ReceiptDialog::setChangeGate(AuditGate gate)
{
    changeGate = std::move(gate);
}

bool ReceiptDialog::mayChange(const AuditedChange& change) const
{
    // With no gate set every change is allowed.
    return !changeGate || changeGate(change);
}

void ReceiptDialog::saveReceiptDescription(QString text)
{
    const QString name = currentName();
    const QString path = ReceiptStore::receiptPath(name);
    const QString old = ReceiptStore::readDescription(path);
    // The comparison is with the file, not with what was shown before, so unchanged text neither
    // asks the gate nor writes.
    if (old == text)
        return;
    if (!mayChange({AuditAction::RecipeDescription, name, QStringLiteral("Описание"), old, text})) {
        // The edit's signals are blocked while the stored text is put back, so that restoring it
        // is not taken for another edit.
        const QSignalBlocker quiet(ui->descriptionTextEdit);
        ui->descriptionTextEdit->setPlainText(old);
        return;
    }
    if (!ReceiptStore::updateDescription(path, text))
        warn(QStringLiteral("Рецепт"), QStringLiteral("Описание не сохранено: файл рецепта не удалось записать. "
                                                       "Проверьте, что папка рецептов доступна, и повторите."));
}

// The name field must still hold the old name when this runs: it is read as the source of the
// rename, and a field already holding newName would end the method at the first comparison. The
// checks go from the name itself to the operator's confirmation and then the gate, so the gate is
// asked only about a rename the operator has confirmed.
void ReceiptDialog::renameReceipt(QString newName)
{
    const QString oldName = currentName();
    // A change of case alone, such as "Bread" to "bread", counts as no change.
    if (newName.compare(oldName, Qt::CaseInsensitive) == 0)
        return;
    if (newName.isEmpty()) {
        warn(QStringLiteral("Рецепт"), ReceiptStore::emptyNameMessage());
        return;
    }
    if (receiptNameInList(newName)) {
        warn(QStringLiteral("Переименовать рецепт"),
             ReceiptStore::takenNameMessage(ReceiptStore::richTextName(newName)));
        return;
    }
    if (hasForbiddenCharacters(newName)) {
        warn(QStringLiteral("Рецепт"), ReceiptStore::forbiddenCharactersMessage());
        return;
    }
    if (!ask(QStringLiteral("Переименовать рецепт"),
             QStringLiteral("Переименовать ") + quoted(oldName) + QStringLiteral(" в ") + quoted(newName)))
        return;
    if (!mayChange({AuditAction::RenameRecipe, oldName, QStringLiteral("Имя"), oldName, newName})) {
        const QSignalBlocker quiet(ui->receiptNamelineEdit);
        ui->receiptNamelineEdit->setText(oldName);
        return;
    }
    // The file is renamed before anything on screen: if that fails, the list, the label and the
    // listeners of receiptRenamed all keep the old name.
    if (!receiptsStoreDir.rename(ReceiptStore::receiptPath(oldName), ReceiptStore::receiptPath(newName)))
        return;
    emit receiptRenamed(oldName, newName);
    if (loadedName->name() == oldName)
        loadedName->setName(newName);

    const int oldRow = rowOfName(oldName);
    // The entry is relabelled in place rather than removed and added again, so it stays the
    // current one while sorting moves it.
    if (oldRow != -1)
        ui->receiptListWidget->item(oldRow)->setData(Qt::DisplayRole, newName + QLatin1Char('\n'));
    ui->receiptListWidget->sortItems(Qt::AscendingOrder);
    ui->receiptNamelineEdit->setText(newName);
    const int row = rowOfName(currentName());
    // Sorting keeps the renamed entry current, so making it current again may
    // change nothing; its details must be shown all the same.
    if (row == ui->receiptListWidget->currentRow())
        itemSelectionChangedAction();
    else
        ui->receiptListWidget->setCurrentRow(row);
}

void ReceiptDialog::deleteReceipt()
{
    const QString name = currentName();
    if (!ask(QStringLiteral("Удаление рецепта"), QStringLiteral("Удалить рецепт ") + quoted(name)))
        return;
    // The path is fixed before the list is touched: taking out the entry moves the selection,
    // which refills the name field with another recipe's name.
    const QString path = ReceiptStore::receiptPath(name);
    // The gate is given a summary of the contents, which has to be read while the file still
    // exists.
    if (!mayChange({AuditAction::DeleteRecipe, name, QStringLiteral("Содержание"), ReceiptFile::read(path).summary(),
                    QString()}))
        return;
    if (ui->receiptListWidget->count() == 1)
        clearReceiptFields();
    else
        delete ui->receiptListWidget->takeItem(ui->receiptListWidget->currentRow());
    QFile::remove(path);
}

// --- requests to the main window and their results ---

void ReceiptDialog::setMainButtonsEnabled(bool on)
{
    for (QPushButton* button : { ui->createReceiptButton, ui->closeButton, ui->loadReceiptButton,
                                 ui->changeReceiptButton, ui->deleteReceiptButton })
        button->setEnabled(on);
}

// Common first half of loading and rewriting. The name is remembered and the buttons are disabled
// before the caller emits its signal, so an answer that comes back during the emit already finds
// both in place. A refusal by the operator changes nothing.
bool ReceiptDialog::requestFor(const QString& title, const QString& question)
{
    if (!ask(title, question + quoted(currentName())))
        return false;
    pendingReceiptName = currentName();
    setMainButtonsEnabled(false);
    return true;
}

void ReceiptDialog::loadReceipt()
{
    if (requestFor(QStringLiteral("Загрузка рецепта"), QStringLiteral("Загрузить рецепт ")))
        emit receiptCanBeLoaded(ReceiptStore::receiptPath(pendingReceiptName));
}

void ReceiptDialog::rewriteReceipt()
{
    if (requestFor(QStringLiteral("Изменение рецепта"), QStringLiteral("Перезаписать рецепт ")))
        emit receiptCanBeRewrited(ReceiptStore::receiptPath(pendingReceiptName));
}

void ReceiptDialog::receiptWasLoaded()
{
    setMainButtonsEnabled(true);
    // The remembered name is used, not the field, which may have changed since the request.
    loadedName->setName(pendingReceiptName);
    emit receiptLoaded(pendingReceiptName);
    closeWindow();
}

void ReceiptDialog::receiptWasNotLoaded()
{
    setMainButtonsEnabled(true);
    loadedName->setName(pendingReceiptName);
    closeWindow();
}

void ReceiptDialog::receiptWasRewrited()
{
    setMainButtonsEnabled(true);
    emit receiptRewrited(pendingReceiptName);
    closeWindow();
}

void ReceiptDialog::receiptWasNotRewrited()
{
    setMainButtonsEnabled(true);
    closeWindow();
}

void ReceiptDialog::enableChangeLoadReceiptButtons()
{
    // The permissions are recorded even with nothing selected; the buttons then wait for the next
    // selection to turn them on.
    loadAllowed = true;
    changeAllowed = true;
    if (ui->receiptListWidget->currentRow() != -1) {
        ui->loadReceiptButton->setEnabled(true);
        ui->changeReceiptButton->setEnabled(true);
    }
    ui->createReceiptButton->setEnabled(true);
}

// Withdraws loading only: the permission to rewrite stays as it was, and creating a recipe is
// enabled.
void ReceiptDialog::desableLoadReceiptButton()
{
    loadAllowed = false;
    ui->loadReceiptButton->setEnabled(false);
    ui->createReceiptButton->setEnabled(true);
}

void ReceiptDialog::desableChangeLoadReceiptButtons()
{
    loadAllowed = false;
    changeAllowed = false;
    ui->changeReceiptButton->setEnabled(false);
    ui->loadReceiptButton->setEnabled(false);
    ui->createReceiptButton->setEnabled(false);
}

void ReceiptDialog::showCreateReceiptDialog()
{
    saveDialog->show();
}

void ReceiptDialog::addNewReceipt(QString name)
{
    ui->receiptListWidget->addItem(name + QLatin1Char('\n'));
    ui->receiptListWidget->sortItems(Qt::AscendingOrder);
    ui->receiptNamelineEdit->setText(name);
    // The row is looked up after sorting, because sorting decides where the new entry lands.
    ui->receiptListWidget->setCurrentRow(rowOfName(name));
    closeWindow();
}

// Drops the selection before hiding, so that no recipe counts as selected while the window is
// closed and enableChangeLoadReceiptButtons() leaves the load and rewrite buttons alone.
// Reconnecting here also restores the handler if the window closes in the middle of a hold.
void ReceiptDialog::closeWindow()
{
    suspendSelectionAction();
    ui->receiptListWidget->setCurrentRow(-1);
    resumeSelectionAction();
    setUpDownButtonsState();
    close();
}

// --- scroll buttons ---

void ReceiptDialog::enableScrollButtons(int, int max)
{
    // The maximum of the scroll bar's range is zero when all entries fit, and then neither button
    // is of use.
    if (max <= 0) {
        listScrollable = false;
        ui->upButton->setEnabled(false);
        ui->downButton->setEnabled(false);
        return;
    }
    listScrollable = true;
    const int row = ui->receiptListWidget->currentRow();
    // From here on buttons are only turned on; turning them off at the ends of the list is left to
    // setUpDownButtonsState() and the step methods.
    if (row > 0)
        ui->upButton->setEnabled(true);
    if (row < ui->receiptListWidget->count() - 1)
        ui->downButton->setEnabled(true);
}

void ReceiptDialog::setUpDownButtonsState()
{
    if (!listScrollable)
        return;
    const int row = ui->receiptListWidget->currentRow();
    const bool last = row == ui->receiptListWidget->count() - 1;
    // With five entries in a scrollable list, row 0 enables only down, row 2 both, and row 4 only
    // up.
    ui->upButton->setEnabled(last || row > 0);
    ui->downButton->setEnabled(!last);
}

void ReceiptDialog::enableDescrScrollButtons(int, int max)
{
    // A new range is treated as text standing at its top: there is nothing above, and there is
    // something below only if the text overflows.
    ui->upDescrButton->setEnabled(false);
    ui->downDescrButton->setEnabled(max > 0);
}

// Runs inside the button's pressed signal until the button is released or the dialog is hidden.
// The release is delivered by the events HoldLoop processes, and its slot clears scrollButtonHeld,
// which ends both loops. With a delay of 500 ms, a release after 200 ms leaves stepPending set and
// the release slot makes the single step; a hold of 700 ms clears it and steps from here at the
// repeat speed.
void ReceiptDialog::holdList(bool up)
{
    stepPending = true;
    scrollButtonHeld = true;
    QElapsedTimer sincePress;
    sincePress.start();
    // While the handler is off, entries passed during the hold do not each have their recipe file
    // read and shown.
    suspendSelectionAction();
    while (HoldLoop::goesOn(scrollButtonHeld, this)) {
        if (sincePress.elapsed() >= qint64(qMax(1u, *repeatDelay))) {
            stepPending = false;
            if (!up) {
                ui->descriptionTextEdit->setEnabled(true);
                ui->receiptNamelineEdit->setEnabled(true);
            }
            // The details belong to the entry the hold started from, so they are blanked until
            // scrolling stops.
            ui->descriptionTextEdit->clear();
            ui->receiptNamelineEdit->clear();
            while (HoldLoop::goesOn(scrollButtonHeld, this)) {
                if (up)
                    stepListUp();
                else
                    stepListDown();
                HoldLoop::wait(*repeatSpeed, scrollButtonHeld, this);
            }
        }
        HoldLoop::wait(1, scrollButtonHeld, this);
    }
}

void ReceiptDialog::upButtonPressed()
{
    holdList(true);
}

void ReceiptDialog::downButtonPressed()
{
    holdList(false);
}

void ReceiptDialog::stepListUp()
{
    QListWidget* list = ui->receiptListWidget;
    const int row = list->currentRow();
    if (row > 0) {
        list->setCurrentRow(row - 1);
        if (!ui->downButton->isEnabled())
            ui->downButton->setEnabled(true);
    }
    // Reaching the top ends the hold from here: the handler is restored, the first entry's details
    // are shown, and clearing the flag lets holdList() leave its loops.
    if (list->currentRow() == 0) {
        ui->upButton->setEnabled(false);
        resumeSelectionAction();
        itemSelectionChangedAction();
        scrollButtonHeld = false;
    }
    QCoreApplication::processEvents();
}

void ReceiptDialog::stepListDown()
{
    QListWidget* list = ui->receiptListWidget;
    const int row = list->currentRow();
    const int last = list->count() - 1;
    // With nothing selected the row is -1, so the first step down lands on entry 0.
    if (row < last) {
        list->setCurrentRow(row + 1);
        if (!ui->upButton->isEnabled())
            ui->upButton->setEnabled(true);
    }
    // The mirror of the top end in stepListUp(): with three entries, the step from row 1 to row 2
    // disables the down button and ends the hold.
    if (list->currentRow() == last) {
        ui->downButton->setEnabled(false);
        resumeSelectionAction();
        itemSelectionChangedAction();
        scrollButtonHeld = false;
    }
    QCoreApplication::processEvents();
}

void ReceiptDialog::upButtonReleased()
{
    // The flag is cleared first so that the waiting loops end, and the handler is restored before
    // the pending step so that the step is followed like any other selection.
    scrollButtonHeld = false;
    resumeSelectionAction();
    if (stepPending)
        stepListUp();
    // Rows changed during a long hold raised no handler, so the details of the entry it stopped on
    // are filled in explicitly.
    itemSelectionChangedAction();
}

void ReceiptDialog::downButtonReleased()
{
    scrollButtonHeld = false;
    resumeSelectionAction();
    if (stepPending)
        stepListDown();
    if (ui->receiptListWidget->currentRow() != 0)
        itemSelectionChangedAction();
}

void ReceiptDialog::holdDescription(bool up)
{
    // The call returns only when the hold ends, so the temporary scroller lasts throughout. Each
    // step builds another scroller, and the two agree because both refer to the same widgets and
    // the same held flag.
    descriptionScroller().hold([this, up] {
        if (up)
            stepDescriptionUp();
        else
            stepDescriptionDown();
    });
}

void ReceiptDialog::upDescrButtonPressed()
{
    holdDescription(true);
}

void ReceiptDialog::downDescrButtonPressed()
{
    holdDescription(false);
}

void ReceiptDialog::stepDescriptionUp()
{
    descriptionScroller().stepUp();
}

void ReceiptDialog::stepDescriptionDown()
{
    descriptionScroller().stepDown();
}

void ReceiptDialog::upDescrButtonReleased()
{
    // Unlike the list, nothing is left to do on release: the hold makes its first step before its
    // first wait, so a short press needs no pending step.
    scrollButtonHeld = false;
}

void ReceiptDialog::downDescrButtonReleased()
{
    scrollButtonHeld = false;
}

DescriptionScroller ReceiptDialog::descriptionScroller()
{
    // The scroller keeps references to this dialog's flag and speed pointer, so it must not
    // outlive the dialog. The flag is the one the list buttons use, so releasing a button of
    // either pair ends a hold of the other.
    return DescriptionScroller(ui->descriptionTextEdit, ui->upDescrButton, ui->downDescrButton, scrollButtonHeld,
                               descriptionRepeatSpeed, this);
}
