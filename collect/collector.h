#pragma once

#include "collect/collectorsettings.h"
#include "collect/plantmessage.h"
#include "collect/plantstore.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

class MqttClient;

// The collector at work: the consoles' messages from the broker are queued,
// stored a group per transaction, and acked once committed. Runs in one
// thread; a transaction in progress finishes before anything else is seen.
class Collector : public QObject
{
    Q_OBJECT

public:
    static constexpr int GroupSize = 500;        // messages per transaction at most
    static constexpr int QueueCap = 50000;       // beyond it new messages are dropped unacked
    static constexpr qint64 QueueCapBytes = 256LL * 1024 * 1024;   // of payloads, likewise
    static constexpr int RetryMinS = 1;          // PostgreSQL reconnect backoff
    static constexpr int RetryMaxS = 30;
    static constexpr int GoodbyeWaitMs = 2000;   // for the broker to take "offline" at a stop

    explicit Collector(const CollectorSettings& settings, QObject* parent = nullptr);
    ~Collector() override;

    // False with problem() when the broker settings cannot be used.
    bool start();
    QString problem() const;
    // Says "offline", then emits stopped(); nothing more is stored.
    void stop();

signals:
    void stopped();

private:
    void brokerConnected();
    void brokerLost(const QString& why);
    void brokerRefused(const QString& why);
    void take(const QString& topic, const QByteArray& payload);
    bool queueFull() const;
    void scheduleFlush();
    void flush();
    void report(const PlantStore::Result& result);
    void connectStore();
    void storeLost(const QString& why);
    void announce();
    void sendAcks(const QList<PlantStore::Ack>& acks);
    QString siteTopic(const QString& rest) const;

    const CollectorSettings settings;
    PlantStore store;
    std::unique_ptr<MqttClient> mqtt;
    QList<PlantMessage> queue;
    QTimer flushTimer;
    QTimer retryTimer;
    int retryDelayS = RetryMinS;
    bool storeDown = false;        // an outage is on (and has been logged)
    qint64 queuedBytes = 0;        // payloads in the queue
    int dropped = 0;               // messages dropped since the queue filled up
    QByteArray announced;          // the status last published on this broker connection
    bool stopping = false;
};
