#pragma once

#include <QString>

// The console's files in its working directory, and the settings file the
// operator edits beside them. Each reader opens the file anew, so a value
// changed while the console runs is taken at its next use.
class ConsoleSettings
{
public:
    static constexpr qint64 BytesPerMB = 1024 * 1024;

    // All relative: the console's working directory is its home.
    static QString fileName();
    static QString workDatabase();
    // Beside the work database: the batch record's writes that wait, kept across a kill.
    static QString waitingWritesFile();

    // Another file of the same form (a test's); a relative name is taken from
    // the working directory.
    explicit ConsoleSettings(const QString& file = fileName());

    const QString& file() const { return path; }

    struct LineChoice
    {
        QString port;
        QString rate;
    };
    // [line] port and rate as the operator chose them last; empty when never.
    // A file that cannot be read is traced.
    LineChoice lineChoice() const;
    // [line] pace as written: the caller knows the words.
    QString linePace() const;
    // Each saved at once, so a power cut later keeps the choice; false (and
    // traced) when the file cannot be written.
    bool rememberLinePort(const QString& port) const;
    bool rememberLineRate(const QString& rate) const;

    // [records] line, simplified; the host's name when not set.
    QString recordsLine() const;
    // [records] lots: whether each task's lot is asked at the start.
    bool lotsKept() const;

    // [backup] dir, or backup/ in the working directory.
    QString backupDirectory() const;
    // [backup] maxMB in bytes; 0 when not set or not a positive number.
    qint64 backupBudgetBytes() const;

    // [screen] scale as written; a null string when not there.
    QString screenScale() const;

    static constexpr int DefaultSignOutMinutes = 10;
    // A shift: a panel left signed in longer is left unattended.
    static constexpr int LongestSignOutMinutes = 480;
    // [people] signOutMinutes: minutes without a touch before the panel signs
    // its user out; 0 never. Not a number or below 0: the default; above the
    // longest: the longest.
    int signOutMinutes() const;

    // [dosing]: the correction learnt per doser and product, off unless
    // switched on. A value missing or out of its range is the default (traced).
    struct Dosing
    {
        static constexpr double DefaultGain = 0.5;
        static constexpr int DefaultWindow = 10;
        static constexpr double DefaultDeadBand = 1.0;
        static constexpr double DefaultLargestStepPercent = 5.0;
        // A window longer than this learns nothing a shorter one would not.
        static constexpr int LongestWindow = 1000;
        // Steps: a band wider would keep any doser from being corrected.
        static constexpr double WidestDeadBand = 100.0;

        bool correction = false;
        double gain = DefaultGain;                          // 0 < gain <= 1
        int window = DefaultWindow;                         // teaching doses, 1 and more
        double deadBand = DefaultDeadBand;                  // display steps, 0 and more
        double largestStepPercent = DefaultLargestStepPercent; // of the dose, above 0, at most 100
    };
    Dosing dosing() const;

    // Any value by its "group/key", as written (a list joined with commas);
    // empty when not there.
    QString text(const QString& key) const;
    // Any value, saved at once; false (and traced) when the file cannot be written.
    bool remember(const QString& key, const QString& value) const;

private:
    bool rememberLineChoice(const char* key, const QString& value) const;

    QString path;
};
