/*
 * Shows the line's state, the plant link and the signed-in person in one strip of fixed-size
 * buttons and labels that adapt their text. showFaults, showPerson and showPlantLink set the
 * content and call fit, which also runs on a resize, to choose font sizes and share out the room.
 * The full text is kept in notice, because the label may hold only its beginning; a tap on the
 * strip then opens the whole in a box. The buttons just pass their clicks on.
 */
#include "linestatusstrip.h"

#include "input/messageboxes.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

namespace {

constexpr int Margin = 2;
// Dark enough for white letters (above 4.5:1), and the amber for black ones.
const QColor FaultBackground(170, 20, 20);
const QColor GoneBackground(255, 200, 60);

const QString WholeTitle = QStringLiteral("Состояние линии");

} // namespace

const QString LineStatusStrip::MoreHint = QStringLiteral("… (коснитесь, чтобы прочесть всё)");

LineStatusStrip::LineStatusStrip(QWidget* parent)
    : QFrame(parent)
    , label(new QLabel(this))
    , plantLabel(new QLabel(this))
    , button(new QPushButton(QStringLiteral("Понятно"), this))
{
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    QFont font = label->font();
    font.setPointSize(PointSizes[0]);
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    // No accessible name: a screen reader then reads the notice itself.
    label->setObjectName(QStringLiteral("lineStatus"));
    button->setFont(font);
    button->setFixedSize(ButtonWidth, Height - 2 * Margin);
    // A tap must not take the keyboard focus from the field being edited.
    button->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Margin, Margin, Margin, Margin);
    layout->addWidget(label, 1);
    QFont small = font;
    small.setBold(false);
    plantLabel->setFont(small);
    plantLabel->setWordWrap(true);
    plantLabel->setFixedWidth(PlantLinkWidth);
    plantLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    plantLabel->setObjectName(QStringLiteral("plantLink"));
    // The link fills its own background, so its amber can show while the strip itself has another
    // colour.
    plantLabel->setAutoFillBackground(true);
    layout->addWidget(plantLabel);
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, &LineStatusStrip::acknowledged);
    button->hide();
    // Comes after the button has its font, which personButton copies for the sign-in buttons.
    addPerson(*layout, small);
    paint(Look::Quiet);
}

QPushButton* LineStatusStrip::personButton(const QString& text, const char* name, int width)
{
    auto* personal = new QPushButton(text, this);
    personal->setObjectName(QLatin1String(name));
    // The line break serves the button's face only; the accessible name reads as one phrase.
    personal->setAccessibleName(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    personal->setFont(button->font());
    personal->setFixedSize(width, Height - 2 * Margin);
    personal->setFocusPolicy(Qt::NoFocus);
    personal->hide();
    return personal;
}

void LineStatusStrip::addPerson(QHBoxLayout& layout, const QFont& font)
{
    personLabel = new QLabel(this);
    personLabel->setObjectName(QStringLiteral("signedInUser"));
    personLabel->setFont(font);
    personLabel->setWordWrap(true);
    // Names and roles are shown literally, never interpreted as markup.
    personLabel->setTextFormat(Qt::PlainText);
    personLabel->setFixedWidth(PersonWidth);
    personLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    personLabel->hide();
    signInButton = personButton(QStringLiteral("Войти"), "signInButton", SignOutWidth);
    signOutButton = personButton(QStringLiteral("Выйти"), "signOutButton", SignOutWidth);
    // Two lines, so that the notice keeps its room.
    changeUserButton = personButton(QStringLiteral("Сменить\nпользователя"), "changeUserButton", ChangeUserWidth);
    layout.addWidget(personLabel);
    layout.addWidget(signInButton);
    layout.addWidget(signOutButton);
    layout.addWidget(changeUserButton);
    connect(signInButton, &QPushButton::clicked, this, &LineStatusStrip::signInAsked);
    connect(signOutButton, &QPushButton::clicked, this, &LineStatusStrip::signOutAsked);
    connect(changeUserButton, &QPushButton::clicked, this, &LineStatusStrip::changeUserAsked);
}

void LineStatusStrip::showPerson(bool required, const QString& fullName, const QString& role)
{
    // An empty full name means that nobody is signed in. Sign-in is offered then, sign-out and
    // change of user otherwise; when no sign-in is required all four widgets are hidden.
    const bool signedIn = !fullName.isEmpty();
    personLabel->setText(signedIn ? fullName + QLatin1Char('\n') + role : QStringLiteral("Никто не вошёл"));
    personLabel->setVisible(required);
    signInButton->setVisible(required && !signedIn);
    signOutButton->setVisible(required && signedIn);
    changeUserButton->setVisible(required && signedIn);
    fit();
}

QString LineStatusStrip::personText() const
{
    // isHidden tells of the label's own state, so the text is also available before the strip is
    // on the screen.
    return personLabel->isHidden() ? QString() : personLabel->text();
}

void LineStatusStrip::showFaults(const LineFaults& faults, LineFaults::Batch batch, const QStringList& notices)
{
    QStringList parts(faults.summary(batch));
    // An empty summary would otherwise put a stray "; " in front of the notices.
    parts.removeAll(QString());
    notice = (parts + notices).join(QStringLiteral("; "));
    label->setText(notice);
    // Decided before fit, because the button's presence changes the room left for the notice.
    button->setVisible(faults.awaitsAcknowledge() || !notices.isEmpty());
    fit();
    const bool quiet = faults.isEmpty() && notices.isEmpty();
    // Any active fault gives the red look; ended faults or notices alone give amber. A batch word
    // without either stays quiet, although it is shown.
    paint(faults.hasActive() ? Look::Fault : (quiet ? Look::Quiet : Look::Gone));
}

QString LineStatusStrip::text() const
{
    return notice;
}

void LineStatusStrip::showPlantLink(const QString& text, bool attention)
{
    plantLabel->setText(text);
    fit();
    QPalette colours = palette();
    if (attention) {
        colours.setColor(QPalette::Window, GoneBackground);
        colours.setColor(QPalette::WindowText, Qt::black);
    }
    plantLabel->setPalette(colours);
}

QString LineStatusStrip::plantLinkText() const
{
    return plantLabel->text();
}

void LineStatusStrip::paint(Look look)
{
    // Starting from the parent's palette drops the colours of an earlier fault; the strip's own
    // palette would carry them into the quiet look.
    QPalette colours = parentWidget() ? parentWidget()->palette() : palette();
    if (look != Look::Quiet) {
        const QColor back = look == Look::Fault ? FaultBackground : GoneBackground;
        const QColor letters = look == Look::Fault ? QColor(Qt::white) : QColor(Qt::black);
        colours.setColor(QPalette::Window, back);
        colours.setColor(QPalette::WindowText, letters);
    }
    setPalette(colours);
    label->setPalette(colours);
}

void LineStatusStrip::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    fit();
}

void LineStatusStrip::fit()
{
    // The labels' room follows the button, shown or not. The plant link gives
    // its room up only to a notice that is not whole without it.
    label->setText(notice);
    // An earlier call may have hidden the link, so each fitting starts with it shown. activate
    // applies the new widths at once; without it the labels would be measured by their old
    // rectangles.
    plantLabel->show();
    layout()->activate();
    shortened = false;
    if (!fit(*label)) {
        plantLabel->hide();
        layout()->activate();
        if (!fit(*label))
            shorten();
    }
    // Read whole by assistive tools even while the strip shows its beginning;
    // otherwise no name, so that they read the text itself.
    label->setAccessibleName(shortened ? notice : QString());
    fit(*plantLabel);
    fit(*personLabel);
    // A box left open follows the notice as it changes.
    if (wholeBox && wholeBox->isVisible())
        wholeBox->setText(notice);
}

// Finds by bisection the longest beginning that fits together with the hint. fits is a length
// taken to fit and tooLong one that does not; if 37 of 100 characters fit, the tries are 50, 25,
// 37, 43, 40 and 38. It relies on fit having just failed, which leaves the label at the last point
// size, the one whole measures with. If no tried beginning fits, the hint stands alone.
void LineStatusStrip::shorten()
{
    shortened = true;
    qsizetype fits = 0;
    qsizetype tooLong = notice.size();
    while (tooLong - fits > 1) {
        const qsizetype middle = (fits + tooLong) / 2;
        if (whole(*label, notice.left(middle).trimmed() + MoreHint))
            fits = middle;
        else
            tooLong = middle;
    }
    label->setText(notice.left(fits).trimmed() + MoreHint);
}

void LineStatusStrip::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (shortened && event->button() == Qt::LeftButton)
        showWhole();
}

void LineStatusStrip::showWhole()
{
    // The box is made at the first tap and reused while it exists, so its text is set again at
    // each showing.
    if (!wholeBox)
        wholeBox = MessageBoxes::notice(this, WholeTitle);
    wholeBox->setTextFormat(Qt::PlainText);
    wholeBox->setText(notice);
    wholeBox->show();
    wholeBox->raise();
}

bool LineStatusStrip::whole(const QLabel& label, const QString& text)
{
    // Measured with the label's own alignment and word wrap, so the answer matches how the label
    // lays out its text; overflow in either direction fails.
    const QRect room = label.contentsRect();
    const int flags = int(label.alignment()) | Qt::TextWordWrap;
    return room.contains(QFontMetrics(label.font()).boundingRect(room, flags, text));
}

// Tries the point sizes in the order of PointSizes and keeps the first at which the whole text
// fits. On failure the label stays at the last size and false is returned; the notice is then
// given more room or shortened, while for the link and the person the result is not used.
bool LineStatusStrip::fit(QLabel& label)
{
    const QRect room = label.contentsRect();
    const int flags = int(label.alignment()) | Qt::TextWordWrap;
    QFont font = label.font();
    for (const int points : PointSizes) {
        font.setPointSize(points);
        if (room.contains(QFontMetrics(font).boundingRect(room, flags, label.text()))) {
            label.setFont(font);
            return true;
        }
    }
    label.setFont(font);
    return false;
}
