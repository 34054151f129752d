/*
 * Sets the look of the whole QApplication and gives Qt's own texts a translator, so both functions
 * need the application object to exist already.
 */
#include "consolelook.h"

#include "app/consolestyle.h"
#include "core/trace.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace ConsoleLook {

namespace {

constexpr int FontPoints = 8;

} // namespace

void apply()
{
    // Starting from the current application font keeps its family and changes the size alone.
    QFont font = QApplication::font();
    font.setPointSize(FontPoints);
    QApplication::setFont(font);
    QApplication::setStyle(new ConsoleStyle); // owned by the application
}

bool translateQt()
{
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_ru"), directory)) {
        trace("Qt's Russian texts (qtbase_ru.qm) are not in " + directory.toLocal8Bit()
              + "; context menus stay in English (package qt6-translations-l10n)\n");
        return false;
    }
    // The application keeps using it to the end of the process.
    translator->setParent(QCoreApplication::instance());
    // The application is already the parent when release() gives up the pointer, so the translator
    // keeps an owner; after a failed load the unique_ptr deletes it.
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace ConsoleLook
