#include "consolelook.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace ConsoleLook {

void apply()
{
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

} // namespace ConsoleLook
