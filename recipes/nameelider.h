#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// Shows a recipe's name on a button or label: whole when it fits, otherwise
// cut at the end with "…" at the widget's real width and font, never mid-letter
// at both ends. The whole name stays the tooltip and accessible description.
class NameElider : public QObject
{
    Q_OBJECT

public:
    // Owned by the target, whose "text" it sets from now on.
    explicit NameElider(QWidget* target);

    void setName(const QString& name);
    QString name() const { return fullName; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int textRoom() const;
    void showName();

    QPointer<QWidget> target;
    QString fullName;
};
