#pragma once

#include "db/auditedchange.h"

#include <QDialog>
#include <QString>

#include <memory>

class QMessageBox;
class DescriptionScroller;
class QProgressBar;
class QPushButton;
class NameElider;
class SaveReceiptDialog;

namespace Ui {
class receiptDialogForm;
}

// The recipe manager: lists the store, shows and changes a recipe's name and
// description, deletes recipes, and asks the main window (through the recipe
// button) to load or overwrite one, waiting with its buttons off for the result.
class ReceiptDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReceiptDialog(QWidget* parent = nullptr);
    ~ReceiptDialog() override;

    // Refills the list and selects name (the current recipe) or, for an empty
    // name, the first entry. Called right after the dialog is made visible.
    void selectCurrentReceipt(QString name);

    // The bar the main window drives during a load or an overwrite.
    QProgressBar* progressBar() const { return progress; }
    // The creation dialog, owned by this dialog.
    SaveReceiptDialog* saveReceiptDialog() const { return saveDialog.get(); }
    QPushButton* closeButton() const;
    QPushButton* createReceiptButton() const;
    // Asked before a rename, a delete or a new description; without one
    // every change is made as asked.
    void setChangeGate(AuditGate gate);

signals:
    void receiptCanBeLoaded(QString path);
    void receiptCanBeRewrited(QString path);
    void receiptLoaded(QString name);
    void receiptRewrited(QString name);
    void receiptRenamed(QString oldName, QString newName);

public slots:
    void receiptWasLoaded();
    void receiptWasNotLoaded();
    void receiptWasRewrited();
    void receiptWasNotRewrited();
    void enableChangeLoadReceiptButtons();
    void desableLoadReceiptButton();
    void desableChangeLoadReceiptButtons();
    void showCreateReceiptDialog();
    void createReceiptsStoreDir();

private slots:
    void renameReceipt(QString newName);
    void saveReceiptDescription(QString text);
    void itemSelectionChangedAction();
    void setUpDownButtonsState();
    void deleteReceipt();
    void loadReceipt();
    void rewriteReceipt();
    void enableScrollButtons(int min, int max);
    void enableDescrScrollButtons(int min, int max);
    void upButtonPressed();
    void upButtonReleased();
    void downButtonPressed();
    void downButtonReleased();
    void upDescrButtonPressed();
    void upDescrButtonReleased();
    void downDescrButtonPressed();
    void downDescrButtonReleased();
    void addNewReceipt(QString name);
    void closeWindow();

private:
    void clearReceiptFields();
    void fillReceiptList();
    void showReceiptDescription(QString name);
    bool receiptNameInList(QString name) const;
    static bool hasForbiddenCharacters(QString name);
    void stepListUp();
    void stepListDown();
    void stepDescriptionUp();
    void stepDescriptionDown();

    QString currentName() const;
    QString entryName(int row) const;
    int rowOfName(const QString& name) const;
    void suspendSelectionAction();
    void resumeSelectionAction();
    void setMainButtonsEnabled(bool on);
    bool ask(const QString& title, const QString& text);
    void warn(const QString& title, const QString& text);
    void holdList(bool up);
    void holdDescription(bool up);
    DescriptionScroller descriptionScroller();
    bool requestFor(const QString& title, const QString& question);

    bool mayChange(const AuditedChange& change) const;

    std::unique_ptr<Ui::receiptDialogForm> ui;
    std::unique_ptr<SaveReceiptDialog> saveDialog;
    AuditGate changeGate;
    QProgressBar* progress = nullptr;
    const unsigned int* repeatDelay = nullptr;
    const unsigned int* repeatSpeed = nullptr;
    const unsigned int* descriptionRepeatSpeed = nullptr;
    bool scrollButtonHeld = false;
    bool stepPending = false;
    bool loadAllowed = true;
    bool changeAllowed = true;
    bool listScrollable = false;
    // Owned by the dialog.
    QMessageBox* questionBox = nullptr;
    QMessageBox* infoBox = nullptr;
    NameElider* loadedName = nullptr; // owned by its label
    QString pendingReceiptName;
};
