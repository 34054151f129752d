/*
 * Runs the m42sim executable as a separate process and checks it from outside: over its serial
 * port, stdin, the control socket, its signals and exit codes. Most tests start it through a
 * Simulator, which must read the served port name, the first line of output, before any command is
 * asked. Packets go through a SlaveEnd to that port; text commands go through ask, one line out
 * and one line back. A command given on one channel is then looked for on another, such as a doser
 * silenced over the socket and tried on the port.
 */
#include "testmain.h"

#include "slaveend.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <memory>

namespace {

QString simulatorPath()
{
    return qEnvironmentVariable("M42_BINARY_DIR") + QStringLiteral("/m42sim");
}

// A running m42sim, stopped by SIGTERM at the end of the test.
class Simulator
{
public:
    // An empty port tells a test that the process did not start or printed nothing in time.
    // Reading that first line also takes it off the stream, so the next ask gets its own answer
    // and not the port name.
    explicit Simulator(const QStringList& arguments)
    {
        process.start(simulatorPath(), arguments);
        if (process.waitForStarted(5000) && waitForLine())
            port = QString::fromUtf8(process.readLine()).trimmed();
    }

    ~Simulator()
    {
        // processId is 0 once the process has ended, and kill with pid 0 would signal the test's
        // own process group.
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            if (!process.waitForFinished(5000))
                process.kill();
        }
    }

    bool waitForLine()
    {
        // A read may bring only part of a line, so the loop goes by canReadLine and not by the
        // result of waitForReadyRead. It gives up after about five seconds.
        QElapsedTimer timer;
        timer.start();
        while (!process.canReadLine() && timer.elapsed() < 5000)
            process.waitForReadyRead(100);
        return process.canReadLine();
    }

    QString ask(const QString& line)
    {
        process.write(line.toUtf8() + '\n');
        return waitForLine() ? QString::fromUtf8(process.readLine()).trimmed() : QString();
    }

    bool terminate(int signalNumber)
    {
        ::kill(pid_t(process.processId()), signalNumber);
        return process.waitForFinished(5000);
    }

    QProcess process;
    QString port;
};

// One connection to the control socket.
class ControlClient
{
public:
    explicit ControlClient(const QString& path)
        : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // sun_path is a short fixed array: qstrncpy cuts a longer path and still ends it with a
        // zero byte, so the whole path must fit to reach the right socket.
        qstrncpy(address.sun_path, name.constData(), sizeof address.sun_path);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            fd.reset();
    }

    bool isConnected() const { return fd.isValid(); }

    // Gives an empty string when sending fails, and whatever part has arrived when the peer hangs
    // up or stays quiet for five seconds.
    QString ask(const QString& line)
    {
        const QByteArray bytes = line.toUtf8() + '\n';
        // MSG_NOSIGNAL makes a closed peer an error return; SIGPIPE would end the test program.
        if (::send(fd.get(), bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
            return QString();
        QByteArray answer;
        while (!answer.endsWith('\n')) {
            pollfd p = { fd.get(), POLLIN, 0 };
            char byte = 0;
            if (::poll(&p, 1, 5000) <= 0 || ::read(fd.get(), &byte, 1) != 1)
                break;
            answer.append(byte);
        }
        return QString::fromUtf8(answer).trimmed();
    }

private:
    UniqueFd fd;
};

QString inWorkDir(const QString& name)
{
    return QDir::current().absoluteFilePath(name);
}

// Opens the line anew on each call, which survivesPortReopening builds on. False also covers a
// port that does not open, so a check for silence needs another doser answering beside it.
bool answers(const QString& port, int address)
{
    SlaveEnd line(port);
    M42DataPacket reply;
    return line.isOpen() && decode(line.exchange(command(address, 0), 500), reply) && reply.source == address;
}

} // namespace

// The m42sim executable: its port line, options, control channels and exit.
class TestM42Sim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(simulatorPath()).isExecutable(), qPrintable(simulatorPath()));
    }

    void firstLineIsTheServedPort()
    {
        Simulator sim({ QStringLiteral("--profile"), QStringLiteral("fast") });
        QVERIFY(sim.port.startsWith(QLatin1String("/dev/pts/")));
        for (int address = 1; address <= 5; ++address)
            QVERIFY2(answers(sim.port, address), qPrintable(QString::number(address)));
    }

    void stdinCommands_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("answerStart");
        QTest::newRow("fault") << "alarm 2 14" << "ok doser 2 alarm 14";
        QTest::newRow("status") << "status" << "ok 1 stopped status=10";
        QTest::newRow("unknown") << "explode" << "error: unknown command";
        QTest::newRow("help") << "help" << "ok commands: ";
    }

    void stdinCommands()
    {
        QFETCH(QString, line);
        QFETCH(QString, answerStart);
        // A new process per row keeps the alarm of the first row out of the status row.
        Simulator sim({});
        QVERIFY(!sim.port.isEmpty());
        const QString answer = sim.ask(line);
        QVERIFY2(answer.startsWith(answerStart), qPrintable(answer));
    }

    void endOfStdinKeepsServing()
    {
        Simulator sim({});
        sim.process.closeWriteChannel();
        // Time enough to exit, had end of file been taken as an order to stop; qWait runs the
        // event loop, so the state would be up to date.
        QTest::qWait(200);
        QCOMPARE(sim.process.state(), QProcess::Running);
        QVERIFY(answers(sim.port, 3));
    }

    void controlSocket()
    {
        const QString socketPath = inWorkDir(QStringLiteral("control.sock"));
        Simulator sim({ QStringLiteral("--control"), socketPath });
        QVERIFY(!sim.port.isEmpty());
        struct stat info {};
        // Nothing waits here, so the socket must exist by the time the port line is printed.
        QCOMPARE(::stat(QFile::encodeName(socketPath).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0077, mode_t(0));   // the owner only

        {
            ControlClient quitter(socketPath);   // hangs up without a word
            QVERIFY(quitter.isConnected());
        }
        ControlClient client(socketPath);
        QVERIFY(client.isConnected());
        QCOMPARE(client.ask(QStringLiteral("silence 2")), QStringLiteral("ok doser 2 silent"));
        QVERIFY(client.ask(QStringLiteral("nonsense")).startsWith(QLatin1String("error: ")));
        QVERIFY(!answers(sim.port, 2));
        QVERIFY(answers(sim.port, 1));
        QCOMPARE(client.ask(QStringLiteral("answer 2")), QStringLiteral("ok doser 2 answers"));
        QVERIFY(answers(sim.port, 2));
        // stdin still works beside it
        QVERIFY(sim.ask(QStringLiteral("status 2")).contains(QLatin1String("faults=-")));
    }

    void signalsEndItCleanly_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signalsEndItCleanly()
    {
        QFETCH(int, signalNumber);
        const QString link = inWorkDir(QStringLiteral("doserline"));
        const QString socketPath = inWorkDir(QStringLiteral("control.sock"));
        Simulator sim({ QStringLiteral("--link"), link, QStringLiteral("--control"), socketPath });
        QCOMPARE(QFileInfo(link).symLinkTarget(), sim.port);
        QVERIFY(answers(link, 4));

        QVERIFY(sim.terminate(signalNumber));
        // A signal left to its default action would show as CrashExit.
        QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process.exitCode(), 0);
        // isSymLink looks at the link itself; exists follows it and would miss a link left
        // dangling once the pty is gone.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(!QFileInfo::exists(socketPath));
    }

    // The console closing its port and coming back is waited out.
    void survivesPortReopening()
    {
        Simulator sim({});
        for (int round = 0; round < 3; ++round)
            QVERIFY(answers(sim.port, 1));
        QCOMPARE(sim.process.state(), QProcess::Running);
    }

    void addressesOption()
    {
        Simulator sim({ QStringLiteral("--addresses"), QStringLiteral("2,4") });
        QVERIFY(!answers(sim.port, 1));
        QVERIFY(answers(sim.port, 2));
        QVERIFY(answers(sim.port, 4));
        QVERIFY(sim.ask(QStringLiteral("silence 1")).startsWith(QLatin1String("error: no doser 1")));
    }

    // Every doser's total weight counters start where they are told, and wrap.
    void counterStart()
    {
        // Exact doses are needed because a random miss would shift the total expected below.
        Simulator sim({ QStringLiteral("--counter-start"), QStringLiteral("4294967290"), QStringLiteral("--exact"),
                        QStringLiteral("--profile"), QStringLiteral("fast") });
        SlaveEnd line(sim.port);
        QVERIFY(line.isOpen());
        M42DataPacket reply;
        for (int address = 1; address <= 5; ++address) {
            QVERIFY(decode(line.exchange(command(address, 24, 20)), reply));
            // rawValue is signed, so a counter from 2^31 up has to be compared unsigned.
            QCOMPARE(quint32(reply.rawValue()), 4294967290u);
        }
        QVERIFY(decode(line.exchange(valueCommand(2, 14, 2.5)), reply));
        // 2.5 at one decimal is 25 steps: 4294967290 + 25 - 2^32 = 19. The fill takes time, so the
        // status is asked for again until it shows; the spaces keep 190 from matching.
        QTRY_VERIFY(sim.ask(QStringLiteral("status 2")).contains(QLatin1String(" total=19 ")));
        QVERIFY(decode(line.exchange(command(2, 24, 18)), reply));
        QCOMPARE(reply.rawValue(), 19);
    }

    // At 1200 baud a frame takes 100 ms each way.
    void baudPacesTheLine()
    {
        Simulator sim({ QStringLiteral("--baud"), QStringLiteral("1200") });
        SlaveEnd line(sim.port);
        QVERIFY(line.isOpen());
        QElapsedTimer roundTrip;
        // Started with the port already open, so only the exchange is timed: 100 ms for the
        // command and 100 ms for the reply.
        roundTrip.start();
        M42DataPacket reply;
        QVERIFY(decode(line.exchange(command(3, 0)), reply));
        QVERIFY2(roundTrip.elapsed() >= 200, qPrintable(QString::number(roundTrip.elapsed())));
        QCOMPARE(int(reply.source), 3);
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown profile") << QStringList({ "--profile", "slow" });
        QTest::newRow("address 0") << QStringList({ "--addresses", "0,1" });
        QTest::newRow("address not a number") << QStringList({ "--addresses", "one" });
        QTest::newRow("negative seed") << QStringList({ "--seed", "-1" });
        // 2^32, the first value too large for the counter.
        QTest::newRow("counter past 32 bits") << QStringList({ "--counter-start", "4294967296" });
        QTest::newRow("counter not a number") << QStringList({ "--counter-start", "lots" });
        QTest::newRow("negative baud") << QStringList({ "--baud", "-9600" });
        QTest::newRow("baud not a number") << QStringList({ "--baud", "fast" });
        QTest::newRow("baud past 921600") << QStringList({ "--baud", "921601" });
    }

    void badOptions()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.start(simulatorPath(), arguments);
        // Accepted options would leave the process serving, so this wait fails if a bad one gets
        // through.
        QVERIFY(process.waitForFinished(5000));
        // 2 for bad arguments; a path that cannot be used gives 1.
        QCOMPARE(process.exitCode(), 2);
        // Stdout is where callers look for the port name, so the complaint must go to stderr.
        QVERIFY(process.readAllStandardOutput().isEmpty());
        QVERIFY(!process.readAllStandardError().isEmpty());
    }

    // A path given for the link or the socket never clobbers an ordinary file.
    void otherFilesAreNotReplaced_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--link") << "--link";
        QTest::newRow("--control") << "--control";
    }

    void otherFilesAreNotReplaced()
    {
        QFETCH(QString, option);
        const QString path = inWorkDir(QStringLiteral("precious.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        // Closed so that the text is on disk before the simulator looks at the path.
        file.close();

        QProcess process;
        process.start(simulatorPath(), { option, path });
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardError().contains("not replacing"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    void staleLinkAndSocketAreReplaced()
    {
        const QString link = inWorkDir(QStringLiteral("stale-line"));
        QVERIFY(QFile::link(QStringLiteral("/dev/pts/no-such-pty"), link));
        const QString socketPath = inWorkDir(QStringLiteral("stale.sock"));
        {
            Simulator first({ QStringLiteral("--control"), socketPath });
            QVERIFY(!first.port.isEmpty());
            first.process.kill();   // leaves its socket behind
            // Once the process has ended nobody listens on the socket, the one difference from
            // socketInUseIsRefused.
            first.process.waitForFinished(5000);
        }
        QVERIFY(QFileInfo::exists(socketPath));

        Simulator sim({ QStringLiteral("--link"), link, QStringLiteral("--control"), socketPath });
        QVERIFY(!sim.port.isEmpty());
        QCOMPARE(QFileInfo(link).symLinkTarget(), sim.port);
        ControlClient client(socketPath);
        QVERIFY(client.ask(QStringLiteral("status 1")).startsWith(QLatin1String("ok 1 ")));
    }

    void socketInUseIsRefused()
    {
        const QString socketPath = inWorkDir(QStringLiteral("busy.sock"));
        Simulator first({ QStringLiteral("--control"), socketPath });
        QVERIFY(!first.port.isEmpty());

        QProcess second;
        second.start(simulatorPath(), { QStringLiteral("--control"), socketPath });
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitCode(), 1);
        // The refused start must neither remove nor take over the socket of the first simulator.
        ControlClient client(socketPath);
        QVERIFY(client.ask(QStringLiteral("status 1")).startsWith(QLatin1String("ok 1 ")));
    }
};

M42_TEST_MAIN(TestM42Sim)
#include "tst_m42sim.moc"
