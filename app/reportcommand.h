#pragma once

#include <QString>

// m42console --report <number|uuid> [--csv] --out FILE: writes one batch's
// report (PDF, or CSV with --csv) from data.db of the working directory and
// ends. No window, no serial line, no lock: it runs beside a working console,
// on a machine without any display (offscreen, unless a platform is chosen).
class ReportCommand
{
public:
    static constexpr char Option[] = "--report";

    // Exit codes: done, the report could not be made, the command was not understood.
    static constexpr int Done = 0;
    static constexpr int Failed = 1;
    static constexpr int Misused = 2;

    // Whether the command line asks for a report.
    static bool isAsked(int argc, char* argv[]);
    // Makes the report; the exit code, a message on standard error otherwise.
    static int run(int argc, char* argv[]);

    // The lines of --help about it.
    static const char* usage();

private:
    struct Request
    {
        QString batch;
        QString out;
        bool csv = false;
        QString refusal; // why the command line is not understood
    };

    static Request parse(int argc, char* argv[]);
    static QString make(const Request& request);
    static void say(const QString& text);
};
