#pragma once

#include <QPointer>
#include <QWidget>

// The console's one window on a panel PC: frameless, full screen, black, with
// the console centred in it as a child. One window needs nothing from a window
// manager, and none can put anything between the operator and the console.
// Closing either (the console's "Выход", or the window manager's close) goes
// through the console's own question, and an accepted close ends the frame.
class KioskFrame : public QWidget
{
    Q_OBJECT

public:
    // Takes the console in as a child; does not own it: the console may go
    // first, or the frame hands it back when it goes.
    explicit KioskFrame(QWidget& console);
    ~KioskFrame() override;
    KioskFrame(const KioskFrame&) = delete;
    KioskFrame& operator=(const KioskFrame&) = delete;

    // Full screen on its screen, also where no window manager makes it so.
    void cover();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void centreConsole();

    QPointer<QWidget> console;
};
