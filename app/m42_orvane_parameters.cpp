// Doser parameters: values typed into the panels, the requests that read a
// doser's settings and the replies that fill the panels and the doser settings
// dialog; the product list and the serial port.
#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "device/m42device.h"
#include "input/lineeditembedded.h"
#include "line/batchrecord.h"
#include "line/linesupervisor.h"
#include "windows/m42settings.h"
#include "windows/rs232settings.h"

int M42_Orvane::indexFromName(const QString& name)
{
    const int index = DoserPanel::numberOf(name) - 1;
    return index >= 0 && index < deviceCount ? index : -1;
}

void M42_Orvane::setWeight(const QString& text, const QString& name)
{
    const int index = indexFromName(name);
    LineEditEmbedded* field = index >= 0 ? panel(index).field(DoserPanel::TaskField) : nullptr;
    if (!field)
        return;
    const BatchController::TaskEntry entry = batch->enterTask(index, text);
    if (!entry.refusal.isEmpty()) {
        refusal(entry.refusal);
        return;
    }
    if (entry.refused)
        field->setText(entry.shown);
    if (!entry.taken)
        return;
    field->setText(entry.shown);
    if (entry.newPart)
        setDispensed(index, 0.0);
}

void M42_Orvane::setDoseWeight(const QString& text, const QString& name)
{
    batch->sendDoseWeight(indexFromName(name), text);
}

void M42_Orvane::setDoseFaultPlus(const QString& text, const QString& name)
{
    batch->sendTolerance(indexFromName(name), text, true);
}

void M42_Orvane::setDoseFaultMinus(const QString& text, const QString& name)
{
    batch->sendTolerance(indexFromName(name), text, false);
}

void M42_Orvane::requestDoseFaultPlus(int index) { line->forWorking(index, &M42Device::requestDoseFaultPlus); }
void M42_Orvane::requestDoseFaultMinus(int index) { line->forWorking(index, &M42Device::requestDoseFaultMinus); }
void M42_Orvane::requestScale(int index) { line->forWorking(index, &M42Device::requestScale); }
void M42_Orvane::requestNPD(int index) { line->forWorking(index, &M42Device::requestNPD); }
void M42_Orvane::requestWeightScale(int index) { line->forWorking(index, &M42Device::requestWeightScale); }
void M42_Orvane::requestPOVersion(int index) { line->forWorking(index, &M42Device::requestPOVersion); }

void M42_Orvane::hasGetDoseFaultPlus(int number, const QString& text) { batch->hasGetDoseFaultPlus(number, text); }
void M42_Orvane::hasGetDoseFaultMinus(int number, const QString& text) { batch->hasGetDoseFaultMinus(number, text); }
void M42_Orvane::hasGetScale(int number, quint8 places) { batch->hasGetScale(number, places); }

// What a doser reports goes to "Параметры M42" while the dialog is on that doser.
void M42_Orvane::showInSettings(int number, void (m42Settings::*setter)(const QString&), const QString& text)
{
    if (isShownInSettings(line->indexOfDevice(number)))
        (m42.get()->*setter)(text);
}

void M42_Orvane::hasGetScale(int number, const QString& text)
{
    showInSettings(number, &m42Settings::setDigitScaleText, text);
}

void M42_Orvane::hasGetNPD(int number, const QString& text)
{
    showInSettings(number, &m42Settings::setWeightNPVText, text);
    batch->hasGetNPD(number, text);
}

void M42_Orvane::hasGetWeightScale(int number, const QString& text)
{
    showInSettings(number, &m42Settings::setWeightScaleText, text);
    batch->hasGetWeightScale(number, text);
}

void M42_Orvane::hasGetPOVersion(int number, const QString& text)
{
    showInSettings(number, &m42Settings::setPOVersionText, text);
}

void M42_Orvane::getProductsNames()
{
    m42->dellAllProductTypes();
    for (const QString& name : record->productNames())
        m42->addProductType(name);
}

void M42_Orvane::showM42Settings()
{
    // On the doser whose panel the operator touched last.
    m42->selectDevice(touchedPanel);
    touchedPanel = -1;
    m42->clearInfo();
    const int index = m42->currentDeviceIndex();
    deviceConnectionTest(index);
    // Reloading the list passes through "no product" and the first product;
    // the doser keeps the product it had.
    const QString product = index >= 0 && index < deviceCount ? line->device(index).productName() : QString();
    getProductsNames();
    m42->selectProductType(product);
    centreOnWindow(m42.get());
    m42->show();
}

void M42_Orvane::checkM42Connection(int index)
{
    if (index >= 0 && index < deviceCount)
        m42->selectProductType(line->device(index).productName());
    m42->clearInfo();
    deviceConnectionTest(index);
}

void M42_Orvane::changeM42Product(int index, const QString& product)
{
    if (index < 0 || index >= deviceCount)
        return;
    line->device(index).setProductName(product);
    panel(index).showTitle(product);
}

// The row goes when the mode is ordered; a doser that refuses it says so in its reply.
void M42_Orvane::startTestMode()
{
    const int index = m42->currentDeviceIndex();
    if (index >= 0 && index < deviceCount && orderTestMode(index, true))
        line->device(index).startTestMode();
}

void M42_Orvane::stopTestMode()
{
    const int index = m42->currentDeviceIndex();
    if (index >= 0 && index < deviceCount && orderTestMode(index, false))
        line->device(index).stopTestMode();
}

bool M42_Orvane::orderTestMode(int index, bool on)
{
    const QString normal = QStringLiteral("Обычный");
    const QString test = QStringLiteral("Тестовый");
    return auditedChange({AuditAction::DoserParameters, QStringLiteral("Дозатор %1").arg(index + 1),
                          QStringLiteral("Режим"), on ? normal : test, on ? test : normal});
}

void M42_Orvane::showRs232Settings()
{
    // A hidden dialog lays itself out again only when shown: centre it at the
    // size it will have (the permission note, the console's font).
    rs232->adjustSize();
    centreOnWindow(rs232.get());
    rs232->show();
}

void M42_Orvane::openCOMPort(const QString& name)
{
    line->openPort(name, rs232->getCurrentCOMPortRate());
}

void M42_Orvane::setCOMPortRate(const QString& text)
{
    line->setRate(text);
}
