#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class NameElider;
class ReceiptDialog;

namespace Ui {
class receiptButtonForm;
}

// The main window's recipe button: shows the current recipe's name, opens the
// recipe manager, and is the main window's only contact with the recipe
// dialogs: it relays their requests and forwards the results.
class ReceiptButton : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(uint repeatdelay READ repeatdelay WRITE setRepeatdelay DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(uint repeatspeed READ repeatspeed WRITE setRepeatspeed DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(uint descriptionrepeatspeed READ descriptionrepeatspeed WRITE setDescriptionrepeatspeed
                   DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit ReceiptButton(QWidget* parent = nullptr);
    ~ReceiptButton() override;

    // Shared by every recipe dialog of the process.
    uint repeatdelay() const;
    void setRepeatdelay(uint ms);
    uint repeatspeed() const;
    void setRepeatspeed(uint ms);
    uint descriptionrepeatspeed() const;
    void setDescriptionrepeatspeed(uint ms);

    // The recipe manager (owned); its saveReceiptDialog() is the creation dialog.
    ReceiptDialog* receiptDialog() const { return manager.get(); }
    // The whole name of the current recipe, "отсутствует" when there is none;
    // the button shows it cut with "…" when it does not fit.
    QString receiptName() const;

signals:
    void receiptCanBeSaved(QString path);
    void receiptCanBeRewrited(QString path);
    void receiptCanBeLoaded(QString path);
    void receiptDialogOpened();
    void receiptDialogClosed();
    void createReceiptButtonClicked();

public slots:
    void closeAllForms();
    void showReceiptDialog();
    void showCreateReceiptDialog();
    void enableOrDisableReceiptsManageButtons(bool on);
    void enableChangeLoadReceiptButtons();
    void desableChangeLoadReceiptButtons();
    void desableLoadReceiptButton();
    void receiptWasSaved();
    void receiptWasRewrited();
    void receiptWasNotRewrited();
    void receiptWasLoaded();
    void receiptWasNotLoaded();

private slots:
    void setReceiptName(QString name);
    void setReceiptNameAfterRenamed(QString oldName, QString newName);

private:
    std::unique_ptr<Ui::receiptButtonForm> ui;
    std::unique_ptr<ReceiptDialog> manager;
    NameElider* shownName = nullptr; // owned by the button
};
