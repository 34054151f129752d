#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class LineEditEmbedded;
class QButtonGroup;
class QLabel;
class QPushButton;

// Why a change is made, for its audit row: the change in a line, the short
// list of reasons as large buttons, free text on the on-screen keyboard.
// "Ok" waits for a reason; "Другое" needs its words.
class ReasonDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int DetailMaxLength = 200;

    explicit ReasonDialog(QWidget* parent = nullptr);

    // what: the change ("Дозатор 2, вес задания: 50 → 60"); nothing chosen yet.
    void prepare(const QString& what);
    // "Наладка", or "Наладка: the words typed"; only once accepted.
    QString reason() const;

private:
    void showDetail(const QString& text);
    void updateOk();
    QString chosenReason() const;
    static bool needsWords(const QString& reason);

    QLabel* changeLabel = nullptr;       // owned by the dialog
    QButtonGroup* reasons = nullptr;     // owned by the dialog
    LineEditEmbedded* detail = nullptr;  // owned by the dialog
    QPushButton* okButton = nullptr;     // owned by the dialog
    QPushButton* cancelButton = nullptr; // owned by the dialog
};
