// Recipes from the main window's side: a snapshot of the panels written into a
// recipe file, and a recipe file replayed into the dosers and the panels. The
// dialogs only choose the file; they learn the outcome through their result slots.
#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "core/trace.h"
#include "db/dbconnection.h"
#include "device/m42datapacket.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "device/m42protocol.h"
#include "input/lineeditembedded.h"
#include "recipes/receiptbutton.h"
#include "recipes/receiptdialog.h"
#include "recipes/receiptstatements.h"
#include "recipes/receiptstore.h"
#include "recipes/savereceiptdialog.h"
#include "ui_m42_orvane.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>

namespace {

void processEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString statement(const char* sql)
{
    return QString::fromUtf8(sql);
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
    if (!canDoReceipt())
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
        if (!isWorking(i))
            continue;
        const int id = devices[i]->getDeviceID();
        const DoserWork& w = work[i];
        const DoserPanel shown = panel(id - 1);
        receiptWeights[n / 2] = { QStringLiteral("%1").arg(id), w.weightText(w.taskWeight), devices[i]->productName() };
        prepareInformationForSave(quint8(id), M42Protocol::SetPlusTolerance, shown.fieldText(DoserPanel::PlusField),
                                  w.scale, receiptFrames[n].data());
        ++n;
        prepareInformationForSave(quint8(id), M42Protocol::SetMinusTolerance, shown.fieldText(DoserPanel::MinusField),
                                  w.scale, receiptFrames[n].data());
        ++n;
    }
    return n;
}

// The settings tables of the recipe replaced by the snapshot of the panels.
void M42_Orvane::writeReceiptSettings(const QString& path, QProgressBar* progress)
{
    const int n = prepareReceiptInformation();
    progress->setRange(0, n + n / 2 - 1);
    progress->setValue(0);
    progress->show();
    DbConnection file(path);
    file.exec(statement(ReceiptStatements::dropDeviceSettings));
    file.exec(statement(ReceiptStatements::createDeviceSettings));
    for (int i = 0; i < n; ++i) {
        processEvents();
        QList<DbValue> bytes;
        for (const quint8 byte : receiptFrames[i])
            bytes << DbValue(byte);
        file.exec(statement(ReceiptStatements::insertDeviceSettings), bytes);
        progress->setValue(i);
    }
    file.exec(statement(ReceiptStatements::dropWorkWeight));
    file.exec(statement(ReceiptStatements::createWorkWeight));
    for (int i = 0; i < n / 2; ++i) {
        processEvents();
        const auto& row = receiptWeights[i];
        file.exec(statement(ReceiptStatements::insertWorkWeight), { row[0], row[1], row[2] });
        progress->setValue(n + i);
    }
    progress->hide();
}

void M42_Orvane::doReceiptSave(const QString& path)
{
    SaveReceiptDialog* dialog = ui->receiptButton->receiptDialog()->saveReceiptDialog();
    writeReceiptSettings(path, dialog->progressBar());
    dialog->receiptWasSaved();
}

void M42_Orvane::doReceiptRewrite(const QString& path)
{
    ReceiptDialog* manager = ui->receiptButton->receiptDialog();
    if (!canDoReceipt()) {
        manager->receiptWasNotRewrited();
    } else {
        ui->receiptButton->showReceiptDialog();
        writeReceiptSettings(path, manager->progressBar());
        manager->receiptWasRewrited();
    }
}

// Returns the number of frame rows; 0 leaves the panels and dosers untouched.
int M42_Orvane::replayReceiptFrames(const QString& path, QProgressBar* progress)
{
    DbConnection file(path);
    if (!ReceiptStore::hasRecipeTable(file, "devicesettings"))
        return 0;
    file.exec(statement(ReceiptStatements::selectDeviceSettings));
    const int rows = file.columns() > 0 ? file.rows() : 0;
    if (rows == 0)
        return 0;
    resetAllCurrentDevicesInformation();
    progress->setRange(0, rows + rows / 2 - 1);
    progress->setValue(0);
    progress->show();
    const int columns = std::min<int>(file.columns(), int(receiptLoadBuffer.size()));
    for (int i = 0; i < rows; ++i) {
        processEvents();
        receiptLoadBuffer.fill(0);
        for (int j = 0; j < columns; ++j)
            receiptLoadBuffer[j] = quint8(file.cell(i, j).toInt(nullptr, 10));
        // Only what a recipe writes goes to the line: a tolerance command from the
        // console to a doser 1 to 5, so a file copied from elsewhere cannot make a
        // doser fill, discharge or change mode.
        workPacket->clear();
        if (ReceiptStore::isRecipeFrame(receiptLoadBuffer.data(), file.columns())
            && workPacket->fromWire(receiptLoadBuffer.data(), file.columns()) == M42DataPacket::Size) {
            link->sendCommandPacket(*workPacket);
        } else {
            trace(QStringLiteral("Recipe row %1 is not a tolerance frame for a doser, skipped\n").arg(i + 1));
        }
        progress->setValue(i);
    }
    return rows;
}

// Puts the recipe's dosers back on their panels; returns the rows applied.
// Their tasks wait for the capacities the dosers report on being switched on;
// what is refused is kept in receiptTaskRefusals for the operator.
int M42_Orvane::applyReceiptWeights(const QString& path)
{
    receiptTaskRefusals.clear();
    DbConnection file(path);
    if (!ReceiptStore::hasRecipeTable(file, "workweight"))
        return 0;
    file.exec(statement(ReceiptStatements::selectWorkWeight));
    const int rows = file.columns() > 0 ? std::min(file.rows(), deviceCount) : 0;
    QList<int> applied;
    for (int i = 0; i < rows; ++i) {
        processEvents();
        auto& row = receiptWeights[i];
        for (int c = 0; c < 3; ++c)
            row[c] = file.cell(i, c);
        const int k = row[0].toInt(nullptr, 10);
        if (k < 1 || k > deviceCount)
            continue;
        const int idx = indexOfDevice(k);
        work[idx].npd = 0.0; // unknown until the doser reports it again
        putOnPanel(idx, row[2], QString(), QStringLiteral("0"));
        applied << i;
    }
    receiptTaskRefusals = setReceiptTasks(applied);
    return int(applied.size());
}

// A later row for the same doser decides its task.
QList<QString> M42_Orvane::setReceiptTasks(const QList<int>& rows)
{
    QList<int> dosers;
    for (const int row : rows)
        dosers << indexOfDevice(receiptWeights[row][0].toInt(nullptr, 10));
    waitForCapacities(dosers);
    QList<QString> refusals;
    for (int n = 0; n < rows.size(); ++n) {
        const int idx = dosers[n];
        DoserWork& w = work[idx];
        const QString formatted = w.weightText(receiptWeights[rows[n]][1].toDouble());
        const double v = formatted.toDouble();
        const QString refusal = receiptTaskRefusal(idx, v);
        const bool taken = refusal.isEmpty();
        if (!taken)
            refusals << refusal;
        w.taskWeight = taken ? v : 0.0;
        if (LineEditEmbedded* field = panel(idx).field(DoserPanel::TaskField))
            field->setText(taken ? formatted : QString());
    }
    return refusals;
}

// Only the probes of lost dosers wait while the load runs: a doser found again
// offers an unfinished batch back, which must not happen halfway through
// putting the recipe's dosers on their panels.
void M42_Orvane::doReceiptLoad(const QString& path)
{
    deviceActivityTimer.stop();
    const auto probesBack = qScopeGuard([this] { deviceActivityTimer.start(LostDoserPollMs); });
    ReceiptDialog* manager = ui->receiptButton->receiptDialog();
    if (replayReceiptFrames(path, manager->progressBar()) == 0) {
        manager->receiptWasNotLoaded();
        return;
    }
    // Frames without weight rows still end as loaded: the panels were reset
    // and the frames sent, so the recipe has been applied, with no doser on.
    applyReceiptWeights(path);
    manager->progressBar()->hide();
    ui->startButton->setEnabled(true);
    ui->stopButton->setEnabled(false);
    ui->pauseButton->setEnabled(false);
    ui->continueButton->setEnabled(false);
    manager->receiptWasLoaded();
    if (!receiptTaskRefusals.isEmpty())
        showTaskRefusal(QStringLiteral("Рецепт загружен, но вес задания задан не всем дозаторам:<br>")
                        + receiptTaskRefusals.join(QStringLiteral("<br>"))
                        + QStringLiteral("<br>Введите вес задания на панели дозатора."));
}
