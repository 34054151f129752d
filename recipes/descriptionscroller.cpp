/*
 * Moves a text view by one scroll bar unit per step and switches the two buttons by the position
 * reached. A step that reaches an end clears the held flag, which ends the loop in hold(). The
 * flag and the delay are references to the owner's variables, so these must outlive this object.
 */
#include "descriptionscroller.h"

#include "recipes/holdloop.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

DescriptionScroller::DescriptionScroller(QTextEdit* text, QPushButton* up, QPushButton* down, bool& held,
                                         const unsigned int* const& stepMs, const QWidget* owner)
    : text(text)
    , upButton(up)
    , downButton(down)
    , held(held)
    , stepMs(stepMs)
    , owner(owner)
{
}

void DescriptionScroller::stepUp()
{
    QScrollBar* bar = text->verticalScrollBar();
    const int value = bar->value();
    bar->setValue(value - 1);
    if (value <= 1) {
        upButton->setEnabled(false);
        held = false;
    }
    if (!downButton->isEnabled())
        downButton->setEnabled(true);
}

void DescriptionScroller::stepDown()
{
    QScrollBar* bar = text->verticalScrollBar();
    const int maximum = bar->maximum();
    const int value = bar->value();
    bar->setValue(value + 1);
    // With maximum 40 and value 39 the step lands on 40, so down goes off and the hold ends.
    if (value + 1 >= maximum) {
        downButton->setEnabled(false);
        held = false;
    }
    if (!upButton->isEnabled())
        upButton->setEnabled(true);
}

void DescriptionScroller::wait() const
{
    HoldLoop::wait(*stepMs, held, owner);
}

bool DescriptionScroller::goesOn() const
{
    return HoldLoop::goesOn(held, owner);
}
