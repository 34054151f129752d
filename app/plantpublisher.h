#pragma once

#include "app/plantsettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <memory>

class DbConnection;
class MqttClient;

// Publishes the line's outbox, its status and its dosers to the plant's
// broker. It lives in a thread of its own with its own connection to data.db;
// an entry leaves the outbox only when the collector's acknowledgement covers
// it, and everything not acknowledged is sent again after a reconnect, when the
// collector comes back, or when acknowledgements stop coming.
class PlantPublisher : public QObject
{
    Q_OBJECT

public:
    enum class Link { Off, Connecting, Connected, Refused };
    Q_ENUM(Link)

    static constexpr int Dosers = 5;
    static constexpr int SchemaVersion = 1;
    // Entries sent beyond the last acknowledgement: a backlog goes out as fast
    // as the collector stores it, not all at once.
    static constexpr int Window = 500;
    static constexpr int PollMs = 1000;
    static constexpr int ResendAfterMs = 30000;
    static constexpr int WeightIntervalMs = 1000;

    PlantPublisher(const PlantSettings& settings, const QString& dataFile, QObject* parent = nullptr);
    ~PlantPublisher() override;

public slots:
    void start();
    // The console has written to the outbox.
    void outboxChanged();
    void doserState(int doser, const QString& state, const QString& alarm);
    void doserWeight(int doser, const QString& net, const QString& unit);

signals:
    // queued: entries not yet stored by the collector.
    void linkChanged(PlantPublisher::Link link, qint64 queued, const QString& problem);

private:
    bool readOutbox();
    void onConnected();
    void onMessage(const QString& topic, const QByteArray& payload);
    void onAck(const QByteArray& payload);
    void onCollectorStatus(const QByteArray& payload);
    void resendAll();
    void pump();
    bool publishEntry(qint64 seq, const QString& kind, const QString& key, const QByteArray& payload);
    void removeAcknowledged();
    void report();
    Link link() const;
    QString topic(const QString& tail) const;

    PlantSettings settings;
    QString dataFile;
    std::unique_ptr<DbConnection> file;
    std::unique_ptr<MqttClient> client;
    QString outboxId;
    qint64 acked = 0;
    qint64 removed = 0;
    qint64 sent = 0;
    qint64 queued = 0;
    bool collectorOnline = false;
    QTimer poll;
    QTimer resend;
    std::array<QString, Dosers> stateKeys;
    std::array<QByteArray, Dosers> states;
    std::array<QString, Dosers> weights;
    // Monotonic: a wall clock set back must not hold the weights for as long.
    std::array<QElapsedTimer, Dosers> weightSent;
    // What was last reported, so the GUI hears only changes.
    Link reportedLink = Link::Off;
    qint64 reportedQueued = -1;
    QString reportedProblem;
};
