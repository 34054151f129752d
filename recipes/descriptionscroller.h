#pragma once

class QPushButton;
class QTextEdit;
class QWidget;

// The press-and-hold scrolling of a recipe description, the same in the recipe
// manager and the creation dialog: one pixel of the description per step, the
// buttons enabled by where the text stands, a hold that stops at either end.
class DescriptionScroller
{
public:
    DescriptionScroller(QTextEdit* text, QPushButton* up, QPushButton* down, bool& held,
                        const unsigned int* const& stepMs, const QWidget* owner);

    void stepUp();
    void stepDown();
    // Repeats steps while the button is held; step is the owner's own step.
    template <typename Step>
    void hold(Step step);

private:
    void wait() const;
    bool goesOn() const;

    QTextEdit* text;
    QPushButton* upButton;
    QPushButton* downButton;
    bool& held;
    const unsigned int* const& stepMs;
    const QWidget* owner;
};

template <typename Step>
void DescriptionScroller::hold(Step step)
{
    held = true;
    while (goesOn()) {
        step();
        wait();
    }
}
