#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCodec>

// Texts in the code page the console's CSV files are written in.
namespace TextCodec {

inline QByteArray windows1251(const QString& text)
{
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

} // namespace TextCodec
