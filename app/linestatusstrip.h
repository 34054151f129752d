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
    // Every pixel of height costs the whole console scale on a 4:3 panel:
    // 34 keeps a 1024x768 screen at 1.4.
    static constexpr int Height = 34;
    static constexpr int ButtonWidth = 120;
    static constexpr int PlantLinkWidth = 260;

    explicit LineStatusStrip(QWidget* parent);

    void showFaults(const LineFaults& faults, LineFaults::Batch batch);
    QString text() const;
    // The plant link's state, at the strip's right end.
    void showPlantLink(const QString& text, bool attention);
    QString plantLinkText() const;
    QPushButton* acknowledgeButton() const { return button; }

signals:
    void acknowledged();

private:
    enum class Look { Quiet, Fault, Gone };
    void paint(Look look);

    QLabel* label = nullptr;
    QLabel* plantLabel = nullptr;
    QPushButton* button = nullptr;
};
