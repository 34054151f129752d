/*
 * Builds small batch databases, loads them as a BatchReport and checks the report as HTML, PDF,
 * printer output and in the dialogs. Rows are written by a fixture, read back over a second
 * connection, and the PDFs are read with the poppler command-line tools, so the checks see what
 * really ended up in the file. The signing test adds people and an audit trail to the same
 * data.db; that has to come after the fixture, whose constructor deletes the file. Modal dialogs
 * block the test, so whatever answers them is scheduled before the click that opens them.
 */
#include "db/batchreport.h"
#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/statements.h"
#include "input/lineeditembedded.h"
#include "input/touchsize.h"
#include "line/batchrecord.h"
#include "line/reportsigner.h"
#include "line/signinsession.h"
#include "tests/input/questionwatcher.h"
#include "windows/csvsavedialog.h"
#include "windows/reportdialog.h"
#include "windows/reportdocument.h"
#include "windows/signreportdialog.h"
#include "formchild.h"
#include "modalclicker.h"
#include "dosefile.h"
#include "reportpeople.h"
#include "textcodec.h"
#include "testmain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QLabel>
#include <QListWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QTimer>

#include <memory>

namespace {

// Fixed, so that the tests can look for it in the output. dialogShowsTheReport spells it out once
// more as a plain literal; change both together.
const QString KnownUuid = QStringLiteral("6f1c2a3e-9b4d-4e21-8c7a-0d5e3f9a1b27");

// data.db in the working directory, written with the console's statements.
class ReportFile
{
public:
    // Starts from an empty file, so the first batch gets id 1, which the expected titles and file
    // names count on. With production false the production tables are left out: then only addButch
    // and addTask without a tolerance can be used, as the other statements would fail and end the
    // program.
    explicit ReportFile(bool production = true)
    {
        QFile::remove(QStringLiteral("data.db"));
        db = std::make_unique<DbConnection>(QStringLiteral("data.db"));
        run(Statements::createButch);
        run(Statements::createTask);
        if (production && !ProductionRecords::createTables(*db))
            qFatal("production tables not created");
    }

    // The times are fixed at 08:00 and 09:10; only the date varies, and it serves for both start
    // and end. The id is read right after the insert, before another insert on this connection can
    // change it.
    qint64 addButch(const QString& date)
    {
        run(Statements::insertButch, {date, "08:00", "09:10", date});
        return db->lastInsertId();
    }

    // An empty plus writes only the plain task row, with no lot or tolerance. An empty minus makes
    // the tolerance the same both ways: "0.20" alone means ±0.20, while "0.2" with "0.1" means
    // +0.2 and -0.1. The lot is made from the doser number, so doser 2 gets ЛОТ-2.
    void addTask(qint64 id, int doser, const QString& product, const QString& unit, const QString& task,
                 const QString& done, const QString& plus = QString(), int decimals = 0, const QString& minus = QString())
    {
        run(Statements::insertTask, {id, doser, "08:00", "09:10", task, done, "0", product, unit, "", ""});
        if (!plus.isEmpty())
            run(ProductionStatements::insertTaskRecord, {id, doser, QStringLiteral("ЛОТ-%1").arg(doser), task, plus,
                                                         minus.isEmpty() ? plus : minus, unit, decimals, "50"});
    }

    // The start is inserted first, since the finishing statement refers to the row by its id
    // alone. Local and UTC times are three hours apart, so the report can't show one in place of
    // the other unnoticed.
    void addRecord(qint64 id)
    {
        run(ProductionStatements::insertButchRecord,
            {id, KnownUuid, "Линия 2", "2026-03-10 08:00:05", "2026-03-10T05:00:05Z"});
        run(ProductionStatements::finishButchRecord,
            {"2026-03-10 09:10:30", "2026-03-10T06:10:30Z", ProductionRecords::EndDone, id});
    }

    // Doses are numbered from 1, and the first ones, up to recovered, are counted by net weight,
    // the rest by reply. For count 5 and recovered 1, dose 1 is by weight and 2 to 5 by reply; the
    // report's row then ends in "5 1".
    void addDoses(qint64 id, int doser, int count, int recovered)
    {
        for (int n = 1; n <= count; ++n) {
            const auto how = n <= recovered ? ProductionRecords::DoseCounting::NetWeight
                                            : ProductionRecords::DoseCounting::Reply;
            run(ProductionStatements::insertDoseRecord,
                {id, doser, n, "5.00", "5.00", ProductionRecords::doseCountingCode(how), "", "", "", ""});
        }
    }

    // The event is stamped with the present moment, not with the batch's own date, so tests look
    // for its text and not for its time.
    void addEvent(qint64 id, int doser, ProductionRecords::EventKind kind, const QString& text)
    {
        const RecordQueue::Statement event =
            ProductionRecords::event(ProductionRecords::RecordTime::now(), id, doser, kind, text);
        if (db->exec(event.sql, event.params) != 0)
            qFatal("event not written");
    }

private:
    // A failed statement ends the whole test program through qFatal, so a broken fixture can't
    // pass for a wrong report.
    void run(const char* sql, const QList<DbValue>& params = {})
    {
        if (db->exec(QString::fromUtf8(sql), params) != 0)
            qFatal("fixture statement failed: %s", sql);
    }

    // Stays open as long as the fixture lives, so most tests load the report while the writing
    // connection is still there.
    std::unique_ptr<DbConnection> db;
};

// Batch 1: doser 1 over its tolerance, 2 under it (a tolerance other each
// way), 3 within.
qint64 fillKnownBatch(ReportFile& file)
{
    const qint64 id = file.addButch("10.03.2026");
    file.addRecord(id);
    // Deviations are done minus task: 25.40 - 25.00 = +0.40, above +0.20; 9.7 - 10.0 = -0.3, below
    // -0.1; 502 - 500 = +2, inside ±5. The last argument of each is the number of decimals, except
    // for doser 2, where the lower tolerance follows it.
    file.addTask(id, 1, "Мука", "кг", "25.00", "25.40", "0.20", 2);
    file.addTask(id, 2, "Сахар", "кг", "10.0", "9.7", "0.2", 1, "0.1");
    file.addTask(id, 3, "Соль", "г", "500", "502", "5", 0);
    file.addDoses(id, 1, 5, 1);
    file.addDoses(id, 2, 3, 2);
    file.addDoses(id, 3, 2, 0);
    file.addEvent(id, 0, ProductionRecords::EventKind::BatchStart, "Пуск партии");
    file.addEvent(id, 2, ProductionRecords::EventKind::Alarm, "Перегрузка весов");
    return id;
}

// Reads over a connection of its own, which is closed on return; the report goes on being used
// without it.
BatchReport loaded(qint64 id)
{
    DbConnection file(QStringLiteral("data.db"));
    return BatchReport::load(file, QString::number(id));
}

// What a poppler tool says about a file; empty when it cannot run.
QString tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // waitForFinished also gives false when the program could not be started, so a tool that isn't
    // installed, one that runs over 30 seconds and one that exits with an error all give the same
    // empty text.
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Page 0 means the whole document; otherwise first and last page are set to the same number. The
// layout option keeps a table row's cells on one text line, which lineWith depends on, and the
// final dash sends the text to standard output.
QString pdfText(const QString& file, int page = 0)
{
    QStringList arguments{QStringLiteral("-layout")};
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    return tool(QStringLiteral("pdftotext"), arguments << file << QStringLiteral("-"));
}

// A short write counts as a failure. The file is closed when the function returns, so a tool can
// read it straight away.
bool writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The text line holding needle, blanks squeezed.
QString lineWith(const QString& text, const QString& needle)
{
    // Gives the first match only, so a caller whose needle stands in several tables has to cut the
    // text first. Squeezing the blanks keeps the expected rows independent of column widths. No
    // match gives an empty string, which fails the comparison.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.contains(needle))
            return line.simplified();
    }
    return QString();
}

// Gives 0 when pdfinfo can't run or names no page count, so a comparison with a real number of
// pages fails.
int pageCount(const QString& file)
{
    const QRegularExpressionMatch pages
        = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(tool(QStringLiteral("pdfinfo"), {file}));
    return pages.hasMatch() ? pages.captured(1).toInt() : 0;
}

// Takes the operator's place at the two questions that would open a dialog: the file name and the
// printer. The rest of ReportDialog runs unchanged.
class NamedDialog : public ReportDialog
{
public:
    using ReportDialog::ReportDialog;
    QString answer;
    bool printerAnswer = false;
    QString printTo;

protected:
    QString askFileName() override { return answer; }
    bool choosePrinter(QPrinter& printer) override
    {
        // The printer is set to a PDF file even when the answer is no. A dialog that printed in
        // spite of the refusal would then leave a file behind, which dialogPrints looks for.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printTo);
        return printerAnswer;
    }
};

// The console's record and people on data.db: who ran batch id and what was
// changed during it, in the trail.
struct SigningCore
{
    // Needs data.db to exist already with batch id in it. The trail rows are written in order of
    // time: start 08:00:05, tolerance change 08:30:00, stop 09:10:30. The change lies between
    // start and stop, and the signing test expects it among the changes made during the batch.
    explicit SigningCore(qint64 id)
        : record(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"), QStringLiteral("line-1"),
                 QStringLiteral("backup"), 0)
        , people(record, QStringLiteral("line-1"))
        , signer(record, people)
    {
        using namespace ReportPeople;
        addAll(record.connection());
        write(record.connection(), AuditTrail::rows(row("op", AuditAction::BatchStart, id, QTime(8, 0, 5))));
        // The change has two people: the one who made it and, in authLogin and authName, the one
        // who allowed it. The report must show both. The new value 0.1 agrees with the lower
        // tolerance fillKnownBatch gives doser 2.
        AuditEntry tolerance = row("tech", AuditAction::Tolerance, id, QTime(8, 30, 0));
        tolerance.object = QStringLiteral("Дозатор 2");
        tolerance.field = QStringLiteral("Допуск -");
        tolerance.oldValue = QStringLiteral("0.2");
        tolerance.newValue = QStringLiteral("0.1");
        tolerance.reason = QStringLiteral("Уточнение рецептуры");
        tolerance.authLogin = QStringLiteral("m2");
        tolerance.authName = person("m2").fullName;
        write(record.connection(), AuditTrail::rows(tolerance));
        write(record.connection(), AuditTrail::rows(row("op", AuditAction::BatchStop, id, QTime(9, 10, 30))));
    }

    // The order of these members matters: people is built on record, and signer on both. They are
    // built from top to bottom and destroyed in reverse, so none outlives what it refers to.
    BatchRecord record;
    SignInSession people;
    ReportSigner signer;
};

// Answers the sign dialog once it is up: the signer picked (or the one
// offered kept), the secret typed, "Подписать" pressed.
void signLater(const QString& login, const QString& secret, QString* said = nullptr)
{
    // Call this before the click that opens the dialog: the click doesn't return until the dialog
    // closes, and the timer fires in the dialog's own event loop. If another modal window is on
    // top, such as the report dialog itself, the cast gives null and the function schedules itself
    // again.
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<SignReportDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            signLater(login, secret, said);
            return;
        }
        auto* list = child<QListWidget>(*dialog, "signerList");
        // A login that is not in the list changes nothing, so the signer the dialog offered stays
        // selected.
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(Qt::UserRole).toString() == login)
                list->setCurrentRow(row);
        }
        // The secret is set directly, without the on-screen keyboard; only the dialog's answer to
        // it matters here.
        child<LineEditEmbedded>(*dialog, "secretField")->setText(secret);
        child<QPushButton>(*dialog, "signButton")->click();
        // Read here because the dialog is still alive inside its own event loop. The string
        // belongs to the caller and must last until the caller's click returns.
        if (said)
            *said = dialog->refusal();
        // After a refusal the dialog stays open. Without this Cancel the caller's click would
        // never return and the test would hang.
        if (dialog->isVisible())
            child<QPushButton>(*dialog, "cancelButton")->click();
    });
}

// A file that isn't there gives an empty array, as data.db-wal and data.db.waiting need not exist.
QByteArray fileBytes(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_ReportDocument : public QObject
{
    Q_OBJECT

private slots:
    void pdfShowsTheBatch();
    void dosesOfEachDoser();
    void fontsAreEmbedded();
    void textsFromTheFileAreEscaped();
    void manyEventsTakeMorePages();
    void olderFileShowsWhatIsMissing();
    void printerGetsTheSamePages();
    void unwritablePdf_data();
    void unwritablePdf();
    void dialogShowsTheReport();
    void dialogForAMissingBatch_data();
    void dialogForAMissingBatch();
    void dialogSavesThroughTheTouchChooser();
    void dialogPrints();
    void noPrinterIsSaid();
    void signedThroughTheDialog();
};

void tst_ReportDocument::pdfShowsTheBatch()
{
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    const ReportDocument document(loaded(id));
    QVERIFY(writeFile(QStringLiteral("r.pdf"), document.pdf()));
    const QString text = pdfText(QStringLiteral("r.pdf"));
    QVERIFY2(!text.isEmpty(), "pdftotext read nothing");
    // Squeezing also joins the lines, so a text may be found across a line break. The unsqueezed
    // text is kept for lineWith, which needs the rows apart.
    const QString squeezed = text.simplified();
    for (const QString& shown :
         {QStringLiteral("Отчёт о партии 1"), KnownUuid, QStringLiteral("Линия 2"),
          QStringLiteral("10.03.2026 08:00:05"), QStringLiteral("2026-03-10T05:00:05Z"),
          QStringLiteral("10.03.2026 09:10:30"), QStringLiteral("2026-03-10T06:10:30Z"), QStringLiteral("завершена"),
          QStringLiteral("Перегрузка весов"), QStringLiteral("Авария"),
          QStringLiteral("Журнал изменений: записей о партии нет."),
          QStringLiteral("Оператор: ____________ Подпись: ____________ Дата: ________"),
          QStringLiteral("Проверил: ____________ Подпись: ____________ Дата: ________"),
          QStringLiteral("Утвердил: ____________ Подпись: ____________ Дата: ________")}) {
        QVERIFY2(squeezed.contains(shown), qPrintable(shown + QStringLiteral("\n") + text));
    }
    // Each doser's figures on its own row, the flag beside them.
    QCOMPARE(lineWith(text, QStringLiteral("Мука")),
             QStringLiteral("1 Мука ЛОТ-1 кг 25.00 25.40 +0.40 +1.60 ±0.20 ВЫШЕ ДОПУСКА 5 1"));
    // -0.3 of 10.0 is -3.00 percent. The tolerance differs each way, so its cell takes two lines:
    // +0.2 stands on this row and -0.1 on a line below.
    QCOMPARE(lineWith(text, QStringLiteral("Сахар")),
             QStringLiteral("2 Сахар ЛОТ-2 кг 10.0 9.7 -0.3 -3.00 +0.2 НИЖЕ ДОПУСКА 3 2"));
    // Searches only after the product's name. The line has to be -0.1 and nothing else: the second
    // line of the tolerance cell.
    QCOMPARE(lineWith(text.section(QStringLiteral("Сахар"), 1), QStringLiteral("-0.1")), QStringLiteral("-0.1"));
    // Amounts follow the task's decimals, none here, while the percentage keeps two: +2 of 500 is
    // +0.40.
    QCOMPARE(lineWith(text, QStringLiteral("Соль")),
             QStringLiteral("3 Соль ЛОТ-3 г 500 502 +2 +0.40 ±5 в допуске 2 0"));
    QCOMPARE(pageCount(QStringLiteral("r.pdf")), 1);
    QVERIFY(squeezed.contains(QStringLiteral("страница 1 из 1")));
}

// Each doser with counted doses: their mean deviation and a chart of them,
// on paper and in the preview; one without shows "—" and no chart.
void tst_ReportDocument::dosesOfEachDoser()
{
    qint64 id = 0;
    {
        // The fixture goes out of scope before the report is loaded.
        DoseFile file;
        id = file.addAccuracyBatch();
    }
    const ReportDocument document(loaded(id));
    // In this batch dosers 1 and 3 have counted doses and doser 2 has none, so two charts are
    // expected here, in the PDF and in the preview.
    for (const int doser : {1, 3})
        QVERIFY2(document.html().contains(QStringLiteral("<img src=\"%1\"").arg(ReportDocument::chartName(doser))),
                 qPrintable(document.html()));
    QVERIFY(!document.html().contains(ReportDocument::chartName(2)));
    QVERIFY(writeFile(QStringLiteral("r.pdf"), document.pdf()));
    const QString text = pdfText(QStringLiteral("r.pdf"));
    // The product names also stand in the table of dosers further up. Without this cut lineWith
    // would return those rows.
    const QString doses = text.section(QStringLiteral("Отклонения доз по порядку"), 1);
    QCOMPARE(lineWith(doses, QStringLiteral("Мука")), QStringLiteral("1 Мука 3 +0.017 кг +0.3"));
    QCOMPARE(lineWith(doses, QStringLiteral("Сахар")), QStringLiteral("2 Сахар 0 — — —"));
    QCOMPARE(lineWith(doses, QStringLiteral("Соль")), QStringLiteral("3 Соль 1 +1.0 г +0.2"));
    // One image per chart: pdfimages lists a header, a rule, then a line each.
    const QStringList images = tool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), QStringLiteral("r.pdf")})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The two lines taken off are the header and the rule; what remains must be two images.
    QCOMPARE(images.size() - 2, 2);
    QCOMPARE(pageCount(QStringLiteral("r.pdf")), 1);

    QTextDocument preview;
    document.show(preview);
    // The HTML only names the picture, so show() has to put the image itself into the document
    // under the same name, or the preview would have nothing to draw.
    const QVariant chart = preview.resource(QTextDocument::ImageResource, QUrl(ReportDocument::chartName(1)));
    QCOMPARE(chart.value<QImage>().size(), QSize(ReportDocument::ChartWidthPx, ReportDocument::ChartHeightPx));
}

void tst_ReportDocument::fontsAreEmbedded()
{
    ReportFile file;
    const ReportDocument document(loaded(fillKnownBatch(file)));
    QVERIFY(writeFile(QStringLiteral("r.pdf"), document.pdf()));
    const QStringList lines = tool(QStringLiteral("pdffonts"), {QStringLiteral("r.pdf")}).split(QLatin1Char('\n'),
                                                                                           Qt::SkipEmptyParts);
    // A header, a rule, then one line per font: name, type..., emb, sub, uni, object, generation.
    QVERIFY2(lines.size() > 2, qPrintable(lines.join(QLatin1Char('\n'))));
    // Fields are counted from the end, because a font's type can be several words long. The last
    // five are emb, sub, uni, object and generation, so the fifth from the end tells whether the
    // font is embedded.
    for (const QString& font : lines.mid(2)) {
        const QStringList fields = font.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(fields.size() >= 6 && fields.at(fields.size() - 5) == QLatin1String("yes"), qPrintable(font));
        // Holds for each font in the file, so a substitute picked for even one character fails the
        // test.
        QVERIFY2(font.startsWith(QLatin1String("DejaVuSans")), qPrintable(font));
    }
}

void tst_ReportDocument::textsFromTheFileAreEscaped()
{
    ReportFile file;
    const qint64 id = file.addButch("10.03.2026");
    const QString product = QStringLiteral("<b>Соль</b>");
    // Taken as markup, this would close the table early and add a heading and an image. It has to
    // come out as plain characters.
    const QString event = QStringLiteral("</table><h1>Ложь</h1> & <img src=x>");
    file.addTask(id, 1, product, "кг", "1.00", "1.00", "0.10", 2);
    file.addEvent(id, 1, ProductionRecords::EventKind::TaskChanged, event);
    const ReportDocument document(loaded(id));
    // Both halves are needed: the escaped form is there, and the raw form is nowhere in the HTML.
    // The PDF check below then shows that the reader sees the original characters, not the
    // escapes.
    for (const QString& text : {product, event}) {
        QVERIFY(document.html().contains(text.toHtmlEscaped()));
        QVERIFY(!document.html().contains(text));
    }
    QVERIFY(writeFile(QStringLiteral("r.pdf"), document.pdf()));
    const QString text = pdfText(QStringLiteral("r.pdf"));
    QVERIFY2(lineWith(text, QStringLiteral("Соль")).startsWith(QStringLiteral("1 <b>Соль</b> ЛОТ-1")), qPrintable(text));
    QVERIFY2(lineWith(text, QStringLiteral("Ложь")).endsWith(event), qPrintable(text));
}

// A long journal goes on over as many pages as it needs; nothing is cut.
void tst_ReportDocument::manyEventsTakeMorePages()
{
    // The dosers run from 1 to 5 (n = 4 gives 5, n = 5 gives 1), so some events belong to dosers
    // with no task in this batch.
    constexpr int Events = 300;
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    for (int n = 1; n <= Events; ++n)
        file.addEvent(id, n % 5 + 1, ProductionRecords::EventKind::LinkLost, QStringLiteral("Событие №%1").arg(n));
    QVERIFY(writeFile(QStringLiteral("r.pdf"), ReportDocument(loaded(id)).pdf()));
    const int pages = pageCount(QStringLiteral("r.pdf"));
    QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));
    const QString all = pdfText(QStringLiteral("r.pdf"));
    // The line break after the number matters: without it №1 would be found in №10 and a lost
    // event could go unnoticed.
    for (int n = 1; n <= Events; ++n)
        QVERIFY2(all.contains(QStringLiteral("Событие №%1\n").arg(n)), qPrintable(QString::number(n)));
    // The signature lines follow the journal, so they must stand on the last page together with
    // the last event. In the page text below, arg() fills both places with the same number.
    const QString last = pdfText(QStringLiteral("r.pdf"), pages).simplified();
    QVERIFY(last.contains(QStringLiteral("Событие №%1").arg(Events)));
    QVERIFY(last.contains(QStringLiteral("Оператор: ____________")));
    QVERIFY(last.contains(QStringLiteral("страница %1 из %1").arg(pages)));
    // The events' table heads every page it goes on over.
    QVERIFY(pdfText(QStringLiteral("r.pdf"), 2).contains(QStringLiteral("Событие")));
}

void tst_ReportDocument::olderFileShowsWhatIsMissing()
{
    // No production tables, and a task without a tolerance: only what the two plain tables hold
    // can be shown.
    ReportFile file(false);
    const qint64 id = file.addButch("05.02.2025");
    file.addTask(id, 1, "Мука", "кг", "12.5", "12.55");
    QVERIFY(writeFile(QStringLiteral("r.pdf"), ReportDocument(loaded(id)).pdf()));
    const QString text = pdfText(QStringLiteral("r.pdf"));
    QCOMPARE(lineWith(text, QStringLiteral("Идентификатор")), QStringLiteral("Идентификатор —"));
    // With no production record the start comes from the batch's own row, so it has no seconds.
    QCOMPARE(lineWith(text, QStringLiteral("Начало")), QStringLiteral("Начало 05.02.2025 08:00"));
    // The amounts have different decimals, 12.5 and 12.55, and both are shown with two. The
    // deviation 0.05 is 0.40 percent of 12.5. The dashes stand for the lot, the tolerance, the
    // flag and the two dose counts.
    QCOMPARE(lineWith(text, QStringLiteral("Мука")),
             QStringLiteral("1 Мука — кг 12.50 12.55 +0.05 +0.40 — — — —"));
}

void tst_ReportDocument::printerGetsTheSamePages()
{
    ReportFile file;
    const ReportDocument document(loaded(fillKnownBatch(file)));
    QPrinter printer(QPrinter::HighResolution);
    // Printing into a PDF file needs no device and lets the same tools read the result. The path
    // is absolute, so it doesn't depend on how the printer resolves a relative one.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QDir::current().absoluteFilePath(QStringLiteral("printed.pdf")));
    // At the printer's high resolution the report must still fit one page, with the same columns
    // as in pdf().
    QCOMPARE(document.print(printer), 1);
    const QString text = pdfText(QStringLiteral("printed.pdf"));
    QVERIFY2(lineWith(text, QStringLiteral("Мука")).endsWith(QStringLiteral("ВЫШЕ ДОПУСКА 5 1")), qPrintable(text));
    QVERIFY(text.contains(KnownUuid));
}

void tst_ReportDocument::unwritablePdf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("failure");
    // The second column is the whole message for the operator, with the path as it was given.
    QTest::newRow("missing folder") << "missing/r.pdf"
                                    << "Не удаётся создать файл missing/r.pdf. Выберите другую папку или другой носитель.";
    QTest::newRow("a folder") << "folder"
                              << "Не удаётся создать файл folder. Выберите другую папку или другой носитель.";
}

void tst_ReportDocument::unwritablePdf()
{
    QFETCH(QString, path);
    QFETCH(QString, failure);
    ReportFile file;
    const ReportDocument document(loaded(fillKnownBatch(file)));
    QVERIFY(QDir().mkpath(QStringLiteral("folder")));
    // writePdf returns the failure as text and an empty string on success. A failure may leave
    // nothing behind: the missing folder isn't created and the existing one stays empty.
    QCOMPARE(document.writePdf(path), failure);
    QVERIFY(!QFileInfo::exists(QStringLiteral("missing")));
    QVERIFY(QDir(QStringLiteral("folder")).isEmpty());

    // The same document still writes after a failure; a PDF begins with these five characters.
    QCOMPARE(document.writePdf(QStringLiteral("r.pdf")), QString());
    QFile written(QStringLiteral("r.pdf"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().startsWith("%PDF-"));
}

void tst_ReportDocument::dialogShowsTheReport()
{
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    ReportDialog dialog(QStringLiteral("data.db"), id);
    QVERIFY(dialog.hasReport());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Отчёт о партии"));
    QVERIFY(dialog.isModal());
    const QString shown = child<QTextBrowser>(dialog, "preview")->toPlainText();
    for (const char* text : {"ВЫШЕ ДОПУСКА", "НИЖЕ ДОПУСКА", "Перегрузка весов", "6f1c2a3e-9b4d-4e21-8c7a-0d5e3f9a1b27"})
        QVERIFY2(shown.contains(QString::fromUtf8(text)), text);
    QVERIFY(child<QTextBrowser>(dialog, "preview")->isReadOnly());

    dialog.show();
    // The size is measured only once the window is up, when the layout has settled.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Fits the smallest screen with a frame; buttons for a finger.
    QVERIFY(dialog.width() + TouchSize::FrameAllowance.left() + TouchSize::FrameAllowance.right() <= 800);
    QVERIFY(dialog.height() + TouchSize::FrameAllowance.top() + TouchSize::FrameAllowance.bottom() <= 600);
    for (const char* name : {"saveButton", "printButton", "closeButton"}) {
        const auto* button = child<QPushButton>(dialog, name);
        QVERIFY2(button->isEnabled() && button->height() >= TouchSize::Least, name);
    }
    QCOMPARE(child<QPushButton>(dialog, "saveButton")->text(), QStringLiteral("Сохранить PDF"));
    QCOMPARE(child<QPushButton>(dialog, "printButton")->text(), QStringLiteral("Печать"));
    // Without the console's record there is nobody to sign with.
    QVERIFY(child<QPushButton>(dialog, "signButton")->isHidden());
    child<QPushButton>(dialog, "closeButton")->click();
    QVERIFY(!dialog.isVisible());
}

void tst_ReportDocument::dialogForAMissingBatch_data()
{
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<QString>("said");
    // The fixture holds batch 1 only, so 99 is a number that isn't there.
    QTest::newRow("unknown batch") << true << "Партия 99 не найдена в базе data.db.";
    QTest::newRow("no data.db") << false << "Файл базы data.db не найден.";
}

void tst_ReportDocument::dialogForAMissingBatch()
{
    QFETCH(bool, fileThere);
    QFETCH(QString, said);
    // Both may be left from earlier tests and would spoil the checks for absent files.
    QFile::remove(QStringLiteral("data.db"));
    QFile::remove(QStringLiteral("r.pdf"));
    if (fileThere) {
        ReportFile file;
        fillKnownBatch(file);
    }
    NamedDialog dialog(QStringLiteral("data.db"), 99);
    QVERIFY(!dialog.hasReport());
    QCOMPARE(child<QTextBrowser>(dialog, "preview")->toPlainText(), said);
    QVERIFY(!child<QPushButton>(dialog, "saveButton")->isEnabled());
    QVERIFY(!child<QPushButton>(dialog, "printButton")->isEnabled());
    // savePdf() is called directly, past the disabled button, with a usable name ready. The
    // missing report itself has to stop it from writing.
    dialog.answer = QStringLiteral("r.pdf");
    dialog.savePdf();
    QVERIFY(!QFile::exists(QStringLiteral("r.pdf")));
    // Asking for a report never creates a database.
    QCOMPARE(QFile::exists(QStringLiteral("data.db")), fileThere);
}

void tst_ReportDocument::dialogSavesThroughTheTouchChooser()
{
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    QTemporaryDir media;
    // The temporary folder plays the place where media are mounted, and STICK one medium in it.
    const QString stick = media.filePath(QStringLiteral("STICK"));
    QVERIFY(QDir().mkpath(stick));
    QVERIFY(writeFile(stick + QStringLiteral("/.marker"), "x"));
    ReportDialog dialog(QStringLiteral("data.db"), id);
    auto* chooser = child<CsvSaveDialog>(dialog, "pdfSaveDialog");
    // Without these roots the chooser would look at the real machine's media. The first is the
    // local folder, the second the list of places to search for removable ones.
    chooser->setRoots(QDir::currentPath(), {media.path()});
    QCOMPARE(chooser->extension(), QStringLiteral(".pdf"));

    // Scheduled before the click on the save button, which blocks while the chooser is open.
    ModalClicker::clickLater(QStringLiteral("Сохранить"));
    child<QPushButton>(dialog, "saveButton")->click();
    QCOMPARE(ModalClicker::lastText(), QStringLiteral("Сохранение файла"));
    // No folder is picked and no name typed: the chooser itself has to offer the medium, and a
    // name with the batch number in it.
    const QString path = stick + QStringLiteral("/отчёт_партия_1.pdf");
    QCOMPARE(chooser->path(), path);
    QVERIFY2(lineWith(pdfText(path), QStringLiteral("Сахар")).contains(QStringLiteral("НИЖЕ ДОПУСКА")),
             qPrintable(path));
}

void tst_ReportDocument::dialogPrints()
{
    ReportFile file;
    NamedDialog dialog(QStringLiteral("data.db"), fillKnownBatch(file));
    dialog.printTo = QDir::current().absoluteFilePath(QStringLiteral("printed.pdf"));
    QFile::remove(dialog.printTo);
    // printerAnswer is still false here, so this is the cancelled choice.
    dialog.print();
    QVERIFY(!QFile::exists(dialog.printTo)); // the operator cancelled

    dialog.printerAnswer = true;
    // Counts the message boxes; a print that succeeds must not raise one.
    QuestionWatcher box(QStringLiteral("Ok"));
    child<QPushButton>(dialog, "printButton")->click();
    QCOMPARE(box.asked, 0);
    QVERIFY(pdfText(dialog.printTo).contains(QStringLiteral("ВЫШЕ ДОПУСКА")));
}

void tst_ReportDocument::noPrinterIsSaid()
{
    // The message depends on the machine having no printer, so the test only makes sense there.
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        QSKIP("this machine has a printer");
    ReportFile file;
    // The plain ReportDialog, not NamedDialog, since its own choosePrinter has to find that there
    // is none.
    ReportDialog dialog(QStringLiteral("data.db"), fillKnownBatch(file));
    QuestionWatcher box(QStringLiteral("Ok"));
    child<QPushButton>(dialog, "printButton")->click();
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, QStringLiteral("Принтер не найден: к пульту не подключён ни один принтер. Сохраните отчёт в PDF "
                                      "на съёмный носитель и напечатайте его на другом компьютере."));
}

// Signed at the report dialog, a wrong PIN refused there; the PDF shows the
// people, the change and the signatures, the meaning not signed keeps its
// empty line; no PIN is in any file.
void tst_ReportDocument::signedThroughTheDialog()
{
    using ReportPeople::person;
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    // Opens the file the fixture has just filled. Declared before the dialogs, it is destroyed
    // after them, as they keep using its signer.
    SigningCore core(id);
    // The login signed in here is the one the sign dialog must offer below.
    QCOMPARE(core.people.signIn(QStringLiteral("m1"), person("m1").pin), SignInSession::Outcome::SignedIn);
    NamedDialog dialog(QStringLiteral("data.db"), id, nullptr, &core.signer);
    auto* sign = child<QPushButton>(dialog, "signButton");
    QVERIFY(sign->isEnabled());
    QCOMPARE(sign->text(), QStringLiteral("Подписать"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Only looked at, never shown, so it doesn't become the active modal window that signLater
    // waits for.
    SignReportDialog asked(core.signer, id, &dialog);
    for (const QDialog* shown : {static_cast<QDialog*>(&dialog), static_cast<QDialog*>(&asked)}) {
        QVERIFY(shown->width() + TouchSize::FrameAllowance.left() + TouchSize::FrameAllowance.right() <= 800);
        QVERIFY(shown->height() + TouchSize::FrameAllowance.top() + TouchSize::FrameAllowance.bottom() <= 600);
    }
    // The signed-in Мастер is offered, with the first meaning; the secret shows only dots.
    QCOMPARE(child<QListWidget>(asked, "signerList")->currentItem()->data(Qt::UserRole).toString(),
             QStringLiteral("m1"));
    QVERIFY(child<QPushButton>(asked, "meaningButton1")->isChecked());
    QCOMPARE(child<LineEditEmbedded>(asked, "secretField")->echoMode(), QLineEdit::Password);

    // No meaning is tapped in any of these rounds. The first signature must come out as Выполнил
    // and the next as Проверил.
    signLater(QStringLiteral("m1"), person("m1").pin);
    sign->click();
    const QString wrongPin = QStringLiteral("111111");
    QString said;
    signLater(QStringLiteral("m2"), wrongPin, &said);
    sign->click();
    // Besides the message, the refusal must be counted in the stored user, which is read back from
    // the file.
    QCOMPARE(said, QStringLiteral("Неверный PIN или пароль."));
    QCOMPARE(UserStore::find(core.record.connection(), QStringLiteral("m2"))->failedTries, 1);
    signLater(QStringLiteral("m2"), person("m2").pin);
    sign->click();
    const QString preview = child<QTextBrowser>(dialog, "preview")->toPlainText();
    QVERIFY2(preview.contains(QStringLiteral("Проверил: Мастерова Мария (m2)")), qPrintable(preview));

    dialog.answer = QStringLiteral("signed.pdf");
    dialog.savePdf();
    const QString text = pdfText(QStringLiteral("signed.pdf"));
    const QString squeezed = text.simplified();
    // The moment of signing is known only now, so the expected texts take it from the stored
    // signatures. There are two: the refused attempt left none.
    const QList<BatchReport::Signature> signatures = core.signer.report(id).signatures();
    QCOMPARE(signatures.size(), 2);
    // Long cells are wrapped, and the text tool sets their lines between those of the neighbouring
    // columns, so such texts are looked for in pieces.
    for (const QString& shown :
         {QStringLiteral("Кто вёл партию"), QStringLiteral("Операторова Ольга (op)"),
          QStringLiteral("Пуск задания"), QStringLiteral("Изменения во время партии"),
          QStringLiteral("0.2 → 0.1"), QStringLiteral("Технологов Тимур (tech),"), QStringLiteral("разрешил Мастерова Мария"),
          QStringLiteral("Уточнение"), ReportPeople::shown(QTime(8, 30, 0)).left(10),
          QStringLiteral("Выполнил: Мастеров Михаил (m1) — подписано электронно %1").arg(signatures.at(0).local),
          QStringLiteral("Проверил: Мастерова Мария (m2) — подписано электронно %1").arg(signatures.at(1).local),
          QStringLiteral("Утвердил: ____________ Подпись: ____________ Дата: ________")}) {
        QVERIFY2(squeezed.contains(shown), qPrintable(shown + QStringLiteral("\n") + text));
    }
    // The signed line takes the place of the empty one for the operator.
    QVERIFY(!squeezed.contains(QStringLiteral("Оператор: ____________")));

    const QByteArray csv = core.signer.report(id).csv();
    // The CSV is in Windows-1251, so the text looked for is encoded the same way before the bytes
    // are compared.
    QVERIFY(csv.contains(TextCodec::windows1251(QStringLiteral("\"Проверил\";\"Мастерова Мария (m2)\";"))));
    // SQLite keeps recent changes in the -wal file until they are moved into the database, so both
    // are read, and while the connections are still open.
    const QList<QByteArray> files{fileBytes(QStringLiteral("signed.pdf")), csv, fileBytes(QStringLiteral("data.db")),
                                  fileBytes(QStringLiteral("data.db-wal")),
                                  fileBytes(QStringLiteral("data.db.waiting"))};
    // The PIN that was refused is looked for as well: a failed try must not write it down either.
    for (const QString& pin : {person("m1").pin, person("m2").pin, wrongPin}) {
        for (const QByteArray& bytes : files)
            QVERIFY2(!bytes.contains(pin.toLatin1()), qPrintable(pin));
    }
    // Checked last, so the trail is verified with the signing rounds behind it and not only with
    // the fixture's rows.
    const AuditTrail::Verdict verdict = AuditTrail::verify(core.record.connection());
    QVERIFY2(verdict.sound, qPrintable(verdict.text()));
}

M42_TEST_MAIN(tst_ReportDocument)
#include "tst_reportdocument.moc"
