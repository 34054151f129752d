#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class LineEditEmbedded;
class QMessageBox;
class QPushButton;

// The raw-material lot of each working doser's product, asked at a start.
// A touch on a field opens the on-screen keyboard; a barcode scanner that
// types like a keyboard fills the field in turn and its Enter moves on.
class LotDialog : public QDialog
{
    Q_OBJECT

public:
    // The longest lot kept: a printed lot number with room to spare.
    static constexpr int LotMaxLength = 64;

    struct Doser
    {
        int number = 0;
        QString product;
        QString lot; // the last lot typed for it, offered again
    };

    explicit LotDialog(QWidget* parent = nullptr);
    ~LotDialog() override;

    // Builds one row per doser and puts the scanner on the first empty one.
    void prepare(const QList<Doser>& dosers);
    // The lots, in the order prepared; only once accepted.
    QList<QString> lots() const;
    // The text a typed or scanned one stands for: no control characters, no
    // surrounding blanks, at most LotMaxLength characters.
    static QString cleaned(const QString& typed);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void confirm();
    void scanInto(int row);
    void clearRows();

    QList<LineEditEmbedded*> fields;  // owned by the dialog
    QList<QWidget*> rowWidgets;       // owned by the dialog
    QList<int> numbers;
    QWidget* rowsArea = nullptr;      // owned by the dialog
    QPushButton* startButton = nullptr;  // owned by the dialog
    QPushButton* cancelButton = nullptr; // owned by the dialog
    QMessageBox* infoBox = nullptr;      // owned by the dialog
    int scanRow = 0;
    QString scanned;
};
