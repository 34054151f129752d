#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class LineEditEmbedded;
class QListWidget;
class QMessageBox;
class QPushButton;

// Where a CSV file (or a file of another extension) goes, chosen by touch: the
// home folder or a removable medium, each a large row, and a file name typed
// on the on-screen keyboard. It hands back a path inside the chosen place and
// writes nothing itself.
class CsvSaveDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CsvSaveDialog(QWidget* parent = nullptr);
    ~CsvSaveDialog() override;

    // The extension a typed name is completed with, dot included: ".csv"
    // unless set otherwise.
    void setExtension(const QString& extension);
    const QString& extension() const { return fileExtension; }

    // The home folder and the folders media are mounted in: a medium is a
    // folder <root>/<name> or <root>/<user>/<name>. By default the process's
    // home, /media and /run/media.
    void setRoots(const QString& home, const QStringList& mediaRoots);

    // Lists the places anew and puts the suggested name in the field; the place
    // chosen last stays chosen while it is there, otherwise a medium is preferred.
    void prepare(const QString& suggestedName);
    // The folders offered, in their order on screen: home first.
    QStringList placePaths() const;
    // The file to write once the dialog is accepted: inside the chosen place,
    // its replacement agreed to.
    QString path() const { return chosenPath; }

    static const QString DefaultExtension;

    // Why a typed file name is not taken; empty when it is.
    static QString fileNameRefusal(const QString& typed, const QString& extension = DefaultExtension);
    // The file name a typed one stands for: without surrounding blanks, with
    // the extension added when it does not end so.
    static QString completedFileName(const QString& typed, const QString& extension = DefaultExtension);

public slots:
    void refreshPlaces();

private:
    struct Place
    {
        QString path;
        QString name;
        bool mountPoint = false;
        bool home = false;
    };

    void build();
    void addMedium(const QString& path);
    void addMediaUnder(const QString& root);
    void showPlaces(const QString& preferred);
    const Place* chosenPlace() const;
    bool placeIsThere(const Place& place) const;
    bool mayWrite(const QString& path, const QString& name);
    void confirm();
    void warn(const QString& text);

    QString homePath;
    QString fileExtension = DefaultExtension;
    QStringList mediaRootPaths;
    QList<Place> places;
    QString chosenPath;
    QListWidget* placeList = nullptr;        // owned by the dialog
    LineEditEmbedded* fileNameEdit = nullptr; // owned by the dialog
    QPushButton* saveButton = nullptr;       // owned by the dialog
    QPushButton* cancelButton = nullptr;     // owned by the dialog
    QPushButton* refreshButton = nullptr;    // owned by the dialog
    QMessageBox* questionBox = nullptr;      // owned by the dialog
    QMessageBox* infoBox = nullptr;          // owned by the dialog
};
