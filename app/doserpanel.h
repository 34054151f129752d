#pragma once

#include <QList>
#include <QString>

class LineEditEmbedded;
class QGroupBox;
class QLabel;
class QWidget;

// One doser's panel on the main window. Its widgets are known by accessible
// name, read as a number: the doser number followed by the kind of widget.
class DoserPanel
{
public:
    enum Kind {
        Box = 0,
        TaskField = 1,
        PlusField = 2,
        MinusField = 3,
        DispensedLabel = 5,
        StateLabel = 6,
        UnitLabel = 7,
        NetLabel = 8,
    };

    // The net weight on the state row, made by the window: left of the state
    // word, which the form sets at the row's right end.
    static constexpr int NetLabelX = 100;
    static constexpr int NetLabelY = 110;
    static constexpr int NetLabelWidth = 105;
    static constexpr int NetLabelHeight = 16;

    DoserPanel(const QWidget* window, int number);

    static int accessibleName(int number, Kind kind);
    // The doser a panel widget's accessible name belongs to.
    static int numberOf(const QString& accessibleName);

    QGroupBox* box() const;
    LineEditEmbedded* field(Kind kind) const;
    QLabel* label(Kind kind) const;
    QList<QLabel*> labels(Kind kind) const;
    QString fieldText(Kind kind) const;

    // The fields and the dispensed figure of a ticked panel take input again.
    void enableEntries() const;
    // A doser put back on its panel: ticked, with its task.
    void showSwitchedOn(const QString& task) const;
    void clear() const;

    // Locked during a batch, the figures an operator watches keep their full
    // contrast: only the fields' background says they take no input.
    void keepFiguresLegible() const;
    // "Дозатор 2 - <product>", the product elided with "…" where it cannot fit;
    // the whole title stays as the tooltip.
    void showTitle(const QString& product) const;

private:
    template <typename W>
    QList<W*> widgets(Kind kind) const;

    const QWidget* window;
    int number;
};
