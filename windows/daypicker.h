#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

class QComboBox;

// A day picked with a finger: three lists, day, month (by name) and year,
// named <prefix>Day, <prefix>Month and <prefix>Year. A month of other length
// offers its own days; the 31st becomes the last day of a shorter month.
class DayPicker : public QWidget
{
    Q_OBJECT

public:
    DayPicker(const QString& prefix, QWidget* parent);

    QDate date() const;
    // Quietly: no changed() for a day set by the program.
    void setDate(const QDate& date);
    // The years offered, this one kept chosen where it still is.
    void setYears(int first, int last);

signals:
    // The operator chose another day, month or year.
    void changed();

private:
    void fillDays();

    QComboBox* day = nullptr; // owned by the picker, as all below
    QComboBox* month = nullptr;
    QComboBox* year = nullptr;
};
