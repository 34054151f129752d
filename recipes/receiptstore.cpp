/*
 * Keeps the recipe store's location in shared globals and turns recipe names into paths, listings
 * and refusal messages. createStoreDir() has to run before the globals are of use, because until
 * then they don't point at the store. Descriptions go through ReceiptFile, which is read and
 * written as a whole recipe.
 */
#include "receiptstore.h"

#include "db/dbconnection.h"
#include "device/m42datapacket.h"
#include "device/m42protocol.h"
#include "input/texteditembedded.h"
#include "receiptfile.h"
#include "receiptstatements.h"

#include <QStandardPaths>

QString receiptsStorePath;
QDir receiptsStoreDir{ QString() };
bool storeInWorkingDir = false;

unsigned int receiptRepeatDelay = 300;
unsigned int receiptRepeatSpeed = 100;
unsigned int receiptDescriptionRepeatSpeed = 5;

void ReceiptStore::createStoreDir()
{
    if (storeInWorkingDir) {
        receiptsStorePath = QDir::currentPath() + QStringLiteral("/programs/");
    } else {
        receiptsStorePath
            = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/programs/");
    }
    // mkpath() makes missing parents too and has to come first: cd() leaves the QDir where it was
    // when the directory doesn't exist.
    QDir().mkpath(receiptsStorePath);
    receiptsStoreDir.cd(receiptsStorePath);
}

QString ReceiptStore::receiptPath(const QString& name)
{
    // The store path already ends in a slash, so none is added here.
    return receiptsStorePath + name + QStringLiteral(".db");
}

QStringList ReceiptStore::receiptNames()
{
    QDir dir(receiptsStoreDir);
    dir.setNameFilters({ QStringLiteral("*.db") });
    // On Unix a recipe named ".a" is the hidden file ".a.db"; without QDir::Hidden it would drop
    // out of the list.
    dir.setFilter(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    dir.setSorting(QDir::Name);
    QStringList names;
    const QStringList files = dir.entryList();
    for (const QString& file : files)
        names << file.chopped(3);
    return names;
}

bool ReceiptStore::hasForbiddenCharacters(const QString& name)
{
    static const char* const forbidden[] = { "\\", "/", ":", "*", "?", "<", ">", "|", "\"" };
    for (const char* text : forbidden) {
        if (name.indexOf(QLatin1String(text), 0, Qt::CaseInsensitive) != -1)
            return true;
    }
    return false;
}

QString ReceiptStore::nameRefusal(const QString& name, bool taken)
{
    if (name.isEmpty())
        return emptyNameMessage();
    if (taken)
        return takenNameMessage(name);
    if (hasForbiddenCharacters(name))
        return forbiddenCharactersMessage();
    return QString();
}

QString ReceiptStore::emptyNameMessage()
{
    return QStringLiteral("Название рецепта не должно быть пустым");
}

QString ReceiptStore::takenNameMessage(const QString& name)
{
    return QStringLiteral("Рецепт с названием \"") + name + QStringLiteral("\" существует");
}

QString ReceiptStore::forbiddenCharactersMessage()
{
    // "<" is refused as well, though the message has never named it.
    return QStringLiteral("Символы \\ / : * ? \" > | в названии рецепта не допустимы");
}

QString ReceiptStore::richTextName(const QString& name)
{
    QString text = name;
    // The ampersand goes first. Done last, it would escape the other results again and turn "<"
    // into "&amp;lt;".
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

QString ReceiptStore::descriptionPlaceholder()
{
    return TextEditEmbedded::descriptionPlaceholder();
}

bool ReceiptStore::isRecipeFrame(const quint8* image, int length)
{
    M42DataPacket packet;
    // Any result other than the full frame size counts as undecodable, so the fields below are
    // read only from a complete packet.
    if (packet.fromWire(image, length) != M42DataPacket::Size)
        return false;
    using namespace M42Protocol;
    // Only the address bits are compared with the doser range; other bits of deviceId don't affect
    // the answer.
    const int doser = packet.deviceId & AddressMask;
    // A tolerance is never negative: a doser echoes its value in a signed field.
    const bool plainValue = packet.param == 0 && packet.status == 0 && packet.errors == 0 && packet.value() >= 0;
    return packet.source == ConsoleAddress && (packet.code == SetPlusTolerance || packet.code == SetMinusTolerance)
           && doser >= FirstDoser && doser <= LastDoser && plainValue;
}

QString ReceiptStore::readDescription(const QString& path)
{
    return ReceiptFile::read(path).description();
}

void ReceiptStore::writeNewDescription(const QString& path, const QString& description)
{
    ReceiptFile recipe;
    recipe.setDescription(description);
    recipe.writeTo(path);
}

bool ReceiptStore::updateDescription(const QString& path, const QString& description)
{
    // writeTo() replaces the recipe whole, so the doser settings survive only by being read into
    // this object first. Writing a fresh ReceiptFile here, as writeNewDescription() does, would
    // lose them.
    ReceiptFile recipe = ReceiptFile::read(path);
    if (!recipe.isValid())
        return false;
    recipe.setDescription(description);
    return recipe.writeTo(path);
}
