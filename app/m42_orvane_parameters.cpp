// Doser parameters: values typed into the panels, the requests that read a
// doser's settings and the replies that fill the panels and the doser settings
// dialog; the product list and the serial port.
#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "core/consolesettings.h"
#include "core/trace.h"
#include "db/statements.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "input/lineeditembedded.h"
#include "windows/m42settings.h"
#include "windows/rs232settings.h"

#include <QGroupBox>
#include <QLabel>

#include <cmath>

namespace {

// Largest value a doser reports back as positive: its replies carry a signed
// 24-bit field.
constexpr double LargestEchoed = 0x7FFFFF;

// A value the doser can take in its number format and echo back: a number, not
// negative, within the signed 24-bit field once scaled. Anything else would go
// out as 0 or come back negative.
bool fitsDoser(const QString& text, quint8 places)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0.0)
        return false;
    return std::floor(v * std::pow(10.0, places) + 0.5) <= LargestEchoed;
}

} // namespace

int M42_Orvane::indexFromName(const QString& name)
{
    const int index = DoserPanel::numberOf(name) - 1;
    return index >= 0 && index < deviceCount ? index : -1;
}

// A refused weight is said with the allowed range; the old task stays, and so
// does the dispensed figure that belongs to it.
void M42_Orvane::setWeight(const QString& text, const QString& name)
{
    const int index = indexFromName(name);
    LineEditEmbedded* field = index >= 0 ? panel(index).field(DoserPanel::TaskField) : nullptr;
    if (!field)
        return;
    DoserWork& w = work[index];
    const QString formatted = w.weightText(text.toDouble());
    const double v = formatted.toDouble();
    const QString refusal = padTaskRefusal(index, v);
    if (!refusal.isEmpty()) {
        showTaskRefusal(refusal);
        return;
    }
    if (!w.takesTask(v))
        return;
    const bool newPart = w.partDone;
    field->setText(formatted);
    if (v != w.taskWeight)
        journal(ProductionRecords::EventKind::TaskChanged, index + 1,
                QStringLiteral("Дозатор %1: задание %2 %3").arg(index + 1).arg(formatted, w.weightScale).trimmed());
    w.taskWeight = v;
    if (newPart)
        setDispensed(index + 1, 0.0);
}

void M42_Orvane::setDoseWeight(const QString& text, const QString& name)
{
    const int index = indexFromName(name);
    if (index < 0 || !takesDoseWeight(index, text))
        return;
    forWorking(index, [&](M42Device& d) { d.setDoseWeight(text, work[index].scale); });
}

void M42_Orvane::setDoseFaultPlus(const QString& text, const QString& name)
{
    sendTolerance(text, name, &M42Device::setDoseFaultPlus);
}

void M42_Orvane::setDoseFaultMinus(const QString& text, const QString& name)
{
    sendTolerance(text, name, &M42Device::setDoseFaultMinus);
}

// A typo must not zero a physical doser's tolerance: what the doser cannot take
// is never sent, and the field keeps the doser's last echo.
void M42_Orvane::sendTolerance(const QString& text, const QString& name,
                               void (M42Device::*setter)(const QString&, quint8))
{
    const int index = indexFromName(name);
    if (index < 0 || !fitsDoser(text, work[index].scale) || !isWorking(index))
        return;
    (devices[index].get()->*setter)(text, work[index].scale);
    const QString sign = setter == &M42Device::setDoseFaultPlus ? QStringLiteral("+") : QStringLiteral("−");
    journal(ProductionRecords::EventKind::ToleranceChanged, index + 1,
            QStringLiteral("Дозатор %1: допуск %2%3 %4").arg(index + 1).arg(sign, text, work[index].weightScale).trimmed());
}

void M42_Orvane::requestDoseFaultPlus(int index) { forWorking(index, [](M42Device& d) { d.requestDoseFaultPlus(); }); }
void M42_Orvane::requestDoseFaultMinus(int index) { forWorking(index, [](M42Device& d) { d.requestDoseFaultMinus(); }); }
void M42_Orvane::requestScale(int index) { forWorking(index, [](M42Device& d) { d.requestScale(); }); }
void M42_Orvane::requestNPD(int index) { forWorking(index, [](M42Device& d) { d.requestNPD(); }); }
void M42_Orvane::requestWeightScale(int index) { forWorking(index, [](M42Device& d) { d.requestWeightScale(); }); }
void M42_Orvane::requestPOVersion(int index) { forWorking(index, [](M42Device& d) { d.requestPOVersion(); }); }

void M42_Orvane::hasGetDoseFaultPlus(int number, const QString& text)
{
    const int index = indexOfDevice(number);
    work[index].doseFaultPlus = text.toDouble();
    if (LineEditEmbedded* field = panel(index).field(DoserPanel::PlusField))
        field->setText(text);
}

void M42_Orvane::hasGetDoseFaultMinus(int number, const QString& text)
{
    const int index = indexOfDevice(number);
    work[index].doseFaultMinus = text.toDouble();
    if (LineEditEmbedded* field = panel(index).field(DoserPanel::MinusField))
        field->setText(text);
}

void M42_Orvane::hasGetScale(int number, const QString& text)
{
    if (isShownInSettings(indexOfDevice(number)))
        m42->setDigitScaleText(text);
}

void M42_Orvane::hasGetScale(int number, quint8 places)
{
    const int index = indexOfDevice(number);
    const DoserWork& w = work[index];
    const QString before = QString::number(w.scale);
    const bool confirming = w.scaleHeld;
    switch (work[index].takeScale(places)) {
    case DoserWork::Report::Refused:
        formatRefused(number, QStringLiteral("число знаков после запятой"), before, QString::number(places));
        break;
    case DoserWork::Report::Held:
        // Read again at once, but only once: a line that garbles every reply
        // must not keep the doser asking.
        if (!confirming)
            requestScale(index);
        break;
    case DoserWork::Report::Taken:
        setDispensed(number, shownDispensed[index]);
        break;
    }
}

void M42_Orvane::hasGetNPD(int number, const QString& text)
{
    const int index = indexOfDevice(number);
    if (isShownInSettings(index))
        m42->setWeightNPVText(text);
    DoserWork& w = work[index];
    const double before = w.npd;
    if (w.takeCapacity(text.toDouble()) == DoserWork::Report::Refused && !w.partDone)
        formatRefused(number, QStringLiteral("наибольшая доза"), w.weightText(before), text);
}

void M42_Orvane::hasGetWeightScale(int number, const QString& text)
{
    const int index = indexOfDevice(number);
    if (isShownInSettings(index))
        m42->setWeightScaleText(text);
    DoserWork& w = work[index];
    const QString before = w.weightScale;
    if (w.takeUnit(text) == DoserWork::Report::Refused) {
        formatRefused(number, QStringLiteral("единица веса"), before, text);
        return;
    }
    for (QLabel* label : panel(index).labels(DoserPanel::UnitLabel))
        label->setText(text);
}

void M42_Orvane::hasGetPOVersion(int number, const QString& text)
{
    if (isShownInSettings(indexOfDevice(number)))
        m42->setPOVersionText(text);
}

void M42_Orvane::getProductsNames()
{
    execQuery(Statements::selectProductNames);
    m42->dellAllProductTypes();
    if (queryColumns == 0)
        return;
    for (int row = 0; row < queryRows; ++row)
        m42->addProductType(queryCell(row, 0));
}

void M42_Orvane::clearSettingsFields()
{
    m42->clearInfo();
}

void M42_Orvane::selectProductOf(int index)
{
    if (index >= 0 && index < deviceCount)
        m42->selectProductType(devices[index]->productName());
}

void M42_Orvane::showM42Settings()
{
    // On the doser whose panel the operator touched last.
    m42->selectDevice(touchedPanel);
    touchedPanel = -1;
    clearSettingsFields();
    const int index = m42->currentDeviceIndex();
    deviceConnectionTest(index);
    // Reloading the list passes through "no product" and the first product;
    // the doser keeps the product it had.
    const QString product = index >= 0 && index < deviceCount ? devices[index]->productName() : QString();
    getProductsNames();
    m42->selectProductType(product);
    centreOnWindow(m42.get());
    m42->show();
}

void M42_Orvane::checkM42Connection(int index)
{
    selectProductOf(index);
    clearSettingsFields();
    deviceConnectionTest(index);
}

void M42_Orvane::changeM42Product(int index, const QString& product)
{
    if (index < 0 || index >= deviceCount)
        return;
    devices[index]->setProductName(product);
    panel(index).showTitle(product);
}

void M42_Orvane::startTestMode()
{
    const int index = m42->currentDeviceIndex();
    if (index >= 0 && index < deviceCount)
        devices[index]->startTestMode();
}

void M42_Orvane::stopTestMode()
{
    const int index = m42->currentDeviceIndex();
    if (index >= 0 && index < deviceCount)
        devices[index]->stopTestMode();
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
    // A port gone is tried again under the name chosen last; another name
    // chosen meanwhile ends the wait for it.
    const bool wasGone = portGone;
    if (portGone && name != chosenPort)
        stopWaitingForPort();
    chosenPort = name;
    if (name.isEmpty()) {
        markAllDisconnected();
        return;
    }
    const int opened = link->openPort(name);
    link->setReadTimeout(M42Link::ReplyTimeoutMs);
    journal(ProductionRecords::EventKind::PortChosen, 0,
            (opened == 1 ? QStringLiteral("Порт %1 открыт") : QStringLiteral("Порт %1 не открыт")).arg(name));
    if (opened != 1) {
        markAllDisconnected();
        return;
    }
    setCOMPortRate(rs232->getCurrentCOMPortRate());
    if (portGone)
        portBackActions();
    else if (wasGone)
        resumeAfterPort();
}

void M42_Orvane::setCOMPortRate(const QString& text)
{
    link->setBaudRate(text.toInt(nullptr, 10));
    pacer.setBaudRate(link->port().baudRate());
}

M42_Orvane::LineChoice M42_Orvane::rememberedLineChoice()
{
    const ConsoleSettings::LineChoice choice = ConsoleSettings().lineChoice();
    return {choice.port, choice.rate};
}

LinePacer::Pace M42_Orvane::rememberedPace()
{
    const ConsoleSettings settings;
    bool known = false;
    const LinePacer::Pace pace = LinePacer::paceFromText(settings.linePace(), &known);
    if (!known)
        trace(QStringLiteral("Unknown line pace in %1, the dosers' pace is kept\n").arg(settings.file()));
    return pace;
}

void M42_Orvane::rememberCOMPort(const QString& name)
{
    ConsoleSettings().rememberLinePort(name);
}

void M42_Orvane::rememberCOMPortRate(const QString& rate)
{
    ConsoleSettings().rememberLineRate(rate);
}
