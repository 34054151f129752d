/*
 * Builds push buttons and combo boxes that arrive with size, object name and focus policy set,
 * leaving callers to place and connect them.
 */
#include "input/touchcontrols.h"

#include "input/touchsize.h"

#include <QComboBox>
#include <QPushButton>

namespace TouchControls {

QPushButton* button(const QString& text, QSize minimum, QWidget* parent, const QString& name)
{
    auto* made = new QPushButton(text, parent);
    if (!name.isEmpty())
        made->setObjectName(name);
    made->setMinimumSize(minimum);
    // Inside a QDialog a QPushButton is auto-default unless told otherwise.
    made->setAutoDefault(false);
    made->setFocusPolicy(Qt::NoFocus);
    return made;
}

QComboBox* comboBox(const QString& name, int minimumWidth, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setMinimumSize(minimumWidth, TouchSize::Least);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

} // namespace TouchControls
