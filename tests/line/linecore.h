#pragma once

#include "device/m42device.h"
#include "device/m42link.h"
#include "line/batchcontroller.h"
#include "line/batchrecord.h"
#include "line/linesupervisor.h"
#include "line/signinsession.h"
#include "sim/dosersimulator.h"
#include "scriptedprompts.h"

#include <QSet>
#include <QString>

#include <memory>

// A dose of the simulated dosers' capacity takes a tenth of a second: slow
// enough to act in the middle of a batch, fast enough for a table of them.
inline constexpr double FillRate = 100.0;
inline const QString Product = QStringLiteral("Соль");
// Every user's initial PIN, long enough for any role, and the one set at the first sign-in.
inline const QString Pin = QStringLiteral("246813");
inline const QString NewPin = QStringLiteral("975312");
inline const QString MasterLogin = QStringLiteral("master");
// The tasks whose dispensed weight is not the sum of their counted doses, to the gram: none.
inline const QString ExactRecord = QStringLiteral(
    "SELECT count(*) FROM task t WHERE abs(CAST(t.haveDoneWeight AS REAL) - (SELECT coalesce(sum(CAST(discharged AS REAL)), 0) "
    "FROM doseRecord d WHERE d.idButch = t.idButch AND d.deviceId = t.deviceId AND d.counted <> 'none')) > 0.0005 "
    "OR t.haveDoneWeight = ''");

inline DoserSimulator::Options exactLine()
{
    DoserSimulator::Options options;
    options.exact = true;
    for (const int address : options.addresses) {
        SimDoser::Config config = SimDoser::Config::forProfile(options.profile);
        config.fillRate = FillRate;
        config.makeExact();
        options.configs.insert(address, config);
    }
    return options;
}

// What the console runs with no window: the line, data.db and the batch on
// them, on the simulator's line, asking the script.
struct LineCore
{
    explicit LineCore(const QString& port)
        : port(port)
    {
        build();
    }
    ~LineCore() { tearDown(); }

    void build()
    {
        line = std::make_unique<LineSupervisor>(LinePacer::Pace::Dosers);
        record = std::make_unique<BatchRecord>(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"),
                                               QStringLiteral("line-1"), QStringLiteral("backup"), 0);
        people = std::make_unique<SignInSession>(*record, QStringLiteral("line-1"));
        batch = std::make_unique<BatchController>(*line, *record, *people, prompts);
        // The Мастер at the panel gives his PIN when asked.
        prompts.authorise = [this](AuditAction action) {
            return people->authorise(action, MasterLogin, pinOf(MasterLogin)) == SignInSession::Outcome::SignedIn;
        };
        line->openPort(port, QStringLiteral("38400"));
        line->start();
        record->check();
    }
    void tearDown()
    {
        batch.reset();
        people.reset();
        line.reset();
        record.reset();
    }
    // The console ends where it stands and starts again on the same files.
    void restart()
    {
        tearDown();
        build();
    }

    QString pinOf(const QString& login) const { return renewed.contains(login) ? NewPin : Pin; }

    QString port;
    // Who has signed in once and set his own PIN.
    QSet<QString> renewed;
    ScriptedPrompts prompts;
    std::unique_ptr<LineSupervisor> line;
    std::unique_ptr<BatchRecord> record;
    std::unique_ptr<SignInSession> people;
    std::unique_ptr<BatchController> batch;
};
