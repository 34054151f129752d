#pragma once

#include "db/auditentry.h"
#include "db/recordqueue.h"
#include "db/userstore.h"

#include <QString>

#include <memory>

class DbConnection;

// The console's users from a plant's scripts, on data.db of the working
// directory, beside a working console and without any display:
//   --add-user LOGIN --name "FULL NAME" --role ROLE [--badge] [--reason TEXT]
//   --disable-user LOGIN [--reason TEXT], --unlock-user LOGIN [--reason TEXT]
//   --list-users
// The PIN or password (and a badge code) come on standard input. Each change
// is one transaction with its audit rows, which name the command line as the
// one who made it. Users are never deleted, only disabled.
class UserCommand
{
public:
    static constexpr char AddOption[] = "--add-user";
    static constexpr char DisableOption[] = "--disable-user";
    static constexpr char UnlockOption[] = "--unlock-user";
    static constexpr char ListOption[] = "--list-users";

    static bool isAsked(int argc, char* argv[]);
    // The exit code (CommandLine's); the reason on standard error otherwise.
    static int run(int argc, char* argv[]);

    static const char* usage();

private:
    enum class Kind { None, Add, Disable, Unlock, List };

    struct Request
    {
        Kind kind = Kind::None;
        QString option;
        QString login;
        QString fullName;
        QString role;
        QString reason;
        bool badge = false;
        bool nameGiven = false;
        bool roleGiven = false;
        bool reasonGiven = false;
        QString refusal; // why the command line is not understood
    };

    struct Result
    {
        int code = 0;
        QString text; // stdout when done, stderr otherwise
    };

    struct Secrets
    {
        QString secret;
        QString badge; // empty without --badge
    };

    // The user a change is for, in an existing data.db opened for it.
    struct Target
    {
        std::unique_ptr<DbConnection> file;
        UserStore::User user;
        Result result;
    };

    static Request parse(int argc, char* argv[]);
    static bool takeCommand(int argc, char* argv[], int& i, Request& request);
    static QString misuse(const Request& request);
    static Result perform(const Request& request);
    static Result readSecrets(const Request& request, Secrets& secrets);
    static QString refusalToAdd(DbConnection& file, const Request& request, const QString& secret);
    static Result badgeKey(DbConnection& file, const QString& code, QByteArray& key);
    static Result add(const Request& request);
    static Target target(const QString& login);
    static Result disable(const Request& request);
    static Result unlock(const Request& request);
    static Result list();
    // An existing data.db opened for a change, or the reason it cannot be.
    static Result openForChange(DbConnection& file);
    static Result unopened();
    static Result write(DbConnection& file, const RecordQueue::Group& group, const QString& done);
    static AuditEntry actor(const Request& request);
    static QString stateText(const UserStore::User& user);
};
