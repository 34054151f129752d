#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// Where the recipes live, shared by every recipe class and the main window.
// A recipe's file is receiptsStorePath + name + ".db"; the file name is the
// recipe's only identity.
extern QString receiptsStorePath;
extern QDir receiptsStoreDir;
// Chooses the working-directory rule of ReceiptStore::createStoreDir().
extern bool storeInWorkingDir;

// Behind ReceiptButton's properties repeatdelay, repeatspeed and
// descriptionrepeatspeed (milliseconds); the dialogs read them on every use.
extern unsigned int receiptRepeatDelay;
extern unsigned int receiptRepeatSpeed;
extern unsigned int receiptDescriptionRepeatSpeed;

class ReceiptStore
{
public:
    // Sets receiptsStorePath and receiptsStoreDir by the storeInWorkingDir rule
    // and creates the directory; failures show only when a file is opened.
    static void createStoreDir();

    // receiptsStorePath + name + ".db", the name exactly as typed.
    static QString receiptPath(const QString& name);

    // Recipe names of the store in listing order: files matching *.db in any
    // letter case, hidden ones included, no symbolic links, sorted by name;
    // a name is the file name less its last three characters.
    static QStringList receiptNames();

    static bool hasForbiddenCharacters(const QString& name);

    // The refusal message for a new name, or an empty text when it may be used.
    // Rules in order: not empty, not taken (decided by the caller), no
    // forbidden character.
    static QString nameRefusal(const QString& name, bool taken);

    static QString emptyNameMessage();
    static QString takenNameMessage(const QString& name);
    static QString forbiddenCharactersMessage();

    // A name as it must read in a rich-text box: markup characters escaped,
    // the rest (double quotes included) left as typed.
    static QString richTextName(const QString& name);

    // Shown and stored while a recipe has no description.
    static QString descriptionPlaceholder();

    // Whether a stored devicesettings row may be sent to a doser: it decodes and
    // is what a recipe writes, a plus or minus tolerance command (SetPlusTolerance
    // or SetMinusTolerance) from the console (source 0) to doser 1 to 5, with no
    // parameter, status or error bits and a value not below 0. Anything else in
    // a file copied from elsewhere must never reach the line. Whether its number
    // format is the doser's own is for the loader to check.
    static bool isRecipeFrame(const quint8* image, int length);


    // The description stored in the recipe file at path, or the placeholder
    // (also for a file that is no recipe: ReceiptFile says why).
    static QString readDescription(const QString& path);
    // A new recipe file holding only the description.
    static void writeNewDescription(const QString& path, const QString& description);
    // The recipe rewritten whole with the new description; false, and the file
    // untouched, when it is no recipe of this console or cannot be written.
    static bool updateDescription(const QString& path, const QString& description);
};
