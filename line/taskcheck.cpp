/*
 * Screens typed and recipe weights against the capacity a doser reported. The two refusal
 * functions return a sentence for the screen, empty for a good weight, and share limitText for the
 * range; takesDose and fitsDoser parse raw text and answer yes or no. No state is kept between
 * calls.
 */
#include "taskcheck.h"

#include <cmath>

namespace TaskCheck {

namespace {

// Largest value a doser reports back as positive.
constexpr double LargestEchoed = 0x7FFFFF;

} // namespace

bool capacityKnown(const DoserWork& work)
{
    return std::isfinite(work.npd) && work.npd > 0.0;
}

QString limitText(const DoserWork& work)
{
    QString limit = QStringLiteral("больше 0 и не больше ") + work.weightText(DoserWork::MaxDosesPerTask * work.npd);
    if (!work.weightScale.isEmpty())
        limit += QLatin1Char(' ') + work.weightScale.toHtmlEscaped();
    return limit;
}

QString padRefusal(int number, const DoserWork& work, double weight)
{
    // Asked first: limitText multiplies npd, so without a capacity its range would mean nothing.
    if (!capacityKnown(work))
        return QStringLiteral("Дозатор %1 ещё не сообщил свою наибольшую дозу, и вес задания пока нельзя проверить. "
                              "Дождитесь, пока дозатор будет на связи, и введите вес снова.")
            .arg(number);
    if (!work.acceptsTask(weight))
        return QStringLiteral("Вес задания должен быть числом %1. Введите вес ещё раз.").arg(limitText(work));
    return QString();
}

QString recipeRefusal(int number, const DoserWork& work, double weight, bool lost)
{
    const QString doser = QStringLiteral("Дозатор %1: ").arg(number);
    // lost only picks the wording here; once the capacity is known, the weight is checked either
    // way.
    if (!capacityKnown(work)) {
        return doser
            + (lost ? QStringLiteral("нет связи, наибольшая доза дозатора неизвестна.")
                    : QStringLiteral("дозатор не сообщил свою наибольшую дозу."));
    }
    if (!work.acceptsTask(weight))
        return doser + QStringLiteral("вес в рецепте не подходит, нужен вес %1.").arg(limitText(work));
    return QString();
}

bool takesDose(const DoserWork& work, const QString& text)
{
    bool ok = false;
    const double typed = text.toDouble(&ok);
    if (!ok || !capacityKnown(work))
        return false;
    // The bounds apply to what onGrid returns, not to the typed number.
    const double dose = work.onGrid(typed);
    return std::isfinite(dose) && dose > 0.0 && dose <= work.npd;
}

bool fitsDoser(const QString& text, quint8 places)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0.0)
        return false;
    // Scaled, then rounded half up: with places 1, 838860.7 gives 8388607 and fits, 838860.8 gives
    // 8388608 and does not.
    return std::floor(v * std::pow(10.0, places) + 0.5) <= LargestEchoed;
}

} // namespace TaskCheck
