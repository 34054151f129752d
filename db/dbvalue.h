#pragma once

#include <QString>
#include <QtGlobal>

#include <type_traits>

// One value bound to a statement: text or a whole number. There is no way to
// bind a floating-point number: weights are stored as text in the doser's own
// decimals (WeightText::format), and a double would come out as "7.0" or "12.5"
// where the doser showed "7" or "12.50".
class DbValue
{
public:
    DbValue(const QString& text)
        : textValue(text)
    {
    }

    DbValue(const char* text)
        : textValue(QString::fromUtf8(text))
    {
    }

    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    DbValue(T number)
        : integer(true)
        , number(static_cast<qint64>(number))
    {
    }

    template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    DbValue(T) = delete;
    DbValue(bool) = delete;

    bool isInteger() const { return integer; }
    qint64 toInteger() const { return number; }
    const QString& text() const { return textValue; }

private:
    QString textValue;
    bool integer = false;
    qint64 number = 0;
};
