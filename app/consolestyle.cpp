/*
 * Raises the sizes that Fusion works out to TouchSize::Least where they fall short. Both overrides
 * ask the base style first and take the larger value, so a control is never made smaller than
 * Fusion wants it.
 */
#include "app/consolestyle.h"

#include "input/touchsize.h"

#include <QStyleFactory>
#include <QStyleOptionMenuItem>

// QProxyStyle takes ownership of the Fusion style handed to it.
ConsoleStyle::ConsoleStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

int ConsoleStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
    case PM_ScrollBarExtent:
    case PM_HeaderDefaultSectionSizeVertical: // a table's rows
        return qMax(base, TouchSize::Least);
    default:
        return base;
    }
}

QSize ConsoleStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                     const QWidget* widget) const
{
    QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    switch (type) {
    case CT_ComboBox:
    case CT_ItemViewItem:
    case CT_PushButton:
        // The height alone is raised; the width stays as the contents need it.
        size.setHeight(qMax(size.height(), TouchSize::Least));
        break;
    case CT_MenuItem: {
        // A combo box's list and a context menu are both menus here; their
        // separators stay thin.
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // An option that is not a menu item's casts to null and is sized as an ordinary row.
        if (!item || item->menuItemType != QStyleOptionMenuItem::Separator)
            size.setHeight(qMax(size.height(), TouchSize::Least));
        break;
    }
    default:
        break;
    }
    return size;
}
