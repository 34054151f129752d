#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct pg_conn;
struct pg_result;

// One bound statement parameter: text, NULL, or binary bytes (bytea).
struct PgParam
{
    static PgParam text(const QString& value) { return { value.toUtf8(), false, false }; }
    static PgParam number(qint64 value) { return { QByteArray::number(value), false, false }; }
    // "" stands for none: NULL.
    static PgParam orNull(const QString& value) { return value.isEmpty() ? null() : text(value); }
    static PgParam orNull(const std::optional<QString>& value) { return value ? text(*value) : null(); }
    static PgParam orNull(const std::optional<int>& value) { return value ? number(*value) : null(); }
    static PgParam bytes(const QByteArray& value) { return { value, false, true }; }
    static PgParam null() { return { QByteArray(), true, false }; }

    QByteArray value;
    bool isNull = false;
    bool binary = false;
};

// The outcome of one statement; owns its PGresult.
class PgResult
{
public:
    explicit PgResult(pg_result* result);

    bool ok() const;
    int rows() const;
    QByteArray value(int row, int column) const;
    int affected() const;        // rows an INSERT/UPDATE/DELETE touched
    QString errorText() const;   // libpq's message, one line
    QString sqlState() const;    // five characters, "" when none

private:
    struct Clear { void operator()(pg_result* result) const; };
    std::unique_ptr<pg_result, Clear> handle;
};

// One connection to PostgreSQL; statements take their values only as bound parameters.
class PgConnection
{
public:
    PgConnection() = default;

    // conninfo: a libpq connection string. A server that does not answer
    // gives up after ConnectTimeoutS unless the string says otherwise.
    bool open(const QString& conninfo);
    void close();
    bool isOpen() const;       // open and not found broken
    QString problem() const;   // the last failure, plain words from libpq

    PgResult exec(const char* sql);   // a fixed script, no values
    PgResult execParams(const char* sql, const QList<PgParam>& params);
    bool prepare(const char* name, const char* sql, int paramCount);
    PgResult execPrepared(const char* name, const QList<PgParam>& params);

    static constexpr int ConnectTimeoutS = 10;

private:
    PgResult note(PgResult result);

    struct Finish { void operator()(pg_conn* connection) const; };
    std::unique_ptr<pg_conn, Finish> handle;
    QString lastProblem;
};
