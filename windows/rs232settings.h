#pragma once

#include <QDialog>
#include <QList>
#include <QString>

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

signals:
    void comPortChanged(const QString& portName);
    void rateChanged(const QString& rate);

public slots:
    void addComPorts(const QList<QString>& ports);
    QString getCurrentCOMPort() const;
    QString getCurrentCOMPortRate() const;

private:
    std::unique_ptr<Ui::rs232SettingsForm> ui;
};
