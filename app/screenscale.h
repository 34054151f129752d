#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

// How much larger the console is drawn than its forms were designed: the whole
// console scales by one factor (Qt's own high-DPI scaling, so text stays crisp
// and the forms keep their coordinates).
namespace ScreenScale {

constexpr double Least = 1.0;
constexpr double Most = 4.0;
// Factors go in these steps, so that one-pixel lines stay even.
constexpr double Step = 0.05;

// A factor the operator fixed, from the option or the ini file: accepted when
// a number within Least…Most, else 0.
double parse(const QString& text);

// The largest factor, in steps, at which a window of this size fits the area;
// never below Least (a smaller screen keeps the designed size).
double fitting(const QSize& window, const QSize& area);

struct Screen
{
    QSize window;    // the console's window at its designed size
    QSize whole;     // the screen
    QSize available; // the screen without panels and docks
    bool kiosk = false;
};

struct Choice
{
    double factor = Least;
    QString reason;          // for the trace: where the factor comes from
    QStringList ignored;     // fixed values that were refused, with why
};

// The option wins over the ini file, the ini file over the fit; a windowed
// console keeps room for the window manager's frame, a kiosk one has the
// whole screen.
Choice choose(const Screen& screen, const QString& option, const QString& ini);

// The ini file's [screen] scale, empty when not there.
QString iniValue(const QString& file);
// The value after --scale (or in --scale=F); empty when not given, and
// "--scale" alone when given without a value.
QString optionValue(const QStringList& arguments);

// The factor as Qt reads it from QT_SCALE_FACTOR and a trace shows it: "1.45".
QString text(double factor);

} // namespace ScreenScale
