#pragma once

#include <QProxyStyle>

// Fusion with touch-sized controls wherever a layout sizes them: scroll bars,
// combo boxes and their lists, item rows, menu rows and laid-out push buttons
// are at least TouchSize::Least. Widgets placed at fixed form geometry keep it.
class ConsoleStyle : public QProxyStyle
{
    Q_OBJECT

public:
    ConsoleStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
};
