#pragma once

#include <QString>

// What the console's commands (--report, the users', the trail's) share:
// reading their options, telling the shell why they refuse, and finding
// data.db in the working directory.
class CommandLine
{
public:
    // Exit codes: done, refused (the reason on standard error), not understood.
    static constexpr int Done = 0;
    static constexpr int Refused = 1;
    static constexpr int Misused = 2;

    static bool isOption(const char* argument, const char* option);
    // The option alone or as "--option=value".
    static bool isNamed(const char* argument, const char* option);
    // Whether any argument names the option.
    static bool isAsked(int argc, char* argv[], const char* option);
    // "--out=r.pdf" as well as "--out r.pdf"; moves i past the value taken.
    static bool takesValue(int argc, char* argv[], int& i, const char* option, QString& value);
    // Qt's own option, which takes a value.
    static bool isPlatformOption(const char* argument);

    // A command that draws (a PDF) needs no screen: offscreen it neither
    // waits for a display nor fails for want of one, unless a platform was
    // chosen. Before the application is made.
    static void drawOffscreen(int argc, char* argv[]);

    // On a line of its own: the record layer's trace may precede it.
    static void say(const QString& text);
    static void print(const QString& text);

    // Why data.db of the working directory cannot be used; empty when it is there.
    static QString missingDataFile();
};
