/*
 * Checks what ConsoleSettings reads from m42console.ini, what it falls back to, and how it saves
 * the line choice. A table row pairs an ini text with the name of a reader and the value expected;
 * readsKeys() writes the text, looks the reader up and calls it on a new object. The remaining
 * tests cover a change between two reads, a malformed file and saves that succeed or fail, with
 * failures looked for on stderr. They share one file in the current directory, so each test that
 * reads it puts its own contents there first.
 */
#include "core/consolesettings.h"
#include "asnobody.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSysInfo>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Reader = std::function<QVariant(const ConsoleSettings&)>;

// Lets a table row name its getter by a plain string. The map is built at the first call and kept,
// and wrapping each result in QVariant gives getters of different types one signature and one
// column of expected values.
const QMap<QString, Reader>& readers()
{
    static const QMap<QString, Reader> all{
        {QStringLiteral("port"), [](const ConsoleSettings& s) { return QVariant(s.lineChoice().port); }},
        {QStringLiteral("rate"), [](const ConsoleSettings& s) { return QVariant(s.lineChoice().rate); }},
        {QStringLiteral("pace"), [](const ConsoleSettings& s) { return QVariant(s.linePace()); }},
        {QStringLiteral("records line"), [](const ConsoleSettings& s) { return QVariant(s.recordsLine()); }},
        {QStringLiteral("lots"), [](const ConsoleSettings& s) { return QVariant(s.lotsKept()); }},
        {QStringLiteral("backup dir"), [](const ConsoleSettings& s) { return QVariant(s.backupDirectory()); }},
        {QStringLiteral("backup bytes"), [](const ConsoleSettings& s) { return QVariant(s.backupBudgetBytes()); }},
        // Null and empty differ here: a bare "scale=" is refused, a missing one is not.
        {QStringLiteral("scale"), [](const ConsoleSettings& s) {
             // QString compares null and empty as equal, so null is turned into a word here;
             // otherwise the rows for an empty and an absent scale could not be told apart.
             const QString scale = s.screenScale();
             return scale.isNull() ? QVariant(QStringLiteral("<null>")) : QVariant(scale);
         }},
        {QStringLiteral("sign-out"), [](const ConsoleSettings& s) { return QVariant(s.signOutMinutes()); }},
        // The [dosing] values as one text: on/off, gain, window, dead band, largest step.
        {QStringLiteral("dosing"),
         [](const ConsoleSettings& s) {
             const ConsoleSettings::Dosing d = s.dosing();
             return QVariant(QStringLiteral("%1 %2 %3 %4 %5")
                                 .arg(d.correction ? "on" : "off")
                                 .arg(d.gain)
                                 .arg(d.window)
                                 .arg(d.deadBand)
                                 .arg(d.largestStepPercent));
         }},
    };
    return all;
}

// An absent file when text is nullopt. Each file gets a time of its own: Qt
// keeps a file it read and reads it again only when its size or time changed,
// and two rows' files of one size are written within the same millisecond.
void writeIni(const std::optional<QByteArray>& text)
{
    // Static, so it carries on from row to row: it starts a day back and grows by one second for
    // each file written, whatever the real time between the writes.
    static QDateTime written = QDateTime::currentDateTime().addDays(-1);
    // Removed even when a new text follows, so that neither the contents nor the permissions of an
    // earlier file carry over.
    QFile::remove(ConsoleSettings::fileName());
    if (!text)
        return;
    QFile file(ConsoleSettings::fileName());
    // A check that fails in here returns from writeIni() only; the calling test is marked as
    // failed but runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(*text), qint64(text->size()));
    // The bytes must reach the file before its time is set: a buffer written out later, on
    // closing, would put the modification time back to now.
    QVERIFY(file.flush());
    written = written.addSecs(1);
    QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
}

// A file that cannot be opened reads as empty, so a comparison with the expected text fails
// instead of stopping here.
QByteArray onDisk()
{
    QFile file(ConsoleSettings::fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_ConsoleSettings : public QObject
{
    Q_OBJECT

private slots:
    // The names are relative, so the settings are looked for in the current directory; the other
    // tests rely on this when they write, remove and replace the file.
    void fileNames()
    {
        QCOMPARE(ConsoleSettings::fileName(), QStringLiteral("m42console.ini"));
        QCOMPARE(ConsoleSettings::workDatabase(), QStringLiteral("data.db"));
        QCOMPARE(ConsoleSettings::waitingWritesFile(), QStringLiteral("data.db.waiting"));
        QCOMPARE(ConsoleSettings().file(), QStringLiteral("m42console.ini"));
    }

    void readsKeys_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("ini");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QVariant>("expected");
        // A key can be missing in two ways, with no file at all or with a file that lacks it, and
        // the tables use both.
        const std::optional<QByteArray> none;
        // The column's type is the optional, and a row's value must have exactly that type, so a
        // bare QByteArray would not do.
        const auto ini = [](const char* text) { return std::optional<QByteArray>(QByteArray(text)); };
        const QString host = QSysInfo::machineHostName();
        const qint64 mb = ConsoleSettings::BytesPerMB;

        QTest::newRow("port") << ini("[line]\nport=/dev/ttyUSB0\n") << "port" << QVariant(QStringLiteral("/dev/ttyUSB0"));
        QTest::newRow("port, no file") << none << "port" << QVariant(QString());
        QTest::newRow("rate") << ini("[line]\nrate=9600\n") << "rate" << QVariant(QStringLiteral("9600"));
        // The pace comes back as text and is not interpreted: capitals stay, and an absent key
        // gives an empty string, not a default pace.
        QTest::newRow("pace as written") << ini("[line]\npace=FAST\n") << "pace" << QVariant(QStringLiteral("FAST"));
        QTest::newRow("pace absent") << ini("[line]\nport=x\n") << "pace" << QVariant(QString());
        // The quotes make QSettings keep the outer blanks, so it is the getter that has to remove
        // them; the inner run of blanks and a tab becomes one blank.
        QTest::newRow("line simplified") << ini("[records]\nline=\"  Line \t 2 \"\n") << "records line"
                                         << QVariant(QStringLiteral("Line 2"));
        QTest::newRow("line blank: host") << ini("[records]\nline=\"   \"\n") << "records line" << QVariant(host);
        QTest::newRow("line, no file: host") << none << "records line" << QVariant(host);
        QTest::newRow("lots true") << ini("[records]\nlots=true\n") << "lots" << QVariant(true);
        QTest::newRow("lots false") << ini("[records]\nlots=false\n") << "lots" << QVariant(false);
        QTest::newRow("lots 0") << ini("[records]\nlots=0\n") << "lots" << QVariant(false);
        QTest::newRow("lots absent") << none << "lots" << QVariant(false);
        QTest::newRow("backup dir trimmed") << ini("[backup]\ndir=\" /mnt/usb \"\n") << "backup dir"
                                            << QVariant(QStringLiteral("/mnt/usb"));
        QTest::newRow("backup dir blank") << ini("[backup]\ndir=\n") << "backup dir" << QVariant(QStringLiteral("backup"));
        QTest::newRow("backup dir absent") << none << "backup dir" << QVariant(QStringLiteral("backup"));
        // The budget is given in MB and returned in bytes. Here the quoted blanks around the
        // number are ignored.
        QTest::newRow("maxMB") << ini("[backup]\nmaxMB=\" 100 \"\n") << "backup bytes" << QVariant(100 * mb);
        QTest::newRow("maxMB largest") << ini("[backup]\nmaxMB=8796093022206\n") << "backup bytes"
                                       << QVariant(8796093022206LL * mb);
        // So many MB do not fit a qint64 as bytes. The result is 0, the same as for zero,
        // negative, unreadable and absent values, and not a wrapped product.
        QTest::newRow("maxMB beyond bytes") << ini("[backup]\nmaxMB=9000000000000\n") << "backup bytes" << QVariant(qint64(0));
        QTest::newRow("maxMB zero") << ini("[backup]\nmaxMB=0\n") << "backup bytes" << QVariant(qint64(0));
        QTest::newRow("maxMB negative") << ini("[backup]\nmaxMB=-5\n") << "backup bytes" << QVariant(qint64(0));
        QTest::newRow("maxMB words") << ini("[backup]\nmaxMB=many\n") << "backup bytes" << QVariant(qint64(0));
        QTest::newRow("maxMB absent") << none << "backup bytes" << QVariant(qint64(0));
        QTest::newRow("scale") << ini("[screen]\nscale=1.5\n") << "scale" << QVariant(QStringLiteral("1.5"));
        QTest::newRow("scale empty") << ini("[screen]\nscale=\n") << "scale" << QVariant(QStringLiteral(""));
        QTest::newRow("scale absent") << ini("[screen]\nother=1\n") << "scale" << QVariant(QStringLiteral("<null>"));
        QTest::newRow("scale, no file") << none << "scale" << QVariant(QStringLiteral("<null>"));
        QTest::newRow("sign-out") << ini("[people]\nsignOutMinutes=\" 3 \"\n") << "sign-out" << QVariant(3);
        // Zero is a value of its own here and must not fall back to the default of 10, as a
        // negative number or a word does.
        QTest::newRow("sign-out never") << ini("[people]\nsignOutMinutes=0\n") << "sign-out" << QVariant(0);
        // Too large a number is cut to the longest time allowed, unlike a negative one, which is
        // dropped for the default.
        QTest::newRow("sign-out beyond a shift") << ini("[people]\nsignOutMinutes=100000\n") << "sign-out"
                                                 << QVariant(ConsoleSettings::LongestSignOutMinutes);
        QTest::newRow("sign-out negative") << ini("[people]\nsignOutMinutes=-1\n") << "sign-out" << QVariant(10);
        QTest::newRow("sign-out words") << ini("[people]\nsignOutMinutes=soon\n") << "sign-out" << QVariant(10);
        QTest::newRow("sign-out, no file") << none << "sign-out" << QVariant(10);
        // In the reader's order: correction off, gain 0.5, window 10, dead band 1, largest step 5.
        // Changing a default means changing this text and the rows that spell out part of it.
        const QVariant defaults(QStringLiteral("off 0.5 10 1 5"));
        QTest::newRow("dosing, no file") << none << "dosing" << defaults;
        // Gain 1 and dead band 0 lie on the edge of what is accepted: 1.01 and -1 in the rows
        // below are refused.
        QTest::newRow("dosing as written")
            << ini("[dosing]\ncorrection=on\ngain=1\nwindow=3\ndeadBand=0\nlargestStepPercent=12.5\n") << "dosing"
            << QVariant(QStringLiteral("on 1 3 0 12.5"));
        // Out of range or not numbers: each its default, the rest as written.
        QTest::newRow("dosing gain 0") << ini("[dosing]\ncorrection=on\ngain=0\n") << "dosing"
                                       << QVariant(QStringLiteral("on 0.5 10 1 5"));
        QTest::newRow("dosing gain above 1") << ini("[dosing]\ngain=1.01\nwindow=4\n") << "dosing"
                                             << QVariant(QStringLiteral("off 0.5 4 1 5"));
        QTest::newRow("dosing window 0")
            << ini("[dosing]\nwindow=0\n") << "dosing" << defaults;
        // A fraction is not rounded to 2 or 3; the window falls back to 10.
        QTest::newRow("dosing window not whole") << ini("[dosing]\nwindow=2.5\n") << "dosing" << defaults;
        QTest::newRow("dosing dead band negative") << ini("[dosing]\ndeadBand=-1\n") << "dosing" << defaults;
        // Two bad values in one file, each replaced by its own default, so the result equals the
        // defaults as a whole.
        QTest::newRow("dosing step 0, step in words")
            << ini("[dosing]\nlargestStepPercent=0\ngain=half\n") << "dosing" << defaults;
        QTest::newRow("dosing step above the dose") << ini("[dosing]\nlargestStepPercent=101\n") << "dosing" << defaults;
        QTest::newRow("dosing correction neither") << ini("[dosing]\ncorrection=maybe\n") << "dosing" << defaults;
    }

    void readsKeys()
    {
        QFETCH(std::optional<QByteArray>, ini);
        QFETCH(QString, reader);
        QFETCH(QVariant, expected);
        writeIni(ini);
        // For an unknown name value() would return an empty function, and calling that throws; a
        // misspelt row fails here instead.
        QVERIFY(readers().contains(reader));
        QCOMPARE(readers().value(reader)(ConsoleSettings()), expected);
    }

    // A value the operator changes while the console runs counts at its next use.
    void readsAtEachUse()
    {
        // Made before either file is written and used for both reads, so the second answer is
        // right only if the object does not hold on to the first.
        const ConsoleSettings settings;
        writeIni(QByteArray("[records]\nlots=false\n"));
        QVERIFY(!settings.lotsKept());
        writeIni(QByteArray("[records]\nlots=true\n"));
        QVERIFY(settings.lotsKept());
    }

    void unreadableFileTraced()
    {
        // The section header lacks its closing bracket, which QSettings reports as a format error.
        writeIni(QByteArray("[line\nport=x\n"));
        const StderrCapture capture;
        // The returned choice is dropped on purpose: only the line traced to stderr counts, and
        // the capture has to be in place before the call.
        ConsoleSettings().lineChoice();
        QVERIFY2(capture.text().contains("Cannot read the line choice from m42console.ini\n"), capture.text().constData());
    }

    // Saved at once: another reader sees it without the writer going away,
    // and the rest of the file stays.
    void lineChoiceSaved()
    {
        // A section that the line choice does not touch; it is looked for again after both saves.
        writeIni(QByteArray("[mqtt]\nhost=127.0.0.1\n"));
        const ConsoleSettings settings;
        QVERIFY(settings.rememberLinePort(QStringLiteral("/dev/ttyS1")));
        // The second save must also leave the port from the first in place, which the two reads
        // below confirm.
        QVERIFY(settings.rememberLineRate(QStringLiteral("19200")));
        const QSettings other(ConsoleSettings::fileName(), QSettings::IniFormat);
        QCOMPARE(other.value(QStringLiteral("line/port")).toString(), QStringLiteral("/dev/ttyS1"));
        QCOMPARE(other.value(QStringLiteral("line/rate")).toString(), QStringLiteral("19200"));
        QCOMPARE(other.value(QStringLiteral("mqtt/host")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(settings.lineChoice().port, QStringLiteral("/dev/ttyS1"));
    }

    void unwritableFileReported_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::newRow("read-only file") << false;
        QTest::newRow("a directory in its place") << true;
    }

    void unwritableFileReported()
    {
        QFETCH(bool, directory);
        const QString name = ConsoleSettings::fileName();
        // The name may be left as a file or as a directory if an earlier row stopped before its
        // own clean-up. Both removals are tried, and the one that does not fit simply fails.
        QFile::remove(name);
        QDir().rmdir(name);
        if (directory) {
            QVERIFY(QDir().mkdir(name));
        } else {
            // The port differs from the one saved below, so that the bytes compared at the end
            // show whether the refused save changed anything.
            writeIni(QByteArray("[line]\nport=/dev/ttyS0\n"));
            // Others may read the file, so under the nobody account it is the write that is
            // refused and not the reading.
            QVERIFY(QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::ReadOther));
        }
        // Root writes any file: the read-only one is tried as nobody, who may
        // enter the directory.
        QCOMPARE(::chmod(".", 0777), 0);
        const StderrCapture capture;
        bool saved = true;
        // The directory needs no change of user, since root cannot open a directory for writing as
        // a file either. Without root the owner's missing write permission is enough.
        if (::geteuid() == 0 && !directory) {
            const AsNobody nobody;
            // If the switch of user did not work, the save would run as root and succeed, so the
            // row stops here with the true cause.
            QVERIFY(nobody.ok);
            saved = ConsoleSettings().rememberLinePort(QStringLiteral("/dev/ttyS1"));
        } else {
            saved = ConsoleSettings().rememberLinePort(QStringLiteral("/dev/ttyS1"));
        }
        QVERIFY(!saved);
        QVERIFY2(capture.text().contains("Cannot save the line choice in m42console.ini\n"), capture.text().constData());
        // Only the read-only file has contents to compare; a directory would read as empty.
        if (!directory)
            QCOMPARE(onDisk(), QByteArray("[line]\nport=/dev/ttyS0\n"));
        QDir().rmdir(name);
        QFile::remove(name);
    }
};

M42_TEST_MAIN(tst_ConsoleSettings)
#include "tst_consolesettings.moc"
