#pragma once

#include <QDialog>
#include <QPointer>
#include <QTextCursor>

#include <memory>
#include <vector>

class EmbeddedEditInterface;
class QPushButton;
class QTextEdit;

// On-screen keyboard: a modal dialog in which the operator composes a text and
// confirms it with Enter (handed to the field that opened it) or drops it with Esc.
class Keyboard : public QDialog
{
    Q_OBJECT

public:
    enum Type { NumericKeyboard = 0, FullsizeKeyboard = 1 };
    Q_ENUM(Type)
    enum EditType { OneLine = 0, MultipleLines = 1 };
    Q_ENUM(EditType)
    // Bit 0 Shift, bit 1 Caps Lock, bit 2 Russian layout.
    enum Mode { En = 0, EnShift = 1, EnCaps = 2, EnCapsShift = 3, Ru = 4, RuShift = 5, RuCaps = 6, RuCapsShift = 7 };
    Q_ENUM(Mode)

    Keyboard();
    ~Keyboard() override;

    // A hidden, parentless keyboard of the given layout in mode Ru.
    static std::unique_ptr<Keyboard> createKeyboard(Type type);

    // Both return at once; the keyboard stays open, application-modal, until Enter or Esc.
    void showForEdit(EmbeddedEditInterface* edit, const QString& title, const QString& text);
    void showForWidget(QObject* target, const QString& title);

    int currentMode() const { return mode; }

    // For a PIN or a password: the text area shows a dot for each character
    // and takes no keys of its own; the text is handed over as typed.
    void setMasked(bool masked);
    bool isMasked() const { return masked; }

    // Within the area (logical pixels, with room for a window frame): the keys
    // shrink in proportion where the designed keyboard is larger, never grow;
    // the keyboard is centred there. Showing fits it to its screen by itself.
    void fitInto(const QRect& area);

    virtual void characterPressed(QChar c);
    virtual void setMode(int mode);

signals:
    void textEntered(QString text);

public slots:
    virtual void shiftPressed();
    virtual void capsPressed();
    virtual void languagePressed();
    virtual void backspacePressed();
    virtual void upListButtonPressed();
    virtual void upListButtonReleased();
    virtual void downListButtonPressed();
    virtual void downListButtonReleased();
    virtual void leftListButtonPressed();
    virtual void leftListButtonReleased();
    virtual void rightListButtonPressed();
    virtual void rightListButtonReleased();
    void accept() override;
    void reject() override;
    void done(int r) override;

private:
    // A child as built, before any fit.
    struct Designed
    {
        QPointer<QWidget> widget;
        QRect geometry;
        qreal points;
    };

    QPushButton* makeButton(const QString& text, const QString& name);
    void buildFullsize();
    void buildNumeric();
    void connectButtons();
    // The text to edit, the caret after its end.
    void present(const QString& text);
    void clearTargets();
    void keepDesign();
    void scaleKeys(qreal factor);
    void fitToScreen();
    void holdCaretKey(QTextCursor::MoveOperation op);
    void releaseCaretKey(QTextCursor::MoveOperation op);
    void moveCaret(QTextCursor::MoveOperation op);
    void showMasked();

    int mode = Ru;
    // Not owned; guarded, since a window may drop its field while the keyboard is open.
    QPointer<QObject> targetWidget;
    EmbeddedEditInterface* targetEdit = nullptr;
    QPointer<QObject> targetEditObject;
    bool targetEditGuarded = false;
    QTextEdit* textArea = nullptr;
    QPushButton* caretUpButton = nullptr;
    QPushButton* caretDownButton = nullptr;
    QPushButton* caretLeftButton = nullptr;
    QPushButton* caretRightButton = nullptr;
    QPushButton* enterButton = nullptr;
    QPushButton* backspaceButton = nullptr;
    QPushButton* escButton = nullptr;
    QPushButton* leftShiftButton = nullptr;
    QPushButton* rightShiftButton = nullptr;
    QPushButton* capsButton = nullptr;
    QPushButton* languageButton = nullptr;
    std::vector<Designed> designed;
    QSize designedSize;
    QRect fittedArea;
    bool masked = false;
    QString maskedText;
    bool listButtonHeld = false;
    bool stepPending = false;
    quint16 repeatDelay = 300;
    quint16 repeatInterval = 100;
};
