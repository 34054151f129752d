#include "nameelider.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// Between a button's icon and its text, as QPushButton lays them out.
constexpr int IconTextGap = 4;

// What a push button keeps around its text: frame, margins and the icon.
int buttonChrome(const QAbstractButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    const int icon = button.icon().isNull() ? 0 : button.iconSize().width() + IconTextGap;
    return button.style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(icon, 0), &button).width();
}

} // namespace

NameElider::NameElider(QWidget* target)
    : QObject(target)
    , target(target)
{
    target->installEventFilter(this);
}

void NameElider::setName(const QString& name)
{
    fullName = name;
    target->setToolTip(name);
    target->setAccessibleDescription(name);
    showName();
}

int NameElider::textRoom() const
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(target.data()))
        return button->width() - buttonChrome(*button);
    if (const auto* label = qobject_cast<const QLabel*>(target.data()))
        return label->contentsRect().width() - 2 * label->margin();
    return target->width();
}

void NameElider::showName()
{
    // A widget not on screen has no width of its own yet: it is cut once shown.
    QString shown = target->isVisible()
                        ? target->fontMetrics().elidedText(fullName, Qt::ElideRight, qMax(0, textRoom()))
                        : fullName;
    // A button reads "&" as the mark of a shortcut key; a name shows it.
    if (qobject_cast<const QAbstractButton*>(target.data()))
        shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    target->setProperty("text", shown);
}

bool NameElider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == target) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            showName();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
