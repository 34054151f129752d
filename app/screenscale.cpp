/*
 * Decides the one factor by which the console is drawn. choose() tries the fixed values in turn
 * through parse(), notes those it refuses, and falls back to fitting() on the usable area;
 * optionValue() and iniValue() supply its inputs, and text() writes the result out.
 */
#include "app/screenscale.h"

#include "core/consolesettings.h"
#include "input/touchsize.h"

#include <algorithm>

#include <cmath>

namespace ScreenScale {

namespace {

const QString& optionName()
{
    static const QString name = QStringLiteral("--scale");
    return name;
}

// Without the frame's room the window's title bar would leave the screen.
QSize framedArea(const QSize& available)
{
    const QMargins frame = TouchSize::FrameAllowance;
    return available.shrunkBy(frame);
}

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

double parse(const QString& text)
{
    bool ok = false;
    const double factor = text.trimmed().toDouble(&ok);
    return ok && factor >= Least && factor <= Most ? factor : 0.0;
}

// The tighter direction decides, rounded down to a whole step. A 1280x800 window in 1920x1100
// gives 1.5 and 1.375; 1.375 / 0.05 is 27.5, so 27 steps make 1.35.
double fitting(const QSize& window, const QSize& area)
{
    if (window.isEmpty() || area.isEmpty())
        return Least;
    const double widest = double(area.width()) / window.width();
    const double tallest = double(area.height()) / window.height();
    // The small epsilon keeps an exact fit (2.0 computed as 1.9999…) on its step.
    const double steps = std::floor(std::min(widest, tallest) / Step + 1e-9);
    return std::clamp(steps * Step, Least, Most);
}

Choice choose(const Screen& screen, const QString& option, const QString& ini)
{
    Choice choice;
    for (const auto& [value, origin] : { std::pair(option, optionName()), std::pair(ini, ConsoleSettings::fileName()) }) {
        // Tests for null, not for empty: a value given but empty goes on to parse() and is listed
        // as ignored instead of being passed over in silence.
        if (value.isNull())
            continue;
        const double fixed = parse(value);
        if (fixed > 0.0) {
            choice.factor = fixed;
            choice.reason = QStringLiteral("set by ") + origin;
            return choice;
        }
        choice.ignored << QStringLiteral("%1 \"%2\" ignored: the scale is a number from %3 to %4")
                              .arg(origin, value, text(Least), text(Most));
    }
    const QSize area = screen.kiosk ? screen.whole : framedArea(screen.available);
    choice.factor = fitting(screen.window, area);
    choice.reason = QStringLiteral("the %1 window fits the %2 %3")
                        .arg(sizeText(screen.window), screen.kiosk ? QStringLiteral("screen") : QStringLiteral("free area"),
                             sizeText(area));
    return choice;
}

QString iniValue(const QString& file)
{
    return ConsoleSettings(file).screenScale();
}

// The first occurrence wins. The search starts at 1 because the first argument is the program's
// name.
QString optionValue(const QStringList& arguments)
{
    const QString joined = optionName() + QLatin1Char('=');
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(joined))
            return argument.mid(joined.size());
        if (argument == optionName())
            return i + 1 < arguments.size() ? arguments.at(i + 1) : QStringLiteral("");
    }
    return QString();
}

// Four significant digits drop the rounding residue of steps * Step, so 29 steps of 0.05 read
// "1.45".
QString text(double factor)
{
    return QString::number(factor, 'g', 4);
}

} // namespace ScreenScale
