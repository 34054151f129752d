#pragma once

#include "device/device.h"
#include "device/m42datapacket.h"
#include "device/m42protocol.h"

#include <QString>

class M42Link;

// One M42 doser: its command slots each send one frame through the link, and
// every reply on the line comes back through replyPacketReceived(), which
// keeps the doser's own and turns them into the signals below.
class M42Device : public Device
{
    Q_OBJECT

public:
    explicit M42Device(M42Link* link = nullptr, QObject* parent = nullptr);
    ~M42Device() override;

    QString productName() const { return product; }
    void setProductName(const QString& name) { product = name; }

    // Texts of the doser's error numbers; empty for a number without one.
    static QString errorText(quint8 error);

signals:
    void hasSysMes(const QString& message);
    void requestSignal(M42DataPacket packet);
    void workStoppedMustDownloadSignal(int id);
    void workStoppedMustUploadSignal(int id);
    void hasConnectionErrorSignal(int id);
    void hasErrorSignal(int id, const QString& text);
    void needToStopTheWork(int id);
    void readyIsWaitingCommandActionSignal(int id);
    void weightMeasurementBeforeDispensingActionSignal(int id);
    void weightMeasurementAfterDispensingActionSignal(int id);
    void doseIsDownloadingActionSignal(int id);
    void doseIsUploadingActionSignal(int id);
    void hasCurrentStateSignal(int id, const QString& state);
    void hasSetDoseWeightSignal(int id, const QString& value);
    void hasGetDoseUploadSignal(int id, const QString& value);
    void hasGetSumWeightOfLastDownloadSignal(int id, const QString& value);
    void hasGetDoseCountSignal(int id, const QString& value);
    void hasGetTotalWeightSignal(int id, const QString& value);
    void hasGetTotalCommonDoseCountSignal(int id, const QString& value);
    void hasGetTotalCommonWeightSignal(int id, const QString& value);
    void hasGetDoseFaultPlusSignal(int id, const QString& value);
    void hasGetDoseFaultMinusSignal(int id, const QString& value);
    void hasGetWeightNETTOSignal(int id, const QString& value);
    void hasGetPOVersionSignal(int id, const QString& value);
    void hasGetScaleSignal(int id, const QString& value);
    void hasGetScaleSignal(int id, quint8 decimals);
    void hasGetNPDSignal(int id, const QString& value);
    void hasGetWeightScaleSignal(int id, const QString& unit);
    void hasGetTotalWeightScaleSignal(int id, const QString& unit);
    // The weight of a discharge (code 20) reply as the doser sent it, with the
    // decimal count it carried; after hasGetDoseUploadSignal.
    void dischargeReported(int id, double weight, quint8 decimals);
    // The net weight (code 0) reply; working: the doser is filling or
    // discharging. After hasGetWeightNETTOSignal.
    void netWeightReported(int id, double weight, quint8 decimals, bool working);

public slots:
    void replyPacketReceived(M42DataPacket packet, quint32 index, quint32 expected);

    void requestWeightNETTO();
    void requestPOVersion();
    void resetErrorFlag();
    void setDoseWeight(const QString& weight, quint8 decimals);
    void requestDoseFaultPlus();
    void setDoseFaultPlus(const QString& tolerance, quint8 decimals);
    void requestDoseFaultMinus();
    void setDoseFaultMinus(const QString& tolerance, quint8 decimals);
    void downloadDose(const QString& weight, quint8 decimals);
    void downloadDose();
    void continueDownload();
    void uploadDose();
    void doFullCycle();
    void requestSumWeightOfLastDownload();
    void requestDoseCount();
    void requestTotalWeight();
    void requestTotalCommonDoseCount();
    void requestTotalCommonWeight();
    void stopWork();
    void startTestMode();
    void stopTestMode();
    void requestNPD();
    void requestScale();
    void requestWeightScale();
    void requestTotalWeightScale();

private:
    void prepare(M42Protocol::Command code, quint8 param);
    void send(M42Protocol::Command code, quint8 param = M42Protocol::NoParam);
    void sendValue(M42Protocol::Command code, quint8 param, const QString& text, quint8 decimals);
    void checkState(const M42DataPacket& packet);
    void raiseValueSignal(const M42DataPacket& packet);
    void raiseCounterSignal(const M42DataPacket& packet);
    void raiseFormatSignal(const M42DataPacket& packet);
    static QString stateWord(quint8 status);
    static QString valueText(const M42DataPacket& packet);
    static QString integerText(const M42DataPacket& packet);
    static QString unitWord(const M42DataPacket& packet);

    QString product;
    M42DataPacket scratch;
};
