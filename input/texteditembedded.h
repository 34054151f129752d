#pragma once

#include "input/embeddededitinterface.h"

#include <QTextEdit>

class Keyboard;

// Multi-line field for recipe descriptions: a touch opens the shared full-size
// keyboard, and an entered text replaces the description after a confirmation.
class TextEditEmbedded : public QTextEdit, public EmbeddedEditInterface
{
    Q_OBJECT
    Q_PROPERTY(QString Description READ description WRITE setDescription)

public:
    explicit TextEditEmbedded(QWidget* parent = nullptr);
    TextEditEmbedded(const QString& text, QWidget* parent);
    ~TextEditEmbedded() override;

    // What the field shows while a recipe has no description.
    static QString descriptionPlaceholder();
    // The longest description a recipe keeps; a recipe file holding a longer
    // one is refused, so a longer entry is cut here.
    static constexpr int MaxDescriptionLength = 100000;

    QString description() const { return descriptionText; }
    void setDescription(const QString& description);
    Keyboard* currentKeyboard() const { return keyboard; }
    // A locked field shows its text as it is, legibly, but opens no keyboard:
    // what it shows is no description to edit.
    void setLocked(bool on) { locked = on; }
    bool isLocked() const { return locked; }

    void enterText(QString text) override;

public slots:
    void applyText(QString text);

signals:
    void textEntered(QString text);
    void descriptionChanged(QString text);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    static Keyboard* sharedKeyboard();
    bool showsPlaceholder() const;
    bool confirmChange();

    Keyboard* keyboard = nullptr;
    QString descriptionText;
    bool locked = false;
};
