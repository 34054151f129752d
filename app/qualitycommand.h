#pragma once

#include <QDate>
#include <QString>

// m42console --quality --doser N --product NAME [--from DAY] [--to DAY] [--csv]
// --out FILE: the quality of a doser's doses of a product over a period (the
// control chart's figures over every counted dose, and the doses), as a PDF
// with the chart, or as the console's CSV, from data.db of the working
// directory, and ends. Like --report: no window, no serial line, no lock, only
// read statements; it runs beside a working console, without a display.
class QualityCommand
{
public:
    static constexpr char Option[] = "--quality";

    static constexpr int Done = 0;
    static constexpr int Failed = 1;
    static constexpr int Misused = 2;

    // Whether the command line asks for it.
    static bool isAsked(int argc, char* argv[]);
    // The exit code; a message on standard error when not done.
    static int run(int argc, char* argv[]);

    // The lines of --help about it.
    static const char* usage();

private:
    // Days are whole: from its midnight in, to the midnight after the last
    // day out; a day not given is no bound.
    struct Request
    {
        int doser = 0;
        QString product;
        QDate from;
        QDate to;
        QString out;
        bool csv = false;
        QString refusal; // why the command line is not understood
    };

    static Request parse(int argc, char* argv[]);
    static QString refusalOf(const Request& request, bool doserGiven, bool productGiven, bool outGiven);
    static QString make(const Request& request, int& doses);
    static QString period(const Request& request);
};
