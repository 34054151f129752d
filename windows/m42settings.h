#pragma once

#include "db/auditedchange.h"

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class m42SettingsForm;
}

// Picks a doser and its product and shows what the doser reports about itself.
// Talks to nothing: the main window fills it and acts on its signals.
class m42Settings : public QDialog
{
    Q_OBJECT

public:
    explicit m42Settings(QWidget* parent = nullptr);
    ~m42Settings() override;

    void fillDeviceNumbers(int count);
    int currentDeviceIndex() const;
    // Shows the doser of this 0-based index as if the operator had picked it
    // (m42IdChanged when it is another one); an index not in the list changes nothing.
    void selectDevice(int index);
    void selectProductType(const QString& name);
    void setWeightScaleText(const QString& text);
    void setWeightNPVText(const QString& text);
    void setDigitScaleText(const QString& text);
    void setPOVersionText(const QString& text);
    void clearInfo();
    void clearErrorMessage();
    void hideTestModeButtons();
    // Asked before the operator's pick of a product takes effect (a doser
    // parameter); refused, the list shows the product it had.
    void setChangeGate(AuditGate gate);
    // The parameter's label as the dialog shows it.
    static QString productFieldLabel();

signals:
    void m42ProductChanged(int deviceIndex, const QString& productName);
    void m42IdChanged(int deviceIndex);
    void stopTestModeClicked();
    void startTestModeClicked();

public slots:
    void setErrorMessage(const QString& text);
    void addProductType(const QString& name);
    void dellAllProductTypes();
    void setStartIndex();
    void disableProductType(bool disabled);

private slots:
    void productTypeChanged(const QString& name);

private:
    // The gate's answer for the operator's pick; the list put back when refused.
    bool productPickPasses(int index);

    std::unique_ptr<Ui::m42SettingsForm> ui;
    AuditGate gate;
    int productIndex = -1;
    // Changes made by the window itself pass without the gate.
    bool ownChange = false;
};
