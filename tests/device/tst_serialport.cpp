/*
 * Qt Test cases that drive SerialPort against pseudo-terminals, so no serial hardware is needed. A
 * typical case opens the slave path of a PtyPair through SerialPort, plays the far side on the
 * master, and checks both the values SerialPort reports and the termios settings the line really
 * has. Slots ending in _data supply the rows for the slot of the same name. The survey cases put
 * port names into M42_PORTS and check the order of the lists that come back, along with the lines
 * written to stderr where these matter. Ports are local to each case, but the environment and
 * stderr belong to the process, so both must be put back before the next case runs.
 */
#include "device/serialport.h"

#include "portsvariable.h"
#include "ptypair.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>
#include <limits>
#include <thread>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

// An adapter whose driver never sends what it was given: its output queue
// stays as full as it was told.
class WedgedPort : public SerialPort
{
public:
    // Returned unchanged for as long as the port lives, so a wait for an empty queue ends at once
    // with 0 and can end only by its deadline with anything above.
    int stuckBytes = 0;

protected:
    int queuedOutput() const override { return stuckBytes; }
};

// Gives the termios speed code, so callers compare with constants such as B38400 and not with the
// plain number.
speed_t slaveSpeed(const PtyPair& pty)
{
    const termios t = pty.slaveSettings();
    return cfgetospeed(&t);
}

// The survey as the unprivileged user nobody makes it, in a child process that
// drops root for good; the lists come back one name a line, "U " usable and
// "D " denied.
SerialPort::PortSurvey surveyAsNobody()
{
    int pipeFds[2];
    // Without a pipe both lists come back empty, which the caller's comparisons then report as a
    // failure.
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        constexpr uid_t nobody = 65534;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Any refusal ends the child with status 3, so a survey is never made with more
        // rights than intended.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        const SerialPort::PortSurvey survey = SerialPort::surveyPorts();
        QByteArray out;
        for (const QString& name : survey.usable)
            out += "U " + name.toLocal8Bit() + '\n';
        for (const QString& name : survey.denied)
            out += "D " + name.toLocal8Bit() + '\n';
        // A short or failed write turns into exit status 4, so the parent never takes a cut-off
        // list for a full one. Leaving through _exit skips the exit handlers and stdio buffers
        // that the child inherited from the test program.
        const bool sent = ::write(pipeFds[1], out.constData(), size_t(out.size())) == out.size();
        ::_exit(sent ? 0 : 4);
    }
    ::close(pipeFds[1]);
    QByteArray in;
    char buf[4096];
    // Reads until end of file, which comes only when no write end is left open. That is why the
    // parent closes its own copy first; otherwise this loop would wait forever after the child has
    // gone.
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        in.append(buf, n);
    }
    ::close(pipeFds[0]);
    // Collected only after the pipe is read to its end: a child blocked on a full pipe could not
    // exit, and waiting for it first would hang both.
    int status = 0;
    ::waitpid(child, &status, 0);
    SerialPort::PortSurvey survey;
    // The survey is still empty here, so a child that could not drop root or send its lists yields
    // no names at all.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return survey;
    // The last newline leaves an empty piece after the split, and it matches neither prefix. A
    // line "U /dev/pts/7" adds "/dev/pts/7" to the usable names.
    for (const QByteArray& line : in.split('\n')) {
        if (line.startsWith("U "))
            survey.usable << QString::fromLocal8Bit(line.mid(2));
        else if (line.startsWith("D "))
            survey.denied << QString::fromLocal8Bit(line.mid(2));
    }
    return survey;
}

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void devicePath_data();
    void devicePath();
    void refusesUnopenablePorts_data();
    void refusesUnopenablePorts();
    void opensExclusively();
    void reopenKeepsSettings();
    void appliesAndRestoresLineSettings();
    void settersOnClosedPort_data();
    void settersOnClosedPort();
    void refusesUnknownBaudRate();
    void transfersBothWays();
    void halfReplyReturnsAfterGap();
    void zeroReadTimeoutDoesNotWait();
    void purgeReceiveDropsStaleBytes();
    void vanishedFarSideFailsCleanly_data();
    void vanishedFarSideFailsCleanly();
    void availablePortsOffersOnlyFreePorts();
    void namedPortsThatAreNoPorts_data();
    void namedPortsThatAreNoPorts();
    void deniedPortsSurveyed();
    void adaptersOfferedByStableName_data();
    void adaptersOfferedByStableName();
    void largeReadTimeoutWaits();
    void drainWithRtsIsBounded_data();
    void drainWithRtsIsBounded();
};

// Only a name without a slash gets "/dev/" put before it. "dev/x" is relative but has a slash, so
// it must come back unchanged.
void TestSerialPort::devicePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("bare name") << "ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("path") << "/dev/pts/7" << "/dev/pts/7";
    QTest::newRow("relative path") << "dev/x" << "dev/x";
}

void TestSerialPort::devicePath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(SerialPort::devicePath(name), path);
}

void TestSerialPort::refusesUnopenablePorts_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("missing device") << "ttyM42DoesNotExist";
    QTest::newRow("missing path") << "/nonexistent/tty";
    // This one exists and can be opened as a file, but terminal calls on it fail, so the refusal
    // has to come after the plain open.
    QTest::newRow("not a terminal") << "/dev/null";
}

void TestSerialPort::refusesUnopenablePorts()
{
    QFETCH(QString, name);
    SerialPort port;
    QVERIFY(!port.open(name));
    QVERIFY(!port.isOpen());
    QVERIFY(!port.hasHandle());
    // With no handle to let go of, close reports false.
    QVERIFY(!port.close());
}

// A refused open must leave neither the open flag nor a handle behind. The two differ after a
// close: the handle is released while isOpen keeps the result of the last open.
void TestSerialPort::opensExclusively()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialPort first;
    SerialPort second;
    QVERIFY(first.open(pty.slavePath()));
    QVERIFY(!second.open(pty.slavePath()));
    QVERIFY(!second.isOpen());
    QVERIFY(!second.hasHandle());

    QVERIFY(first.close());
    QVERIFY(first.isOpen()); // the flag tells how the last open went
    QVERIFY(second.open(pty.slavePath()));
}

// Opens the same object twice with no close between. The second open must carry over 38400 and 150
// instead of falling back to 115200 and 100, and the line itself must show the speed too.
void TestSerialPort::reopenKeepsSettings()
{
    PtyPair pty;
    SerialPort port;
    QVERIFY(port.open(pty.slavePath()));
    QVERIFY(port.setBaudRate(38400));
    QVERIFY(port.setReadTimeout(150));
    QVERIFY(port.open(pty.slavePath()));
    QCOMPARE(port.baudRate(), 38400);
    QCOMPARE(port.readTimeout(), 150);
    QCOMPARE(slaveSpeed(pty), speed_t(B38400));
}

void TestSerialPort::appliesAndRestoresLineSettings()
{
    PtyPair pty;
    // Starts the line from settings opposed to what open should establish, so that the flags
    // checked below do not pass merely because a pty had them already.
    termios cooked = pty.slaveSettings();
    cooked.c_lflag |= ICANON | ECHO;
    cooked.c_iflag |= IXON | ICRNL;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag |= PARENB | CSTOPB;
    QVERIFY(pty.setSlaveSettings(cooked));
    // Read back instead of reusing the requested values, since tcsetattr may succeed although the
    // driver took only some of the changes. The restore is measured against what the line really
    // had.
    const termios before = pty.slaveSettings();

    SerialPort port;
    QVERIFY(port.open(pty.slavePath()));
    const termios t = pty.slaveSettings();
    QVERIFY(!(t.c_lflag & (ICANON | ECHO | ISIG)));
    QVERIFY(!(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL)));
    QVERIFY(!(t.c_oflag & OPOST));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(!(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)));
    QVERIFY((t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD));
    // With VMIN and VTIME both 0 the kernel returns at once with whatever is there, so any waiting
    // has to be done by SerialPort and not by the terminal driver.
    QCOMPARE(int(t.c_cc[VMIN]), 0);
    QCOMPARE(int(t.c_cc[VTIME]), 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B115200));
    QCOMPARE(port.baudRate(), 115200);
    QCOMPARE(port.readTimeout(), 100);
    QCOMPARE(port.writeTimeout(), 100);

    QVERIFY(port.close());
    const termios after = pty.slaveSettings();
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_oflag, before.c_oflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
}

void TestSerialPort::settersOnClosedPort_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("baud rate") << 0;
    QTest::newRow("read timeout") << 1;
    QTest::newRow("write timeout") << 2;
}

void TestSerialPort::settersOnClosedPort()
{
    QFETCH(int, which);
    PtyPair pty;
    SerialPort port;
    // Round 0 tries the setter on a port never opened; the open and close at its end set up round
    // 1, which tries it on a closed one. The values offered, 9600 and 7, differ from the defaults,
    // so a setter that stored its value before refusing would be caught.
    for (int round = 0; round < 2; ++round) {
        // Never opened, then opened and closed again.
        const bool accepted = which == 0   ? port.setBaudRate(9600)
                              : which == 1 ? port.setReadTimeout(7)
                                           : port.setWriteTimeout(7);
        QVERIFY(!accepted);
        QCOMPARE(port.baudRate(), 115200);
        QCOMPARE(port.readTimeout(), 100);
        QCOMPARE(port.writeTimeout(), 100);
        QVERIFY(port.open(pty.slavePath()));
        QVERIFY(port.close());
    }
}

void TestSerialPort::refusesUnknownBaudRate()
{
    PtyPair pty;
    SerialPort port;
    QVERIFY(port.open(pty.slavePath()));
    // No termios speed constant exists for 12345. The refusal must leave both the remembered rate
    // and the line at 115200.
    QVERIFY(!port.setBaudRate(12345));
    QCOMPARE(port.baudRate(), 115200);
    QCOMPARE(slaveSpeed(pty), speed_t(B115200));
    QVERIFY(!port.setReadTimeout(-1));
    QCOMPARE(port.readTimeout(), 100);
}

void TestSerialPort::transfersBothWays()
{
    PtyPair pty;
    SerialPort port;
    QVERIFY(port.open(pty.slavePath()));
    // Twelve bytes, with zeros inside and the top bit set in the first: treating the data as a C
    // string or stripping it to seven bits would spoil the comparison.
    const QByteArray frame = QByteArray::fromHex("810000000000000000000042");
    QCOMPARE(port.write(reinterpret_cast<const quint8*>(frame.constData()), 12), 12);
    QCOMPARE(pty.readMaster(12, 2000), frame);

    QVERIFY(pty.writeMaster(frame));
    quint8 buf[12] = {};
    QCOMPARE(port.read(buf, 12), 12);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf), 12), frame);
    QCOMPARE(port.lastReadCount(), 12);

    // Bad arguments give -1, which keeps them apart from the 0 of a read that merely ran out of
    // time.
    QCOMPARE(port.read(nullptr, 12), -1);
    QCOMPARE(port.read(buf, -1), -1);
}

void TestSerialPort::halfReplyReturnsAfterGap()
{
    PtyPair pty;
    SerialPort port;
    QVERIFY(port.open(pty.slavePath()));
    // Far longer than the 1500 ms allowed below, so the test can pass only if the silence after
    // the fifth byte ends the read.
    QVERIFY(port.setReadTimeout(3000));
    QVERIFY(pty.writeMaster(QByteArray(5, 'x')));

    quint8 buf[12] = {};
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(port.read(buf, 12), 5);
    // The total limit would be 3012 ms; the 10 ms gap ends the read long before.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
}

void TestSerialPort::zeroReadTimeoutDoesNotWait()
{
    PtyPair pty;
    SerialPort port;
    QVERIFY(port.open(pty.slavePath()));
    QVERIFY(port.setReadTimeout(0));
    QCOMPARE(port.readTimeout(), 0);
    // The size is what makes the test tell: for a 12-byte read a leftover allowance of 1 ms per
    // byte would cost only 12 ms and go unnoticed.
    QByteArray buf(3000, '\0');
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(port.read(reinterpret_cast<quint8*>(buf.data()), 3000), 0);
    // With the per-byte multiplier still 1 this would take 3 s.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
}

void TestSerialPort::purgeReceiveDropsStaleBytes()
{
    PtyPair pty;
    SerialPort port;
    QVERIFY(port.open(pty.slavePath()));
    // The read at the end should find nothing and so runs to its limit; a short timeout keeps that
    // at about 20 + 12 = 32 ms.
    QVERIFY(port.setReadTimeout(20));
    QVERIFY(pty.writeMaster("stale bytes"));
    QTest::qWait(100); // let the pty move them to the slave side
    QVERIFY(port.purgeReceive());
    quint8 buf[12] = {};
    QCOMPARE(port.read(buf, 12), 0);
}

void TestSerialPort::vanishedFarSideFailsCleanly_data()
{
    QTest::addColumn<bool>("readFirst");
    QTest::newRow("noticed by a write") << false;
    QTest::newRow("noticed by a read") << true;
}

// The port is gone once the far side has vanished, whichever transfer meets
// it first; a line that only stays quiet is not.
void TestSerialPort::vanishedFarSideFailsCleanly()
{
    QFETCH(bool, readFirst);
    PtyPair pty;
    SerialPort port;
    QVERIFY(port.open(pty.slavePath()));
    QVERIFY(port.setReadTimeout(20));
    quint8 buf[12] = {};
    // A quiet line gives 0 and leaves isGone false, while a vanished one gives -1 and sets it.
    QCOMPARE(port.read(buf, 12), 0);
    QVERIFY(!port.isGone());
    // Closing the master hangs up the slave, much as pulling out an adapter would.
    pty.closeMaster();
    if (readFirst)
        QCOMPARE(port.read(buf, 12), -1);
    else
        QCOMPARE(port.write(buf, 12), -1);
    QVERIFY(port.isGone());
    // Once the loss is noticed, both directions fail, whichever of them noticed it. Closing still
    // succeeds afterwards.
    QCOMPARE(port.write(buf, 12), -1);
    QCOMPARE(port.read(buf, 12), -1);
    QVERIFY(port.close());

    // The first pty is dead for good, so a new one shows that the same object can be used again
    // and that opening clears the gone state.
    PtyPair next;
    QVERIFY(port.open(next.slavePath()));
    QVERIFY(!port.isGone());
    QCOMPARE(port.write(buf, 12), 12);
}

void TestSerialPort::availablePortsOffersOnlyFreePorts()
{
    PtyPair free1;
    PtyPair held;
    PtyPair free2;
    SerialPort holder;
    QVERIFY(holder.open(held.slavePath()));
    // free2 stands before free1 to show that the result follows the variable and not the order of
    // creation. Of the five entries the missing one, the held one and the second free2 drop out,
    // which leaves free2, free1.
    qputenv("M42_PORTS", QStringList({free2.slavePath(), "/nonexistent/tty", held.slavePath(),
                                      free1.slavePath(), free2.slavePath()})
                             .join(':')
                             .toLocal8Bit());
    const QList<QString> ports = SerialPort::availablePorts();
    // Cleared before the checks, because a failing check returns from the function at once and
    // would leave the variable set for later cases.
    qunsetenv("M42_PORTS");

    // The machine's own ports may follow the named ones, so only a lower bound is sure.
    QVERIFY(ports.size() >= 2);
    QCOMPARE(ports.at(0), free2.slavePath());
    QCOMPARE(ports.at(1), free1.slavePath());
    QVERIFY(!ports.contains(held.slavePath()));
    QVERIFY(!ports.contains("/nonexistent/tty"));
    QCOMPARE(ports.count(free2.slavePath()), 1);

    // Probing let go of the ports again.
    SerialPort port;
    QVERIFY(port.open(free1.slavePath()));
}

// The kinds "file" and "pty" stand for paths known only at run time; other kinds are used as the
// name itself. A trace that begins with a space is the tail of a line to be completed with that
// path, and an empty one means the name must not show up in stderr.
void TestSerialPort::namedPortsThatAreNoPorts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("trace");
    QTest::newRow("missing path") << "/nonexistent/tty" << QByteArray("M42_PORTS: no port /nonexistent/tty\n");
    QTest::newRow("missing device") << "ttyM42DoesNotExist" << QByteArray("M42_PORTS: no port ttyM42DoesNotExist\n");
    QTest::newRow("regular file") << "file" << QByteArray(" is not a serial port\n");
    QTest::newRow("good pty") << "pty" << QByteArray();
}

// A name in M42_PORTS that is no port is left out with a line saying so; the
// ports around it keep their order.
void TestSerialPort::namedPortsThatAreNoPorts()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, trace);
    PtyPair before;
    PtyPair good;
    PtyPair after;
    QTemporaryFile file;
    // A QTemporaryFile has no name until it is opened.
    QVERIFY(file.open());
    QString name = kind;
    if (kind == QLatin1String("file"))
        name = file.fileName();
    else if (kind == QLatin1String("pty"))
        name = good.slavePath();

    StderrCapture capture;
    const PortsVariable ports({before.slavePath(), name, after.slavePath()});
    const SerialPort::PortSurvey survey = SerialPort::surveyPorts();
    const QByteArray traces = capture.text();

    const QStringList expected = kind == QLatin1String("pty")
                                     ? QStringList{before.slavePath(), name, after.slavePath()}
                                     : QStringList{before.slavePath(), after.slavePath()};
    // Compares only the front of the list, since ports found on the machine may come after the
    // named ones.
    QCOMPARE(survey.usable.mid(0, expected.size()), expected);
    // Denied is kept for ports that exist but refuse access; a name that is no port belongs in
    // neither list.
    QVERIFY(survey.denied.isEmpty());
    if (trace.isEmpty()) {
        QVERIFY2(!traces.contains(name.toLocal8Bit()), traces.constData());
    } else {
        const QByteArray line = trace.startsWith(' ') ? "M42_PORTS: " + name.toLocal8Bit() + trace : trace;
        QVERIFY2(traces.contains(line), traces.constData());
    }
}

// Root may open anything, so the refusal is met by the user nobody, on ports
// whose mode lets only their owner in.
void TestSerialPort::deniedPortsSurveyed()
{
    if (::geteuid() != 0)
        QSKIP("needs root to drop to another user");
    PtyPair refused;
    PtyPair open;
    PtyPair refusedToo;
    const QByteArray refusedPath = refused.slavePath().toLocal8Bit();
    QCOMPARE(::chmod(refusedPath.constData(), 0600), 0);
    QCOMPARE(::chmod(refusedToo.slavePath().toLocal8Bit().constData(), 0600), 0);
    QCOMPARE(::chmod(open.slavePath().toLocal8Bit().constData(), 0666), 0);

    // Both the capture and the variable must be in place before the survey forks: the child takes
    // its list of names from the inherited environment, and the refusal line checked below is
    // written by the child.
    StderrCapture capture;
    const PortsVariable ports({refused.slavePath(), open.slavePath(), refusedToo.slavePath()});
    const SerialPort::PortSurvey survey = surveyAsNobody();
    const QByteArray traces = capture.text();

    // value(0) gives an empty string when the list is empty, so a failed child shows up as a
    // failed comparison instead of an out-of-range access.
    QCOMPARE(survey.usable.value(0), open.slavePath());
    QVERIFY(!survey.usable.contains(refused.slavePath()));
    QCOMPARE(survey.denied.mid(0, 2), QStringList({refused.slavePath(), refusedToo.slavePath()}));
    QVERIFY2(traces.contains("No permission to open serial port " + refusedPath + '\n'), traces.constData());

    // Root itself is let in: the same ports are all usable.
    const SerialPort::PortSurvey asRoot = SerialPort::surveyPorts();
    QCOMPARE(asRoot.usable.mid(0, 3), QStringList({refused.slavePath(), open.slavePath(), refusedToo.slavePath()}));
    QVERIFY(asRoot.denied.isEmpty());
}

void TestSerialPort::adaptersOfferedByStableName_data()
{
    QTest::addColumn<QString>("named");
    QTest::newRow("by its tty") << "tty";
    QTest::newRow("by its link") << "link";
    QTest::newRow("by both") << "both";
}

// A port with a link in the by-id directory is offered under the link, once,
// however it was found; it opens under that name.
void TestSerialPort::adaptersOfferedByStableName()
{
    QFETCH(QString, named);
    PtyPair adapter;
    PtyPair plain;
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    const QString link = QDir(byId.path()).absoluteFilePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    QVERIFY(QFile::link(adapter.slavePath(), link));
    // A link left behind by an absent adapter sits in the same directory and must not appear ahead
    // of the two ports expected below.
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/ttyUSB9"), byId.path() + QStringLiteral("/usb-gone-if00-port0")));

    QStringList names;
    // The row "tty" names only the slave path, "link" only the link, and "both" names the two in
    // that order; the plain port follows in all three.
    if (named != QLatin1String("link"))
        names << adapter.slavePath();
    if (named != QLatin1String("tty"))
        names << link;
    names << plain.slavePath();
    const PortsVariable ports(names);
    const SerialPort::PortSurvey survey = SerialPort::surveyPorts(byId.path());

    // The same answer for all three rows. For "both" the first two names fold into one, which
    // moves the plain port up to index 1.
    QCOMPARE(survey.usable.mid(0, 2), QStringList({link, plain.slavePath()}));
    SerialPort port;
    QVERIFY(port.open(survey.usable.at(0)));
    QVERIFY(port.setBaudRate(19200));
    // The speed was set through the link and is read from the pty, which proves that the offered
    // name leads to this adapter.
    QCOMPARE(slaveSpeed(adapter), speed_t(B19200));
}

// A timeout near the top of int must not wrap the deadline into the past.
void TestSerialPort::largeReadTimeoutWaits()
{
    PtyPair pty;
    SerialPort port;
    QVERIFY(port.open(pty.slavePath()));
    // The limit adds 1 ms per byte, so 2147483642 + 12 = 2147483654 goes past the int maximum of
    // 2147483647. Computed in int it would wrap, and the read would give up at once.
    QVERIFY(port.setReadTimeout(std::numeric_limits<int>::max() - 5));
    QTimer::singleShot(200, [&pty] { pty.writeMaster(QByteArray(12, 'y')); });
    quint8 buf[12] = {};
    int got = -2;
    std::atomic<bool> done {false};
    // The read blocks, while the timer that feeds it needs this thread's event loop, which the
    // waiting macro below keeps running. Hence the read gets a thread of its own, and got is
    // looked at only after the join.
    std::thread reader([&] {
        got = port.read(buf, 12);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000); // the timer's bytes end the read
    reader.join();
    QCOMPARE(got, 12);
}

// What is sent is the frame length less what stays queued: 12 - 5 = 7, and 12 - 12 = 0.
void TestSerialPort::drainWithRtsIsBounded_data()
{
    QTest::addColumn<int>("stuck");
    QTest::addColumn<int>("sent");
    QTest::newRow("queue drains") << 0 << 12;
    QTest::newRow("adapter keeps 5 bytes") << 5 << 7;
    QTest::newRow("adapter keeps everything") << 12 << 0;
}

// With RTS switched by hand the write waits for the queue to empty, but only
// until its own deadline: a wedged adapter fails the write as a timeout.
void TestSerialPort::drainWithRtsIsBounded()
{
    QFETCH(int, stuck);
    QFETCH(int, sent);
    PtyPair pty;
    WedgedPort port;
    QVERIFY(port.open(pty.slavePath()));
    port.rts = SerialPort::RtsControl::Manual; // a pty has no modem lines to switch
    port.stuckBytes = stuck;
    QVERIFY(port.setWriteTimeout(100));
    const quint8 frame[12] = {0x81};
    QElapsedTimer clock;
    clock.start();
    // A timeout here is a short count and not -1: bytes still in the queue at the deadline are not
    // counted as sent.
    QCOMPARE(port.write(frame, 12), sent);
    QCOMPARE(port.lastWriteCount(), sent);
    // The deadline is 112 ms; an unbounded drain would never return.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

// The class with Q_OBJECT is declared in a .cpp file, so the generated moc code has to be included
// after it, as below.
M42_TEST_MAIN(TestSerialPort)
#include "tst_serialport.moc"
