#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class rs232SettingsForm;
}

// Chooses the serial port and its speed; the main window opens the port.
class rs232Settings : public QDialog
{
    Q_OBJECT

public:
    explicit rs232Settings(QWidget* parent = nullptr);
    ~rs232Settings() override;

    // Like addComPorts, but makes current the name given if it is among the
    // ports (else the first): one change reported, not two.
    void addComPortsSelecting(const QList<QString>& ports, const QString& current);
    // Makes current the speed given if it is one of the items.
    void selectRate(const QString& rate);
    // Ports that exist but may not be opened: explained under the lists, with
    // the fix; none hides the explanation.
    void setDeniedPorts(const QList<QString>& devices);

    enum class Choice { Port, Rate };
    // Asked before a pick of the operator takes effect; false puts the list
    // back as it was and reports nothing (the gate has said why).
    using ChoiceGate = std::function<bool(Choice choice, const QString& value)>;
    void setChoiceGate(ChoiceGate gate);

signals:
    void comPortChanged(const QString& portName);
    void rateChanged(const QString& rate);
    // The operator picked an item (also the one already current).
    void comPortChosen(const QString& portName);
    // The operator picked the port already current: it is to be opened again
    // (after its adapter was plugged back, say).
    void comPortReopened(const QString& portName);
    void rateChosen(const QString& rate);

public slots:
    void addComPorts(const QList<QString>& ports);
    QString getCurrentCOMPort() const;
    QString getCurrentCOMPortRate() const;

private:
    // The gate's answer for a change of the box's item; put back when refused.
    bool passes(Choice choice, int index);
    // A pick refused in the call now under way is no pick.
    bool refusedJustNow(Choice choice);

    std::unique_ptr<Ui::rs232SettingsForm> ui;
    ChoiceGate gate;
    // The items before the change now under way, and whether it was refused.
    int portIndex = -1;
    int rateIndex = -1;
    bool portRefused = false;
    bool rateRefused = false;
    // Changes made by the window itself pass without the gate.
    bool ownChange = false;
    // The port's item changed in the call now under way: a pick that made
    // the change is no pick of the current port.
    bool portJustChanged = false;
};
