#pragma once

#include "input/embeddededitinterface.h"
#include "input/keyboard.h"

#include <QLineEdit>

// One-line field for a touch screen: a touch opens the shared on-screen keyboard,
// and the confirmed text is reported through signals, never set by the field itself.
class LineEditEmbedded : public QLineEdit, public EmbeddedEditInterface
{
    Q_OBJECT
    Q_PROPERTY(Keyboard::Type KeyboardType READ keyboardType WRITE setKeyboardType)
    Q_PROPERTY(QString Description READ description WRITE setDescription)

public:
    LineEditEmbedded(const QString& contents, QWidget* parent);
    explicit LineEditEmbedded(QWidget* parent = nullptr);
    ~LineEditEmbedded() override;

    Keyboard::Type keyboardType() const { return type; }
    void setKeyboardType(Keyboard::Type type);
    QString description() const { return descriptionText; }
    void setDescription(const QString& description);
    // The keyboard's title when it should say more than the description
    // ("Вес дозы — дозатор 2"); empty: the description.
    void setKeyboardTitle(const QString& title) { keyboardTitle = title; }

    // The keyboard a touch opens; null for an unknown keyboard type.
    Keyboard* currentKeyboard() const { return keyboard; }

    void enterText(QString text) override;

signals:
    void textEntered(QString text);
    void textHasEntered(QString text, QString name);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    static Keyboard* sharedKeyboard(Keyboard::Type type);

    Keyboard::Type type = Keyboard::NumericKeyboard;
    Keyboard* keyboard = nullptr;
    QString descriptionText;
    QString keyboardTitle;
};
