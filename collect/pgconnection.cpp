/*
 * Wraps libpq so that connections and results free themselves and failures come back as values.
 * Each statement goes through note(), which keeps the text of a failure for problem() and passes
 * the result on. A missing connection gives a PgResult without a handle, which counts as failed,
 * so callers need to test only ok().
 */
#include "collect/pgconnection.h"

#include <libpq-fe.h>

#include <vector>

namespace {

// libpq ends its messages with a newline and may spread them over several; simplified() turns each
// run of white space into one space.
QString oneLine(const char* text)
{
    return QString::fromUtf8(text).simplified();
}

// The arrays libpq takes, pointing into params (which must outlive them).
struct ParamArrays
{
    explicit ParamArrays(const QList<PgParam>& params)
    {
        for (const PgParam& param : params) {
            // A null pointer is what libpq reads as SQL NULL. An empty QByteArray still gives a
            // valid pointer, so "" is sent as an empty text. The length matters to libpq only for
            // binary values, which may hold zero bytes.
            values.push_back(param.isNull ? nullptr : param.value.constData());
            lengths.push_back(int(param.value.size()));
            formats.push_back(param.binary ? 1 : 0);
        }
    }

    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

} // namespace

// Takes ownership; nullptr is allowed and means that no result came.
PgResult::PgResult(pg_result* result)
    : handle(result)
{
}

void PgResult::Clear::operator()(pg_result* result) const
{
    PQclear(result);
}

bool PgResult::ok() const
{
    const ExecStatusType status = handle ? PQresultStatus(handle.get()) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

int PgResult::rows() const
{
    return handle ? PQntuples(handle.get()) : 0;
}

// Needs a result with a handle, and a row and column within it. An SQL NULL comes back as empty
// bytes, the same as an empty text.
QByteArray PgResult::value(int row, int column) const
{
    return QByteArray(PQgetvalue(handle.get(), row, column), PQgetlength(handle.get(), row, column));
}

int PgResult::affected() const
{
    // libpq gives the count as text, which is empty for commands without one, such as CREATE
    // TABLE; toInt() makes that 0.
    return handle ? QByteArray(PQcmdTuples(handle.get())).toInt() : 0;
}

QString PgResult::errorText() const
{
    return handle ? oneLine(PQresultErrorMessage(handle.get())) : QStringLiteral("no answer from the server");
}

QString PgResult::sqlState() const
{
    // Errors that libpq raises itself, such as a lost connection, carry no SQLSTATE.
    const char* state = handle ? PQresultErrorField(handle.get(), PG_DIAG_SQLSTATE) : nullptr;
    return state ? QString::fromLatin1(state) : QString();
}

void PgConnection::Finish::operator()(pg_conn* connection) const
{
    PQfinish(connection);
}

bool PgConnection::open(const QString& conninfo)
{
    // The old session ends first, and its prepared statements go with it.
    close();
    // The user's string comes last, so a connect_timeout of its own wins.
    const QByteArray info = conninfo.toUtf8();
    const QByteArray timeout = QByteArray::number(ConnectTimeoutS);
    const char* const keywords[] = { "connect_timeout", "dbname", nullptr };
    const char* const values[] = { timeout.constData(), info.constData(), nullptr };
    // The final 1 lets libpq expand dbname as a whole connection string; later keywords override
    // earlier ones.
    handle.reset(PQconnectdbParams(keywords, values, 1));
    if (!handle) {
        lastProblem = QStringLiteral("out of memory");
        return false;
    }
    if (PQstatus(handle.get()) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before reset() frees it.
        lastProblem = oneLine(PQerrorMessage(handle.get()));
        handle.reset();
        return false;
    }
    // Notices (e.g. "relation already exists, skipping") are not news.
    PQsetNoticeProcessor(handle.get(), [](void*, const char*) {}, nullptr);
    lastProblem.clear();
    return true;
}

void PgConnection::close()
{
    handle.reset();
}

bool PgConnection::isOpen() const
{
    // PQstatus() tells what libpq last saw and sends nothing, so a dead server shows only after a
    // statement has failed.
    return handle && PQstatus(handle.get()) == CONNECTION_OK;
}

QString PgConnection::problem() const
{
    return lastProblem;
}

PgResult PgConnection::exec(const char* sql)
{
    if (!handle)
        return note(PgResult(nullptr));
    // PQexec() accepts several statements in one string, runs them as one transaction unless the
    // string has its own BEGIN or COMMIT, and returns the last result.
    return note(PgResult(PQexec(handle.get(), sql)));
}

PgResult PgConnection::execParams(const char* sql, const QList<PgParam>& params)
{
    if (!handle)
        return note(PgResult(nullptr));
    const ParamArrays arrays(params);
    // The null type list leaves the parameter types to the server; the final 0 asks for results as
    // text.
    return note(PgResult(PQexecParams(handle.get(), sql, int(params.size()), nullptr, arrays.values.data(),
                                      arrays.lengths.data(), arrays.formats.data(), 0)));
}

// The name is known only in this session: after a new open() the statement must be prepared again.
bool PgConnection::prepare(const char* name, const char* sql, int paramCount)
{
    if (!handle)
        return note(PgResult(nullptr)).ok();
    return note(PgResult(PQprepare(handle.get(), name, sql, paramCount, nullptr))).ok();
}

PgResult PgConnection::execPrepared(const char* name, const QList<PgParam>& params)
{
    if (!handle)
        return note(PgResult(nullptr));
    const ParamArrays arrays(params);
    return note(PgResult(PQexecPrepared(handle.get(), name, int(params.size()), arrays.values.data(),
                                        arrays.lengths.data(), arrays.formats.data(), 0)));
}

// A success does not clear lastProblem, so problem() should be read only after a failure.
PgResult PgConnection::note(PgResult result)
{
    if (!result.ok()) {
        lastProblem = result.errorText();
        // On a broken connection the connection's own message is used, as the result may be
        // missing altogether.
        if (handle && PQstatus(handle.get()) != CONNECTION_OK)
            lastProblem = oneLine(PQerrorMessage(handle.get()));
    }
    return result;
}
