// Recipes from the main window's side: a snapshot of the panels written into a
// recipe file, and a recipe file replayed into the dosers and the panels. The
// dialogs only choose the file; they learn the outcome through their result slots.
#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "device/m42datapacket.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "line/linesupervisor.h"
#include "device/m42protocol.h"
#include "input/lineeditembedded.h"
#include "recipes/receiptbutton.h"
#include "recipes/receiptdialog.h"
#include "recipes/receiptfile.h"
#include "recipes/receiptstore.h"
#include "recipes/savereceiptdialog.h"
#include "ui_m42_orvane.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>

#include <numeric>

namespace {

void processEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

// The recipe dialogs leave the polls running: the link sends one frame at a
// time and waits for its reply, so a recipe's frames and the polls take turns
// on the line, and the polls find only dosers that are switched on. Stopped
// here, they came back only by the manager's own close button, and a doser
// lost or found again meanwhile went unnoticed.
void M42_Orvane::receiptDialogOpened()
{
    storeInWorkingDir = true;
    ui->receiptButton->receiptDialog()->createReceiptsStoreDir();
    centreOnWindow(ui->receiptButton->receiptDialog());
    ui->receiptButton->showReceiptDialog();
}

void M42_Orvane::createReceiptButtonClicked()
{
    centreOnWindow(ui->receiptButton->receiptDialog()->saveReceiptDialog());
    // Asked before a name is typed; the row is written when the file is.
    if (!mayDo(AuditAction::SaveRecipe) || !canDoReceipt())
        return;
    ui->receiptButton->closeAllForms();
    ui->receiptButton->showCreateReceiptDialog();
}

void M42_Orvane::prepareInformationForSave(quint8 deviceId, quint8 code, const QString& text, quint8 decimals,
                                           quint8* out)
{
    workPacket->clear();
    workPacket->deviceId = deviceId;
    workPacket->code = code;
    workPacket->setValue(text.toDouble(), decimals);
    workPacket->toWire(out);
}

int M42_Orvane::prepareReceiptInformation()
{
    for (auto& frame : receiptFrames)
        frame.fill(0);
    int n = 0;
    for (int i = 0; i < deviceCount; ++i) {
        if (!line->isWorking(i))
            continue;
        const int id = line->device(i).getDeviceID();
        const DoserWork& w = batch->work(i);
        const DoserPanel shown = panel(id - 1);
        receiptWeights[n / 2] = { QStringLiteral("%1").arg(id), w.weightText(w.taskWeight), line->device(i).productName() };
        prepareInformationForSave(quint8(id), M42Protocol::SetPlusTolerance, shown.fieldText(DoserPanel::PlusField),
                                  w.scale, receiptFrames[n].data());
        ++n;
        prepareInformationForSave(quint8(id), M42Protocol::SetMinusTolerance, shown.fieldText(DoserPanel::MinusField),
                                  w.scale, receiptFrames[n].data());
        ++n;
    }
    return n;
}

// The recipe written whole from the snapshot of the panels, keeping the
// description the file has. A file that is no recipe of this console keeps
// nothing: the operator asked to overwrite it.
bool M42_Orvane::writeReceiptSettings(const QString& path, QProgressBar* progress)
{
    const int n = prepareReceiptInformation();
    progress->setRange(0, n + n / 2 - 1);
    progress->setValue(0);
    progress->show();
    const ReceiptFile old = ReceiptFile::read(path);
    ReceiptFile recipe;
    if (old.isValid())
        recipe.setDescription(old.description());
    QList<ReceiptFile::Frame> frames;
    for (int i = 0; i < n; ++i) {
        processEvents();
        frames << receiptFrames[i];
        progress->setValue(i);
    }
    QList<ReceiptFile::WeightRow> weights;
    for (int i = 0; i < n / 2; ++i) {
        processEvents();
        const auto& row = receiptWeights[i];
        weights.append({ row[0].toInt(), row[1], row[2] });
        progress->setValue(n + i);
    }
    recipe.setFrames(frames);
    recipe.setWeights(weights);
    // The row before the file: a kill between them leaves a row, never a change unseen.
    const QString name = QFileInfo(path).fileName().chopped(int(qstrlen(".db")));
    if (!auditedChange({AuditAction::SaveRecipe, name, QStringLiteral("Содержание"),
                        old.isValid() ? old.summary() : QString(), recipe.summary()})) {
        progress->hide();
        return false;
    }
    const bool written = recipe.writeTo(path);
    progress->hide();
    if (!written)
        refusal(QStringLiteral("Рецепт не записан: не удалось записать файл рецепта. Проверьте, что папка "
                                       "рецептов доступна и на диске есть место, и повторите."));
    return written;
}

void M42_Orvane::doReceiptSave(const QString& path)
{
    SaveReceiptDialog* dialog = ui->receiptButton->receiptDialog()->saveReceiptDialog();
    if (writeReceiptSettings(path, dialog->progressBar()))
        batch->journalRecipe(ProductionRecords::EventKind::RecipeSaved, path);
    dialog->receiptWasSaved();
}

void M42_Orvane::doReceiptRewrite(const QString& path)
{
    ReceiptDialog* manager = ui->receiptButton->receiptDialog();
    if (!mayDo(AuditAction::SaveRecipe) || !canDoReceipt()) {
        manager->receiptWasNotRewrited();
    } else {
        ui->receiptButton->showReceiptDialog();
        if (writeReceiptSettings(path, manager->progressBar()))
            batch->journalRecipe(ProductionRecords::EventKind::RecipeSaved, path);
        manager->receiptWasRewrited();
    }
}

// Empty when the recipe's frame may go to the doser: it was switched on by the
// recipe, told its number format, and the frame is in that format (a value in
// another one would set a tolerance ten or a hundred times off).
QString M42_Orvane::receiptFrameRefusal(int index, quint8 decimals) const
{
    const QString doser = QStringLiteral("Дозатор %1: ").arg(index + 1);
    if (!line->isWorking(index) || !batch->work(index).formatKnown())
        return doser + QStringLiteral("допуск не передан, дозатор не включён рецептом или не отвечает.");
    if (decimals != batch->work(index).scale) {
        return doser + QStringLiteral("допуск не передан, в рецепте знаков после запятой: %1, у дозатора: %2.")
                           .arg(decimals)
                           .arg(batch->work(index).scale);
    }
    return QString();
}

// Sends the recipe's tolerance frames to its dosers; returns a line for each
// frame not sent.
QList<QString> M42_Orvane::replayReceiptFrames(const ReceiptFile& recipe, QProgressBar* progress, int step)
{
    QList<QString> refusals;
    for (const ReceiptFile::Frame& frame : recipe.frames()) {
        processEvents();
        receiptLoadBuffer = frame;
        workPacket->clear();
        if (workPacket->fromWire(receiptLoadBuffer.data(), int(receiptLoadBuffer.size())) != M42DataPacket::Size)
            continue; // the file was checked as it was read
        const int idx = line->indexOfDevice(workPacket->deviceId & M42Protocol::AddressMask);
        const QString refusal = receiptFrameRefusal(idx, workPacket->data3);
        if (refusal.isEmpty())
            line->link().sendCommandPacket(*workPacket);
        else if (!refusals.contains(refusal))
            refusals << refusal;
        progress->setValue(step++);
    }
    return refusals;
}

// Puts the recipe's dosers back on their panels; returns the rows applied.
// Their tasks wait for the capacities the dosers report on being switched on;
// what is refused is kept in receiptTaskRefusals for the operator.
int M42_Orvane::applyReceiptWeights(const ReceiptFile& recipe, QProgressBar* progress)
{
    receiptTaskRefusals.clear();
    const QList<ReceiptFile::WeightRow>& rows = recipe.weights();
    for (int i = 0; i < int(rows.size()); ++i) {
        processEvents();
        const int idx = line->indexOfDevice(rows[i].doser);
        receiptWeights[i] = { QString::number(rows[i].doser), rows[i].weight, rows[i].productName };
        batch->work(idx).npd = 0.0; // unknown until the doser reports it again
        putOnPanel(idx, rows[i].productName, QString(), QStringLiteral("0"));
        progress->setValue(i);
    }
    QList<int> applied(rows.size());
    std::iota(applied.begin(), applied.end(), 0);
    receiptTaskRefusals = setReceiptTasks(applied);
    return int(applied.size());
}

// A later row for the same doser decides its task.
QList<QString> M42_Orvane::setReceiptTasks(const QList<int>& rows)
{
    QList<int> dosers;
    for (const int row : rows)
        dosers << line->indexOfDevice(receiptWeights[row][0].toInt(nullptr, 10));
    batch->waitForCapacities(dosers);
    QList<QString> refusals;
    for (int n = 0; n < rows.size(); ++n) {
        const int idx = dosers[n];
        const BatchController::TaskEntry entry = batch->recipeTask(idx, receiptWeights[rows[n]][1]);
        if (!entry.taken)
            refusals << entry.refusal;
        if (LineEditEmbedded* field = panel(idx).field(DoserPanel::TaskField))
            field->setText(entry.shown);
    }
    return refusals;
}

// The recipe is read once, whole and checked, before anything changes. Its
// dosers are switched on first, so that each has told its number format
// before its tolerances are sent. Only the probes of lost dosers wait while
// the load runs: a doser found again offers an unfinished batch back, which
// must not happen halfway through putting the recipe's dosers on their panels.
void M42_Orvane::doReceiptLoad(const QString& path)
{
    if (!batch->mayLoadRecipe()) {
        ui->receiptButton->receiptDialog()->receiptWasNotLoaded();
        return;
    }
    line->holdProbes();
    const auto probesBack = qScopeGuard([this] { line->resumeProbes(); });
    ReceiptDialog* manager = ui->receiptButton->receiptDialog();
    const ReceiptFile recipe = ReceiptFile::read(path);
    if (!recipe.isValid() || recipe.frames().isEmpty()) {
        manager->receiptWasNotLoaded();
        if (!recipe.isValid())
            refusal(recipe.refusalMessage().toHtmlEscaped()
                            + QStringLiteral("<br>Рецепт не загружен: выберите другой рецепт или создайте его заново."));
        return;
    }
    QProgressBar* progress = manager->progressBar();
    const int rows = int(recipe.frames().size());
    progress->setRange(0, rows + rows / 2 - 1);
    progress->setValue(0);
    progress->show();
    resetAllCurrentDevicesInformation();
    // Frames without weight rows still end as loaded: the panels were reset,
    // so the recipe has been applied, with no doser on.
    const int applied = applyReceiptWeights(recipe, progress);
    const QList<QString> frameRefusals = replayReceiptFrames(recipe, progress, applied);
    progress->hide();
    ui->startButton->setEnabled(true);
    ui->stopButton->setEnabled(false);
    ui->pauseButton->setEnabled(false);
    ui->continueButton->setEnabled(false);
    manager->receiptWasLoaded();
    batch->journalRecipe(ProductionRecords::EventKind::RecipeLoaded, path);
    QStringList notes;
    if (!receiptTaskRefusals.isEmpty())
        notes << QStringLiteral("Рецепт загружен, но вес задания задан не всем дозаторам:<br>")
                     + receiptTaskRefusals.join(QStringLiteral("<br>"))
                     + QStringLiteral("<br>Введите вес задания на панели дозатора.");
    if (!frameRefusals.isEmpty())
        notes << QStringLiteral("Рецепт загружен, но допуски переданы не всем дозаторам:<br>")
                     + frameRefusals.join(QStringLiteral("<br>"))
                     + QStringLiteral("<br>Проверьте допуски на панели дозатора.");
    if (!notes.isEmpty())
        refusal(notes.join(QStringLiteral("<br><br>")));
}
