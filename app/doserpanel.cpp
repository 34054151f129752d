/*
 * Reads and changes one doser's widgets, found in the window by the number in their accessible
 * names. Every access goes through widgets(), which searches the window anew, so no widget pointer
 * is kept and a widget that is not there is passed over. The window must outlive the panel object.
 */
#include "doserpanel.h"

#include "input/lineeditembedded.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>

namespace {

// Each Kind value must stay below this, or a name would run into the next doser's numbers.
constexpr int KindsPerDoser = 10;
constexpr DoserPanel::Kind entryFields[] = { DoserPanel::TaskField, DoserPanel::PlusField, DoserPanel::MinusField };
constexpr DoserPanel::Kind figureLabels[] = { DoserPanel::DispensedLabel, DoserPanel::StateLabel,
                                              DoserPanel::UnitLabel, DoserPanel::NetLabel };
// Room the title leaves for the switch and the frame's corners.
constexpr int TitleReserve = 40;

void copyActiveToDisabled(QWidget* widget, std::initializer_list<QPalette::ColorRole> roles)
{
    // Qt draws a disabled widget from the Disabled colour group, so giving that group the Active
    // brushes leaves its text looking enabled.
    QPalette colours = widget->palette();
    for (QPalette::ColorRole role : roles)
        colours.setBrush(QPalette::Disabled, role, colours.brush(QPalette::Active, role));
    widget->setPalette(colours);
}

} // namespace

DoserPanel::DoserPanel(const QWidget* window, int number)
    : window(window)
    , number(number)
{
}

int DoserPanel::accessibleName(int number, Kind kind)
{
    // Doser 2's MinusField is 2 * 10 + 3 = 23, and its Box is 20.
    return number * KindsPerDoser + kind;
}

int DoserPanel::numberOf(const QString& accessibleName)
{
    // Integer division drops the kind: 23 gives 2. A name that is not a number gives 0.
    return accessibleName.toInt() / KindsPerDoser;
}

template <typename W>
QList<W*> DoserPanel::widgets(Kind kind) const
{
    const int name = accessibleName(number, kind);
    QList<W*> found;
    const auto all = window->findChildren<W*>();
    for (W* w : all) {
        if (w->accessibleName().toInt() == name)
            found.append(w);
    }
    return found;
}

QGroupBox* DoserPanel::box() const
{
    // value(0) on an empty list gives a null pointer, which callers must check; of several matches
    // the first is taken.
    return widgets<QGroupBox>(Box).value(0);
}

LineEditEmbedded* DoserPanel::field(Kind kind) const
{
    return widgets<LineEditEmbedded>(kind).value(0);
}

QLabel* DoserPanel::label(Kind kind) const
{
    return labels(kind).value(0);
}

QList<QLabel*> DoserPanel::labels(Kind kind) const
{
    return widgets<QLabel>(kind);
}

QString DoserPanel::fieldText(Kind kind) const
{
    const LineEditEmbedded* entry = field(kind);
    // A missing field reads the same as an empty one.
    return entry ? entry->text() : QString();
}

void DoserPanel::enableEntries() const
{
    for (Kind kind : entryFields) {
        if (LineEditEmbedded* entry = field(kind))
            entry->setEnabled(true);
    }
    if (QLabel* dispensed = label(DispensedLabel))
        dispensed->setEnabled(true);
}

void DoserPanel::showSwitchedOn(const QString& task) const
{
    if (QGroupBox* panel = box())
        panel->setChecked(true);
    // Ticking the box does not wake children that were disabled explicitly, so the entries are
    // enabled one by one.
    enableEntries();
    if (LineEditEmbedded* entry = field(TaskField))
        entry->setText(task);
}

void DoserPanel::clear() const
{
    for (Kind kind : entryFields) {
        if (LineEditEmbedded* entry = field(kind))
            entry->clear();
    }
    // The dispensed figure and the unit are left standing.
    if (QLabel* state = label(StateLabel))
        state->clear();
    if (QLabel* net = label(NetLabel))
        net->clear();
}

void DoserPanel::keepFiguresLegible() const
{
    for (Kind kind : entryFields) {
        if (LineEditEmbedded* entry = field(kind))
            copyActiveToDisabled(entry, {QPalette::Text});
    }
    for (Kind kind : figureLabels) {
        // Every label of the kind is treated, not just the first that label() would give.
        for (QLabel* figure : labels(kind))
            copyActiveToDisabled(figure, {QPalette::WindowText});
    }
}

void DoserPanel::showTitle(const QString& product) const
{
    QGroupBox* panel = box();
    if (!panel)
        return;
    const QString whole = QStringLiteral("Дозатор %1 - ").arg(number) + product;
    const QFontMetrics metrics(panel->font());
    // Fitted to the present width and font: a panel 300 wide leaves 260 for the text. After either
    // changes, the title has to be shown again.
    panel->setTitle(metrics.elidedText(whole, Qt::ElideRight, panel->width() - TitleReserve));
    panel->setToolTip(product.isEmpty() ? QString() : whole);
}
