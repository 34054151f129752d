/*
 * Keeps a date in three lists whose items carry their numbers as data, and rebuilds the days
 * whenever the month or year changes. The year list starts empty, so setYears() has to come before
 * setDate(). Changes made by the program block the lists' signals; the operator's end in
 * changed().
 */
#include "daypicker.h"

#include "input/touchcontrols.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include <algorithm>

namespace {

const char* const monthNames[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                  "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
constexpr int MonthsInYear = 12;
constexpr int DayBoxWidth = 64;
constexpr int MonthBoxWidth = 124;
constexpr int YearBoxWidth = 88;

} // namespace

DayPicker::DayPicker(const QString& prefix, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    day = TouchControls::comboBox(prefix + QStringLiteral("Day"), DayBoxWidth, this);
    month = TouchControls::comboBox(prefix + QStringLiteral("Month"), MonthBoxWidth, this);
    year = TouchControls::comboBox(prefix + QStringLiteral("Year"), YearBoxWidth, this);
    for (int m = 1; m <= MonthsInYear; ++m)
        month->addItem(QString::fromUtf8(monthNames[m - 1]), m);
    // Sized for what they hold ("31", "сентябрь", "2027"), not for the
    // empty lists they start as: a window with two of them fits a panel.
    for (QComboBox* box : {day, month, year}) {
        box->setFixedWidth(box->minimumWidth());
        layout->addWidget(box);
    }
    connect(day, &QComboBox::currentIndexChanged, this, &DayPicker::changed);
    for (QComboBox* box : {month, year}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            // The days are refilled first, so a receiver of changed() reads a day that exists in
            // the new month.
            fillDays();
            emit changed();
        });
    }
}

QDate DayPicker::date() const
{
    // A list without a choice gives 0, which makes the date invalid.
    return QDate(year->currentData().toInt(), month->currentData().toInt(), day->currentData().toInt());
}

void DayPicker::setDate(const QDate& date)
{
    const QSignalBlocker quietYear(year);
    const QSignalBlocker quietMonth(month);
    const QSignalBlocker quietDay(day);
    year->setCurrentIndex(year->findData(date.year()));
    month->setCurrentIndex(month->findData(date.month()));
    // Called by hand because the blocked signals cannot do it. It must precede the choice of the
    // day: the 31st cannot be found in a list still holding 30 days.
    fillDays();
    day->setCurrentIndex(day->findData(date.day()));
}

void DayPicker::setYears(int first, int last)
{
    const QSignalBlocker quiet(year);
    const int kept = year->currentData().toInt();
    year->clear();
    for (int y = first; y <= last; ++y)
        year->addItem(QString::number(y), y);
    // A year outside the new range leaves none chosen.
    year->setCurrentIndex(year->findData(kept));
}

void DayPicker::fillDays()
{
    const QDate first(year->currentData().toInt(), month->currentData().toInt(), 1);
    const int days = first.isValid() ? first.daysInMonth() : 0;
    if (day->count() == days)
        return;
    const QSignalBlocker quiet(day);
    const int kept = day->currentData().toInt();
    day->clear();
    for (int d = 1; d <= days; ++d)
        day->addItem(QString::number(d), d);
    // Going from the 31st to a month of 28 days, clamp gives 28 and the index 27.
    day->setCurrentIndex(std::clamp(kept, 1, std::max(days, 1)) - 1);
}
