#include "device/serialschedule.h"

#include "core/trace.h"

#include <QDateTime>

#include <chrono>
#include <cstring>

namespace {

constexpr int DefaultBufferSize = 128;

} // namespace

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
    stopWorker();
}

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
    return qint8(status.load() & 0xFF);
}

void SerialSchedule::setSlaveMode(bool slave)
{
    slaveMode = slave;
    emit linkMaster(!slave);
}

int SerialSchedule::linkState() const
{
    std::lock_guard<std::mutex> lock(stateLock);
    return permits;
}

void SerialSchedule::ensureBuffers()
{
    if (txBuffer.isEmpty())
        txBuffer = QByteArray(DefaultBufferSize, '\0');
    if (rxBuffer.isEmpty())
        rxBuffer = QByteArray(DefaultBufferSize, '\0');
}

int SerialSchedule::openPort(const QString& name)
{
    currentPortName = name;
    closePort();
    ensureBuffers();
    if (serialPort.open(name))
        return report(LinkStatus::Ok, QStringLiteral("Открыт порт %1").arg(name));
    log(QStringLiteral("Ошибка: невозможно открыть порт %1").arg(name));
    currentPortName.clear();
    return report(LinkStatus::NotOpened);
}

int SerialSchedule::closePort()
{
    if (!serialPort.isOpen())
        return report(LinkStatus::PortClosed);
    stopWorker();
    txBuffer = QByteArray();
    rxBuffer = QByteArray();
    return report(serialPort.close() ? LinkStatus::Ok : LinkStatus::NotClosed);
}

int SerialSchedule::applyToPort(bool (SerialPort::*setter)(int), int value, const QString& done,
                                const QString& failed, LinkStatus::Code failCode)
{
    const bool wasRunning = isRunning();
    if (wasRunning)
        stopWorker();
    if (!(serialPort.*setter)(value))
        return report(failCode, failed.arg(value));
    if (wasRunning)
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
    startWorker();
    if (!claimLink(ClaimTimeoutMs))
        return report(LinkStatus::WriteTimeout,
                      QStringLiteral("Ошибка: таймаут записи в порт %1 мс").arg(ClaimTimeoutMs),
                      "Ошибка: таймаут записи в порт\n");
    if (txBuffer.size() < length)
        txBuffer = QByteArray(length, '\0');
    txLength = length;
    if (length > 0 && tx)
        std::memcpy(txBuffer.data(), tx, length);
    const qsizetype replyBytes = qsizetype(replyLen) * qMax(replies, 0);
    if (rxBuffer.size() < replyBytes)
        rxBuffer = QByteArray(replyBytes, '\0');
    replyLength = replyLen;
    repliesExpected = replies;
    setStatus(LinkStatus::Ok);
    releasePermits(1);
    startWorker();
    return status.load();
}

void SerialSchedule::startWorker()
{
    if (!isRunning())
        start(priority);
}

void SerialSchedule::stopWorker()
{
    if (!isRunning())
        return;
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
        stopRequested = false;
    }
    idleGuard.release();
}

bool SerialSchedule::claimLink(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(stateLock);
    if (!stateChanged.wait_until(lock, deadline, [this] { return permits == Idle; }))
        return false;
    permits = Claimed;
    return true;
}

void SerialSchedule::releasePermits(int count)
{
    {
        std::lock_guard<std::mutex> lock(stateLock);
        permits = qMin(permits + count, int(Idle));
    }
    stateChanged.notify_all();
}

void SerialSchedule::releaseToIdle()
{
    {
        std::lock_guard<std::mutex> lock(stateLock);
        permits = Idle;
    }
    stateChanged.notify_all();
}

bool SerialSchedule::waitForWork()
{
    std::unique_lock<std::mutex> lock(stateLock);
    stateChanged.wait(lock, [this] { return permits == ReadyToSend || (stopRequested && permits == Idle); });
    return permits == ReadyToSend;
}

void SerialSchedule::run()
{
    if (slaveMode)
        return;
    while (waitForWork())
        exchange();
}

void SerialSchedule::exchange()
{
    if (!serialPort.isOpen()) {
        log(QStringLiteral("Ошибка: порт не открыт"));
        setStatus(LinkStatus::NotOpened);
        releaseToIdle();
        return;
    }
    const auto* tx = reinterpret_cast<const quint8*>(txBuffer.constData());
    serialPort.purgeReceive();
    const int written = serialPort.write(tx, txLength);
    if (written != txLength) {
        log(QStringLiteral("Ошибка: послано %1 байт (корректно %2 байт)").arg(written).arg(txLength));
        setStatus(LinkStatus::WriteFailed);
        handleReply(tx, txLength, nullptr, 0, 0, repliesExpected);
        releaseToIdle();
        return;
    }
    setStatus(LinkStatus::Ok);
    releasePermits(1);

    const int complete = receiveReplies();
    releasePermits(1);
    const auto* rx = reinterpret_cast<const quint8*>(rxBuffer.constData());
    if (complete > 0)
        handleReply(tx, txLength, rx, replyLength, complete, repliesExpected);
    else
        handleReply(tx, txLength, nullptr, 0, 0, repliesExpected);
    releaseToIdle();
}

int SerialSchedule::receiveReplies()
{
    if (replyLength == 0 || repliesExpected <= 0)
        return 0;
    const int wanted = replyLength * repliesExpected;
    std::memset(rxBuffer.data(), 0, size_t(wanted));
    auto* rx = reinterpret_cast<quint8*>(rxBuffer.data());
    int got = 0;
    while (got / replyLength < repliesExpected) {
        // Never past the expected replies: the buffer holds exactly those.
        const int n = serialPort.read(rx + got, qMin<int>(replyLength, wanted - got));
        if (n <= 0)
            break;
        got += n;
    }
    return got / replyLength;
}
