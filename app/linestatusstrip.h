#pragma once

#include "app/linefaults.h"

#include <QFrame>

class QLabel;
class QPushButton;

// The strip under the doser panels: what the line is doing and, in large
// letters, which doser stopped it and why. It stays until the fault is gone
// and the operator has tapped "Понятно".
class LineStatusStrip : public QFrame
{
    Q_OBJECT

public:
    static constexpr int Height = 48;
    static constexpr int ButtonWidth = 120;

    explicit LineStatusStrip(QWidget* parent);

    void showFaults(const LineFaults& faults, LineFaults::Batch batch);
    QString text() const;
    QPushButton* acknowledgeButton() const { return button; }

signals:
    void acknowledged();

private:
    enum class Look { Quiet, Fault, Gone };
    void paint(Look look);

    QLabel* label = nullptr;
    QPushButton* button = nullptr;
};
