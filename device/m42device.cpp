/*
 * Turns console requests into M42 command frames and the doser's replies into signals. A command
 * slot fills the shared scratch record through prepare() and emits it by requestSignal; nothing
 * here waits for an answer. Replies arrive later in replyPacketReceived(), which drops those from
 * other dosers and separates substitutes from real replies. A real one then passes through the
 * state word, the alarm and cycle check, and last the value signal picked by command code and
 * parameter.
 */
#include "device/m42device.h"

#include "device/m42link.h"

#include "core/trace.h"

#include <cmath>

using namespace M42Protocol;

M42Device::M42Device(M42Link* link, QObject* parent)
    : Device(parent)
{
    scratch.clear();
    // Without a link the object can still be built and used; its requests then reach only what
    // else is connected to requestSignal.
    if (link) {
        connect(this, &M42Device::requestSignal, link, &M42Link::sendCommandPacket);
        connect(link, &M42Link::replyPacketReceived, this, &M42Device::replyPacketReceived);
    }
}

M42Device::~M42Device()
{
    trace("~M42Device()\n");
}

QString M42Device::errorText(quint8 error)
{
    // Numbers in the gaps, such as 6 and 7, give an empty string, which checkState() takes as
    // nothing to report.
    switch (error) {
    case 1: return QStringLiteral("Ошибка данных в EEPROM калибровки или конфигурации");
    case 2: return QStringLiteral("Ошибка данных в EEPROM параметров работы или рецепта");
    case 3: return QStringLiteral("Ошибка, нет питания в силовых цепях");
    case 4: return QStringLiteral("Ошибка в номере компонента");
    case 5: return QStringLiteral("Ошибка, нестабильны показания датчика веса");
    case 8: return QStringLiteral("Ошибка, нет подачи продукта");
    case 9: return QStringLiteral("Ошибка, ГПУ не пустое (при попытке набора вес отличен от нуля)");
    case 10: return QStringLiteral("Ошибка, тайм-аут концевика открытия шиберной задвижки");
    case 11: return QStringLiteral("Ошибка, тайм-аут концевика закрытия шиберной задвижки");
    case 12: return QStringLiteral("Ошибка, уменьшение веса при наборе дозы");
    case 13: return QStringLiteral("Ошибка, не зафиксирована тара (при фиксации по команде)");
    case 14: return QStringLiteral("Ошибка, мало продукта)");
    case 15: return QStringLiteral("Ошибка, Низкое давление");
    case 16: return QStringLiteral("Ошибка, выход управляющего сигнала за диапазон 0 - 100%");
    case 17: return QStringLiteral("Ошибка, большой перерасход (жидкости)");
    case 18: return QStringLiteral("Ошибка, Низкая производительность (проходные весы)");
    default: return QString();
    }
}

// ---- commands

void M42Device::prepare(Command code, quint8 param)
{
    // Clearing first keeps one command's value out of the next: after startTestMode() the three
    // 0xFF bytes would otherwise still be in the record.
    scratch.clear();
    // The id has to fit one byte. Replies are compared with the whole number, so an id of 257
    // would address doser 1 and then match no reply.
    scratch.deviceId = quint8(getDeviceID() & 0xFF);
    scratch.code = code;
    scratch.param = param;
}

void M42Device::send(Command code, quint8 param)
{
    prepare(code, param);
    // The signal takes the record by value, so the next command can reuse scratch even while this
    // frame is still queued for a slot.
    emit requestSignal(scratch);
}

// The text is read with a decimal point whatever the system locale: "12.5" is 12.5, while "12,5"
// is not a number.
void M42Device::sendValue(Command code, quint8 param, const QString& text, quint8 decimals)
{
    prepare(code, param);
    // Not a number reads as 0; a value that does not fit still goes out, as zero.
    scratch.setValue(text.toDouble(), decimals);
    emit requestSignal(scratch);
}

void M42Device::requestWeightNETTO() { send(ReadNetWeight); }
void M42Device::requestPOVersion() { send(ReadVersion); }
void M42Device::resetErrorFlag() { send(ResetError); }
void M42Device::setDoseWeight(const QString& weight, quint8 decimals) { sendValue(SetDoseWeight, DoseWeightParam, weight, decimals); }
void M42Device::requestDoseFaultPlus() { send(ReadPlusTolerance); }
void M42Device::setDoseFaultPlus(const QString& tolerance, quint8 decimals) { sendValue(SetPlusTolerance, NoParam, tolerance, decimals); }
void M42Device::requestDoseFaultMinus() { send(ReadMinusTolerance); }
void M42Device::setDoseFaultMinus(const QString& tolerance, quint8 decimals) { sendValue(SetMinusTolerance, NoParam, tolerance, decimals); }
void M42Device::downloadDose(const QString& weight, quint8 decimals) { sendValue(FillToWeight, NoParam, weight, decimals); }
void M42Device::downloadDose() { send(FillToDoseWeight); }
void M42Device::continueDownload() { send(ContinueFill); }
void M42Device::uploadDose() { send(Discharge); }
void M42Device::doFullCycle() { send(FullCycle); }
// The five counter requests share one command code; raiseCounterSignal() tells their replies apart
// by the parameter byte alone.
void M42Device::requestSumWeightOfLastDownload() { send(ReadCounter, LastFillWeight); }
void M42Device::requestDoseCount() { send(ReadCounter, DoseCount); }
void M42Device::requestTotalWeight() { send(ReadCounter, TotalWeight); }
void M42Device::requestTotalCommonDoseCount() { send(ReadCounter, TotalCommonDoseCount); }
void M42Device::requestTotalCommonWeight() { send(ReadCounter, TotalCommonWeight); }
void M42Device::stopWork() { send(Stop); }
void M42Device::requestNPD() { send(ReadFormat, Capacity); }
void M42Device::requestScale() { send(ReadFormat, ScaleStep); }
void M42Device::requestWeightScale() { send(ReadFormat, WeightUnit); }
void M42Device::requestTotalWeightScale() { send(ReadFormat, TotalWeightUnit); }

void M42Device::startTestMode()
{
    // The 24-bit field all ones (-1) switches test mode on.
    prepare(TestMode, NoParam);
    scratch.data0 = scratch.data1 = scratch.data2 = 0xFF;
    emit requestSignal(scratch);
}

// Relies on prepare() leaving the value bytes at zero: the same code with a zero value means off.
void M42Device::stopTestMode() { send(TestMode); }

// ---- replies

void M42Device::replyPacketReceived(M42DataPacket packet, quint32 index, quint32 expected)
{
    Q_UNUSED(expected);
    const int id = getDeviceID();
    // A substitute passes this test too, because markFailed() makes the addressed doser its
    // sender.
    if (packet.source != id)
        return;
    // A substitute is the command sent, so its value is the console's own: it
    // only tells that the doser was not heard.
    if (index == 0 || packet.isSubstitute()) {
        // A substitute is marked as an alarm, so this takes the alarm branch and can ask for a
        // stop before the connection error is announced. Its value never gets as far as
        // raiseValueSignal().
        checkState(packet);
        emit hasConnectionErrorSignal(id);
        return;
    }
    // Listeners hear the state first, then alarm or cycle signals, then the value. An alarm does
    // not hold the value back: a discharge reply with Alarm set still reports its weight.
    emit hasCurrentStateSignal(id, stateWord(packet.status));
    checkState(packet);
    raiseValueSignal(packet);
}

QString M42Device::stateWord(quint8 status)
{
    // Alarm outranks Working, so a status of 0x82 reads as an alarm and not as running.
    if (status & Alarm)
        return QStringLiteral("АВАРИЯ");
    if (status & Working)
        return QStringLiteral("РАБОТА");
    return QStringLiteral("ОСТАНОВ");
}

void M42Device::checkState(const M42DataPacket& packet)
{
    const int id = getDeviceID();
    if (packet.status & Alarm) {
        // An alarm without an error number still stops the work, only without a text. One whose
        // number has no text, such as 6, raises neither signal.
        if (packet.errors == 0) {
            emit needToStopTheWork(id);
            return;
        }
        const QString text = errorText(packet.errors);
        if (text.isEmpty())
            return;
        emit hasErrorSignal(id, text);
        emit needToStopTheWork(id);
        return;
    }
    // Both bits count together. Status 0x10 is stopped and waiting for a fill, 0x00 is stopped
    // with a dose to discharge, and 0x02 or 0x12 is still working, so neither signal is raised.
    const quint8 cycleBits = packet.status & (NeedsFill | Working);
    if (cycleBits == NeedsFill)
        emit workStoppedMustDownloadSignal(id);
    else if (cycleBits == 0)
        emit workStoppedMustUploadSignal(id);
}

QString M42Device::valueText(const M42DataPacket& packet)
{
    // The reply's own data3 sets the number of decimals: a value of 12.5 with data3 = 2 becomes
    // "12.50".
    return QStringLiteral("%1").arg(double(packet.value()), 0, 'f', packet.data3);
}

// A raw value of -1 therefore prints as 4294967295.
QString M42Device::integerText(const M42DataPacket& packet)
{
    // The doser's 32-bit counters are unsigned and wrap at 2^32.
    return QString::number(static_cast<quint32>(packet.rawValue()));
}

QString M42Device::unitWord(const M42DataPacket& packet)
{
    // The fraction is cut off, not rounded, and only the low byte of the rest selects the unit:
    // 1.9 gives 1, and 258 gives 2.
    const long double whole = std::trunc(packet.value());
    switch (static_cast<qint64>(whole) & 0xFF) {
    case 0: return QStringLiteral("г");
    case 1: return QStringLiteral("кг");
    case 2: return QStringLiteral("т");
    default: return QString();
    }
}

void M42Device::raiseValueSignal(const M42DataPacket& packet)
{
    const int id = getDeviceID();
    // Codes without a case, such as Stop or ContinueFill, raise no value signal; their replies
    // matter only for the status handled before.
    switch (packet.code) {
    case ReadNetWeight:
        emit hasGetWeightNETTOSignal(id, valueText(packet));
        emit netWeightReported(id, double(packet.value()), packet.data3, (packet.status & Working) != 0);
        break;
    case ReadVersion: emit hasGetPOVersionSignal(id, valueText(packet)); break;
    case SetDoseWeight: emit hasSetDoseWeightSignal(id, valueText(packet)); break;
    // Reading and setting a tolerance end in the same signal, so a listener shows the doser's
    // answer the same way after either.
    case ReadPlusTolerance:
    case SetPlusTolerance: emit hasGetDoseFaultPlusSignal(id, valueText(packet)); break;
    case ReadMinusTolerance:
    case SetMinusTolerance: emit hasGetDoseFaultMinusSignal(id, valueText(packet)); break;
    case Discharge:
        emit hasGetDoseUploadSignal(id, valueText(packet));
        emit dischargeReported(id, double(packet.value()), packet.data3);
        break;
    case ReadCounter: raiseCounterSignal(packet); break;
    case ReadFormat: raiseFormatSignal(packet); break;
    default: break;
    }
}

void M42Device::raiseCounterSignal(const M42DataPacket& packet)
{
    const int id = getDeviceID();
    switch (packet.param) {
    case LastFillWeight: emit hasGetSumWeightOfLastDownloadSignal(id, valueText(packet)); break;
    case DoseCount: emit hasGetDoseCountSignal(id, valueText(packet)); break;
    // The running totals are printed as unsigned integers from the raw field, while the two
    // counters above go through value() and the decimals in data3.
    case TotalWeight: emit hasGetTotalWeightSignal(id, integerText(packet)); break;
    case TotalCommonDoseCount: emit hasGetTotalCommonDoseCountSignal(id, integerText(packet)); break;
    case TotalCommonWeight: emit hasGetTotalCommonWeightSignal(id, integerText(packet)); break;
    default: break;
    }
}

void M42Device::raiseFormatSignal(const M42DataPacket& packet)
{
    const int id = getDeviceID();
    switch (packet.param) {
    case Capacity:
        emit hasGetNPDSignal(id, valueText(packet));
        break;
    case ScaleStep:
        emit hasGetScaleSignal(id, valueText(packet));
        // The second overload hands over the decimal count as a number, so a receiver need not
        // work it out from the text.
        emit hasGetScaleSignal(id, packet.data3);
        break;
    case WeightUnit:
    case TotalWeightUnit: {
        const QString unit = unitWord(packet);
        // An unknown unit number raises no signal, so receivers are never handed an empty unit.
        if (unit.isEmpty())
            break;
        if (packet.param == WeightUnit)
            emit hasGetWeightScaleSignal(id, unit);
        else
            emit hasGetTotalWeightScaleSignal(id, unit);
        break;
    }
    default:
        break;
    }
}
