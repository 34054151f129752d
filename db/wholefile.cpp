/*
 * Writes a file through QSaveFile, which collects the content in a temporary file and puts it
 * under the target name on commit. The byte-array overload wraps its data in a callback for the
 * other one, so both share its error texts.
 */
#include "db/wholefile.h"

#include "core/trace.h"

#include <QDir>
#include <QSaveFile>

QString WholeFile::write(const QString& fileName, const std::function<bool(QIODevice&)>& content)
{
    const QString shownName = QDir::toNativeSeparators(fileName);
    // Unbuffered, so a short write shows where it happens.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        trace(QStringLiteral("\nFile not created: %1\n").arg(file.errorString()));
        return QStringLiteral("Не удаётся создать файл %1. Выберите другую папку или другой носитель.").arg(shownName);
    }
    // After cancelWriting() commit() returns false, so refused content ends in the same branch as
    // a disk error.
    if (!content(file))
        file.cancelWriting();
    if (!file.commit()) {
        trace(QStringLiteral("\nFile not written: %1\n").arg(file.errorString()));
        return QStringLiteral("Не удаётся записать файл %1: на носителе нет места или он извлечён. Файл не сохранён.")
            .arg(shownName);
    }
    return QString();
}

QString WholeFile::write(const QString& fileName, const QByteArray& bytes)
{
    return write(fileName, [&bytes](QIODevice& file) { return file.write(bytes) == bytes.size(); });
}
