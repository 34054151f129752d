#include "consolelook.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

void ConsoleLook::apply()
{
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}
