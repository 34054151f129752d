#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QMessageBox;
class DescriptionScroller;
class QProgressBar;

namespace Ui {
class saveReceiptDialogForm;
}

// The recipe creation dialog: checks the new name, creates the recipe file with
// its description, and asks the main window to add the doser settings.
class SaveReceiptDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SaveReceiptDialog(QWidget* parent = nullptr);
    ~SaveReceiptDialog() override;

    // The bar the main window drives while it writes the settings.
    QProgressBar* progressBar() const { return progress; }

signals:
    void receiptCanBeSaved(QString path);
    void receiptSaved(QString name);

public slots:
    void receiptWasSaved();

private slots:
    void saveReceipt();
    void cancelCreation();
    void setReceiptname(QString name);
    void enableDescrScrollButtons(int min, int max);
    void upDescrButtonPressed();
    void upDescrButtonReleased();
    void downDescrButtonPressed();
    void downDescrButtonReleased();

private:
    void resetFields();
    void warn(const QString& text);
    void holdDescription(bool up);
    DescriptionScroller descriptionScroller();
    void stepDescriptionUp();
    void stepDescriptionDown();

    std::unique_ptr<Ui::saveReceiptDialogForm> ui;
    QProgressBar* progress = nullptr;
    bool scrollButtonHeld = false;
    const unsigned int* descriptionRepeatSpeed = nullptr;
    QMessageBox* infoBox = nullptr; // owned by the dialog
    QString receiptName;
};
