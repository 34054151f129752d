#pragma once

#include "plant/plantsettings.h"
#include "db/outboxmarker.h"

#include <QElapsedTimer>
#include <QList>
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
// collector comes back, or when acknowledgements stop coming. Entries made
// under an earlier outbox id of the file (before a restored copy took a new
// one) go out and are cleared under that id.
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

    // What the operator is told when the collector's acknowledgement is
    // above anything data.db has written (it is not this file's), and when
    // the marker beside data.db cannot be written.
    static QString ackMismatchText();
    static QString markerText(const QString& path);

public slots:
    void start();
    // The console has written to the outbox.
    void outboxChanged();
    void doserState(int doser, const QString& state, const QString& alarm);
    void doserWeight(int doser, const QString& net, const QString& unit);

signals:
    // queued: entries not yet stored by the collector; problem: the broker's
    // refusal; outboxProblem: what holds or doubts the outbox itself.
    void linkChanged(PlantPublisher::Link link, qint64 queued, const QString& problem, const QString& outboxProblem);

private:
    // One outbox id's entries: below < seq <= last.
    struct Part
    {
        QString id;
        qint64 below = 0;
        qint64 last = 0;
        qint64 acked = 0;    // every entry of it up to here is stored
        qint64 removed = 0;  // and gone from data.db up to here
    };

    bool readOutbox();
    void onConnected();
    void onMessage(const QString& topic, const QByteArray& payload);
    void onAck(const QByteArray& payload);
    bool ackFitsTheFile(const Part& part, qint64 seq);
    void onCollectorStatus(const QByteArray& payload);
    void resendAll();
    void pump();
    qint64 outstanding() const;
    const Part& partOf(qint64 seq) const;
    bool markUpTo(qint64 seq);
    bool publishEntry(const Part& part, qint64 seq, const QString& kind, const QString& key,
                      const QByteArray& payload);
    void removeAcknowledged();
    void report();
    Link link() const;
    QString topic(const QString& tail) const;

    PlantSettings settings;
    QString dataFile;
    OutboxMarker marker;
    std::unique_ptr<DbConnection> file;
    std::unique_ptr<MqttClient> client;
    // Retired ids first, the file's own id last; empty until the outbox is read.
    QList<Part> parts;
    qint64 marked = 0;  // the marker covers the file's own id up to here
    qint64 sent = 0;
    qint64 queued = 0;
    QString ackProblem;
    QString markerProblem;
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
    QString reportedOutboxProblem;
};
