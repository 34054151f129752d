/*
 * Runs M42Link against a pseudo-terminal whose far end plays the doser. The link opens the slave
 * side, while a ScriptedResponder thread reads commands from the master side and writes back what
 * its script returns. Replies and log lines are emitted by the link and collected by the fixture
 * in the test thread, so most cases send, then poll until the expected number of replies has
 * arrived. The cases cover good, damaged and missing replies, queueing, closing, changes of
 * settings and loss of the port. The link must be gone before the pseudo-terminal it has open,
 * which sets the order in cleanup() and in the cases that open a second one.
 */
#include "device/m42link.h"
#include "device/m42protocol.h"

#include "ptypair.h"
#include "stderrcapture.h"
#include "testmain.h"
#include "wireframes.h"

#include <QMutex>
#include <QRegularExpression>

#include <atomic>
#include <functional>
#include <thread>

using namespace M42Protocol;

namespace {

// Enough sends to a vanished port for a worker that fails the write before
// the send returns to show.
constexpr int FailedSendsInARow = 30;

using WireFrames::wireOf;

// With the defaults the value bytes are zero, as for a plain request. A nonzero value lets a case
// recognise the command's own data when it comes back in a substitute.
M42DataPacket command(quint8 device, quint8 code, quint8 param, double value = 0, quint8 decimals = 0)
{
    M42DataPacket p;
    p.deviceId = device;
    p.code = code;
    p.param = param;
    p.setValue(value, decimals);
    return p;
}

// What a doser would answer: addressed to the console, echoing code and parameter.
M42DataPacket replyTo(const QByteArray& frame, quint8 status = 0x01, double value = 4.25)
{
    const M42DataPacket cmd(reinterpret_cast<const quint8*>(frame.constData()));
    M42DataPacket r;
    // The raw first byte holds the framing bit as well as the doser number, so 0x83 has to be
    // masked to 3 before it can be the sender.
    r.source = cmd.deviceId & AddressMask;
    r.code = cmd.code;
    r.param = cmd.param;
    r.status = status;
    // 4.25 with two decimals is 425, hex 01A9. The low byte has its top bit set, so the default
    // reply also exercises the transfer of top bits on the wire.
    r.setValue(value, 2);
    return r;
}

// The far end of the line: reads each twelve-byte command from the master and
// writes whatever the script makes of it, after an optional delay.
class ScriptedResponder
{
public:
    using Script = std::function<QByteArray(const QByteArray& frame)>;

    // Keeps only a reference to the pseudo-terminal, which must therefore outlive this object. The
    // thread starts inside the initializer list, so the fields it uses have to be initialized
    // before it.
    ScriptedResponder(const PtyPair& pty, Script script, int delayMs = 0)
        : pty(pty), script(std::move(script)), delayMs(delayMs), thread([this] { serve(); })
    {
    }
    ~ScriptedResponder()
    {
        // The flag must be set before the join, or serve() would never leave its loop. An idle
        // thread notices it when its 20 ms wait runs out.
        stopping = true;
        thread.join();
    }

    QList<QByteArray> frames() const
    {
        // The list is filled by the responder's thread, so the copy is taken under the same lock
        // as the append.
        QMutexLocker lock(&mutex);
        return received;
    }
    // A command arrived while the previous reply was still being prepared.
    bool sawOverlap() const { return overlap; }

private:
    // Handles one command per pass: wait, read a frame, record it, pause, answer. The frame is
    // recorded before the pause, so a test can see that a command has arrived while its reply is
    // still outstanding.
    void serve()
    {
        while (!stopping) {
            if (!pty.waitReadable(20))
                continue;
            const QByteArray frame = pty.readMaster(M42DataPacket::Size, 500);
            {
                QMutexLocker lock(&mutex);
                received.append(frame);
            }
            // The pause doubles as a probe: it waits for input instead of sleeping, so a second
            // command that arrives before the reply ends the wait early and marks the overlap.
            if (delayMs > 0 && pty.waitReadable(delayMs))
                overlap = true;
            // The script runs in this thread, so it may write parts or sleep by itself. An empty
            // result plays a silent doser.
            pty.writeMaster(script(frame));
        }
    }

    const PtyPair& pty;
    Script script;
    int delayMs;
    mutable QMutex mutex;
    QList<QByteArray> received;
    std::atomic<bool> overlap {false};
    std::atomic<bool> stopping {false};
    // Declared last because members are initialized in declaration order: serve() may run at once
    // and uses the script, the mutex and both flags.
    std::thread thread;
};

// The arguments of one replyPacketReceived emission. An index of 0 marks an exchange without a
// usable number of bytes, and 1 is the first reply.
struct Delivered
{
    M42DataPacket packet;
    quint32 index;
    quint32 expected;
};

} // namespace

class TestM42Link : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusText_data();
    void statusText();
    void deliversReply();
    void substitutesBadReplies_data();
    void substitutesBadReplies();
    void sendsOneCommandAtATime();
    void queuesWithoutWaiting();
    void refusesBeyondTheQueue();
    void closingDropsWhatWaits();
    void closedPortSendsNothing_data();
    void closedPortSendsNothing();
    void settersLogAndReport_data();
    void settersLogAndReport();
    void baudRateChangeWaitsForExchange();
    void survivesVanishedPortAndReopens();
    void tracesDestruction();

private:
    void watch(M42Link& link);
    bool logged(const QString& message) const;

    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<M42Link> link;
    QList<Delivered> replies;
    QStringList logLines;
};

// Gives each test a new terminal, a new link and empty lists. The port stays closed, so a test can
// also start from that state.
void TestM42Link::init()
{
    replies.clear();
    logLines.clear();
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    link = std::make_unique<M42Link>();
    watch(*link);
}

void TestM42Link::cleanup()
{
    // The link goes first, while the terminal it may have open still exists.
    link.reset();
    pty.reset();
    // The last exchange's replies, queued as the link ended, belong to this test.
    QCoreApplication::sendPostedEvents();
}

void TestM42Link::watch(M42Link& l)
{
    // Context object in this thread: worker emissions arrive queued, as in the console.
    connect(&l, &M42Link::replyPacketReceived, this,
            [this](M42DataPacket p, quint32 index, quint32 expected) {
                replies.append({p, index, expected});
            });
    connect(&l, &SerialSchedule::hasSysMes, this, [this](const QString& line) { logLines.append(line); });
}

bool TestM42Link::logged(const QString& message) const
{
    for (const QString& line : logLines) {
        // Only the end is compared, since the line starts with a date and time that change from
        // run to run.
        if (line.endsWith(message + QLatin1Char('\n')))
            return true;
    }
    return false;
}

void TestM42Link::statusText_data()
{
    // Known codes are 1 and -2 to -12. The last rows take the neighbours of these ranges, 0, -1, 2
    // and -13, which must give the undefined text.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << "COM port operation successful";
    QTest::newRow("-2") << -2 << "COM port opened";
    QTest::newRow("-3") << -3 << "COM port closed";
    QTest::newRow("-4") << -4 << "COM port invalid baudrate";
    QTest::newRow("-5") << -5 << "COM port write operation failed";
    QTest::newRow("-6") << -6 << "COM port read operation failed";
    QTest::newRow("-7") << -7 << "COM port reply timeout hit";
    QTest::newRow("-8") << -8 << "COM port write timeout hit";
    QTest::newRow("-9") << -9 << "COM port write delay error";
    QTest::newRow("-10") << -10 << "COM port read delay error";
    QTest::newRow("-11") << -11 << "COM port not opened";
    QTest::newRow("-12") << -12 << "COM port not closed";
    QTest::newRow("0") << 0 << "COM port undefined error";
    QTest::newRow("-1") << -1 << "COM port undefined error";
    QTest::newRow("2") << 2 << "COM port undefined error";
    QTest::newRow("-13") << -13 << "COM port undefined error";
}

void TestM42Link::statusText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(link->statusText(qint8(code)), text);
}

void TestM42Link::deliversReply()
{
    QCOMPARE(link->openPort(pty->slavePath()), 1);
    QCOMPARE(link->lastStatus(), qint8(1));
    QCOMPARE(link->portName(), pty->slavePath());
    QVERIFY(!logLines.isEmpty());
    // The path is escaped because it is inserted into a pattern, where its characters could
    // otherwise have a special meaning.
    const QRegularExpression format(QStringLiteral(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\(\\d\\d:\\d\\d:\\d\\d:\\d{3}\\) Открыт порт %1\\n$")
                                        .arg(QRegularExpression::escape(pty->slavePath())));
    QVERIFY2(format.match(logLines.last()).hasMatch(), qPrintable(logLines.last()));

    ScriptedResponder responder(*pty, [](const QByteArray& f) { return wireOf(replyTo(f)); });
    const M42DataPacket cmd = command(2, SetDoseWeight, DoseWeightParam, 12.5, 1);
    // The 1 returned here means that the command was accepted. The reply comes later through the
    // event loop, which is why the next line polls.
    QCOMPARE(link->sendCommandPacket(cmd), qint8(1));
    QTRY_COMPARE(replies.size(), 1);

    QCOMPARE(responder.frames(), QList<QByteArray>{wireOf(cmd)});
    const Delivered& d = replies.first();
    QCOMPARE(d.index, 1u);
    QCOMPARE(d.expected, 1u);
    M42DataPacket expected = replyTo(wireOf(cmd));
    expected.deviceId = 0x80; // the framing bit above the console's address
    QCOMPARE(d.packet, expected);
    // Both fields belong to the wire form. After decoding they are zero in a good reply, which
    // leaves mainbits free to mark a failed one.
    QCOMPARE(d.packet.mainbits, quint8(0));
    QCOMPARE(d.packet.crc, quint8(0));
    QTRY_COMPARE(link->linkState(), int(SerialSchedule::Idle));
}

void TestM42Link::substitutesBadReplies_data()
{
    QTest::addColumn<QByteArray>("stale");
    QTest::addColumn<int>("how");
    QTest::addColumn<quint32>("index");
    QTest::addColumn<int>("mainbits");
    QTest::addColumn<QString>("message");

    const QString damaged = QStringLiteral("Ошибка: получен пакет с ошибочными данными");
    const QString missing = QStringLiteral("Ошибка: неудалось принять ни одно сообщение");
    // how: 0 good reply, 1 silent, 2 wrong checksum, 3 no framing bit, 4 garbage,
    // 5 another doser's reply, 6 reply to another command, 7 truncated,
    // 8 good reply + trailing bytes, 9 good reply split by a pause.
    const int readReply = 0;
    const int noReply = M42DataPacket::NoReply;
    const int damagedReply = M42DataPacket::DamagedReply;
    // The stale bytes have the framing bit set and would fill two and a half frames, so they would
    // pass for the reply if the link read them as one.
    QTest::newRow("good reply after stale bytes") << QByteArray(30, char(0x85)) << 0 << 1u << readReply << QString();
    QTest::newRow("silent doser") << QByteArray() << 1 << 0u << noReply << missing;
    QTest::newRow("wrong checksum") << QByteArray() << 2 << 1u << damagedReply << damaged;
    QTest::newRow("no framing bit") << QByteArray() << 3 << 1u << damagedReply << damaged;
    QTest::newRow("garbage") << QByteArray() << 4 << 1u << damagedReply << damaged;
    QTest::newRow("another doser's reply") << QByteArray() << 5 << 1u << damagedReply << damaged;
    QTest::newRow("reply to another command") << QByteArray() << 6 << 1u << damagedReply << damaged;
    // Seven bytes do not make a frame, so this counts as no reply with index 0. Twelve wrong bytes
    // count as a damaged reply with index 1.
    QTest::newRow("truncated reply") << QByteArray() << 7 << 0u << noReply << missing;
    QTest::newRow("trailing bytes ignored") << QByteArray() << 8 << 1u << readReply << QString();
    QTest::newRow("reply split by a pause") << QByteArray() << 9 << 1u << readReply << QString();
}

void TestM42Link::substitutesBadReplies()
{
    QFETCH(QByteArray, stale);
    QFETCH(int, how);
    QFETCH(quint32, index);
    QFETCH(int, mainbits);
    QFETCH(QString, message);

    QCOMPARE(link->openPort(pty->slavePath()), 1);
    // The setter fails on a closed port, so it comes after openPort. 100 ms keeps the silent rows
    // short and is still longer than the 30 ms pause in the split reply.
    QCOMPARE(link->setReadTimeout(100), 1);
    const PtyPair& line = *pty;
    ScriptedResponder responder(line, [how, &line](const QByteArray& f) {
        QByteArray good = wireOf(replyTo(f));
        switch (how) {
        case 1: return QByteArray();
        // Byte 11 is the checksum, so one flipped bit spoils it and leaves the content intact.
        case 2: good[11] = char(good[11] ^ 0x01); return good;
        case 3: good[0] = char(good[0] & 0x7F); return good;
        // Exactly twelve bytes, with the framing bit set in the first, so neither the length nor
        // the start of the frame gives it away.
        case 4: return QByteArray("\x81\x7f\x7f\x7f garbage", 12);
        case 5: { M42DataPacket r = replyTo(f); r.source = 4; return wireOf(r); }
        case 6: { M42DataPacket r = replyTo(f); r.code = ReadNetWeight; return wireOf(r); }
        case 7: return good.left(7);
        // The surplus begins with 0x81, which looks like the start of another frame, and must not
        // lead to a second delivery.
        case 8: return good + QByteArray::fromHex("8100000000");
        case 9:
            line.writeMaster(good.left(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return good.mid(5);
        default: return good;
        }
    });
    if (!stale.isEmpty()) {
        QVERIFY(pty->writeMaster(stale));
        // Gives the stale bytes time to reach the link's side of the line before the command is
        // sent.
        QTest::qWait(50);
    }

    // The value 7 differs from the 4.25 in the scripted reply, so the checks below can tell a
    // substitute from a real answer.
    const M42DataPacket cmd = command(3, ReadCounter, DoseCount, 7, 0);
    QCOMPARE(link->sendCommandPacket(cmd), qint8(1));
    QTRY_COMPARE(replies.size(), 1);
    QTRY_COMPARE(link->linkState(), int(SerialSchedule::Idle));
    // Leaves time for an unwanted second delivery before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(replies.size(), 1);

    const Delivered& d = replies.first();
    QCOMPARE(d.index, index);
    QCOMPARE(d.expected, 1u);
    QCOMPARE(int(d.packet.mainbits), mainbits);
    QCOMPARE(d.packet.source, quint8(3));
    QCOMPARE(d.packet.code, quint8(ReadCounter));
    QCOMPARE(d.packet.param, quint8(DoseCount));
    if (mainbits == 0) {
        QCOMPARE(d.packet.status, quint8(0x01));
        QCOMPARE(double(d.packet.value()), 4.25);
        QVERIFY(!logged(QStringLiteral("Ошибка: получен пакет с ошибочными данными")));
        return;
    }
    // A substitute has the addresses of a reply, doser as source and console as target, but no
    // framing bit, where a real reply shows 0x80. Its data are the command's own, here 7.
    QCOMPARE(d.packet.deviceId, ConsoleAddress);
    QCOMPARE(d.packet.status, quint8(Alarm));
    QCOMPARE(d.packet.errors, quint8(0));
    QCOMPARE(d.packet.data0, quint8(7));
    QCOMPARE(d.packet.data3, quint8(0));
    QVERIFY2(logged(message), qPrintable(logLines.join(QString())));
    // A bad reply is reported through the substitute and the log. The last status stays at
    // success.
    QCOMPARE(link->lastStatus(), qint8(1));
}

void TestM42Link::sendsOneCommandAtATime()
{
    QCOMPARE(link->openPort(pty->slavePath()), 1);
    // The 60 ms pause gives the second command, queued at once, time to show up early if the link
    // did not wait for the first reply.
    ScriptedResponder responder(*pty, [](const QByteArray& f) { return wireOf(replyTo(f)); }, 60);
    const M42DataPacket first = command(1, ReadNetWeight, NoParam);
    const M42DataPacket second = command(2, ReadCounter, DoseCount);
    QCOMPARE(link->sendCommandPacket(first), qint8(1));
    QCOMPARE(link->sendCommandPacket(second), qint8(1));
    QTRY_COMPARE(replies.size(), 2);

    QCOMPARE(responder.frames(), (QList<QByteArray>{wireOf(first), wireOf(second)}));
    QVERIFY(!responder.sawOverlap());
    QCOMPARE(replies.at(0).packet.source, quint8(1));
    QCOMPARE(replies.at(1).packet.source, quint8(2));
    QCOMPARE(replies.at(0).index, 1u);
    QCOMPARE(replies.at(1).index, 1u);
}

// The caller is back before the line has moved: the frames wait in the queue,
// go out one at a time in their order, and each exchange's end says what
// still waits, after its replies.
void TestM42Link::queuesWithoutWaiting()
{
    QCOMPARE(link->openPort(pty->slavePath()), 1);
    ScriptedResponder responder(*pty, [](const QByteArray& f) { return wireOf(replyTo(f)); }, 80);
    QList<int> waiting;
    QList<int> repliesAtEnd;
    // Records how many replies had been delivered when the exchange ended, which shows that a
    // reply comes ahead of its end signal.
    connect(link.get(), &SerialSchedule::exchangeEnded, this, [&](int left) {
        waiting << left;
        repliesAtEnd << int(replies.size());
    });
    QList<QByteArray> sent;
    for (quint8 doser = 1; doser <= 4; ++doser) {
        const M42DataPacket c = command(doser, ReadCounter, TotalCommonWeight);
        sent << wireOf(c);
        QCOMPARE(link->sendCommandPacket(c), qint8(1));
    }
    // A blocking send would have waited out at least one 80 ms exchange.
    QVERIFY(responder.frames().size() <= 1);
    // The exchange under way is counted with the waiting ones. Of four commands at most the first
    // has started, and its 80 ms reply is still due.
    QVERIFY(link->pendingExchanges() >= 3);
    QTRY_COMPARE(waiting.size(), 4);

    QCOMPARE(responder.frames(), sent);
    QVERIFY(!responder.sawOverlap());
    QCOMPARE(waiting, (QList<int>{3, 2, 1, 0}));
    QCOMPARE(repliesAtEnd, (QList<int>{1, 2, 3, 4}));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(replies.at(i).packet.source, quint8(i + 1));
    QCOMPARE(link->pendingExchanges(), 0);
    QCOMPARE(link->linkState(), int(SerialSchedule::Idle));
}

// A line that does not move must not swallow the console's memory: past the
// queue's bound a command is refused, said in the log and in the status.
void TestM42Link::refusesBeyondTheQueue()
{
    QCOMPARE(link->openPort(pty->slavePath()), 1);
    // Nobody answers in this test, so the long timeout keeps the first exchange open while the
    // queue is filled.
    QCOMPARE(link->setReadTimeout(2000), 1);
    const M42DataPacket c = command(3, ReadNetWeight, NoParam);
    QCOMPARE(link->sendCommandPacket(c), qint8(1));
    // The first command must have left the queue before the loop starts. Otherwise it would take a
    // place, and the last command of the loop would already be refused.
    QTRY_COMPARE(link->linkState(), int(SerialSchedule::AwaitingReply));
    for (int i = 0; i < SerialSchedule::MaxQueued; ++i)
        link->sendCommandPacket(c);
    QCOMPARE(link->lastStatus(), qint8(1));
    QCOMPARE(link->pendingExchanges(), SerialSchedule::MaxQueued + 1);
    link->sendCommandPacket(c);
    // The refusal is read from lastStatus(). The count stays at MaxQueued waiting commands plus
    // the one under way.
    QCOMPARE(link->lastStatus(), qint8(LinkStatus::WriteTimeout));
    QCOMPARE(link->pendingExchanges(), SerialSchedule::MaxQueued + 1);
    QVERIFY(logged(QStringLiteral("Ошибка: очередь порта %1 переполнена, команда не отправлена").arg(pty->slavePath())));
}

// Frames queued for a port are never written to the next one.
void TestM42Link::closingDropsWhatWaits()
{
    QCOMPARE(link->openPort(pty->slavePath()), 1);
    // Long enough that the exchange seen under way is the first one.
    QCOMPARE(link->setReadTimeout(1000), 1);
    for (quint8 doser = 1; doser <= 5; ++doser)
        link->sendCommandPacket(command(doser, ReadNetWeight, NoParam));
    QTRY_COMPARE(link->linkState(), int(SerialSchedule::AwaitingReply));
    QCOMPARE(link->closePort(), 1);
    QCOMPARE(link->pendingExchanges(), 0);
    QCOMPARE(link->linkState(), int(SerialSchedule::Idle));
    // The exchange under way ends with its substitute; the rest never start.
    QTRY_COMPARE(replies.size(), 1);
    QTest::qWait(200);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().index, 0u);
    QCOMPARE(replies.first().packet.source, quint8(1));

    PtyPair next;
    ScriptedResponder responder(next, [](const QByteArray& f) { return wireOf(replyTo(f)); });
    QCOMPARE(link->openPort(next.slavePath()), 1);
    link->sendCommandPacket(command(2, ReadNetWeight, NoParam));
    QTRY_COMPARE(replies.size(), 2);
    QCOMPARE(responder.frames(), (QList<QByteArray>{wireOf(command(2, ReadNetWeight, NoParam))}));
    // The link belongs to the fixture and would outlive these locals, so it is ended here, before
    // the responder and its terminal are destroyed.
    link.reset();
}

void TestM42Link::closedPortSendsNothing_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<int>("openResult");
    QTest::newRow("never opened") << QString() << 0;
    QTest::newRow("open failed") << "/nonexistent/ttyM42" << -11;
}

void TestM42Link::closedPortSendsNothing()
{
    QFETCH(QString, portName);
    QFETCH(int, openResult);
    if (!portName.isEmpty()) {
        QCOMPARE(link->openPort(portName), openResult);
        QVERIFY(logged(QStringLiteral("Ошибка: невозможно открыть порт %1").arg(portName)));
        QCOMPARE(link->lastStatus(), qint8(-11));
        QCOMPARE(link->portName(), QString());
    }
    // Acceptance is returned even with no port open. The failure shows only in the log and in
    // lastStatus(), which becomes -3.
    QCOMPARE(link->sendCommandPacket(command(1, ReadNetWeight, NoParam)), qint8(1));
    QVERIFY(logged(QStringLiteral("Ошибка: порт  закрыт")));
    QCOMPARE(link->lastStatus(), qint8(-3));
    QCOMPARE(link->closePort(), -3);
    // Time for a wrongly started exchange to deliver something, before the absence of replies and
    // of a running worker is checked.
    QTest::qWait(100);
    QVERIFY(replies.isEmpty());
    QVERIFY(!link->isRunning());
}

void TestM42Link::settersLogAndReport_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");

    // The first column picks the setter: 0 read timeout, 1 write timeout, 2 baud rate. On a closed
    // port they fail with -10, -9 and -4. An unsupported rate on an open port gives the same -4
    // and the same text as a closed one.
    QTest::newRow("read timeout") << 0 << 150 << true << 1
        << "Установлено предельное время ожидания ответного сообщения (чтение из COM порта) 150 мс";
    QTest::newRow("read timeout, closed") << 0 << 150 << false << -10
        << "Ошибка: невозможно установиьт предельное время ожидания ответного сообщения (чтение из COM порта) 150 мс";
    QTest::newRow("write timeout") << 1 << 90 << true << 1
        << "Установлено предельное время передачи сообщения (запись в COM порт) 90 мс";
    QTest::newRow("write timeout, closed") << 1 << 90 << false << -9
        << "Ошибка: невозможно установиьт предельное время передачи сообщения (запись в COM порт) 90 мс";
    QTest::newRow("baud rate") << 2 << 19200 << true << 1 << "Установлена скорость 19200 бит/с";
    QTest::newRow("baud rate, closed") << 2 << 19200 << false << -4
        << "Ошибка: невозможно установиьт скорость 19200 бит/с";
    QTest::newRow("unknown baud rate") << 2 << 12345 << true << -4
        << "Ошибка: невозможно установиьт скорость 12345 бит/с";
}

void TestM42Link::settersLogAndReport()
{
    QFETCH(int, which);
    QFETCH(int, value);
    QFETCH(bool, open);
    QFETCH(int, result);
    QFETCH(QString, message);

    if (open)
        QCOMPARE(link->openPort(pty->slavePath()), 1);
    const int got = which == 0   ? link->setReadTimeout(value)
                    : which == 1 ? link->setWriteTimeout(value)
                                 : link->setBaudRate(value);
    QCOMPARE(got, result);
    // The setter's result and the last status must agree, on failure as well as on success.
    QCOMPARE(int(link->lastStatus()), result);
    QVERIFY2(logged(message), qPrintable(logLines.join(QString())));
}

void TestM42Link::baudRateChangeWaitsForExchange()
{
    QCOMPARE(link->openPort(pty->slavePath()), 1);
    // Well above the 150 ms the responder takes, so the exchange ends with a real reply and not
    // with a timeout.
    QCOMPARE(link->setReadTimeout(2000), 1);
    ScriptedResponder responder(*pty, [](const QByteArray& f) { return wireOf(replyTo(f)); }, 150);
    QCOMPARE(link->sendCommandPacket(command(4, ReadNetWeight, NoParam)), qint8(1));
    // Once the responder has the frame, the reply is still up to 150 ms away, so the rate change
    // is requested in the middle of an exchange.
    QTRY_COMPARE(responder.frames().size(), 1);
    QVERIFY(link->linkState() != SerialSchedule::Idle);

    QCOMPARE(link->setBaudRate(38400), 1);
    // The exchange ran to its end before the rate changed.
    QCOMPARE(link->linkState(), int(SerialSchedule::Idle));
    QCOMPARE(link->port().baudRate(), 38400);
    const termios t = pty->slaveSettings();
    // Reads the rate from the terminal itself, so the change is shown to have reached the device
    // and not just the link's own record.
    QCOMPARE(cfgetospeed(&t), speed_t(B38400));
    QVERIFY(link->isRunning());
    // The reply was emitted while setBaudRate() blocked this thread, so it is delivered only once
    // the event loop runs again.
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(replies.first().index, 1u);
    QCOMPARE(replies.first().packet.mainbits, quint8(0));

    QCOMPARE(link->sendCommandPacket(command(5, ReadNetWeight, NoParam)), qint8(1));
    QTRY_COMPARE(replies.size(), 2);
    QCOMPARE(replies.last().packet.source, quint8(5));
    QCOMPARE(replies.last().index, 1u);
}

void TestM42Link::survivesVanishedPortAndReopens()
{
    // The port's loss is told once, ahead of the first substitute it caused.
    QStringList order;
    connect(link.get(), &SerialSchedule::portLost, this, [&order](const QString& name) { order << "lost " + name; });
    connect(link.get(), &M42Link::replyPacketReceived, this, [&order] { order << "reply"; });
    QCOMPARE(link->openPort(pty->slavePath()), 1);
    QCOMPARE(link->setReadTimeout(50), 1);
    // With the master side closed the write fails and returns -1, which is the number of bytes
    // quoted in the log message below.
    pty->closeMaster();
    QCOMPARE(link->sendCommandPacket(command(2, ReadNetWeight, NoParam)), qint8(1));
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(replies.first().index, 0u);
    QCOMPARE(replies.first().packet.mainbits, quint8(M42DataPacket::NoReply));
    QCOMPARE(replies.first().packet.source, quint8(2));
    QVERIFY(logged(QStringLiteral("Ошибка: послано -1 байт (корректно 12 байт)")));
    QVERIFY(logged(QStringLiteral("Ошибка: неудалось принять ни одно сообщение")));
    QTRY_COMPARE(int(link->lastStatus()), -5);
    // The worker may fail the write before the send returns: the failure
    // stays the last status, never the send's acceptance after it.
    for (int i = 2; i <= FailedSendsInARow; ++i) {
        QCOMPARE(link->sendCommandPacket(command(2, ReadNetWeight, NoParam)), qint8(1));
        QTRY_COMPARE(replies.size(), i);
        QTRY_COMPARE(int(link->lastStatus()), -5);
    }
    // One loss and thirty substitutes make 31 entries. The loss comes first and is not repeated
    // for the later failures.
    QCOMPARE(order.size(), 1 + FailedSendsInARow);
    QCOMPARE(order.first(), "lost " + pty->slavePath());
    QCOMPARE(order.filter(QStringLiteral("lost")).size(), 1);
    replies.clear();
    order.clear();

    PtyPair next;
    ScriptedResponder responder(next, [](const QByteArray& f) { return wireOf(replyTo(f)); });
    QCOMPARE(link->openPort(next.slavePath()), 1);
    QCOMPARE(link->sendCommandPacket(command(2, ReadNetWeight, NoParam)), qint8(1));
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(replies.last().index, 1u);
    QCOMPARE(replies.last().packet.mainbits, quint8(0));
    // The reopened port brings a plain reply with no further loss message.
    QCOMPARE(order, QStringList{"reply"});
    link.reset(); // before the responder's pty goes away
}

void TestM42Link::tracesDestruction()
{
    QCOMPARE(link->openPort(pty->slavePath()), 1);
    ScriptedResponder responder(*pty, [](const QByteArray& f) { return wireOf(replyTo(f)); });
    QCOMPARE(link->sendCommandPacket(command(1, ReadNetWeight, NoParam)), qint8(1));
    QTRY_COMPARE(replies.size(), 1);
    QVERIFY(link->isRunning());

    QByteArray trace;
    {
        StderrCapture capture;
        // The link is destroyed with its worker still running, so this also covers ending the
        // thread. The text is read before the capture closes.
        link.reset();
        trace = capture.text();
    }
    const int own = trace.indexOf("~M42Link()\n");
    const int base = trace.indexOf("~SerialSchedule()\n");
    // Only the order of the two lines matters, derived before base. Other trace output around them
    // is tolerated.
    QVERIFY2(own >= 0 && base > own, trace.constData());
}

M42_TEST_MAIN(TestM42Link)
#include "tst_m42link.moc"
