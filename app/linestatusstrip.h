#pragma once

#include "line/linefaults.h"

#include <QFrame>
#include <QStringList>

class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;

// The strip under the doser panels: what the line is doing and, in large
// letters, which doser stopped it and why. It stays until the fault is gone
// and the operator has tapped "Понятно". A notice is shown whole: a long one
// in smaller letters, never below a legible size, and faults of many dosers
// also in the plant link's room. One longer still (several dosers, each with
// another long cause) shows its beginning and a hint; a tap on it shows the
// whole notice in a box.
class LineStatusStrip : public QFrame
{
    Q_OBJECT

public:
    // Three lines of the notice's largest letters: the longest cause of the
    // error table, on the highest doser, gone and not yet seen, fits in them.
    // The window stays within 800x600 with its frame.
    static constexpr int Height = 48;
    static constexpr int ButtonWidth = 120;
    static constexpr int PlantLinkWidth = 150;
    static constexpr int PersonWidth = 110;
    static constexpr int SignOutWidth = 64;
    static constexpr int ChangeUserWidth = 100;
    // Largest first; the last is the least still read at arm's length.
    static constexpr int PointSizes[] = { 9, 8, 7 };

    explicit LineStatusStrip(QWidget* parent);

    // Drift notices (a doser filling off its order) follow the faults, in
    // amber unless a fault is there: both are seen with one "Понятно".
    void showFaults(const LineFaults& faults, LineFaults::Batch batch, const QStringList& notices = {});
    // The whole notice, also while the strip shows only its beginning.
    QString text() const;
    // Whether the strip shows only the beginning; a tap then shows it whole.
    bool isShortened() const { return shortened; }
    static const QString MoreHint;  // after the beginning of a shortened notice
    // The plant link's state, at the strip's right end.
    void showPlantLink(const QString& text, bool attention);
    QString plantLinkText() const;
    QPushButton* acknowledgeButton() const { return button; }

    // Who is signed in, at the strip's right end: nothing of it while nobody
    // needs to sign in (required false); "Никто не вошёл" and "Войти" when
    // the name is empty.
    void showPerson(bool required, const QString& fullName, const QString& role);
    QString personText() const;

signals:
    void acknowledged();
    void signInAsked();
    void signOutAsked();
    void changeUserAsked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Look { Quiet, Fault, Gone };
    void paint(Look look);
    // Both texts in the largest letters in which they fit their room.
    void fit();
    // False when the text is not whole even in the least letters.
    static bool fit(QLabel& label);
    static bool whole(const QLabel& label, const QString& text);
    // The longest beginning of the notice that, with MoreHint, fits its room.
    void shorten();
    void showWhole();
    void addPerson(QHBoxLayout& layout, const QFont& font);
    QPushButton* personButton(const QString& text, const char* name, int width);

    QLabel* label = nullptr;
    QLabel* plantLabel = nullptr;
    QPushButton* button = nullptr;
    QLabel* personLabel = nullptr;
    QPushButton* signInButton = nullptr;
    QPushButton* signOutButton = nullptr;
    QPushButton* changeUserButton = nullptr;
    QString notice;
    bool shortened = false;
    QMessageBox* wholeBox = nullptr;
};
