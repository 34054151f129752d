/*
 * Shows the report of one batch and lets the operator save it as PDF, print it or sign it. load()
 * reads the batch and leaves either a document or a null pointer, and that pointer decides whether
 * the buttons work and whether the actions do anything. Saving and printing use the document
 * already held, so they give what the preview was filled from without reading the database again.
 * Accepting the signing dialog runs load() once more, which replaces document and preview
 * together.
 */
#include "reportdialog.h"

#include "csvsavedialog.h"
#include "db/batchreport.h"
#include "db/dbconnection.h"
#include "input/fixedsizedialog.h"
#include "input/messageboxes.h"
#include "input/touchsize.h"
#include "reportdocument.h"
#include "signreportdialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

const QString messageTitle = QStringLiteral("Сообщение");
const QString pdfExtension = QStringLiteral(".pdf");

// Fits an 800×600 screen with the window manager's frame.
constexpr int PreviewWidth = 700;
constexpr int PreviewHeight = 420;
constexpr int LargeButtonPx = TouchSize::Least * 3 / 2;
constexpr int LargeButtonMinimumWidth = 180;
constexpr int ButtonIconPx = 32;

// Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press one
// of them. Without a focus policy a tap also leaves the focus where it was.
QPushButton* largeButton(const QString& text, const QString& icon, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(QIcon(icon), text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIconSize(QSize(ButtonIconPx, ButtonIconPx));
    button->setMinimumSize(LargeButtonMinimumWidth, LargeButtonPx);
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

ReportDialog::ReportDialog(const QString& dataFile, qint64 idButch, QWidget* parent, ReportSigner* reportSigner)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , dataFileName(dataFile)
    , batch(idButch)
    , signer(reportSigner)
{
    // The widgets come first: load() writes into the preview and switches the buttons. It reports
    // a failure in the preview and not through tell(), so infoBox can be made after it.
    build();
    load();
    FixedSizeDialog::settle(this);
    infoBox = MessageBoxes::warning(this);
    saveDialog = new CsvSaveDialog(this);
    saveDialog->setObjectName(QStringLiteral("pdfSaveDialog"));
    saveDialog->setExtension(pdfExtension);
}

// Defined here, where ReportDocument is a complete type: the header only declares it, and the
// unique_ptr needs the whole class to delete it.
ReportDialog::~ReportDialog() = default;

void ReportDialog::load()
{
    QString failure;
    // Dropped before anything can fail, so that a second read that goes wrong leaves no earlier
    // report to save or print.
    document.reset();
    // Has to stay ahead of the connection: this test is what keeps a missing file from being
    // created.
    if (!QFileInfo(dataFileName).isFile()) {
        failure = QStringLiteral("Файл базы %1 не найден.").arg(QFileInfo(dataFileName).fileName());
    } else {
        // Read-write as the console opens it (the console keeps a write-ahead
        // log on it); only read statements run here.
        DbConnection file(dataFileName);
        // ReportDocument builds its HTML and chart images in its constructor and keeps no
        // reference to the report, so report and connection can both end with this block.
        const BatchReport report = BatchReport::load(file, QString::number(batch));
        failure = report.failure();
        if (failure.isEmpty())
            document = std::make_unique<ReportDocument>(report);
    }
    if (document) {
        document->show(*preview->document());
    } else {
        // Plain text, so that a file name or an error with angle brackets is not read as HTML.
        preview->setPlainText(failure);
    }
    saveButton->setEnabled(document != nullptr);
    printButton->setEnabled(document != nullptr);
    signButton->setEnabled(document != nullptr);
}

void ReportDialog::sign()
{
    // The button is hidden without a signer, but sign() is a public slot and can be called without
    // it.
    if (!document || !signer)
        return;
    SignReportDialog dialog(*signer, batch, this);
    dialog.setObjectName(QStringLiteral("signReportDialog"));
    if (dialog.exec() == QDialog::Accepted)
        load();
}

void ReportDialog::build()
{
    setWindowTitle(ReportDocument::title());
    auto* layout = new QVBoxLayout(this);
    preview = new QTextBrowser(this);
    preview->setObjectName(QStringLiteral("preview"));
    preview->setReadOnly(true);
    // A tap on anything taken for a link must not lead the preview away from the report.
    preview->setOpenLinks(false);
    preview->setContextMenuPolicy(Qt::NoContextMenu);
    preview->setMinimumSize(PreviewWidth, PreviewHeight);
    preview->verticalScrollBar()->setMinimumWidth(TouchSize::Least);
    layout->addWidget(preview);

    auto* buttons = new QHBoxLayout;
    saveButton = largeButton(QStringLiteral("Сохранить PDF"), QStringLiteral(":/images/db_update.png"), "saveButton",
                             this);
    printButton = largeButton(QStringLiteral("Печать"), QStringLiteral(":/images/sendCommand.png"), "printButton", this);
    signButton = largeButton(QStringLiteral("Подписать"), QStringLiteral(":/images/db_comit.png"), "signButton", this);
    signButton->setVisible(signer != nullptr);
    closeButton = largeButton(QStringLiteral("Закрыть"), QStringLiteral(":/images/exit_1.png"), "closeButton", this);
    buttons->addWidget(saveButton);
    buttons->addWidget(printButton);
    buttons->addWidget(signButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(saveButton, &QPushButton::clicked, this, &ReportDialog::savePdf);
    connect(printButton, &QPushButton::clicked, this, &ReportDialog::print);
    connect(signButton, &QPushButton::clicked, this, &ReportDialog::sign);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Batch 12 is offered as "отчёт_партия_12.pdf". An empty result means cancelled, and savePdf()
// then ends without a message.
QString ReportDialog::askFileName()
{
    saveDialog->prepare(QStringLiteral("отчёт_партия_%1%2").arg(QString::number(batch), pdfExtension));
    return saveDialog->exec() == QDialog::Accepted ? saveDialog->path() : QString();
}

void ReportDialog::savePdf()
{
    if (!document)
        return;
    const QString fileName = askFileName();
    if (fileName.isEmpty())
        return;
    const QString failure = document->writePdf(fileName);
    if (!failure.isEmpty())
        tell(failure);
}

// Both ways of returning false stop print(), but only the lack of a printer is told to the
// operator; a cancelled dialog needs no message.
bool ReportDialog::choosePrinter(QPrinter& printer)
{
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        tell(QStringLiteral("Принтер не найден: к пульту не подключён ни один принтер. Сохраните отчёт в PDF на "
                            "съёмный носитель и напечатайте его на другом компьютере."));
        return false;
    }
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Печать отчёта"));
    return dialog.exec() == QDialog::Accepted;
}

void ReportDialog::print()
{
    if (!document)
        return;
    // Page size and margins are set before the print dialog opens, so it starts from the same A4
    // page and margins as the PDF. What the operator changes there is kept in this printer object,
    // and the pages are then laid out for it.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(ReportDocument::PageMarginMm, ReportDocument::PageMarginMm,
                                     ReportDocument::PageMarginMm, ReportDocument::PageMarginMm),
                           QPageLayout::Millimeter);
    if (!choosePrinter(printer))
        return;
    // A report that was drawn has at least one page, so 0 means that drawing on the printer could
    // not begin.
    if (document->print(printer) == 0)
        tell(QStringLiteral("Отчёт не напечатан: принтер недоступен. Проверьте принтер и нажмите «Печать» ещё раз."));
}

void ReportDialog::tell(const QString& text)
{
    // The box shows rich text: a file name shows as itself.
    MessageBoxes::tell(infoBox, messageTitle, text.toHtmlEscaped());
}
