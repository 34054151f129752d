/*
 * Models one doser as a state machine that has no timer of its own: callers pass in the time, and
 * advance() works out what has happened since the last call. A command enters through handle(),
 * which brings the state up to the present, applies the command and builds the reply from the
 * result. Weights are kept as whole steps of the doser's resolution, scaleFactor steps to the
 * unit, and become doubles only for settings, rate arithmetic and state(). Phases move between
 * Stopped, Filling and Discharging, and each change is recorded with its time. Nothing here locks,
 * so calls on one doser must be serialised by the caller.
 */
#include "sim/simdoser.h"

#include "sim/simwire.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// The far end's own reading of the codes, not device/m42protocol.h: a number
// the console got wrong must fail against it, not agree with itself.
enum Code : quint8 {
    NetWeight = 0,
    Version = 3,
    ResetError = 4,
    SetDoseWeight = 8,
    GetPlus = 10,
    SetPlus = 11,
    GetMinus = 12,
    SetMinus = 13,
    FillWeight = 14,
    FillSetWeight = 15,
    ContinueFill = 17,
    Discharge = 20,
    FullCycle = 22,
    Counters = 24,
    Stop = 26,
    TestMode = 39,
    Format = 44,
};

enum StatusBit : quint8 {
    Working = 0x02,
    NeedsDownload = 0x10,
    Alarm = 0x80,
};

constexpr qint64 UsPerMs = 1000;
constexpr double UsPerSecond = 1e6;

// The value field is a signed 24-bit integer on the console's side.
constexpr qint64 MaxScaled = 0x7FFFFF;
constexpr qint64 MinScaled = -0x800000;

// Whole-number arithmetic keeps the factor exact. A qint64 holds at most 10^18, so callers must
// keep decimals at 18 or below.
qint64 pow10(quint8 decimals)
{
    qint64 factor = 1;
    for (quint8 i = 0; i < decimals; ++i)
        factor *= 10;
    return factor;
}

} // namespace

// At the slower rate of 2 units a second, ten units take 5 s to fill.
SimDoser::Config SimDoser::Config::forProfile(Profile profile)
{
    Config config;
    if (profile == Profile::Fast) {
        config.fillRate = 5000.0;   // a full hopper in 2 ms
        config.dischargeMs = 2;
    } else {
        config.fillRate = 2.0;
        config.dischargeMs = 1500;
    }
    return config;
}

// With these at zero fillDeviationRaw() returns 0. overfillPercent is left alone, so a configured
// overfill still shifts the fill.
void SimDoser::Config::makeExact()
{
    deviationSteps = 0;
    largeDeviationSteps = 0;
    largeDeviationPercent = 0;
}

// Mixing the address into the seed gives each doser its own run of deviations that still repeats
// for one seed. toRaw() reads scaleFactor, so that member must be declared before plusRaw and
// minusRaw in the class: declaration order, not this list, decides what is initialised first.
SimDoser::SimDoser(int address, const Config& config, quint32 seed)
    : addr(address)
    , cfg(config)
    , random(seed ^ (0x9E3779B9u * static_cast<quint32>(address)))
    , scaleFactor(pow10(config.decimals))
    , plusRaw(toRaw(config.plusTolerance))
    , minusRaw(toRaw(config.minusTolerance))
    , totalRaw(config.totalStart)
{
}

qint64 SimDoser::toRaw(double value) const
{
    return qRound64(value * static_cast<double>(scaleFactor));
}

double SimDoser::fromRaw(qint64 raw) const
{
    return static_cast<double>(raw) / static_cast<double>(scaleFactor);
}

// The command's value in this doser's resolution, whatever decimals it was sent with.
qint64 SimDoser::commandRaw(const M42DataPacket& command) const
{
    const qint64 field = SimWire::scaledField(command);
    // data3 comes off the wire and may be as high as 255, for which pow10() would overflow;
    // anything above 9 counts as 9.
    const qint64 sentFactor = pow10(command.data3 > 9 ? 9 : command.data3);
    // Integer division cuts towards zero, so half the divisor is added with the sign of the field
    // to round to nearest. With two decimals here, 1235 sent with three becomes (123500 + 500) /
    // 1000 = 124. In the other direction nothing is lost: 12 sent with none becomes 1200.
    if (sentFactor >= scaleFactor)
        return (field * scaleFactor + (field >= 0 ? sentFactor / 2 : -sentFactor / 2)) / sentFactor;
    return field * (scaleFactor / sentFactor);
}

// A time older than one already seen is replaced by the latest, so the doser never runs backwards.
qint64 SimDoser::monotonic(qint64 nowUs)
{
    latestUs = std::max(latestUs, nowUs);
    return latestUs;
}

// largeDeviationPercent is the chance in a hundred that the wider bound applies. The upper end of
// bounded() is exclusive, hence the + 1: a bound of 3 gives -3 to 3.
qint64 SimDoser::fillDeviationRaw()
{
    const bool large = cfg.largeDeviationPercent > 0 && random.bounded(100) < cfg.largeDeviationPercent;
    const int bound = std::max(0, large ? cfg.largeDeviationSteps : cfg.deviationSteps);
    if (bound == 0)
        return 0;
    return random.bounded(-bound, bound + 1);
}

M42DataPacket SimDoser::handle(const M42DataPacket& command, qint64 clockUs)
{
    const qint64 nowUs = monotonic(clockUs);
    advance(nowUs);
    M42DataPacket reply;
    reply.deviceId = 0;
    reply.source = static_cast<quint8>(addr);
    reply.code = command.code;
    reply.param = command.param;
    applyCommand(command, nowUs, reply);
    // A command may start something that takes no time, such as a discharge with dischargeMs at 0.
    // This second pass finishes it, so the status below shows the doser as it stands after the
    // command.
    advance(nowUs);
    reply.status = statusBits();
    reply.errors = alarm ? error : 0;
    return reply;
}

void SimDoser::applyCommand(const M42DataPacket& command, qint64 nowUs, M42DataPacket& reply)
{
    switch (command.code) {
    case NetWeight:
        putScaled(reply, hopperRaw, cfg.decimals);
        break;
    case Version:
        putScaled(reply, qRound64(cfg.version * 100.0), 2);
        break;
    case ResetError:
        clearAlarm();
        break;
    // Any value is stored, even zero or a negative one; tryStartFill() turns it away when a fill
    // is asked for. The echo is in the doser's own resolution, so the console sees the rounded
    // weight.
    case SetDoseWeight:
        doseWeightRaw = commandRaw(command);
        putScaled(reply, doseWeightRaw, cfg.decimals);
        break;
    case SetPlus:
        plusRaw = commandRaw(command);
        Q_FALLTHROUGH();
    case GetPlus:
        putScaled(reply, plusRaw, cfg.decimals);
        break;
    case SetMinus:
        minusRaw = commandRaw(command);
        Q_FALLTHROUGH();
    case GetMinus:
        putScaled(reply, minusRaw, cfg.decimals);
        break;
    // The result is not needed here: a refusal that raises an alarm shows in the status and error
    // bytes that handle() fills in afterwards.
    case FillWeight:
        tryStartFill(commandRaw(command), false, nowUs);
        break;
    case FillSetWeight:
        tryStartFill(doseWeightRaw, false, nowUs);
        break;
    case ContinueFill:
        if (!alarm && interrupted && phase == Phase::Stopped)
            resumeFill(nowUs);
        break;
    case Discharge:
        if (!alarm)
            putScaled(reply, discharge(nowUs), cfg.decimals);
        break;
    case FullCycle:
        tryStartFill(doseWeightRaw, true, nowUs);
        break;
    case Counters:
        applyCounterRequest(command.param, reply);
        break;
    case Stop:
        // A waiting fill is dropped as well. Left set, the flag would make setDecimals() refuse on
        // a doser that stands still.
        fillQueued = false;
        if (phase == Phase::Filling)
            interruptFill(nowUs);
        else if (phase == Phase::Discharging)
            closeGate(nowUs);
        break;
    case TestMode:
        // All ones in the 24-bit field switch it on, zero switches it off.
        testMode = command.data0 == 0xFF && command.data1 == 0xFF && command.data2 == 0xFF;
        break;
    case Format:
        applyFormatRequest(command.param, reply);
        break;
    default:
        break;
    }
}

// The two totals and param 19 use all four data bytes as one 32-bit number, so data3 is not a
// decimal count there. Param 16 gives the same dose count as 19, but in the 24-bit field, where it
// is clamped.
void SimDoser::applyCounterRequest(quint8 param, M42DataPacket& reply) const
{
    switch (param) {
    case 0:
        putScaled(reply, lastFillRaw, cfg.decimals);
        break;
    case 16:
        putScaled(reply, doseCount, 0);
        break;
    case 18: // no command resets the per-product total, so it equals the common one
    case 20:
        putRaw(reply, totalRaw);
        break;
    case 19:
        putRaw(reply, doseCount);
        break;
    default:
        break;
    }
}

void SimDoser::applyFormatRequest(quint8 param, M42DataPacket& reply) const
{
    switch (param) {
    case 0:
        putScaled(reply, toRaw(cfg.npd), cfg.decimals);
        break;
    case 1:
        // The resolution: one step, so data3 tells the console the decimals.
        putScaled(reply, 1, cfg.decimals);
        break;
    case 2:
    case 3:
        putScaled(reply, cfg.unit, 0);
        break;
    default:
        break;
    }
}

// Returns true when the fill has started or is waiting for the gate. A request during a fill, or
// for zero or less, is refused without an alarm. Capacity is checked before the wait for the gate,
// so an oversized dose raises its alarm at once, even during a discharge.
bool SimDoser::tryStartFill(qint64 targetRaw, bool thenDischarge, qint64 nowUs)
{
    if (alarm || phase == Phase::Filling || targetRaw <= 0)
        return false;
    if (targetRaw > toRaw(cfg.npd)) {
        // The console must split a task into doses the doser can weigh.
        raiseAlarm(OverCapacityError, nowUs);
        return false;
    }
    // Product poured onto an open gate would fall through it: the fill waits
    // until what runs out (reported with the discharge) is gone.
    if (phase == Phase::Discharging) {
        // There is one waiting place: a second request during the same discharge replaces the
        // first.
        fillQueued = true;
        queuedTargetRaw = targetRaw;
        queuedThenDischarge = thenDischarge;
        return true;
    }
    if (hopperRaw != 0) {
        // A doser refuses to fill on top of what its hopper already holds.
        raiseAlarm(HopperNotEmptyError, nowUs);
        return false;
    }
    startFill(targetRaw, thenDischarge, nowUs);
    return true;
}

void SimDoser::startFill(qint64 targetRaw, bool thenDischarge, qint64 nowUs)
{
    fillTargetRaw = targetRaw;
    // However far it misses, a fill delivers something: at least one step.
    const qint64 inFlightRaw = std::llround(double(targetRaw) * cfg.overfillPercent / 100.0);
    // The final weight is settled here, before any product flows, and contentAt() then climbs
    // towards it. A target of 1000 steps with 5 percent overfill and a deviation of -2 ends at
    // 1048.
    fillFinalRaw = std::max<qint64>(1, targetRaw + inFlightRaw + fillDeviationRaw());
    fillStartRaw = hopperRaw;
    fillStartUs = nowUs;
    dischargeAfterFill = thenDischarge;
    interrupted = false;
    phase = Phase::Filling;
    record(PhaseEvent::FillStarted, nowUs);
}

// fillFinalRaw is kept, so the fill carries on to the weight chosen at its start; only the
// starting point moves to the present content and time. interruptFill() has cleared
// dischargeAfterFill, so a continued full cycle does not discharge by itself.
void SimDoser::resumeFill(qint64 nowUs)
{
    fillStartRaw = hopperRaw;
    fillStartUs = nowUs;
    interrupted = false;
    phase = Phase::Filling;
    record(PhaseEvent::FillStarted, nowUs);
}

// Compares the hopper with the final weight, so callers must have advanced to nowUs first. The
// partial fill enters neither the totals nor the dose count; completeFill() does that if it is
// continued to its end.
void SimDoser::interruptFill(qint64 nowUs)
{
    phase = Phase::Stopped;
    dischargeAfterFill = false;
    interrupted = hopperRaw < fillFinalRaw;
    record(PhaseEvent::FillEnded, nowUs);
}

// endUs is the calculated end of the fill, not the moment a later call noticed it, so the recorded
// time does not depend on how often the doser is polled.
void SimDoser::completeFill(qint64 endUs)
{
    hopperRaw = fillFinalRaw;
    lastFillRaw = fillFinalRaw;
    // A 32-bit register: it wraps at 2^32.
    totalRaw += static_cast<quint32>(fillFinalRaw);
    ++doseCount;
    interrupted = false;
    phase = Phase::Stopped;
    record(PhaseEvent::FillEnded, endUs);
}

// Opens the gate from any phase and returns the weight to report. A running fill is cut short and
// its partial content discharged. A second discharge while the gate is open finds the hopper
// already emptied by closeGate() and reports 0, so the product is not reported twice.
qint64 SimDoser::discharge(qint64 nowUs)
{
    if (phase == Phase::Filling)
        interruptFill(nowUs);
    else if (phase == Phase::Discharging)
        closeGate(nowUs);   // the rest was reported when the gate opened
    qint64 reported = hopperRaw;
    if (negativeArmed) {
        // At least one step, so that even an empty hopper reports a negative weight. Arming lasts
        // for one discharge, and the product itself still runs out from the real content.
        reported = -(negativeRaw > 0 ? negativeRaw : std::max<qint64>(hopperRaw, 1));
        negativeArmed = false;
    }
    lastDischargeRaw = reported;
    dischargedRaw += reported;
    ++dischargeCount;
    // The doser reports the whole content at once; the product takes the
    // gate's time to run out.
    dischargeFromRaw = hopperRaw;
    interrupted = false;
    dischargeAfterFill = false;
    fillQueued = false;
    phase = Phase::Discharging;
    dischargeEndUs = nowUs + dischargeUs();
    record(PhaseEvent::DischargeStarted, nowUs);
    return reported;
}

void SimDoser::closeGate(qint64 nowUs)
{
    hopperRaw = 0;
    phase = Phase::Stopped;
    record(PhaseEvent::DischargeEnded, nowUs);
}

qint64 SimDoser::dischargeUs() const
{
    return std::max(0, cfg.dischargeMs) * UsPerMs;
}

// The content falls evenly over the gate's time: 900 steps with 500 ms of 1500 ms left gives 300.
// The check on dischargeUs() also guards the division.
qint64 SimDoser::contentWhileDischarging(qint64 nowUs) const
{
    const qint64 leftUs = dischargeEndUs - nowUs;
    if (dischargeUs() <= 0 || leftUs <= 0)
        return 0;
    return dischargeFromRaw * leftUs / dischargeUs();
}

// Rounds up, so the fill does not end before its last step has arrived: 1001 steps at 2000 steps a
// second take 500500 us. A rate of zero or less ends the fill at its start instead of leaving it
// running for good.
qint64 SimDoser::fillEndUs() const
{
    const double rate = cfg.fillRate * static_cast<double>(scaleFactor); // steps per second
    const qint64 remaining = fillFinalRaw - fillStartRaw;
    if (rate <= 0.0 || remaining <= 0)
        return fillStartUs;
    return fillStartUs + static_cast<qint64>(std::ceil(static_cast<double>(remaining) * UsPerSecond / rate));
}

qint64 SimDoser::contentAt(qint64 nowUs) const
{
    const double rate = cfg.fillRate * static_cast<double>(scaleFactor);
    const auto added = static_cast<qint64>(static_cast<double>(nowUs - fillStartUs) * rate / UsPerSecond);
    return std::min(fillFinalRaw, fillStartRaw + added);
}

// One call may pass through several phases. If a full cycle's fill ends at 0.5 s and its gate
// takes 1.5 s, a call at 3 s completes the fill, opens the gate at 0.5 s and closes it at 2 s,
// each stamped with its own time.
void SimDoser::advance(qint64 clockUs)
{
    const qint64 nowUs = monotonic(clockUs);
    if (phase == Phase::Filling) {
        const qint64 endUs = fillEndUs();
        if (nowUs < endUs) {
            hopperRaw = contentAt(nowUs);
            return;
        }
        const bool thenDischarge = dischargeAfterFill;
        completeFill(endUs);
        // The discharge starts when the fill ended, so it may be over by now too; control
        // therefore goes on to the check below.
        if (thenDischarge)
            discharge(endUs);
    }
    if (phase != Phase::Discharging)
        return;
    if (nowUs < dischargeEndUs) {
        hopperRaw = contentWhileDischarging(nowUs);
        return;
    }
    closeGate(dischargeEndUs);
    // A fill that waited for the gate may itself be over by now.
    if (startQueuedFill(dischargeEndUs))
        advance(nowUs);
}

bool SimDoser::startQueuedFill(qint64 nowUs)
{
    if (!fillQueued)
        return false;
    fillQueued = false;
    return tryStartFill(queuedTargetRaw, queuedThenDischarge, nowUs);
}

void SimDoser::record(PhaseEvent::Kind kind, qint64 atUs)
{
    if (phases.size() >= PhaseHistoryLimit)
        phases.removeFirst();
    phases.append({ kind, atUs });
}

// A doser standing still with product in its hopper sets neither Working nor NeedsDownload, which
// tells a finished fill from a running one and from an empty hopper.
quint8 SimDoser::statusBits() const
{
    quint8 status = 0;
    if (alarm)
        status |= Alarm;
    if (phase != Phase::Stopped)
        status |= Working;
    else if (hopperRaw == 0)
        status |= NeedsDownload;
    return status;
}

// A snapshot as of the last advance(); it does not move time itself, so the caller has to advance
// first for present values.
SimDoser::State SimDoser::state() const
{
    State s;
    s.address = addr;
    s.phase = phase;
    s.status = statusBits();
    s.alarm = alarm;
    s.error = error;
    s.testMode = testMode;
    s.interrupted = interrupted;
    s.hopper = fromRaw(hopperRaw);
    s.fillTarget = fromRaw(fillTargetRaw);
    s.doseWeight = fromRaw(doseWeightRaw);
    s.lastFill = fromRaw(lastFillRaw);
    s.lastDischarge = fromRaw(lastDischargeRaw);
    s.discharged = fromRaw(dischargedRaw);
    s.dischargeCount = dischargeCount;
    s.totalRaw = totalRaw;
    s.doseCount = doseCount;
    s.decimals = cfg.decimals;
    s.unit = cfg.unit;
    s.plusTolerance = fromRaw(plusRaw);
    s.minusTolerance = fromRaw(minusRaw);
    return s;
}

// Advancing first lets a fill that was already over count as a complete dose. After that a running
// fill stops with its partial content kept, while an open gate closes on an empty hopper. A new
// alarm replaces the number of an earlier one.
void SimDoser::raiseAlarm(quint8 errorNumber, qint64 nowUs)
{
    const qint64 atUs = monotonic(nowUs);
    advance(atUs);
    if (phase == Phase::Filling)
        interruptFill(atUs);
    else if (phase == Phase::Discharging)
        closeGate(atUs);
    alarm = true;
    error = errorNumber;
}

// interrupted is left as it is, so a fill cut short by an alarm can be continued once the alarm is
// cleared.
void SimDoser::clearAlarm()
{
    alarm = false;
    error = 0;
}

// Stays armed until the next discharge. A weight of zero or less, or one that rounds to no step,
// makes that discharge use the hopper's content instead.
void SimDoser::armNegativeDischarge(double weight)
{
    negativeArmed = true;
    negativeRaw = weight > 0.0 ? toRaw(weight) : 0;
}

// Replaces the content rather than adding to it, and a negative weight counts as empty. A running
// phase gets its end recorded, so its start in the history has a partner. Totals, dose count and
// last fill do not change.
void SimDoser::preload(double weight, qint64 nowUs)
{
    const qint64 atUs = monotonic(nowUs);
    advance(atUs);
    if (phase == Phase::Filling)
        record(PhaseEvent::FillEnded, atUs);
    else if (phase == Phase::Discharging)
        record(PhaseEvent::DischargeEnded, atUs);
    phase = Phase::Stopped;
    hopperRaw = std::max<qint64>(0, toRaw(weight));
    interrupted = false;
    dischargeAfterFill = false;
}

void SimDoser::setTotal(quint32 raw)
{
    totalRaw = raw;
}

bool SimDoser::setDecimals(quint8 decimals, qint64 nowUs)
{
    advance(monotonic(nowUs));
    if (decimals > MaxDecimals || phase != Phase::Stopped || fillQueued)
        return false;
    const qint64 to = pow10(decimals);
    const qint64 from = scaleFactor;
    // Rounds to the nearest new step, so going to fewer decimals loses detail: 1234 at three
    // decimals becomes 123 at two.
    const auto rescale = [to, from](qint64& raw) {
        raw = qRound64(static_cast<double>(raw) * static_cast<double>(to) / static_cast<double>(from));
    };
    for (qint64* raw : {&hopperRaw, &fillStartRaw, &fillFinalRaw, &fillTargetRaw, &dischargeFromRaw, &queuedTargetRaw,
                        &doseWeightRaw, &plusRaw, &minusRaw, &lastFillRaw, &lastDischargeRaw, &dischargedRaw,
                        &negativeRaw})
        rescale(*raw);
    cfg.decimals = decimals;
    scaleFactor = to;
    return true;
}

// Out-of-range values go out as the nearest limit instead of wrapping to a wrong weight or sign:
// 9000000 steps are sent as 8388607. The mask keeps the low three bytes of the two's complement,
// lowest first, so -5 goes out as FB FF FF.
void SimDoser::putScaled(M42DataPacket& reply, qint64 raw, quint8 decimals) const
{
    const auto field = static_cast<quint32>(std::clamp(raw, MinScaled, MaxScaled)) & 0xFFFFFFu;
    reply.data0 = static_cast<quint8>(field);
    reply.data1 = static_cast<quint8>(field >> 8);
    reply.data2 = static_cast<quint8>(field >> 16);
    reply.data3 = decimals;
}

void SimDoser::putRaw(M42DataPacket& reply, quint32 raw)
{
    reply.data0 = static_cast<quint8>(raw);
    reply.data1 = static_cast<quint8>(raw >> 8);
    reply.data2 = static_cast<quint8>(raw >> 16);
    reply.data3 = static_cast<quint8>(raw >> 24);
}
