#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class CsvSaveDialog;
class QMessageBox;
class QPrinter;
class QPushButton;
class QTextBrowser;
class ReportDocument;
class ReportSigner;

// "Отчёт о партии": the batch report of one batch of data.db, shown for
// reading, saved as PDF on the home folder or a stick, or printed. data.db is
// read through a connection of its own and never written by it; a file that
// is not there is not created. With a signer, "Подписать" signs the report
// through the console's record and shows it signed.
class ReportDialog : public QDialog
{
    Q_OBJECT

public:
    ReportDialog(const QString& dataFile, qint64 idButch, QWidget* parent = nullptr, ReportSigner* signer = nullptr);
    ~ReportDialog() override;

    // Whether the batch was read; otherwise the preview says why.
    bool hasReport() const { return document != nullptr; }

public slots:
    void savePdf();
    void print();
    void sign();

protected:
    // The PDF file chosen in the dialog's save dialog (object name
    // "pdfSaveDialog"); empty when the operator cancels.
    virtual QString askFileName();
    // Sets the printer up with the operator; false when there is no printer or
    // the operator cancels.
    virtual bool choosePrinter(QPrinter& printer);

private:
    void build();
    void load();
    void tell(const QString& text);

    QString dataFileName;
    qint64 batch = 0;
    ReportSigner* signer = nullptr;       // the console's; none: no signing here
    std::unique_ptr<ReportDocument> document;
    QTextBrowser* preview = nullptr;      // owned by the dialog
    QPushButton* saveButton = nullptr;    // owned by the dialog
    QPushButton* printButton = nullptr;   // owned by the dialog
    QPushButton* signButton = nullptr;    // owned by the dialog
    QPushButton* closeButton = nullptr;   // owned by the dialog
    CsvSaveDialog* saveDialog = nullptr;  // owned by the dialog
    QMessageBox* infoBox = nullptr;       // owned by the dialog
};
