// The doser panels: switching dosers on and off, their state words and colours,
// the figures they show, and what the line says of each doser.
#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "app/linestatusstrip.h"
#include "db/weighttext.h"
#include "device/m42device.h"
#include "input/lineeditembedded.h"
#include "line/linesupervisor.h"
#include "windows/m42settings.h"

#include <QGroupBox>
#include <QLabel>

namespace {

// Carries what the dosers report to their panels, and the operator's switching back to the batch
// and the line. Device indexes count from 0 here while DoserPanel counts from 1, and panel() makes
// that shift for the rest of the code. A state word heard from a doser is painted on its label and
// published to the plant in the same call. The settings dialog is written to only while it is on
// the doser concerned, which isShownInSettings decides.
struct StateColour
{
    const char* text;
    QColor colour;
};

// paintStateLabel finds a row by its exact text, so a state word changed elsewhere must be changed
// here too, letter for letter.
const StateColour stateColours[] = {
    // Dark enough to read on the panel's grey also when it is locked (above 4.5:1).
    { "НЕТ СВЯЗИ", QColor(190, 30, 30) },
    { "АВАРИЯ", QColor(190, 30, 30) },
    { "РАБОТА", QColor(20, 115, 20) },
    { "ОСТАНОВ", QColor(0, 0, 0) },
};

// Must stay equal to the first row of stateColours, or the label would not turn red when the link
// is lost.
const QString& noLinkText()
{
    static const QString text = QStringLiteral("НЕТ СВЯЗИ");
    return text;
}

} // namespace

// The argument says only on or off, so each of these slots fixes the index of its own doser.
void M42_Orvane::setDeviceActive0(bool on) { setDeviceActive(0, on); }
void M42_Orvane::setDeviceActive1(bool on) { setDeviceActive(1, on); }
void M42_Orvane::setDeviceActive2(bool on) { setDeviceActive(2, on); }
void M42_Orvane::setDeviceActive3(bool on) { setDeviceActive(3, on); }
void M42_Orvane::setDeviceActive4(bool on) { setDeviceActive(4, on); }

void M42_Orvane::setDeviceActive(int index, bool on)
{
    batch->switchDoser(index, on);
}

void M42_Orvane::putOnPanel(int index, const QString& product, const QString& task, const QString& dispensed)
{
    changeM42Product(index, product);
    showOnPanel(index, product, task, dispensed);
    // Switching on comes last: by then the device has its product name and the panel its figures.
    setDeviceActive(index, true);
}

void M42_Orvane::showOnPanel(int index, const QString& product, const QString& task, const QString& dispensed)
{
    const DoserPanel shown = panel(index);
    shown.showTitle(product);
    shown.showSwitchedOn(task);
    setDispensed(index, dispensed.toDouble());
}

void M42_Orvane::deviceConnectionTest(int index)
{
    line->deviceConnectionTest(index);
}

void M42_Orvane::resetAllCurrentDevicesInformation()
{
    // All dosers are marked done and lose their product before the first one is switched off in
    // the second loop.
    for (int i = 0; i < deviceCount; ++i) {
        batch->work(i).partDone = true;
        changeM42Product(i, QString());
    }
    for (int i = 0; i < deviceCount; ++i) {
        panelBox(i)->setChecked(false);
        // setChecked signals only a change, so a box that was already clear needs this call for
        // its doser to be switched off too.
        setDeviceActive(i, false);
    }
}

void M42_Orvane::connectionErrorActions(int number) { line->connectionErrorActions(number); }
void M42_Orvane::hasCurrentStateActions(int number, const QString& state) { line->hasCurrentStateActions(number, state); }
void M42_Orvane::workErrorActions(int number, const QString& message) { line->workErrorActions(number, message); }

void M42_Orvane::showSilent(int index)
{
    if (QLabel* label = panel(index).label(DoserPanel::StateLabel))
        paintStateLabel(label, noLinkText(), true);
    publishDoserState(index, noLinkText());
    if (isShownInSettings(index))
        m42->clearInfo();
    // Once the doser is silent, its last net weight would pass for a current one.
    if (QLabel* net = panel(index).label(DoserPanel::NetLabel))
        net->clear();
}

void M42_Orvane::showDoserState(int index, const QString& state, const QString& alarm)
{
    // The message put there by showAlarm stays while the doser still reports the alarm state; any
    // other state clears it.
    if (isShownInSettings(index) && state != QStringLiteral("АВАРИЯ"))
        m42->clearErrorMessage();
    if (QLabel* label = panel(index).label(DoserPanel::StateLabel))
        paintStateLabel(label, state, true);
    publishDoserState(index, state, alarm);
}

void M42_Orvane::showAlarm(int index, const QString& message)
{
    if (isShownInSettings(index))
        m42->setErrorMessage(message);
}

// Not heard, though not blamed: each panel, and the plant, as the strip says.
void M42_Orvane::showPortLost()
{
    for (int i = 0; i < deviceCount; ++i) {
        // Dosers that are switched off keep their state word, as nothing was expected from them.
        if (!line->isActive(i))
            continue;
        if (QLabel* label = panel(i).label(DoserPanel::StateLabel))
            paintStateLabel(label, noLinkText(), true);
        publishDoserState(i, noLinkText());
    }
}

QLabel* M42_Orvane::getLabel(int number, int kind) const
{
    // number counts from 1 and panel() from 0, so number 1 asks for index 0. The cast does not
    // check kind, which must be a value of DoserPanel::Kind.
    return panel(number - 1).label(DoserPanel::Kind(kind));
}

// In the doser's own number format, as its task and the record have it.
void M42_Orvane::setDispensed(int index, double value)
{
    // Callers may pass an index that belongs to no doser; it must not reach the array or the
    // batch.
    if (index < 0 || index >= deviceCount)
        return;
    shownDispensed[index] = value;
    // Until the doser has told its format, the figure as it is.
    const DoserWork& w = batch->work(index);
    // QString::number keeps six significant digits, so until the format is known 1234.567 shows as
    // 1234.57.
    if (QLabel* label = panel(index).label(DoserPanel::DispensedLabel))
        label->setText(w.scaleKnown ? w.weightText(value) : QString::number(value));
}

void M42_Orvane::showNetWeight(int index, double weight, quint8 decimals)
{
    QLabel* label = panel(index).label(DoserPanel::NetLabel);
    if (!label)
        return;
    // Comes after the label check, so a panel with no net label publishes no weight either.
    publishNetWeight(index, weight, decimals);
    const QString unit = batch->work(index).weightScale;
    // With no unit known the text ends at the figure, without a trailing space.
    label->setText(QStringLiteral("нетто ") + WeightText::format(weight, decimals)
                   + (unit.isEmpty() ? QString() : QStringLiteral(" ") + unit));
}

void M42_Orvane::showTolerance(int index, bool plus, const QString& text)
{
    if (LineEditEmbedded* field = panel(index).field(plus ? DoserPanel::PlusField : DoserPanel::MinusField))
        field->setText(text);
}

void M42_Orvane::showUnit(int index, const QString& unit)
{
    for (QLabel* label : panel(index).labels(DoserPanel::UnitLabel))
        label->setText(unit);
}

void M42_Orvane::showLineStatus()
{
    if (statusStrip)
        statusStrip->showFaults(line->faults(), batch->lineBatch(), batch->driftNotices());
}

void M42_Orvane::paintStateLabel(QLabel* label, const QString& text, bool bold)
{
    QPalette palette = label->palette();
    QFont font = label->font();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    label->setText(text);
    // A word that is not in the table leaves the label in the colour it already had; only text and
    // weight change.
    for (const StateColour& state : stateColours) {
        if (text == QString::fromUtf8(state.text)) {
            palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(state.colour, Qt::SolidPattern));
            break;
        }
    }
    label->setPalette(palette);
    label->setFont(font);
}

// Unlike showPortLost this takes in dosers that are switched off as well, and only paints: nothing
// is published.
void M42_Orvane::markAllDisconnected()
{
    for (int i = 0; i < deviceCount; ++i) {
        QLabel* label = panel(i).label(DoserPanel::StateLabel);
        if (!label)
            return;
        paintStateLabel(label, noLinkText(), true);
    }
}

bool M42_Orvane::isShownInSettings(int index) const
{
    // A negative index means no doser. Without the first check it would match a dialog that has
    // none selected and reports a negative index too.
    return index >= 0 && m42 && m42->currentDeviceIndex() == index;
}

DoserPanel M42_Orvane::panel(int index) const
{
    return DoserPanel(this, index + 1);
}

QGroupBox* M42_Orvane::panelBox(int index) const
{
    return panel(index).box();
}
