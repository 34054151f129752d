/*
 * Runs serial exchanges on a worker thread, so that the caller of submit() does not wait for the
 * line. submit() queues a copied frame and starts the thread if it is not running; run() then
 * loops through takeNext(), exchange() and finishExchange(), and the outcome goes out through
 * handleReply(). The queue, phase, inFlight and stopRequested are shared under stateLock, with
 * stateChanged to wake the sleeping worker. The port has no lock of its own: closing an open port
 * or changing a setting stops the worker first.
 */
#include "device/serialschedule.h"

#include "core/trace.h"

#include <QDateTime>

#include <chrono>
#include <cstring>

SerialSchedule::SerialSchedule(const QString& portName, QObject* parent)
    : QThread(parent)
{
    trace("SerialSchedule()\n");
    if (!portName.isEmpty())
        openPort(portName);
}

SerialSchedule::~SerialSchedule()
{
    trace("~SerialSchedule()\n");
    closePort();
    // closePort() returns early when the port is not open, so a worker still asleep on the queue
    // is stopped here.
    stopWorker();
}

// Runs in either thread: exchange() logs from the worker, so a receiver living in the GUI thread
// gets the line by queued delivery under Qt's default connection type.
void SerialSchedule::log(const QString& message)
{
    emit hasSysMes(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy (hh:mm:ss:zzz) "))
                   + message + QLatin1Char('\n'));
}

int SerialSchedule::report(LinkStatus::Code code, const QString& message, const char* traceLine)
{
    if (!message.isEmpty())
        log(message);
    if (traceLine)
        trace(traceLine);
    setStatus(code);
    return code;
}

QString SerialSchedule::statusText(qint8 code) const
{
    switch (code) {
    case LinkStatus::Ok: return QStringLiteral("COM port operation successful");
    case LinkStatus::PortOpened: return QStringLiteral("COM port opened");
    case LinkStatus::PortClosed: return QStringLiteral("COM port closed");
    case LinkStatus::BadBaudRate: return QStringLiteral("COM port invalid baudrate");
    case LinkStatus::WriteFailed: return QStringLiteral("COM port write operation failed");
    case LinkStatus::ReadFailed: return QStringLiteral("COM port read operation failed");
    case LinkStatus::ReplyTimeout: return QStringLiteral("COM port reply timeout hit");
    case LinkStatus::WriteTimeout: return QStringLiteral("COM port write timeout hit");
    case LinkStatus::BadWriteTimeout: return QStringLiteral("COM port write delay error");
    case LinkStatus::BadReadTimeout: return QStringLiteral("COM port read delay error");
    case LinkStatus::NotOpened: return QStringLiteral("COM port not opened");
    case LinkStatus::NotClosed: return QStringLiteral("COM port not closed");
    default: return QStringLiteral("COM port undefined error");
    }
}

qint8 SerialSchedule::lastStatus() const
{
    // A code that fits a signed byte comes through unchanged: -1 is 255 under the mask and -1
    // again as qint8.
    return qint8(status.load() & 0xFF);
}

// submit() refuses frames as soon as this is set, but run() looks at it only when the thread
// starts, so a worker already running goes on with its queue.
void SerialSchedule::setSlaveMode(bool slave)
{
    slaveMode = slave;
    emit linkMaster(!slave);
}

int SerialSchedule::linkState() const
{
    std::lock_guard<std::mutex> lock(stateLock);
    return phase;
}

int SerialSchedule::pendingExchanges() const
{
    std::lock_guard<std::mutex> lock(stateLock);
    // The frame being exchanged has already left the queue, so it is added: three waiting and one
    // on the line give 4.
    return int(queue.size()) + (inFlight ? 1 : 0);
}

int SerialSchedule::openPort(const QString& name)
{
    closePort();
    // The worker is stopped: no exchange reads these now.
    currentPortName = name;
    // Each opening may report one loss of its own.
    lossReported = false;
    if (serialPort.open(name))
        return report(LinkStatus::Ok, QStringLiteral("Открыт порт %1").arg(name));
    log(QStringLiteral("Ошибка: невозможно открыть порт %1").arg(name));
    currentPortName.clear();
    return report(LinkStatus::NotOpened);
}

// The order matters: once the worker has ended, no exchange uses the descriptor and nothing is in
// flight, so the queue can be emptied and the port closed.
int SerialSchedule::closePort()
{
    if (!serialPort.isOpen())
        return report(LinkStatus::PortClosed);
    stopWorker();
    dropQueue();
    return report(serialPort.close() ? LinkStatus::Ok : LinkStatus::NotClosed);
}

int SerialSchedule::applyToPort(bool (SerialPort::*setter)(int), int value, const QString& done,
                                const QString& failed, LinkStatus::Code failCode)
{
    // Noted before the stop, because isRunning() is false afterwards.
    const bool wasRunning = isRunning();
    if (wasRunning)
        stopWorker();
    if (!(serialPort.*setter)(value))
        return report(failCode, failed.arg(value));
    // The queue was not touched by the stop, so the frames in it go out with the new setting.
    if (wasRunning || pendingExchanges() > 0)
        startWorker();
    return report(LinkStatus::Ok, done.arg(value));
}

int SerialSchedule::setReadTimeout(int ms)
{
    return applyToPort(&SerialPort::setReadTimeout, ms,
        QStringLiteral("Установлено предельное время ожидания ответного сообщения (чтение из COM порта) %1 мс"),
        QStringLiteral("Ошибка: невозможно установиьт предельное время ожидания ответного сообщения (чтение из COM порта) %1 мс"),
        LinkStatus::BadReadTimeout);
}

int SerialSchedule::setWriteTimeout(int ms)
{
    return applyToPort(&SerialPort::setWriteTimeout, ms,
        QStringLiteral("Установлено предельное время передачи сообщения (запись в COM порт) %1 мс"),
        QStringLiteral("Ошибка: невозможно установиьт предельное время передачи сообщения (запись в COM порт) %1 мс"),
        LinkStatus::BadWriteTimeout);
}

int SerialSchedule::setBaudRate(int baud)
{
    return applyToPort(&SerialPort::setBaudRate, baud,
                       QStringLiteral("Установлена скорость %1 бит/с"),
                       QStringLiteral("Ошибка: невозможно установиьт скорость %1 бит/с"),
                       LinkStatus::BadBaudRate);
}

int SerialSchedule::submit(quint16 length, const quint8* tx, quint16 replyLen, int replies)
{
    if (slaveMode)
        return report(LinkStatus::WriteFailed, QStringLiteral("Ошибка: невозможно отослать команду, режим SLAVE"));
    if (!serialPort.isOpen())
        return report(LinkStatus::PortClosed, QStringLiteral("Ошибка: порт %1 закрыт").arg(currentPortName));
    Exchange next;
    // A null tx gives an empty frame whatever the length says; otherwise the bytes are copied, so
    // the caller may reuse its buffer at once.
    next.tx = QByteArray(reinterpret_cast<const char*>(tx), tx ? length : 0);
    next.replyLength = replyLen;
    next.replies = qMax(replies, 0);
    {
        std::lock_guard<std::mutex> lock(stateLock);
        // The frame in flight is not counted, so 256 frames may wait behind it.
        if (int(queue.size()) >= MaxQueued) {
            return report(LinkStatus::WriteTimeout,
                          QStringLiteral("Ошибка: очередь порта %1 переполнена, команда не отправлена").arg(currentPortName),
                          "Ошибка: очередь порта переполнена\n");
        }
        // Before the frame can be taken: the worker's own status for its
        // exchange must not be overwritten by this one's acceptance.
        setStatus(LinkStatus::Ok);
        queue.push_back(std::move(next));
        // Only an idle link changes phase here; while an exchange is under way the phase belongs
        // to the worker.
        if (phase == Idle)
            phase = ReadyToSend;
    }
    stateChanged.notify_all();
    startWorker();
    return LinkStatus::Ok;
}

void SerialSchedule::startWorker()
{
    if (!isRunning())
        start(priority);
}

// Asks the worker to end after the exchange in hand and blocks until it has; frames still queued
// stay there. Not for calls from the worker itself, which cannot wait for its own end.
void SerialSchedule::stopWorker()
{
    if (!isRunning())
        return;
    // One stop at a time: a second caller waits here until the first has seen the thread end and
    // has cleared the request.
    idleGuard.acquire();
    {
        std::lock_guard<std::mutex> lock(stateLock);
        stopRequested = true;
    }
    stateChanged.notify_all();
    // An exchange is bounded by the port's timeouts; closing the port or
    // freeing the buffers under it would not be, so the wait goes on.
    if (!wait(WorkerStopTimeoutMs))
        wait();
    {
        std::lock_guard<std::mutex> lock(stateLock);
        // Cleared only after the thread has ended; left set, it would make the next worker quit at
        // its first takeNext().
        stopRequested = false;
    }
    idleGuard.release();
}

void SerialSchedule::setPhase(LinkState next)
{
    std::lock_guard<std::mutex> lock(stateLock);
    phase = next;
}

bool SerialSchedule::takeNext(Exchange& next)
{
    std::unique_lock<std::mutex> lock(stateLock);
    // The condition is tested again at each wake-up, so a spurious one, or a notify from
    // finishExchange(), sends the worker back to sleep.
    stateChanged.wait(lock, [this] { return !queue.empty() || stopRequested; });
    // A stop wins over a filled queue, which is how the waiting frames survive a change of
    // settings.
    if (stopRequested)
        return false;
    next = std::move(queue.front());
    queue.pop_front();
    // Set under the same lock as the pop, so pendingExchanges() never sees the frame in neither
    // place.
    inFlight = true;
    phase = ReadyToSend;
    return true;
}

int SerialSchedule::finishExchange()
{
    int waiting = 0;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        inFlight = false;
        waiting = int(queue.size());
        // With two frames waiting the link goes straight to ReadyToSend and 2 is returned for
        // exchangeEnded; with none it is Idle.
        phase = waiting > 0 ? ReadyToSend : Idle;
    }
    stateChanged.notify_all();
    return waiting;
}

void SerialSchedule::dropQueue()
{
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        dropped = queue.size();
        queue.clear();
        phase = inFlight ? phase : Idle;
    }
    if (dropped > 0)
        trace(QStringLiteral("%1 command(s) not sent: the port was closed\n").arg(dropped));
}

void SerialSchedule::run()
{
    if (slaveMode)
        return;
    Exchange current;
    while (takeNext(current)) {
        exchange(current);
        emit exchangeEnded(finishExchange());
    }
}

// The pointers given to handleReply() lead into the current frame and rxBuffer, which the next
// exchange overwrites, so a handler must copy what it wants to keep.
void SerialSchedule::exchange(const Exchange& current)
{
    const auto* tx = reinterpret_cast<const quint8*>(current.tx.constData());
    const auto txLength = quint16(current.tx.size());
    if (!serialPort.isOpen()) {
        log(QStringLiteral("Ошибка: порт не открыт"));
        setStatus(LinkStatus::NotOpened);
        return;
    }
    // Late bytes of an earlier exchange would otherwise be counted as the start of this reply.
    serialPort.purgeReceive();
    const int written = serialPort.write(tx, txLength);
    if (written != txLength) {
        log(QStringLiteral("Ошибка: послано %1 байт (корректно %2 байт)").arg(written).arg(txLength));
        setStatus(LinkStatus::WriteFailed);
        reportIfGone();
        // A failed or short write still ends in handleReply(), with a null rx and count 0, so the
        // handler learns that this frame got no answer.
        handleReply(tx, txLength, nullptr, 0, 0, current.replies);
        return;
    }
    // Means that the frame was sent. A missing reply does not change it here; the handler sees
    // that from the count.
    setStatus(LinkStatus::Ok);
    setPhase(AwaitingReply);
    const int complete = receiveReplies(current);
    setPhase(Delivering);
    reportIfGone();
    const auto* rx = reinterpret_cast<const quint8*>(rxBuffer.constData());
    if (complete > 0)
        handleReply(tx, txLength, rx, current.replyLength, complete, current.replies);
    else
        handleReply(tx, txLength, nullptr, 0, 0, current.replies);
}

void SerialSchedule::reportIfGone()
{
    if (lossReported || !serialPort.isGone())
        return;
    lossReported = true;
    log(QStringLiteral("Ошибка: порт %1 недоступен").arg(currentPortName));
    emit portLost(currentPortName);
}

// Returns the number of complete reply frames. For three replies of 8 bytes it asks for 24; if the
// line goes quiet after 20, the result is 20 / 8 = 2 and the last 4 bytes are not counted.
int SerialSchedule::receiveReplies(const Exchange& current)
{
    const int replyLength = current.replyLength;
    if (replyLength == 0 || current.replies <= 0)
        return 0;
    const int wanted = replyLength * current.replies;
    // The buffer only grows, and a shorter exchange reuses its front part.
    if (rxBuffer.size() < wanted)
        rxBuffer = QByteArray(wanted, '\0');
    std::memset(rxBuffer.data(), 0, size_t(wanted));
    auto* rx = reinterpret_cast<quint8*>(rxBuffer.data());
    int got = 0;
    while (got / replyLength < current.replies) {
        // Never past the expected replies: the buffer holds exactly those.
        const int n = serialPort.read(rx + got, qMin<int>(replyLength, wanted - got));
        if (n <= 0)
            break;
        // A read may end inside a frame; the next one continues at this offset, so a frame may
        // arrive in pieces.
        got += n;
    }
    return got / replyLength;
}
