#include "app/auditcommand.h"

#include "app/commandline.h"
#include "core/consolesettings.h"
#include "db/audittrail.h"
#include "db/dbconnection.h"

bool AuditCommand::isAsked(int argc, char* argv[])
{
    return CommandLine::isAsked(argc, argv, Option);
}

const char* AuditCommand::usage()
{
    return "  --verify-audit\n"
           "              check the audit trail of data.db in the current directory: exit 0 with\n"
           "              \"N записей, цепочка не нарушена\", exit 1 naming the first row that was\n"
           "              changed, deleted or inserted behind the console's back\n";
}

int AuditCommand::run(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (!CommandLine::isOption(argv[i], Option)) {
            CommandLine::say(QStringLiteral("Непонятный параметр %1.\nПример: m42console --verify-audit")
                                 .arg(QString::fromLocal8Bit(argv[i])));
            return CommandLine::Misused;
        }
    }
    const QString missing = CommandLine::missingDataFile();
    if (!missing.isEmpty()) {
        CommandLine::say(missing);
        return CommandLine::Refused;
    }
    // Read-write, as the console opens it, so that rows still in its
    // write-ahead log are checked too; only reads run. The hash is computed
    // here, not by the file: nothing the file holds takes part in the check.
    DbConnection file(ConsoleSettings::workDatabase());
    const AuditTrail::Verdict verdict = AuditTrail::verify(file);
    // A row that fails is the check's finding; a trail that cannot be read is a refusal.
    if (!verdict.sound && verdict.firstBad == 0)
        CommandLine::say(verdict.text());
    else
        CommandLine::print(verdict.text());
    return verdict.sound ? CommandLine::Done : CommandLine::Refused;
}
