#pragma once

#include <QObject>

// A doser on the line as the console sees it: its bus address, whether the
// operator switched it on and whether its connection is being watched.
class Device : public QObject
{
    Q_OBJECT

public:
    explicit Device(QObject* parent = nullptr);
    ~Device() override;

public slots:
    int getDeviceID() const { return deviceID; }
    void setDeviceID(int id) { deviceID = id; }
    bool isDeviceActive() const { return active; }
    void setDeviceActive(bool on) { active = on; }
    // A switched-off doser is never due for a check, whatever its flag says.
    bool isDeviceNeedToBeChecked() const { return needsCheck && active; }
    void setDeviceNeedToBeChecked(bool check) { needsCheck = check; }

private:
    int deviceID = 0;
    bool active = false;
    bool needsCheck = false;
};
